// Writing a file under a temporary name beside its target (see TemporaryFile.h).
#include "TemporaryFile.h"

#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "HostPaths.h"
#include "ToolErrors.h"

namespace bwtool {

namespace {

// rename(), replacing an existing target on every host.
int RenameOver(const char* from, const char* to) {
#ifdef _WIN32
  return RenameReplacing(from, to);
#else
  // POSIX rename replaces an existing target in one step, so no reader finds the name missing or
  // half written.
  return std::rename(from, to);
#endif
}

}  // namespace

// "/a/b" gives "/a", while "/a" and a path without a slash give "/". Commit syncs the directory
// named here.
std::string ParentOf(const std::string& hostPath) {
  const size_t slash = hostPath.rfind('/');
  return slash == 0 || slash == std::string::npos ? std::string("/") : hostPath.substr(0, slash);
}

// Writes all of `size` bytes or says why not.
bool WriteAll(int descriptor, const char* bytes, size_t size) {
  // write may take only part of the bytes, so the loop advances by what was accepted.
  while (size > 0) {
    const ssize_t part = ::write(descriptor, bytes, size);
    if (part < 0 && errno == EINTR) continue;
    // Zero counts as failure too, otherwise the loop could spin without progress.
    if (part <= 0) return false;
    bytes += part;
    size -= static_cast<size_t>(part);
  }
  return true;
}

mode_t CreationMode() {
  // The umask can only be read by setting it, so it is zeroed and restored at once. A mask of 022
  // gives 0644.
  const mode_t mask = ::umask(0);
  ::umask(mask);
  return 0666 & ~mask;
}

namespace {

// Through a symbolic link the file it names is replaced; the link stays.
std::string ResolvedTarget(const std::string& target) {
#ifndef _WIN32
  // lstat looks at the link itself, where stat would follow it. Resolving first puts the temporary
  // file beside the real file, in the directory where the rename happens.
  struct stat info;
  if (::lstat(target.c_str(), &info) == 0 && S_ISLNK(info.st_mode)) {
    std::vector<char> resolved(PATH_MAX + 1, '\0');
    if (::realpath(target.c_str(), resolved.data()) != nullptr) return resolved.data();
  }
#endif
  return target;
}

}  // namespace

bool IsSpecialFile(const std::string& path) {
  struct stat info;
  // A missing path gives false, so a new target is accepted.
  return ::stat(path.c_str(), &info) == 0 && !S_ISREG(info.st_mode);
}

TemporaryFile::TemporaryFile(const std::string& wanted) : target_(ResolvedTarget(wanted)) {
  const std::string& target = target_;
  if (IsSpecialFile(target)) throw ToolFailure("cannot write " + target + ": not a regular file");
  // Without a slash, npos + 1 wraps to 0 and the directory part is empty. "/d/a.pak" gives
  // "/d/.a.pak.bwtool-XXXXXX".
  const size_t slash = target.rfind('/');
  std::string pattern =
      target.substr(0, slash + 1) + "." + target.substr(slash + 1) + ".bwtool-XXXXXX";
  // mkstemp overwrites the X characters in place, so it needs a writable, null-terminated buffer.
  std::vector<char> name(pattern.begin(), pattern.end());
  name.push_back('\0');
  const int descriptor = mkstemp(name.data());
  if (descriptor < 0) {
    throw ToolFailure("cannot create a temporary file beside " + target + ": " +
                      std::strerror(errno));
  }
  path_ = name.data();
  descriptor_ = descriptor;
}

// Also runs when an exception unwinds, which is how a failed write loses its temporary file. After
// a successful rename there is nothing left to unlink.
TemporaryFile::~TemporaryFile() {
  if (descriptor_ >= 0) ::close(descriptor_);
  if (!committed_) ::unlink(path_.c_str());
}

// Ends with Finish, which closes the descriptor; whatever follows the copied bytes must be written
// by reopening Path(), not through Write.
void TemporaryFile::CopyFrom(const std::string& source) {
  const int input = ::open(source.c_str(), O_RDONLY | O_CLOEXEC);
  if (input < 0) throw ToolFailure("cannot read " + source + ": " + std::strerror(errno));
  std::vector<char> buffer(1 << 16);
  for (;;) {
    const ssize_t got = ::read(input, buffer.data(), buffer.size());
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) {
      // close may change errno, so the reason is saved first.
      const int error = errno;
      ::close(input);
      throw ToolFailure("cannot read " + source + ": " + std::strerror(error));
    }
    if (got == 0) break;
    if (!WriteAll(descriptor_, buffer.data(), static_cast<size_t>(got))) {
      const int error = errno;
      ::close(input);
      throw ToolFailure("cannot write " + path_ + ": " + std::strerror(error));
    }
  }
  ::close(input);
  Finish();
}

void TemporaryFile::Write(const char* bytes, size_t size) {
  if (!WriteAll(descriptor_, bytes, size)) {
    throw ToolFailure("cannot write " + target_ + ": " + std::strerror(errno));
  }
}

void TemporaryFile::SetMode(mode_t mode) {
  // The mask drops the file type bits, since WriteWholeFile passes a whole st_mode.
  if (::chmod(path_.c_str(), mode & 07777) != 0) {
    throw ToolFailure("cannot set the mode of " + path_ + ": " + std::strerror(errno));
  }
}

void TemporaryFile::Finish() {
  if (descriptor_ < 0) return;
  const int descriptor = descriptor_;
  // Cleared before closing, so a second Finish returns early and the destructor does not close the
  // same number again.
  descriptor_ = -1;
  if (::fsync(descriptor) != 0 || ::close(descriptor) != 0) {
    throw ToolFailure("cannot write " + path_ + ": " + std::strerror(errno));
  }
}

void TemporaryFile::Commit() {
  // The data must be on the disk before the rename, or a crash could leave the target's name on an
  // incomplete file.
  Finish();
  if (RenameOver(path_.c_str(), target_.c_str()) != 0) {
    throw ToolFailure("cannot replace " + target_ + ": " + std::strerror(errno));
  }
  // Set right after the rename, before the directory sync can throw, because the temporary name is
  // already gone.
  committed_ = true;
  // Syncing the directory makes the rename itself durable. A directory that cannot be opened is
  // skipped without an error.
  const int directory = ::open(ParentOf(target_).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (directory >= 0) {
    const bool synced = ::fsync(directory) == 0;
    ::close(directory);
    if (!synced) {
      throw ToolFailure("cannot write the directory of " + target_ + ": " + std::strerror(errno));
    }
  }
}

void WriteWholeFile(const std::string& path, const std::string& bytes) {
  struct stat info;
  const bool exists = ::stat(path.c_str(), &info) == 0;
  if (IsSpecialFile(path)) {
    FILE* out = std::fopen(path.c_str(), "wb");
    if (!out) throw ToolFailure("cannot write " + path + ": " + std::strerror(errno));
    const bool written = std::fwrite(bytes.data(), 1, bytes.size(), out) == bytes.size();
    // fclose comes first in the condition so the stream is closed even after a short write; it
    // also reports errors from flushing the buffer.
    if (std::fclose(out) != 0 || !written) {
      throw ToolFailure("cannot write " + path + ": " + std::strerror(errno));
    }
    return;
  }
  // The rename needs only the directory's permission: a file the caller may
  // not write is not replaced either; one that may be keeps its mode.
  if (exists && ::access(path.c_str(), W_OK) != 0) {
    throw ToolFailure("cannot write " + path + ": " + std::strerror(errno));
  }
  TemporaryFile temporary(AbsoluteHostPath(path));
  // mkstemp creates the file readable and writable by its owner only, so the mode is set
  // explicitly in both cases.
  temporary.SetMode(exists ? info.st_mode : CreationMode());
  temporary.Write(bytes.data(), bytes.size());
  temporary.Commit();
}

}  // namespace bwtool
