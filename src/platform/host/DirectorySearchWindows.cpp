// The host directory search on Windows, over the runtime's directory search
// (_findfirst/_findnext), stat and change-mode calls. The names are read whole
// when the search starts and sorted, as on the other host, and each match is
// stat'ed by its path when it is yielded.
#include <io.h>
#include <sys/stat.h>
#include <windows.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "platform/host/DirectorySearch.h"

namespace bw {
namespace internal {

namespace {

void FillFromStat(const struct _stat64& status, HostEntryInfo& info) {
  info.CreationTime = static_cast<int>(status.st_ctime);  // the creation time on this host
  info.WriteTime = static_cast<int>(status.st_mtime);
  info.Size = static_cast<int>(status.st_size);
  info.IsDirectory = (status.st_mode & _S_IFDIR) != 0;
  info.OwnerWritable = (status.st_mode & _S_IWRITE) != 0;
}

bool EndsWithSeparator(const std::string& path) {
  return !path.empty() && (path.back() == '\\' || path.back() == '/' || path.back() == ':');
}

bool IsSeparator(char character) { return character == '\\' || character == '/'; }

// The runtime's stat fails on "d:\x\" where the POSIX call takes "x/" as the
// directory x: separators at the end are dropped (not the root's own), and
// what they end must then be a directory.
int StatEntry(const char* path, struct _stat64& status) {
  std::string trimmed = path;
  const std::size_t root = trimmed.size() >= 2 && trimmed[1] == ':' ? 3 : 1;
  while (trimmed.size() > root && IsSeparator(trimmed.back())) trimmed.pop_back();
  if (trimmed.size() == std::strlen(path)) return _stat64(path, &status);
  if (_stat64(trimmed.c_str(), &status) != 0) return -1;
  if ((status.st_mode & _S_IFDIR) == 0) {
    errno = ENOTDIR;
    return -1;
  }
  return 0;
}

// Closes a search handle of the runtime.
class FindHandle {
 public:
  explicit FindHandle(intptr_t handle) : handle(handle) {}
  FindHandle(const FindHandle&) = delete;
  FindHandle& operator=(const FindHandle&) = delete;
  ~FindHandle() {
    if (handle != -1) _findclose(handle);
  }
  intptr_t handle;
};

}  // namespace

bool QueryHostEntry(const char* path, HostEntryInfo& info) {
  if (!path || !*path) return false;
  struct _stat64 status;
  if (StatEntry(path, status) != 0) return false;
  FillFromStat(status, info);
  return true;
}

namespace {

// The volume and file number of the entry at path: the runtime's stat
// reports no file number on this host.
bool HostFileIdentity(const char* path, BY_HANDLE_FILE_INFORMATION& identity) {
  // Directories open only with backup semantics; asking for no access
  // lets every other opener be.
  HANDLE handle = CreateFileA(path, 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                              nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return false;
  const bool known = GetFileInformationByHandle(handle, &identity) != 0;
  CloseHandle(handle);
  return known;
}

}  // namespace

bool IsSameHostEntry(const char* first, const char* second) {
  BY_HANDLE_FILE_INFORMATION one;
  BY_HANDLE_FILE_INFORMATION other;
  return first && second && HostFileIdentity(first, one) && HostFileIdentity(second, other) &&
         one.dwVolumeSerialNumber == other.dwVolumeSerialNumber &&
         one.nFileIndexHigh == other.nFileIndexHigh && one.nFileIndexLow == other.nFileIndexLow;
}

int ChangeHostWritePermission(const char* path, bool writable) {
  struct _stat64 status;
  if (!path || StatEntry(path, status) != 0) return -1;
  return _chmod(path, _S_IREAD | (writable ? _S_IWRITE : 0)) == 0 ? 0 : -1;
}

std::unique_ptr<HostDirectorySearch> HostDirectorySearch::Start(const char* directoryPath) {
  std::unique_ptr<HostDirectorySearch> search(new HostDirectorySearch());
  if (!directoryPath) return nullptr;
  struct _stat64 status;
  if (StatEntry(directoryPath, status) != 0) {
    if (errno == ENOENT || errno == ENOTDIR) return search;
    return nullptr;
  }
  if ((status.st_mode & _S_IFDIR) == 0) return search;

  search->DirectoryPrefix = directoryPath;
  if (!EndsWithSeparator(search->DirectoryPrefix)) search->DirectoryPrefix += '\\';
  const std::string pattern = search->DirectoryPrefix + "*";

  auto appendName = [&search](const char* name) {
    search->NameOffsets.push_back(search->NameText.size());
    search->NameText.insert(search->NameText.end(), name, name + std::strlen(name) + 1);
  };
  appendName(".");
  appendName("..");
  struct __finddata64_t found;
  FindHandle find(_findfirst64(pattern.c_str(), &found));
  if (find.handle == -1) {
    if (errno != ENOENT) return nullptr;  // ENOENT: nothing matched, not even "."
  } else {
    do {
      if (std::strcmp(found.name, ".") != 0 && std::strcmp(found.name, "..") != 0) {
        appendName(found.name);
      }
    } while (_findnext64(find.handle, &found) == 0);
  }
  search->DirectoryDescriptor = 0;

  const char* text = search->NameText.data();
  std::sort(search->NameOffsets.begin() + 2, search->NameOffsets.end(),
            [text](std::size_t left, std::size_t right) {
              return std::strcmp(text + left, text + right) < 0;  // compares unsigned bytes
            });
  return search;
}

HostDirectorySearch::~HostDirectorySearch() = default;

bool HostDirectorySearch::Next(HostDirectoryMatch& match) {
  while (NextIndex < NameOffsets.size()) {
    const char* name = NameText.data() + NameOffsets[NextIndex++];
    if (QueryHostEntry((DirectoryPrefix + name).c_str(), match.Info)) {
      match.Name = name;
      return true;
    }
  }
  return false;
}

}  // namespace internal
}  // namespace bw
