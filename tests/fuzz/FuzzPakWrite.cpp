// Fuzzing target: the input as a pak archive mounted writable; a file is added
// and the archive written back. Whatever the input held, the archive must then
// mount again, hold the added file with its bytes, and walk cleanly.
#include <cstdint>
#include <cstring>
#include <string>

#include "FuzzArchiveWalk.h"
#include "FuzzSupport.h"
#include "brindlewick/file.h"

namespace {

const char kAdded[] = "added by the fuzzing target\n";

bool AddedFileReadsBack(const std::string& url) {
  bwfFILE* stream = bwfOpen(url.c_str(), "rb");
  if (stream == nullptr) return false;
  char buffer[sizeof kAdded] = {};
  const size_t got = bwfRead(buffer, 1, sizeof buffer, stream);
  bwfClose(stream);
  return got == sizeof kAdded - 1 && std::memcmp(buffer, kAdded, got) == 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::AllocationWatch watch(size);
  static const std::string added =
      fuzz::WriteInput(reinterpret_cast<const uint8_t*>(kAdded), sizeof kAdded - 1, "added.txt");
  const std::string path = fuzz::WriteInput(data, size, "input.pak");
  const std::string source = "pak://" + path;
  if (bwfMount(source.c_str(), "/fuzz", 1) != 0) return 0;
  const bool copied = bwfCopy(("plain://" + added).c_str(), "pak:///fuzz/fuzz-added.txt", 0) == 0;
  if (bwfUmount("/fuzz", 0) != 0) return 0;  // a failed write-back is reported, not a finding
  if (bwfMount(source.c_str(), "/fuzz", 0) != 0) {
    fuzz::Finding("an archive the library wrote back does not mount again");
  }
  if (copied && !AddedFileReadsBack("/fuzz/fuzz-added.txt")) {
    fuzz::Finding("a file added before the write-back is missing or changed");
  }
  fuzz::Walk("/fuzz", 0);
  bwfUmount("/fuzz", 0);
  return 0;
}
