// bwtool sample: info, decode and convert on sound files the tests build
// byte by byte.
#include <gtest/gtest.h>

#include <cstdio>

#include "Fixtures.h"

namespace tooltest {
namespace {

// Feeds bwtool sample generated sound files and compares its text, exit status and raw output with
// values worked out from the same input. Two ramp generators supply repeatable sound data, which
// the file builders wrap as WAV, AU or VOC. The info tests check the reported properties, and the
// decode tests compare plain interleaved values. The convert tests use decode to read the
// converted file back, so they depend on both commands. The remaining tests cover input that
// cannot be read, a format that cannot be written, and one bad file among good ones.
std::string Ramp8(size_t count) {
  std::string bytes;
  // The cast keeps the low 8 bits, so index 36 gives 255 and index 37 gives 262 - 256 = 6. As 7 is
  // odd, 256 values in a row all differ before the ramp repeats.
  for (size_t index = 0; index < count; ++index) bytes.push_back(static_cast<char>(index * 7 + 3));
  return bytes;
}

std::vector<int16_t> Ramp16(size_t count) {
  std::vector<int16_t> values;
  for (size_t index = 0; index < count; ++index) {
    // Starts at -30000 and wraps when cut to 16 bits: index 50 gives 31850, index 51 gives 33087 -
    // 65536 = -32449. The data thus covers both signs and uses high and low bytes. The inner cast
    // keeps the subtraction signed.
    values.push_back(static_cast<int16_t>(static_cast<int>(index) * 1237 - 30000));
  }
  return values;
}

struct WavCase {
  const char* label;
  int channels;
  int bits;
  int rate;
  size_t frames;
};

void PrintTo(const WavCase& row, std::ostream* out) { *out << row.label; }

class SampleWavTest : public BwtoolTest, public ::testing::WithParamInterface<WavCase> {
 protected:
  // The data chunk: interleaved frames of distinct values.
  std::string Frames() const {
    const WavCase& c = GetParam();
    const size_t values = c.frames * c.channels;
    return c.bits == 8 ? Ramp8(values) : Pcm16(Ramp16(values));
  }
};

TEST_P(SampleWavTest, InfoDescribesWhatTheLibraryRead) {
  const WavCase& c = GetParam();
  WriteFile(Path("in.wav"), WavFile(c.channels, c.bits, c.rate, Frames(), "Named sound"));
  ToolResult result = Run({"sample", "info", "--json", Path("in.wav")});
  ASSERT_EQ(result.status, 0) << result.err;
  // The length leaves out the channel count: 64 frames of 16-bit stereo fill 256 bytes in the file
  // but are reported as 64 * 2 = 128.
  const size_t length = c.frames * (c.bits / 8);  // bytes per channel buffer
  const std::string expected =
      "{\"bits\": " + std::to_string(c.bits) + ", \"frequency\": " + std::to_string(c.rate) +
      ", \"stereo\": " + (c.channels == 2 ? "true" : "false") +
      ", \"signed\": " + (c.bits == 16 ? "true" : "false") +
      ", \"looped\": false, \"bidi\": false, \"length\": " + std::to_string(length) +
      ", \"samples\": " + std::to_string(c.frames) +
      ", \"volume\": 128, \"name\": \"Named sound\", \"loop_start\": ";
  // Compares only the start, since the text breaks off before the value of loop_start, which is
  // left open.
  ASSERT_EQ(result.out.compare(0, expected.size(), expected), 0) << result.out;
  EXPECT_NE(result.out.find("\"encoding\": \"" + std::to_string(c.bits) +
                            "-bit PCM\", \"channels\": " + std::to_string(c.channels) +
                            ", \"duration\": "),
            std::string::npos)
      << result.out;
  EXPECT_EQ(LineCount(result.out), 1);
}

TEST_P(SampleWavTest, InfoPrintsOneReadableLineByDefault) {
  const WavCase& c = GetParam();
  WriteFile(Path("in.wav"), WavFile(c.channels, c.bits, c.rate, Frames()));
  ToolResult result = Run({"sample", "info", Path("in.wav")});
  ASSERT_EQ(result.status, 0) << result.err;
  char duration[32];
  // Without the cast the integer division would give 0 for these short sounds. 300 frames at 11025
  // Hz are 0.0272 seconds, printed as "0.027 s".
  std::snprintf(duration, sizeof duration, "%.3f s", static_cast<double>(c.frames) / c.rate);
  const std::string expected =
      Path("in.wav") + ": WAV, " + std::to_string(c.bits) + "-bit PCM, " + std::to_string(c.bits) +
      (c.bits == 16 ? "-bit signed, " : "-bit unsigned, ") + std::to_string(c.rate) + " Hz, " +
      (c.channels == 2 ? "stereo, " : "mono, ") + duration + ", no loop\n";
  EXPECT_EQ(result.out, expected);
}

TEST_P(SampleWavTest, DecodeGivesBackTheInterleavedFrames) {
  const WavCase& c = GetParam();
  WriteFile(Path("in.wav"), WavFile(c.channels, c.bits, c.rate, Frames()));
  ToolResult result = Run({"sample", "decode", Path("in.wav"), Path("out.raw")});
  ASSERT_EQ(result.status, 0) << result.err;
  // The library holds a buffer per channel, so decode has to interleave stereo again. Neighbouring
  // ramp values differ, so swapped or shifted channels would show. Frames gives the same bytes on
  // every call, which makes the comparison valid.
  EXPECT_EQ(ReadFile(Path("out.raw")), Frames());
}

INSTANTIATE_TEST_SUITE_P(BwtoolWavLayouts, SampleWavTest,
                         ::testing::Values(WavCase{"Mono8", 1, 8, 11025, 300},
                                           WavCase{"Stereo8", 2, 8, 22050, 301},
                                           WavCase{"Mono16", 1, 16, 44100, 257},
                                           WavCase{"Stereo16", 2, 16, 48000, 64}),
                         ::testing::PrintToStringParamName());

TEST_F(BwtoolTest, SampleInfoEscapesAnyNameIntoValidJson) {
  WriteFile(Path("in.wav"), WavFile(1, 8, 8000, Ramp8(10), std::string("q\"b\\s\x01\xff\xc3\xa9")));
  ToolResult result = Run({"sample", "info", "--json", Path("in.wav")});
  ASSERT_EQ(result.status, 0) << result.err;
  EXPECT_NE(result.out.find("\"name\": \"q\\\"b\\\\s\\u0001\\u00ff\xc3\xa9\""), std::string::npos)
      << result.out;
}

TEST_F(BwtoolTest, SampleInfoOfAnAuFileReportsItsEncoding) {
  // Encoding 2 in an AU header means 8-bit linear PCM, so 100 bytes of mono are 100 samples.
  WriteFile(Path("in.au"), AuFile(2, 8000, Ramp8(100)));
  ToolResult result = Run({"sample", "info", "--json", Path("in.au")});
  ASSERT_EQ(result.status, 0) << result.err;
  const std::string expected = "{\"bits\": 8, \"frequency\": 8000, \"stereo\": false, ";
  EXPECT_EQ(result.out.compare(0, expected.size(), expected), 0) << result.out;
  EXPECT_NE(result.out.find("\"length\": 100, \"samples\": 100"), std::string::npos) << result.out;
}

TEST_F(BwtoolTest, SampleDecodeOfAnAuFileTurnsSignedBytesUnsigned) {
  const std::string signedBytes = Ramp8(64);
  WriteFile(Path("in.au"), AuFile(2, 8000, signedBytes));
  ASSERT_EQ(Run({"sample", "decode", Path("in.au"), Path("out.raw")}).status, 0);
  std::string expected = signedBytes;
  // Flipping the top bit adds 128 modulo 256, which moves signed values to the unsigned range: the
  // first ramp byte, 3, becomes 131.
  for (char& byte : expected) byte = static_cast<char>(byte ^ 0x80);
  EXPECT_EQ(ReadFile(Path("out.raw")), expected);
}

// A Creative Voice file: header, one sound block at 10000 Hz (time constant
// 0x9C), a continuation block, the terminator.
std::string VocFile(const std::string& first, const std::string& continuation) {
  ByteBuilder file;
  // The header is 19 + 1 + 2 + 2 + 2 = 26 bytes, and its first number says where the blocks start.
  // The last number checks the version: ~0x010A + 0x1234 is 0x1129 in 16 bits.
  file.Text("Creative Voice File").U8(0x1A).U16(26).U16(0x010A).U16(0x1129);
  // The length also counts the time constant and codec bytes that precede the sound. It is stored
  // in three bytes, lowest first: 300 values give 302, written as 2E 01 00. Sounds must stay below
  // 16 MB to fit.
  const uint32_t firstLength = static_cast<uint32_t>(first.size() + 2);
  file.U8(1).U8(firstLength & 0xFF).U8(firstLength >> 8 & 0xFF).U8(firstLength >> 16);
  // The rate is 1000000 / (256 - 0x9C) = 1000000 / 100 = 10000 Hz. Codec 0 is unsigned 8-bit, so
  // decode returns these bytes unchanged.
  file.U8(0x9C).U8(0).Bytes(first);
  const uint32_t nextLength = static_cast<uint32_t>(continuation.size());
  file.U8(2).U8(nextLength & 0xFF).U8(nextLength >> 8 & 0xFF).U8(nextLength >> 16);
  file.Bytes(continuation).U8(0);
  return file.Get();
}

TEST_F(BwtoolTest, SampleInfoAndDecodeOfAVocFileJoinItsBlocks) {
  WriteFile(Path("in.voc"), VocFile(Ramp8(300), PatternBytes(77, 5)));
  ToolResult info = Run({"sample", "info", "--json", Path("in.voc")});
  ASSERT_EQ(info.status, 0) << info.err;
  const std::string expected = "{\"bits\": 8, \"frequency\": 10000, \"stereo\": false, ";
  EXPECT_EQ(info.out.compare(0, expected.size(), expected), 0) << info.out;
  // 300 values from the first block and 77 from the continuation; a reader that stopped after one
  // block would report 300.
  EXPECT_NE(info.out.find("\"length\": 377, \"samples\": 377"), std::string::npos) << info.out;
  ASSERT_EQ(Run({"sample", "decode", Path("in.voc"), Path("out.raw")}).status, 0);
  EXPECT_EQ(ReadFile(Path("out.raw")), Ramp8(300) + PatternBytes(77, 5));
}

struct ConvertCase {
  const char* label;
  const char* extension;
  int bits;
};

void PrintTo(const ConvertCase& row, std::ostream* out) { *out << row.label; }

class SampleConvertTest : public BwtoolTest, public ::testing::WithParamInterface<ConvertCase> {};

TEST_P(SampleConvertTest, ConvertedFileHoldsTheSameValues) {
  const ConvertCase& c = GetParam();
  const std::string frames = c.bits == 8 ? Ramp8(500) : Pcm16(Ramp16(500));
  WriteFile(Path("in.wav"), WavFile(1, c.bits, 11025, frames));
  const std::string out = Path(std::string("out.") + c.extension);
  // No format is passed, so the tool has only the extension of the output name to go by.
  ToolResult converted = Run({"sample", "convert", Path("in.wav"), out});
  ASSERT_EQ(converted.status, 0) << converted.err;
  ASSERT_TRUE(Exists(out));
  ASSERT_EQ(Run({"sample", "decode", out, Path("decoded.raw")}).status, 0);
  // Compares values after decoding, not the stored bytes, because formats differ in how they store
  // them: AU and 8SVX hold signed 8-bit values, while decode writes unsigned ones.
  EXPECT_EQ(ReadFile(Path("decoded.raw")), frames);
}

INSTANTIATE_TEST_SUITE_P(
    BwtoolConvertFormats, SampleConvertTest,
    ::testing::Values(ConvertCase{"Wav8", "wav", 8}, ConvertCase{"Wav16", "wav", 16},
                      ConvertCase{"Svx8", "8svx", 8}, ConvertCase{"Au8", "au", 8},
                      ConvertCase{"Au16", "au", 16}, ConvertCase{"Iff8", "iff", 8},
                      ConvertCase{"Iff16", "iff", 16}, ConvertCase{"Raw8", "raw", 8}),
    ::testing::PrintToStringParamName());

struct UnreadableCase {
  const char* label;
  const char* name;
  std::string bytes;
  const char* message;
};

void PrintTo(const UnreadableCase& row, std::ostream* out) { *out << row.label; }

class SampleUnreadableTest : public BwtoolTest,
                             public ::testing::WithParamInterface<UnreadableCase> {};

TEST_P(SampleUnreadableTest, InfoExitsWithStatusOneAndAReason) {
  WriteFile(Path(GetParam().name), GetParam().bytes);
  ToolResult result = Run({"sample", "info", Path(GetParam().name)});
  EXPECT_EQ(result.status, 1);
  // The reason goes to stderr alone, so a script reading stdout gets no partial description.
  EXPECT_TRUE(result.out.empty()) << result.out;
  EXPECT_NE(result.err.find(GetParam().message), std::string::npos) << result.err;
}

// The built rows break off at chosen points. In WavFormatCutTo10Bytes the RIFF size 22 is 4 for
// "WAVE", 8 for the chunk's head and 10 for its body, so the sizes agree and only the fmt chunk is
// too short. VocHeaderOnly keeps just the 26 header bytes, without even the terminator.
INSTANTIATE_TEST_SUITE_P(
    BwtoolSampleFiles, SampleUnreadableTest,
    ::testing::Values(
        UnreadableCase{"UnknownExtension", "song.mp3", "ID3", "unknown sound format"},
        UnreadableCase{"NoExtension", "noextension", "RIFF", "unknown sound format"},
        UnreadableCase{"WavGarbage", "bad.wav", "this is not a wav file at all",
                       "not a valid .wav"},
        UnreadableCase{"WavTruncated", "cut.wav",
                       WavFile(1, 16, 8000, Pcm16(Ramp16(100))).substr(0, 30), "not a valid .wav"},
        UnreadableCase{"IffWrongForm", "bad.iff", "RIFF\0\0\0\0WAVE", "FORM not found."},
        UnreadableCase{"AuTruncatedHeader", "bad.au", ".snd\0\0", "not a valid .au"},
        UnreadableCase{"VocGarbage", "bad.voc", "Creative nonsense", "not a valid .voc"},
        // Headers with no sound after them are no empty sounds.
        UnreadableCase{"WavRiffHeaderOnly", "empty.wav",
                       ByteBuilder().Text("RIFF").U32(4).Text("WAVE").Get(), "(no fmt chunk)"},
        UnreadableCase{"WavFormatCutTo10Bytes", "cut.wav",
                       ByteBuilder()
                           .Text("RIFF")
                           .U32(22)
                           .Text("WAVEfmt ")
                           .U32(10)
                           .U16(1)
                           .U16(1)
                           .U32(22050)
                           .U16(22050)
                           .Get(),
                       "(fmt chunk too short)"},
        UnreadableCase{"SvxFormTypeOnly", "empty.8svx",
                       ByteBuilder().Text("FORM").U32BigEndian(4).Text("8SVX").Get(),
                       "(VHDR not found.)"},
        UnreadableCase{"VocHeaderOnly", "empty.voc", VocFile("", "").substr(0, 26),
                       "(No sound data in .VOC file!)"}),
    ::testing::PrintToStringParamName());

TEST_F(BwtoolTest, SampleConvertToAFormatTheLibraryOnlyReadsFails) {
  WriteFile(Path("in.au"), AuFile(2, 8000, Ramp8(10)));
  ToolResult result = Run({"sample", "convert", Path("in.au"), Path("out.voc")});
  EXPECT_EQ(result.status, 1);
  EXPECT_NE(result.err.find("writes only"), std::string::npos) << result.err;
  // The refusal must not leave an empty or partial output file behind.
  EXPECT_FALSE(Exists(Path("out.voc")));
}

// Every file is described; the one the library does not read is named with
// its encoding on stderr, and the status says that one failed.
TEST_F(BwtoolTest, SampleInfoOfSeveralFilesDescribesEachAndNamesAnUnreadEncoding) {
  WriteFile(Path("a.wav"), WavFile(1, 8, 8000, Ramp8(80)));
  WriteFile(Path("deep.wav"), WavFile(1, 24, 8000, Ramp8(300)));
  WriteFile(Path("b.au"), AuFile(2, 8000, Ramp8(40)));
  // The unreadable file stands in the middle, so the line for b.au shows that the tool goes on
  // after a failure.
  ToolResult result = Run({"sample", "info", Path("a.wav"), Path("deep.wav"), Path("b.au")});
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(LineCount(result.out), 2) << result.out;
  // Position 0 requires a.wav to come first, as on the command line. Its 80 values at 8000 Hz make
  // 0.010 s.
  EXPECT_EQ(result.out.find(Path("a.wav") + ": WAV, 8-bit PCM, 8-bit unsigned, 8000 Hz, mono, "
                                            "0.010 s, no loop\n"),
            0u)
      << result.out;
  EXPECT_NE(result.out.find(Path("b.au") + ": AU, 8-bit PCM"), std::string::npos) << result.out;
  EXPECT_NE(
      result.err.find("cannot read " + Path("deep.wav") + ": unsupported WAV encoding: 24-bit PCM"),
      std::string::npos)
      << result.err;
}

}  // namespace
}  // namespace tooltest
