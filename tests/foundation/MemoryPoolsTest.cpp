// The application memory pools. Links are pointer-sized on this host, so the
// figures of a 4-byte-pointer build hold with 4 read as sizeof(void*).
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <new>
#include <vector>

#include "brindlewick/foundation.h"

namespace {
// Records the sizes of heap requests while a test listens.
bool listening = false;
std::vector<size_t>* requests = nullptr;
void Record(size_t size) {
  if (listening && requests) {
    listening = false;  // the vector itself allocates
    requests->push_back(size);
    listening = true;
  }
}

struct HeapRecorder {
  std::vector<size_t> sizes;
  HeapRecorder() {
    sizes.reserve(64);
    requests = &sizes;
    listening = true;
  }
  ~HeapRecorder() {
    listening = false;
    requests = nullptr;
  }
};
}  // namespace

#ifdef _WIN32
// The Windows runtime has no aligned_alloc; its aligned blocks have their own free.
static void* AlignedAllocate(size_t alignment, size_t size) {
  return _aligned_malloc(size, alignment);
}
static void AlignedFree(void* p) { _aligned_free(p); }
#else
static void* AlignedAllocate(size_t alignment, size_t size) {
  return std::aligned_alloc(alignment, size);
}
static void AlignedFree(void* p) { std::free(p); }
#endif

void* operator new(size_t size) {
  Record(size);
  if (void* p = std::malloc(size ? size : 1)) return p;
  throw std::bad_alloc();
}
void* operator new(size_t size, std::align_val_t alignment) {
  Record(size);
  size_t a = static_cast<size_t>(alignment);
  if (void* p = AlignedAllocate(a, (size + a - 1) / a * a)) return p;
  throw std::bad_alloc();
}
// The nothrow forms too, so that every new of this program pairs with the frees
// below (sanitizers check that pairing).
void* operator new(size_t size, const std::nothrow_t&) noexcept {
  Record(size);
  return std::malloc(size ? size : 1);
}
void* operator new[](size_t size) { return operator new(size); }
void* operator new[](size_t size, const std::nothrow_t&) noexcept {
  return operator new(size, std::nothrow);
}
// The replacements pair malloc with free themselves; GCC cannot see that once
// it inlines them into callers of the built-in forms.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete[](void* p, size_t) noexcept { std::free(p); }
void operator delete(void* p, size_t) noexcept { std::free(p); }
void operator delete(void* p, std::align_val_t) noexcept { AlignedFree(p); }
void operator delete(void* p, size_t, std::align_val_t) noexcept { AlignedFree(p); }
#pragma GCC diagnostic pop

namespace {
using bw::internal::DynMemAlloc;
using bw::internal::MemAlloc;
using bw::internal::StatMemAlloc;

constexpr size_t kLink = sizeof(void*);

struct OpenMemAlloc : MemAlloc {
  using MemAlloc::Blocks;
  using MemAlloc::ElementSize;
  using MemAlloc::ElementsPerBlock;
  using MemAlloc::FreeList;
  using MemAlloc::MemAlloc;
  int BlockCount() const {
    int count = 0;
    for (void* b = Blocks; b; b = *static_cast<void**>(b)) ++count;
    return count;
  }
};

bool Aligned(void* p) { return reinterpret_cast<uintptr_t>(p) % alignof(std::max_align_t) == 0; }

TEST(MemAllocPool, SmallElementsGrowToALinkAndBlocksHoldLinkPlusElements) {
  OpenMemAlloc pool(2, 10);
  EXPECT_EQ(pool.ElementSize, kLink);
  HeapRecorder recorder;
  void* first = pool.Allocate();
  ASSERT_NE(first, nullptr);
  ASSERT_EQ(recorder.sizes.size(), 1u);
  EXPECT_EQ(recorder.sizes[0], kLink + 10 * kLink);
  if (sizeof(void*) == 4) {
    EXPECT_EQ(recorder.sizes[0], 44u);  // the 32-bit DLL's figure
  }
}

TEST(MemAllocPool, FifthElementOpensSecondBlockAndAllFreeBlocksAreReleased) {
  OpenMemAlloc pool(8, 4);
  std::vector<void*> elements;
  for (int i = 0; i < 4; ++i) elements.push_back(pool.Allocate());
  EXPECT_EQ(pool.BlockCount(), 1);
  // Elements come out in address order from one block.
  for (int i = 1; i < 4; ++i)
    EXPECT_EQ(static_cast<char*>(elements[i]) - static_cast<char*>(elements[i - 1]), 8);
  elements.push_back(pool.Allocate());
  EXPECT_EQ(pool.BlockCount(), 2);
  for (void* e : elements) pool.Deallocate(e);
  pool.RemoveExcessCapacity();
  EXPECT_EQ(pool.BlockCount(), 0);
  EXPECT_EQ(pool.FreeList, nullptr);
}

TEST(MemAllocPool, BlockWithALiveElementIsKeptAndOlderBlocksStillExamined) {
  OpenMemAlloc pool(8, 2);
  void* a = pool.Allocate();  // oldest block
  void* b = pool.Allocate();
  void* c = pool.Allocate();  // newest block
  void* d = pool.Allocate();
  pool.Deallocate(a);
  pool.Deallocate(b);
  pool.Deallocate(d);  // c stays allocated in the newest block
  void* next = pool.RemoveExcessCapacity(nullptr, 0xFFFFFFFFu);
  EXPECT_EQ(next, nullptr);
  EXPECT_EQ(pool.BlockCount(), 1);
  // Only d is left free; the next two allocations are d, then a new block.
  EXPECT_EQ(pool.Allocate(), d);
  pool.Deallocate(c);
}

TEST(MemAllocPool, LimitedExaminationReturnsTheBlockToContinueFrom) {
  OpenMemAlloc pool(8, 1);
  void* a = pool.Allocate();
  void* b = pool.Allocate();
  void* newest = pool.Blocks;
  void* older = *static_cast<void**>(newest);
  (void)a;
  (void)b;
  EXPECT_EQ(pool.RemoveExcessCapacity(nullptr, 1), older);
  EXPECT_EQ(pool.BlockCount(), 2);
}

TEST(MemAllocPool, ResetWithZerosKeepsSizes) {
  OpenMemAlloc pool(24, 7);
  pool.Allocate();
  pool.Reset(0, 0);
  EXPECT_EQ(pool.ElementSize, 24u);
  EXPECT_EQ(pool.ElementsPerBlock, 7u);
  EXPECT_EQ(pool.BlockCount(), 0);
  pool.Reset(3, 2);
  EXPECT_EQ(pool.ElementSize, kLink);
  EXPECT_EQ(pool.ElementsPerBlock, 2u);
}

TEST(MemAllocPool, ZeroElementsPerBlockIsRefused) {
  OpenMemAlloc pool(16, 0);
  HeapRecorder recorder;
  EXPECT_EQ(pool.Allocate(), nullptr);
  EXPECT_TRUE(recorder.sizes.empty());
}

TEST(DynMemAllocPool, FirstBlockIsMadeOnFirstRequestAndLargeRequestGetsItsOwn) {
  DynMemAlloc pool;  // block size 16
  HeapRecorder recorder;
  void* big = pool.Allocate(100);
  ASSERT_EQ(recorder.sizes.size(), 1u);
  EXPECT_GE(recorder.sizes[0], 100u + kLink);
  EXPECT_LT(recorder.sizes[0], 100u + 64u);
  void* small = pool.Allocate(1);  // however small: a new block
  EXPECT_EQ(recorder.sizes.size(), 2u);
  EXPECT_NE(big, small);
}

TEST(DynMemAllocPool, ExactFitOpensANewBlock) {
  DynMemAlloc pool(64, 16);
  HeapRecorder recorder;
  pool.Allocate(64);
  EXPECT_EQ(recorder.sizes.size(), 1u);
}

TEST(DynMemAllocPool, PiecesAreAlignedForAnyType) {
  DynMemAlloc pool(0, 256);
  for (unsigned n : {1u, 3u, 5u, 7u, 8u, 13u, 24u, 33u}) {
    void* piece = pool.Allocate(n);
    EXPECT_TRUE(Aligned(piece)) << n;
    // Storing a double and a pointer in a piece must be well defined.
    if (n >= sizeof(double)) *static_cast<double*>(piece) = 1.5;
  }
}

TEST(DynMemAllocPool, PiecesOfOneBlockFollowEachOther) {
  DynMemAlloc pool(256, 256);
  auto* first = static_cast<char*>(pool.Allocate(5));
  auto* second = static_cast<char*>(pool.Allocate(5));
  EXPECT_EQ(second - first, static_cast<ptrdiff_t>(alignof(std::max_align_t)));
}

TEST(StatMemAllocPool, FirstPieceIsBufferStartAndPiecesAreAligned) {
  StatMemAlloc pool(128);
  auto* first = static_cast<char*>(pool.Allocate(5));
  auto* second = static_cast<char*>(pool.Allocate(6));
  auto* third = static_cast<char*>(pool.Allocate(7));
  EXPECT_TRUE(Aligned(first));
  EXPECT_EQ(second - first, static_cast<ptrdiff_t>(alignof(std::max_align_t)));
  EXPECT_TRUE(Aligned(second));
  EXPECT_TRUE(Aligned(third));
}

TEST(StatMemAllocPool, EmptyPoolHandsOutNothing) {
  StatMemAlloc pool;
  EXPECT_EQ(pool.Allocate(4), nullptr);
  pool.Reset(32);
  EXPECT_NE(pool.Allocate(4), nullptr);
  pool.Reset(0);
  EXPECT_EQ(pool.Allocate(4), nullptr);
}

}  // namespace
