// Host-path chores of the tool: absolute paths, URLs built from them, and the
// guard against URLs deeper than the library's 32 parts (a deeper URL would be
// cut short silently and name a different entry).
#ifndef BWTOOL_HOSTPATHS_H
#define BWTOOL_HOSTPATHS_H

#include <sys/stat.h>

#include <string>

namespace bwtool {

// Which file a host entry is. The runtime's stat on Windows gives every file
// inode 0, so there the volume and file index come from the file itself.
struct HostFileId {
  bool known = false;
  unsigned long long volume = 0;
  unsigned long long index = 0;
  bool operator==(const HostFileId& other) const {
    return known && other.known && volume == other.volume && index == other.index;
  }
};

// The id of the entry at `path`, whose stat (following links) is `info`.
HostFileId HostFileIdOf(const std::string& path, const struct stat& info);
// Not known when the path cannot be read.
HostFileId HostFileIdOf(const std::string& path);

constexpr int kMaximumUrlParts = 32;

// `path` made absolute against the current directory, with "." parts, empty
// parts and trailing "/" removed (".." is kept: the host resolves it).
std::string AbsoluteHostPath(const std::string& path);

// Length of the root of an absolute host path ("/", or "c:/" on Windows),
// which is there already and never made.
size_t HostRootLength(const std::string& absoluteHostPath);

// The library's URL path of an absolute host path: the same text on POSIX
// hosts; "c:/x/y" is "/c/x/y" on Windows.
std::string UrlPath(const std::string& absoluteHostPath);

// "plain://" + the URL path of the absolute form of `path`.
std::string PlainUrl(const std::string& path);

// Throws a ToolFailure when the path part of `url` has more than 32 parts.
void RequireShallowUrl(const std::string& url);

// Last "/"-separated part of a path ("" for "/").
std::string LastPathPart(const std::string& path);

// `inner` in the form "/a/b" ("" and "/" give "/"); "." and empty parts are
// dropped and ".." is refused, so a path given on the command line cannot
// leave the archive.
std::string NormalizeArchivePath(const std::string& inner);

// Parent of a normalized archive path ("/" for "/a").
std::string ArchiveParent(const std::string& normalized);

// "base" + "/" + "name" without doubling the "/".
std::string JoinPath(const std::string& base, const std::string& name);

}  // namespace bwtool

#endif
