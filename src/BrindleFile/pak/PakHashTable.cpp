// The parts of PakHashTable that touch the archive: reading a stored table
// (with the checks a hostile archive must pass), the chain check, and
// writing. Only the two tables of a pak directory exist, so they are
// instantiated here once instead of in every user of the header.
#include "BrindleFile/pak/PakHashTable.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <new>
#include <string_view>
#include <vector>

#include "BrindleFile/pak/PakDirectory.h"
#include "BrindleFile/pak/PakFile.h"
#include "BrindleFile/pak/PakPathIndex.h"
#include "foundation/AddressSanitizer.h"

#if defined(__linux__)
#include <sys/mman.h>
#endif

namespace bw {
namespace internal {

std::uint64_t pakhash::MakeIndexSeed() {
  // Where the stack lies and when: different in every process.
  int local = 0;
  std::uint64_t seed = static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(&local));
  seed ^= static_cast<std::uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count());
  return seed * 0xD6E8FEB86659FD93ull;
}

namespace {

// Under AddressSanitizer every index stays a heap block of its own.
constexpr bool kPooledIndexes = !kAddressSanitizer;

// Size classes of 128 bytes to 64 KB (8 to 4,096 buckets), each with a free
// list, carved from 2 MB blocks; larger indexes are allocations of their own.
// The blocks go back when no pooled index is left.
class IndexPool {
 public:
  static constexpr std::size_t kSmallest = 128;
  static constexpr int kClasses = 10;  // 128 << 9 = 64 KB
  static constexpr std::size_t kBlockSize = 2 * 1024 * 1024;

  static int ClassOf(std::size_t bytes) {
    int sizeClass = 0;
    while ((kSmallest << sizeClass) < bytes) ++sizeClass;
    return sizeClass;
  }

  void* Allocate(int sizeClass) noexcept {
    std::lock_guard<std::mutex> hold(Lock);
    if (FreeLists[sizeClass] == nullptr && !Carve(sizeClass)) return nullptr;
    FreePiece* piece = FreeLists[sizeClass];
    FreeLists[sizeClass] = piece->Next;
    ++Live;
    return piece;
  }

  void Release(void* memory, int sizeClass) noexcept {
    std::lock_guard<std::mutex> hold(Lock);
    FreePiece* piece = static_cast<FreePiece*>(memory);
    piece->Next = FreeLists[sizeClass];
    FreeLists[sizeClass] = piece;
    if (--Live == 0) ReleaseBlocks();
  }

 private:
  struct FreePiece {
    FreePiece* Next;
  };

  bool Carve(int sizeClass) noexcept {
    const std::size_t size = kSmallest << sizeClass;
    if (Remaining < size) {
      if (!AddBlock()) return false;
    }
    // Cut several pieces at once, fewer trips here.
    for (int piece = 0; piece < 8 && Remaining >= size; ++piece) {
      FreePiece* cut = reinterpret_cast<FreePiece*>(Unused);
      Unused += size;
      Remaining -= size;
      cut->Next = FreeLists[sizeClass];
      FreeLists[sizeClass] = cut;
    }
    return true;
  }

  bool AddBlock() noexcept {
    try {
      Blocks.reserve(Blocks.size() + 1);
    } catch (const std::bad_alloc&) {
      return false;
    }
    void* block = ::operator new(kBlockSize, std::align_val_t(kBlockSize), std::nothrow);
    if (block == nullptr) return false;
#if defined(__linux__)
    madvise(block, kBlockSize, MADV_HUGEPAGE);
#endif
    Blocks.push_back(static_cast<char*>(block));
    Unused = static_cast<char*>(block);
    Remaining = kBlockSize;
    return true;
  }

  void ReleaseBlocks() noexcept {
    for (char* block : Blocks) ::operator delete(block, std::align_val_t(kBlockSize));
    Blocks.clear();
    Blocks.shrink_to_fit();
    for (FreePiece*& list : FreeLists) list = nullptr;
    Unused = nullptr;
    Remaining = 0;
  }

  std::mutex Lock;
  FreePiece* FreeLists[kClasses] = {};
  std::size_t Live = 0;
  std::vector<char*> Blocks;
  char* Unused = nullptr;
  std::size_t Remaining = 0;
};

// Never destroyed: indexes may still be released while static objects go.
IndexPool& Pool() {
  static IndexPool* pool = new IndexPool();
  return *pool;
}

bool IsPooledSize(std::size_t bytes) {
  return kPooledIndexes && bytes <= (IndexPool::kSmallest << (IndexPool::kClasses - 1));
}

}  // namespace

void* pakhash::AllocateIndex(std::size_t bytes) noexcept {
  if (IsPooledSize(bytes)) return Pool().Allocate(IndexPool::ClassOf(bytes));
  return ::operator new(bytes, std::nothrow);
}

void pakhash::ReleaseIndex(void* memory, std::size_t bytes) noexcept {
  if (IsPooledSize(bytes))
    Pool().Release(memory, IndexPool::ClassOf(bytes));
  else
    ::operator delete(memory);
}

// ---- placement, growth and the lookup index --------------------------------

template <class T, class U>
bool PakHashTable<T, U>::Insert(T* object, int nameLength) {
  const char* name = object->GetName();
  std::uint32_t length = nameLength > 0 ? static_cast<std::uint32_t>(nameLength)
                                        : static_cast<std::uint32_t>(std::strlen(name));
  // The on-disk name length is one byte: a longer name could only be stored cut short.
  if (length > pakformat::kMaxNameLength) {
    BW_WARNING("Name too long for a pak archive (%u bytes)", length);
    return false;
  }
  if (FindSlot(name, static_cast<int>(length)) != 0) {
    BW_WARNING("Duplicate insertion attempt detected");
    return false;
  }
  if (Count >= Capacity) {
    try {
      Rebuild(pakhash::NextSize(Capacity));
    } catch (const std::bad_alloc&) {
      return false;
    }
  }
  Place(object, name, length);
  ++Count;
  // A rebuild moves slots, not objects: the index stays as it is.
  if (!Rebuilding) {
    if (Index != nullptr) AddToIndex(object, name, length);
    if (ChangeFlag != nullptr) *ChangeFlag = true;
    if (PathIndex != nullptr) PathIndex->EntryAdded(Owner, object, U::kIsDirectory);
  }
  double factor = Capacity <= 10 ? 1.0 : Capacity <= 50 ? 0.2 : Capacity <= 250 ? 0.04 : 0.02;
  if (static_cast<double>(LongestProbe) > factor * static_cast<double>(Capacity) && !Rebuilding) {
    try {
      Resize(Capacity + 2);
    } catch (const std::bad_alloc&) {
      // The insertion stands; only the tidying failed.
    }
  }
  return true;
}

template <class T, class U>
bool PakHashTable<T, U>::Remove(const char* name, int length) {
  if (Count == 0) return true;
  std::uint32_t slot = FindSlot(name, length);
  if (slot == 0) return false;
  if (PathIndex != nullptr) PathIndex->EntryRemoved(Owner, Entries[slot].Object, U::kIsDirectory);
  Unlink(slot);
  if (ChangeFlag != nullptr) *ChangeFlag = true;
  return true;
}

template <class T, class U>
void PakHashTable<T, U>::Optimize(double targetLoad) {
  if (targetLoad < 0.5) BW_WARNING("Excessive load factor (%f)", targetLoad);
  double wanted = static_cast<double>(Count) / targetLoad;
  // A load of zero or less names no size; keep the conversion defined.
  if (!(wanted >= 0 && wanted < 2147483648.0)) wanted = 2.0 * Count;
  std::uint32_t size = static_cast<std::uint32_t>(wanted);
  if (size % 2 == 0) size += 1;
  if (size % 3 == 0) size += 2;
  Rebuild(size);
  double factor = Capacity <= 10 ? 1.0 : Capacity <= 50 ? 0.1 : Capacity <= 250 ? 0.02 : 0.01;
  std::uint32_t bestProbe = LongestProbe;
  std::uint32_t bestCapacity = Capacity;
  int tries = 0;
  for (;;) {
    if (static_cast<double>(LongestProbe) <= factor * static_cast<double>(Capacity)) return;
    try {
      Rebuild(Capacity + 2);
    } catch (const std::bad_alloc&) {
      BW_WARNING("Minimal resize (to %d) failed", Capacity + 2);
      return;
    }
    if (tries == 10) {
      BW_WARNING("Safety count of resizes surpassed. Choosing best case so far");
      if (LongestProbe > bestProbe) {
        try {
          Resize(bestCapacity);
        } catch (const std::bad_alloc&) {
          BW_WARNING("Resize to best size failed");
        }
      }
      return;
    }
    ++tries;
    if (LongestProbe < bestProbe) {
      bestProbe = LongestProbe;
      bestCapacity = Capacity;
    }
  }
}

template <class T, class U>
void PakHashTable<T, U>::Place(T* object, const char* name, std::uint32_t length) {
  std::uint32_t home = HomeSlot(name, length);
  Slot& homeSlot = Entries[home];
  if (!homeSlot.Empty && homeSlot.PrevSlot != 0) {
    // A member of another chain sits here: move it out of the way.
    std::uint32_t free = FindFreeSlot(home);
    Entries[free] = homeSlot;
    Entries[homeSlot.PrevSlot].NextSlot = free;
    if (homeSlot.NextSlot != 0) Entries[homeSlot.NextSlot].PrevSlot = free;
    homeSlot = Slot();
    Store(home, object, name, length, 0, 0);
    if (LongestProbe == 0) LongestProbe = 1;
  } else if (homeSlot.Empty) {
    Store(home, object, name, length, 0, 0);
    if (LongestProbe == 0) LongestProbe = 1;
  } else {
    std::uint32_t free = FindFreeSlot(home);
    std::uint32_t current = home;
    std::uint32_t visited = 0;
    for (;;) {
      ++visited;
      const Slot& entry = Entries[current];
      if (pakhash::ComparePrefix(name, length, entry.Name, entry.NameLength) >= 0) break;
      if (entry.NextSlot == 0) break;
      current = entry.NextSlot;
    }
    std::uint32_t after = Entries[current].NextSlot;
    Store(free, object, name, length, current, after);
    Entries[current].NextSlot = free;
    if (after != 0) Entries[after].PrevSlot = free;
    if (visited > LongestProbe) LongestProbe = visited;
  }
}

template <class T, class U>
void PakHashTable<T, U>::Unlink(std::uint32_t slot) {
  Slot removed = Entries[slot];
  if (Index != nullptr) RemoveFromIndex(removed.Object, removed.Name, removed.NameLength);
  if (removed.PrevSlot == 0 && removed.NextSlot != 0) {
    std::uint32_t follower = removed.NextSlot;
    Entries[slot] = Entries[follower];
    Entries[slot].PrevSlot = 0;
    if (Entries[slot].NextSlot != 0) Entries[Entries[slot].NextSlot].PrevSlot = slot;
    Entries[follower] = Slot();
  } else {
    if (removed.PrevSlot != 0) Entries[removed.PrevSlot].NextSlot = removed.NextSlot;
    if (removed.NextSlot != 0) Entries[removed.NextSlot].PrevSlot = removed.PrevSlot;
    Entries[slot] = Slot();
  }
  --Count;
}

template <class T, class U>
void PakHashTable<T, U>::Rebuild(std::uint32_t size) {
  Slot* fresh = new Slot[static_cast<std::size_t>(size) + 1];
  Rebuilding = true;
  Slot* oldEntries = Entries;
  std::uint32_t oldCapacity = Capacity, oldProbe = LongestProbe, oldCount = Count;
  Entries = fresh;
  Capacity = size;
  LongestProbe = 0;
  Count = 0;
  for (std::uint32_t slot = 1; oldEntries != nullptr && slot <= oldCapacity; ++slot) {
    if (oldEntries[slot].Empty) continue;
    if (!Insert(oldEntries[slot].Object, static_cast<int>(oldEntries[slot].NameLength))) {
      BW_WARNING("Add (%d) FAILED DURING RESIZE!! THAT MEANS RACE CONDITION !!!!", slot);
      delete[] Entries;
      Entries = oldEntries;
      Capacity = oldCapacity;
      LongestProbe = oldProbe;
      Count = oldCount;
      Rebuilding = false;
      throw std::bad_alloc();
    }
  }
  delete[] oldEntries;
  Rebuilding = false;
}

template <class T, class U>
void PakHashTable<T, U>::Clear() {
  DropIndex();
  // The objects go: nothing may point at them any more.
  if (PathIndex != nullptr && Count > 0) PathIndex->TreeReplaced();
  for (std::uint32_t slot = 1; Entries != nullptr && slot <= Capacity; ++slot) {
    if (Entries[slot].Empty) continue;
    T* object = Entries[slot].Object;
    Entries[slot] = Slot();
    --Count;
    delete object;
  }
  Count = 0;
}

template <class T, class U>
bool PakHashTable<T, U>::BuildIndex() {
  std::uint32_t buckets = 8;
  while (buckets < 2 * static_cast<std::uint64_t>(Count)) buckets *= 2;
  void* memory = pakhash::AllocateIndex(buckets * sizeof(IndexBucket));
  if (memory == nullptr) return false;
  IndexBucket* made = static_cast<IndexBucket*>(memory);
  for (std::uint32_t bucket = 0; bucket < buckets; ++bucket) new (&made[bucket]) IndexBucket();
  Index = made;
  IndexMask = buckets - 1;
  IndexCount = 0;
  for (std::uint32_t slot = 1; slot <= Capacity; ++slot) {
    const Slot& entry = Entries[slot];
    if (!entry.Empty)
      PlaceInIndex(entry.Object, pakhash::IndexHash(entry.Name, entry.NameLength),
                   entry.NameLength);
  }
  return true;
}

template <class T, class U>
void PakHashTable<T, U>::PlaceInIndex(T* object, std::uint32_t hash, std::uint32_t length) {
  std::uint32_t bucket = hash & IndexMask;
  while (Index[bucket].Object != nullptr) bucket = (bucket + 1) & IndexMask;
  Index[bucket].Object = object;
  Index[bucket].Hash = hash;
  Index[bucket].NameLength = length;
  ++IndexCount;
}

template <class T, class U>
void PakHashTable<T, U>::AddToIndex(T* object, const char* name, std::uint32_t length) {
  // Kept at most three quarters full, so probe runs stay short.
  if (4 * (static_cast<std::uint64_t>(IndexCount) + 1) >
      3 * (static_cast<std::uint64_t>(IndexMask) + 1)) {
    DropIndex();
    return;  // made again, larger, by the next Find
  }
  PlaceInIndex(object, pakhash::IndexHash(name, length), length);
}

template <class T, class U>
void PakHashTable<T, U>::RemoveFromIndex(T* object, const char* name, std::uint32_t length) {
  std::uint32_t bucket = pakhash::IndexHash(name, length) & IndexMask;
  while (Index[bucket].Object != object) {
    if (Index[bucket].Object == nullptr) return;
    bucket = (bucket + 1) & IndexMask;
  }
  std::uint32_t hole = bucket;
  for (std::uint32_t next = (hole + 1) & IndexMask; Index[next].Object != nullptr;
       next = (next + 1) & IndexMask) {
    std::uint32_t home = Index[next].Hash & IndexMask;
    // Movable into the hole unless its home lies after the hole, up to it.
    bool homeBetween = hole <= next ? (home > hole && home <= next) : (home > hole || home <= next);
    if (homeBetween) continue;
    Index[hole] = Index[next];
    hole = next;
  }
  Index[hole] = IndexBucket();
  --IndexCount;
}

// ---- reading, checking and writing ------------------------------------------

namespace {
// The remainder by one divisor, many times: a table's home slots while it is
// read. A multiplication by a fixed reciprocal (exact for every 32-bit value
// and divisor) where the compiler has 128-bit products, a division elsewhere.
// Never asked for a remainder by 0.
class Remainder {
 public:
  explicit Remainder(std::uint32_t divisor) : Divisor(divisor) {
#if defined(__SIZEOF_INT128__)
    if (divisor != 0) Reciprocal = UINT64_MAX / divisor + 1;
#endif
  }
  std::uint32_t Of(std::uint32_t value) const {
#if defined(__SIZEOF_INT128__)
    const std::uint64_t fraction = Reciprocal * value;
    return static_cast<std::uint32_t>((static_cast<unsigned __int128>(fraction) * Divisor) >> 64);
#else
    return value % Divisor;
#endif
  }

 private:
  std::uint32_t Divisor;
#if defined(__SIZEOF_INT128__)
  std::uint64_t Reciprocal = 0;
#endif
};
}  // namespace

template <class T, class U>
void PakHashTable<T, U>::ReadTable(pakformat::TreeReader& reader, PakDirectory* owner,
                                   PakReadLimits& limits) {
  using namespace pakformat;
  const unsigned char* marker = reader.Take(4, "Could not read HashTable marker");
  if (!IsTableMarker(marker)) Throw<EInvalidData>("HashTable marker not found");
  // A cut-short header would read as an empty table and lose a subtree.
  const unsigned char* sizes = reader.Take(16, "Could not read HashTable sizes");
  TableHeader header;
  DecodeTableSizes(sizes, header);
  if (header.EntryCount > header.TableSize) Throw<EInvalidData>("EntryCount > TableSize");
  // Every written table was optimised to a load of 0.9 (at most 11 widenings
  // of two slots after that); an empty one to a single slot.
  const std::uint64_t largestSize =
      header.EntryCount == 0 ? 1 : header.EntryCount + header.EntryCount / 8ull + 32;
  if (header.TableSize > largestSize) Throw<EInvalidData>("TableSize too large for its EntryCount");
  const std::uint64_t entryBytes = U::kIsDirectory ? kMinDirEntryBytes : kMinFileEntryBytes;
  const std::uint64_t position = reader.Position();
  std::uint64_t available = 0;
  if (position + limits.ReservedTail <= limits.FileSize)
    available = limits.FileSize - position - limits.ReservedTail;
  if (static_cast<std::uint64_t>(header.EntryCount) * entryBytes > available)
    Throw<EInvalidData>("EntryCount exceeds the rest of the archive");
  // The slot array and every entry's object with a heap name, each with the
  // allocator's own overhead.
  constexpr std::uint64_t kBlockOverhead = 16;
  limits.Charge((static_cast<std::uint64_t>(header.TableSize) + 1) * sizeof(Slot) + kBlockOverhead);
  limits.Charge(static_cast<std::uint64_t>(header.EntryCount) * (sizeof(U) + kBlockOverhead));

  Clear();
  delete[] Entries;
  Entries = nullptr;
  Capacity = 0;
  Count = 0;
  LongestProbe = 0;
  Entries = new Slot[static_cast<std::size_t>(header.TableSize) + 1];
  Capacity = header.TableSize;

  // The format's home slot of every entry, taken while its name is at hand;
  // the chain check needs them all once the table is complete.
  const std::size_t homesBase = reader.Homes.size();
  struct HomesRelease {
    std::vector<std::uint32_t>& Homes;
    std::size_t Base;
    ~HomesRelease() { Homes.resize(Base); }
  } homesRelease{reader.Homes, homesBase};
  reader.Homes.resize(homesBase + Capacity + 1);

  const Remainder slots(Capacity);
  // Files come from the room taken for them all here (directories, each a
  // heap object of its own, ignore it).
  PakFile::Pieces pieces(U::kIsDirectory ? 0 : header.EntryCount);
  std::uint64_t reservedHere = 0;
  std::uint32_t entryNumber = 0;
  try {
    for (entryNumber = 1; entryNumber <= header.EntryCount; ++entryNumber) {
      // The entries after this one still need their bytes after its block
      // (only a directory's block holds tables that ask).
      if constexpr (U::kIsDirectory) {
        limits.ReservedTail -= reservedHere;
        reservedHere = static_cast<std::uint64_t>(header.EntryCount - entryNumber) * entryBytes;
        limits.ReservedTail += reservedHere;
      }

      const unsigned char* entryBytesRead =
          reader.Take(kEntryHeaderSize, "Could not fread () entry header");
      if (!IsEntryMarker(entryBytesRead)) Throw<EInvalidData>("HashTable entry marker not found");
      EntryHeader entry;
      DecodeEntryHeader(entryBytesRead, entry);
      if (entry.Slot > Capacity || entry.PrevSlot > Capacity || entry.NextSlot > Capacity)
        Throw<EInvalidData>("Table index too large");
      if (entry.Slot == 0) Throw<EInvalidData>("Table entry in slot 0");
      if (entry.NameLength > kMaxNameLength) Throw<EInvalidData>("Filename length too big");
      if (!Entries[entry.Slot].Empty) Throw<EInvalidData>("Table entry already occupied");

      limits.Charge(entry.NameLength + 1 + kBlockOverhead);
      U* object;
      if constexpr (U::kIsDirectory)
        object = new U(owner);
      else
        object = new (pieces) U(owner);
      const char* storedName = nullptr;
      try {
        if constexpr (U::kIsDirectory) {
          object->ReadBlock(reader);
          storedName = object->GetName();
        } else {
          storedName = object->ReadBlock(reader);
        }
      } catch (...) {
        delete object;
        throw;
      }
      Slot& slot = Entries[entry.Slot];
      slot.Object = object;
      slot.Name = object->GetName();
      slot.NameLength = entry.NameLength;
      slot.PrevSlot = entry.PrevSlot;
      slot.NextSlot = entry.NextSlot;
      slot.Empty = false;
      ++Count;
      // Find compares NameLength bytes of the object's own name, so the two
      // lengths must agree before anything reads that many bytes.
      if (object->GetNameLength() != entry.NameLength)
        Throw<EInvalidData>("Entry name length differs from its block");
      if (!IsValidEntryName(storedName, slot.NameLength, false))
        Throw<EInvalidData>("Invalid entry name");
      const std::uint32_t hash = pakhash::HashName(storedName, slot.NameLength);
      slot.Fingerprint = pakhash::FingerprintOf(hash);
      reader.Homes[homesBase + entry.Slot] = slots.Of(hash) + 1;
    }
    limits.ReservedTail -= reservedHere;
    reservedHere = 0;
    CheckChains(reader.Homes.data() + homesBase);
    // Entries read in place, unreported: the path index is made afresh.
    if (PathIndex != nullptr) PathIndex->TreeReplaced();
  } catch (const Exception& exception) {
    limits.ReservedTail -= reservedHere;
    BW_WARNING("Exception (%s: %s at %s, Line %d) caught at entry %d", exception.Description,
               exception.Message, exception.SourceFile, exception.SourceLine, entryNumber);
    Clear();
    delete[] Entries;
    Entries = nullptr;
    Capacity = 0;
    throw;
  } catch (const std::bad_alloc&) {
    limits.ReservedTail -= reservedHere;
    BW_WARNING("Out of Memory at entry %d", entryNumber);
    Clear();
    delete[] Entries;
    Entries = nullptr;
    Capacity = 0;
    throw;
  }
}

// A stored table must be one Find and Remove can walk: links agree both
// ways, every chain starts at its home slot, holds only names of that home,
// has no cycle and no name twice, and every entry lies on some chain. homes
// holds each occupied slot's home slot (0 for empty ones); the walk sets
// the slots it reaches to 0 there.
template <class T, class U>
void PakHashTable<T, U>::CheckChains(std::uint32_t* homes) const {
  if (Count == 0) return;
  std::uint32_t reachedCount = 0;
  std::vector<std::string_view> chainNames;
  for (std::uint32_t head = 1; head <= Capacity; ++head) {
    const Slot& slot = Entries[head];
    if (slot.Empty) continue;
    if (slot.NextSlot != 0 &&
        (Entries[slot.NextSlot].Empty || Entries[slot.NextSlot].PrevSlot != head))
      Throw<EInvalidData>("Broken chain link");
    if (slot.PrevSlot != 0 &&
        (Entries[slot.PrevSlot].Empty || Entries[slot.PrevSlot].NextSlot != head))
      Throw<EInvalidData>("Broken chain link");
    if (slot.PrevSlot != 0) continue;
    std::uint32_t length = 0;
    for (std::uint32_t member = head; member != 0; member = Entries[member].NextSlot) {
      if (homes[member] == 0 && !Entries[member].Empty) Throw<EInvalidData>("Chain cycle");
      ++reachedCount;
      ++length;
      if (homes[member] != head)
        Throw<EInvalidData>(member == head ? "Chain head outside its home slot"
                                           : "Entry not on its home chain");
      homes[member] = 0;
    }
    if (length < 2) continue;
    // Equal names share a home, so duplicates can only meet within one
    // chain; most chains are short enough to compare pair by pair.
    const Slot& next = Entries[slot.NextSlot];
    if (length == 2) {
      if (slot.NameLength == next.NameLength &&
          std::memcmp(slot.Name, next.Name, slot.NameLength) == 0)
        Throw<EInvalidData>("Duplicate name in table");
      continue;
    }
    chainNames.clear();
    for (std::uint32_t member = head; member != 0; member = Entries[member].NextSlot)
      chainNames.emplace_back(Entries[member].Name, Entries[member].NameLength);
    std::sort(chainNames.begin(), chainNames.end());
    if (std::adjacent_find(chainNames.begin(), chainNames.end()) != chainNames.end())
      Throw<EInvalidData>("Duplicate name in table");
  }
  if (reachedCount != Count) Throw<EInvalidData>("Entry unreachable from its chain");
}

template <class T, class U>
void PakHashTable<T, U>::WriteTable(std::FILE* stream, const VFSInterface* archive) {
  using namespace pakformat;
  Optimize(0.9);
  unsigned char header[kTableHeaderSize];
  EncodeTableHeader(TableHeader{Capacity, Count}, header);
  WriteExactly(stream, header, kTableHeaderSize, "fwrite (hashtable header) failed");
  for (std::uint32_t slotNumber = 1; slotNumber <= Capacity; ++slotNumber) {
    const Slot& slot = Entries[slotNumber];
    if (slot.Empty) continue;
    U* object = dynamic_cast<U*>(slot.Object);
    if (object == nullptr || object->GetVFS() != archive)
      Throw<EUnavailable>("Entry of another file system");
    unsigned char entry[kEntryHeaderSize];
    EncodeEntryHeader(EntryHeader{slotNumber, slot.PrevSlot, slot.NextSlot,
                                  static_cast<std::uint16_t>(slot.NameLength & 0xFFFF)},
                      entry);
    WriteExactly(stream, entry, kEntryHeaderSize, "fwrite (entry header) failed");
    object->WriteBlock(stream);
  }
}

template class PakHashTable<File, PakFile>;
template class PakHashTable<Directory, PakDirectory>;

}  // namespace internal
}  // namespace bw
