// The host directory search and entry metadata the plain side of the file API
// lists and stats with. A search yields "." first, then "..", then the
// directory's entries in ascending byte order of their names, so a position
// counted in matches names the same entry on every new search of an unchanged
// directory.
#ifndef BW_PLATFORM_HOST_DIRECTORYSEARCH_H
#define BW_PLATFORM_HOST_DIRECTORYSEARCH_H

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

namespace bw {
namespace internal {

// What the plain listing and the plain stat report about one host entry.
struct HostEntryInfo {
  int CreationTime = 0;  // birth time where the file system keeps one, else status change
  int WriteTime = 0;
  int Size = 0;
  bool IsDirectory = false;
  bool OwnerWritable = false;  // the owner write bit (access(2) says yes to root for everything)
};

// Fills `info` for the entry at `path` (links followed; a dangling link
// reports itself). False when the host cannot reach the entry.
bool QueryHostEntry(const char* path, HostEntryInfo& info);

// Sets or clears the write permission of a host entry, leaving its other bits
// (owner read is always granted). Returns the host's 0 or -1.
int ChangeHostWritePermission(const char* path, bool writable);

// Whether two paths name one host file (links followed), whatever their
// spelling. False when either cannot be reached.
bool IsSameHostEntry(const char* first, const char* second);

struct HostDirectoryMatch {
  const char* Name = nullptr;  // valid until the next call on the search
  HostEntryInfo Info;
};

class HostDirectorySearch {
 public:
  // Starts a search of `directoryPath`. A directory that does not exist (or a
  // path naming a file) gives a search that yields nothing; null means the
  // host refused the path (permission, too long, too many open files). Throws
  // std::bad_alloc when memory runs out.
  static std::unique_ptr<HostDirectorySearch> Start(const char* directoryPath);

  HostDirectorySearch(const HostDirectorySearch&) = delete;
  HostDirectorySearch& operator=(const HostDirectorySearch&) = delete;
  ~HostDirectorySearch();

  // The next match; false once the search has run out. Entries that vanished
  // since the search started are passed over.
  bool Next(HostDirectoryMatch& match);

  // False for the empty search over a directory that does not exist.
  bool DirectoryFound() const { return DirectoryDescriptor >= 0; }

 private:
  HostDirectorySearch() = default;

  int DirectoryDescriptor = -1;          // Windows: 0 once the directory is found
  std::string DirectoryPrefix;           // Windows: the path its entries are stat'ed by
  std::vector<char> NameText;            // every name, each terminated
  std::vector<std::size_t> NameOffsets;  // into NameText, in the order yielded
  std::size_t NextIndex = 0;
};

}  // namespace internal
}  // namespace bw

#endif
