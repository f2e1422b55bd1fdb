// A test program whose every C++ allocation is counted: the bytes live on the
// heap now and the most there have been since the peak was last reset.
// Include it in exactly one source file of the program, in place of
// ReplacedAllocation.h.
#ifndef BW_TESTS_LIVEHEAPCOUNTER_H
#define BW_TESTS_LIVEHEAPCOUNTER_H

#include <malloc.h>

#include <atomic>
#include <cstdlib>

#include "ReplacedAllocation.h"

namespace bwtest {

inline std::atomic<long long> liveHeapBytes{0};
inline std::atomic<long long> peakHeapBytes{0};

void* ReplacedAllocate(std::size_t size) {
  void* memory = std::malloc(size == 0 ? 1 : size);
  if (memory == nullptr) return nullptr;
  const long long now = liveHeapBytes += static_cast<long long>(malloc_usable_size(memory));
  long long seen = peakHeapBytes.load();
  while (now > seen && !peakHeapBytes.compare_exchange_weak(seen, now)) {
  }
  return memory;
}

void ReplacedRelease(void* memory) {
  if (memory == nullptr) return;
  liveHeapBytes -= static_cast<long long>(malloc_usable_size(memory));
  std::free(memory);
}

}  // namespace bwtest

#endif
