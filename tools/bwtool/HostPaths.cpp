// Host-path chores of the tool (see HostPaths.h).
#include "HostPaths.h"

#include <unistd.h>

#ifdef _WIN32
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
#endif

#include <cctype>
#include <cerrno>
#include <cstring>
#include <vector>

#include "ToolErrors.h"

namespace bwtool {

namespace {

// Cuts at each '/' and keeps only the non-empty pieces, so leading, trailing and doubled slashes
// leave no trace: "/a//b/" gives "a" and "b", while "" and "/" give an empty list. "." and ".."
// come through as ordinary parts, and each caller decides what to do with them.
std::vector<std::string> SplitParts(const std::string& path) {
  std::vector<std::string> parts;
  size_t start = 0;
  while (start <= path.size()) {
    size_t end = path.find('/', start);
    if (end == std::string::npos) end = path.size();
    if (end > start) parts.push_back(path.substr(start, end - start));
    // Once end is path.size(), this puts start one past it, which is what ends the loop.
    start = end + 1;
  }
  return parts;
}

// getcwd reports a buffer that is too small with ERANGE, so the buffer doubles from 4096 bytes and
// the call is repeated. The last size tried is 2 MiB; after that, or on any other error, the
// failure is thrown.
std::string CurrentDirectory() {
  std::vector<char> buffer(4096);
  while (getcwd(buffer.data(), buffer.size()) == nullptr) {
    if (errno != ERANGE || buffer.size() > (1u << 20)) {
      throw ToolFailure(std::string("cannot read the current directory: ") + std::strerror(errno));
    }
    buffer.resize(buffer.size() * 2);
  }
  return buffer.data();
}

}  // namespace

#ifdef _WIN32
// Drive-letter hosts: "c:\x" and "c:/x" name drive c; "\x" and "/x" the
// current drive. The result is "c:/x/y", which the runtime takes as it is.
std::string AbsoluteHostPath(const std::string& path) {
  std::string full = path;
  for (char& character : full) {
    if (character == '\\') character = '/';
  }
  std::string directory = CurrentDirectory();
  for (char& character : directory) {
    if (character == '\\') character = '/';
  }
  const bool hasDrive = full.size() >= 2 && full[1] == ':';
  if (!hasDrive) {
    // With the current directory "d:/work", "/x" borrows only the drive and becomes "d:/x", while
    // "x" becomes "d:/work/x".
    full =
        (!full.empty() && full[0] == '/') ? directory.substr(0, 2) + full : directory + "/" + full;
  }
  std::string result = full.substr(0, 2);
  for (const std::string& part : SplitParts(full.substr(2))) {
    if (part == ".") continue;
    result += "/" + part;
  }
  // With no parts left only "c:" remains, which Windows takes as the current directory of that
  // drive, so the "/" is added to name the root.
  return result.size() == 2 ? result + "/" : result;
}

size_t HostRootLength(const std::string& absoluteHostPath) {
  return absoluteHostPath.size() >= 3 && absoluteHostPath[1] == ':' ? 3 : 1;
}

HostFileId HostFileIdOf(const std::string& path, const struct stat&) {
  HostFileId id;
  // No access asked for, and backup semantics, so directories open too.
  HANDLE file = CreateFileA(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                            nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  // The id goes back with known still false, and such an id compares equal to nothing, not even to
  // itself.
  if (file == INVALID_HANDLE_VALUE) return id;
  BY_HANDLE_FILE_INFORMATION information;
  if (GetFileInformationByHandle(file, &information)) {
    id.known = true;
    id.volume = information.dwVolumeSerialNumber;
    // Widened before the shift, because shifting a 32-bit value by 32 is undefined. A high half of
    // 1 and a low half of 5 give 4294967301.
    id.index = static_cast<unsigned long long>(information.nFileIndexHigh) << 32 |
               information.nFileIndexLow;
  }
  CloseHandle(file);
  return id;
}

std::string UrlPath(const std::string& absoluteHostPath) {
  if (absoluteHostPath.size() < 2 || absoluteHostPath[1] != ':') return absoluteHostPath;
  // The cast to unsigned char is needed because tolower is undefined for negative values other
  // than EOF.
  const char drive =
      static_cast<char>(std::tolower(static_cast<unsigned char>(absoluteHostPath[0])));
  const std::string rest = absoluteHostPath.substr(2);
  // The root "C:/" becomes "/c", without a trailing slash; "C:/x" becomes "/c/x".
  return "/" + std::string(1, drive) + (rest == "/" ? "" : rest);
}
#else
std::string AbsoluteHostPath(const std::string& path) {
  // In the root directory this gives "//x"; the doubled slash disappears when SplitParts drops the
  // empty part.
  const std::string full =
      (!path.empty() && path[0] == '/') ? path : CurrentDirectory() + "/" + path;
  std::string result;
  for (const std::string& part : SplitParts(full)) {
    if (part == ".") continue;
    result += "/" + part;
  }
  return result.empty() ? "/" : result;
}

std::string UrlPath(const std::string& absoluteHostPath) { return absoluteHostPath; }

size_t HostRootLength(const std::string&) { return 1; }

// Device and inode number together identify a file on a POSIX host, so hard links to one file
// share an id.
HostFileId HostFileIdOf(const std::string&, const struct stat& info) {
  HostFileId id;
  id.known = true;
  id.volume = static_cast<unsigned long long>(info.st_dev);
  id.index = static_cast<unsigned long long>(info.st_ino);
  return id;
}
#endif

HostFileId HostFileIdOf(const std::string& path) {
  struct stat info;
  // stat follows links, so a link and its target give the same id.
  if (::stat(path.c_str(), &info) != 0) return HostFileId();
  return HostFileIdOf(path, info);
}

std::string PlainUrl(const std::string& path) {
  std::string url = "plain://" + UrlPath(AbsoluteHostPath(path));
  // The check has to come after the path is made absolute, since the parts of the current
  // directory count too: "x" fails when that directory is already 32 parts deep.
  RequireShallowUrl(url);
  return url;
}

void RequireShallowUrl(const std::string& url) {
  size_t scheme = url.find("://");
  const std::string path = scheme == std::string::npos ? url : url.substr(scheme + 3);
  if (SplitParts(path).size() > static_cast<size_t>(kMaximumUrlParts)) {
    throw ToolFailure("path too deep for the library (at most " + std::to_string(kMaximumUrlParts) +
                      " parts): " + path);
  }
}

std::string LastPathPart(const std::string& path) {
  std::vector<std::string> parts = SplitParts(path);
  return parts.empty() ? std::string() : parts.back();
}

std::string NormalizeArchivePath(const std::string& inner) {
  std::string result;
  for (const std::string& part : SplitParts(inner)) {
    if (part == ".") continue;
    // Only a part that is exactly ".." is refused; a name such as "..." is kept.
    if (part == "..") throw ToolFailure("archive path may not contain '..': " + inner);
    result += "/" + part;
  }
  return result.empty() ? "/" : result;
}

std::string ArchiveParent(const std::string& normalized) {
  size_t slash = normalized.rfind('/');
  // A slash at index 0 needs its own case, as the substring before it would be empty. "/a/b" gives
  // "/a", and "/" is its own parent, so a loop that climbs upwards must stop there.
  return (slash == std::string::npos || slash == 0) ? "/" : normalized.substr(0, slash);
}

std::string JoinPath(const std::string& base, const std::string& name) {
  // An empty base adds no slash, so the result is the bare name and not a path from the root.
  if (base.empty() || base[base.size() - 1] == '/') return base + name;
  return base + "/" + name;
}

}  // namespace bwtool
