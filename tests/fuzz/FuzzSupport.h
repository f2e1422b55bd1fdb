// What every fuzzing target shares: an allocation watch that stops the run on
// an allocation out of proportion to the input, and scratch files for readers
// that take a path.
#ifndef BW_TESTS_FUZZ_FUZZSUPPORT_H
#define BW_TESTS_FUZZ_FUZZSUPPORT_H

#include <cstddef>
#include <cstdint>
#include <string>

namespace fuzz {

// While one lives, any single C++ allocation larger than 8 times the input
// plus 256 KB aborts the process with a message naming the size.
class AllocationWatch {
 public:
  explicit AllocationWatch(size_t inputSize);
  ~AllocationWatch();
  AllocationWatch(const AllocationWatch&) = delete;
  AllocationWatch& operator=(const AllocationWatch&) = delete;
};

// A path in this process's scratch directory (removed at exit).
std::string ScratchPath(const std::string& name);

// Writes the input to ScratchPath(name) and returns that path.
std::string WriteInput(const uint8_t* data, size_t size, const std::string& name);

// Stops the run: a finding. The message goes to standard error first.
[[noreturn]] void Finding(const char* message);

}  // namespace fuzz

#endif
