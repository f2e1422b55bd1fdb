// The VOC reader: header checks, sound and continuation blocks, skipped
// blocks, and the exceptions of damaged files.
#include <gtest/gtest.h>

#include <cstring>
#include <ostream>
#include <string>

#include "brindlewick/sample.h"
#include "sample/SampleTestSupport.h"

namespace {

using bw::internal::SampleVoc;
using namespace sampletest;

ByteBuilder VocHeader(unsigned version = 0x010A, int check = -1) {
  ByteBuilder header;
  header.Text("Creative Voice File").U8(0x1A).Le16(26).Le16(version);
  header.Le16(check >= 0 ? static_cast<unsigned>(check) : (0x1234 + (~version & 0xFFFF)) & 0xFFFF);
  return header;
}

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

TEST_F(VocReader, FileWithoutTerminatorEndsAtTheEndOfTheFile) {
  ASSERT_TRUE(Load(VocHeader().Append(SoundBlock(0x9C, Ramp(10))).bytes));
  EXPECT_EQ(sample.GetLength(), 10u);
}

TEST_F(VocReader, OnlyContinuationBlocksLoadAs8BitWithoutSettingTheRate) {
  sample.SetFrequency(1234);
  ASSERT_TRUE(Load(VocHeader()
                       .Append(ContinuationBlock(Ramp(20)))
                       .Append(ContinuationBlock(Ramp(7)))
                       .U8(0)
                       .bytes));
  EXPECT_TRUE(sample.Is8Bit());
  EXPECT_EQ(sample.GetFrequency(), 1234);
  EXPECT_EQ(sample.GetLength(), 27u);
}

TEST_F(VocReader, ManySmallContinuationBlocksAreJoinedInOrder) {
  ByteBuilder file = VocHeader();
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
  file.U8(1).Le24(0xFFFFFF).U8(0x9C).U8(0).Append(Ramp(40));
  ASSERT_TRUE(Load(file.bytes));
  EXPECT_EQ(sample.GetLength(), 40u);
  EXPECT_EQ(Data(), Ramp(40));
}

TEST_F(VocReader, NewestVersionIsAccepted) {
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
  EXPECT_EQ(Data(), first);
  EXPECT_TRUE(sample.GetName().empty());
}

struct DamagedVoc {
  const char* name;
  Bytes file;
  Thrown thrown;
  const char* message;
};

void PrintTo(const DamagedVoc& value, std::ostream* out) { *out << value.name; }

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
  cutShort.bytes.resize(23);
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
  };
}

INSTANTIATE_TEST_SUITE_P(Files, VocDamaged, ::testing::ValuesIn(DamagedVocs()),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(VocReaderFiles, MissingFileThrowsAccessFailure) {
  ScratchDirectory scratch;
  SampleVoc voc;
  try {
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
  EXPECT_FALSE(FileExists(scratch.File("out.voc")));
}

}  // namespace
