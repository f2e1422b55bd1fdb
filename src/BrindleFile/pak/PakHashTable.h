// PakHashTable<T, U>: the entry container of a pak directory, an open hash
// table whose chains live inside the slot array. Its size, slots and chain
// links are stored in the archive as they are, so the placement rules here
// decide the bytes on disk: hash = sum of i * (signed byte i), home slot =
// hash mod Capacity + 1, sizes from a fixed prime list, and a rebuild for a
// load of 0.9 before every write.
//
// T is the tree interface (File or Directory), U the pak class the table
// creates when it reads itself from an archive (PakFile or PakDirectory).
#ifndef BW_PAK_PAKHASHTABLE_H
#define BW_PAK_PAKHASHTABLE_H

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <new>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "BrindleFile/FSEntityContainer.h"
#include "BrindleFile/Iterator.h"
#include "BrindleFile/NameBytes.h"
#include "BrindleFile/pak/PakFormat.h"
#include "foundation/Diagnostics.h"

namespace bw {
namespace internal {

class PakDirectory;
class PakPathIndex;
class VFSInterface;

// What the rest of the file can still back while a tree is read: a table
// must not claim more entries than the bytes left after its position, less
// the bytes its enclosing tables still need for their own later entries.
// It also carries the memory a mount may still take for the tree: a small
// hostile file must not make the mount hold far more than its own size.
struct PakReadLimits {
  std::uint64_t FileSize = 0;
  std::uint64_t ReservedTail = 0;
  std::uint64_t MemoryLeft = UINT64_MAX;

  // What a mount of a file of `fileSize` bytes may hold at most.
  static std::uint64_t MemoryFor(std::uint64_t fileSize) { return 8 * fileSize + 256 * 1024; }
  void Charge(std::uint64_t bytes) {
    if (bytes > MemoryLeft) Throw<EInvalidData>("Tree needs more memory than its archive backs");
    MemoryLeft -= bytes;
  }
};

namespace pakhash {

using namebytes::Load32;
using namebytes::Load64;
using namebytes::LoadShort;
using namebytes::SameBytes;

// h = sum of i * b[i], b[i] a signed byte, in wrapping 32-bit arithmetic:
// byte by byte.
inline std::uint32_t HashNameBytewise(const char* name, std::uint32_t length) {
  std::uint32_t hash = 0;
  for (std::uint32_t i = 0; i < length; ++i)
    hash += i * static_cast<std::uint32_t>(
                    static_cast<std::int32_t>(static_cast<signed char>(name[i])));
  return hash;
}

#if defined(__SSE2__)
// The same sum sixteen bytes at a time (a mount hashes every name it reads):
// the bytes widened to signed 16-bit lanes, each multiplied by its index and
// added in pairs; no load reaches outside the name.
namespace detail {
inline std::uint32_t WeighedSum(__m128i bytes, __m128i lowWeights, __m128i highWeights) {
  // Unpacked with themselves and shifted back, the bytes keep their sign.
  const __m128i low = _mm_srai_epi16(_mm_unpacklo_epi8(bytes, bytes), 8);
  const __m128i high = _mm_srai_epi16(_mm_unpackhi_epi8(bytes, bytes), 8);
  __m128i sums = _mm_add_epi32(_mm_madd_epi16(low, lowWeights), _mm_madd_epi16(high, highWeights));
  sums = _mm_add_epi32(sums, _mm_shuffle_epi32(sums, _MM_SHUFFLE(1, 0, 3, 2)));
  sums = _mm_add_epi32(sums, _mm_shuffle_epi32(sums, _MM_SHUFFLE(2, 3, 0, 1)));
  return static_cast<std::uint32_t>(_mm_cvtsi128_si32(sums));
}
}  // namespace detail

inline std::uint32_t HashName(const char* name, std::uint32_t length) {
  const __m128i lowIndexes = _mm_setr_epi16(0, 1, 2, 3, 4, 5, 6, 7);
  const __m128i highIndexes = _mm_setr_epi16(8, 9, 10, 11, 12, 13, 14, 15);
  if (length < 16) {
    // The bytes in their places and zeros after them, from loads that stay
    // inside the name (overlapping ones put the same byte in the same place).
    std::uint64_t first = 0, second = 0;
    if (length >= 8) {
      first = Load64(name);
      if (length > 8) second = Load64(name + length - 8) >> (8 * (16 - length));
    } else if (length >= 4) {
      first = Load32(name) | static_cast<std::uint64_t>(Load32(name + length - 4))
                                 << (8 * (length - 4));
    } else if (length > 0) {
      first = static_cast<std::uint64_t>(static_cast<unsigned char>(name[0])) |
              static_cast<std::uint64_t>(static_cast<unsigned char>(name[length >> 1]))
                  << (8 * (length >> 1)) |
              static_cast<std::uint64_t>(static_cast<unsigned char>(name[length - 1]))
                  << (8 * (length - 1));
    }
    const __m128i bytes =
        _mm_set_epi64x(static_cast<long long>(second), static_cast<long long>(first));
    return detail::WeighedSum(bytes, lowIndexes, highIndexes);
  }
  // Indexes must fit the 16-bit lanes (no stored name is that long).
  if (length > 32767) return HashNameBytewise(name, length);
  std::uint32_t hash = 0;
  std::uint32_t at = 0;
  for (; at + 16 <= length; at += 16) {
    const __m128i base = _mm_set1_epi16(static_cast<short>(at));
    hash += detail::WeighedSum(_mm_loadu_si128(reinterpret_cast<const __m128i*>(name + at)),
                               _mm_add_epi16(lowIndexes, base), _mm_add_epi16(highIndexes, base));
  }
  if (at == length) return hash;
  // The last sixteen bytes, less those counted already.
  const std::uint32_t start = length - 16;
  const __m128i countedBytes = _mm_set1_epi8(static_cast<char>(at - start));
  const __m128i places = _mm_setr_epi8(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15);
  const __m128i counted = _mm_cmplt_epi8(_mm_sub_epi8(places, countedBytes), _mm_setzero_si128());
  const __m128i bytes =
      _mm_andnot_si128(counted, _mm_loadu_si128(reinterpret_cast<const __m128i*>(name + start)));
  const __m128i base = _mm_set1_epi16(static_cast<short>(start));
  return hash + detail::WeighedSum(bytes, _mm_add_epi16(lowIndexes, base),
                                   _mm_add_epi16(highIndexes, base));
}
#else
inline std::uint32_t HashName(const char* name, std::uint32_t length) {
  return HashNameBytewise(name, length);
}
#endif

inline std::uint32_t NextSize(std::uint32_t size) {
  static const std::uint32_t kPrimes[] = {7, 17, 31, 67, 127, 257, 509, 1031, 2053, 4099, 8191};
  for (std::uint32_t prime : kPrimes)
    if (prime > size) return prime;
  std::uint32_t next = 2 * size + 1;
  if (next % 3 == 0) next += 2;
  return next;
}

// The format's hash folded to 16 bits: members of one chain share their
// home slot, rarely their whole hash. Taken from the hash the home slot
// needs anyway, so reading a tree hashes each name once.
inline std::uint16_t FingerprintOf(std::uint32_t hash) {
  return static_cast<std::uint16_t>(hash ^ (hash >> 16));
}

// Memory for lookup indexes (zero bytes are not asked for): small ones come
// from shared blocks the kernel can back with huge pages, since a big tree
// has one per directory and lookups would otherwise miss the TLB on nearly
// every one. Null when memory runs out.
void* AllocateIndex(std::size_t bytes) noexcept;
void ReleaseIndex(void* memory, std::size_t bytes) noexcept;

// Seeded once per process, so no stored archive can be made to collide.
std::uint64_t MakeIndexSeed();
inline std::uint64_t IndexSeed() {
  static const std::uint64_t seed = MakeIndexSeed();
  return seed;
}

// The lookup index's hash, unrelated to the format's: a word at a time.
inline std::uint32_t IndexHash(const char* name, std::uint32_t length) {
  const std::uint64_t kMultiplier = 0x9E3779B97F4A7C15ull;
  std::uint64_t hash = (IndexSeed() ^ length) * kMultiplier;
  std::uint32_t at = 0;
  for (; at + 8 <= length; at += 8) {
    hash = (hash ^ Load64(name + at)) * kMultiplier;
    hash ^= hash >> 29;
  }
  if (at < length) {
    std::uint64_t tail = length >= 8 ? Load64(name + length - 8) : LoadShort(name, length);
    hash = (hash ^ tail) * kMultiplier;
  }
  hash ^= hash >> 32;
  hash *= kMultiplier;
  return static_cast<std::uint32_t>(hash >> 32);
}

// Byte-wise unsigned comparison over the shorter of the two lengths.
inline int ComparePrefix(const char* left, std::uint32_t leftLength, const char* right,
                         std::uint32_t rightLength) {
  std::uint32_t shorter = std::min(leftLength, rightLength);
  return shorter == 0 ? 0 : std::memcmp(left, right, shorter);
}

}  // namespace pakhash

template <class T, class U>
class PakHashTable;

template <class T, class U>
class PakHashTableIterator : public bw::Iterator<T> {
 public:
  using Slot = typename PakHashTable<T, U>::Slot;
  PakHashTableIterator(Slot* entries, std::uint32_t capacity)
      : Entries(entries), Capacity(capacity), Position(0), Done(false) {}

  void Reset() override {
    Position = 0;
    Done = false;
    Next();
  }
  void Next() override {
    if (Entries == nullptr) {
      Done = true;
      return;
    }
    while (Position < Capacity) {
      ++Position;
      if (!Entries[Position].Empty) return;
    }
    Done = true;
  }
  bool AtEnd() override { return Done; }
  T* Get() override {
    if (Entries == nullptr || Done || Position == 0) return nullptr;
    return Entries[Position].Object;
  }

 private:
  Slot* Entries;
  std::uint32_t Capacity;
  std::uint32_t Position;
  bool Done;
};

// The same walk, handed out for read-only listings.
template <class T, class U>
class ConstPakHashTableIterator : public PakHashTableIterator<T, U> {
 public:
  using PakHashTableIterator<T, U>::PakHashTableIterator;
};

template <class T, class U>
class PakHashTable : public FSEntityContainer<T> {
 public:
  struct Slot {
    std::uint32_t NextSlot = 0;
    std::uint32_t PrevSlot = 0;
    T* Object = nullptr;
    const char* Name = nullptr;
    std::uint32_t NameLength = 0;
    bool Empty = true;
    // Not stored: a few bits of the name's hash that let a chain walk pass
    // over members without touching their names (it fits the slot's padding).
    std::uint16_t Fingerprint = 0;
  };

  PakHashTable()
      : Entries(new Slot[8]),
        LongestProbe(0),
        Capacity(7),
        Count(0),
        Rebuilding(false),
        ChangeFlag(nullptr),
        PathIndex(nullptr),
        Owner(nullptr),
        Index(nullptr),
        IndexMask(0),
        IndexCount(0) {}
  // No slots at all, as after Discard: the table of a directory about to
  // be read, which ReadTable gives the slots its archive says.
  struct Unfilled {};
  explicit PakHashTable(Unfilled)
      : Entries(nullptr),
        LongestProbe(0),
        Capacity(0),
        Count(0),
        Rebuilding(false),
        ChangeFlag(nullptr),
        PathIndex(nullptr),
        Owner(nullptr),
        Index(nullptr),
        IndexMask(0),
        IndexCount(0) {}
  PakHashTable(const PakHashTable&) = delete;
  PakHashTable& operator=(const PakHashTable&) = delete;

  ~PakHashTable() override {
    Clear();
    delete[] Entries;
    DropIndex();
  }

  T* Find(const char* name, int length = 0) override {
    if (Count == 0) return nullptr;
    std::uint32_t wanted = length > 0 ? static_cast<std::uint32_t>(length)
                                      : static_cast<std::uint32_t>(std::strlen(name));
    if (Index != nullptr || BuildIndex()) return FindIndexed(name, wanted);
    std::uint32_t slot = FindSlot(name, static_cast<int>(wanted));
    return slot == 0 ? nullptr : Entries[slot].Object;
  }

  bool Insert(T* object, int nameLength = 0) override;

  bool Remove(const char* name, int length = 0) override;

  bool IsEmpty() override { return Entries == nullptr || Count == 0; }
  // Slot by slot (1 to SlotCount), for walks that must not allocate an iterator.
  std::uint32_t SlotCount() const { return Entries == nullptr ? 0 : Capacity; }
  T* ObjectAt(std::uint32_t slot) const {
    return Entries[slot].Empty ? nullptr : Entries[slot].Object;
  }
  int GetCount() override { return static_cast<int>(Count); }

  bw::Iterator<T>* NewIterator() override {
    return new PakHashTableIterator<T, U>(Entries, Capacity);
  }
  bw::Iterator<T>* NewConstIterator() override {
    return new ConstPakHashTableIterator<T, U>(Entries, Capacity);
  }

  // Rebuilds for the target load, then widens by two slots at a time (at most
  // eleven times) while the longest chain walk stays above the size's limit,
  // returning to the best size seen if none got there.
  void Optimize(double targetLoad);

  // Deletes every object and gives up the slot array: the table holds
  // nothing and has no slots until ReadTable fills it again.
  void Discard() {
    Clear();
    delete[] Entries;
    Entries = nullptr;
    Capacity = 0;
    LongestProbe = 0;
  }

  void Resize(std::uint32_t size) { Rebuild(size == 0 ? pakhash::NextSize(Capacity) : size); }

  // Reads a TableHeader and its entries at the stream's position; each entry's
  // object reads its own block. Chains are taken as stored, then checked.
  void ReadTable(pakformat::TreeReader& reader, PakDirectory* owner, PakReadLimits& limits);

  // Writes the table as it stands after Optimize(0.9): the TableHeader, then
  // per occupied slot in ascending order the EntryHeader and the object's
  // block. Objects not of this archive cannot be written (EUnavailable).
  void WriteTable(std::FILE* stream, const VFSInterface* archive);

  // changeFlag is set whenever an entry is added or removed (the archive's
  // Modified flag): any change of the tree must be written back. The
  // archive's path index hears of every entry owner's table gains or loses.
  void Watch(bool* changeFlag, PakPathIndex* pathIndex, PakDirectory* owner) {
    ChangeFlag = changeFlag;
    PathIndex = pathIndex;
    Owner = owner;
  }

  // Read-only views for the directory code and for tests of the layout.
  std::uint32_t GetCapacity() const { return Capacity; }
  std::uint32_t GetLongestProbe() const { return LongestProbe; }
  const Slot* GetSlots() const { return Entries; }

 private:
  std::uint32_t HomeSlot(const char* name, std::uint32_t length) const {
    return pakhash::HashName(name, length) % Capacity + 1;
  }

  std::uint32_t FindSlot(const char* name, int nameLength) const {
    std::uint32_t length = nameLength > 0 ? static_cast<std::uint32_t>(nameLength)
                                          : static_cast<std::uint32_t>(std::strlen(name));
    if (Entries == nullptr || Capacity == 0) return 0;
    const std::uint32_t hash = pakhash::HashName(name, length);
    std::uint32_t slot = hash % Capacity + 1;
    if (Entries[slot].Empty) return 0;
    const std::uint16_t fingerprint = pakhash::FingerprintOf(hash);
    // Chains hold at most Count entries; the bound keeps a damaged chain from looping.
    for (std::uint32_t walked = 0; slot != 0 && walked <= Count; ++walked) {
      const Slot& entry = Entries[slot];
      if (entry.NameLength == length && entry.Fingerprint == fingerprint) {
        // Nearly always the entry looked for: the caller's next step reads
        // the object, so fetch it while the name is compared.
        __builtin_prefetch(entry.Object);
        if (std::memcmp(entry.Name, name, length) == 0) return slot;
      }
      slot = entry.NextSlot;
    }
    return 0;
  }

  std::uint32_t FindFreeSlot(std::uint32_t start) const {
    for (std::uint32_t slot = start; slot <= Capacity; ++slot)
      if (Entries[slot].Empty) return slot;
    for (std::uint32_t slot = 1; slot < start; ++slot)
      if (Entries[slot].Empty) return slot;
    BW_WARNING("No free slot found. Size: %d, entries: %d", Capacity, Count);
    return 0;
  }

  void Place(T* object, const char* name, std::uint32_t length);

  void Store(std::uint32_t slot, T* object, const char* name, std::uint32_t length,
             std::uint32_t previous, std::uint32_t next) {
    Slot& entry = Entries[slot];
    entry.Object = object;
    entry.Name = name;
    entry.NameLength = length;
    entry.PrevSlot = previous;
    entry.NextSlot = next;
    entry.Empty = false;
    entry.Fingerprint = pakhash::FingerprintOf(pakhash::HashName(name, length));
  }

  // Takes an entry out of its chain. A removed head hands its home slot to
  // its first follower, so the rest of the chain stays reachable from there.
  void Unlink(std::uint32_t slot);

  void Rebuild(std::uint32_t size);

  // Deletes every object and empties every slot; the array stays.
  void Clear();

  void CheckChains(std::uint32_t* homes) const;

  // ---- the lookup index ----
  // Not stored: open addressing over a hash unrelated to the format's, from
  // each name to its object. A lookup reads one bucket and the object
  // (whose name it compares) where the chain costs the home slot, each
  // member's slot and name in turn, each waiting on the one before. Made on
  // the first Find, so a mount does not pay for it; without memory for it
  // Find walks the chain.
  struct IndexBucket {
    T* Object = nullptr;  // null: empty
    std::uint32_t Hash = 0;
    std::uint32_t NameLength = 0;
  };

  T* FindIndexed(const char* name, std::uint32_t length) const {
    const std::uint32_t hash = pakhash::IndexHash(name, length);
    for (std::uint32_t bucket = hash & IndexMask;; bucket = (bucket + 1) & IndexMask) {
      const IndexBucket& entry = Index[bucket];
      if (entry.Object == nullptr) return nullptr;
      if (entry.Hash == hash && entry.NameLength == length &&
          pakhash::SameBytes(entry.Object->GetName(), name, length))
        return entry.Object;
    }
  }

  bool BuildIndex();

  void PlaceInIndex(T* object, std::uint32_t hash, std::uint32_t length);

  void AddToIndex(T* object, const char* name, std::uint32_t length);

  // Takes the object's bucket out and moves later members of its run back,
  // so every entry stays reachable from its home bucket.
  void RemoveFromIndex(T* object, const char* name, std::uint32_t length);

  void DropIndex() {
    if (Index != nullptr)
      pakhash::ReleaseIndex(Index, (static_cast<std::size_t>(IndexMask) + 1) * sizeof(IndexBucket));
    Index = nullptr;
    IndexMask = 0;
    IndexCount = 0;
  }

  Slot* Entries;
  std::uint32_t LongestProbe;
  std::uint32_t Capacity;
  std::uint32_t Count;
  bool Rebuilding;
  bool* ChangeFlag;
  PakPathIndex* PathIndex;
  PakDirectory* Owner;
  IndexBucket* Index;
  std::uint32_t IndexMask;
  std::uint32_t IndexCount;
};

}  // namespace internal
}  // namespace bw

#endif
