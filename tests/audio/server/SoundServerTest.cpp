// Both outputs against a real sound server (a PulseAudio null sink reached
// through ALSA's pulse PCM), judged by what reaches the server: the recording
// of the sink's monitor holds each sound at its pitch, for its length, at its
// level and on its side, with silence around it; two voices started together
// start together; a server that goes away mid-play gives the device failure,
// and a server that is back can be opened again.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <functional>
#include <future>
#include <memory>

#include "ServerTestSupport.h"

namespace bw {
namespace servertest {
namespace {

using internal::Audio;
using internal::AudioToFile;
using internal::Channel;

enum class Output { Mixer, DirectSound };

std::string NameOf(Output output) { return output == Output::Mixer ? "Mixer" : "DirectSound"; }
void PrintTo(Output output, std::ostream* out) { *out << NameOf(output); }

// The mixer on "alsa:pulse" with its mixer thread, or Audio::Create's output
// with BW_AUDIO_SINK=alsa:pulse; null when it cannot be opened.
std::unique_ptr<Audio> OpenOutput(Output output) {
  if (output == Output::Mixer) {
    auto mixer = std::make_unique<AudioToFile>(true);
    if (!mixer->OpenDevice("alsa:pulse")) return nullptr;
    return mixer;
  }
  setenv("BW_AUDIO_SINK", "alsa:pulse", 1);
  return std::unique_ptr<Audio>(Audio::Create(-1, 44100, 16, true));
}

class SoundServer : public ::testing::TestWithParam<Output> {
 protected:
  void SetUp() override {
    UseFixtureServer();
    const std::string reason = WhyNoServer();
    if (!reason.empty()) GTEST_SKIP() << reason;
    const std::string recorderReason = recording.Start();
    if (!recorderReason.empty()) GTEST_SKIP() << recorderReason;
    audio = OpenOutput(GetParam());
    ASSERT_NE(audio, nullptr) << "the output does not open on alsa:pulse";
  }

  void TearDown() override {
    audio.reset();
    recording.Stop();
  }

  // Plays `sound` on a new channel set up by `setUp`; the channel is returned
  // started.
  Channel* StartOn(const internal::Sample& sound, const std::function<void(Channel&)>& setUp) {
    Channel* channel = audio->AllocateChannel();
    channel->SetVoice(audio->AllocateVoice(sound, -1));
    setUp(*channel);
    return channel;
  }

  // Stops recording a little after the sounds ended, so that silence follows.
  void FinishRecording() {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    recording.Stop();
  }

  MonitorRecording recording;
  std::unique_ptr<Audio> audio;
};

struct Heard {
  Span span;
  double frequency;
  double amplitude;
  long gap;
};

Heard Measure(const std::vector<std::int16_t>& side) {
  Heard heard;
  heard.span = Audible(side);
  heard.frequency = heard.span.Frames() > 0 ? Frequency(side, heard.span) : 0;
  heard.amplitude = heard.span.Frames() > 0 ? Amplitude(side, heard.span) : 0;
  heard.gap = heard.span.Frames() > 0 ? LongestGap(side, heard.span) : 0;
  return heard;
}

void ExpectTone(const Heard& heard, double frequency, long frames, double amplitude,
                const char* what) {
  SCOPED_TRACE(what);
  ASSERT_GT(heard.span.Frames(), 0) << "nothing was heard";
  EXPECT_NEAR(heard.frequency, frequency, frequency * 0.005);
  // Whole, with nothing dropped or repeated: within a millisecond.
  EXPECT_NEAR(static_cast<double>(heard.span.Frames()), static_cast<double>(frames), 44);
  EXPECT_LE(heard.gap, 2) << "the device left a gap";
  EXPECT_NEAR(Decibels(heard.amplitude / amplitude), 0, 1.0)
      << "heard " << heard.amplitude << ", expected " << amplitude;
}

// A sound on each side, started together: the first (left) output channel
// holds only the left one, the second only the right one, each at its pitch,
// length and level, and they start within 5 ms of each other. The mixer pans
// by X (127 is nearly all left, -128 all right) and scales by volume / 128;
// DirectSound has no panning, so each sound is a stereo sample with one silent
// side, and its volume 1 to 64 is an attenuation of 10000 x ln(v) / ln(64) -
// 10000 hundredths of a decibel.
TEST_P(SoundServer, TwoVoicesStartedTogetherAreHeardAtTheirPitchLengthLevelAndSide) {
  constexpr int kAmplitude = 16000;
  constexpr long kLeftFrames = 13230;   // 0.3 s
  constexpr long kRightFrames = 17640;  // 0.4 s
  ToneSample left, right;
  double leftAmplitude, rightAmplitude;
  std::function<void(Channel&)> leftSetUp, rightSetUp;
  if (GetParam() == Output::Mixer) {
    left = ToneSample::Mono(1000, kLeftFrames, kAmplitude);
    right = ToneSample::Mono(1500, kRightFrames, kAmplitude);
    // Shares a = ((x + 128) x volume) >> 8 and b = volume - a; a 16-bit value
    // v is heard as v x share / 256.
    leftSetUp = [](Channel& channel) {
      channel.SetX(127);
      channel.SetVolume(128);
      channel.SetFrequency(44100);
    };
    rightSetUp = [](Channel& channel) {
      channel.SetX(-128);
      channel.SetVolume(64);
      channel.SetFrequency(44100);
    };
    leftAmplitude = kAmplitude * 127.0 / 256;
    rightAmplitude = kAmplitude * 64.0 / 256;
  } else {
    left = ToneSample::OneSided(1000, kLeftFrames, kAmplitude, 0);
    right = ToneSample::OneSided(1500, kRightFrames, kAmplitude, 1);
    leftSetUp = [](Channel& channel) { channel.SetVolume(64); };
    rightSetUp = [](Channel& channel) { channel.SetVolume(32); };
    leftAmplitude = kAmplitude;
    rightAmplitude = kAmplitude * std::pow(10.0, -1666 / 2000.0);
  }
  Channel* leftChannel = StartOn(left, leftSetUp);
  Channel* rightChannel = StartOn(right, rightSetUp);
  leftChannel->Start();
  rightChannel->Start();
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  leftChannel->Stop();
  rightChannel->Stop();
  audio->DeleteChannel(leftChannel);
  audio->DeleteChannel(rightChannel);
  FinishRecording();

  const Heard heardLeft = Measure(recording.Side(0));
  const Heard heardRight = Measure(recording.Side(1));
  ExpectTone(heardLeft, 1000, kLeftFrames, leftAmplitude, "left");
  // X 127 leaves 1/128 of the left sound on the right, 42 dB down; the right
  // sound is the longer one, so that this share lies inside its span.
  ExpectTone(heardRight, 1500, kRightFrames, rightAmplitude, "right");
  EXPECT_LE(std::abs(heardLeft.span.first - heardRight.span.first), 220)
      << "the two sounds started " << heardLeft.span.first - heardRight.span.first
      << " frames apart";
}

// A blocking Play is heard whole, centred (the mixer's X 0 gives both output
// channels a share of 64 of 128; DirectSound plays a mono sound on both at
// full volume), and nothing else is heard before or after it. A second and a
// half of it shows that the frames written track the device's clock.
TEST_P(SoundServer, BlockingPlayIsHeardWholeAndAlone) {
  constexpr int kAmplitude = 12000;
  constexpr long kFrames = 66150;  // 1.5 s
  ToneSample sound = ToneSample::Mono(700, kFrames, kAmplitude);
  ASSERT_EQ(audio->Play(sound), Audio::Ok);
  FinishRecording();
  const double amplitude = GetParam() == Output::Mixer ? kAmplitude * 64.0 / 256 : kAmplitude;
  const Heard heardLeft = Measure(recording.Side(0));
  const Heard heardRight = Measure(recording.Side(1));
  ExpectTone(heardLeft, 700, kFrames, amplitude, "left");
  ExpectTone(heardRight, 700, kFrames, amplitude, "right");
  EXPECT_EQ(heardLeft.span.first, heardRight.span.first);
}

// Killing the server while a sound plays gives the output's device failure
// (the mixer's EAccessFailure, DirectSound's EMethodFailure "DSERR_BUFFERLOST"),
// neither a hang nor a crash; once a server is back, the output opens again.
TEST_P(SoundServer, AServerThatGoesAwayMidPlayGivesTheDeviceFailureAndCanBeOpenedAgain) {
  recording.Stop();  // it would see the server go as well
  ToneSample sound = ToneSample::Mono(440, 3 * kRate, 8000);
  auto played = std::async(std::launch::async, [this, &sound] {
    try {
      audio->Play(sound);
      return std::string("Play returned");
    } catch (const EAccessFailure& failure) {
      return std::string("EAccessFailure: ") + failure.Message;
    } catch (const EMethodFailure& failure) {
      return std::string("EMethodFailure: ") + failure.Message;
    }
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  RunServerScript("stop");
  if (played.wait_for(std::chrono::seconds(20)) != std::future_status::ready) {
    ADD_FAILURE() << "Play hangs after the server went away";
    RunServerScript("start");
    std::_Exit(1);  // the hung call holds the output; nothing can be cleaned up
  }
  const std::string outcome = played.get();
  EXPECT_EQ(outcome, GetParam() == Output::Mixer
                         ? "EAccessFailure: Error writing to audio device file"
                         : "EMethodFailure: DSERR_BUFFERLOST");
  audio.reset();
  RunServerScript("start");
  ASSERT_EQ(ServerUnavailableReason(), "");
  audio = OpenOutput(GetParam());
  ASSERT_NE(audio, nullptr) << "the output does not open again";
  ToneSample shortSound = ToneSample::Mono(440, kRate / 10, 8000);
  EXPECT_EQ(audio->Play(shortSound), Audio::Ok);
}

INSTANTIATE_TEST_SUITE_P(Outputs, SoundServer,
                         ::testing::Values(Output::Mixer, Output::DirectSound),
                         [](const ::testing::TestParamInfo<Output>& info) {
                           return NameOf(info.param);
                         });

// The mixer without its thread renders only inside the caller's waits; a
// caller that waits too late lets the device run dry. Each such underrun is
// recovered from and counted, and the sound goes on.
TEST(SoundServerMixer, CountsTheUnderrunsOfACallerThatFallsBehind) {
  UseFixtureServer();
  const std::string reason = WhyNoServer();
  if (!reason.empty()) GTEST_SKIP() << reason;
  AudioToFile mixer(false);
  ASSERT_TRUE(mixer.OpenDevice("alsa:pulse"));
  ToneSample sound = ToneSample::Mono(500, kRate, 8000);
  mixer.SetVoice(mixer.AllocateVoice(sound, -1), 1);
  mixer.SetFrequency(44100, 1);
  mixer.Start(1);
  mixer.Wait(5);
  EXPECT_EQ(mixer.GetUnderrunCount(), 0u);
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  mixer.Wait(5);
  EXPECT_EQ(mixer.GetUnderrunCount(), 1u);
  mixer.Wait(5);
  EXPECT_EQ(mixer.GetUnderrunCount(), 1u);
}

// bwtool play through the server: when the server goes away the tool exits 1
// with one line saying the device failed.
TEST(SoundServerTool, PlayExitsOneWithOneLineWhenTheServerGoesAway) {
  UseFixtureServer();
  const std::string reason = WhyNoServer();
  if (!reason.empty()) GTEST_SKIP() << reason;
  const std::string dir = std::string(BW_SOUND_SERVER_DIR);
  const std::string wav = dir + "/tool-tone.wav";
  const std::string err = dir + "/tool-stderr.txt";
  const std::string make = "sox -n -r 44100 -c 1 -b 16 '" + wav + "' synth 5 sine 1000 vol 0.3";
  if (std::system(make.c_str()) != 0) GTEST_SKIP() << "sox is not installed";
  const std::string play =
      "BW_AUDIO_SINK=alsa:pulse '" + std::string(BW_TOOL) + "' play '" + wav + "' 2>'" + err + "'";
  auto status = std::async(std::launch::async, [&play] { return std::system(play.c_str()); });
  // Long enough for the tool to have opened the output (it is slow to start
  // under the sanitizers), well before its sound ends.
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  RunServerScript("stop");
  const int result = status.get();
  RunServerScript("start");
  ASSERT_TRUE(WIFEXITED(result));
  EXPECT_EQ(WEXITSTATUS(result), 1);
  std::ifstream in(err);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  ASSERT_EQ(lines.size(), 1u) << (lines.empty() ? "" : lines[0] + " ...");
  EXPECT_NE(lines[0].find("sound device failed"), std::string::npos) << lines[0];
}

}  // namespace
}  // namespace servertest
}  // namespace bw
