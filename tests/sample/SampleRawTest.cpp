// The raw reader and writer: bytes in, bytes out, a fixed description.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "brindlewick/sample.h"
#include "sample/SampleTestSupport.h"

namespace {

using bw::internal::SampleRaw;
using namespace sampletest;

// The object is first given a width, length and loop start that differ from what the file must
// produce. Load has to overwrite these, while the loop flag set beside them must survive.
TEST(RawReader, LoadsTheFileAs8BitMonoAt11024Hz) {
  ScratchDirectory scratch;
  const std::string path = scratch.File("sound.raw");
  const Bytes bytes = Ramp(1000, 0, 7);
  WriteFile(path, bytes);
  SampleRaw sample;
  sample.Set16Bit();
  // The length has to come before the loop start, since a start beyond the length is refused: 3
  // fits within 5 but not within an empty sample.
  sample.SetLength(5);
  ASSERT_TRUE(sample.SetLoopStart(3));
  sample.SetLooped();
  ASSERT_TRUE(sample.Load(path.c_str()));
  EXPECT_EQ(sample.GetLength(), 1000u);
  EXPECT_TRUE(sample.Is8Bit());
  EXPECT_EQ(sample.GetFrequency(), 11024);
  EXPECT_EQ(sample.GetLoopStart(), 0u);
  EXPECT_EQ(sample.GetLoopEnd(), 0u);
  EXPECT_FALSE(sample.IsStereo());
  EXPECT_TRUE(sample.IsLooped());  // flags stay as they were
  EXPECT_EQ(sample.GetName(), path);
  EXPECT_EQ(Bytes(sample.GetData0(), sample.GetData0() + 1000), bytes);
}

// An empty file counts as a successful load, so callers must check the length before using the
// data.
TEST(RawReader, EmptyFileLoadsWithLengthZero) {
  ScratchDirectory scratch;
  const std::string path = scratch.File("empty.raw");
  WriteFile(path, {});
  SampleRaw sample;
  ASSERT_TRUE(sample.Load(path.c_str()));
  EXPECT_EQ(sample.GetLength(), 0u);
}

TEST(RawReader, MissingFileOrDirectoryFails) {
  ScratchDirectory scratch;
  SampleRaw sample;
  EXPECT_FALSE(sample.Load(scratch.File("absent.raw").c_str()));
  // A directory is tried as well because some hosts let one be opened for reading and fail only at
  // the read.
  EXPECT_FALSE(sample.Load(scratch.path.c_str()));
}

// A refused save leaves no file: an empty one would load as an empty sound.
TEST(RawWriter, EmptySampleFailsAndLeavesNoFile) {
  ScratchDirectory scratch;
  const std::string path = scratch.File("out.raw");
  SampleRaw writer;
  SampleRaw sample;
  EXPECT_FALSE(writer.Save(path.c_str(), sample));
  EXPECT_FALSE(FileExists(path));
  // Looking at the whole directory also catches a leftover under a name other than the target's.
  EXPECT_TRUE(std::filesystem::is_empty(scratch.path)) << "no temporary file is left behind";
}

TEST(RawWriter, WritesOnlyTheFirstChannel) {
  ScratchDirectory scratch;
  const std::string path = scratch.File("stereo.raw");
  SampleRaw sample;
  ASSERT_TRUE(sample.AllocateDataLength(6));
  std::memcpy(sample.GetData0(), "\x01\x02\x03\x04\x05\x06", 6);
  std::memset(sample.GetData1(), 9, 6);
  // Neither flag may change the output: the file is the first buffer byte for byte, with no header
  // and no interleaving.
  sample.Set16Bit();
  sample.SetStereo();
  SampleRaw writer;
  ASSERT_TRUE(writer.Save(path.c_str(), sample));
  EXPECT_EQ(ReadFile(path), (Bytes{1, 2, 3, 4, 5, 6}));
}

TEST(RawWriter, RoundTripGivesTheBytesBackWithTheFixedDescription) {
  ScratchDirectory scratch;
  const std::string path = scratch.File("trip.raw");
  SampleRaw sample;
  ASSERT_TRUE(sample.AllocateDataLengthMono(256));
  // Each of the 256 byte values occurs once, so a conversion that altered even one of them would
  // show.
  for (int index = 0; index < 256; ++index)
    sample.GetData0()[index] = static_cast<unsigned char>(index);
  // Width and rate are set to values that the file has no place for. The loaded sample comes back
  // as 8-bit at 11024 Hz, and only the bytes survive the trip.
  sample.Set16Bit();
  sample.SetFrequency(48000);
  SampleRaw writer;
  ASSERT_TRUE(writer.Save(path.c_str(), sample));
  SampleRaw loaded;
  ASSERT_TRUE(loaded.Load(path.c_str()));
  EXPECT_EQ(loaded.GetLength(), 256u);
  EXPECT_TRUE(loaded.Is8Bit());
  EXPECT_EQ(loaded.GetFrequency(), 11024);
  EXPECT_EQ(std::memcmp(loaded.GetData0(), sample.GetData0(), 256), 0);
}

TEST(RawWriter, UnopenablePathFails) {
  ScratchDirectory scratch;
  SampleRaw sample;
  // The sample holds data, so the refusal must come from the path and not from the check for an
  // empty sample. Save does not create the missing directories.
  ASSERT_TRUE(sample.AllocateDataLengthMono(2));
  SampleRaw writer;
  EXPECT_FALSE(writer.Save(scratch.File("no/such/out.raw").c_str(), sample));
}

}  // namespace
