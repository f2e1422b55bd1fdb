// Test support for the samples subsystem: a byte builder for sample files, a
// scratch directory that removes itself, and file read/write helpers.
#ifndef BW_TESTS_SAMPLE_SAMPLETESTSUPPORT_H
#define BW_TESTS_SAMPLE_SAMPLETESTSUPPORT_H

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "brindlewick/foundation.h"

namespace sampletest {

using Bytes = std::vector<unsigned char>;

// Appends little- or big-endian fields; `Patch*` fills in sizes afterwards.
class ByteBuilder {
 public:
  ByteBuilder& Text(const std::string& text) {
    bytes.insert(bytes.end(), text.begin(), text.end());
    return *this;
  }
  ByteBuilder& U8(unsigned value) {
    bytes.push_back(static_cast<unsigned char>(value));
    return *this;
  }
  ByteBuilder& Le16(unsigned value) { return U8(value & 0xFF).U8((value >> 8) & 0xFF); }
  ByteBuilder& Le24(unsigned value) { return Le16(value & 0xFFFF).U8((value >> 16) & 0xFF); }
  ByteBuilder& Le32(uint32_t value) { return Le16(value & 0xFFFF).Le16(value >> 16); }
  ByteBuilder& Be16(unsigned value) { return U8((value >> 8) & 0xFF).U8(value & 0xFF); }
  ByteBuilder& Be32(uint32_t value) { return Be16(value >> 16).Be16(value & 0xFFFF); }
  ByteBuilder& Append(const Bytes& more) {
    bytes.insert(bytes.end(), more.begin(), more.end());
    return *this;
  }
  ByteBuilder& Fill(size_t count, unsigned char value) {
    bytes.insert(bytes.end(), count, value);
    return *this;
  }
  size_t Size() const { return bytes.size(); }
  void PatchLe32(size_t offset, uint32_t value) {
    for (int index = 0; index < 4; ++index) bytes[offset + index] = (value >> (8 * index)) & 0xFF;
  }
  void PatchBe32(size_t offset, uint32_t value) {
    for (int index = 0; index < 4; ++index)
      bytes[offset + index] = (value >> (24 - 8 * index)) & 0xFF;
  }
  Bytes bytes;
};

// A chunk of a RIFF or IFF file: id, size, data, pad byte when odd.
inline Bytes RiffChunk(const std::string& id, const Bytes& data, bool bigEndian = false) {
  ByteBuilder chunk;
  chunk.Text(id);
  if (bigEndian) {
    chunk.Be32(static_cast<uint32_t>(data.size()));
  } else {
    chunk.Le32(static_cast<uint32_t>(data.size()));
  }
  chunk.Append(data);
  if (data.size() % 2) chunk.U8(0);
  return chunk.bytes;
}

inline Bytes Ramp(size_t count, unsigned start = 0, unsigned step = 1) {
  Bytes bytes(count);
  for (size_t index = 0; index < count; ++index) bytes[index] = (start + index * step) & 0xFF;
  return bytes;
}

// A directory under TMPDIR that is removed with its files at the end of the test.
class ScratchDirectory {
 public:
  ScratchDirectory() {
    const char* base = std::getenv("TMPDIR");
    std::string pattern = std::string(base && *base ? base : "/tmp") + "/bw-sample-XXXXXX";
    std::vector<char> buffer(pattern.begin(), pattern.end());
    buffer.push_back('\0');
    if (mkdtemp(buffer.data()) != nullptr) path = buffer.data();
  }
  ~ScratchDirectory() {
    std::error_code ignored;
    if (!path.empty()) std::filesystem::remove_all(path, ignored);
  }
  std::string File(const std::string& name) const { return path + "/" + name; }
  std::string path;
};

inline void WriteFile(const std::string& path, const Bytes& bytes) {
  std::ofstream stream(path, std::ios::binary | std::ios::trunc);
  stream.write(reinterpret_cast<const char*>(bytes.data()),
               static_cast<std::streamsize>(bytes.size()));
}

inline Bytes ReadFile(const std::string& path) {
  std::ifstream stream(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(stream), std::istreambuf_iterator<char>());
}

inline bool FileExists(const std::string& path) { return access(path.c_str(), F_OK) == 0; }

inline std::vector<int16_t> HostValues(const unsigned char* data, size_t byteCount) {
  std::vector<int16_t> values(byteCount / 2);
  if (!values.empty()) std::memcpy(values.data(), data, values.size() * 2);
  return values;
}

// Reference IMA decoder of one mono block, written step by step.
inline std::vector<int16_t> ReferenceImaMono(const std::vector<unsigned char>& block) {
  static const int steps[89] = {
      7,     8,     9,     10,    11,    12,    13,    14,    16,    17,    19,   21,    23,
      25,    28,    31,    34,    37,    41,    45,    50,    55,    60,    66,   73,    80,
      88,    97,    107,   118,   130,   143,   157,   173,   190,   209,   230,  253,   279,
      307,   337,   371,   408,   449,   494,   544,   598,   658,   724,   796,  876,   963,
      1060,  1166,  1282,  1411,  1552,  1707,  1878,  2066,  2272,  2499,  2749, 3024,  3327,
      3660,  4026,  4428,  4871,  5358,  5894,  6484,  7132,  7845,  8630,  9493, 10442, 11487,
      12635, 13899, 15289, 16818, 18500, 20350, 22385, 24623, 27086, 29794, 32767};
  static const int indexes[8] = {-1, -1, -1, -1, 2, 4, 6, 8};
  int predictor = static_cast<int16_t>(block[0] | (block[1] << 8));
  int index = block[2];
  std::vector<int16_t> out{static_cast<int16_t>(predictor)};
  for (size_t byte = 4; byte < block.size(); ++byte) {
    for (int nibble : {block[byte] & 0x0F, block[byte] >> 4}) {
      const int step = steps[index];
      int diff = step >> 3;
      if (nibble & 1) diff += step >> 2;
      if (nibble & 2) diff += step >> 1;
      if (nibble & 4) diff += step;
      predictor += (nibble & 8) ? -diff : diff;
      predictor = std::max(-32768, std::min(32767, predictor));
      index = std::max(0, std::min(88, index + indexes[nibble & 7]));
      out.push_back(static_cast<int16_t>(predictor));
    }
  }
  return out;
}

// The exception a damaged file is expected to raise.
enum class Thrown { AccessFailure, InvalidData, Unsupported };

// Runs `load` and checks that it throws the exception `thrown` names, with
// `message`.
template <class Load>
void ExpectThrown(Load load, Thrown thrown, const char* message) {
  try {
    load();
    FAIL() << "expected an exception";
  } catch (EAccessFailure& error) {
    EXPECT_EQ(thrown, Thrown::AccessFailure);
    EXPECT_STREQ(error.Message, message);
  } catch (EInvalidData& error) {
    EXPECT_EQ(thrown, Thrown::InvalidData);
    EXPECT_STREQ(error.Message, message);
  } catch (EUnsupported& error) {
    EXPECT_EQ(thrown, Thrown::Unsupported);
    EXPECT_STREQ(error.Message, message);
  }
}

}  // namespace sampletest

#endif
