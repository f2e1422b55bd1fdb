// The AU reader and writer: the four encodings, headerless mu-law, the data
// offset, host-order 16-bit values, stereo, and damaged files.
#include <gtest/gtest.h>

#include <cstring>
#include <ostream>
#include <string>

#include "brindlewick/sample.h"
#include "sample/SampleCodecs.h"
#include "sample/SampleTestSupport.h"

namespace {

using bw::internal::SampleAu;
using namespace sampletest;

// Tests AU sound files by assembling their exact bytes, running them through SampleAu and
// comparing the result. Au builds a header and data from its arguments; the reader fixture writes
// such bytes to a scratch file and loads them. 8-bit sound is stored signed but held unsigned, so
// expectations pass through Flipped, while companded sound is compared with the library's own
// tables, which tests the lookup and channel split rather than the table values. The writer tests
// inspect the saved bytes, and several load them again to confirm the round trip.
Bytes Au(uint32_t encoding, uint32_t rate, const Bytes& data, uint32_t channels = 1,
         const Bytes& annotation = {}) {
  ByteBuilder file;
  file.Text(".snd")
      .Be32(24 + annotation.size())
      .Be32(data.size())
      .Be32(encoding)
      .Be32(rate)
      .Be32(channels);
  return file.Append(annotation).Append(data).bytes;
}

class AuReader : public ::testing::Test {
 protected:
  // Reuses one path and one sample object, so a test that loads twice also checks that the second
  // file replaces the first one's state.
  bool Load(const Bytes& bytes) {
    path = scratch.File("sound.au");
    WriteFile(path, bytes);
    return sample.Load(path.c_str());
  }
  // GetLength counts the bytes of one channel, so the same length fits either channel's buffer.
  Bytes Channel(const unsigned char* data) const { return Bytes(data, data + sample.GetLength()); }
  ScratchDirectory scratch;
  std::string path;
  SampleAu sample;
};

Bytes Flipped(Bytes bytes) {
  // Flipping the top bit maps signed to unsigned and back: 0x00 becomes 0x80 and 0xFF (-1) becomes
  // 0x7F. Applying it twice restores the data.
  for (unsigned char& byte : bytes) byte ^= 0x80;
  return bytes;
}

TEST_F(AuReader, ReadsSigned8BitIntoTheUnsignedForm) {
  const Bytes data = Ramp(100, 0, 3);
  ASSERT_TRUE(Load(Au(2, 8000, data)));
  EXPECT_TRUE(sample.Is8Bit());
  EXPECT_EQ(sample.GetFrequency(), 8000);
  EXPECT_EQ(sample.GetLength(), 100u);
  EXPECT_EQ(Channel(sample.GetData0()), Flipped(data));
  EXPECT_TRUE(sample.GetName().empty());
}

TEST_F(AuReader, DataStartsAtTheDataOffsetAfterAnAnnotation) {
  const Bytes data = Ramp(50, 9);
  // The annotation moves the data from offset 24 to 32; a reader that assumed 24 would return
  // eight 'a' bytes first.
  ASSERT_TRUE(Load(Au(2, 11025, data, 1, Bytes(8, 'a'))));
  EXPECT_EQ(sample.GetLength(), 50u);
  EXPECT_EQ(Channel(sample.GetData0()), Flipped(data));
}

// Bytes after the declared data are not sound (sox and libsndfile stop there
// too); a size of ~0 or 0 leaves the data running to the end of the file.
TEST_F(AuReader, DataStopsAtItsDeclaredSizeUnlessTheSizeIsUnknown) {
  const Bytes data = Ramp(60, 9);
  Bytes file = Au(2, 8000, data);
  file.insert(file.end(), 40, 'j');
  ASSERT_TRUE(Load(file));
  EXPECT_EQ(Channel(sample.GetData0()), Flipped(data));
  for (uint32_t unknown : {0xFFFFFFFFu, 0u}) {
    ByteBuilder patched;
    patched.Append(file);
    // Offset 8 holds the data size, after the magic and the data offset. With it unknown, the 60
    // declared and 40 appended bytes all count, hence 100.
    patched.PatchBe32(8, unknown);
    ASSERT_TRUE(Load(patched.bytes));
    EXPECT_EQ(sample.GetLength(), 100u) << unknown;
  }
}

TEST_F(AuReader, Reads16BitBigEndianValuesIntoHostOrder) {
  // The values cover byte order, a small negative number (0xFFFE is -2) and both ends of the
  // 16-bit range.
  const Bytes data = ByteBuilder().Be16(0x1234).Be16(0xFFFE).Be16(0x8000).Be16(0x7FFF).bytes;
  ASSERT_TRUE(Load(Au(3, 44100, data)));
  EXPECT_TRUE(sample.Is16Bit());
  EXPECT_EQ(sample.GetLength(), 8u);
  EXPECT_EQ(HostValues(sample.GetData0(), 8), (std::vector<int16_t>{0x1234, -2, -32768, 32767}));
}

struct CompandedAu {
  uint32_t encoding;
  uint32_t channels;
};

// GoogleTest finds this by argument-dependent lookup when it prints a parameter, so it must stay
// in the namespace of its type.
void PrintTo(const CompandedAu& value, std::ostream* out) {
  *out << "encoding " << value.encoding << ", " << value.channels << " channels";
}

class AuCompanded : public AuReader, public ::testing::WithParamInterface<CompandedAu> {};

TEST_P(AuCompanded, ExpandsEachByteToSixteenBits) {
  const Bytes data = Ramp(100, 0, 11);
  const uint32_t channels = GetParam().channels;
  ASSERT_TRUE(Load(Au(GetParam().encoding, 8000, data, channels)));
  // Encoding 1 is mu-law; the other value used here, 27, is A-law.
  const int16_t* table =
      GetParam().encoding == 1 ? bw::internal::MuLawTable() : bw::internal::ALawTable();
  EXPECT_TRUE(sample.Is16Bit());
  EXPECT_EQ(sample.IsStereo(), channels == 2);
  // The 100 input bytes expand to 200, which is the length in mono; in stereo each channel gets
  // 100.
  ASSERT_EQ(sample.GetLength(), 200u / channels);
  const std::vector<int16_t> left = HostValues(sample.GetData0(), sample.GetLength());
  for (size_t frame = 0; frame < left.size(); ++frame) {
    // Samples are interleaved: in stereo, frame 3 has its left value in byte 6 and its right value
    // in byte 7.
    EXPECT_EQ(left[frame], table[data[channels * frame]]);
  }
  if (channels == 2) {
    const std::vector<int16_t> right = HostValues(sample.GetData1(), sample.GetLength());
    for (size_t frame = 0; frame < right.size(); ++frame)
      EXPECT_EQ(right[frame], table[data[2 * frame + 1]]);
  }
}

INSTANTIATE_TEST_SUITE_P(Encodings, AuCompanded,
                         ::testing::Values(CompandedAu{1, 1}, CompandedAu{27, 1}, CompandedAu{1, 2},
                                           CompandedAu{27, 2}),
                         [](const auto& info) {
                           return std::string(info.param.encoding == 1 ? "MuLaw" : "ALaw") +
                                  (info.param.channels == 2 ? "Stereo" : "Mono");
                         });

TEST_F(AuReader, StereoLinearDataIsSplitIntoTwoChannels) {
  const Bytes data = ByteBuilder().Be16(1).Be16(2).Be16(3).Be16(4).bytes;
  ASSERT_TRUE(Load(Au(3, 8000, data, 2)));
  EXPECT_TRUE(sample.IsStereo());
  ASSERT_EQ(sample.GetLength(), 4u);
  EXPECT_EQ(HostValues(sample.GetData0(), 4), (std::vector<int16_t>{1, 3}));
  EXPECT_EQ(HostValues(sample.GetData1(), 4), (std::vector<int16_t>{2, 4}));

  // Loaded over the 16-bit sample, this also checks the switch back to 8 bits. Bytes 0 and 2 go
  // left, 1 and 3 go right, each with its top bit flipped.
  ASSERT_TRUE(Load(Au(2, 8000, Bytes{0x00, 0x01, 0x7F, 0xFF}, 2)));
  EXPECT_EQ(Channel(sample.GetData0()), (Bytes{0x80, 0xFF}));
  EXPECT_EQ(Channel(sample.GetData1()), (Bytes{0x81, 0x7F}));
}

TEST_F(AuReader, HeaderlessFileIsMuLawAt8000Hz) {
  const Bytes data = Ramp(500, 0x20, 7);
  ASSERT_TRUE(Load(data));
  EXPECT_EQ(sample.GetFrequency(), 8000);
  EXPECT_TRUE(sample.Is16Bit());
  // Without the ".snd" magic the sound starts at the first byte, and each of the 500 bytes becomes
  // a 16-bit value.
  ASSERT_EQ(sample.GetLength(), 1000u);
  const std::vector<int16_t> values = HostValues(sample.GetData0(), 1000);
  EXPECT_EQ(values[0], bw::internal::MuLawTable()[0x20]);
  EXPECT_EQ(values[499], bw::internal::MuLawTable()[data[499]]);
}

struct DamagedAu {
  const char* name;
  Bytes file;
};

void PrintTo(const DamagedAu& value, std::ostream* out) { *out << value.name; }

class AuDamaged : public AuReader, public ::testing::WithParamInterface<DamagedAu> {};

TEST_P(AuDamaged, LoadReturnsFalse) { EXPECT_FALSE(Load(GetParam().file)); }

std::vector<DamagedAu> DamagedAus() {
  // An offset this close to the 32-bit maximum wraps in 32-bit arithmetic once 256 is added, so a
  // bounds check on such a sum could pass by mistake.
  ByteBuilder offsetBeyondEnd;
  offsetBeyondEnd.Text(".snd")
      .Be32(0xFFFFFF00u)
      .Be32(0)
      .Be32(2)
      .Be32(8000)
      .Be32(1)
      .Append(Ramp(10));
  ByteBuilder offsetJustBeyondEnd;
  // The file has 24 + 10 = 34 bytes, so 35 is the smallest offset beyond its end.
  offsetJustBeyondEnd.Text(".snd").Be32(35).Be32(0).Be32(2).Be32(8000).Be32(1).Append(Ramp(10));
  // The first two files lack a full magic yet must fail instead of loading as headerless mu-law.
  // ThreeChannels holds 12 bytes, two whole 16-bit frames, so the channel count is its only
  // defect.
  return {
      {"Empty", {}},
      {"ShorterThanTheMagic", Bytes{'.', 's', 'n'}},
      {"HeaderCutShort", ByteBuilder().Text(".snd").Be32(24).Be32(0).bytes},
      {"Encoding23", Au(23, 8000, Ramp(10))},
      {"Encoding0", Au(0, 8000, Ramp(10))},
      {"ThreeChannels", Au(3, 8000, Ramp(12), 3)},
      {"DataOffsetFarBeyondTheEnd", offsetBeyondEnd.bytes},
      {"DataOffsetJustBeyondTheEnd", offsetJustBeyondEnd.bytes},
  };
}

INSTANTIATE_TEST_SUITE_P(Files, AuDamaged, ::testing::ValuesIn(DamagedAus()),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(AuReader, DataOffsetAtTheEndGivesAnEmptySample) {
  ByteBuilder file;
  // The offset equals the file size of 24, the last value accepted: a valid file without sound,
  // unlike the offsets beyond the end above.
  file.Text(".snd").Be32(24).Be32(0).Be32(2).Be32(8000).Be32(1);
  ASSERT_TRUE(Load(file.bytes));
  EXPECT_EQ(sample.GetLength(), 0u);
}

TEST(AuReaderFiles, MissingFileFails) {
  ScratchDirectory scratch;
  SampleAu au;
  EXPECT_FALSE(au.Load(scratch.File("absent.au").c_str()));
}

class AuWriter : public ::testing::Test {
 protected:
  ScratchDirectory scratch;
  // Save takes the sound as an argument, so this object stays empty and the tests fill a separate
  // sample.
  SampleAu writer;
};

TEST_F(AuWriter, Writes8BitSampleAsSignedLinearAfterA28ByteHeader) {
  SampleAu sample;
  ASSERT_TRUE(sample.AllocateDataLengthMono(10));
  const Bytes values = Ramp(10, 0x7C);
  std::memcpy(sample.GetData0(), values.data(), 10);
  sample.SetFrequency(22050);
  const std::string path = scratch.File("out.au");
  ASSERT_TRUE(writer.Save(path.c_str(), sample));
  ByteBuilder expected;
  // The data offset is 28 because four spaces of annotation follow the six 4-byte header fields.
  expected.Text(".snd").Be32(28).Be32(10).Be32(2).Be32(22050).Be32(1).Text("    ").Append(
      Flipped(values));
  EXPECT_EQ(ReadFile(path), expected.bytes);
  // The sample's own bytes are left as they were.
  EXPECT_EQ(Bytes(sample.GetData0(), sample.GetData0() + 10), values);
  SampleAu loaded;
  // The round trip works only if the reader honours the offset of 28 and flips the top bits back.
  ASSERT_TRUE(loaded.Load(path.c_str()));
  EXPECT_EQ(Bytes(loaded.GetData0(), loaded.GetData0() + loaded.GetLength()), values);
  EXPECT_EQ(loaded.GetFrequency(), 22050);
}

class AuWriterRates : public AuWriter, public ::testing::WithParamInterface<int> {};

TEST_P(AuWriterRates, StoresTheWholeRate) {
  SampleAu sample;
  ASSERT_TRUE(sample.AllocateDataLengthMono(2));
  sample.SetFrequency(GetParam());
  const std::string path = scratch.File("rate.au");
  ASSERT_TRUE(writer.Save(path.c_str(), sample));
  const Bytes file = ReadFile(path);
  // Stops the test before the indexing below could run past a short file.
  ASSERT_GE(file.size(), 20u);
  // The rate lies big-endian in bytes 16 to 19. A writer that kept 16 bits would store 70000 as
  // 4464. The first byte is cast because shifting an int by 24 could reach its sign bit.
  const uint32_t stored =
      (uint32_t(file[16]) << 24) | (file[17] << 16) | (file[18] << 8) | file[19];
  EXPECT_EQ(stored, static_cast<uint32_t>(GetParam()));
  SampleAu loaded;
  ASSERT_TRUE(loaded.Load(path.c_str()));
  EXPECT_EQ(loaded.GetFrequency(), GetParam());
}

// 65535 is the largest rate that fits in 16 bits; the three after it need more.
INSTANTIATE_TEST_SUITE_P(Rates, AuWriterRates,
                         ::testing::Values(8000, 65535, 70000, 96000, 192000));

TEST_F(AuWriter, Writes16BitValuesBigEndianAndRoundTrips) {
  SampleAu sample;
  const std::vector<int16_t> values = {0x1234, -2, -32768, 32767, 0};
  ASSERT_TRUE(sample.AllocateDataLengthMono(10));
  std::memcpy(sample.GetData0(), values.data(), 10);
  // The length stays 10 bytes; this marks them as five 16-bit values, which the writer must store
  // as encoding 3.
  sample.Set16Bit();
  sample.SetFrequency(48000);
  const std::string path = scratch.File("out16.au");
  ASSERT_TRUE(writer.Save(path.c_str(), sample));
  const Bytes file = ReadFile(path);
  ASSERT_EQ(file.size(), 38u);
  EXPECT_EQ(Bytes(file.begin() + 12, file.begin() + 16), (Bytes{0, 0, 0, 3}));
  // The most significant byte comes first whatever the host's order, so -2 must appear as FF FE.
  EXPECT_EQ(Bytes(file.begin() + 28, file.end()),
            (Bytes{0x12, 0x34, 0xFF, 0xFE, 0x80, 0x00, 0x7F, 0xFF, 0x00, 0x00}));
  // Saving must not swap the bytes inside the sample itself.
  EXPECT_EQ(HostValues(sample.GetData0(), 10), values);
  SampleAu loaded;
  ASSERT_TRUE(loaded.Load(path.c_str()));
  EXPECT_TRUE(loaded.Is16Bit());
  EXPECT_EQ(HostValues(loaded.GetData0(), loaded.GetLength()), values);
}

TEST_F(AuWriter, StereoSampleWritesOnlyTheFirstChannelAsMono) {
  SampleAu sample;
  ASSERT_TRUE(sample.AllocateDataLength(4));
  std::memcpy(sample.GetData0(), "\x01\x02\x03\x04", 4);
  std::memcpy(sample.GetData1(), "\x09\x09\x09\x09", 4);
  sample.SetStereo();
  const std::string path = scratch.File("stereo.au");
  ASSERT_TRUE(writer.Save(path.c_str(), sample));
  const Bytes file = ReadFile(path);
  // The header's 28 bytes plus one channel's four; the second channel would have made it 36.
  ASSERT_EQ(file.size(), 32u);
  // Offset 20 holds the channel count, which must say 1 to match the data written.
  EXPECT_EQ(Bytes(file.begin() + 20, file.begin() + 24), (Bytes{0, 0, 0, 1}));
  EXPECT_EQ(Bytes(file.begin() + 28, file.end()), (Bytes{0x81, 0x82, 0x83, 0x84}));
}

TEST_F(AuWriter, UnopenablePathFails) {
  SampleAu sample;
  ASSERT_TRUE(sample.AllocateDataLengthMono(2));
  // The parent directories were never created, so the file cannot be opened for writing.
  EXPECT_FALSE(writer.Save(scratch.File("no/such/dir.au").c_str(), sample));
}

TEST_F(AuWriter, LengthWithoutABufferFails) {
  SampleAu sample;
  // Sets a length without allocating, so Save has to refuse instead of reading 100 bytes that are
  // not there.
  sample.SetLength(100);
  EXPECT_FALSE(writer.Save(scratch.File("nothing.au").c_str(), sample));
}

}  // namespace
