// The program-wide allocation functions of a test program, replaced by ones
// that send every C++ allocation through two functions the program defines:
//   void* bwtest::ReplacedAllocate(std::size_t size);  // null when refused
//   void bwtest::ReplacedRelease(void* memory);        // null is allowed
// so a test can count, bound or refuse allocations. Include this header in
// exactly one source file of the program.
#ifndef BW_TESTS_REPLACEDALLOCATION_H
#define BW_TESTS_REPLACEDALLOCATION_H

#include <cstddef>
#include <new>

namespace bwtest {
void* ReplacedAllocate(std::size_t size);
void ReplacedRelease(void* memory);
}  // namespace bwtest

void* operator new(std::size_t size) {
  if (void* memory = bwtest::ReplacedAllocate(size)) return memory;
  throw std::bad_alloc();
}
void* operator new[](std::size_t size) { return operator new(size); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  return bwtest::ReplacedAllocate(size);
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
  return bwtest::ReplacedAllocate(size);
}
// The replacements pair their own allocation and release; GCC cannot see that
// once it inlines them into callers of the built-in forms.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wpragmas"
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void operator delete(void* memory) noexcept { bwtest::ReplacedRelease(memory); }
void operator delete[](void* memory) noexcept { bwtest::ReplacedRelease(memory); }
void operator delete(void* memory, std::size_t) noexcept { bwtest::ReplacedRelease(memory); }
void operator delete[](void* memory, std::size_t) noexcept { bwtest::ReplacedRelease(memory); }
void operator delete(void* memory, const std::nothrow_t&) noexcept {
  bwtest::ReplacedRelease(memory);
}
void operator delete[](void* memory, const std::nothrow_t&) noexcept {
  bwtest::ReplacedRelease(memory);
}
#pragma GCC diagnostic pop

#endif
