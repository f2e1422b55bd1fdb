// The container interface behind a directory's subdirectories and files, and
// the iterator handles that own an iterator taken from a container.
#ifndef BW_BRINDLEFILE_FSENTITYCONTAINER_H
#define BW_BRINDLEFILE_FSENTITYCONTAINER_H

#include <new>

#include "BrindleFile/Iterator.h"
#include "foundation/Diagnostics.h"

namespace bw {
namespace internal {

// Names compare byte for byte, case-sensitive; a length of 0 means "up to the
// terminator". Whether the entries are owned depends on the implementation;
// Remove never deletes an entry.
template <class T>
class FSEntityContainer {
 public:
  virtual T* Find(const char* name, int nameLength = 0) = 0;
  // False when an entry of that name exists or memory runs out; a length of 0
  // measures the entry's name.
  virtual bool Insert(T* entry, int nameLength = 0) = 0;
  virtual bool Remove(const char* name, int nameLength = 0) = 0;
  virtual bool IsEmpty() = 0;
  virtual int GetCount() = 0;
  virtual ~FSEntityContainer() {}
  // The caller owns the iterator; it must not outlive a change of the container.
  virtual bw::Iterator<T>* NewIterator() = 0;
  virtual bw::Iterator<T>* NewConstIterator() = 0;
};

// Owns an iterator of a container; a null container or a failed allocation
// leaves an empty handle that is always at its end. `Make` picks which of the
// container's iterators the handle holds.
template <class T, bw::Iterator<T>* (FSEntityContainer<T>::*Make)()>
class OwnedFSEntityIterator : public bw::Iterator<T> {
 public:
  explicit OwnedFSEntityIterator(FSEntityContainer<T>* container) : Kept(nullptr) {
    if (!container) return;
    try {
      Kept = (container->*Make)();
    } catch (const std::bad_alloc&) {
      BW_WARNING("Out of Memory");
      Kept = nullptr;
      Incomplete = true;
    }
  }
  // The container has entries this handle cannot walk (its iterator could
  // not be allocated): a walk through it would silently miss them.
  bool IsIncomplete() const { return Incomplete; }
  ~OwnedFSEntityIterator() override { delete Kept; }
  OwnedFSEntityIterator(const OwnedFSEntityIterator&) = delete;
  OwnedFSEntityIterator& operator=(const OwnedFSEntityIterator&) = delete;

  void Reset() override {
    if (Kept) Kept->Reset();
  }
  void Next() override {
    if (Kept) Kept->Next();
  }
  bool AtEnd() override { return !Kept || Kept->AtEnd(); }
  T* Get() override { return Kept ? Kept->Get() : nullptr; }

 protected:
  bw::Iterator<T>* Kept;
  bool Incomplete = false;
};

template <class T>
class FSEntityIterator : public OwnedFSEntityIterator<T, &FSEntityContainer<T>::NewIterator> {
 public:
  using OwnedFSEntityIterator<T, &FSEntityContainer<T>::NewIterator>::OwnedFSEntityIterator;
};

// The same handle over a container's read-only iterator.
template <class T>
class ConstFSEntityIterator
    : public OwnedFSEntityIterator<T, &FSEntityContainer<T>::NewConstIterator> {
 public:
  using OwnedFSEntityIterator<T, &FSEntityContainer<T>::NewConstIterator>::OwnedFSEntityIterator;
};

}  // namespace internal
}  // namespace bw

#endif
