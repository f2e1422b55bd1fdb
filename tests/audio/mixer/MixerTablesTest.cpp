// The software mixer's tables: channel entries made on first use, voice and
// channel numbering, the setters and getters, fixed-point steps and
// positions, playing counts, and the refusals that keep bad values out.
#include <gtest/gtest.h>

#include <climits>
#include <ostream>

#include "MixerTestSupport.h"

namespace bw {
namespace testing {
namespace {

using internal::AudioToFile;
using internal::Channel;

// Drives the mixer's tables through setters and reads the results back through getters or, for
// step, sample and playing state, through StatusOf. Each test builds its own mixer, so entries and
// counts start empty. The constructor argument is false throughout, so no mixer thread runs, and
// the tests that render do so by calling Wait. Order matters: SetPosition checks against the
// channel's current sample, so SetVoice comes first, and SetFrequency needs the output rate that
// OpenDevice sets.
TEST(MixerChannelTable, GettersOnANewNumberAnswerDefaultsAndLeaveAnEntry) {
  AudioToFile mixer(false);
  EXPECT_EQ(mixer.GetVolume(5), 128);
  EXPECT_EQ(mixer.GetFrequency(5), 44100);
  EXPECT_EQ(mixer.GetX(5), 0);
  EXPECT_EQ(mixer.GetVoice(5), 0);
  EXPECT_EQ(mixer.GetPosition(5), 0u);
  // The getters made one entry, number 5. The next number follows the count of entries, not the
  // highest number: 1 + 1 = 2.
  EXPECT_EQ(mixer.NextChannel(), 2);
}

TEST(MixerChannelTable, FirstAllocatedChannelIsOneWithoutVoice) {
  AudioToFile mixer(false);
  Channel* channel = mixer.AllocateChannel();
  EXPECT_EQ(channel->GetID(), 1);
  // An allocated channel starts at voice -1, while an entry made by a getter reports voice 0.
  EXPECT_EQ(channel->GetVoice(), -1);
  Channel* second = mixer.AllocateChannel();
  EXPECT_EQ(second->GetID(), 2);
  // DeleteChannel also sets the caller's pointer to null.
  mixer.DeleteChannel(channel);
  EXPECT_EQ(channel, nullptr);
  mixer.DeleteChannel(second);
  // Deleting a handle leaves its entry.
  EXPECT_EQ(mixer.NextChannel(), 3);
}

TEST(MixerChannelTable, AllocatingOverAnExistingEntryOnlyClearsItsVoice) {
  AudioToFile mixer(false);
  // Any setter creates the entry it names, so three different setters on channels 1, 3 and 2 leave
  // three entries. The channel is the last argument.
  mixer.SetVolume(77, 1);
  mixer.SetX(-20, 3);
  mixer.SetVoice(4, 2);
  // Entries 1..3 exist, so the next number is 4; then 5.
  Channel* channel = mixer.AllocateChannel();
  EXPECT_EQ(channel->GetID(), 4);
  mixer.DeleteChannel(channel);
  EXPECT_EQ(mixer.GetVolume(1), 77);
}

// Passing -1 asks for the count plus one, and any other number is taken as given. In the sparse
// mixer voices 1 and 3 make a count of 2, so -1 yields 3, which is already in use: t replaces s
// there and the count stays 2.
TEST(MixerVoiceTable, NumbersFollowTheCountAndReplaceOnCollision) {
  MemorySample s = MemorySample::Ramp8(4, 8000);
  MemorySample t = MemorySample::Ramp8(8, 8000);
  AudioToFile fresh(false);
  EXPECT_EQ(fresh.AllocateVoice(s, -1), 1);
  EXPECT_EQ(fresh.AllocateVoice(s, -1), 2);
  EXPECT_EQ(fresh.AllocateVoice(s, 7), 7);
  EXPECT_EQ(fresh.VoicesAllocated(), 3);

  AudioToFile sparse(false);
  EXPECT_EQ(sparse.AllocateVoice(s, 1), 1);
  EXPECT_EQ(sparse.AllocateVoice(s, 3), 3);
  EXPECT_EQ(sparse.AllocateVoice(t, -1), 3);
  EXPECT_EQ(sparse.VoicesAllocated(), 2);
  // Voice 3 is now t: a position valid only in t is accepted.
  EXPECT_EQ(sparse.SetVoice(3, 1), AudioToFile::Ok);
  EXPECT_EQ(sparse.SetPosition(6, 1), AudioToFile::Ok);
}

TEST(MixerVoiceTable, UnknownVoiceGivesNoSampleAndANullEntry) {
  InspectableMixer mixer(false);
  // Setting a voice that was never allocated succeeds and adds a null entry to the voice table,
  // which is why the count becomes 1. With no sample behind it, even position 0 is refused.
  EXPECT_EQ(mixer.SetVoice(9, 1), AudioToFile::Ok);
  EXPECT_EQ(mixer.GetVoice(1), 9);
  EXPECT_EQ(mixer.StatusOf(1).sample, nullptr);
  EXPECT_EQ(mixer.VoicesAllocated(), 1);
  EXPECT_EQ(mixer.SetPosition(0, 1), AudioToFile::Failed);
}

TEST(MixerPositions, MustLieInsideTheSample) {
  MemorySample sample = MemorySample::Ramp8(10, 8000);
  AudioToFile mixer(false);
  mixer.AllocateVoice(sample, 1);
  mixer.SetVoice(1, 1);
  EXPECT_EQ(mixer.SetPosition(10, 1), AudioToFile::Failed);
  EXPECT_EQ(mixer.SetPosition(9, 1), AudioToFile::Ok);
  EXPECT_EQ(mixer.GetPosition(1), 9u);
  // The largest unsigned value would pass a check that converts it to signed or adds one to it. A
  // refused call leaves the earlier position, 9, in place.
  EXPECT_EQ(mixer.SetPosition(ULONG_MAX, 1), AudioToFile::Failed);
  EXPECT_EQ(mixer.GetPosition(1), 9u);
}

TEST(MixerPositions, SixteenBitSamplesCountValuesNotBytes) {
  // Four 16-bit values take 8 bytes, so index 4 is inside the data by bytes but past the last
  // value.
  MemorySample sample = MemorySample::SixteenBit({1, 2, 3, 4}, 8000);
  AudioToFile mixer(false);
  mixer.SetVoice(mixer.AllocateVoice(sample, -1), 1);
  EXPECT_EQ(mixer.SetPosition(3, 1), AudioToFile::Ok);
  EXPECT_EQ(mixer.SetPosition(4, 1), AudioToFile::Failed);
}

TEST(MixerPositions, BeyondTheFixedPointRangeAreRefused) {
  // 2^21 values cannot be addressed with 10 fraction bits in 32 bits.
  MemorySample sample;
  // The sample is one value longer than 2^21, so position 2^21 lies inside it and only the
  // fixed-point limit can refuse it. 2^21 x 1024 is 2^31, one more than a signed 32-bit number
  // holds.
  sample.AllocateDataLengthMono((1 << 21) + 1);
  AudioToFile mixer(false);
  mixer.SetVoice(mixer.AllocateVoice(sample, -1), 1);
  EXPECT_EQ(mixer.SetPosition((1ul << 21) - 1, 1), AudioToFile::Ok);
  EXPECT_EQ(mixer.SetPosition(1ul << 21, 1), AudioToFile::Failed);
  EXPECT_EQ(mixer.GetPosition(1), (1ul << 21) - 1);
}

// One row: the step expected for a frequency at an output rate, where 1024 means one sample value
// per output frame.
struct StepCase {
  long rate;
  int frequency;
  int32_t step;
};

// GoogleTest finds this overload by the argument's type and uses it to name the row in its
// messages.
void PrintTo(const StepCase& row, std::ostream* out) {
  *out << row.frequency << " Hz at " << row.rate;
}

class MixerSteps : public ::testing::TestWithParam<StepCase> {};

TEST_P(MixerSteps, FrequencyOverRateInTenBitFixedPoint) {
  TemporaryFile file;
  InspectableMixer mixer(false);
  ASSERT_TRUE(mixer.OpenDevice(file.path.c_str(), GetParam().rate));
  EXPECT_EQ(mixer.SetFrequency(GetParam().frequency, 1), AudioToFile::Ok);
  EXPECT_EQ(mixer.StatusOf(1).step, GetParam().step);
  EXPECT_EQ(mixer.GetFrequency(1), GetParam().frequency);
}

// A negative frequency is valid and gives a negative step, -22050 / 44100 x 1024 = -512. Zero is
// accepted too.
INSTANTIATE_TEST_SUITE_P(Rates, MixerSteps,
                         ::testing::Values(StepCase{22050, 44100, 2048},
                                           StepCase{22050, 11025, 512}, StepCase{44100, 22050, 512},
                                           StepCase{44100, 44100, 1024},
                                           // 32000 / 44100 x 1024 = 743.04, truncated
                                           StepCase{44100, 32000, 743},
                                           StepCase{44100, -22050, -512}, StepCase{44100, 0, 0}));

// A new entry reports 44100 Hz but has step 0. The two agree only after a SetFrequency that
// succeeds, and a refused one changes neither.
TEST(MixerSteps, WithoutAnOutputRateTheFrequencyIsRefused) {
  InspectableMixer mixer(false);
  EXPECT_EQ(mixer.SetFrequency(22050, 1), AudioToFile::Failed);
  EXPECT_EQ(mixer.GetFrequency(1), 44100);
  EXPECT_EQ(mixer.StatusOf(1).step, 0);
}

TEST(MixerSteps, AStepBeyondThirtyTwoBitsIsRefused) {
  TemporaryFile file;
  InspectableMixer mixer(false);
  ASSERT_TRUE(mixer.OpenDevice(file.path.c_str(), 100));
  // A known good step of 1024 comes first, so the checks at the end show that both refusals left
  // step and frequency alone.
  ASSERT_EQ(mixer.SetFrequency(100, 1), AudioToFile::Ok);
  // 2^31 - 1 Hz at 100 frames per second would step 2.2e10.
  EXPECT_EQ(mixer.SetFrequency(INT_MAX, 1), AudioToFile::Failed);
  EXPECT_EQ(mixer.SetFrequency(INT_MIN, 1), AudioToFile::Failed);
  EXPECT_EQ(mixer.StatusOf(1).step, 1024);
  EXPECT_EQ(mixer.GetFrequency(1), 100);
}

TEST(MixerSetters, StoreTheirValuesUnchecked) {
  AudioToFile mixer(false);
  EXPECT_EQ(mixer.SetX(-1000, 2), AudioToFile::Ok);
  EXPECT_EQ(mixer.SetY(5, 2), AudioToFile::Ok);
  EXPECT_EQ(mixer.SetZ(-6, 2), AudioToFile::Ok);
  EXPECT_EQ(mixer.SetVolume(100000, 2), AudioToFile::Ok);
  EXPECT_EQ(mixer.SetVelocity(42, 2), AudioToFile::Ok);
  EXPECT_EQ(mixer.GetX(2), -1000);
  EXPECT_EQ(mixer.GetY(2), 5);
  EXPECT_EQ(mixer.GetZ(2), -6);
  EXPECT_EQ(mixer.GetVolume(2), 100000);
  EXPECT_EQ(mixer.GetVelocity(2), 42);
  EXPECT_EQ(mixer.SetLocation(1, 2, 3, 2), AudioToFile::Ok);
  EXPECT_EQ(mixer.GetX(2), 1);
  EXPECT_EQ(mixer.GetY(2), 2);
  EXPECT_EQ(mixer.GetZ(2), 3);
}

TEST(MixerPlayingCount, StartCountsAChannelOnceAndStopOnlyAPlayingOne) {
  InspectableMixer mixer(false);
  mixer.Start(1);
  mixer.Start(1);
  EXPECT_EQ(mixer.PlayingCount(), 1);
  mixer.Start(2);
  EXPECT_EQ(mixer.PlayingCount(), 2);
  // Channel 3 never started. If Stop lowered the count regardless, it would read 1 while two
  // channels play.
  mixer.Stop(3);
  EXPECT_EQ(mixer.PlayingCount(), 2);
  mixer.Stop(1);
  mixer.Stop(1);
  EXPECT_EQ(mixer.PlayingCount(), 1);
  EXPECT_FALSE(mixer.StatusOf(1).playing);
  EXPECT_TRUE(mixer.StatusOf(2).playing);
}

TEST(MixerSetVoice, KeepsPositionAndDirection) {
  MemorySample longer = MemorySample::Ramp8(100, 8000);
  MemorySample shorter = MemorySample::Ramp8(10, 8000);
  InspectableMixer mixer(false);
  mixer.AllocateVoice(longer, 1);
  mixer.AllocateVoice(shorter, 2);
  mixer.SetVoice(1, 1);
  ASSERT_EQ(mixer.SetPosition(50, 1), AudioToFile::Ok);
  // Position 50 is past the end of the 10-value sample, where SetPosition would refuse it.
  // SetVoice does not check, so mixing has to cope with such a position.
  mixer.SetVoice(2, 1);
  EXPECT_EQ(mixer.GetPosition(1), 50u);
}

// A one-shot channel moved past the end of a shorter sample stops being
// mixed: frequency 0 and position 0 until SetFrequency revives it.
TEST(MixerOneShot, PastTheEndOfItsSampleTheChannelFallsSilent) {
  MemorySample longer = MemorySample::Ramp8(100, 100);
  MemorySample shorter = MemorySample::Ramp8(10, 100);
  TemporaryFile file;
  InspectableMixer mixer(false);
  ASSERT_TRUE(mixer.OpenDevice(file.path.c_str(), 100, 16, true, 8 * 9));
  mixer.AllocateVoice(longer, 1);
  mixer.AllocateVoice(shorter, 2);
  mixer.SetVoice(1, 1);
  mixer.SetFrequency(100, 1);
  // The position must be set while the longer sample is still the channel's voice.
  ASSERT_EQ(mixer.SetPosition(50, 1), AudioToFile::Ok);
  mixer.SetVoice(2, 1);
  mixer.Start(1);
  mixer.Wait(8);
  EXPECT_EQ(mixer.GetFrequency(1), 0);
  EXPECT_EQ(mixer.GetPosition(1), 0u);
  // Wait counts hundredths of a second, so Wait(8) at 100 frames per second renders 8 frames of 4
  // bytes. The silent channel still yields a full pass of zeros.
  EXPECT_EQ(file.Bytes(), std::vector<uint8_t>(8 * 4, 0));
}

TEST(MixerOneShot, AChannelMixedToItsEndStaysThere) {
  MemorySample sample = MemorySample::Ramp8(4, 100);
  TemporaryFile file;
  InspectableMixer mixer(false);
  ASSERT_TRUE(mixer.OpenDevice(file.path.c_str(), 100, 16, true, 8 * 9));
  mixer.SetVoice(mixer.AllocateVoice(sample, -1), 1);
  mixer.SetFrequency(100, 1);
  mixer.Start(1);
  mixer.Wait(8);
  // The first pass uses up values 0 to 3 and stops at position 4, just past the last one. The
  // second pass shows that this resting place is not treated like a position far beyond the end:
  // the frequency stays 100.
  mixer.Wait(8);
  EXPECT_EQ(mixer.GetPosition(1), 4u);
  EXPECT_EQ(mixer.GetFrequency(1), 100);
}

// A plain loop entered in its middle: loop 100..200, step 1024, position
// 150, one pass of 300 frames visits 150..199, 100..199, 100..199, 100..149.
TEST(MixerPlainLoop, ThreeHundredFramesFromTheMiddleWrapThreeTimes) {
  MemorySample sample = MemorySample::Ramp8(256, 100);
  sample.Loop(100, 200, false);
  TemporaryFile file;
  InspectableMixer mixer(false);
  ASSERT_TRUE(mixer.OpenDevice(file.path.c_str(), 100, 16, false, 8 * 301));
  mixer.SetVoice(mixer.AllocateVoice(sample, -1), 1);
  mixer.SetFrequency(100, 1);
  mixer.SetX(127, 1);  // a = 127: first accumulator holds 127 x v
  ASSERT_EQ(mixer.SetPosition(150, 1), AudioToFile::Ok);
  mixer.Start(1);
  mixer.Wait(300);
  // Expected sample indices, in playing order: 50 + 100 + 100 + 50 = 300 frames. The loop end,
  // 200, is never played.
  std::vector<int> indices;
  for (int i = 150; i < 200; ++i) indices.push_back(i);
  for (int wrap = 0; wrap < 2; ++wrap) {
    for (int i = 100; i < 200; ++i) indices.push_back(i);
  }
  for (int i = 100; i < 150; ++i) indices.push_back(i);
  std::vector<int16_t> expected;
  // Ramp8 value k enters the mixer as 1 + k % 100, so the first frame, index 150, gives 127 x 51 =
  // 6477. The largest, 12700, fits 16 bits without saturating.
  for (int index : indices) expected.push_back(static_cast<int16_t>(127 * (1 + index % 100)));
  EXPECT_EQ(Values16(file.Bytes()), expected);
  // 150 + 300 frames - 3 wraps of 100 = 150, back where it began.
  EXPECT_EQ(mixer.GetPosition(1), 150u);
}

}  // namespace
}  // namespace testing
}  // namespace bw
