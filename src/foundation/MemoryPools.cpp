// The three application memory pools. Links are pointer-sized: a block starts
// with a link to its neighbour, and a free element holds the next free one.
//
// Pieces handed out by the arenas are rounded up to alignof(std::max_align_t):
// advancing by "address mod 4" would align nothing, and a pool that hands
// out misaligned memory breaks every caller that stores a pointer or a double.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <new>

#include "brindlewick/foundation.h"

namespace bw {
namespace internal {

namespace {
constexpr size_t kLinkSize = sizeof(void*);
constexpr size_t kPieceAlignment = alignof(std::max_align_t);

void*& LinkOf(void* place) { return *static_cast<void**>(place); }

size_t RoundUpToAlignment(size_t bytes) {
  return (bytes + kPieceAlignment - 1) & ~(kPieceAlignment - 1);
}

// Blocks are allocated with the alignment so that the first piece after the
// link is aligned as well.
constexpr size_t kBlockHeaderSize = kLinkSize > kPieceAlignment ? kLinkSize : kPieceAlignment;

void* AllocateRaw(size_t bytes) { return ::operator new(bytes, std::align_val_t(kPieceAlignment)); }
void ReleaseRaw(void* block) { ::operator delete(block, std::align_val_t(kPieceAlignment)); }
}  // namespace

// ---- MemAlloc ------------------------------------------------------------

MemAlloc::MemAlloc(unsigned int elementSize, unsigned int elementsPerBlock)
    : ElementSize(elementSize < kLinkSize ? unsigned(kLinkSize) : elementSize),
      ElementsPerBlock(elementsPerBlock),
      Blocks(nullptr),
      FreeList(nullptr) {}

MemAlloc::~MemAlloc() { Reset(0, 0); }

MemAlloc& MemAlloc::operator=(const MemAlloc& other) {
  ElementSize = other.ElementSize;
  ElementsPerBlock = other.ElementsPerBlock;
  Blocks = other.Blocks;
  FreeList = other.FreeList;
  return *this;
}

void* MemAlloc::RawIncrement(void* pointer, unsigned long byteCount) {
  return static_cast<unsigned char*>(pointer) + byteCount;
}

void MemAlloc::MemoryUnderflow() {
  void* block = ::operator new(kLinkSize + size_t(ElementSize) * ElementsPerBlock);
  LinkOf(block) = Blocks;
  Blocks = block;
  void* element = RawIncrement(block, kLinkSize);
  FreeList = element;
  for (unsigned int i = 1; i < ElementsPerBlock; ++i) {
    void* next = RawIncrement(element, ElementSize);
    LinkOf(element) = next;
    element = next;
  }
  LinkOf(element) = nullptr;
}

void* MemAlloc::Allocate() {
  // A block of no elements would leave the free list empty for ever.
  if (ElementsPerBlock == 0) return nullptr;
  if (!FreeList) MemoryUnderflow();
  void* element = FreeList;
  FreeList = LinkOf(element);
  return element;
}

void MemAlloc::Deallocate(void* element) {
  LinkOf(element) = FreeList;
  FreeList = element;
}

void* MemAlloc::RemoveExcessCapacity(void* startBlock, unsigned int maximumBlocks) {
  void* block = startBlock ? startBlock : Blocks;
  for (unsigned int examined = 0; block && examined < maximumBlocks; ++examined) {
    unsigned char* first = static_cast<unsigned char*>(RawIncrement(block, kLinkSize));
    unsigned char* end = first + size_t(ElementSize) * ElementsPerBlock;
    auto inside = [&](void* element) {
      auto* byte = static_cast<unsigned char*>(element);
      return byte >= first && byte < end;
    };
    unsigned int freeInside = 0;
    for (void* element = FreeList; element; element = LinkOf(element))
      if (inside(element)) ++freeInside;

    void* older = LinkOf(block);
    if (freeInside == ElementsPerBlock) {
      void** link = &FreeList;
      while (*link) {
        if (inside(*link))
          *link = LinkOf(*link);
        else
          link = &LinkOf(*link);
      }
      void** blockLink = &Blocks;
      while (*blockLink != block) blockLink = &LinkOf(*blockLink);
      *blockLink = older;
      ::operator delete(block);
    }
    block = older;
  }
  return block;
}

void MemAlloc::RemoveExcessCapacity() { RemoveExcessCapacity(nullptr, 0xFFFFFFFFu); }

void MemAlloc::Reset(unsigned int elementSize, unsigned int elementsPerBlock) {
  while (Blocks) {
    void* older = LinkOf(Blocks);
    ::operator delete(Blocks);
    Blocks = older;
  }
  FreeList = nullptr;
  if (elementSize != 0) ElementSize = elementSize < kLinkSize ? unsigned(kLinkSize) : elementSize;
  if (elementsPerBlock != 0) ElementsPerBlock = elementsPerBlock;
}

// ---- DynMemAlloc ---------------------------------------------------------

DynMemAlloc::DynMemAlloc(unsigned int initialBlockSize, unsigned int blockSize)
    : FirstBlock(nullptr), LastBlock(nullptr), Cursor(nullptr), Limit(nullptr), BlockSize(0) {
  Reset(initialBlockSize, blockSize);
}

DynMemAlloc::~DynMemAlloc() { Reset(0, 16); }

DynMemAlloc& DynMemAlloc::operator=(const DynMemAlloc& other) {
  FirstBlock = other.FirstBlock;
  // While there is no block, LastBlock names the owning object itself.
  LastBlock = other.LastBlock == &other ? this : other.LastBlock;
  Cursor = other.Cursor;
  Limit = other.Limit;
  BlockSize = other.BlockSize;
  return *this;
}

void* DynMemAlloc::RawIncrement(void* pointer, unsigned long byteCount) {
  return static_cast<unsigned char*>(pointer) + byteCount;
}

unsigned char* DynMemAlloc::AllocateBlock(unsigned int usableSize) {
  void* block = AllocateRaw(kBlockHeaderSize + usableSize);
  // While LastBlock names the object, the link to fill is FirstBlock.
  if (LastBlock == this)
    FirstBlock = block;
  else
    LinkOf(LastBlock) = block;
  LastBlock = block;
  LinkOf(block) = nullptr;
  return static_cast<unsigned char*>(block);
}

void DynMemAlloc::Reset(unsigned int initialBlockSize, unsigned int blockSize) {
  while (FirstBlock) {
    void* newer = LinkOf(FirstBlock);
    ReleaseRaw(FirstBlock);
    FirstBlock = newer;
  }
  LastBlock = this;
  BlockSize = blockSize;
  if (initialBlockSize != 0) {
    Cursor = AllocateBlock(initialBlockSize) + kBlockHeaderSize;
    Limit = Cursor + initialBlockSize;
  } else {
    Cursor = reinterpret_cast<unsigned char*>(UINTPTR_MAX);
    Limit = nullptr;
  }
}

void* DynMemAlloc::RawAllocate(unsigned int byteCount) {
  // Compared as addresses so that the "highest address" cursor of an empty
  // pool always asks for a block; an exact fit opens a new block too.
  uintptr_t cursor = reinterpret_cast<uintptr_t>(Cursor);
  uintptr_t limit = reinterpret_cast<uintptr_t>(Limit);
  if (cursor + byteCount < cursor || cursor + byteCount >= limit) {
    unsigned int usable = byteCount > BlockSize ? byteCount : BlockSize;
    Cursor = AllocateBlock(usable) + kBlockHeaderSize;
    Limit = Cursor + BlockSize;
  }
  void* piece = Cursor;
  Cursor += byteCount;
  return piece;
}

void* DynMemAlloc::Allocate(unsigned int byteCount) {
  // The piece is the request rounded up to the alignment, so the next piece
  // starts aligned as well.
  return RawAllocate(static_cast<unsigned int>(RoundUpToAlignment(byteCount)));
}

// ---- StatMemAlloc --------------------------------------------------------

StatMemAlloc::StatMemAlloc(unsigned int bufferSize) : Buffer(nullptr), Cursor(nullptr) {
  Reset(bufferSize);
}

StatMemAlloc::~StatMemAlloc() {
  if (Buffer) ReleaseRaw(Buffer);
}

StatMemAlloc& StatMemAlloc::operator=(const StatMemAlloc& other) {
  Buffer = other.Buffer;
  Cursor = other.Cursor;
  return *this;
}

void StatMemAlloc::Reset(unsigned int bufferSize) {
  if (Buffer) ReleaseRaw(Buffer);
  Buffer = nullptr;
  Cursor = nullptr;
  if (bufferSize != 0) {
    Buffer = static_cast<unsigned char*>(AllocateRaw(bufferSize));
    Cursor = Buffer;
  }
}

void* StatMemAlloc::RawAllocate(unsigned int byteCount) {
  if (!Buffer) return nullptr;
  void* piece = Cursor;
  Cursor += byteCount;
  return piece;
}

void* StatMemAlloc::Allocate(unsigned int byteCount) {
  return RawAllocate(static_cast<unsigned int>(RoundUpToAlignment(byteCount)));
}

}  // namespace internal
}  // namespace bw
