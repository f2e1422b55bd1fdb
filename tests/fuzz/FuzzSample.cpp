// Fuzzing target: one sample reader, chosen by the extension this target is
// built with, through Sample::LoadByFactory. A loaded sample has every value
// of both channels read (a buffer shorter than its length shows under the
// address sanitizer), is saved as AU and loaded again with the same values.
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>

#include "FuzzSupport.h"
#include "brindlewick/foundation.h"
#include "brindlewick/sample.h"

#ifndef BW_FUZZ_EXTENSION
#error "BW_FUZZ_EXTENSION names the reader, e.g. \"wav\""
#endif

using bw::internal::Sample;

namespace {

unsigned Touch(const unsigned char* data, unsigned long length) {
  unsigned sum = 0;
  for (unsigned long index = 0; index < length; ++index) sum += data[index];
  return sum;
}

void SaveAndReload(const Sample& sample) {
  const std::string savedPath = fuzz::ScratchPath("saved.au");
  if (!Sample::SaveByFactory(savedPath.c_str(), sample)) return;
  std::unique_ptr<Sample> again(Sample::LoadByFactory(savedPath.c_str()));
  if (!again) fuzz::Finding("a sample the library saved as AU does not load again");
  if (again->GetSamples() != sample.GetSamples() || again->Is16Bit() != sample.Is16Bit()) {
    fuzz::Finding("a sample saved as AU loads again with another length or width");
  }
  // Whole values only: a 16-bit buffer of odd length has a byte no value owns.
  const unsigned long valueBytes = sample.GetSamples() * (sample.Is16Bit() ? 2 : 1);
  if (valueBytes != 0 && std::memcmp(again->GetData0(), sample.GetData0(), valueBytes) != 0) {
    fuzz::Finding("a sample saved as AU loads again with other values");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::AllocationWatch watch(size);
  const std::string path = fuzz::WriteInput(data, size, "input." BW_FUZZ_EXTENSION);
  std::unique_ptr<Sample> sample(Sample::LoadByFactory(path.c_str()));
  if (!sample) return 0;
  volatile unsigned sum = 0;
  if (sample->GetLength() != 0) {
    if (sample->GetData0() == nullptr) fuzz::Finding("a loaded sample has a length but no data");
    sum = sum + Touch(sample->GetData0(), sample->GetLength());
    if (sample->IsStereo()) {
      if (sample->GetData1() == nullptr) fuzz::Finding("a stereo sample has no right channel");
      sum = sum + Touch(sample->GetData1(), sample->GetLength());
    }
  }
  SaveAndReload(*sample);
  return 0;
}
