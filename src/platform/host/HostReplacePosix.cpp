// Replacing a host file through a temporary file beside it (POSIX).
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <ctime>

#include "platform/host/HostReplace.h"

namespace bw {
namespace internal {

namespace {

std::string DirectoryOf(const std::string& path) {
  const std::string::size_type slash = path.rfind('/');
  if (slash == std::string::npos) return std::string();
  return path.substr(0, slash + 1);
}

std::string LastPartOf(const std::string& path) {
  const std::string::size_type slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// A symbolic link is written through: the file it names is replaced and the
// link stays a link.
std::string ResolvedTarget(const std::string& target) {
  struct stat status;
  if (lstat(target.c_str(), &status) != 0 || !S_ISLNK(status.st_mode)) return target;
  char resolved[PATH_MAX];
  if (realpath(target.c_str(), resolved) == nullptr) return target;
  return resolved;
}

}  // namespace

bool IsSpecialHostFile(const std::string& target) {
  struct stat status;
  if (stat(target.c_str(), &status) != 0) return false;
  return !S_ISREG(status.st_mode);
}

std::FILE* CreateFileBeside(const std::string& target, std::string& temporaryPath,
                            std::string& finalPath) {
  static std::atomic<unsigned> counter{0};
  temporaryPath.clear();
  finalPath = ResolvedTarget(target);
  struct stat existing;
  const bool targetExists = stat(finalPath.c_str(), &existing) == 0;
  // Renaming needs only the directory's permission: a file the caller may
  // not write is not replaced either.
  if (targetExists && access(finalPath.c_str(), W_OK) != 0) return nullptr;
  const std::string stem = DirectoryOf(finalPath) + "." + LastPartOf(finalPath) + ".";
  for (int attempt = 0; attempt < 100; ++attempt) {
    const unsigned long tag = (static_cast<unsigned long>(getpid()) << 16) ^
                              static_cast<unsigned long>(std::time(nullptr)) ^
                              (static_cast<unsigned long>(counter.fetch_add(1)) * 2654435761u);
    char suffix[32];
    std::snprintf(suffix, sizeof suffix, "%08lx.partial", tag & 0xFFFFFFFFul);
    const std::string candidate = stem + suffix;
    // 0666 under the umask, as a file the host's fopen creates.
    const int descriptor = open(candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (descriptor < 0) {
      if (errno == EEXIST) continue;
      return nullptr;
    }
    if (targetExists) (void)fchmod(descriptor, existing.st_mode & 07777);
    std::FILE* stream = fdopen(descriptor, "wb");
    if (stream == nullptr) {
      close(descriptor);
      unlink(candidate.c_str());
      return nullptr;
    }
    temporaryPath = candidate;
    return stream;
  }
  return nullptr;
}

bool ReplaceHostFile(const std::string& temporaryPath, const std::string& finalPath) {
  return std::rename(temporaryPath.c_str(), finalPath.c_str()) == 0;
}

void RemoveHostFile(const std::string& path) { unlink(path.c_str()); }

}  // namespace internal
}  // namespace bw
