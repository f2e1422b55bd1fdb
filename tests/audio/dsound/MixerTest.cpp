// The render arithmetic of the software DirectSound layer: gains from volumes
// against the decibel formula, exact copies at the output rate, channel
// mapping, linear resampling, looping and one-shot ends, and the clipping sum.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "platform/dsound/Mixer.h"

namespace bw {
namespace dsound {
namespace {

// Checks the mixing arithmetic with small inputs whose results can be worked out by hand. Sample
// bytes built by BytesOf are described by a MixSource, which points at them. MixInto adds scaled
// frames into a 32-bit accumulator and moves the caller's cursor on, so later calls continue where
// earlier ones stopped. ConvertAccumulator then clamps the sums to 16 or 8 bits. Parameter tables
// drive the gain, resampling and conversion checks, and the other cases are written out singly.
struct VolumeCase {
  std::int32_t hundredths;
  // Fixed-point factor in which 65536 is full level, so 32846 is about half.
  std::int32_t gain;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the same namespace as
// VolumeCase. Without it a failing row would be shown as raw bytes.
void PrintTo(const VolumeCase& row, std::ostream* out) {
  *out << row.hundredths << " hundredths of a decibel";
}

class GainFromVolumeTest : public testing::TestWithParam<VolumeCase> {};

// The table also pins both ends. -2000 gives 6553.6, rounded to 6554. -9999 still gives 1, while
// -10000 must give 0 although the formula's 0.655 would round to 1. The positive volume 100 is
// held at 65536 and does not amplify.
TEST_P(GainFromVolumeTest, FollowsTenToTheVolumeOverTwoThousand) {
  EXPECT_EQ(GainFromVolume(GetParam().hundredths), GetParam().gain);
}

// Expected gains from 65536 x 10^(v / 2000), rounded.
INSTANTIATE_TEST_SUITE_P(Volumes, GainFromVolumeTest,
                         testing::Values(VolumeCase{0, 65536}, VolumeCase{-600, 32846},
                                         VolumeCase{-2000, 6554}, VolumeCase{-1666, 9627},
                                         VolumeCase{-5000, 207}, VolumeCase{-9999, 1},
                                         VolumeCase{-10000, 0}, VolumeCase{-20000, 0},
                                         VolumeCase{100, 65536}));

TEST(GainFromVolumeTest, EveryVolumeGivesTheFormulaWithinRounding) {
  // Stops short of -10000, where the gain is a forced 0 and lies more than 0.5 from the formula's
  // 0.655.
  for (std::int32_t volume = -9999; volume <= 0; ++volume) {
    const double expected = 65536.0 * std::pow(10.0, volume / 2000.0);
    // Half a unit is the largest error that rounding to nearest can leave; the extra 1e-9 covers
    // floating-point error in the expected value itself.
    ASSERT_NEAR(GainFromVolume(volume), expected, 0.5 + 1e-9) << volume;
  }
}

// Copies the values in the machine's own byte order. The returned vector must outlive any
// MixSource made from its data pointer.
std::vector<std::uint8_t> BytesOf(const std::vector<std::int16_t>& values) {
  std::vector<std::uint8_t> bytes(values.size() * 2);
  std::memcpy(bytes.data(), values.data(), bytes.size());
  return bytes;
}

// The cursor holds a position, a step and a looping flag. Position and step count source frames
// with 32 fraction bits, so equal rates advance by 1 << 32 for each output frame.
MixCursor OneShotAt(std::uint32_t sourceRate, std::uint32_t outputRate) {
  return MixCursor{0, StepForRates(sourceRate, outputRate), false};
}

TEST(MixIntoTest, CopiesMonoSixteenBitExactlyAtTheOutputRate) {
  const std::vector<std::int16_t> values = {0, 1000, -1000, 32767, -32768, 5};
  const std::vector<std::uint8_t> bytes = BytesOf(values);
  const MixSource source = {bytes.data(), 6, 1, 16};
  MixCursor cursor = OneShotAt(44100, 44100);
  std::vector<std::int32_t> accumulator(6, 0);
  // Six output frames use up exactly six source frames, and reaching the end counts as ended even
  // though no output frame was left unfilled.
  const bool ended = MixInto(source, cursor, kUnityGain, accumulator.data(), 6, 1);
  EXPECT_TRUE(ended);
  EXPECT_EQ(accumulator, std::vector<std::int32_t>(values.begin(), values.end()));
}

TEST(MixIntoTest, SpreadsMonoToBothOutputChannels) {
  const std::vector<std::uint8_t> bytes = BytesOf({100, -200});
  const MixSource source = {bytes.data(), 2, 1, 16};
  MixCursor cursor = OneShotAt(22050, 22050);
  std::vector<std::int32_t> accumulator(4, 0);
  MixInto(source, cursor, kUnityGain, accumulator.data(), 2, 2);
  EXPECT_EQ(accumulator, (std::vector<std::int32_t>{100, 100, -200, -200}));
}

TEST(MixIntoTest, KeepsStereoChannelsApartAndAveragesThemForMonoOutput) {
  // Two interleaved stereo frames; the frame count in MixSource is therefore 2, not 4.
  const std::vector<std::uint8_t> bytes = BytesOf({1000, -3000, 400, 600});
  const MixSource source = {bytes.data(), 2, 2, 16};
  MixCursor stereoCursor = OneShotAt(8000, 8000);
  std::vector<std::int32_t> stereo(4, 0);
  MixInto(source, stereoCursor, kUnityGain, stereo.data(), 2, 2);
  EXPECT_EQ(stereo, (std::vector<std::int32_t>{1000, -3000, 400, 600}));

  // A fresh cursor is needed because the stereo pass has already moved the first one to the end.
  MixCursor monoCursor = OneShotAt(8000, 8000);
  std::vector<std::int32_t> mono(2, 0);
  MixInto(source, monoCursor, kUnityGain, mono.data(), 2, 1);
  // (1000 - 3000) / 2 = -1000 and (400 + 600) / 2 = 500.
  EXPECT_EQ(mono, (std::vector<std::int32_t>{-1000, 500}));
}

TEST(MixIntoTest, ReadsEightBitValuesAsUnsignedAroundOneHundredTwentyEight) {
  const std::vector<std::uint8_t> bytes = {128, 255, 0, 129};
  const MixSource source = {bytes.data(), 4, 1, 8};
  MixCursor cursor = OneShotAt(11025, 11025);
  std::vector<std::int32_t> accumulator(4, 0);
  MixInto(source, cursor, kUnityGain, accumulator.data(), 4, 1);
  // Eight-bit values are widened to the 16-bit scale as (value - 128) * 256, so 255 gives 32512
  // and 0 gives -32768.
  EXPECT_EQ(accumulator, (std::vector<std::int32_t>{0, 127 * 256, -128 * 256, 256}));
}

TEST(MixIntoTest, InterpolatesLinearlyWhenTheSourceIsAtHalfTheOutputRate) {
  const std::vector<std::uint8_t> bytes = BytesOf({0, 1000, 3000, 3000});
  const MixSource source = {bytes.data(), 4, 1, 16};
  MixCursor cursor = OneShotAt(22050, 44100);
  std::vector<std::int32_t> accumulator(6, 0);
  const bool ended = MixInto(source, cursor, kUnityGain, accumulator.data(), 6, 1);
  EXPECT_FALSE(ended);
  // The output frames fall at source positions 0, 0.5, 1, 1.5, 2 and 2.5; position 1.5 gives (1000
  // + 3000) / 2 = 2000.
  EXPECT_EQ(accumulator, (std::vector<std::int32_t>{0, 500, 1000, 2000, 3000, 3000}));
  // The cursor rests on source frame 3, which has not been played yet, and this is why the call
  // did not report an end.
  EXPECT_EQ(cursor.position, std::uint64_t{3} << 32);
}

TEST(MixIntoTest, SkipsEveryOtherFrameAtTwiceTheOutputRate) {
  const std::vector<std::uint8_t> bytes = BytesOf({10, 20, 30, 40, 50, 60});
  const MixSource source = {bytes.data(), 6, 1, 16};
  MixCursor cursor = OneShotAt(88200, 44100);
  std::vector<std::int32_t> accumulator(4, 0);
  const bool ended = MixInto(source, cursor, kUnityGain, accumulator.data(), 4, 1);
  EXPECT_TRUE(ended);
  // Source frames 0, 2 and 4 are read. The fourth output frame would need frame 6, which is past
  // the end, so it keeps its initial 0.
  EXPECT_EQ(accumulator, (std::vector<std::int32_t>{10, 30, 50, 0}));
}

TEST(MixIntoTest, StopsAOneShotSourceAtItsEndAndLeavesTheRestUntouched) {
  const std::vector<std::uint8_t> bytes = BytesOf({7, 8, 9});
  const MixSource source = {bytes.data(), 3, 1, 16};
  MixCursor cursor = OneShotAt(44100, 44100);
  // Starting from 1 instead of 0 shows that MixInto adds to what is there (7 + 1 = 8) and does not
  // write silence after the end.
  std::vector<std::int32_t> accumulator(5, 1);
  EXPECT_TRUE(MixInto(source, cursor, kUnityGain, accumulator.data(), 5, 1));
  EXPECT_EQ(accumulator, (std::vector<std::int32_t>{8, 9, 10, 1, 1}));
}

TEST(MixIntoTest, WrapsALoopingSourceToItsStart) {
  const std::vector<std::uint8_t> bytes = BytesOf({1, 2, 3});
  const MixSource source = {bytes.data(), 3, 1, 16};
  // Starts at source frame 1, so the first pass is shorter than the later ones. After seven frames
  // the position is 8, which wraps over a length of 3 to 2.
  MixCursor cursor = {std::uint64_t{1} << 32, StepForRates(44100, 44100), true};
  std::vector<std::int32_t> accumulator(7, 0);
  EXPECT_FALSE(MixInto(source, cursor, kUnityGain, accumulator.data(), 7, 1));
  EXPECT_EQ(accumulator, (std::vector<std::int32_t>{2, 3, 1, 2, 3, 1, 2}));
  EXPECT_EQ(cursor.position, std::uint64_t{2} << 32);
}

TEST(MixIntoTest, ScalesByTheGain) {
  const std::vector<std::uint8_t> bytes = BytesOf({20000, -20000});
  const MixSource source = {bytes.data(), 2, 1, 16};
  MixCursor cursor = OneShotAt(44100, 44100);
  std::vector<std::int32_t> accumulator(2, 0);
  MixInto(source, cursor, kUnityGain / 4, accumulator.data(), 2, 1);
  EXPECT_EQ(accumulator, (std::vector<std::int32_t>{5000, -5000}));
}

TEST(MixIntoTest, MovesASilentSourceOnAndEndsItWhenItWouldBeHeardToEnd) {
  const std::vector<std::uint8_t> bytes = BytesOf({30000, 30000, 30000, 30000});
  const MixSource source = {bytes.data(), 4, 1, 16};
  MixCursor cursor = OneShotAt(44100, 44100);
  std::vector<std::int32_t> accumulator(3, 0);
  // With gain 0 nothing is added, but the position must still advance or a muted sound would
  // resume late. One source frame remains after this call, so only the next one reports the end.
  EXPECT_FALSE(MixInto(source, cursor, 0, accumulator.data(), 3, 1));
  EXPECT_EQ(cursor.position, std::uint64_t{3} << 32);
  EXPECT_EQ(accumulator, (std::vector<std::int32_t>{0, 0, 0}));
  EXPECT_TRUE(MixInto(source, cursor, 0, accumulator.data(), 3, 1));
}

struct ResampleCase {
  // Source frames advanced for each output frame: 0.5 stretches the source to twice its length,
  // 1.7 shortens it.
  double step;
  std::int32_t gain;
  int outputChannels;
};

void PrintTo(const ResampleCase& row, std::ostream* out) {
  *out << "step " << row.step << ", gain " << row.gain << ", "
       << (row.outputChannels == 1 ? "mono" : "stereo") << " output";
}

class ResampledRunTest : public testing::TestWithParam<ResampleCase> {};

// Long runs take the four-frames-at-a-time path; every frame must still be
// the linear interpolation of its two neighbours, scaled by the gain, within
// the rounding of 14-bit weights.
TEST_P(ResampledRunTest, MatchesTheInterpolationFormula) {
  const ResampleCase& row = GetParam();
  std::vector<std::int16_t> values(3001);
  // A fixed seed keeps the noise, and so any failure, the same on each run.
  std::uint32_t seed = 12345;
  for (std::int16_t& value : values) {
    seed = seed * 1103515245u + 12345u;
    // The upper 16 bits are reinterpreted as signed, so the noise covers the full range with large
    // jumps between neighbours.
    value = static_cast<std::int16_t>(seed >> 16);
  }
  const std::vector<std::uint8_t> bytes = BytesOf(values);
  const MixSource source = {bytes.data(), static_cast<std::uint32_t>(values.size()), 1, 16};
  const std::uint64_t step = static_cast<std::uint64_t>(row.step * 4294967296.0);
  // Starting at about frame 3.07 makes the interpolation weights uneven from the first frame, even
  // with a step of 0.5.
  MixCursor cursor = {(std::uint64_t{3} << 32) + 0x12345678u, step, false};
  // The run covers at most 2991 source frames from about 3.07, ending below 2995. The source never
  // ends, and values[index + 1] below stays inside the 3001 values.
  const std::uint32_t frames = static_cast<std::uint32_t>((values.size() - 10) / row.step);
  std::vector<std::int32_t> accumulator(std::size_t{frames} * row.outputChannels, 0);
  MixInto(source, cursor, row.gain, accumulator.data(), frames, row.outputChannels);
  // The position is tracked again here because MixInto has moved the cursor. It must use the same
  // truncated step, or the two would drift apart over the run.
  std::uint64_t position = (std::uint64_t{3} << 32) + 0x12345678u;
  for (std::uint32_t frame = 0; frame < frames; ++frame, position += step) {
    const std::size_t index = position >> 32;
    const double fraction = static_cast<double>(position & 0xFFFFFFFFu) / 4294967296.0;
    const double expected =
        (values[index] + (values[index + 1] - values[index]) * fraction) * row.gain / kUnityGain;
    for (int channel = 0; channel < row.outputChannels; ++channel) {
      // Neighbours can differ by 65535, and one unit of a 14-bit weight is then worth about 4, so
      // a tolerance of 6 leaves a little for the other roundings.
      ASSERT_NEAR(accumulator[std::size_t{frame} * row.outputChannels + channel], expected, 6)
          << "frame " << frame;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(StepsAndGains, ResampledRunTest,
                         testing::Values(ResampleCase{0.5, kUnityGain, 1},
                                         ResampleCase{0.37, kUnityGain, 1},
                                         ResampleCase{1.7, 32846, 1}, ResampleCase{0.81, 6554, 1},
                                         ResampleCase{2.0001, 207, 1}, ResampleCase{0.5, 32846, 2},
                                         ResampleCase{0.123, kUnityGain - 1, 1}));

struct ClipCase {
  std::int32_t accumulated;
  std::int16_t sixteenBit;
  // The clamped 16-bit value divided by 256 and offset by 128: 256 gives 129, -256 gives 127.
  std::uint8_t eightBit;
};

void PrintTo(const ClipCase& row, std::ostream* out) { *out << "sum " << row.accumulated; }

class ConvertAccumulatorTest : public testing::TestWithParam<ClipCase> {};

TEST_P(ConvertAccumulatorTest, SaturatesInsteadOfWrapping) {
  const std::int32_t accumulated = GetParam().accumulated;
  std::uint8_t sixteen[2];
  ConvertAccumulator(&accumulated, 1, 16, sixteen);
  std::int16_t value;
  std::memcpy(&value, sixteen, 2);
  EXPECT_EQ(value, GetParam().sixteenBit);
  std::uint8_t eight = 0;
  ConvertAccumulator(&accumulated, 1, 8, &eight);
  EXPECT_EQ(eight, GetParam().eightBit);
}

// 32768 is the first sum beyond the range, and 65534 is two full-scale sources added together.
INSTANTIATE_TEST_SUITE_P(Sums, ConvertAccumulatorTest,
                         testing::Values(ClipCase{0, 0, 128}, ClipCase{32767, 32767, 255},
                                         ClipCase{32768, 32767, 255}, ClipCase{65534, 32767, 255},
                                         ClipCase{-32768, -32768, 0}, ClipCase{-40000, -32768, 0},
                                         ClipCase{256, 256, 129}, ClipCase{-256, -256, 127}));

TEST(ClippingSumTest, TwoLoudSourcesSaturateRatherThanWrap) {
  const std::vector<std::uint8_t> bytes = BytesOf({30000, -30000});
  const MixSource source = {bytes.data(), 2, 1, 16};
  std::vector<std::int32_t> accumulator(2, 0);
  // Each copy starts with its own cursor at frame 0, so both add the same frames and the sums
  // reach 60000 and -60000. Cut to 16 bits without clamping, 60000 would come out as -5536.
  for (int copy = 0; copy < 2; ++copy) {
    MixCursor cursor = OneShotAt(44100, 44100);
    MixInto(source, cursor, kUnityGain, accumulator.data(), 2, 1);
  }
  std::int16_t output[2];
  ConvertAccumulator(accumulator.data(), 2, 16, reinterpret_cast<std::uint8_t*>(output));
  EXPECT_EQ(output[0], 32767);
  EXPECT_EQ(output[1], -32768);
}

}  // namespace
}  // namespace dsound
}  // namespace bw
