// Fixtures shared by the DirectSound tests: generated samples, a sink that
// captures what the layer writes, the BW_AUDIO_SINK setting for one test, and
// a small RIFF WAVE reader with the signal measures the checks need.
#ifndef BW_TESTS_AUDIO_DSOUND_DSOUNDTESTSUPPORT_H
#define BW_TESTS_AUDIO_DSOUND_DSOUNDTESTSUPPORT_H

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "brindlewick/sample.h"
#include "platform/sinks/Sink.h"

namespace bw {
namespace dsoundtest {

// Builds PCM signals, hands them to samples, selects the sink through the environment, and reduces
// what comes out to numbers a test can compare. In a WAV check, Sine16 fills a GeneratedSample,
// the output plays it, ReadWav returns interleaved values, ChannelOf picks one channel,
// AudiblePart trims its quiet ends, and RootMeanSquare or EstimateFrequency measures the rest.
// CaptureSink instead keeps the written bytes in memory, in a record it shares with the test under
// a mutex. A WAV file is read only after its output has been destroyed, because until then it may
// be incomplete.
constexpr double kPi = 3.14159265358979323846;

// A sample filled by the test itself; it has no file format.
class GeneratedSample : public internal::Sample {
 public:
  bool Load(const char*) override { return false; }
  bool Save(const char*, const Sample&) const override { return false; }

  // Stores `values` as 16-bit mono.
  void SetMono16(const std::vector<std::int16_t>& values, int rate) {
    // The length is in bytes, so 4410 values ask for 8820. The allocation has to come first, since
    // GetData0 is the target of the copy.
    AllocateDataLengthMono(static_cast<int>(values.size() * 2));
    std::memcpy(GetData0(), values.data(), values.size() * 2);
    Set16Bit();
    SetMono();
    SetFrequency(rate);
  }
  void SetMono8(const std::vector<std::uint8_t>& values, int rate) {
    AllocateDataLengthMono(static_cast<int>(values.size()));
    std::memcpy(GetData0(), values.data(), values.size());
    Set8Bit();
    SetMono();
    SetFrequency(rate);
  }
  // Two channel buffers, as the WAV reader delivers stereo.
  void SetStereo16(const std::vector<std::int16_t>& left, const std::vector<std::int16_t>& right,
                   int rate) {
    // Both channel buffers get their size from `left`, so `right` must hold the same number of
    // frames.
    AllocateDataLength(static_cast<int>(left.size() * 2));
    std::memcpy(GetData0(), left.data(), left.size() * 2);
    std::memcpy(GetData1(), right.data(), right.size() * 2);
    Set16Bit();
    SetStereo();
    SetFrequency(rate);
  }
};

inline std::vector<std::int16_t> Sine16(double frequency, int rate, std::size_t frames,
                                        double amplitude) {
  std::vector<std::int16_t> values(frames);
  for (std::size_t index = 0; index < frames; ++index) {
    // The phase comes from the index rather than a running sum, so no error builds up. At 441 Hz
    // and 44100 Hz a period is 100 frames, and index 25 holds the peak. The amplitude must stay
    // within 32767 to fit the cast.
    values[index] = static_cast<std::int16_t>(
        std::lround(amplitude * std::sin(2 * kPi * frequency * index / rate)));
  }
  return values;
}

inline std::vector<std::int16_t> Constant16(std::int16_t value, std::size_t frames) {
  return std::vector<std::int16_t>(frames, value);
}

// Keeps every byte written, and the formats it was opened with.
struct CaptureRecord {
  // Guards the bytes and the close count, so a test can read while another thread is still
  // writing.
  std::mutex mutex;
  std::vector<std::uint8_t> bytes;
  std::vector<sinks::SinkFormat> formatsOpened;
  int closes = 0;

  // Returns a copy, taken in the machine's byte order. An odd last byte is dropped: 5 bytes give 2
  // values.
  std::vector<std::int16_t> Values16() {
    std::lock_guard<std::mutex> lock(mutex);
    std::vector<std::int16_t> values(bytes.size() / 2);
    std::memcpy(values.data(), bytes.data(), values.size() * 2);
    return values;
  }
  std::size_t ByteCount() {
    std::lock_guard<std::mutex> lock(mutex);
    return bytes.size();
  }
};

class CaptureSink : public sinks::Sink {
 public:
  // Shared ownership lets the test read the record after the sink has been destroyed.
  explicit CaptureSink(std::shared_ptr<CaptureRecord> record) : record(std::move(record)) {}
  bool Write(const void* frames, std::size_t byteCount) override {
    std::lock_guard<std::mutex> lock(record->mutex);
    const auto* bytes = static_cast<const std::uint8_t*>(frames);
    record->bytes.insert(record->bytes.end(), bytes, bytes + byteCount);
    return true;
  }
  void Close() override {
    std::lock_guard<std::mutex> lock(record->mutex);
    ++record->closes;
  }
  bool Blocks() const override { return false; }

 private:
  std::shared_ptr<CaptureRecord> record;
};

// Sets BW_AUDIO_SINK for one scope and puts the previous value back.
class ScopedSinkSetting {
 public:
  explicit ScopedSinkSetting(const char* value) {
    // The old value is copied into a string because setenv may invalidate the pointer from getenv.
    // The separate flag tells a variable that was unset from one that was set but empty.
    if (const char* previous = std::getenv("BW_AUDIO_SINK")) {
      hadPrevious = true;
      previousValue = previous;
    }
    // Null removes the variable for the scope, which differs from setting it to an empty string.
    if (value == nullptr) {
      unsetenv("BW_AUDIO_SINK");
    } else {
      setenv("BW_AUDIO_SINK", value, 1);
    }
  }
  ~ScopedSinkSetting() {
    if (hadPrevious) {
      setenv("BW_AUDIO_SINK", previousValue.c_str(), 1);
    } else {
      unsetenv("BW_AUDIO_SINK");
    }
  }
  ScopedSinkSetting(const ScopedSinkSetting&) = delete;
  ScopedSinkSetting& operator=(const ScopedSinkSetting&) = delete;

 private:
  bool hadPrevious = false;
  std::string previousValue;
};

struct WavContents {
  bool valid = false;
  int channels = 0;
  int rate = 0;
  int bits = 0;
  std::vector<std::int16_t> values;  // interleaved, 16-bit files only
};

// Starts from the last byte, the most significant: 0x22 0x56 gives 0x5622, which is 22050. The
// caller makes sure that `at + count` stays within the bytes, and `count` is at most 4.
inline std::uint32_t LittleEndian(const std::vector<std::uint8_t>& bytes, std::size_t at,
                                  int count) {
  std::uint32_t value = 0;
  for (int index = count - 1; index >= 0; --index) value = (value << 8) | bytes[at + index];
  return value;
}

// Walks the chunks of a RIFF WAVE file; only what the tests need.
inline WavContents ReadWav(const std::string& path) {
  WavContents contents;
  std::ifstream file(path, std::ios::binary);
  const std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(file)),
                                        std::istreambuf_iterator<char>());
  // The size test comes first so that the comparisons stay in bounds. A file that cannot be opened
  // reads as empty and also ends here, with `valid` false.
  if (bytes.size() < 12 || std::memcmp(bytes.data(), "RIFF", 4) != 0 ||
      std::memcmp(bytes.data() + 8, "WAVE", 4) != 0) {
    return contents;
  }
  std::size_t at = 12;
  bool haveFormat = false;
  while (at + 8 <= bytes.size()) {
    const std::uint32_t size = LittleEndian(bytes, at + 4, 4);
    const std::size_t body = at + 8;
    if (std::memcmp(bytes.data() + at, "fmt ", 4) == 0 && size >= 16 && body + 16 <= bytes.size()) {
      contents.channels = static_cast<int>(LittleEndian(bytes, body + 2, 2));
      contents.rate = static_cast<int>(LittleEndian(bytes, body + 4, 4));
      contents.bits = static_cast<int>(LittleEndian(bytes, body + 14, 2));
      haveFormat = true;
    } else if (std::memcmp(bytes.data() + at, "data", 4) == 0 && haveFormat) {
      // A chunk size larger than what is left of the file is cut to the bytes present.
      const std::size_t available = std::min<std::size_t>(size, bytes.size() - body);
      if (contents.bits == 16) {
        contents.values.resize(available / 2);
        for (std::size_t index = 0; index < contents.values.size(); ++index) {
          contents.values[index] =
              static_cast<std::int16_t>(LittleEndian(bytes, body + 2 * index, 2));
        }
      }
      // Other bit depths also count as valid, but leave `values` empty.
      contents.valid = true;
      return contents;
    }
    // Chunks are padded to an even length: a body at 20 with size 5 puts the next header at 26.
    at = body + size + (size & 1);
  }
  return contents;
}

// One channel of interleaved values.
inline std::vector<std::int16_t> ChannelOf(const std::vector<std::int16_t>& interleaved,
                                           int channels, int channel) {
  std::vector<std::int16_t> values;
  // For two channels, channel 1 takes indices 1, 3, 5 and so on. `channels` must be positive or
  // the loop would not advance.
  for (std::size_t index = channel; index < interleaved.size(); index += channels) {
    values.push_back(interleaved[index]);
  }
  return values;
}

// The stretch from the first to the last value whose magnitude exceeds
// `threshold`; empty when there is none.
inline std::vector<std::int16_t> AudiblePart(const std::vector<std::int16_t>& values,
                                             int threshold) {
  // The size serves as the mark for "nothing found yet", as no index can equal it.
  std::size_t first = values.size();
  std::size_t last = 0;
  for (std::size_t index = 0; index < values.size(); ++index) {
    // Only the ends are trimmed; quiet values in between stay, so zero crossings survive. With
    // threshold 100, {0, 200, -30, -150, 50} becomes {200, -30, -150}.
    if (std::abs(values[index]) > threshold) {
      if (first == values.size()) first = index;
      last = index;
    }
  }
  if (first == values.size()) return {};
  return std::vector<std::int16_t>(values.begin() + first, values.begin() + last + 1);
}

inline double RootMeanSquare(const std::vector<std::int16_t>& values) {
  if (values.empty()) return 0;
  double sum = 0;
  for (std::int16_t value : values) sum += static_cast<double>(value) * value;
  return std::sqrt(sum / values.size());
}

// Frequency from the count of upward zero crossings over the stretch.
inline double EstimateFrequency(const std::vector<std::int16_t>& values, int rate) {
  std::size_t crossings = 0;
  std::size_t first = 0;
  std::size_t last = 0;
  for (std::size_t index = 1; index < values.size(); ++index) {
    // Zero counts as positive, so -5, 0, 5 is one crossing, not two.
    if (values[index - 1] < 0 && values[index] >= 0) {
      if (crossings == 0) first = index;
      last = index;
      ++crossings;
    }
  }
  if (crossings < 2) return 0;
  // N crossings enclose N - 1 periods: 11 crossings from index 100 to 1100 at 44100 Hz give 10 *
  // 44100 / 1000 = 441. Requiring two crossings also keeps the divisor above zero.
  return static_cast<double>(crossings - 1) * rate / static_cast<double>(last - first);
}

// The process id keeps test processes running side by side off each other's files; within one
// process, the names must differ.
inline std::string TemporaryPath(const std::string& name) {
  return testing::TempDir() + "bw_dsound_" + std::to_string(getpid()) + "_" + name;
}

}  // namespace dsoundtest
}  // namespace bw

#endif
