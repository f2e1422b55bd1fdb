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

// IMA ADPCM blocks decoded by sox, an independent decoder: the blocks are
// wrapped in a WAV file with the given block size, and sox's interleaved 16-bit
// values come back. Empty when sox is not installed or refuses the file.
inline std::vector<int16_t> SoxDecodedIma(const Bytes& blocks, unsigned channels,
                                          unsigned blockAlign) {
  static const bool soxInstalled = std::system("command -v sox >/dev/null 2>&1") == 0;
  if (!soxInstalled) return {};
  const unsigned valuesPerBlock = (blockAlign - 4 * channels) * 8 / (4 * channels) + 1;
  ByteBuilder format;
  format.Le16(0x11).Le16(channels).Le32(22050).Le32(22050 * blockAlign / valuesPerBlock);
  format.Le16(blockAlign).Le16(4).Le16(2).Le16(valuesPerBlock);
  ByteBuilder file;
  file.Text("RIFF").Le32(0).Text("WAVE");
  file.Append(RiffChunk("fmt ", format.bytes)).Append(RiffChunk("data", blocks));
  file.PatchLe32(4, static_cast<uint32_t>(file.Size() - 8));
  ScratchDirectory scratch;
  WriteFile(scratch.File("ima.wav"), file.bytes);
  const std::string command = "sox -D -t wav '" + scratch.File("ima.wav") +
                              "' -t raw -e signed -b 16 -L '" + scratch.File("ima.raw") +
                              "' >/dev/null 2>&1";
  if (std::system(command.c_str()) != 0) return {};
  const Bytes raw = ReadFile(scratch.File("ima.raw"));
  return HostValues(raw.data(), raw.size());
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
