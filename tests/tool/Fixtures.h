// What the tool tests build for themselves: a scratch directory per test,
// host files and trees, and byte builders for the sound files and archive
// damage the cases need.
#ifndef BW_TESTS_TOOL_FIXTURES_H
#define BW_TESTS_TOOL_FIXTURES_H

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "ToolRunner.h"

namespace tooltest {

// Little-endian (or big-endian) bytes, appended piece by piece.
class ByteBuilder {
 public:
  ByteBuilder& Text(const std::string& text) {
    bytes_ += text;
    return *this;
  }
  ByteBuilder& U8(unsigned value) {
    bytes_.push_back(static_cast<char>(value & 0xFF));
    return *this;
  }
  ByteBuilder& U16(unsigned value) { return U8(value).U8(value >> 8); }
  ByteBuilder& U32(uint32_t value) { return U16(value & 0xFFFF).U16(value >> 16); }
  ByteBuilder& U32BigEndian(uint32_t value) {
    return U8(value >> 24).U8(value >> 16).U8(value >> 8).U8(value);
  }
  ByteBuilder& U16BigEndian(unsigned value) { return U8(value >> 8).U8(value); }
  ByteBuilder& Bytes(const std::string& bytes) { return Text(bytes); }
  const std::string& Get() const { return bytes_; }

 private:
  std::string bytes_;
};

// A canonical PCM WAV file; `frames` holds the data chunk (interleaved,
// 8-bit unsigned or 16-bit signed little-endian). `name` adds a LIST/INFO
// "INAM" chunk.
std::string WavFile(int channels, int bits, int rate, const std::string& frames,
                    const std::string& name = "");

// An AU file (".snd", big-endian header); encoding 2 is 8-bit signed PCM,
// 3 is 16-bit big-endian PCM.
std::string AuFile(int encoding, int rate, const std::string& data);

// Deterministic bytes of any value.
std::string PatternBytes(size_t count, unsigned seed);

// 16-bit little-endian values.
std::string Pcm16(const std::vector<int16_t>& values);

std::string ReadFile(const std::string& path);
void WriteFile(const std::string& path, const std::string& bytes);
bool Exists(const std::string& path);
void MakeDirectories(const std::string& path);

// Every entry below `root` (relative paths; directories end in "/") with
// the bytes of each file.
std::map<std::string, std::string> HostTree(const std::string& root);

// A test with its own scratch directory, removed afterwards.
class BwtoolTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;
  std::string Path(const std::string& relative) const { return scratch_ + "/" + relative; }
  // Writes files (relative path -> bytes) below `root`, creating directories;
  // a path ending in "/" makes an empty directory.
  void MakeTree(const std::string& root, const std::map<std::string, std::string>& files);
  // Runs the tool and checks the contract every run keeps: no signal exit,
  // and a failure says so in exactly one line on stderr.
  ToolResult Run(const std::vector<std::string>& arguments,
                 const std::map<std::string, std::string>& environment = {});

  std::string scratch_;
};

}  // namespace tooltest

#endif
