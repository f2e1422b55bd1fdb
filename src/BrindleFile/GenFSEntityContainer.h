// The generic containers of the virtual tree: GenFSEntityContainer, a sorted
// array of borrowed entries (the subdirectories of a generic directory), and
// EmptyFSEntityContainer, which holds nothing (its files), with their iterators.
#ifndef BW_BRINDLEFILE_GENFSENTITYCONTAINER_H
#define BW_BRINDLEFILE_GENFSENTITYCONTAINER_H

#include <cstring>
#include <new>
#include <vector>

#include "BrindleFile/DirEntry.h"
#include "BrindleFile/NameBytes.h"
#include "foundation/Diagnostics.h"

namespace bw {
namespace internal {

// Byte-wise unsigned order over the common prefix; on an equal prefix the
// shorter name comes first. Negative, 0 or positive like memcmp.
int CompareEntryNames(const char* first, int firstLength, const char* second, int secondLength);

inline int EntryNameLength(const Directory* entry) { return entry->NameLen; }
// A directory's name is its Name field; no directory class renames GetName.
inline const char* EntryName(const Directory* entry) { return entry->Name; }
inline const char* EntryName(const DirEntry* entry) { return entry->GetName(); }
inline int EntryNameLength(const DirEntry* entry) {
  const char* name = entry->GetName();
  return name ? static_cast<int>(std::strlen(name)) : 0;
}

// Walks the container's array by position, checked at every step: a listing
// kept open while the directory changes (a mount, an unmount, a new current
// directory) may then miss or repeat an entry, but never reads freed memory.
template <class T>
class GenFSEntityIterator : public bw::Iterator<T> {
 public:
  explicit GenFSEntityIterator(const std::vector<T*>& entries) : Entries(entries), Current(0) {}
  void Reset() override { Current = 0; }
  void Next() override {
    if (Current < Entries.size()) ++Current;
  }
  bool AtEnd() override { return Current >= Entries.size(); }
  T* Get() override { return Current < Entries.size() ? Entries[Current] : nullptr; }

 private:
  const std::vector<T*>& Entries;
  std::size_t Current;
};

template <class T>
class ConstGenFSEntityIterator : public GenFSEntityIterator<T> {
 public:
  using GenFSEntityIterator<T>::GenFSEntityIterator;
};

template <class T>
class GenFSEntityContainer : public FSEntityContainer<T> {
 public:
  GenFSEntityContainer() { Entries.reserve(5); }

  T* Find(const char* name, int nameLength = 0) override {
    if (!name || Entries.empty()) return nullptr;
    if (nameLength == 0) nameLength = static_cast<int>(std::strlen(name));
    int low = 0;
    int high = static_cast<int>(Entries.size()) - 1;
    while (low <= high) {
      int middle = low + (high - low) / 2;
      T* entry = Entries[middle];
      const char* entryName = EntryName(entry);
      const int entryLength = EntryNameLength(entry);
      if (entryLength == nameLength &&
          namebytes::SameBytes(entryName, name, static_cast<std::uint32_t>(nameLength)))
        return entry;
      // Sibling names mostly differ in their first byte: decide there when they do.
      const int firstOrder = entryLength > 0
                                 ? static_cast<int>(static_cast<unsigned char>(entryName[0])) -
                                       static_cast<int>(static_cast<unsigned char>(name[0]))
                                 : 0;
      int order = firstOrder != 0 ? firstOrder
                                  : CompareEntryNames(entryName, entryLength, name, nameLength);
      if (order == 0) return entry;
      if (order < 0)
        low = middle + 1;
      else
        high = middle - 1;
    }
    return nullptr;
  }

  bool Insert(T* entry, int nameLength = 0) override {
    if (!entry) return false;
    if (nameLength == 0) nameLength = EntryNameLength(entry);
    const char* name = entry->GetName();
    size_t position = 0;
    for (; position < Entries.size(); ++position) {
      T* present = Entries[position];
      int order = CompareEntryNames(present->GetName(), EntryNameLength(present), name, nameLength);
      if (order == 0) return false;
      if (order > 0) break;
    }
    try {
      Entries.insert(Entries.begin() + position, entry);
    } catch (const std::bad_alloc&) {
      BW_WARNING("entries->Insert () failed");
      return false;
    }
    return true;
  }

  bool Remove(const char* name, int nameLength = 0) override {
    if (!name) return true;
    if (nameLength == 0) nameLength = static_cast<int>(std::strlen(name));
    for (size_t position = 0; position < Entries.size(); ++position) {
      T* present = Entries[position];
      if (EntryNameLength(present) == nameLength &&
          (nameLength == 0 || std::memcmp(present->GetName(), name, size_t(nameLength)) == 0)) {
        Entries.erase(Entries.begin() + position);
        break;
      }
    }
    return true;
  }

  bool IsEmpty() override { return Entries.empty(); }
  int GetCount() override { return static_cast<int>(Entries.size()); }

  bw::Iterator<T>* NewIterator() override { return new GenFSEntityIterator<T>(Entries); }
  bw::Iterator<T>* NewConstIterator() override { return new ConstGenFSEntityIterator<T>(Entries); }

 private:
  std::vector<T*> Entries;
};

template <class T>
class EmptyFSEntityIterator : public bw::Iterator<T> {
 public:
  void Reset() override {}
  void Next() override {}
  bool AtEnd() override { return true; }
  T* Get() override {
    BW_WARNING("Get () called");
    return nullptr;
  }
};

template <class T>
class ConstEmptyFSEntityIterator : public EmptyFSEntityIterator<T> {};

template <class T>
class EmptyFSEntityContainer : public FSEntityContainer<T> {
 public:
  T* Find(const char*, int = 0) override { return nullptr; }
  bool Insert(T*, int = 0) override { return false; }
  bool Remove(const char*, int = 0) override { return true; }
  bool IsEmpty() override { return true; }
  int GetCount() override { return 0; }
  bw::Iterator<T>* NewIterator() override { return new EmptyFSEntityIterator<T>(); }
  bw::Iterator<T>* NewConstIterator() override { return new ConstEmptyFSEntityIterator<T>(); }
};

}  // namespace internal
}  // namespace bw

#endif
