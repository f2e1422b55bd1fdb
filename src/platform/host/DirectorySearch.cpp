// The host directory search on Linux: the directory is read whole when the
// search starts (readdir gives no fixed order), its names are sorted, and each
// match is stat'ed relative to the directory's descriptor when it is yielded.
#include "platform/host/DirectorySearch.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>

namespace bw {
namespace internal {

namespace {

// Some sandboxes refuse statx; after the first refusal every query uses fstatat.
std::atomic<bool> statxRefused{false};

void FillFromStat(const struct stat& status, HostEntryInfo& info) {
  info.CreationTime = static_cast<int>(status.st_ctime);
  info.WriteTime = static_cast<int>(status.st_mtime);
  info.Size = static_cast<int>(status.st_size);
  info.IsDirectory = S_ISDIR(status.st_mode);
  info.OwnerWritable = (status.st_mode & S_IWUSR) != 0;
}

bool QueryWithStat(int directoryDescriptor, const char* name, HostEntryInfo& info) {
  struct stat status;
  if (fstatat(directoryDescriptor, name, &status, 0) != 0 &&
      fstatat(directoryDescriptor, name, &status, AT_SYMLINK_NOFOLLOW) != 0) {
    return false;
  }
  FillFromStat(status, info);
  return true;
}

bool QueryAt(int directoryDescriptor, const char* name, HostEntryInfo& info) {
  if (statxRefused.load(std::memory_order_relaxed)) {
    return QueryWithStat(directoryDescriptor, name, info);
  }
  const unsigned wanted =
      STATX_TYPE | STATX_MODE | STATX_SIZE | STATX_MTIME | STATX_CTIME | STATX_BTIME;
  struct statx status;
  int result = statx(directoryDescriptor, name, 0, wanted, &status);
  if (result != 0 && errno == ENOSYS) {
    statxRefused.store(true, std::memory_order_relaxed);
    return QueryWithStat(directoryDescriptor, name, info);
  }
  if (result != 0) result = statx(directoryDescriptor, name, AT_SYMLINK_NOFOLLOW, wanted, &status);
  if (result != 0) return false;
  const bool hasBirthTime = (status.stx_mask & STATX_BTIME) != 0;
  info.CreationTime =
      static_cast<int>(hasBirthTime ? status.stx_btime.tv_sec : status.stx_ctime.tv_sec);
  info.WriteTime = static_cast<int>(status.stx_mtime.tv_sec);
  info.Size = static_cast<int>(status.stx_size);
  info.IsDirectory = S_ISDIR(status.stx_mode);
  info.OwnerWritable = (status.stx_mode & S_IWUSR) != 0;
  return true;
}

// readdir on Linux; the directory stream gets its own copy of the descriptor
// so the search can keep its own descriptor for the later stat calls.
class DirectoryStream {
 public:
  explicit DirectoryStream(int directoryDescriptor) {
    const int copy = fcntl(directoryDescriptor, F_DUPFD_CLOEXEC, 0);
    if (copy < 0) return;
    Stream = fdopendir(copy);
    if (!Stream) close(copy);
  }
  DirectoryStream(const DirectoryStream&) = delete;
  DirectoryStream& operator=(const DirectoryStream&) = delete;
  ~DirectoryStream() {
    if (Stream) closedir(Stream);
  }
  DIR* Stream = nullptr;
};

}  // namespace

bool QueryHostEntry(const char* path, HostEntryInfo& info) {
  if (!path || !*path) return false;
  return QueryAt(AT_FDCWD, path, info);
}

bool IsSameHostEntry(const char* first, const char* second) {
  struct stat one;
  struct stat other;
  return first && second && stat(first, &one) == 0 && stat(second, &other) == 0 &&
         one.st_dev == other.st_dev && one.st_ino == other.st_ino;
}

int ChangeHostWritePermission(const char* path, bool writable) {
  struct stat status;
  if (!path || stat(path, &status) != 0) return -1;
  mode_t mode = (status.st_mode & 07777) | S_IRUSR;
  // Only the owner gains write permission: opening a file to everyone is
  // not what asking for a writable file means.
  if (writable) {
    mode |= S_IWUSR;
  } else {
    mode &= ~static_cast<mode_t>(S_IWUSR | S_IWGRP | S_IWOTH);
  }
  return chmod(path, mode) == 0 ? 0 : -1;
}

std::unique_ptr<HostDirectorySearch> HostDirectorySearch::Start(const char* directoryPath) {
  std::unique_ptr<HostDirectorySearch> search(new HostDirectorySearch());
  if (!directoryPath) return nullptr;
  const int descriptor = open(directoryPath, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (descriptor < 0) {
    if (errno == ENOENT || errno == ENOTDIR) return search;
    return nullptr;
  }
  search->DirectoryDescriptor = descriptor;

  DirectoryStream directory(descriptor);
  if (!directory.Stream) return nullptr;
  auto appendName = [&search](const char* name) {
    search->NameOffsets.push_back(search->NameText.size());
    search->NameText.insert(search->NameText.end(), name, name + std::strlen(name) + 1);
  };
  appendName(".");
  appendName("..");
  errno = 0;
  while (const dirent* entry = readdir(directory.Stream)) {
    if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0) {
      appendName(entry->d_name);
    }
  }
  if (errno != 0) return nullptr;

  const char* text = search->NameText.data();
  std::sort(search->NameOffsets.begin() + 2, search->NameOffsets.end(),
            [text](std::size_t left, std::size_t right) {
              return std::strcmp(text + left, text + right) < 0;  // compares unsigned bytes
            });
  return search;
}

HostDirectorySearch::~HostDirectorySearch() {
  if (DirectoryDescriptor >= 0) close(DirectoryDescriptor);
}

bool HostDirectorySearch::Next(HostDirectoryMatch& match) {
  while (NextIndex < NameOffsets.size()) {
    const char* name = NameText.data() + NameOffsets[NextIndex++];
    if (QueryAt(DirectoryDescriptor, name, match.Info)) {
      match.Name = name;
      return true;
    }
  }
  return false;
}

}  // namespace internal
}  // namespace bw
