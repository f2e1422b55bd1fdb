// The Sample object: construction, copying, loop bounds and the channel
// buffers, which a sample shares with its copies (the last holder frees them).
#include "brindlewick/sample.h"

#include <memory>
#include <new>

#include "sample/SampleFile.h"

namespace bw {
namespace internal {

// Each channel is held twice: as a raw pointer that the code reads through, and as a counted owner
// in a heap record that is made when the first non-null buffer arrives. AdoptData0 and AdoptData1
// change pointer and owner together, and the allocation methods go through them. Copying a sample
// duplicates the record but not the sound bytes, so a write through one copy's buffer shows in the
// other until one of them adopts a new buffer.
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

// The comparison uses the full value before it is narrowed, and a bound equal to length passes.
// The other bound is not looked at, so the two setters work in either order, but length must be
// set first.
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

struct Sample::BufferOwners::Shared {
  std::shared_ptr<unsigned char[]> data0;
  std::shared_ptr<unsigned char[]> data1;
};

Sample::BufferOwners::BufferOwners(const BufferOwners& other)
    : shared(other.shared ? new Shared(*other.shared) : nullptr) {}

Sample::BufferOwners& Sample::BufferOwners::operator=(const BufferOwners& other) {
  if (this == &other) return *this;
  if (!other.shared) {
    delete shared;
    // Cleared so that the destructor does not delete the record a second time.
    shared = nullptr;
  } else if (shared) {
    *shared = *other.shared;
  } else {
    shared = new Shared(*other.shared);
  }
  return *this;
}

Sample::BufferOwners::~BufferOwners() { delete shared; }

// Takes ownership of a buffer from new[]; null gives up this sample's hold on the old one.
void SampleFields::AdoptData0(Sample& sample, unsigned char* buffer) {
  std::unique_ptr<unsigned char[]> owned(buffer);
  if (!sample.bufferOwners.shared) {
    if (!buffer) {
      sample.data0 = nullptr;
      return;
    }
    sample.bufferOwners.shared = new Sample::BufferOwners::Shared();  // may throw; owned frees
  }
  // If reset cannot allocate its count, it deletes the new buffer itself, and the old buffer and
  // data0 stay as they were.
  sample.bufferOwners.shared->data0.reset(owned.release());
  sample.data0 = buffer;
}

void SampleFields::AdoptData1(Sample& sample, unsigned char* buffer) {
  std::unique_ptr<unsigned char[]> owned(buffer);
  if (!sample.bufferOwners.shared) {
    if (!buffer) {
      sample.data1 = nullptr;
      return;
    }
    sample.bufferOwners.shared = new Sample::BufferOwners::Shared();  // may throw; owned frees
  }
  sample.bufferOwners.shared->data1.reset(owned.release());
  sample.data1 = buffer;
}

void SampleFields::ReleaseData(Sample& sample) {
  AdoptData0(sample, nullptr);
  AdoptData1(sample, nullptr);
}

bool Sample::AllocateDataLengthMono(int byteCount) {
  // The old buffer is let go first, so both need not fit in memory at once; a failure therefore
  // leaves the channel empty.
  SampleFields::AdoptData0(*this, nullptr);
  unsigned char* buffer =
      byteCount < 0 ? nullptr : new (std::nothrow) unsigned char[static_cast<size_t>(byteCount)];
  if (buffer == nullptr) {
    // A null buffer that claims bytes would be read past by playback.
    length = 0;
    return false;
  }
  try {
    SampleFields::AdoptData0(*this, buffer);
  } catch (const std::bad_alloc&) {
    length = 0;
    return false;
  }
  length = static_cast<uint32_t>(byteCount);
  return true;
}

// byteCount is per channel. The second channel goes first because the mono call sets length, which
// must wait until both buffers exist.
bool Sample::AllocateDataLength(int byteCount) {
  SampleFields::AdoptData1(*this, nullptr);
  unsigned char* buffer =
      byteCount < 0 ? nullptr : new (std::nothrow) unsigned char[static_cast<size_t>(byteCount)];
  if (buffer == nullptr) return false;
  try {
    SampleFields::AdoptData1(*this, buffer);
  } catch (const std::bad_alloc&) {
    return false;
  }
  return AllocateDataLengthMono(byteCount);
}

}  // namespace internal
}  // namespace bw
