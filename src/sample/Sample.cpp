// The Sample object: construction, copying, loop bounds and the channel
// buffers, which a sample shares with its copies (the last holder frees them).
#include "brindlewick/sample.h"

#include <new>

namespace bw {
namespace internal {

Sample::Sample()
    : data0(nullptr),
      data1(nullptr),
      bits(8),
      codec(SampleCodecPcm),
      frequency(0),
      length(0),
      loopStart(0),
      loopEnd(0),
      fineTune(0),
      volume(128),
      relativeNote(0),
      x(0),
      y(0),
      z(0),
      flags(0) {}

Sample::Sample(const Sample& other) = default;
Sample& Sample::operator=(const Sample& other) = default;
Sample::~Sample() = default;

bool Sample::SetLoopStart(unsigned long value) {
  if (value > length) return false;
  loopStart = static_cast<uint32_t>(value);
  return true;
}

bool Sample::SetLoopEnd(unsigned long value) {
  if (value > length) return false;
  loopEnd = static_cast<uint32_t>(value);
  return true;
}

void Sample::AdoptData0(unsigned char* buffer) {
  ownerOfData0.reset(buffer);
  data0 = buffer;
}

void Sample::AdoptData1(unsigned char* buffer) {
  ownerOfData1.reset(buffer);
  data1 = buffer;
}

void Sample::ReleaseData() {
  AdoptData0(nullptr);
  AdoptData1(nullptr);
}

bool Sample::AllocateDataLengthMono(int byteCount) {
  AdoptData0(nullptr);
  unsigned char* buffer =
      byteCount < 0 ? nullptr : new (std::nothrow) unsigned char[static_cast<size_t>(byteCount)];
  if (buffer == nullptr) {
    // A null buffer that claims bytes would be read past by playback.
    length = 0;
    return false;
  }
  AdoptData0(buffer);
  length = static_cast<uint32_t>(byteCount);
  return true;
}

bool Sample::AllocateDataLength(int byteCount) {
  AdoptData1(nullptr);
  unsigned char* buffer =
      byteCount < 0 ? nullptr : new (std::nothrow) unsigned char[static_cast<size_t>(byteCount)];
  if (buffer == nullptr) return false;
  AdoptData1(buffer);
  return AllocateDataLengthMono(byteCount);
}

}  // namespace internal
}  // namespace bw
