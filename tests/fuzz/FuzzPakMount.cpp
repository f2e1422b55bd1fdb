// Fuzzing target: the input as a pak archive, mounted read-only and walked:
// every directory listed, every file read. The file is never changed.
#include <cstdint>
#include <string>

#include "FuzzArchiveWalk.h"
#include "FuzzSupport.h"
#include "brindlewick/file.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::AllocationWatch watch(size);
  const std::string path = fuzz::WriteInput(data, size, "input.pak");
  const std::string source = "pak://" + path;
  if (bwfMount(source.c_str(), "/fuzz", 0) != 0) return 0;
  fuzz::Walk("/fuzz", 0);
  if (bwfUmount("/fuzz", 0) != 0) fuzz::Finding("a read-only mount does not unmount");
  return 0;
}
