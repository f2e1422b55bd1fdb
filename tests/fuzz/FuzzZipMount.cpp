// Fuzzing target: the input as a zip archive, mounted read-only and walked:
// every directory listed, every entry read to its end (inflated where it is
// deflated), and one entry read again after a seek back into it.
#include <cstdint>
#include <string>

#include "FuzzArchiveWalk.h"
#include "FuzzSupport.h"
#include "brindlewick/file.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::AllocationWatch watch(size);
  const std::string path = fuzz::WriteInput(data, size, "input.zip");
  const std::string source = "zip://" + path;
  if (bwfMount(source.c_str(), "/fuzz", 0) != 0) return 0;
  fuzz::Walk("/fuzz", 0);
  if (bwfUmount("/fuzz", 0) != 0) fuzz::Finding("a zip mount does not unmount");
  return 0;
}
