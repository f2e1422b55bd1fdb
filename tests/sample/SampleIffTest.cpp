// The IFF 8SVX/16SV reader and writer: header fields, names, delta-compressed
// bodies, host-order 16-bit values, the exact written layout, and the
// exceptions of damaged files.
#include <gtest/gtest.h>

#include <cstring>
#include <ostream>
#include <string>

#include "brindlewick/sample.h"
#include "sample/SampleTestSupport.h"

namespace {

using bw::internal::SampleIff;
using namespace sampletest;

// The fields add up to the 20 bytes of a VHDR chunk. The second one, the repeat length, is fixed
// at 0, so these sounds have no loop; the loop tests build their header by hand.
Bytes VoiceHeader(uint32_t oneShot, unsigned rate, unsigned compression, uint32_t volume) {
  return ByteBuilder()
      .Be32(oneShot)
      .Be32(0)
      .Be32(0)
      .Be16(rate)
      .U8(1)
      .U8(compression)
      .Be32(volume)
      .bytes;
}

// Joins ready-made chunks and then patches the size with the file length less 8. Without chunks
// the result is 12 bytes long with size 4.
Bytes Form(const std::string& type, const std::vector<Bytes>& chunks) {
  ByteBuilder file;
  file.Text("FORM").Be32(0).Text(type);
  for (const Bytes& chunk : chunks) file.Append(chunk);
  file.PatchBe32(4, static_cast<uint32_t>(file.Size() - 8));
  return file.bytes;
}

Bytes Chunk(const std::string& id, const Bytes& data) { return RiffChunk(id, data, true); }

// Turns signed 8-bit values into unsigned ones and back, since flipping the top bit twice changes
// nothing: 0x00 becomes 0x80, 0x7F becomes 0xFF and 0x80 becomes 0x00. The argument is a copy, so
// the caller's bytes stay as they were.
Bytes Flipped(Bytes bytes) {
  for (unsigned char& byte : bytes) byte ^= 0x80;
  return bytes;
}

// gtest builds a new fixture for each test, so the sample starts with its defaults, and a test may
// change it before calling Load.
class IffReader : public ::testing::Test {
 protected:
  // Exceptions from the reader pass through to the caller, which the damaged-file tests depend on.
  bool Load(const Bytes& bytes) {
    path = scratch.File("sound.iff");
    WriteFile(path, bytes);
    return sample.Load(path.c_str());
  }
  // Covers the first channel only; the length is in bytes, also for 16-bit sounds.
  Bytes Data() const { return Bytes(sample.GetData0(), sample.GetData0() + sample.GetLength()); }
  ScratchDirectory scratch;
  std::string path;
  SampleIff sample;
};

// The file's volume is a fraction of 0x10000 and the sample's a number up to 64 here, so full
// volume gives 0x10000 / 1024 = 64.
TEST_F(IffReader, Reads8svxWithRateVolumeAndSignedBody) {
  const Bytes body = Ramp(100, 0, 5);
  ASSERT_TRUE(
      Load(Form("8SVX", {Chunk("VHDR", VoiceHeader(100, 8363, 0, 0x10000)), Chunk("BODY", body)})));
  EXPECT_TRUE(sample.Is8Bit());
  EXPECT_EQ(sample.GetFrequency(), 8363);
  EXPECT_EQ(sample.GetVolume(), 64);
  EXPECT_EQ(sample.GetLength(), 100u);
  EXPECT_EQ(Data(), Flipped(body));
}

// 0x0102 would become 0x0201 if the bytes were left unswapped on a little-endian host. A rate of 0
// gives 22048 for 16-bit data, twice the 8-bit default, and a volume of 0 leaves the sample's 128
// alone.
TEST_F(IffReader, Reads16svBigEndianValuesIntoHostOrderWithTheDefaultRate) {
  const Bytes body = ByteBuilder().Be16(0x0102).Be16(0xFFFF).Be16(0x8000).bytes;
  ASSERT_TRUE(Load(Form("16SV", {Chunk("VHDR", VoiceHeader(3, 0, 0, 0)), Chunk("BODY", body)})));
  EXPECT_TRUE(sample.Is16Bit());
  EXPECT_TRUE(sample.IsSigned());
  EXPECT_EQ(sample.GetFrequency(), 22048);
  EXPECT_EQ(sample.GetVolume(), 128);
  EXPECT_EQ(HostValues(sample.GetData0(), sample.GetLength()),
            (std::vector<int16_t>{0x0102, -1, -32768}));
}

TEST_F(IffReader, VoiceHeaderWithoutRateOrVolumeGivesTheDefaultRateAndKeepsTheVolume) {
  // Set before loading, so that a reader which stored the header's 0 or reset the volume would be
  // noticed.
  sample.SetVolume(90);
  ASSERT_TRUE(Load(Form("8SVX", {Chunk("VHDR", VoiceHeader(4, 0, 0, 0)),
                                 Chunk("BODY", Bytes{0x00, 0x7F, 0x80, 0x01})})));
  EXPECT_EQ(sample.GetFrequency(), 11024);
  EXPECT_EQ(sample.GetVolume(), 90);
  EXPECT_EQ(Data(), (Bytes{0x80, 0xFF, 0x00, 0x81}));
}

// A BODY of no values after a voice header is the empty sound sox reads too.
TEST_F(IffReader, EmptyBodyIsAnEmptySound) {
  // Only a BODY chunk that is present counts as an empty sound; a voice header with no BODY at all
  // throws "BODY not found.", as the damaged files show.
  ASSERT_TRUE(Load(Form("8SVX", {Chunk("VHDR", VoiceHeader(0, 8000, 0, 0)), Chunk("BODY", {})})));
  EXPECT_EQ(sample.GetFrequency(), 8000);
  EXPECT_EQ(sample.GetLength(), 0u);
}

// The pad byte after an odd body aligns the next chunk; it is not a value.
TEST_F(IffReader, OddBodyStopsBeforeItsPadByte) {
  // The NAME chunk comes last to show that reading goes on after the body. Without skipping the
  // pad byte its id would be read one byte early and the name lost.
  ASSERT_TRUE(Load(
      Form("8SVX", {Chunk("VHDR", VoiceHeader(3, 8000, 0, 0)),
                    Chunk("BODY", Bytes{0x10, 0x20, 0x30}), Chunk("NAME", Bytes{'p', 'a', 'd'})})));
  EXPECT_EQ(Data(), (Bytes{0x90, 0xA0, 0xB0}));
  EXPECT_EQ(sample.GetName(), "pad");
}

struct DeltaBody {
  unsigned compression;
  Bytes body;
  Bytes decoded;
};

void PrintTo(const DeltaBody& value, std::ostream* out) {
  *out << "compression " << value.compression << ", " << value.body.size() << " bytes";
}

class IffDelta : public IffReader, public ::testing::WithParamInterface<DeltaBody> {};

// A compressed body of size n holds n / 2 input bytes; they decode into
// 2 * (n/2 - 1) values and the last two repeat the final value.
TEST_P(IffDelta, DecodesHalfTheBodyIntoTheUnsignedForm) {
  // The first input byte is the start value and yields no output; each later one holds two steps,
  // high half first. The rest of the body is ignored, but its size still sets the number of
  // values.
  Bytes body = GetParam().body;
  ASSERT_TRUE(Load(Form("8SVX", {Chunk("VHDR", VoiceHeader(0, 8000, GetParam().compression, 0)),
                                 Chunk("BODY", body)})));
  EXPECT_EQ(Data(), GetParam().decoded);
}

// In the first row 4 body bytes give 2 input bytes, 0x00 and 0xF0. From 0, code F adds 21 (0x15,
// unsigned 0x95) and code 0 subtracts 34, giving -13 (0xF3, unsigned 0x73), which is then repeated
// twice. In the second row the start is 16, code 9 adds 1 (0x91) and code F adds 64 (0xD1). The
// third row has its only large step in the ignored half.
INSTANTIATE_TEST_SUITE_P(
    Codings, IffDelta,
    ::testing::Values(
        DeltaBody{1, {0x00, 0xF0, 0x88, 0x88}, {0x95, 0x73, 0x73, 0x73}},
        DeltaBody{2, {0x10, 0x9F, 0xAA, 0xBB}, {0x91, 0xD1, 0xD1, 0xD1}},
        DeltaBody{1, {0x00, 0x88, 0xF0, 0x11}, {0x80, 0x80, 0x80, 0x80}},
        DeltaBody{1, {0x00, 0xF0, 0x88, 0x00, 0xFF, 0x00}, {0x95, 0x73, 0x73, 0x73, 0x73, 0x73}}),
    [](const auto& info) {
      return std::string(info.param.compression == 1 ? "Fibonacci" : "Exponential") +
             std::to_string(info.index);
    });

// Of the 50 input bytes one is the start value and 49 carry two steps each, which makes 98 values
// from 1 to 98. The last two of the 100 are repeats, so the loop stops before them. The header's
// length of 0 plays no part.
TEST_F(IffReader, FibonacciBodyOf100BytesGives100Values) {
  Bytes body(100, 0x99);  // +1 +1 per byte
  body[0] = 0;
  ASSERT_TRUE(Load(Form("8SVX", {Chunk("VHDR", VoiceHeader(0, 8000, 1, 0)), Chunk("BODY", body)})));
  ASSERT_EQ(sample.GetLength(), 100u);
  for (size_t index = 0; index < 98; ++index) {
    ASSERT_EQ(sample.GetData0()[index], static_cast<unsigned char>((index + 1) ^ 0x80)) << index;
  }
}

// Both NAME (5 bytes) and ANNO (7) are odd, so a pad byte missed in a known or an unknown chunk
// would hide the voice header.
TEST_F(IffReader, OddNameIsPaddedAndUnknownChunksAreSkipped) {
  ASSERT_TRUE(
      Load(Form("8SVX", {Chunk("NAME", Bytes{'b', 'o', 'o', 'm', '!'}),
                         Chunk("ANNO", Bytes{'h', 'e', 'l', 'l', 'o', '.', '.'}),
                         Chunk("VHDR", VoiceHeader(2, 16000, 0, 0)), Chunk("BODY", Bytes{1, 2})})));
  EXPECT_EQ(sample.GetName(), "boom!");
  EXPECT_EQ(sample.GetFrequency(), 16000);
  EXPECT_EQ(Data(), (Bytes{0x81, 0x82}));
}

TEST_F(IffReader, NameStopsAtItsFirstZeroByte) {
  ASSERT_TRUE(
      Load(Form("8SVX", {Chunk("NAME", Bytes{'h', 'a', 't', 0, 'x', 'y'}),
                         Chunk("VHDR", VoiceHeader(1, 8000, 0, 0)), Chunk("BODY", Bytes{1})})));
  EXPECT_EQ(sample.GetName(), "hat");
}

// Built by hand because both sizes have to be false. The body is cut to the 30 bytes present,
// while a NAME chunk that is too large throws instead.
TEST_F(IffReader, BodyClaimingMoreThanTheFileHoldsIsBoundedByTheFile) {
  ByteBuilder file;
  file.Text("FORM").Be32(0xFFFFFFF0u).Text("8SVX");
  file.Append(Chunk("VHDR", VoiceHeader(30, 8000, 0, 0)));
  file.Text("BODY").Be32(0x7FFFFFF0u).Append(Ramp(30));
  ASSERT_TRUE(Load(file.bytes));
  EXPECT_EQ(Data(), Flipped(Ramp(30)));
}

struct DamagedIff {
  const char* name;
  Bytes file;
  Thrown thrown;
  const char* message;
};

void PrintTo(const DamagedIff& value, std::ostream* out) { *out << value.name; }

class IffDamaged : public IffReader, public ::testing::WithParamInterface<DamagedIff> {};

// The result of Load is not looked at, since each row must end in an exception of the given kind
// with exactly the given text.
TEST_P(IffDamaged, ThrowsTheNamedException) {
  const DamagedIff& row = GetParam();
  ExpectThrown([&] { Load(row.file); }, row.thrown, row.message);
}

// The rows cut the file at successive points: before the id, in the FORM size, in the type, in a
// chunk id, in a chunk size and in the chunk data. A cut chunk size reports "fread error", the
// other cuts "read error". The order of chunks matters too: a BODY is refused when no VHDR came
// before it, even if one follows.
std::vector<DamagedIff> DamagedIffs() {
  return {
      {"Empty", {}, Thrown::AccessFailure, "read error"},
      {"RiffFile", ByteBuilder().Text("RIFF").Le32(4).Text("WAVE").bytes, Thrown::InvalidData,
       "FORM not found."},
      {"FormSizeCutShort", ByteBuilder().Text("FORM").U8(0).bytes, Thrown::AccessFailure,
       "read error"},
      {"FormTypeCutShort", ByteBuilder().Text("FORM").Be32(4).Text("8S").bytes,
       Thrown::AccessFailure, "read error"},
      {"AiffForm", Form("AIFF", {}), Thrown::Unsupported, "Unknown IFF sample format"},
      {"ChunkSizeCutShort",
       ByteBuilder().Text("FORM").Be32(10).Text("8SVX").Text("BODY").U8(0).bytes,
       Thrown::AccessFailure, "fread error"},
      {"IdCutShort", ByteBuilder().Text("FORM").Be32(10).Text("8SVX").Text("BO").bytes,
       Thrown::AccessFailure, "read error"},
      {"NameLargerThanFile",
       ByteBuilder()
           .Text("FORM")
           .Be32(10)
           .Text("8SVX")
           .Text("NAME")
           .Be32(0x7FFFFFFF)
           .Text("ab")
           .bytes,
       Thrown::AccessFailure, "read error"},
      {"VoiceHeaderCutShort", Form("8SVX", {Chunk("VHDR", Bytes(10, 0))}), Thrown::AccessFailure,
       "read error"},
      {"CompressionThree",
       Form("8SVX", {Chunk("VHDR", VoiceHeader(0, 8000, 3, 0)), Chunk("BODY", Ramp(8))}),
       Thrown::Unsupported, "Unknown IFF compression"},
      // No sound is not an empty sound: sox refuses these too.
      {"FormTypeOnly", Form("8SVX", {}), Thrown::InvalidData, "VHDR not found."},
      {"BodyWithoutVoiceHeader", Form("8SVX", {Chunk("BODY", Ramp(8))}), Thrown::InvalidData,
       "VHDR not found."},
      {"BodyBeforeVoiceHeader",
       Form("8SVX", {Chunk("BODY", Ramp(8)), Chunk("VHDR", VoiceHeader(8, 8000, 0, 0))}),
       Thrown::InvalidData, "VHDR not found."},
      {"VoiceHeaderWithoutBody", Form("16SV", {Chunk("VHDR", VoiceHeader(0, 8000, 0, 0))}),
       Thrown::InvalidData, "BODY not found."},
  };
}

INSTANTIATE_TEST_SUITE_P(Files, IffDamaged, ::testing::ValuesIn(DamagedIffs()),
                         [](const auto& info) { return std::string(info.param.name); });

// Called on the reader directly, a missing file throws; through LoadByFactory the same case gives
// null.
TEST(IffReaderFiles, MissingFileNamesThePathInTheMessage) {
  ScratchDirectory scratch;
  SampleIff iff;
  const std::string path = scratch.File("absent.iff");
  try {
    iff.Load(path.c_str());
    FAIL() << "expected EAccessFailure";
  } catch (EAccessFailure& error) {
    EXPECT_EQ(std::string(error.Message), "Error opening " + path);
  }
}

// The object that writes and the sample it writes are separate: Save takes the sound, name and
// rate from its argument.
class IffWriter : public ::testing::Test {
 protected:
  ScratchDirectory scratch;
  SampleIff writer;
};

TEST_F(IffWriter, Writes8BitSampleAsFormNameVoiceHeaderAndBody) {
  SampleIff sample;
  ASSERT_TRUE(sample.AllocateDataLengthMono(10));
  const Bytes values = Ramp(10, 0x7B);
  std::memcpy(sample.GetData0(), values.data(), 10);
  sample.SetName("abc");
  sample.SetFrequency(11025);
  const std::string path = scratch.File("out.iff");
  ASSERT_TRUE(writer.Save(path.c_str(), sample));
  ByteBuilder expected;
  // The FORM size 80 is 4 for the type, 30 for NAME, 28 for VHDR and 18 for BODY. The name field
  // has a fixed 22 bytes, so "abc" is followed by 19 zeros.
  expected.Text("FORM").Be32(80).Text("8SVX").Text("NAME").Be32(22).Text("abc").Fill(19, 0);
  expected.Text("VHDR").Be32(20).Be32(10).Be32(0).Be32(0).Be16(11025).U8(0).U8(0).Be32(0xFFFF);
  expected.Text("BODY").Be32(10).Append(Flipped(values));
  EXPECT_EQ(ReadFile(path), expected.bytes);
  // The file holds signed values, so this checks that the conversion leaves the caller's sample as
  // it was.
  EXPECT_EQ(Bytes(sample.GetData0(), sample.GetData0() + 10), values);
}

// The two names differ where the 22-byte field cuts the text. All 22 may be characters, so the
// reader cannot count on a zero byte at the end.
struct RoundTrip {
  bool sixteenBit;
  int rate;
  std::string name;
  std::string expectedName;
};

void PrintTo(const RoundTrip& value, std::ostream* out) {
  *out << (value.sixteenBit ? "16-bit" : "8-bit") << " at " << value.rate;
}

class IffRoundTrip : public IffWriter, public ::testing::WithParamInterface<RoundTrip> {};

TEST_P(IffRoundTrip, LoadGivesBackWhatWasSaved) {
  SampleIff sample;
  const Bytes values = Ramp(64, 0x10, 9);
  ASSERT_TRUE(sample.AllocateDataLengthMono(64));
  std::memcpy(sample.GetData0(), values.data(), 64);
  // The same 64 bytes are now taken as 32 values of 16 bits; the length stays 64 because it counts
  // bytes.
  if (GetParam().sixteenBit) sample.Set16Bit();
  sample.SetFrequency(GetParam().rate);
  sample.SetName(GetParam().name);
  const std::string path = scratch.File("trip.iff");
  ASSERT_TRUE(writer.Save(path.c_str(), sample));
  SampleIff loaded;
  ASSERT_TRUE(loaded.Load(path.c_str()));
  EXPECT_EQ(loaded.GetLength(), 64u);
  EXPECT_EQ(loaded.Is16Bit(), GetParam().sixteenBit);
  EXPECT_EQ(loaded.GetFrequency(), GetParam().rate);
  EXPECT_EQ(loaded.GetName(), GetParam().expectedName);
  // The writer stores full volume as 0xFFFF, just below 0x10000, and 65535 / 1024 rounds down to
  // 63.
  EXPECT_EQ(loaded.GetVolume(), 63);
  EXPECT_EQ(Bytes(loaded.GetData0(), loaded.GetData0() + 64), values);
}

INSTANTIATE_TEST_SUITE_P(Rows, IffRoundTrip,
                         ::testing::Values(RoundTrip{false, 11025, "abc", "abc"},
                                           RoundTrip{true, 44100, "snare", "snare"},
                                           RoundTrip{false, 8000, "a name longer than twenty-two",
                                                     "a name longer than twe"},
                                           RoundTrip{true, 22050, "", ""}),
                         [](const auto& info) {
                           return std::string(info.param.sixteenBit ? "Bits16" : "Bits8") + "Rate" +
                                  std::to_string(info.param.rate);
                         });

// The repeat part after the one-shot part is the loop, in values.
TEST_F(IffWriter, LoopIsReadFromTheVoiceHeaderAndWrittenBack) {
  ScratchDirectory files;
  const std::string source = files.File("loop.8svx");
  ByteBuilder header;
  // The loop starts after the 20 one-shot values and ends at 20 + 12 = 32, inside the 40 values of
  // the body.
  header.Be32(20).Be32(12).Be32(0).Be16(8000).U8(1).U8(0).Be32(0x10000);
  WriteFile(source, Form("8SVX", {Chunk("VHDR", header.bytes), Chunk("BODY", Ramp(40))}));
  SampleIff sample;
  ASSERT_TRUE(sample.Load(source.c_str()));
  EXPECT_TRUE(sample.IsLooped());
  EXPECT_EQ(sample.GetLoopStart(), 20u);
  EXPECT_EQ(sample.GetLoopEnd(), 32u);

  const std::string copy = files.File("copy.8svx");
  ASSERT_TRUE(writer.Save(copy.c_str(), sample));
  const Bytes written = ReadFile(copy);
  // VHDR follows FORM, the form type and the 22-byte NAME chunk.
  const size_t voiceHeader = 12 + 8 + 22 + 8;
  // These 8 bytes are the one-shot and repeat lengths. With a loop the one-shot field holds the
  // loop start, not the whole length as for a sample without one.
  EXPECT_EQ(Bytes(written.begin() + voiceHeader, written.begin() + voiceHeader + 8),
            ByteBuilder().Be32(20).Be32(12).bytes);
  SampleIff reloaded;
  ASSERT_TRUE(reloaded.Load(copy.c_str()));
  EXPECT_TRUE(reloaded.IsLooped());
  EXPECT_EQ(reloaded.GetLoopStart(), 20u);
  EXPECT_EQ(reloaded.GetLoopEnd(), 32u);
}

// A repeat of 100 would end at 120 in a body of 40 values. The loop is dropped in that case, but
// the sound still loads.
TEST_F(IffWriter, NoRepeatPartOrALoopPastTheEndMeansNoLoop) {
  ScratchDirectory files;
  for (uint32_t repeat : {0u, 100u}) {
    const std::string path = files.File("plain.8svx");
    ByteBuilder header;
    header.Be32(20).Be32(repeat).Be32(0).Be16(8000).U8(1).U8(0).Be32(0x10000);
    WriteFile(path, Form("8SVX", {Chunk("VHDR", header.bytes), Chunk("BODY", Ramp(40))}));
    SampleIff sample;
    ASSERT_TRUE(sample.Load(path.c_str()));
    EXPECT_FALSE(sample.IsLooped()) << repeat;
  }
}

// CHAN 6: the left channel's values, then the right channel's.
TEST_F(IffWriter, StereoIsWrittenAsTwoBodiesAfterAChannelChunkAndReadBack) {
  SampleIff sample;
  // Unlike the mono call used elsewhere, this provides both channel buffers, which the copies
  // below need; SetStereo then marks the sample as having two channels.
  ASSERT_TRUE(sample.AllocateDataLength(5));
  const Bytes left = Ramp(5, 1, 1);
  const Bytes right = Ramp(5, 200, 2);
  std::memcpy(sample.GetData0(), left.data(), 5);
  std::memcpy(sample.GetData1(), right.data(), 5);
  sample.SetStereo();
  sample.SetFrequency(8000);
  const std::string path = scratch.File("stereo.8svx");
  ASSERT_TRUE(writer.Save(path.c_str(), sample));
  const Bytes written = ReadFile(path);
  ByteBuilder tail;
  // One BODY chunk holds both channels, so its size is 10 for 5 values each.
  tail.Text("CHAN").Be32(4).Be32(6).Text("BODY").Be32(10).Append(Flipped(left));
  tail.Append(Flipped(right));
  // Stops the test before the subtraction below could go in front of the buffer's start.
  ASSERT_GE(written.size(), tail.Size());
  EXPECT_EQ(Bytes(written.end() - static_cast<long>(tail.Size()), written.end()), tail.bytes);
  SampleIff loaded;
  ASSERT_TRUE(loaded.Load(path.c_str()));
  EXPECT_TRUE(loaded.IsStereo());
  ASSERT_EQ(loaded.GetLength(), 5u);
  EXPECT_EQ(Bytes(loaded.GetData0(), loaded.GetData0() + 5), left);
  EXPECT_EQ(Bytes(loaded.GetData1(), loaded.GetData1() + 5), right);
}

// The two values enter in host order as 4 bytes. The file size is 12 for the FORM header, 30 for
// NAME, 28 for VHDR and 12 for BODY, 82 in all, and -2 appears as FF FE.
TEST_F(IffWriter, Writes16BitValuesBigEndian) {
  SampleIff sample;
  const std::vector<int16_t> values = {0x1234, -2};
  ASSERT_TRUE(sample.AllocateDataLengthMono(4));
  std::memcpy(sample.GetData0(), values.data(), 4);
  sample.Set16Bit();
  const std::string path = scratch.File("out16.iff");
  ASSERT_TRUE(writer.Save(path.c_str(), sample));
  const Bytes file = ReadFile(path);
  ASSERT_EQ(file.size(), 82u);
  EXPECT_EQ(Bytes(file.begin() + 8, file.begin() + 12), (Bytes{'1', '6', 'S', 'V'}));
  EXPECT_EQ(Bytes(file.end() - 4, file.end()), (Bytes{0x12, 0x34, 0xFF, 0xFE}));
}

// Save itself throws here; SaveByFactory is what turns such an exception into false.
TEST_F(IffWriter, UnopenablePathThrowsWithThePath) {
  SampleIff sample;
  const std::string path = scratch.File("no/such/out.iff");
  try {
    writer.Save(path.c_str(), sample);
    FAIL() << "expected EAccessFailure";
  } catch (EAccessFailure& error) {
    EXPECT_EQ(std::string(error.Message), "Couldn't open " + path);
  }
}

}  // namespace
