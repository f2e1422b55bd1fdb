// Fixtures of the mixer tests: samples built from value lists, a temporary
// output file, and a mixer subclass that exposes the protected state the
// tests inspect.
#ifndef BW_TESTS_AUDIO_MIXER_MIXERTESTSUPPORT_H
#define BW_TESTS_AUDIO_MIXER_MIXERTESTSUPPORT_H

#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "brindlewick/audio.h"
#include "brindlewick/sample.h"

namespace bw {
namespace testing {

// A sample filled by the test itself; it has no file format.
class MemorySample : public internal::Sample {
 public:
  bool Load(const char*) override { return false; }
  bool Save(const char*, const Sample&) const override { return false; }

  static MemorySample EightBit(const std::vector<uint8_t>& values, int frequency) {
    MemorySample sample;
    sample.AllocateDataLengthMono(static_cast<int>(values.size()));
    if (!values.empty()) std::memcpy(sample.GetData0(), values.data(), values.size());
    sample.SetFrequency(frequency);
    return sample;
  }

  static MemorySample SixteenBit(const std::vector<int16_t>& values, int frequency) {
    MemorySample sample;
    sample.Set16Bit();
    sample.AllocateDataLengthMono(static_cast<int>(values.size() * 2));
    if (!values.empty()) std::memcpy(sample.GetData0(), values.data(), values.size() * 2);
    sample.SetFrequency(frequency);
    return sample;
  }

  // Values 0, 1, 2, ... offset so that value k of an 8-bit sample enters the
  // mixer as k + 1 (the byte minus 128).
  static MemorySample Ramp8(unsigned count, int frequency) {
    std::vector<uint8_t> values(count);
    for (unsigned k = 0; k < count; ++k) values[k] = static_cast<uint8_t>(129 + k % 100);
    return EightBit(values, frequency);
  }

  void Loop(unsigned long start, unsigned long end, bool bidirectional) {
    SetLooped();
    if (bidirectional) SetBIDI();
    loopStart = static_cast<uint32_t>(start);  // unchecked on purpose: tests feed bad points
    loopEnd = static_cast<uint32_t>(end);
  }
};

// A file in the temporary directory, removed when the object goes.
class TemporaryFile {
 public:
  TemporaryFile() {
    const char* directory = std::getenv("TMPDIR");
    std::string pattern = std::string(directory ? directory : "/tmp") + "/bw_mixer_XXXXXX";
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    const int descriptor = mkstemp(name.data());
    if (descriptor >= 0) close(descriptor);
    path = name.data();
  }
  ~TemporaryFile() { std::remove(path.c_str()); }

  std::vector<uint8_t> Bytes() const {
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
  }

  std::string path;
};

// The mixer with its protected members reachable by the tests.
class InspectableMixer : public internal::AudioToFile {
 public:
  using AudioToFile::AudioToFile;
  InspectableMixer(const InspectableMixer&) = default;
  InspectableMixer& operator=(const InspectableMixer&) = default;
  ~InspectableMixer() override { EndMixerThread(); }

  using AudioToFile::bits;
  using AudioToFile::bufferSize;
  using AudioToFile::channels;
  using AudioToFile::DEFAULT_BUFFER_SIZE;
  using AudioToFile::device;
  using AudioToFile::Mix;
  using AudioToFile::mixBuffer;
  using AudioToFile::mixFrames;
  using AudioToFile::Output;
  using AudioToFile::playingCount;
  using AudioToFile::rate;
  using AudioToFile::stereo;
  using AudioToFile::threadRunning;
  using AudioToFile::timeoutLength;

  Status StatusOf(int channel) {
    mutex.Lock();
    internal::MutexGuard guard(&mutex);
    return channels[channel];
  }
  bool ThreadRunning() {
    mutex.Lock();
    internal::MutexGuard guard(&mutex);
    return threadRunning;
  }
  int PlayingCount() {
    mutex.Lock();
    internal::MutexGuard guard(&mutex);
    return playingCount;
  }
};

// 16-bit little-endian values of an output file.
inline std::vector<int16_t> Values16(const std::vector<uint8_t>& bytes) {
  std::vector<int16_t> values(bytes.size() / 2);
  for (std::size_t i = 0; i < values.size(); ++i) {
    values[i] = static_cast<int16_t>(bytes[2 * i] | (bytes[2 * i + 1] << 8));
  }
  return values;
}

}  // namespace testing
}  // namespace bw

#endif
