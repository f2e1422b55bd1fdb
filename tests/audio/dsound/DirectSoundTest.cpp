// The DirectSound output through its Audio interface, on the null sink and on
// the WAV sink (whose file is then read back): channel numbering, volume
// conversions, channels without voice, the operations it does not offer,
// duplicates for overlapping starts, voice errors from the layer's
// validation, the blocking Play, and what a listener of the file would hear.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <memory>
#include <thread>

#include "DsoundTestSupport.h"
#include "brindlewick/audio.h"

namespace bw {
namespace internal {
namespace {

using dsoundtest::AudiblePart;
using dsoundtest::ChannelOf;
using dsoundtest::EstimateFrequency;
using dsoundtest::GeneratedSample;
using dsoundtest::ReadWav;
using dsoundtest::RootMeanSquare;
using dsoundtest::ScopedSinkSetting;
using dsoundtest::Sine16;
using dsoundtest::TemporaryPath;
using dsoundtest::WavContents;

GeneratedSample SineSample(double frequency, int rate, std::size_t frames, double amplitude) {
  GeneratedSample sample;
  sample.SetMono16(Sine16(frequency, rate, frames, amplitude), rate);
  return sample;
}

class DirectSoundOnNullSink : public ::testing::Test {
 protected:
  void SetUp() override { audio = std::make_unique<DirectSound>(); }

  ScopedSinkSetting setting{"null"};
  std::unique_ptr<DirectSound> audio;
};

// Waits until the channel's sound has played to its end: its position has
// left 0 and come back (a one-shot buffer rewinds when it ends). Gives up
// after ten seconds, which only makes a stalled test slow, never wrong.
void WaitUntilPlayedThrough(Audio& audio, int channel) {
  bool moved = false;
  for (int attempt = 0; attempt < 1000; ++attempt) {
    const unsigned long position = audio.GetPosition(channel);
    if (position != 0) moved = true;
    if (moved && position == 0) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

// ---- Channels -------------------------------------------------------------

TEST_F(DirectSoundOnNullSink, NumbersChannelsByTheSizeOfItsTable) {
  EXPECT_EQ(audio->NextChannel(), 0);
  Channel* first = audio->AllocateChannel();
  Channel* second = audio->AllocateChannel();
  EXPECT_EQ(first->GetID(), 0);
  EXPECT_EQ(second->GetID(), 1);
  ASSERT_EQ(second->SetVoice(3), Audio::Ok);

  audio->DeleteChannel(first);
  EXPECT_EQ(first, nullptr);
  EXPECT_EQ(audio->NextChannel(), 1);
  // The table holds one entry, so the next channel is 1 again and takes that
  // entry over, fresh.
  Channel* third = audio->AllocateChannel();
  EXPECT_EQ(third->GetID(), 1);
  EXPECT_EQ(third->GetVoice(), -1);
  EXPECT_EQ(second->GetVoice(), -1);
  audio->DeleteChannel(second);
  delete third;
}

TEST_F(DirectSoundOnNullSink, DeletingANullHandleIsHarmless) {
  Channel* channel = nullptr;
  audio->DeleteChannel(channel);
  EXPECT_EQ(channel, nullptr);
  EXPECT_EQ(audio->NextChannel(), 0);
}

TEST_F(DirectSoundOnNullSink, AnswersFailureValuesForAChannelWithoutVoiceOrBuffer) {
  Channel* channel = audio->AllocateChannel();
  EXPECT_EQ(channel->GetVoice(), -1);
  EXPECT_EQ(channel->SetVolume(32), Audio::Failed);
  EXPECT_EQ(channel->GetVolume(), 0);
  EXPECT_EQ(channel->SetFrequency(22050), Audio::Failed);
  EXPECT_EQ(channel->GetFrequency(), 0);
  EXPECT_EQ(channel->SetPosition(0), Audio::Failed);
  EXPECT_EQ(channel->GetPosition(), 0u);

  // With a voice but before the first Start the channel has no buffer yet.
  GeneratedSample sample = SineSample(441, 22050, 2205, 1000);
  ASSERT_EQ(channel->SetVoice(audio->AllocateVoice(sample, -1)), Audio::Ok);
  EXPECT_EQ(channel->SetVolume(32), Audio::Ok);
  EXPECT_EQ(channel->SetPosition(0), Audio::Failed);
  EXPECT_EQ(channel->GetPosition(), 0u);
  audio->DeleteChannel(channel);
}

TEST_F(DirectSoundOnNullSink, LooksUpAMissingVoiceByEnteringAnEmptyOne) {
  Channel* channel = audio->AllocateChannel();
  ASSERT_EQ(channel->SetVoice(9), Audio::Ok);
  EXPECT_EQ(audio->VoicesAllocated(), 0);
  EXPECT_EQ(channel->SetVolume(64), Audio::Failed);
  EXPECT_EQ(audio->VoicesAllocated(), 1);
  channel->Start();
  EXPECT_EQ(channel->GetPosition(), 0u);
  audio->DeleteChannel(channel);
}

// ---- Unsupported operations ------------------------------------------------

class SetterCallCounter : public DirectSound {
 public:
  Result SetX(int x, int channel) override {
    ++setXCalls;
    return DirectSound::SetX(x, channel);
  }
  Result SetY(int y, int channel) override {
    ++setYCalls;
    return DirectSound::SetY(y, channel);
  }
  int setXCalls = 0;
  int setYCalls = 0;
};

TEST(DirectSoundUnsupportedTest, OffersNoPositionInSpaceNorVelocity) {
  ScopedSinkSetting setting("null");
  SetterCallCounter audio;
  Channel* channel = audio.AllocateChannel();
  EXPECT_EQ(channel->SetX(5), Audio::Unsupported);
  EXPECT_EQ(channel->SetY(5), Audio::Unsupported);
  EXPECT_EQ(channel->SetZ(5), Audio::Unsupported);
  EXPECT_EQ(channel->SetVelocity(5), Audio::Unsupported);
  EXPECT_EQ(channel->GetX(), -1);
  EXPECT_EQ(channel->GetY(), -1);
  EXPECT_EQ(channel->GetZ(), -1);
  EXPECT_EQ(channel->GetVelocity(), -1);

  audio.setXCalls = 0;
  audio.setYCalls = 0;
  EXPECT_EQ(channel->SetLocation(1, 2, 3), Audio::Unsupported);
  EXPECT_EQ(audio.setXCalls, 1);
  EXPECT_EQ(audio.setYCalls, 0);
  audio.DeleteChannel(channel);
}

TEST_F(DirectSoundOnNullSink, DoesNotRecordAndLeavesTheSampleAlone) {
  GeneratedSample sample = SineSample(441, 22050, 100, 1000);
  const unsigned char* data = sample.GetData0();
  EXPECT_EQ(audio->Record(sample), Audio::Unsupported);
  EXPECT_EQ(sample.GetData0(), data);
  EXPECT_EQ(sample.GetLength(), 200u);
}

// ---- Volume --------------------------------------------------------------

class VolumeRoundTripTest : public DirectSoundOnNullSink,
                            public ::testing::WithParamInterface<int> {};

TEST_P(VolumeRoundTripTest, GivesTheVolumeBack) {
  GeneratedSample sample = SineSample(441, 22050, 2205, 1000);
  Channel* channel = audio->AllocateChannel();
  channel->SetVoice(audio->AllocateVoice(sample, -1));
  ASSERT_EQ(channel->SetVolume(GetParam()), Audio::Ok);
  EXPECT_EQ(channel->GetVolume(), GetParam());
  audio->DeleteChannel(channel);
}

INSTANTIATE_TEST_SUITE_P(EveryVolume, VolumeRoundTripTest, ::testing::Range(1, 65));

struct VolumeEdgeCase {
  int volume;
  int readBack;
};

void PrintTo(const VolumeEdgeCase& row, std::ostream* out) {
  *out << "volume " << row.volume << " reads back " << row.readBack;
}

class VolumeEdgeTest : public DirectSoundOnNullSink,
                       public ::testing::WithParamInterface<VolumeEdgeCase> {};

TEST_P(VolumeEdgeTest, MapsOutOfRangeVolumesToTheEndsOfTheScale) {
  GeneratedSample sample = SineSample(441, 22050, 2205, 1000);
  Channel* channel = audio->AllocateChannel();
  channel->SetVoice(audio->AllocateVoice(sample, -1));
  ASSERT_EQ(channel->SetVolume(16), Audio::Ok);
  EXPECT_EQ(channel->SetVolume(GetParam().volume), Audio::Ok);
  EXPECT_EQ(channel->GetVolume(), GetParam().readBack);
  audio->DeleteChannel(channel);
}

// 0 and below are silence (read back as 1); above 64 the buffer refuses the
// positive level, so the earlier volume stays.
INSTANTIATE_TEST_SUITE_P(Edges, VolumeEdgeTest,
                         ::testing::Values(VolumeEdgeCase{0, 1}, VolumeEdgeCase{-5, 1},
                                           VolumeEdgeCase{-2147483647 - 1, 1},
                                           VolumeEdgeCase{65, 16}, VolumeEdgeCase{1000, 16},
                                           VolumeEdgeCase{2147483647, 16}));

TEST_F(DirectSoundOnNullSink, SharesVolumeAndFrequencyOfAVoiceAcrossItsChannels) {
  GeneratedSample sample = SineSample(441, 22050, 2205, 1000);
  const int voice = audio->AllocateVoice(sample, -1);
  Channel* first = audio->AllocateChannel();
  Channel* second = audio->AllocateChannel();
  first->SetVoice(voice);
  second->SetVoice(voice);
  EXPECT_EQ(first->GetFrequency(), 22050);
  ASSERT_EQ(first->SetVolume(8), Audio::Ok);
  ASSERT_EQ(first->SetFrequency(11025), Audio::Ok);
  EXPECT_EQ(second->GetVolume(), 8);
  EXPECT_EQ(second->GetFrequency(), 11025);
  // A refused frequency is dropped.
  ASSERT_EQ(second->SetFrequency(50), Audio::Ok);
  EXPECT_EQ(first->GetFrequency(), 11025);
  audio->DeleteChannel(first);
  audio->DeleteChannel(second);
}

// ---- Voices --------------------------------------------------------------

TEST_F(DirectSoundOnNullSink, NumbersVoicesFromOneAndReplacesAnEarlierOne) {
  GeneratedSample sample = SineSample(441, 22050, 2205, 1000);
  EXPECT_EQ(audio->AllocateVoice(sample, -1), 1);
  EXPECT_EQ(audio->AllocateVoice(sample, 7), 7);
  EXPECT_EQ(audio->AllocateVoice(sample, -1), 3);
  EXPECT_EQ(audio->VoicesAllocated(), 3);
  EXPECT_EQ(audio->AllocateVoice(sample, 7), 7);
  EXPECT_EQ(audio->VoicesAllocated(), 3);
}

TEST_F(DirectSoundOnNullSink, LetsAChannelPlayingAReplacedVoiceGoOfItsBuffer) {
  GeneratedSample sample = SineSample(441, 22050, 22050, 1000);
  Channel* channel = audio->AllocateChannel();
  channel->SetVoice(audio->AllocateVoice(sample, 1));
  channel->Start();
  ASSERT_EQ(channel->SetPosition(1000), Audio::Ok);
  audio->AllocateVoice(sample, 1);
  EXPECT_EQ(channel->GetPosition(), 0u);
  EXPECT_EQ(channel->SetPosition(1000), Audio::Failed);
  channel->Stop();
  channel->Start();
  EXPECT_EQ(channel->SetPosition(2000), Audio::Ok);
  audio->DeleteChannel(channel);
}

struct VoiceErrorCase {
  const char* name;
  int frequency;
  unsigned long length;
  bool sixteenBit;
  const char* message;
  bool invalidParameter;
};

void PrintTo(const VoiceErrorCase& row, std::ostream* out) { *out << row.name; }

class VoiceErrorTest : public DirectSoundOnNullSink,
                       public ::testing::WithParamInterface<VoiceErrorCase> {};

TEST_P(VoiceErrorTest, ThrowsTheExceptionForTheLayersResult) {
  const VoiceErrorCase& row = GetParam();
  GeneratedSample sample;
  if (row.length > 0) sample.AllocateDataLengthMono(static_cast<int>(row.length));
  if (row.sixteenBit) sample.Set16Bit();
  sample.SetFrequency(row.frequency);
  audio->AllocateVoice(SineSample(441, 22050, 100, 100), 1);
  try {
    audio->AllocateVoice(sample, -1);
    FAIL() << "no exception";
  } catch (EInvalidParameter& exception) {
    EXPECT_TRUE(row.invalidParameter);
    EXPECT_STREQ(exception.Message, row.message);
    EXPECT_STREQ(exception.FunctionName, "Unknown Function");
    EXPECT_STREQ(exception.Description, "One parameter had an invalid value");
  } catch (EMethodFailure& exception) {
    EXPECT_FALSE(row.invalidParameter);
    EXPECT_STREQ(exception.Message, row.message);
    EXPECT_STREQ(exception.Description, "Method failed");
  }
  EXPECT_EQ(audio->VoicesAllocated(), 1);
}

INSTANTIATE_TEST_SUITE_P(
    Samples, VoiceErrorTest,
    ::testing::Values(
        VoiceErrorCase{"RateZero", 0, 1000, true, "DSERR_BADFORMAT", false},
        VoiceErrorCase{"RateNegative", -22050, 1000, true, "DSERR_BADFORMAT", false},
        VoiceErrorCase{"RateBelowMinimum", 99, 1000, false, "DSERR_BADFORMAT", false},
        VoiceErrorCase{"RateAboveMaximum", 200001, 1000, false, "DSERR_BADFORMAT", false},
        VoiceErrorCase{"Empty", 22050, 0, true, "DSERR_INVALIDPARAM", true},
        VoiceErrorCase{"ShorterThanTheSmallestBuffer", 22050, 3, false, "DSERR_INVALIDPARAM", true},
        VoiceErrorCase{"ShorterThanOneFrame", 22050, 1, true, "DSERR_INVALIDPARAM", true}),
    ::testing::PrintToStringParamName());

TEST_F(DirectSoundOnNullSink, GivesAVoiceOfASampleWithoutBytesSilence) {
  GeneratedSample sample;
  sample.Set16Bit();
  sample.SetFrequency(22050);
  sample.SetLength(4000);  // claims bytes it does not have
  EXPECT_EQ(audio->AllocateVoice(sample, -1), 1);
}

// ---- Starting and stopping -------------------------------------------------

// At 100 Hz a 44100-frame voice lasts 441 s: positions stand still for the
// length of the test, so they tell the buffers apart.
class OverlappingStartTest : public DirectSoundOnNullSink {
 protected:
  void SetUp() override {
    DirectSoundOnNullSink::SetUp();
    sample = SineSample(441, 44100, 44100, 1000);
    voice = audio->AllocateVoice(sample, -1);
    first = audio->AllocateChannel();
    second = audio->AllocateChannel();
    first->SetVoice(voice);
    second->SetVoice(voice);
    ASSERT_EQ(first->SetFrequency(100), Audio::Ok);
  }
  void TearDown() override {
    audio->DeleteChannel(first);
    audio->DeleteChannel(second);
  }

  GeneratedSample sample;
  int voice = 0;
  Channel* first = nullptr;
  Channel* second = nullptr;
};

TEST_F(OverlappingStartTest, PlaysTheVoicesOwnBufferWhenItIsIdle) {
  first->Start();
  ASSERT_EQ(first->SetPosition(40000), Audio::Ok);
  first->Stop();
  // The second channel finds the buffer idle and plays it itself, from where
  // the first left it.
  second->Start();
  EXPECT_GE(second->GetPosition(), 40000u);
  EXPECT_LT(second->GetPosition(), 60000u);
}

TEST_F(OverlappingStartTest, GivesASecondChannelADuplicateWhileTheFirstPlays) {
  first->Start();
  ASSERT_EQ(first->SetPosition(40000), Audio::Ok);
  second->Start();
  // The duplicate starts at the beginning and moves on its own.
  EXPECT_LT(second->GetPosition(), 20000u);
  ASSERT_EQ(second->SetPosition(70000), Audio::Ok);
  EXPECT_GE(first->GetPosition(), 40000u);
  EXPECT_LT(first->GetPosition(), 60000u);

  second->Stop();
  EXPECT_EQ(second->GetPosition(), 0u);
  EXPECT_EQ(second->SetPosition(10), Audio::Failed);
  // The voice's buffer still plays: a new start on the second channel is
  // another duplicate, starting at the beginning again.
  EXPECT_GE(first->GetPosition(), 40000u);
  second->Start();
  EXPECT_LT(second->GetPosition(), 20000u);
}

TEST_F(OverlappingStartTest, KeepsADeletedChannelsDuplicateUntilTheOutputEnds) {
  first->Start();
  second->Start();
  ASSERT_EQ(second->SetPosition(30000), Audio::Ok);
  audio->DeleteChannel(second);
  EXPECT_EQ(second, nullptr);
  Channel* third = audio->AllocateChannel();
  third->SetVoice(voice);
  third->Start();
  EXPECT_LT(third->GetPosition(), 20000u);
  audio->DeleteChannel(third);
}

TEST_F(OverlappingStartTest, RestartingAChannelResumesItsOwnBuffer) {
  first->Start();
  ASSERT_EQ(first->SetPosition(40000), Audio::Ok);
  first->Start();
  EXPECT_GE(first->GetPosition(), 40000u);
}

TEST_F(DirectSoundOnNullSink, RefusesAPositionBeyondThirtyTwoBits) {
  GeneratedSample sample = SineSample(441, 22050, 22050, 1000);
  Channel* channel = audio->AllocateChannel();
  channel->SetVoice(audio->AllocateVoice(sample, -1));
  channel->Start();
  // A position is handed over as given, never cut to another one.
  ASSERT_EQ(channel->SetPosition(40000), Audio::Ok);
  EXPECT_GE(channel->GetPosition(), 40000u);
  if (sizeof(unsigned long) > 4) {
    // Cut to 32 bits it would be 2, a valid position.
    EXPECT_EQ(channel->SetPosition(static_cast<unsigned long>((1ull << 32) + 2)), Audio::Failed);
  }
#ifndef _WIN32
  // Our layer refuses the end of the buffer; the system's DirectSound answers
  // for itself there (Wine's takes it).
  EXPECT_EQ(channel->SetPosition(44100), Audio::Failed);
#endif
  audio->DeleteChannel(channel);
}

// ---- Timeouts, copies, formats --------------------------------------------

TEST_F(DirectSoundOnNullSink, WaitsForAZeroTimeoutWithoutBlocking) {
  // On a thread of its own, so that a Wait that blocked would show as a
  // thread that has not ended rather than as a test that never returns.
  std::atomic<bool> ended{false};
  std::thread waiter([&] {
    audio->Wait(0);
    ended.store(true);
  });
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!ended.load() && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  EXPECT_TRUE(ended.load());
  waiter.join();
  // A timeout that is not 0 is waited for, in milliseconds.
  const auto start = std::chrono::steady_clock::now();
  audio->Wait(30);
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(30));
}

// A buffer played at 0 Hz would never end, and the timed wait divides by the
// frequency: such a sample is refused before anything is registered.
TEST_F(DirectSoundOnNullSink, PlayRefusesASampleWithoutAFrequency) {
  for (int frequency : {0, -44100}) {
    GeneratedSample sample;
    sample.SetMono16(dsoundtest::Constant16(1000, 100), 44100);
    sample.SetFrequency(frequency);
    EXPECT_EQ(audio->Play(sample), Audio::Failed) << frequency;
    EXPECT_EQ(audio->VoicesAllocated(), 0) << frequency;
  }
}

TEST_F(DirectSoundOnNullSink, CopiesShareTheDeviceAndReleaseNothingTwice) {
  GeneratedSample sample = SineSample(441, 44100, 4410, 1000);
  const int voice = audio->AllocateVoice(sample, -1);
  Channel* channel = audio->AllocateChannel();
  channel->SetVoice(voice);
  channel->Start();
  Channel* overlapping = audio->AllocateChannel();
  overlapping->SetVoice(voice);
  overlapping->Start();
  {
    DirectSound copy(*audio);
    EXPECT_EQ(copy.VoicesAllocated(), 1);
    EXPECT_EQ(copy.GetPlaybackRate(), 44100);
    EXPECT_EQ(copy.GetVoice(1), voice);
    DirectSound assigned;
    assigned = copy;
    EXPECT_EQ(assigned.VoicesAllocated(), 1);
  }
  // The copied output still works after its copies are gone.
  EXPECT_EQ(channel->SetVolume(32), Audio::Ok);
  EXPECT_EQ(channel->GetVolume(), 32);
  EXPECT_EQ(audio->Play(sample), Audio::Ok);
  audio->DeleteChannel(channel);
  audio->DeleteChannel(overlapping);
}

struct FormatCase {
  int rate;
  int bits;
  bool stereo;
  long playbackRate;
};

void PrintTo(const FormatCase& row, std::ostream* out) {
  *out << row.rate << " Hz, " << row.bits << " bits, " << (row.stereo ? "stereo" : "mono");
}

class PrimaryFormatTest : public ::testing::TestWithParam<FormatCase> {};

TEST_P(PrimaryFormatTest, ReadsThePlaybackRateBackFromThePrimaryBuffer) {
  ScopedSinkSetting setting("null");
  DirectSound audio(GetParam().rate, GetParam().bits, GetParam().stereo);
  EXPECT_EQ(audio.GetPlaybackRate(), GetParam().playbackRate);
  // A refused format leaves the device's default in force, and it still plays.
  GeneratedSample sample = SineSample(441, 22050, 441, 1000);
  EXPECT_EQ(audio.Play(sample), Audio::Ok);
}

INSTANTIATE_TEST_SUITE_P(
    Formats, PrimaryFormatTest,
    ::testing::Values(FormatCase{44100, 16, true, 44100}, FormatCase{22050, 8, false, 22050},
                      FormatCase{11025, 16, false, 11025}, FormatCase{44100, 12, true, 0},
                      FormatCase{50, 16, true, 0}, FormatCase{-1, 16, true, 0}));

// ---- What reaches the WAV sink ---------------------------------------------

class DirectSoundOnWavSink : public ::testing::Test {
 protected:
  void SetUp() override {
    path = TemporaryPath(::testing::UnitTest::GetInstance()->current_test_info()->name() +
                         std::string(".wav"));
    setting = std::make_unique<ScopedSinkSetting>(("wav:" + path).c_str());
  }
  void TearDown() override { std::remove(path.c_str()); }

  // Ends the output so that the file is complete, and reads it.
  WavContents Finish(std::unique_ptr<DirectSound>& audio) {
    audio.reset();
    return ReadWav(path);
  }

  std::string path;
  std::unique_ptr<ScopedSinkSetting> setting;
};

TEST_F(DirectSoundOnWavSink, PlayReturnsOnlyWhenTheWholeSampleHasBeenHeard) {
  auto audio = std::make_unique<DirectSound>();
  // A quarter second of 441 Hz at 22050 Hz, resampled to 44100 Hz.
  GeneratedSample sample = SineSample(441, 22050, 22050 / 4, 16000);
  EXPECT_EQ(audio->Play(sample), Audio::Ok);
  EXPECT_EQ(audio->VoicesAllocated(), 1);
  EXPECT_EQ(audio->NextChannel(), 0);
  const WavContents wav = Finish(audio);
  ASSERT_TRUE(wav.valid);
  EXPECT_EQ(wav.rate, 44100);
  EXPECT_EQ(wav.channels, 2);
  EXPECT_EQ(wav.bits, 16);
  const std::vector<std::int16_t> left = AudiblePart(ChannelOf(wav.values, 2, 0), 100);
  EXPECT_NEAR(static_cast<double>(left.size()), 44100 / 4, 10);
  EXPECT_NEAR(EstimateFrequency(left, 44100), 441, 2);
  EXPECT_NEAR(RootMeanSquare(left), 16000 / std::sqrt(2.0), 16000 * 0.02);
  EXPECT_EQ(ChannelOf(wav.values, 2, 1), ChannelOf(wav.values, 2, 0));
}

TEST_F(DirectSoundOnWavSink, PlaysASineAtTheSetFrequencyAttenuatedByTheSetVolume) {
  auto audio = std::make_unique<DirectSound>();
  GeneratedSample sample = SineSample(441, 44100, 4410, 16000);
  Channel* channel = audio->AllocateChannel();
  channel->SetVoice(audio->AllocateVoice(sample, -1));
  ASSERT_EQ(channel->SetFrequency(22050), Audio::Ok);
  ASSERT_EQ(channel->SetVolume(32), Audio::Ok);
  channel->Start();
  WaitUntilPlayedThrough(*audio, channel->GetID());
  audio->DeleteChannel(channel);
  const WavContents wav = Finish(audio);
  ASSERT_TRUE(wav.valid);
  const std::vector<std::int16_t> left = AudiblePart(ChannelOf(wav.values, 2, 0), 10);
  // Half the rate: twice as long, an octave lower.
  EXPECT_NEAR(static_cast<double>(left.size()), 8820, 10);
  EXPECT_NEAR(EstimateFrequency(left, 44100), 220.5, 1.5);
  // Volume 32 is -1666 hundredths of a decibel: a gain of 10^(-1666 / 2000).
  const double gain = std::pow(10.0, -1666 / 2000.0);
  EXPECT_NEAR(RootMeanSquare(left), gain * 16000 / std::sqrt(2.0), gain * 16000 * 0.03);
}

TEST_F(DirectSoundOnWavSink, LaysTheTwoChannelsOfAStereoSampleSideBySide) {
  auto audio = std::make_unique<DirectSound>();
  GeneratedSample sample;
  sample.SetStereo16(Sine16(441, 44100, 4410, 12000), Sine16(1102.5, 44100, 4410, 6000), 44100);
  EXPECT_EQ(audio->Play(sample), Audio::Ok);
  const WavContents wav = Finish(audio);
  ASSERT_TRUE(wav.valid);
  const std::vector<std::int16_t> left = AudiblePart(ChannelOf(wav.values, 2, 0), 100);
  const std::vector<std::int16_t> right = AudiblePart(ChannelOf(wav.values, 2, 1), 100);
  EXPECT_NEAR(static_cast<double>(left.size()), 4410, 10);
  EXPECT_NEAR(EstimateFrequency(left, 44100), 441, 2);
  EXPECT_NEAR(EstimateFrequency(right, 44100), 1102.5, 4);
  EXPECT_NEAR(RootMeanSquare(left), 12000 / std::sqrt(2.0), 12000 * 0.02);
  EXPECT_NEAR(RootMeanSquare(right), 6000 / std::sqrt(2.0), 6000 * 0.02);
}

TEST_F(DirectSoundOnWavSink, WritesTheRequestedOutputFormat) {
  auto audio = std::make_unique<DirectSound>(22050, 8, false);
  EXPECT_EQ(audio->GetPlaybackRate(), 22050);
  GeneratedSample sample;
  sample.SetMono8(std::vector<std::uint8_t>(2205, 200), 22050);
  EXPECT_EQ(audio->Play(sample), Audio::Ok);
  audio.reset();
  std::ifstream file(path, std::ios::binary);
  const std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(file)),
                                        std::istreambuf_iterator<char>());
  ASSERT_GE(bytes.size(), 44u);
  EXPECT_EQ(dsoundtest::LittleEndian(bytes, 22, 2), 1u);
  EXPECT_EQ(dsoundtest::LittleEndian(bytes, 24, 4), 22050u);
  EXPECT_EQ(dsoundtest::LittleEndian(bytes, 34, 2), 8u);
  // 8-bit output of an unattenuated 8-bit sample gives its bytes back.
  const std::size_t loud = static_cast<std::size_t>(
      std::count(bytes.begin() + 44, bytes.end(), static_cast<std::uint8_t>(200)));
  EXPECT_EQ(loud, 2205u);
  for (std::size_t index = 44; index < bytes.size(); ++index) {
    ASSERT_TRUE(bytes[index] == 200 || bytes[index] == 128) << index;
  }
}

TEST_F(DirectSoundOnWavSink, PlaysSilenceForASampleWithoutBytes) {
  auto audio = std::make_unique<DirectSound>();
  GeneratedSample sample;
  sample.Set16Bit();
  sample.SetFrequency(44100);
  sample.SetLength(882);
  EXPECT_EQ(audio->Play(sample), Audio::Ok);
  const WavContents wav = Finish(audio);
  ASSERT_TRUE(wav.valid);
  EXPECT_TRUE(AudiblePart(wav.values, 0).empty());
}

}  // namespace
}  // namespace internal
}  // namespace bw
