// PakPathIndex: one lookup index per mounted pak archive, from the whole
// path below its root (a seeded hash of the parts) to the entry. A lookup
// that reaches the root costs one bucket line when the path is missing and
// that line plus the entry (whose name and parents it checks) when it is
// there, instead of a table lookup per level.
//
// Not stored. Made on the first lookup, so a mount does not pay for it; kept
// up to date by the tables of the tree, which report every entry they gain
// or lose outside a rebuild, and dropped (made again on the next lookup)
// when a table is read or emptied. Without memory for it, or while an entry
// of another file system hangs in the tree, lookups walk the tables.
#ifndef BW_PAK_PAKPATHINDEX_H
#define BW_PAK_PAKPATHINDEX_H

#include <cstddef>
#include <cstdint>

#include "BrindleFile/DirEntry.h"

namespace bw {
namespace internal {

class PakArchive;
class PakDirectory;
class URLInfo;

class PakPathIndex {
 public:
  explicit PakPathIndex(PakArchive* archive) : Archive(archive) {}
  ~PakPathIndex() { Drop(); }
  PakPathIndex(const PakPathIndex&) = delete;
  PakPathIndex& operator=(const PakPathIndex&) = delete;

  // The entry the URL's parts from `first` on name below the archive's root,
  // in *found (null when there is none); false when the index cannot answer
  // (a "." or ".." part, no memory, a foreign entry in the tree).
  bool Resolve(const URLInfo& url, int first, LookupTarget target, DirEntry** found);

  // Reports of the tables: an entry (with its subtree) entered in or taken
  // out of directory's table; the tree read anew or emptied.
  void EntryAdded(PakDirectory* directory, DirEntry* entry, bool isDirectory) noexcept;
  void EntryRemoved(PakDirectory* directory, DirEntry* entry, bool isDirectory) noexcept;
  void TreeReplaced() noexcept;

  // For tests and benchmarks: whether the index is made, its entries and bytes.
  bool IsBuilt() const { return State == Built; }
  std::size_t GetCount() const { return Count; }
  std::size_t MemoryBytes() const { return Buckets == nullptr ? 0 : BytesFor(Mask + 1); }

 private:
  // Tag: the hash's upper half with the entry's kind in its lowest bit (1 =
  // directory); Low: the lower half, which places the bucket.
  struct Bucket {
    void* Object = nullptr;  // PakFile or PakDirectory; null: empty
    std::uint32_t Tag = 0;
    std::uint32_t Low = 0;
  };

  enum IndexState { Absent, Built, Foreign };

  // The buckets, then a short tag per bucket (0: empty). A lookup scans the
  // tags, 32 to a cache line and often still cached where the buckets are
  // not, and reads a bucket only where the short tag matches.
  static std::size_t BytesFor(std::size_t buckets) {
    return buckets * (sizeof(Bucket) + sizeof(std::uint16_t));
  }

  static constexpr int kLookupsBeforeRetry = 1024;
  bool BuildNow() noexcept;
  bool Build() noexcept;
  void Drop() noexcept;
  bool Reserve(std::size_t entries) noexcept;
  bool Allocate(std::size_t buckets) noexcept;
  // state: the path's running hash, before it is finished for the buckets.
  bool Add(std::uint64_t state, void* object, bool isDirectory) noexcept;
  void RemoveObject(std::uint64_t state, void* object) noexcept;
  // Every entry below directory (at the given depth), added or taken out;
  // Fill is false when it met an entry of another file system or ran out
  // of memory.
  bool Fill(PakDirectory* directory, std::uint64_t hash, int depth) noexcept;
  void Empty(PakDirectory* directory, std::uint64_t hash, int depth) noexcept;
  // The hash and depth of directory's path below the root; false when it
  // does not hang below the root or lies too deep to be named by a URL.
  bool PathOf(const PakDirectory* directory, std::uint64_t* hash, int* depth) const noexcept;
  bool IsOwn(const DirEntry* entry) const;
  bool Matches(const Bucket& bucket, const URLInfo& url, int first) const;

  PakArchive* Archive;
  Bucket* Buckets = nullptr;
  std::uint16_t* ShortTags = nullptr;
  std::size_t Mask = 0;
  std::size_t Count = 0;
  IndexState State = Absent;
  int LookupsBeforeRetry = 0;
};

}  // namespace internal
}  // namespace bw

#endif
