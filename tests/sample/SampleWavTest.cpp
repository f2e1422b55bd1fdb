// The WAV reader: PCM, A-law, mu-law and IMA ADPCM in mono and stereo, the
// INFO name, chunk walking, and damaged or hostile files.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <ostream>
#include <string>

#include "brindlewick/sample.h"
#include "sample/SampleCodecs.h"
#include "sample/SampleTestSupport.h"

namespace {

using bw::internal::Sample;
using bw::internal::SampleWav;
using namespace sampletest;

// Builds WAV files chunk by chunk, loads them through SampleWav and checks rate, width, channels,
// name and sound bytes; the writer tests go the other way and compare a saved file byte for byte
// or load it again. Format makes the body of a fmt chunk, RiffChunk wraps a body, and Wave joins
// chunks under a RIFF header with the right size. The WavReader fixture holds the scratch
// directory, path and sample that the parameterized reader tests share. IMA ADPCM is compared with
// sox where it is installed. Lengths are bytes per channel throughout, and a failed load returns
// false instead of throwing.
Bytes Format(unsigned tag, unsigned channels, uint32_t rate, unsigned blockAlign, unsigned bits,
             bool withExtraSize = false) {
  ByteBuilder format;
  // The byte rate is simply rate times block align. That is exact for PCM and the companded
  // formats, where a block is one frame, but not for IMA, where a block holds many frames.
  format.Le16(tag).Le16(channels).Le32(rate).Le32(rate * blockAlign).Le16(blockAlign).Le16(bits);
  if (withExtraSize) format.Le16(0);
  return format.bytes;
}

// The RIFF size leaves out the id and the size field itself, so it is the file size less 8, and it
// is patched in once all chunks are appended. An empty list gives a 12-byte file with size 4.
// Chunks must come with their pad byte already added, as RiffChunk does.
Bytes Wave(const std::vector<Bytes>& chunks) {
  ByteBuilder file;
  file.Text("RIFF").Le32(0).Text("WAVE");
  for (const Bytes& chunk : chunks) file.Append(chunk);
  file.PatchLe32(4, static_cast<uint32_t>(file.Size() - 8));
  return file.bytes;
}

// The count is in values per channel, not bytes: with a count of 100, a mono IMA file loads as 200
// bytes.
Bytes Fact(uint32_t count) { return RiffChunk("fact", ByteBuilder().Le32(count).bytes); }

// Load returns the reader's own result, so a test can assert on failure as well as success. The
// file stays on disk until the fixture is destroyed, which lets a test load it a second time by
// another way.
class WavReader : public ::testing::Test {
 protected:
  // Writes `bytes` to a file and loads it.
  bool Load(const Bytes& bytes, const std::string& name = "sound.wav") {
    path = scratch.File(name);
    WriteFile(path, bytes);
    return sample.Load(path.c_str());
  }
  std::vector<unsigned char> Channel0() const {
    return std::vector<unsigned char>(sample.GetData0(), sample.GetData0() + sample.GetLength());
  }
  // Call this only after a stereo load: for mono, GetData1 is null and there is no range to copy.
  std::vector<unsigned char> Channel1() const {
    return std::vector<unsigned char>(sample.GetData1(), sample.GetData1() + sample.GetLength());
  }
  ScratchDirectory scratch;
  std::string path;
  SampleWav sample;
};

TEST_F(WavReader, ReadsMono8BitPcmAndNamesTheSampleAfterThePath) {
  const Bytes data = Ramp(1000);
  const Bytes file = Wave({RiffChunk("fmt ", Format(1, 1, 22050, 1, 8)), RiffChunk("data", data)});
  // 12 bytes of RIFF header, 24 of fmt chunk and 8 of data header make 44, so this confirms that
  // the helpers build the plain layout before the reader is judged by it.
  ASSERT_EQ(file.size(), 44u + 1000u);
  ASSERT_TRUE(Load(file));
  EXPECT_TRUE(sample.Is8Bit());
  EXPECT_FALSE(sample.IsStereo());
  EXPECT_EQ(sample.GetFrequency(), 22050);
  EXPECT_EQ(sample.GetLength(), 1000u);
  // With no INAM entry in the file, the path stands in as the name.
  EXPECT_EQ(sample.GetName(), path);
  EXPECT_EQ(Channel0(), data);
  EXPECT_EQ(sample.GetData1(), nullptr);
}

TEST_F(WavReader, ReadsStereo16BitPcmIntoTwoChannels) {
  const Bytes data = Ramp(1000);
  ASSERT_TRUE(Load(Wave({RiffChunk("fmt ", Format(1, 2, 44100, 4, 16)), RiffChunk("data", data)})));
  EXPECT_TRUE(sample.Is16Bit());
  EXPECT_TRUE(sample.IsStereo());
  ASSERT_EQ(sample.GetLength(), 500u);
  Bytes left, right;
  // A frame is four bytes, left value first: frame 1 puts bytes 4 and 5 on the left and 6 and 7 on
  // the right. 1000 bytes are 250 frames, or 500 bytes per channel.
  for (size_t frame = 0; frame < 250; ++frame) {
    left.insert(left.end(), {data[4 * frame], data[4 * frame + 1]});
    right.insert(right.end(), {data[4 * frame + 2], data[4 * frame + 3]});
  }
  EXPECT_EQ(Channel0(), left);
  EXPECT_EQ(Channel1(), right);
}

TEST_F(WavReader, ReadsStereo8BitPcmIntoTwoChannels) {
  // The values run 3, 10, 17, 24 and so on, so the left channel is 3, 17, 31, 45, 59 and the right
  // 10, 24, 38, 52, 66.
  const Bytes data = Ramp(10, 3, 7);
  ASSERT_TRUE(Load(Wave({RiffChunk("fmt ", Format(1, 2, 8000, 2, 8)), RiffChunk("data", data)})));
  EXPECT_TRUE(sample.Is8Bit());
  EXPECT_TRUE(sample.IsStereo());
  ASSERT_EQ(sample.GetLength(), 5u);
  EXPECT_EQ(Channel0(), (Bytes{data[0], data[2], data[4], data[6], data[8]}));
  EXPECT_EQ(Channel1(), (Bytes{data[1], data[3], data[5], data[7], data[9]}));
}

TEST_F(WavReader, Mono16BitValuesArriveInHostOrder) {
  // The three values have differing bytes, so a wrong byte order shows on any host. 0xFFFE and
  // 0x8000 also check the sign: they must read as -2 and -32768.
  const Bytes data = ByteBuilder().Le16(0x1234).Le16(0xFFFE).Le16(0x8000).bytes;
  ASSERT_TRUE(Load(Wave({RiffChunk("fmt ", Format(1, 1, 8000, 2, 16)), RiffChunk("data", data)})));
  EXPECT_EQ(HostValues(sample.GetData0(), sample.GetLength()),
            (std::vector<int16_t>{0x1234, -2, -32768}));
}

// The pad byte of an odd chunk is not sound (read as a value, it ends the
// sound with a click); the chunk after it is still found.
TEST_F(WavReader, OddDataSizeStopsBeforeThePadByteAndOddChunksKeepTheWalkAligned) {
  // The three-byte ICMT entry is padded inside the list: 4 + 8 + 3 + 1 makes a body of 16, so this
  // list needs no pad of its own.
  const Bytes list = RiffChunk(
      "LIST", ByteBuilder().Text("INFO").Append(RiffChunk("ICMT", Bytes{'h', 'i', 0})).bytes);
  ASSERT_EQ(list.size() % 2, 0u);
  ByteBuilder oddList;
  // A LIST of odd size (an unknown list type) followed by its pad byte.
  oddList.Text("LIST").Le32(5).Text("adtl").U8(9).U8(0);
  Bytes data = Ramp(999);
  const Bytes name = RiffChunk(
      "LIST",
      ByteBuilder().Text("INFO").Append(RiffChunk("INAM", Bytes{'K', 'i', 'c', 'k'})).bytes);
  // The name list comes after the 999-byte data chunk, so finding "Kick" proves that the data
  // chunk's pad byte was stepped over, while the length of 999 proves that it was not taken as
  // sound.
  ASSERT_TRUE(Load(Wave({RiffChunk("fmt ", Format(1, 1, 8000, 1, 8)), oddList.bytes, list,
                         RiffChunk("data", data), name})));
  EXPECT_EQ(sample.GetLength(), 999u);
  EXPECT_EQ(Channel0(), data);
  EXPECT_EQ(sample.GetName(), "Kick");
}

struct CompandedCase {
  unsigned tag;
  unsigned channels;
};

void PrintTo(const CompandedCase& value, std::ostream* out) {
  *out << "tag " << value.tag << ", " << value.channels << " channels";
}

// Inherits Load and the channel helpers from WavReader and adds only the parameter.
class WavCompanded : public WavReader, public ::testing::WithParamInterface<CompandedCase> {};

TEST_P(WavCompanded, ExpandsEveryByteIntoItsChannel) {
  const unsigned channels = GetParam().channels;
  const bool muLaw = GetParam().tag == 7;
  // The step 13 is odd, so the ramp runs through all 256 byte values before it repeats. In stereo
  // the left channel sees the even values and the right the odd ones, which together still cover
  // the table.
  const Bytes data = Ramp(800, 0, 13);
  ASSERT_TRUE(Load(Wave({RiffChunk("fmt ", Format(GetParam().tag, channels, 8000, channels, 8)),
                         RiffChunk("data", data)})));
  // The expected values come from the library's own tables, so this checks the table choice and
  // the channel routing rather than the table contents.
  const int16_t* table = muLaw ? bw::internal::MuLawTable() : bw::internal::ALawTable();
  EXPECT_TRUE(sample.Is16Bit());
  EXPECT_EQ(sample.IsStereo(), channels == 2);
  // 800 bytes expand to 1600, which the channels share.
  ASSERT_EQ(sample.GetLength(), 1600u / channels);
  const std::vector<int16_t> left = HostValues(sample.GetData0(), sample.GetLength());
  for (size_t frame = 0; frame < left.size(); ++frame) {
    ASSERT_EQ(left[frame], table[data[channels * frame]]) << "frame " << frame;
  }
  if (channels == 2) {
    const std::vector<int16_t> right = HostValues(sample.GetData1(), sample.GetLength());
    for (size_t frame = 0; frame < right.size(); ++frame) {
      ASSERT_EQ(right[frame], table[data[2 * frame + 1]]) << "frame " << frame;
    }
  } else {
    EXPECT_EQ(sample.GetData1(), nullptr);
  }
}

INSTANTIATE_TEST_SUITE_P(Encodings, WavCompanded,
                         ::testing::Values(CompandedCase{7, 1}, CompandedCase{7, 2},
                                           CompandedCase{6, 1}, CompandedCase{6, 2}),
                         [](const auto& info) {
                           return std::string(info.param.tag == 7 ? "MuLaw" : "ALaw") +
                                  (info.param.channels == 2 ? "Stereo" : "Mono");
                         });

// Makes a mono block: a 4-byte header of start value, step index and zero, then the codes. The
// cast keeps a negative start value in two's complement, so -1000 is stored as 0xFC18. Each code
// byte carries two values and the header one more, so a block yields 2 * codeBytes + 1 values.
Bytes ImaBlock(int predictor, int index, size_t codeBytes, unsigned seed) {
  ByteBuilder block;
  block.Le16(static_cast<uint16_t>(predictor)).U8(index).U8(0);
  for (size_t byte = 0; byte < codeBytes; ++byte) block.U8((seed + byte * 29) & 0xFF);
  return block.bytes;
}

TEST_F(WavReader, DecodesMonoImaAdpcmBlocksAndStopsAtTheFactCount) {
  const size_t blockAlign = 36;  // 65 values per block
  const Bytes first = ImaBlock(-1000, 10, 32, 3);
  const Bytes second = ImaBlock(2000, 40, 32, 91);
  const Bytes data = ByteBuilder().Append(first).Append(second).bytes;
  // Two blocks hold 130 values, and the fact count of 100 cuts the second one short after 35 of
  // its 65.
  ASSERT_TRUE(Load(Wave({RiffChunk("fmt ", Format(17, 1, 22050, blockAlign, 4, true)), Fact(100),
                         RiffChunk("data", data)})));
  EXPECT_TRUE(sample.Is16Bit());
  // The length is asserted before sox is asked for, so it is checked on machines without sox too.
  ASSERT_EQ(sample.GetLength(), 200u);
  std::vector<int16_t> expected = SoxDecodedIma(data, 1, blockAlign);
  if (expected.empty()) GTEST_SKIP() << "sox is not installed";
  // The file given to sox has no fact chunk, so its output is cut to the same 100 values here.
  expected.resize(100);
  EXPECT_EQ(HostValues(sample.GetData0(), sample.GetLength()), expected);
}

struct FactCase {
  uint32_t factCount;
  size_t expectedValues;
};

void PrintTo(const FactCase& value, std::ostream* out) { *out << "fact count " << value.factCount; }

class WavImaFactCount : public WavReader, public ::testing::WithParamInterface<FactCase> {};

// A fact count of 0 or beyond what the blocks hold decodes every block, and
// never writes past the buffer (the sanitizers watch).
TEST_P(WavImaFactCount, KeepsOnlyValuesTheBlocksReallyHold) {
  const Bytes block = ImaBlock(0, 0, 12, 7);  // 25 values
  ASSERT_TRUE(Load(Wave({RiffChunk("fmt ", Format(17, 1, 8000, 16, 4)), Fact(GetParam().factCount),
                         RiffChunk("data", ByteBuilder().Append(block).Append(block).bytes)})));
  // Values are 16-bit, so the length in bytes is twice the count. Block align 16 leaves 12 code
  // bytes, and two blocks of 25 values hold 50.
  EXPECT_EQ(sample.GetLength(), 2 * GetParam().expectedValues);
}

// 49, 50 and 51 sit on both sides of what the blocks hold. 0xFFFFFFFF is the largest count the
// field can carry, and doubling it to bytes would not fit in 32 bits.
INSTANTIATE_TEST_SUITE_P(Counts, WavImaFactCount,
                         ::testing::Values(FactCase{0, 50}, FactCase{1, 1}, FactCase{49, 49},
                                           FactCase{50, 50}, FactCase{51, 50},
                                           FactCase{0xFFFFFFFFu, 50}),
                         [](const auto& info) {
                           return "Fact" + std::to_string(info.param.factCount);
                         });

TEST_F(WavReader, DecodesStereoImaAdpcmIntoTwoChannels) {
  // One block of 2 x 4 header bytes and 2 groups of 4 + 4 code bytes.
  ByteBuilder block;
  // Each channel has its own 4-byte header, left first. Opposite start values and different step
  // indexes make swapped channels visible.
  block.Le16(300).U8(3).U8(0).Le16(static_cast<uint16_t>(-300)).U8(60).U8(0);
  for (int group = 0; group < 2; ++group) {
    // After the headers the channels alternate in runs of four code bytes, not byte by byte. Each
    // channel gets 8 code bytes, hence 16 values plus the one in its header: the 17 of the fact
    // count.
    block.Append(Ramp(4, 0x21 + group * 0x40, 0x13)).Append(Ramp(4, 0x9A + group * 0x11, 0x35));
  }
  ASSERT_TRUE(Load(Wave({RiffChunk("fmt ", Format(17, 2, 11025, 24, 4, true)), Fact(17),
                         RiffChunk("data", block.bytes)})));
  EXPECT_TRUE(sample.IsStereo());
  ASSERT_EQ(sample.GetLength(), 34u);
  const std::vector<int16_t> sox = SoxDecodedIma(block.bytes, 2, 24);
  if (sox.empty()) GTEST_SKIP() << "sox is not installed";
  // sox returns the two channels interleaved, so 17 frames are 34 values, which the loop below
  // splits again.
  ASSERT_EQ(sox.size(), 34u);
  std::vector<int16_t> left, right;
  for (size_t frame = 0; frame < 17; ++frame) {
    left.push_back(sox[2 * frame]);
    right.push_back(sox[2 * frame + 1]);
  }
  EXPECT_EQ(HostValues(sample.GetData0(), 34), left);
  EXPECT_EQ(HostValues(sample.GetData1(), 34), right);
}

TEST_F(WavReader, InfoNameEntryNamesTheSampleAndUnknownEntriesAreIgnored) {
  const Bytes info = ByteBuilder()
                         .Text("INFO")
                         .Append(RiffChunk("IART", Bytes{'X', 0}))
                         .Append(RiffChunk("INAM", Bytes{'K', 'i', 'c', 'k', 0}))
                         .bytes;
  // The list stands before the fmt chunk here, and the name must survive the reading of the chunks
  // that follow. It also has to replace the path, which the reader sets first.
  ASSERT_TRUE(Load(Wave({RiffChunk("LIST", info), RiffChunk("fmt ", Format(1, 1, 8000, 1, 8)),
                         RiffChunk("data", Ramp(4))})));
  EXPECT_EQ(sample.GetName(), "Kick");
}

TEST_F(WavReader, NameWithoutTerminatorStopsAtTheEntrySize) {
  const Bytes info =
      ByteBuilder().Text("INFO").Append(RiffChunk("INAM", Bytes{'S', 'n', 'a'})).bytes;
  // The entry is three bytes long with no zero inside its size, so the size is the limit on the
  // name.
  ASSERT_TRUE(Load(Wave({RiffChunk("LIST", info), RiffChunk("fmt ", Format(1, 1, 8000, 1, 8)),
                         RiffChunk("data", Ramp(4))})));
  EXPECT_EQ(sample.GetName(), "Sna");
}

TEST_F(WavReader, FileShorterThanItsRiffSizeKeepsTheChunksReadSoFar) {
  Bytes file = Wave({RiffChunk("fmt ", Format(1, 1, 8000, 1, 8)), RiffChunk("data", Ramp(10))});
  ByteBuilder patched;
  patched.bytes = file;
  // The file is 54 bytes, so the true RIFF size would be 46. The end of the file, not the claimed
  // 100000, stops the walk.
  patched.PatchLe32(4, 100000);
  ASSERT_TRUE(Load(patched.bytes));
  EXPECT_EQ(sample.GetLength(), 10u);
}

// A chunk claiming to run past the end ends the walk there: the bytes inside
// it are never taken for the chunks after it.
TEST_F(WavReader, ChunkRunningPastTheEndEndsTheWalkWithoutReadingItsBodyAsChunks) {
  ByteBuilder list;
  // The list claims 1000 bytes but has 16: "abcd" and a complete data chunk. A reader that resumed
  // the walk inside the list would find that chunk and replace the sound with the bytes from 200
  // on.
  list.Text("LIST").Le32(1000).Text("abcd");
  list.Append(RiffChunk("data", Ramp(4, 200)));
  ByteBuilder file;
  file.Text("RIFF").Le32(4000).Text("WAVE");
  file.Append(RiffChunk("fmt ", Format(1, 1, 8000, 1, 8)));
  file.Append(RiffChunk("data", Ramp(8)));
  file.Append(list.bytes);
  path = scratch.File("past.wav");
  WriteFile(path, file.bytes);
  ASSERT_TRUE(sample.Load(path.c_str()));
  EXPECT_EQ(Channel0(), Ramp(8));
}

// Writers that cannot seek back leave the RIFF size 0; sox still reads them.
TEST_F(WavReader, RiffSizeTooSmallForItsChunksStillFindsTheSound) {
  // 0 covers nothing, 4 only the "WAVE" id, and 20 ends halfway through the fmt body. The true
  // size is 46, so the RIFF size cannot serve as a limit for the walk.
  for (uint32_t riffSize : {0u, 4u, 20u}) {
    ByteBuilder file;
    file.Text("RIFF").Le32(riffSize).Text("WAVE");
    file.Append(RiffChunk("fmt ", Format(1, 1, 8000, 1, 8)));
    file.Append(RiffChunk("data", Ramp(10, 100)));
    path = scratch.File("riff.wav");
    WriteFile(path, file.bytes);
    ASSERT_TRUE(sample.Load(path.c_str())) << riffSize;
    EXPECT_EQ(Channel0(), Ramp(10, 100)) << riffSize;
  }
}

TEST_F(WavReader, DataChunkClaimingMoreThanTheFileHoldsIsBoundedByTheFile) {
  ByteBuilder file;
  file.Text("RIFF")
      .Le32(0xFFFFFFF0u)
      .Text("WAVE")
      .Append(RiffChunk("fmt ", Format(1, 1, 8000, 1, 8)));
  // The data body starts at offset 44, and 44 + 0xFFFFFFF0 wraps to 28 in 32 bits. An end computed
  // that way would lie before the start, so the size has to be checked against the bytes that
  // remain.
  file.Text("data").Le32(0xFFFFFFF0u).Append(Ramp(64));
  ASSERT_TRUE(Load(file.bytes));
  EXPECT_EQ(sample.GetLength(), 64u);
  EXPECT_EQ(Channel0(), Ramp(64));
}

// A data chunk of size 0 after a whole fmt chunk is an empty sound, as sox reads it.
TEST_F(WavReader, DataChunkOfSizeZeroIsAnEmptySound) {
  // The format is still taken over, so rate and width are valid although there is no sound. A file
  // without a data chunk is refused instead; see DamagedWaves.
  ASSERT_TRUE(Load(Wave({RiffChunk("fmt ", Format(1, 2, 22050, 4, 16)), RiffChunk("data", {})})));
  EXPECT_EQ(sample.GetFrequency(), 22050);
  EXPECT_TRUE(sample.Is16Bit());
  EXPECT_EQ(sample.GetLength(), 0u);
}

TEST_F(WavReader, MonoReloadDropsAnEarlierRightChannel) {
  ASSERT_TRUE(
      Load(Wave({RiffChunk("fmt ", Format(1, 2, 8000, 2, 8)), RiffChunk("data", Ramp(8))})));
  ASSERT_TRUE(sample.IsStereo());
  // Both loads go into the same sample. The second must clear the stereo flag and the right
  // channel, or four stale bytes would be left beside eight new ones.
  ASSERT_TRUE(
      Load(Wave({RiffChunk("fmt ", Format(1, 1, 8000, 1, 8)), RiffChunk("data", Ramp(8))})));
  EXPECT_FALSE(sample.IsStereo());
  EXPECT_EQ(sample.GetData1(), nullptr);
  EXPECT_EQ(sample.GetLength(), 8u);
}

TEST(WavWriter, WritesACanonicalHeaderAndInterleavesTheChannels) {
  ScratchDirectory scratch;
  SampleWav sample;
  // The length is in bytes per channel, and this call provides both channels, so GetData1 can be
  // written before SetStereo is called.
  ASSERT_TRUE(sample.AllocateDataLength(6));
  const std::vector<int16_t> left = {1, -2, 0x1234};
  const std::vector<int16_t> right = {-32768, 32767, 7};
  std::memcpy(sample.GetData0(), left.data(), 6);
  std::memcpy(sample.GetData1(), right.data(), 6);
  sample.Set16Bit();
  sample.SetStereo();
  sample.SetFrequency(22050);
  const std::string path = scratch.File("out.wav");
  ASSERT_TRUE(sample.Save(path.c_str(), sample));
  ByteBuilder expected;
  // The size 36 + 12 is "WAVE" 4, the fmt chunk 24 and the data header 8, plus three frames of
  // four bytes.
  expected.Text("RIFF").Le32(36 + 12).Text("WAVE");
  expected.Text("fmt ").Le32(16).Le16(1).Le16(2).Le32(22050).Le32(22050 * 4).Le16(4).Le16(16);
  expected.Text("data").Le32(12);
  for (size_t frame = 0; frame < 3; ++frame) {
    // The expected bytes are written low byte first whatever the host order, while the sample was
    // filled with host values.
    expected.Le16(static_cast<uint16_t>(left[frame])).Le16(static_cast<uint16_t>(right[frame]));
  }
  EXPECT_EQ(ReadFile(path), expected.bytes);
}

TEST(WavWriter, OddEightBitDataEndsWithAPadByteTheRiffSizeCounts) {
  ScratchDirectory scratch;
  SampleWav sample;
  ASSERT_TRUE(sample.AllocateDataLengthMono(3));
  // The length is explicit because the literal begins with a zero byte. The width is not set, and
  // the header below expects 8-bit mono from a sample allocated this way.
  std::memcpy(sample.GetData0(), "\x00\x80\xFF", 3);
  sample.SetFrequency(8000);
  const std::string path = scratch.File("odd.wav");
  ASSERT_TRUE(sample.Save(path.c_str(), sample));
  ByteBuilder expected;
  // The RIFF size counts the pad byte, 36 + 3 + 1, but the data size stays 3. That lets the reload
  // below give back three bytes and not four.
  expected.Text("RIFF").Le32(36 + 4).Text("WAVE");
  expected.Text("fmt ").Le32(16).Le16(1).Le16(1).Le32(8000).Le32(8000).Le16(1).Le16(8);
  expected.Text("data").Le32(3).U8(0x00).U8(0x80).U8(0xFF).U8(0);
  EXPECT_EQ(ReadFile(path), expected.bytes);
  SampleWav loaded;
  ASSERT_TRUE(loaded.Load(path.c_str()));
  EXPECT_EQ(loaded.GetLength(), 3u);
}

struct WaveTrip {
  bool sixteenBit;
  bool stereo;
};

void PrintTo(const WaveTrip& value, std::ostream* out) {
  *out << (value.sixteenBit ? "16-bit" : "8-bit") << (value.stereo ? " stereo" : " mono");
}

class WavRoundTrip : public ::testing::TestWithParam<WaveTrip> {};

TEST_P(WavRoundTrip, LoadGivesBackWhatWasSaved) {
  ScratchDirectory scratch;
  SampleWav sample;
  // 999 frames in each case, with the length given per channel. For 8-bit mono this makes an odd
  // data chunk, so the pad byte takes part in the round trip.
  const int bytes = GetParam().sixteenBit ? 2 * 999 : 999;
  ASSERT_TRUE(GetParam().stereo ? sample.AllocateDataLength(bytes)
                                : sample.AllocateDataLengthMono(bytes));
  // The two ramps differ in start and step, so exchanged channels cannot pass as equal.
  const Bytes left = Ramp(bytes, 3, 7);
  const Bytes right = Ramp(bytes, 250, 3);
  std::memcpy(sample.GetData0(), left.data(), left.size());
  if (GetParam().stereo) {
    std::memcpy(sample.GetData1(), right.data(), right.size());
    sample.SetStereo();
  }
  if (GetParam().sixteenBit) sample.Set16Bit();
  sample.SetFrequency(44100);
  const std::string path = scratch.File("trip.wav");
  ASSERT_TRUE(Sample::SaveByFactory(path.c_str(), sample));
  // The factory returns a raw pointer that the test has to delete, so it goes straight into a
  // unique_ptr.
  std::unique_ptr<Sample> loaded(Sample::LoadByFactory(path.c_str()));
  ASSERT_NE(loaded, nullptr);
  EXPECT_EQ(loaded->Is16Bit(), GetParam().sixteenBit);
  EXPECT_EQ(loaded->IsStereo(), GetParam().stereo);
  EXPECT_EQ(loaded->GetFrequency(), 44100);
  ASSERT_EQ(loaded->GetLength(), static_cast<unsigned long>(bytes));
  EXPECT_EQ(Bytes(loaded->GetData0(), loaded->GetData0() + bytes), left);
  if (GetParam().stereo) {
    EXPECT_EQ(Bytes(loaded->GetData1(), loaded->GetData1() + bytes), right);
  }
}

INSTANTIATE_TEST_SUITE_P(Rows, WavRoundTrip,
                         ::testing::Values(WaveTrip{false, false}, WaveTrip{false, true},
                                           WaveTrip{true, false}, WaveTrip{true, true}),
                         [](const auto& info) {
                           return std::string(info.param.sixteenBit ? "Bits16" : "Bits8") +
                                  (info.param.stereo ? "Stereo" : "Mono");
                         });

TEST(WavWriter, RefusesARateOfZeroAndLeavesNoFile) {
  ScratchDirectory scratch;
  SampleWav wav;
  ASSERT_TRUE(wav.AllocateDataLengthMono(4));
  wav.SetFrequency(0);
  // The samples are allocated, so the zero rate is what Save refuses. It must do so without
  // leaving a partial file behind.
  EXPECT_FALSE(wav.Save(scratch.File("out.wav").c_str(), wav));
  EXPECT_FALSE(FileExists(scratch.File("out.wav")));
}

TEST_F(WavReader, ExtensibleFormatWithAnUnknownSubFormatIsRefusedByName) {
  ByteBuilder format;
  // The 22 is the size of the extension: 2 bytes of valid bits, 4 of channel mask and 16 of
  // sub-format. The rest describes ordinary 16-bit mono, so the sub-format is the only ground for
  // refusal.
  format.Le16(0xFFFE).Le16(1).Le32(8000).Le32(16000).Le16(2).Le16(16).Le16(22).Le16(16).Le32(4);
  // A sub-format GUID of another family than the standard tags.
  format.Fill(16, 0x42);
  // The fixture's Load uses SampleWav directly, while this test needs the factory, so the file is
  // written inside the call. The returned string lives until the full expression ends, which keeps
  // the pointer from c_str valid during the load.
  EXPECT_EQ(Sample::LoadByFactory([&] {
              path = scratch.File("sub.wav");
              WriteFile(path, Wave({RiffChunk("fmt ", format.bytes), RiffChunk("data", Ramp(8))}));
              return path;
            }()
                                      .c_str()),
            nullptr);
  // The reason is static state of Sample, so it is read right after the load it belongs to, before
  // another load can change it.
  EXPECT_EQ(Sample::GetFailureReason(),
            "unsupported WAV encoding: extensible format of unknown sub-format");
}

// Rows that leave out the reason get null, and the test then checks only that the file is refused.
struct DamagedCase {
  const char* name;
  Bytes file;
  // Why the load failed, where the case is about that.
  const char* reason = nullptr;
};

void PrintTo(const DamagedCase& value, std::ostream* out) { *out << value.name; }

class WavDamaged : public WavReader, public ::testing::WithParamInterface<DamagedCase> {};

TEST_P(WavDamaged, IsRefused) {
  EXPECT_FALSE(Load(GetParam().file));
  // The name is set before the header is checked.
  EXPECT_EQ(sample.GetName(), path);
  // Loads the file that Load left on disk once more, now through the factory, because the failure
  // reason is checked on that path.
  std::unique_ptr<Sample> loaded(Sample::LoadByFactory(path.c_str()));
  EXPECT_EQ(loaded, nullptr);
  if (GetParam().reason != nullptr) {
    EXPECT_EQ(Sample::GetFailureReason(), GetParam().reason);
  }
}

std::vector<DamagedCase> DamagedWaves() {
  const Bytes pcm8 = RiffChunk("fmt ", Format(1, 1, 8000, 1, 8));
  // Ends after the first of the four size bytes, so the chunk header itself is incomplete.
  ByteBuilder truncatedSize;
  truncatedSize.Text("RIFF").Le32(100).Text("WAVE").Text("fmt ").U8(16);
  ByteBuilder hugeFormat;
  hugeFormat.Text("RIFF")
      .Le32(100)
      .Text("WAVE")
      .Text("fmt ")
      .Le32(0x7FFFFFFF)
      .Append(Format(1, 1, 8000, 1, 8));
  ByteBuilder hugeDisp;
  hugeDisp.Text("RIFF").Le32(100).Text("WAVE").Text("DISP").Le32(0x10000).Le32(1);
  // Some rows sit right at a limit: an IMA block of 7 bytes is one short of two 4-byte headers.
  // DataBeforeFormat shows that a data chunk counts only after the fmt chunk. In the last two
  // rows, pcm8.begin() + 8 skips the chunk header, leaving 10 and 14 of the 16 bytes a format
  // needs; RiffChunk gives them a true size, so the chunk is whole and just too short.
  return {
      {"Empty", {}},
      {"NotRiff", ByteBuilder().Text("RIFX").Le32(4).Text("WAVE").Append(pcm8).bytes},
      {"NotWave", ByteBuilder().Text("RIFF").Le32(4).Text("AVI ").bytes},
      {"HeaderCutShort", ByteBuilder().Text("RIFF").Le32(4).Text("WA").bytes},
      {"ChunkSizeCutShort", truncatedSize.bytes},
      {"FormatTag85",
       Wave({RiffChunk("fmt ", Format(85, 1, 8000, 1, 8)), RiffChunk("data", Ramp(8))})},
      {"MsAdpcm",
       Wave({RiffChunk("fmt ", Format(2, 1, 8000, 256, 4)), RiffChunk("data", Ramp(256))})},
      {"ThreeChannelPcm",
       Wave({RiffChunk("fmt ", Format(1, 3, 8000, 3, 8)), RiffChunk("data", Ramp(9))})},
      {"ZeroChannelPcm",
       Wave({RiffChunk("fmt ", Format(1, 0, 8000, 1, 8)), RiffChunk("data", Ramp(9))})},
      {"Pcm24Bit",
       Wave({RiffChunk("fmt ", Format(1, 1, 8000, 3, 24)), RiffChunk("data", Ramp(9))})},
      {"ThreeChannelMuLaw",
       Wave({RiffChunk("fmt ", Format(7, 3, 8000, 3, 8)), RiffChunk("data", Ramp(9))})},
      {"ImaBlockAlignZero",
       Wave({RiffChunk("fmt ", Format(17, 1, 8000, 0, 4)), RiffChunk("data", Ramp(64))})},
      {"ImaBlockTooSmallForStereoHeaders",
       Wave({RiffChunk("fmt ", Format(17, 2, 8000, 7, 4)), RiffChunk("data", Ramp(64))})},
      {"ImaThreeChannels",
       Wave({RiffChunk("fmt ", Format(17, 3, 8000, 256, 4)), RiffChunk("data", Ramp(256))})},
      {"FormatLargerThanFile", hugeFormat.bytes},
      {"DispLargerThanFile", hugeDisp.bytes},
      {"FactCutShort",
       ByteBuilder().Text("RIFF").Le32(100).Text("WAVE").Text("fact").Le32(4).U8(1).bytes},
      // No sound is not an empty sound: sox refuses these too.
      {"RiffHeaderOnly", Wave({}), "no fmt chunk"},
      {"DataWithoutFormat", Wave({RiffChunk("data", Ramp(10))}), "no fmt chunk"},
      {"DataBeforeFormat", Wave({RiffChunk("data", Ramp(10)), pcm8}),
       "no data chunk after the fmt chunk"},
      {"FormatWithoutData", Wave({pcm8}), "no data chunk after the fmt chunk"},
      {"FormatCutTo10Bytes", Wave({RiffChunk("fmt ", Bytes(pcm8.begin() + 8, pcm8.begin() + 18))}),
       "fmt chunk too short"},
      {"FormatCutTo14BytesBeforeData",
       Wave({RiffChunk("fmt ", Bytes(pcm8.begin() + 8, pcm8.begin() + 22)),
             RiffChunk("data", Ramp(10))}),
       "fmt chunk too short"},
  };
}

INSTANTIATE_TEST_SUITE_P(Files, WavDamaged, ::testing::ValuesIn(DamagedWaves()),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(WavReaderFiles, MissingFileFails) {
  ScratchDirectory scratch;
  SampleWav wav;
  EXPECT_FALSE(wav.Load(scratch.File("absent.wav").c_str()));
}

TEST(WavReaderFiles, DirectoryFails) {
  ScratchDirectory scratch;
  SampleWav wav;
  // On Linux a directory can be opened for reading and only the read fails, so a check of the open
  // alone would not catch this case.
  EXPECT_FALSE(wav.Load(scratch.path.c_str()));
}

}  // namespace
