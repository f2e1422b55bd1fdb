// The VOC reader: header checks, sound and continuation blocks, skipped
// blocks, and the exceptions of damaged files.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <ostream>
#include <string>

#include "brindlewick/sample.h"
#include "sample/SampleTestSupport.h"

namespace {

using bw::internal::SampleVoc;
using namespace sampletest;

// Builds small VOC files in memory, writes them to a scratch directory, loads them through
// SampleVoc and compares the resulting bytes, rate and flags, or the exception raised, with
// worked-out values. VocHeader starts a file; the block builders append sound, continuation and
// type 9 blocks to it, and a single 0 byte ends the block list. The VocReader fixture keeps the
// directory, path and sample together, and the damaged-file tests reuse it. GetLength counts the
// bytes of one channel, so 16-bit and stereo expectations are scaled accordingly.
ByteBuilder VocHeader(unsigned version = 0x010A, int check = -1) {
  ByteBuilder header;
  header.Text("Creative Voice File").U8(0x1A).Le16(26).Le16(version);
  // A negative check means the word is computed from the version: for 0x010A, 0x1234 + 0xFEF5 is
  // 0x11129, which is cut to 0x1129. Passing a check overrides this, which is how a mismatch is
  // made.
  header.Le16(check >= 0 ? static_cast<unsigned>(check) : (0x1234 + (~version & 0xFFFF)) & 0xFFFF);
  return header;
}

// The 24-bit block size counts the time constant and packing bytes as well as the values, hence
// the + 2.
Bytes SoundBlock(unsigned timeConstant, const Bytes& values, unsigned packing = 0) {
  return ByteBuilder()
      .U8(1)
      .Le24(values.size() + 2)
      .U8(timeConstant)
      .U8(packing)
      .Append(values)
      .bytes;
}

Bytes ContinuationBlock(const Bytes& values) {
  return ByteBuilder().U8(2).Le24(values.size()).Append(values).bytes;
}

// The sample is public to the tests so that they can inspect it after Load has thrown. Loading
// twice in one test overwrites the same file and reuses the same sample.
class VocReader : public ::testing::Test {
 protected:
  bool Load(const Bytes& bytes) {
    path = scratch.File("sound.voc");
    WriteFile(path, bytes);
    return sample.Load(path.c_str());
  }
  Bytes Data() const { return Bytes(sample.GetData0(), sample.GetData0() + sample.GetLength()); }
  ScratchDirectory scratch;
  std::string path;
  SampleVoc sample;
};

TEST_F(VocReader, ReadsASoundBlockWithItsRate) {
  const Bytes values = Ramp(1000, 5, 3);
  // The time constant stands for 1000000 / (256 - constant): 0x9C is 156, so the rate is 1000000 /
  // 100 = 10000.
  ASSERT_TRUE(Load(VocHeader().Append(SoundBlock(0x9C, values)).U8(0).bytes));
  EXPECT_EQ(sample.GetFrequency(), 10000);
  EXPECT_TRUE(sample.Is8Bit());
  EXPECT_FALSE(sample.IsStereo());
  EXPECT_EQ(sample.GetLength(), 1000u);
  EXPECT_EQ(Data(), values);
  EXPECT_EQ(sample.GetName(), path);
}

TEST_F(VocReader, JoinsContinuationBlocksAndSkipsOtherBlocks) {
  const Bytes first = Ramp(300, 1);
  const Bytes second = Ramp(500, 77, 5);
  // A text block (type 5) carries nothing for the sound.
  const Bytes marker = ByteBuilder().U8(5).Le24(4).Le32(0xDEADBEEF).bytes;
  // The marker comes first, so the reader has to step over its four bytes by the block size to
  // reach the sound block. The continuation block has no rate of its own and takes the sound
  // block's, 1000000 / 125 = 8000.
  ASSERT_TRUE(Load(VocHeader()
                       .Append(marker)
                       .Append(SoundBlock(0x83, first))
                       .Append(ContinuationBlock(second))
                       .U8(0)
                       .bytes));
  EXPECT_EQ(sample.GetLength(), 300u + 500u);
  Bytes joined = first;
  joined.insert(joined.end(), second.begin(), second.end());
  EXPECT_EQ(Data(), joined);
  EXPECT_EQ(sample.GetFrequency(), 1000000 / (256 - 0x83));
}

// The size adds the 12 bytes that precede the values: rate 4, bits 1, channels 1, codec 2 and four
// zero bytes. Unlike SoundBlock, the rate is stored directly in hertz.
Bytes NewSoundBlock(uint32_t rate, unsigned bits, unsigned channels, unsigned codec,
                    const Bytes& values) {
  return ByteBuilder()
      .U8(9)
      .Le24(values.size() + 12)
      .Le32(rate)
      .U8(bits)
      .U8(channels)
      .Le16(codec)
      .Le32(0)
      .Append(values)
      .bytes;
}

// The G.711 expansions, written out here as the reference.
int16_t MuLaw(unsigned char byte) {
  // The byte is stored inverted. 0xFF gives u = 0 and t = 0x84, so the result is 0; 0x00 gives u =
  // 0xFF and t = 0xFC << 7 = 32256, so the result is 132 - 32256 = -32124.
  const unsigned u = ~byte & 0xFF;
  const int t = (((u & 0x0F) << 3) + 0x84) << ((u & 0x70) >> 4);
  return static_cast<int16_t>((u & 0x80) ? 0x84 - t : t - 0x84);
}
int16_t ALaw(unsigned char byte) {
  // XOR with 0x55 undoes the alternate-bit inversion, and a set top bit then means positive. 0xD5
  // becomes 0x80, segment 0, giving 8; 0xAA becomes 0xFF, segment 7, giving (240 + 264) << 6 =
  // 32256.
  const unsigned a = byte ^ 0x55;
  int t = (a & 0x0F) << 4;
  const int segment = (a & 0x70) >> 4;
  t = segment == 0 ? t + 8 : (segment == 1 ? t + 0x108 : (t + 0x108) << (segment - 1));
  return static_cast<int16_t>((a & 0x80) ? t : -t);
}

struct CompandedBlock {
  unsigned codec;
  unsigned channels;
  int16_t (*expand)(unsigned char);
};

class VocCompanded : public ::testing::TestWithParam<CompandedBlock> {};

// sox cannot write these; the codes are the type 9 block's own.
TEST_P(VocCompanded, Type9BlocksExpandThroughTheCodecsIntoChannels) {
  ScratchDirectory scratch;
  const std::string path = scratch.File("law.voc");
  const Bytes values = Ramp(64, 3, 7);
  // The continuation bytes must go through the same codec and channel split as the block before
  // them, so they are part of the expected data below.
  const Bytes more = Ramp(16, 200, 1);
  WriteFile(path, VocHeader(0x0114)
                      .Append(NewSoundBlock(8000, 8, GetParam().channels, GetParam().codec, values))
                      .Append(ContinuationBlock(more))
                      .U8(0)
                      .bytes);
  SampleVoc sample;
  ASSERT_TRUE(sample.Load(path.c_str()));
  Bytes all = values;
  all.insert(all.end(), more.begin(), more.end());
  const unsigned channels = GetParam().channels;
  EXPECT_TRUE(sample.Is16Bit());
  EXPECT_EQ(sample.GetFrequency(), 8000);
  EXPECT_EQ(sample.IsStereo(), channels == 2);
  // Each byte expands to two, and the bytes are shared among the channels: 80 bytes give 160 bytes
  // of mono, or 80 bytes in each stereo channel.
  ASSERT_EQ(sample.GetLength(), 2 * all.size() / channels);
  for (unsigned channel = 0; channel < channels; ++channel) {
    std::vector<int16_t> expected;
    for (size_t index = channel; index < all.size(); index += channels)
      expected.push_back(GetParam().expand(all[index]));
    const unsigned char* data = channel == 0 ? sample.GetData0() : sample.GetData1();
    EXPECT_EQ(HostValues(data, sample.GetLength()), expected) << "channel " << channel;
  }
}

INSTANTIATE_TEST_SUITE_P(Codes, VocCompanded,
                         ::testing::Values(CompandedBlock{7, 1, MuLaw}, CompandedBlock{7, 2, MuLaw},
                                           CompandedBlock{6, 1, ALaw}, CompandedBlock{6, 2, ALaw}),
                         [](const auto& info) {
                           // GoogleTest needs unique names of letters, digits and underscores
                           // here, so codec and channel count are both spelled into the name.
                           return std::string(info.param.codec == 7 ? "MuLaw" : "ALaw") +
                                  (info.param.channels == 2 ? "Stereo" : "Mono");
                         });

TEST_F(VocReader, ExtendedBlockGivesTheNextSoundBlockItsRateAndTwoChannels) {
  // Time constant 65536 - 256000000 / (2 * 22050), rounded.
  const Bytes extended = ByteBuilder().U8(8).Le24(4).Le16(0xE953).U8(0).U8(1).bytes;
  const Bytes frames = Ramp(200, 0, 3);
  // The sound block's own constant 0x10 would mean 1000000 / 240 = 4166, so a reader that ignored
  // the extended block would fail on the rate.
  ASSERT_TRUE(Load(VocHeader().Append(extended).Append(SoundBlock(0x10, frames)).U8(0).bytes));
  EXPECT_TRUE(sample.IsStereo());
  // 0xE953 is 59731, and 256000000 / (65536 - 59731) / 2 is about 22049.96. The reader must round,
  // as truncating would give 22049.
  EXPECT_EQ(sample.GetFrequency(), 22050);
  ASSERT_EQ(sample.GetLength(), 100u);
  for (size_t frame = 0; frame < 100; ++frame) {
    EXPECT_EQ(sample.GetData0()[frame], frames[2 * frame]);
    EXPECT_EQ(sample.GetData1()[frame], frames[2 * frame + 1]);
  }
}

TEST_F(VocReader, RefusesCodecsItDoesNotDecodeAndEncodingsThatChange) {
  struct Row {
    Bytes file;
    const char* message;
  };
  // The third and fourth rows each change one property of a 16-bit, one-channel codec 4 block,
  // which tells which check answers. The last row has two blocks that are valid alone; the refusal
  // comes from the second differing from the first.
  const Row rows[] = {
      {VocHeader(0x0114).Append(NewSoundBlock(8000, 4, 1, 1, Ramp(10))).bytes,
       "unsupported VOC encoding: Creative 4-bit ADPCM"},
      {VocHeader(0x0114).Append(NewSoundBlock(8000, 16, 1, 0x200, Ramp(10))).bytes,
       "unsupported VOC encoding: Creative 16-bit ADPCM"},
      {VocHeader(0x0114).Append(NewSoundBlock(8000, 24, 1, 4, Ramp(12))).bytes,
       "unsupported VOC encoding: codec 4, 24-bit"},
      {VocHeader(0x0114).Append(NewSoundBlock(8000, 16, 4, 4, Ramp(16))).bytes,
       "unsupported VOC encoding: 4 channels"},
      {VocHeader(0x0114)
           .Append(NewSoundBlock(8000, 16, 1, 4, Ramp(10)))
           .Append(SoundBlock(0x9C, Ramp(10)))
           .bytes,
       "unsupported VOC file: sound blocks of different encodings"},
  };
  for (const Row& row : rows) {
    ExpectThrown([&] { Load(row.file); }, Thrown::Unsupported, row.message);
  }
}

TEST_F(VocReader, FileWithoutTerminatorEndsAtTheEndOfTheFile) {
  ASSERT_TRUE(Load(VocHeader().Append(SoundBlock(0x9C, Ramp(10))).bytes));
  EXPECT_EQ(sample.GetLength(), 10u);
}

// A sound block of no values is the empty sound (sox reads it as such).
TEST_F(VocReader, SoundBlockOfNoValuesIsAnEmptySound) {
  ASSERT_TRUE(Load(VocHeader().Append(SoundBlock(0x9C, {})).U8(0).bytes));
  EXPECT_EQ(sample.GetFrequency(), 10000);
  EXPECT_EQ(sample.GetLength(), 0u);
}

TEST_F(VocReader, ManySmallContinuationBlocksAreJoinedInOrder) {
  ByteBuilder file = VocHeader();
  // Starting from an empty sound block means that all the data comes from continuations. Each
  // holds its own number, low byte first, and 5000 fits in 16 bits, so a lost, repeated or swapped
  // block changes the result.
  file.Append(SoundBlock(0x9C, {}));
  Bytes expected;
  for (int block = 0; block < 5000; ++block) {
    const Bytes values = {static_cast<unsigned char>(block),
                          static_cast<unsigned char>(block >> 8)};
    file.Append(ContinuationBlock(values));
    expected.insert(expected.end(), values.begin(), values.end());
  }
  ASSERT_TRUE(Load(file.U8(0).bytes));
  EXPECT_EQ(Data(), expected);
}

TEST_F(VocReader, BlockClaimingMoreThanTheFileHoldsKeepsOnlyTheBytesPresent) {
  ByteBuilder file = VocHeader();
  // The size claims 16777215 bytes, two of them the description, while 40 values follow. The
  // length has to come from the file, not from the claim.
  file.U8(1).Le24(0xFFFFFF).U8(0x9C).U8(0).Append(Ramp(40));
  ASSERT_TRUE(Load(file.bytes));
  EXPECT_EQ(sample.GetLength(), 40u);
  EXPECT_EQ(Data(), Ramp(40));
}

TEST_F(VocReader, NewestVersionIsAccepted) {
  // The check is given as a literal, so this also confirms the formula VocHeader uses for the
  // other files.
  ASSERT_TRUE(Load(VocHeader(0x010A, 0x1129).Append(SoundBlock(0x9C, Ramp(4))).bytes));
}

TEST_F(VocReader, FailureKeepsTheBlocksReadBeforeItAndSetsNoName) {
  const Bytes first = Ramp(16, 9);
  try {
    Load(VocHeader().Append(SoundBlock(0x9C, first)).Append(SoundBlock(0x9C, Ramp(4), 1)).bytes);
    FAIL() << "a packed block must throw";
  } catch (EUnsupported& error) {
    EXPECT_STREQ(error.Message, "Unknown sample encoding");
  }
  // The first block's bytes must already be in the sample when the second one throws, while the
  // name is set only once a load succeeds.
  EXPECT_EQ(Data(), first);
  EXPECT_TRUE(sample.GetName().empty());
}

struct DamagedVoc {
  const char* name;
  Bytes file;
  Thrown thrown;
  const char* message;
};

// GoogleTest finds this by argument-dependent lookup and prints the row's name instead of a dump
// of the struct.
void PrintTo(const DamagedVoc& value, std::ostream* out) { *out << value.name; }

// VocReader already derives from Test, so the parameter comes in through WithParamInterface;
// TestWithParam would add a second Test base.
class VocDamaged : public VocReader, public ::testing::WithParamInterface<DamagedVoc> {};

TEST_P(VocDamaged, ThrowsTheNamedException) {
  const DamagedVoc& row = GetParam();
  ExpectThrown([&] { Load(row.file); }, row.thrown, row.message);
  EXPECT_TRUE(sample.GetName().empty());
}

std::vector<DamagedVoc> DamagedVocs() {
  ByteBuilder badSignature = VocHeader();
  badSignature.bytes[0] = 'c';
  ByteBuilder cutShort = VocHeader();
  // 23 bytes end in the middle of the version word, which occupies offsets 22 and 23.
  cutShort.bytes.resize(23);
  // NewerVersion carries the correct check for 0x0115, so the version alone is refused and the
  // exception is Unsupported; WrongCheck is one below the right value. ContinuationBlocksOnly
  // holds 27 bytes of data, but without a sound block there is no rate to play them at.
  return {
      {"Empty", {}, Thrown::InvalidData, "Not a valid .VOC file!"},
      {"BadSignature", badSignature.bytes, Thrown::InvalidData, "Not a valid .VOC file!"},
      {"NewerVersion", VocHeader(0x0115, 0x111E).bytes, Thrown::Unsupported,
       "Unsupported .VOC file version!"},
      {"WrongCheck", VocHeader(0x010A, 0x1128).bytes, Thrown::InvalidData,
       "Not a valid .VOC file!"},
      {"HeaderCutShort", cutShort.bytes, Thrown::InvalidData, "Not a valid .VOC file!"},
      {"PackedSound", VocHeader().Append(SoundBlock(0x9C, Ramp(4), 2)).bytes, Thrown::Unsupported,
       "Unknown sample encoding"},
      {"SoundBlockWithoutDescription", VocHeader().U8(1).Le24(1).U8(0x9C).bytes,
       Thrown::InvalidData, "Not a valid .VOC file!"},
      // No block gives a rate and an encoding: no sound, not an empty one.
      {"HeaderOnly", VocHeader().bytes, Thrown::InvalidData, "No sound data in .VOC file!"},
      {"TerminatorOnly", VocHeader().U8(0).bytes, Thrown::InvalidData,
       "No sound data in .VOC file!"},
      {"ExtendedBlockOnly", VocHeader().U8(8).Le24(4).Le16(0xD2E2).U8(0).U8(1).U8(0).bytes,
       Thrown::InvalidData, "No sound data in .VOC file!"},
      {"SilenceBlockOnly", VocHeader().U8(3).Le24(3).Le16(1000).U8(0x9C).U8(0).bytes,
       Thrown::InvalidData, "No sound data in .VOC file!"},
      {"ContinuationBlocksOnly",
       VocHeader()
           .Append(ContinuationBlock(Ramp(20)))
           .Append(ContinuationBlock(Ramp(7)))
           .U8(0)
           .bytes,
       Thrown::InvalidData, "No sound data in .VOC file!"},
  };
}

INSTANTIATE_TEST_SUITE_P(Files, VocDamaged, ::testing::ValuesIn(DamagedVocs()),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(VocReaderFiles, MissingFileThrowsAccessFailure) {
  ScratchDirectory scratch;
  SampleVoc voc;
  try {
    // The VOC reader reports an unopenable file by throwing, where the WAV reader returns false.
    voc.Load(scratch.File("absent.voc").c_str());
    FAIL() << "expected EAccessFailure";
  } catch (EAccessFailure& error) {
    EXPECT_STREQ(error.Message, "Couldn't open file");
  }
}

TEST(VocWriter, SaveWritesNothing) {
  ScratchDirectory scratch;
  SampleVoc voc;
  EXPECT_FALSE(voc.Save(scratch.File("out.voc").c_str(), voc));
  // Save must not even create the file, so checking its return value alone would not be enough.
  EXPECT_FALSE(FileExists(scratch.File("out.voc")));
}

}  // namespace
