// Replacing a host file through a temporary file beside it (Windows).
#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>
#include <windows.h>

#include <atomic>
#include <cerrno>
#include <cstdio>

#include "platform/host/HostReplace.h"

namespace bw {
namespace internal {

namespace {

// The separator stays on the result, so "out\a.bin" gives "out\"; a bare name gives an empty
// string, which keeps the temporary file in the current directory.
std::string DirectoryOf(const std::string& path) {
  const std::string::size_type slash = path.find_last_of("/\\");
  if (slash == std::string::npos) return std::string();
  return path.substr(0, slash + 1);
}

std::string LastPartOf(const std::string& path) {
  const std::string::size_type slash = path.find_last_of("/\\");
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace

// A target that cannot be stat'ed, such as one not yet created, counts as not special; a directory
// counts as special.
bool IsSpecialHostFile(const std::string& target) {
  struct _stat status;
  if (_stat(target.c_str(), &status) != 0) return false;
  return (status.st_mode & _S_IFREG) == 0;
}

std::FILE* CreateFileBeside(const std::string& target, std::string& temporaryPath,
                            std::string& finalPath) {
  static std::atomic<unsigned> counter{0};
  temporaryPath.clear();
  finalPath = target;
  // Renaming needs only the directory's permission: a file the caller may
  // not write is not replaced either.
  if (_access(target.c_str(), 0) == 0 && _access(target.c_str(), 2) != 0) return nullptr;
  // "out\a.bin" gives the stem "out\.a.bin.", to which each attempt adds its own suffix.
  const std::string stem = DirectoryOf(target) + "." + LastPartOf(target) + ".";
  for (int attempt = 0; attempt < 100; ++attempt) {
    // The counter separates calls made within one tick: its multiplier is odd, so different counts
    // stay different in 32 bits.
    const unsigned long tag = (GetCurrentProcessId() << 16) ^ GetTickCount() ^
                              (static_cast<unsigned long>(counter.fetch_add(1)) * 2654435761u);
    char suffix[32];
    std::snprintf(suffix, sizeof suffix, "%08lx.partial", tag & 0xFFFFFFFFul);
    const std::string candidate = stem + suffix;
    // _O_EXCL refuses a name already in use, so no existing file is truncated; only that refusal
    // leads to another attempt.
    const int descriptor =
        _open(candidate.c_str(), _O_WRONLY | _O_CREAT | _O_EXCL | _O_BINARY, _S_IREAD | _S_IWRITE);
    if (descriptor < 0) {
      if (errno == EEXIST) continue;
      return nullptr;
    }
    std::FILE* stream = _fdopen(descriptor, "wb");
    if (stream == nullptr) {
      // The descriptor is closed first because the runtime cannot delete a file it still holds
      // open.
      _close(descriptor);
      _unlink(candidate.c_str());
      return nullptr;
    }
    temporaryPath = candidate;
    return stream;
  }
  return nullptr;
}

bool ReplaceHostFile(const std::string& temporaryPath, const std::string& finalPath) {
  // The stream on the temporary file must be closed before this call, or the move fails with a
  // sharing violation.
  return MoveFileExA(temporaryPath.c_str(), finalPath.c_str(),
                     MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != 0;
}

void RemoveHostFile(const std::string& path) { _unlink(path.c_str()); }

}  // namespace internal
}  // namespace bw
