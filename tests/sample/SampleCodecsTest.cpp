// The shared codecs: swaps, the G.711 expansions over all 256 bytes against
// the formula written out here, the 8SVX delta decoders and IMA ADPCM.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <ostream>
#include <vector>

#include "sample/SampleCodecs.h"
#include "sample/SampleTestSupport.h"

namespace {

using namespace bw::internal;
using Bytes = std::vector<unsigned char>;

// ITU-T G.711 expansions, written independently of the library's tables.
int ReferenceMuLaw(unsigned char encoded) {
  // Mu-law bytes are stored inverted, so the fields are read from the complement. Byte 0x00
  // becomes 0xFF: sign set, exponent 7, mantissa 15, and (120 + 132) * 128 - 132 = 32124, returned
  // as -32124.
  const int complemented = ~encoded & 0xFF;
  const int sign = complemented & 0x80;
  const int exponent = (complemented >> 4) & 0x07;
  const int mantissa = complemented & 0x0F;
  // The bias 0x84 is added before scaling and taken off afterwards, so zero comes out exactly:
  // byte 0xFF has exponent and mantissa 0 and gives 132 - 132 = 0.
  const int magnitude = ((mantissa << 3) + 0x84) * (1 << exponent) - 0x84;
  return sign ? -magnitude : magnitude;
}

int ReferenceALaw(unsigned char encoded) {
  // A-law stores alternate bits inverted; the XOR with 0x55 restores them before the fields are
  // read.
  const int toggled = encoded ^ 0x55;
  const int exponent = (toggled >> 4) & 0x07;
  const int mantissa = toggled & 0x0F;
  // Segment 0 has no implicit leading bit; the others add 0x100 and shift by exponent - 1. The 8
  // places the result mid-interval, so A-law has no zero: 0xD5 gives 8 and 0x55 gives -8. At the
  // top, 0xAA toggles to 0xFF and gives (240 + 264) << 6 = 32256.
  int magnitude = exponent == 0 ? (mantissa << 4) + 8 : ((mantissa << 4) + 0x108) << (exponent - 1);
  // A set sign bit means positive here, the opposite of the test on the complemented byte in
  // ReferenceMuLaw.
  return (toggled & 0x80) ? magnitude : -magnitude;
}

// Runs a library expansion into storage sized beforehand, one 16-bit value per encoded byte. The
// converters take the address of the output pointer, but the result is read from `values`, so they
// must write into the buffer they are given.
std::vector<int16_t> Expand(bool muLaw, const std::vector<unsigned char>& input) {
  std::vector<int16_t> values(input.size());
  unsigned char* output = reinterpret_cast<unsigned char*>(values.data());
  // EXPECT rather than ASSERT, because gtest's fatal assertions return without a value and do not
  // compile in a function that returns one.
  EXPECT_TRUE(muLaw ? ConvertMuLaw(input.data(), &output, input.size())
                    : ConvertALaw(input.data(), &output, input.size()));
  return values;
}

TEST(SampleCodecs, Swap32ReversesTheFourBytes) {
  // Going through memcpy checks the order of bytes in memory, which holds on a host of either
  // endianness; the last check covers the numeric result.
  const unsigned char bytes[4] = {0x11, 0x22, 0x33, 0x44};
  uint32_t value;
  std::memcpy(&value, bytes, 4);
  const uint32_t swapped = SwapUint32(value);
  unsigned char out[4];
  std::memcpy(out, &swapped, 4);
  EXPECT_EQ(out[0], 0x44);
  EXPECT_EQ(out[1], 0x33);
  EXPECT_EQ(out[2], 0x22);
  EXPECT_EQ(out[3], 0x11);
  EXPECT_EQ(SwapUint32(0x12345678u), 0x78563412u);
}

TEST(SampleCodecs, Swap16ExchangesTheLowBytesAndClearsTheUpperHalf) {
  EXPECT_EQ(SwapUint16(0x1122u), 0x2211u);
  EXPECT_EQ(SwapUint16(0xABCD1122u), 0x2211u);
  EXPECT_EQ(SwapUint16(0x00FFu), 0xFF00u);
}

TEST(SampleCodecs, MuLawMatchesG711ForEveryByte) {
  std::vector<unsigned char> all(256);
  // The counter is an int because an unsigned char would wrap from 255 to 0 and the loop would not
  // end.
  for (int index = 0; index < 256; ++index) all[index] = static_cast<unsigned char>(index);
  const std::vector<int16_t> values = Expand(true, all);
  for (int index = 0; index < 256; ++index) {
    EXPECT_EQ(values[index], ReferenceMuLaw(static_cast<unsigned char>(index))) << "byte " << index;
  }
}

TEST(SampleCodecs, ALawMatchesG711ForEveryByte) {
  std::vector<unsigned char> all(256);
  for (int index = 0; index < 256; ++index) all[index] = static_cast<unsigned char>(index);
  const std::vector<int16_t> values = Expand(false, all);
  for (int index = 0; index < 256; ++index) {
    EXPECT_EQ(values[index], ReferenceALaw(static_cast<unsigned char>(index))) << "byte " << index;
  }
}

struct CompandCase {
  bool muLaw;
  unsigned char encoded;
  int16_t expected;
};

// gtest finds PrintTo by argument-dependent lookup, so it has to stay in the namespace of the
// type. The cast to int prints the byte as a number instead of a character.
void PrintTo(const CompandCase& value, std::ostream* out) {
  *out << (value.muLaw ? "mu-law " : "A-law ") << int(value.encoded);
}

class CompandingExamples : public ::testing::TestWithParam<CompandCase> {};

TEST_P(CompandingExamples, ExpandsKnownBytes) {
  EXPECT_EQ(Expand(GetParam().muLaw, {GetParam().encoded})[0], GetParam().expected);
}

// Literal results that guard against an error shared by the library and the reference formulas:
// both extremes of each law, and the bytes around zero, where mu-law yields 0 twice and A-law
// yields 8 and -8.
INSTANTIATE_TEST_SUITE_P(
    G711, CompandingExamples,
    ::testing::Values(CompandCase{true, 0x00, -32124}, CompandCase{true, 0x80, 32124},
                      CompandCase{true, 0x7F, 0}, CompandCase{true, 0xFF, 0},
                      CompandCase{true, 0x7E, -8}, CompandCase{false, 0xD5, 8},
                      CompandCase{false, 0x55, -8}, CompandCase{false, 0xAA, 32256},
                      CompandCase{false, 0x2A, -32256}),
    [](const auto& info) {
      // gtest needs unique names of letters, digits and underscores; law plus byte value is enough
      // as long as no byte is listed twice for one law.
      return std::string(info.param.muLaw ? "MuLaw" : "ALaw") + std::to_string(info.param.encoded);
    });

TEST(SampleCodecs, StereoExpansionSplitsFramesThroughTheTable) {
  // Three frames of left byte then right byte: (FF, 00), (80, 7E), (00, FF). The last argument
  // counts frames, not bytes, and the two channels differ in each frame, so exchanged outputs
  // would fail.
  const unsigned char input[6] = {0xFF, 0x00, 0x80, 0x7E, 0x00, 0xFF};
  int16_t left[3];
  int16_t right[3];
  ExpandStereo(input, MuLawTable(), left, right, 3);
  EXPECT_EQ(left[0], 0);
  EXPECT_EQ(right[0], -32124);
  EXPECT_EQ(left[1], 32124);
  EXPECT_EQ(right[1], -8);
  EXPECT_EQ(left[2], -32124);
  EXPECT_EQ(right[2], 0);
}

// The first input byte is the signed starting value, and each later byte holds two delta codes,
// high nibble first. Expected bytes are unsigned, that is the running sum plus 128.
struct DeltaCase {
  bool fibonacci;
  std::vector<unsigned char> input;
  std::vector<unsigned char> expected;
};

void PrintTo(const DeltaCase& value, std::ostream* out) {
  *out << (value.fibonacci ? "Fibonacci, " : "exponential, ") << value.input.size() << " bytes";
}

class DeltaDecoding : public ::testing::TestWithParam<DeltaCase> {};

TEST_P(DeltaDecoding, ProducesUnsignedRunningSums) {
  const DeltaCase& row = GetParam();
  // Four spare bytes filled with 0xEE act as a guard behind the result. They also keep the check
  // of the byte after the result inside the vector when the expected output is empty.
  std::vector<unsigned char> output(row.expected.size() + 4, 0xEE);
  unsigned char* out = output.data();
  const bool decoded = row.fibonacci
                           ? DecodeFibonacciDelta(row.input.data(), &out, row.input.size())
                           : DecodeExponentialDelta(row.input.data(), &out, row.input.size());
  EXPECT_TRUE(decoded);
  EXPECT_EQ(std::vector<unsigned char>(output.begin(), output.begin() + row.expected.size()),
            row.expected);
  // Nothing is written beyond the decoded values.
  EXPECT_EQ(output[row.expected.size()], 0xEE);
}

// In the second row the start is 0: nibble F adds 21, giving 149 = 0x95, then nibble 0 subtracts
// 34, giving -13 + 128 = 115 = 0x73. The exponential row starts at 16: 9 adds 1 and F adds 64,
// giving 0x91 and 0xD1. A lone start byte yields itself as one value, while empty input succeeds
// and yields nothing.
INSTANTIATE_TEST_SUITE_P(
    Tables, DeltaDecoding,
    ::testing::Values(DeltaCase{true, {0x00, 0x88}, {0x80, 0x80}},
                      DeltaCase{true, {0x00, 0xF0}, {0x95, 0x73}},
                      DeltaCase{false, {0x10, 0x9F}, {0x91, 0xD1}},
                      // 8-bit arithmetic wraps: 127 + 21 = -108.
                      DeltaCase{true, {0x7F, 0xF8}, {0x14, 0x14}},
                      DeltaCase{false, {0x00, 0x00, 0x8F}, {0x00, 0x80, 0x80, 0xC0}},
                      DeltaCase{true, {0x05}, {0x85}}, DeltaCase{true, {}, {}}),
    [](const auto& info) {
      return std::string(info.param.fibonacci ? "Fibonacci" : "Exponential") +
             std::to_string(info.index);
    });

struct ImaStepCase {
  int code;
  int predictor;
  int stepIndex;
  int expectedPredictor;
  int expectedIndex;
};

void PrintTo(const ImaStepCase& value, std::ostream* out) {
  *out << "code " << value.code << " predictor " << value.predictor << " index " << value.stepIndex;
}

class ImaSteps : public ::testing::TestWithParam<ImaStepCase> {};

// ImaStep updates predictor and index through its pointers and also returns the new predictor, so
// the result and the stored state must agree.
TEST_P(ImaSteps, UpdatesPredictorAndIndexWithinRange) {
  const ImaStepCase& row = GetParam();
  int predictor = row.predictor;
  int stepIndex = row.stepIndex;
  const int16_t result = ImaStep(row.code, &predictor, &stepIndex);
  EXPECT_EQ(result, row.expectedPredictor);
  EXPECT_EQ(predictor, row.expectedPredictor);
  EXPECT_EQ(stepIndex, row.expectedIndex);
}

// The difference is step/8, plus step/4, step/2 and step for code bits 0, 1 and 2, each division
// truncated; bit 3 subtracts it. At index 10 the step is 19, so code 4 adds 2 + 19 and raises the
// index by 2. Code 7 raises the index by 8, and codes 0 and 1 lower it by 1, within 0 to 88.
INSTANTIATE_TEST_SUITE_P(
    Rows, ImaSteps,
    ::testing::Values(ImaStepCase{0x7, 0, 0, 11, 8},           // 0 + 1 + 3 + 7
                      ImaStepCase{0x0, 0, 0, 0, 0},            // index clamps at 0
                      ImaStepCase{0x8, -32768, 0, -32768, 0},  // predictor clamps low
                      ImaStepCase{0xF, -32768, 88, -32768, 88},
                      ImaStepCase{0x7, 32767, 88, 32767, 88},  // predictor and index clamp high
                      ImaStepCase{0x4, 100, 10, 100 + 2 + 19, 12},
                      ImaStepCase{0xC, 100, 10, 100 - 2 - 19, 12},
                      ImaStepCase{0x1, 0, 88, 32767 / 8 + 32767 / 4, 87}),
    [](const auto& info) {
      return "Code" + std::to_string(info.param.code) + "Index" +
             std::to_string(info.param.stepIndex) + "Row" + std::to_string(info.index);
    });

TEST(SampleCodecs, ImaMonoBlockDecodesLowNibbleFirst) {
  // The four header bytes are the predictor, little-endian (16 here), the step index 20 and a
  // reserved byte. Sixty data bytes follow; as 37 is odd, they are all different.
  std::vector<unsigned char> block = {0x10, 0x00, 20, 0};
  for (int index = 0; index < 60; ++index)
    block.push_back(static_cast<unsigned char>(index * 37 + 5));
  // The header predictor is itself the first output value and each data byte adds two, hence 1 + 2
  // * 60 = 121.
  std::vector<int16_t> values(ImaValuesPerBlock(block.size(), 1));
  ASSERT_EQ(values.size(), 1 + 2 * 60u);
  EXPECT_EQ(DecodeImaMonoBlock(block.data(), block.size(), values.data()), values.size());
  const std::vector<int16_t> sox = sampletest::SoxDecodedIma(block, 1, block.size());
  // An empty result means there is nothing to compare with; the count checks above have already
  // run by then.
  if (sox.empty()) GTEST_SKIP() << "sox is not installed";
  EXPECT_EQ(values, sox);
}

TEST(SampleCodecs, ImaHeaderStepIndexBeyondTheTableIsClamped) {
  // The data byte 0x07 also pins the nibble order without sox: taking the high nibble first would
  // make the second value 4095 instead of 32767.
  const std::vector<unsigned char> block = {0, 0, 200, 0, 0x07};
  std::vector<int16_t> values(3);
  EXPECT_EQ(DecodeImaMonoBlock(block.data(), block.size(), values.data()), 3u);
  // At index 88 (step 32767) code 7 adds 4095 + 8191 + 16383 + 32767 and code 0
  // adds 4095: both clamp at the top.
  EXPECT_EQ(values, (std::vector<int16_t>{0, 32767, 32767}));
}

TEST(SampleCodecs, ImaStereoBlockInterleavesFourByteGroupsPerChannel) {
  // Headers: left predictor 100 index 0, right predictor -100 index 5.
  std::vector<unsigned char> block = {100, 0, 0, 0, 0x9C, 0xFF, 5, 0};
  // The channels get different codes, predictors and indexes, so mixing up either the headers or
  // the groups changes the output.
  const std::vector<unsigned char> leftCodes = {0x12, 0x34, 0x56, 0x78, 0x9A, 0xBC, 0xDE, 0xF0};
  const std::vector<unsigned char> rightCodes = {0x0F, 0x1E, 0x2D, 0x3C, 0x4B, 0x5A, 0x69, 0x78};
  // After both headers the data alternates four left bytes with four right bytes. Two rounds are
  // needed to show that decoding returns to the left channel with its state kept.
  for (int group = 0; group < 2; ++group) {
    block.insert(block.end(), leftCodes.begin() + 4 * group, leftCodes.begin() + 4 * group + 4);
    block.insert(block.end(), rightCodes.begin() + 4 * group, rightCodes.begin() + 4 * group + 4);
  }
  // 24 bytes less 8 of headers leave 8 bytes per channel, or 16 codes, plus the header value: 17.
  ASSERT_EQ(ImaValuesPerBlock(block.size(), 2), 17u);
  std::vector<int16_t> left(17), right(17);
  EXPECT_EQ(DecodeImaStereoBlock(block.data(), block.size(), left.data(), right.data()), 17u);
  const std::vector<int16_t> sox = sampletest::SoxDecodedIma(block, 2, block.size());
  if (sox.empty()) GTEST_SKIP() << "sox is not installed";
  ASSERT_EQ(sox.size(), 2 * 17u);
  for (size_t frame = 0; frame < 17; ++frame) {
    EXPECT_EQ(left[frame], sox[2 * frame]) << "left, frame " << frame;
    EXPECT_EQ(right[frame], sox[2 * frame + 1]) << "right, frame " << frame;
  }
}

struct ImaBlockSizeCase {
  size_t blockSize;
  int channels;
  size_t values;
};

void PrintTo(const ImaBlockSizeCase& value, std::ostream* out) {
  *out << value.blockSize << " bytes, " << value.channels << " channels";
}

class ImaBlockSizes : public ::testing::TestWithParam<ImaBlockSizeCase> {};

TEST_P(ImaBlockSizes, CountValuesPerChannel) {
  EXPECT_EQ(ImaValuesPerBlock(GetParam().blockSize, GetParam().channels), GetParam().values);
}

// Mono gives 1 + 2 * (256 - 4) = 505. Stereo counts whole 8-byte groups only: 20 bytes leave 12
// after the headers, one group of 8 values per channel, so 9. A block shorter than its headers
// gives 0, as does a channel count of 3.
INSTANTIATE_TEST_SUITE_P(Rows, ImaBlockSizes,
                         ::testing::Values(ImaBlockSizeCase{256, 1, 505},
                                           ImaBlockSizeCase{512, 2, 505}, ImaBlockSizeCase{4, 1, 1},
                                           ImaBlockSizeCase{3, 1, 0}, ImaBlockSizeCase{0, 1, 0},
                                           ImaBlockSizeCase{7, 2, 0}, ImaBlockSizeCase{8, 2, 1},
                                           ImaBlockSizeCase{20, 2, 9}, ImaBlockSizeCase{256, 3, 0}),
                         [](const auto& info) {
                           return "Block" + std::to_string(info.param.blockSize) + "Channels" +
                                  std::to_string(info.param.channels);
                         });

TEST(SampleCodecs, BufferTransformsSplitFlipAndSwap) {
  const unsigned char frames8[6] = {1, 2, 3, 4, 5, 6};
  unsigned char left[3], right[3];
  SplitStereo8(frames8, left, right, 3);
  EXPECT_EQ(std::vector<unsigned char>(left, left + 3), (std::vector<unsigned char>{1, 3, 5}));
  EXPECT_EQ(std::vector<unsigned char>(right, right + 3), (std::vector<unsigned char>{2, 4, 6}));

  const unsigned char frames16[8] = {0, 1, 2, 3, 4, 5, 6, 7};
  unsigned char left16[4], right16[4];
  // The count is in frames of four bytes, so two-byte values must stay together when they are
  // split.
  SplitStereo16(frames16, left16, right16, 2);
  EXPECT_EQ(std::vector<unsigned char>(left16, left16 + 4),
            (std::vector<unsigned char>{0, 1, 4, 5}));
  EXPECT_EQ(std::vector<unsigned char>(right16, right16 + 4),
            (std::vector<unsigned char>{2, 3, 6, 7}));

  unsigned char signs[3] = {0x00, 0x7F, 0x80};
  // Here the count is in bytes, and source and destination are the same buffer.
  FlipSignBits(signs, signs, 3);
  EXPECT_EQ(std::vector<unsigned char>(signs, signs + 3),
            (std::vector<unsigned char>{0x80, 0xFF, 0x00}));

  unsigned char bigEndian[4] = {0x12, 0x34, 0xFF, 0xFE};
  // The count is now in 16-bit values: 2 for four bytes. Afterwards the buffer holds host order,
  // which the conversion back below relies on.
  BigEndian16ToHost(bigEndian, bigEndian, 2);
  int16_t values[2];
  std::memcpy(values, bigEndian, 4);
  EXPECT_EQ(values[0], 0x1234);
  EXPECT_EQ(values[1], -2);
  unsigned char back[4];
  HostToBigEndian16(bigEndian, back, 2);
  EXPECT_EQ(std::vector<unsigned char>(back, back + 4),
            (std::vector<unsigned char>{0x12, 0x34, 0xFF, 0xFE}));
}

// The transforms run in place (readers) and copying (writers); both ways must
// give the value-by-value result over lengths that end inside and outside a
// vector register's width, at any buffer alignment.
TEST(SampleCodecs, SignFlipAndSwapGiveTheSameValuesInPlaceAndCopying) {
  for (size_t count : {1u, 7u, 16u, 33u, 1000u, 4099u}) {
    // Offset 1 moves the start by a single byte, so the 16-bit values begin at a different
    // alignment.
    for (size_t offset : {0u, 1u}) {
      Bytes input(offset + 2 * count);
      for (size_t index = 0; index < input.size(); ++index) input[index] = (index * 37 + 11) & 0xFF;
      const unsigned char* source = input.data() + offset;
      Bytes flipped(source, source + 2 * count);
      for (unsigned char& byte : flipped) byte ^= 0x80;
      Bytes swapped(2 * count);
      for (size_t value = 0; value < count; ++value) {
        // Building the value with shifts and storing it with memcpy gives the right bytes on any
        // host and avoids an unaligned 16-bit access.
        const int16_t host = static_cast<int16_t>((source[2 * value] << 8) | source[2 * value + 1]);
        std::memcpy(&swapped[2 * value], &host, 2);
      }

      Bytes inPlace = input;
      FlipSignBits(inPlace.data() + offset, inPlace.data() + offset, 2 * count);
      EXPECT_TRUE(std::equal(flipped.begin(), flipped.end(), inPlace.begin() + offset)) << count;
      Bytes copied(offset + 2 * count, 0);
      FlipSignBits(source, copied.data() + offset, 2 * count);
      EXPECT_TRUE(std::equal(flipped.begin(), flipped.end(), copied.begin() + offset)) << count;

      // The sign flip overwrote this buffer, so it is reloaded; `copied` is cleared below too, so
      // leftovers from the first transform cannot pass as results.
      inPlace = input;
      BigEndian16ToHost(inPlace.data() + offset, inPlace.data() + offset, count);
      EXPECT_TRUE(std::equal(swapped.begin(), swapped.end(), inPlace.begin() + offset)) << count;
      copied.assign(offset + 2 * count, 0);
      BigEndian16ToHost(source, copied.data() + offset, count);
      EXPECT_TRUE(std::equal(swapped.begin(), swapped.end(), copied.begin() + offset)) << count;
    }
  }
}

}  // namespace
