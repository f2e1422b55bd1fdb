// How the tool reaches pak archives: through the bwf API exactly as a game
// would. An archive is mounted at a mount point of the tool's own, walked
// with bwfOpenDir/bwfReadDir and bwfStat, read with bwfOpen/bwfRead, filled
// with bwfMkdir/bwfCopy, and unmounted (which writes a changed tree back).
#ifndef BWTOOL_PAKACCESS_H
#define BWTOOL_PAKACCESS_H

#include <cstdint>
#include <string>
#include <vector>

namespace bwtool {

// The header values of an archive, as `pak info` prints them.
struct PakHeaderValues {
  int format = 0;
  int major = 0;
  int minor = 0;
  std::string game;
  std::string vendor;
  uint32_t user1 = 0;
  uint32_t user2 = 0;
  uint32_t created = 0;
  uint32_t treeOffset = 0;
  uint32_t dataSize = 0;
};

// Reads and checks the 113 header bytes with a plain bwf stream. Throws a
// ToolFailure that gives the reason the library would refuse the archive.
PakHeaderValues ReadPakHeaderOrFail(const std::string& archivePath);

// One entry of a tree: `path` from the tree's root ("/a/b"); `mtime` in
// seconds since 1970. A host entry also carries its host path.
struct TreeEntry {
  std::string path;
  bool directory = false;
  int mode = 0;
  long size = 0;
  long mtime = 0;
  std::string hostPath;
};

// The archive mounted for the life of this object. Read-only mounts never
// change the archive; a writable one writes its tree back in Unmount.
class MountedArchive {
 public:
  // The tool's own mount point unless the caller names one.
  MountedArchive(const std::string& archivePath, bool writable, const std::string& mountPoint = "");
  ~MountedArchive();
  MountedArchive(const MountedArchive&) = delete;
  MountedArchive& operator=(const MountedArchive&) = delete;

  // The pak:// URL of a normalized archive path ("/" is the archive's root).
  std::string Url(const std::string& archivePath) const;
  // Every entry below the root, recursively, sorted by path in byte order.
  std::vector<TreeEntry> ListTree() const;
  // 0 when nothing is there, else 1 (file) or 2 (directory).
  int EntryType(const std::string& archivePath) const;
  // The size bwfStat reports for it (0 for a directory, -1 when missing).
  long EntrySize(const std::string& archivePath) const;
  // Unmounts now; a ToolFailure when the library refuses (for a writable
  // mount: the tree could not be written back).
  void Unmount();

 private:
  std::string archivePath_;
  std::string mountPoint_;
  bool mounted_ = false;
};

// How a host tree is walked. Symbolic links are skipped with a warning
// unless followLinks (then a link that leads back into its own ancestry, or
// round to itself, is skipped with a warning that says "loop"); FIFOs,
// sockets, devices and dangling links are skipped with a warning. With
// strict, every skip is an error instead.
struct HostWalkOptions {
  bool followLinks = false;
  bool strict = false;
};

// Every entry below a host directory, recursively, sorted by path; an entry
// that is the same host file as `skipPath` (the archive being written) is
// left out. Sizes and times are the host's (of a link's target when links
// are followed).
std::vector<TreeEntry> ListHostTree(const std::string& hostDirectory, const std::string& skipPath,
                                    const HostWalkOptions& options = HostWalkOptions());

// 0 when the host path does not exist, else 1 (file) or 2 (directory), as
// bwfStat reports it.
int HostEntryType(const std::string& hostPath);

// A name as list prints it: control characters, DEL and the backslash as C
// escapes (\n, \t, \x1b, \\), every other byte as it is.
std::string EscapedName(const std::string& name);

// What a negative result of the library means, by the function that gave it.
std::string CopyFailureMeaning(int code);
std::string MkdirFailureMeaning(int code);
std::string CreatePakFailureMeaning(int code);

}  // namespace bwtool

#endif
