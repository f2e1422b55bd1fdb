// Rendered bytes of the software mixer for small scenarios, computed by hand:
// one-shot, plain and bidirectional loops, panning, volume, 8- and 16-bit
// samples and outputs, mono and stereo, and saturation of the accumulators.
//
// Every scenario renders at 100 frames per second, so that SetTimeout(t) sizes
// a pass of exactly t frames and SetFrequency(100) steps one value per frame.
#include <gtest/gtest.h>

#include <climits>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "MixerTestSupport.h"

namespace bw {
namespace testing {
namespace {

using internal::AudioToFile;
using internal::Channel;

constexpr long kRate = 100;

// Output values of a 16-bit stereo render of Ramp8 (value k enters as k + 1)
// visiting `indices` (-1: silence), with shares a and b: a full accumulator is
// share x 65536 x v, whose top 16 bits are share x v.
std::vector<int> RampFrames16(const std::vector<int>& indices, int a, int b) {
  std::vector<int> values;
  for (int index : indices) {
    const int v = index < 0 ? 0 : index + 1;
    values.push_back(a * v);
    values.push_back(b * v);
  }
  return values;
}

struct RenderCase {
  std::string name;
  std::function<MemorySample()> make;
  int channelCount;
  int frequency;
  int x;
  int volume;
  int outputBits;
  bool stereo;
  long frames;
  std::vector<int> expected;  // output values in file order
};

void PrintTo(const RenderCase& row, std::ostream* out) { *out << row.name; }

std::vector<int> Render(const RenderCase& row) {
  TemporaryFile file;
  AudioToFile mixer(false);
  const unsigned long bufferSize = 8 * static_cast<unsigned long>(row.frames + 1);
  EXPECT_TRUE(mixer.OpenDevice(file.path.c_str(), kRate, row.outputBits, row.stereo, bufferSize));
  MemorySample sample = row.make();
  const int voice = mixer.AllocateVoice(sample, -1);
  std::vector<Channel*> channels;
  for (int c = 0; c < row.channelCount; ++c) {
    Channel* channel = mixer.AllocateChannel();
    EXPECT_EQ(channel->SetVoice(voice), AudioToFile::Ok);
    EXPECT_EQ(channel->SetFrequency(row.frequency), AudioToFile::Ok);
    channel->SetX(row.x);
    channel->SetVolume(row.volume);
    channel->Start();
    channels.push_back(channel);
  }
  mixer.Wait(row.frames);
  for (Channel*& channel : channels) mixer.DeleteChannel(channel);
  const std::vector<uint8_t> bytes = file.Bytes();
  std::vector<int> values;
  if (row.outputBits == 16) {
    for (int16_t value : Values16(bytes)) values.push_back(value);
  } else {
    values.assign(bytes.begin(), bytes.end());
  }
  return values;
}

class MixerRenders : public ::testing::TestWithParam<RenderCase> {};

TEST_P(MixerRenders, ExactOutputValues) { EXPECT_EQ(Render(GetParam()), GetParam().expected); }

MemorySample Ramp(unsigned count) { return MemorySample::Ramp8(count, 100); }

MemorySample RampLooped(unsigned count, unsigned start, unsigned end, bool bidirectional) {
  MemorySample sample = MemorySample::Ramp8(count, 100);
  sample.Loop(start, end, bidirectional);
  return sample;
}

const RenderCase kRenderCases[] = {
    {"OneShotPlaysEachValueOnceThenStaysSilent", [] { return Ramp(4); }, 1, 100, 0, 128, 16, true,
     6, RampFrames16({0, 1, 2, 3, -1, -1}, 64, 64)},
    {"HalfSpeedPlaysEachValueTwice", [] { return Ramp(4); }, 1, 50, 0, 128, 16, true, 9,
     RampFrames16({0, 0, 1, 1, 2, 2, 3, 3, -1}, 64, 64)},
    // step 1536: positions 0, 1536, 3072, 4608 (indices 0, 1, 3, 4), then 6144 is the end.
    {"OneAndAHalfSpeedSkipsByTheFixedPointStep", [] { return Ramp(6); }, 1, 150, 0, 128, 16, true,
     6, RampFrames16({0, 1, 3, 4, -1, -1}, 64, 64)},
    // End at 6 wraps back by the loop length 4 to index 2.
    {"PlainLoopWrapsFromEndToStart", [] { return RampLooped(8, 2, 6, false); }, 1, 100, 0, 128, 16,
     true, 12, RampFrames16({0, 1, 2, 3, 4, 5, 2, 3, 4, 5, 2, 3}, 64, 64)},
    // At the end (6) the turn lands on (2 x 6 - 2) - 6 = 4 and walks down to 2;
    // at the start the position stays and walks up again.
    {"BidirectionalLoopTurnsAtBothEnds", [] { return RampLooped(8, 2, 6, true); }, 1, 100, 0, 128,
     16, true, 18, RampFrames16({0, 1, 2, 3, 4, 5, 4, 3, 2, 3, 4, 5, 4, 3, 2, 3, 4, 5}, 64, 64)},
    {"PanningFullyToTheSecondChannel", [] { return Ramp(3); }, 1, 100, -128, 128, 16, true, 3,
     RampFrames16({0, 1, 2}, 0, 128)},
    {"PanningNearlyFullyToTheFirstChannel", [] { return Ramp(3); }, 1, 100, 127, 128, 16, true, 3,
     RampFrames16({0, 1, 2}, 127, 1)},
    {"HalfVolumeHalvesBothShares", [] { return Ramp(3); }, 1, 100, 0, 64, 16, true, 3,
     RampFrames16({0, 1, 2}, 32, 32)},
    {"TwoChannelsAdd", [] { return Ramp(3); }, 2, 100, 0, 128, 16, true, 3,
     RampFrames16({0, 1, 2}, 128, 128)},
    // 16-bit values enter at a x 256: 64 x 256 x v, whose top 16 bits are v / 4 (rounded down).
    {"SixteenBitSampleScalesToTheSameFullScale",
     [] { return MemorySample::SixteenBit({1000, -1000, 32767, -32768}, 100); },
     1,
     100,
     0,
     128,
     16,
     true,
     4,
     {250, 250, -250, -250, 8191, 8191, -8192, -8192}},
    // Bytes 255, 0, 128, 200 enter as 127, -128, 0, 72; top 8 bits of v << 22 are
    // v >> 2, stored with the sign bit inverted.
    {"EightBitStereoOutputTakesTheTopByte",
     [] { return MemorySample::EightBit({255, 0, 128, 200}, 100); },
     1,
     100,
     0,
     128,
     8,
     true,
     4,
     {0x9F, 0x9F, 0x60, 0x60, 0x80, 0x80, 0x92, 0x92}},
    {"EightBitMonoOutputUsesTheFirstAccumulator",
     [] { return MemorySample::EightBit({255, 0, 128, 200}, 100); },
     1,
     100,
     -128,
     128,
     8,
     false,
     4,
     {0x80, 0x80, 0x80, 0x80}},
    {"SixteenBitMonoOutputUsesTheFirstAccumulator",
     [] { return Ramp(3); },
     1,
     100,
     127,
     128,
     16,
     false,
     3,
     {127, 254, 381}},
    // Three channels of 127 x 127 x 65536 = 1057030144 exceed 2^31 - 1 in the
    // first accumulator; the second holds 3 x 1 x 65536 x 127, top bits 381.
    {"PositiveOverflowSaturatesInsteadOfWrapping",
     [] { return MemorySample::EightBit({255}, 100); },
     3,
     100,
     127,
     128,
     16,
     true,
     1,
     {32767, 381}},
    // Three channels of 128 x 65536 x -128 = -2^30 each in the second accumulator.
    {"NegativeOverflowSaturatesInsteadOfWrapping",
     [] { return MemorySample::EightBit({0}, 100); },
     3,
     100,
     -128,
     128,
     16,
     true,
     1,
     {0, -32768}},
    // Unchecked setters allow any panning and volume: the shares are far
    // beyond full scale, a hugely positive and b hugely negative.
    {"ExtremePanningAndVolumeSaturateBothWays",
     [] { return Ramp(2); },
     1,
     100,
     INT_MAX,
     INT_MAX,
     16,
     true,
     3,
     {32767, -32768, 32767, -32768, 0, 0}},
    {"SaturatedEightBitOutputIsFullScale",
     [] { return MemorySample::EightBit({255}, 100); },
     3,
     100,
     127,
     128,
     8,
     true,
     1,
     {0xFF, 0x81}},
};

INSTANTIATE_TEST_SUITE_P(Scenarios, MixerRenders, ::testing::ValuesIn(kRenderCases),
                         ::testing::PrintToStringParamName());

// ---- Bad input renders silence, never a read outside the data --------------
struct SilenceCase {
  std::string name;
  std::function<MemorySample()> make;
  int frequency;
  int volume;
};

void PrintTo(const SilenceCase& row, std::ostream* out) { *out << row.name; }

class MixerRendersSilence : public ::testing::TestWithParam<SilenceCase> {};

TEST_P(MixerRendersSilence, OutputIsAllZero) {
  const SilenceCase& row = GetParam();
  RenderCase render{row.name, row.make, 1, row.frequency, 0, row.volume, 16, true, 8, {}};
  EXPECT_EQ(Render(render), std::vector<int>(16, 0));
}

const SilenceCase kSilenceCases[] = {
    {"SampleWithoutData", [] { return MemorySample(); }, 100, 128},
    {"SampleWithLengthButNoData",
     [] {
       MemorySample sample;
       sample.SetLength(1000);
       return sample;
     },
     100, 128},
    {"ZeroFrequency", [] { return Ramp(8); }, 0, 128},
    {"NegativeFrequencyOnAOneShot", [] { return Ramp(8); }, -100, 128},
    {"ZeroVolume", [] { return Ramp(8); }, 100, 0},
    {"EmptySample", [] { return MemorySample::EightBit({}, 100); }, 100, 128},
};

INSTANTIATE_TEST_SUITE_P(BadInput, MixerRendersSilence, ::testing::ValuesIn(kSilenceCases),
                         ::testing::PrintToStringParamName());

// Loop points that the sample cannot honour: the end is clamped to the
// values there are, and a loop left empty plays as a one-shot.
const RenderCase kDamagedLoopCases[] = {
    {"LoopEndBeyondTheValuesIsClamped", [] { return RampLooped(4, 1, 1000, false); }, 1, 100, 0,
     128, 16, true, 8, RampFrames16({0, 1, 2, 3, 1, 2, 3, 1}, 64, 64)},
    {"LoopStartAfterEndPlaysOnce", [] { return RampLooped(4, 3, 1, false); }, 1, 100, 0, 128, 16,
     true, 6, RampFrames16({0, 1, 2, 3, -1, -1}, 64, 64)},
    {"LoopBeyondTheValuesPlaysOnce", [] { return RampLooped(4, 10, 20, true); }, 1, 100, 0, 128, 16,
     true, 6, RampFrames16({0, 1, 2, 3, -1, -1}, 64, 64)},
    // A negative frequency on a loop plays at its magnitude.
    {"NegativeFrequencyOnALoopPlaysForward", [] { return RampLooped(4, 0, 4, false); }, 1, -100, 0,
     128, 16, true, 6, RampFrames16({0, 1, 2, 3, 0, 1}, 64, 64)},
    // A step of 20000 values: not one whole step fits before the end.
    {"HugeStepOnAOneShotIsSilent", [] { return Ramp(4); }, 1, 2000000, 0, 128, 16, true, 3,
     RampFrames16({-1, -1, -1}, 64, 64)},
    // Each frame reaches the boundary; the wrap takes the index modulo the loop
    // length + 1: 20000 mod 3 = 2, 20002 mod 3 = 1, 20001 mod 3 = 0.
    {"HugeStepOnALoopStaysInsideTheData", [] { return RampLooped(4, 1, 3, false); }, 1, 2000000, 0,
     128, 16, true, 4, RampFrames16({0, 2, 1, 0}, 64, 64)},
};

INSTANTIATE_TEST_SUITE_P(DamagedLoops, MixerRenders, ::testing::ValuesIn(kDamagedLoopCases),
                         ::testing::PrintToStringParamName());

}  // namespace
}  // namespace testing
}  // namespace bw
