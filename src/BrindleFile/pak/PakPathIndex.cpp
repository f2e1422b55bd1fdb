// PakPathIndex: building, the lookup, and following the tables' changes.
#include "BrindleFile/pak/PakPathIndex.h"

#include <cstring>
#include <new>

#include "BrindleFile/NameBytes.h"
#include "BrindleFile/URLInfo.h"
#include "BrindleFile/pak/PakArchive.h"
#include "BrindleFile/pak/PakDirectory.h"
#include "BrindleFile/pak/PakFile.h"
#include "BrindleFile/pak/PakHashTable.h"

namespace bw {
namespace internal {

namespace {

// A URL names at most this many parts below a root; deeper entries are
// never asked for by path, so they are left out.
constexpr int kDeepestIndexed = kMaxURLParts;

constexpr std::uint32_t kDirectoryBit = 1;

constexpr std::uint64_t kMultiplier = 0x9E3779B97F4A7C15ull;

inline std::uint64_t Mix(std::uint64_t state, std::uint64_t word) {
  return (((state << 23) | (state >> 41)) ^ word) * kMultiplier;
}

// The path's running state after one more part: a word at a time, the
// length first so parts cannot shift their bytes into one another.
inline std::uint64_t PathStep(std::uint64_t state, const char* name, std::uint32_t length) {
  using namebytes::Load64;
  state = Mix(state, length);
  std::uint32_t at = 0;
  for (; at + 8 <= length; at += 8) state = Mix(state, Load64(name + at));
  if (at < length)
    state =
        Mix(state, length >= 8 ? Load64(name + length - 8) : namebytes::LoadShort(name, length));
  return state;
}

// What the buckets keep: the state with every bit spread to the low ones,
// which place the bucket.
inline std::uint64_t Finish(std::uint64_t state) {
  state ^= state >> 31;
  state *= 0xD6E8FEB86659FD93ull;
  state ^= state >> 29;
  return state;
}

inline std::uint64_t RootHash() { return pakhash::IndexSeed(); }

inline std::uint32_t TagOf(std::uint64_t hash, bool isDirectory) {
  return (static_cast<std::uint32_t>(hash >> 32) & ~kDirectoryBit) |
         (isDirectory ? kDirectoryBit : 0);
}

inline std::uint16_t ShortTagOf(std::uint64_t hash) {
  return static_cast<std::uint16_t>(hash >> 48) | 1;
}

inline bool SameName(const char* name, int nameLength, const char* part, int partLength) {
  return nameLength == partLength && nameLength > 0 &&
         namebytes::SameBytes(name, part, static_cast<std::uint32_t>(partLength));
}

// Entries at depths 1 to kDeepestIndexed below directory (at depth).
std::size_t CountBelow(const PakDirectory* directory, int depth) {
  if (depth >= kDeepestIndexed || directory->FileTable == nullptr || directory->DirTable == nullptr)
    return 0;
  std::size_t count = static_cast<std::size_t>(directory->FileTable->GetCount()) +
                      static_cast<std::size_t>(directory->DirTable->GetCount());
  for (std::uint32_t slot = 1; slot <= directory->DirTable->SlotCount(); ++slot) {
    const PakDirectory* child =
        dynamic_cast<const PakDirectory*>(directory->DirTable->ObjectAt(slot));
    if (child != nullptr) count += CountBelow(child, depth + 1);
  }
  return count;
}

bool IsDotPart(const char* part, int length) {
  return part[0] == '.' && (length == 1 || (length == 2 && part[1] == '.'));
}

}  // namespace

bool PakPathIndex::Resolve(const URLInfo& url, int first, LookupTarget target, DirEntry** found) {
  *found = nullptr;
  if (State != Built && !BuildNow()) return false;
  if (url.PartCount - first > kDeepestIndexed) return false;
  std::uint64_t hash = RootHash();
  for (int index = first; index < url.PartCount; ++index) {
    const int length = url.PartLens[index];
    if (length <= 0 || IsDotPart(url.Parts[index], length)) return false;
    hash = PathStep(hash, url.Parts[index], static_cast<std::uint32_t>(length));
  }
  hash = Finish(hash);
  const std::uint32_t tag = TagOf(hash, false);
  const std::uint16_t shortTag = ShortTagOf(hash);
  const std::size_t home = static_cast<std::uint32_t>(hash) & Mask;
  // Wanted when the path is there; fetched while the tags are scanned.
  __builtin_prefetch(&Buckets[home]);
  DirEntry* directory = nullptr;
  for (std::size_t at = home;; at = (at + 1) & Mask) {
    const std::uint16_t seen = ShortTags[at];
    if (seen == 0) break;
    if (seen != shortTag) continue;
    const Bucket& bucket = Buckets[at];
    if ((bucket.Tag & ~kDirectoryBit) != tag || !Matches(bucket, url, first)) continue;
    const bool isDirectory = (bucket.Tag & kDirectoryBit) != 0;
    if (!isDirectory) {
      if (target == LookupTarget::Directory) continue;
      *found = static_cast<File*>(static_cast<PakFile*>(bucket.Object));
      return true;
    }
    if (target == LookupTarget::File) continue;
    directory = static_cast<Directory*>(static_cast<PakDirectory*>(bucket.Object));
    // A file of the same name in the same directory would come first.
    if (target == LookupTarget::Directory) break;
  }
  *found = directory;
  return true;
}

// The bucket's entry is the one the parts name: its name is the last part,
// each directory above it has the part before, and the root ends the walk.
bool PakPathIndex::Matches(const Bucket& bucket, const URLInfo& url, int first) const {
  const int last = url.PartCount - 1;
  const Directory* above = nullptr;
  if ((bucket.Tag & kDirectoryBit) != 0) {
    const PakDirectory* directory = static_cast<const PakDirectory*>(bucket.Object);
    if (!SameName(directory->Name, directory->NameLen, url.Parts[last], url.PartLens[last]))
      return false;
    above = directory->Parent;
  } else {
    const PakFile* file = static_cast<const PakFile*>(bucket.Object);
    if (!SameName(file->GetName(), static_cast<int>(file->NameLen), url.Parts[last],
                  url.PartLens[last]))
      return false;
    above = file->Parent;
  }
  for (int index = last - 1; index >= first; --index) {
    if (above == nullptr ||
        !SameName(above->Name, above->NameLen, url.Parts[index], url.PartLens[index]))
      return false;
    above = above->Parent;
  }
  return above == Archive->Root;
}

// A pak file or directory of this archive (a generic directory names the
// file system of its parent).
bool PakPathIndex::IsOwn(const DirEntry* entry) const {
  return entry->GetFSType() == kFSTypePak && entry->GetVFS() == Archive;
}

// ---- building and dropping ----------------------------------------------------

// Without memory for the index, a new try waits for some lookups, so a
// failing build does not cost every lookup a walk of the tree.
bool PakPathIndex::BuildNow() noexcept {
  if (State == Foreign) return false;
  if (LookupsBeforeRetry > 0) {
    --LookupsBeforeRetry;
    return false;
  }
  if (Build()) return true;
  if (State != Foreign) LookupsBeforeRetry = kLookupsBeforeRetry;
  return false;
}

bool PakPathIndex::Build() noexcept {
  Drop();
  if (Archive->Root == nullptr) return false;
  // Sized once for the whole tree: no growth while it is filled.
  if (!Reserve(CountBelow(Archive->Root, 0))) return false;
  if (!Fill(Archive->Root, RootHash(), 0)) {
    // Fill drops the index when it meets an entry of another file system
    // (State becomes Foreign) or when memory runs out.
    return false;
  }
  State = Built;
  return true;
}

void PakPathIndex::Drop() noexcept {
  if (Buckets != nullptr) pakhash::ReleaseIndex(Buckets, MemoryBytes());
  Buckets = nullptr;
  ShortTags = nullptr;
  Mask = 0;
  Count = 0;
  if (State == Built) State = Absent;
}

void PakPathIndex::TreeReplaced() noexcept {
  Drop();
  State = Absent;
  LookupsBeforeRetry = 0;
}

bool PakPathIndex::Allocate(std::size_t buckets) noexcept {
  void* memory = pakhash::AllocateIndex(BytesFor(buckets));
  if (memory == nullptr) return false;
  Bucket* made = static_cast<Bucket*>(memory);
  for (std::size_t bucket = 0; bucket < buckets; ++bucket) new (&made[bucket]) Bucket();
  std::uint16_t* madeTags = reinterpret_cast<std::uint16_t*>(made + buckets);
  std::memset(madeTags, 0, buckets * sizeof(std::uint16_t));
  Bucket* old = Buckets;
  const std::uint16_t* oldTags = ShortTags;
  const std::size_t oldBuckets = old == nullptr ? 0 : Mask + 1;
  Buckets = made;
  ShortTags = madeTags;
  Mask = buckets - 1;
  for (std::size_t at = 0; at < oldBuckets; ++at) {
    if (oldTags[at] == 0) continue;
    std::size_t place = old[at].Low & Mask;
    while (ShortTags[place] != 0) place = (place + 1) & Mask;
    Buckets[place] = old[at];
    ShortTags[place] = oldTags[at];
  }
  if (old != nullptr) pakhash::ReleaseIndex(old, BytesFor(oldBuckets));
  return true;
}

// At most half full, so a missing path mostly ends in its home bucket's line.
bool PakPathIndex::Reserve(std::size_t entries) noexcept {
  std::size_t buckets = Buckets == nullptr ? 16 : Mask + 1;
  while (buckets < 2 * entries) buckets *= 2;
  if (Buckets != nullptr && buckets == Mask + 1) return true;
  return Allocate(buckets);
}

bool PakPathIndex::Add(std::uint64_t state, void* object, bool isDirectory) noexcept {
  const std::uint64_t hash = Finish(state);
  if (!Reserve(Count + 1)) return false;
  std::size_t place = static_cast<std::uint32_t>(hash) & Mask;
  while (ShortTags[place] != 0) place = (place + 1) & Mask;
  ShortTags[place] = ShortTagOf(hash);
  Buckets[place].Object = object;
  Buckets[place].Tag = TagOf(hash, isDirectory);
  Buckets[place].Low = static_cast<std::uint32_t>(hash);
  ++Count;
  return true;
}

// Takes the object's bucket out and moves later members of its run back,
// so every entry stays reachable from its home bucket.
void PakPathIndex::RemoveObject(std::uint64_t state, void* object) noexcept {
  const std::uint64_t hash = Finish(state);
  std::size_t hole = static_cast<std::uint32_t>(hash) & Mask;
  while (Buckets[hole].Object != object) {
    if (ShortTags[hole] == 0) return;
    hole = (hole + 1) & Mask;
  }
  for (std::size_t next = (hole + 1) & Mask; ShortTags[next] != 0; next = (next + 1) & Mask) {
    const std::size_t home = Buckets[next].Low & Mask;
    // Movable into the hole unless its home lies after the hole, up to it.
    const bool homeBetween =
        hole <= next ? (home > hole && home <= next) : (home > hole || home <= next);
    if (homeBetween) continue;
    Buckets[hole] = Buckets[next];
    ShortTags[hole] = ShortTags[next];
    hole = next;
  }
  Buckets[hole] = Bucket();
  ShortTags[hole] = 0;
  --Count;
}

bool PakPathIndex::Fill(PakDirectory* directory, std::uint64_t hash, int depth) noexcept {
  if (depth >= kDeepestIndexed || directory->FileTable == nullptr || directory->DirTable == nullptr)
    return true;
  if (!Reserve(Count + static_cast<std::size_t>(directory->FileTable->GetCount()) +
               static_cast<std::size_t>(directory->DirTable->GetCount()))) {
    Drop();
    return false;
  }
  for (std::uint32_t slot = 1; slot <= directory->FileTable->SlotCount(); ++slot) {
    File* file = directory->FileTable->ObjectAt(slot);
    if (file == nullptr) continue;
    if (!IsOwn(file)) {
      Drop();
      State = Foreign;
      return false;
    }
    PakFile* own = static_cast<PakFile*>(file);
    if (!Add(PathStep(hash, own->GetName(), own->NameLen), own, false)) {
      Drop();
      return false;
    }
  }
  for (std::uint32_t slot = 1; slot <= directory->DirTable->SlotCount(); ++slot) {
    Directory* child = directory->DirTable->ObjectAt(slot);
    if (child == nullptr) continue;
    if (!IsOwn(child)) {
      Drop();
      State = Foreign;
      return false;
    }
    PakDirectory* own = static_cast<PakDirectory*>(child);
    const std::uint64_t childHash =
        PathStep(hash, own->Name, static_cast<std::uint32_t>(own->NameLen));
    if (!Add(childHash, own, true) || !Fill(own, childHash, depth + 1)) {
      if (Buckets != nullptr) Drop();
      return false;
    }
  }
  return true;
}

void PakPathIndex::Empty(PakDirectory* directory, std::uint64_t hash, int depth) noexcept {
  if (depth >= kDeepestIndexed || directory->FileTable == nullptr || directory->DirTable == nullptr)
    return;
  for (std::uint32_t slot = 1; slot <= directory->FileTable->SlotCount(); ++slot) {
    PakFile* file = static_cast<PakFile*>(directory->FileTable->ObjectAt(slot));
    if (file != nullptr) RemoveObject(PathStep(hash, file->GetName(), file->NameLen), file);
  }
  for (std::uint32_t slot = 1; slot <= directory->DirTable->SlotCount(); ++slot) {
    PakDirectory* child = static_cast<PakDirectory*>(directory->DirTable->ObjectAt(slot));
    if (child == nullptr) continue;
    const std::uint64_t childHash =
        PathStep(hash, child->Name, static_cast<std::uint32_t>(child->NameLen));
    RemoveObject(childHash, child);
    Empty(child, childHash, depth + 1);
  }
}

bool PakPathIndex::PathOf(const PakDirectory* directory, std::uint64_t* hash,
                          int* depth) const noexcept {
  const Directory* chain[kDeepestIndexed];
  int length = 0;
  const Directory* at = directory;
  while (at != Archive->Root) {
    if (at == nullptr || length == kDeepestIndexed) return false;
    chain[length++] = at;
    at = at->Parent;
  }
  std::uint64_t made = RootHash();
  for (int index = length - 1; index >= 0; --index)
    made = PathStep(made, chain[index]->Name, static_cast<std::uint32_t>(chain[index]->NameLen));
  *hash = made;
  *depth = length;
  return true;
}

// ---- following the tables -------------------------------------------------------

void PakPathIndex::EntryAdded(PakDirectory* directory, DirEntry* entry, bool isDirectory) noexcept {
  if (State != Built) return;  // made afresh, from the tree as it is then
  std::uint64_t hash = 0;
  int depth = 0;
  if (!PathOf(directory, &hash, &depth)) {
    // Not below the root: nothing a lookup reaches, unless the entry is
    // foreign and the directory is attached later, when Fill sees it.
    return;
  }
  if (!IsOwn(entry)) {
    Drop();
    State = Foreign;
    return;
  }
  if (depth >= kDeepestIndexed) return;
  if (!isDirectory) {
    PakFile* file = static_cast<PakFile*>(static_cast<File*>(entry));
    if (!Add(PathStep(hash, file->GetName(), file->NameLen), file, false)) TreeReplaced();
    return;
  }
  PakDirectory* child = static_cast<PakDirectory*>(static_cast<Directory*>(entry));
  const std::uint64_t childHash =
      PathStep(hash, child->Name, static_cast<std::uint32_t>(child->NameLen));
  if (!Add(childHash, child, true) || !Fill(child, childHash, depth + 1)) {
    const bool foreign = State == Foreign;
    TreeReplaced();
    if (foreign) State = Foreign;
  }
}

void PakPathIndex::EntryRemoved(PakDirectory* directory, DirEntry* entry,
                                bool isDirectory) noexcept {
  if (!IsOwn(entry)) {
    // The foreign entry that kept the index from being made may be gone.
    if (State == Foreign) State = Absent;
    return;
  }
  if (State != Built) return;
  std::uint64_t hash = 0;
  int depth = 0;
  if (!PathOf(directory, &hash, &depth) || depth >= kDeepestIndexed) return;
  if (!isDirectory) {
    PakFile* file = static_cast<PakFile*>(static_cast<File*>(entry));
    RemoveObject(PathStep(hash, file->GetName(), file->NameLen), file);
    return;
  }
  PakDirectory* child = static_cast<PakDirectory*>(static_cast<Directory*>(entry));
  const std::uint64_t childHash =
      PathStep(hash, child->Name, static_cast<std::uint32_t>(child->NameLen));
  RemoveObject(childHash, child);
  Empty(child, childHash, depth + 1);
}

}  // namespace internal
}  // namespace bw
