// The DirectSound output on the system's DirectSound (Windows): the output
// from Audio::Create(-1, ...), and a tone that must reach the sound server.
// tone-through-pulse.sh plays the tone while parecord records the server's
// null sink, then has the recording checked here (BW_TONE_RECORDING).
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <thread>
#include <vector>

#include "DsoundTestSupport.h"
#include "brindlewick/audio.h"

namespace {

using bw::internal::Audio;
using bw::internal::Channel;
using bw::internal::DirectSound;

constexpr double kPi = 3.14159265358979323846;
constexpr int kRate = 22050;
constexpr double kToneHz = 1000.0;
constexpr double kToneSeconds = 1.0;
constexpr double kAmplitude = 0.5;  // of full scale
constexpr int kVolume = 32;  // of 64: 10000 * ln(32) / ln(64) - 10000 = -1666 hundredths of a dB
constexpr double kAttenuationDb = -16.66;

std::unique_ptr<Audio> SystemOutput() {
  return std::unique_ptr<Audio>(Audio::Create(-1, kRate, 16, false));
}

// The primary buffer's rate is read back from the system, which may keep the
// device's own (Wine does).
TEST(SystemDirectSound, CreateGivesAnOutputReadingItsRateBack) {
  std::unique_ptr<Audio> audio = SystemOutput();
  if (!audio) GTEST_SKIP() << "no sound device";
  EXPECT_GT(audio->GetPlaybackRate(), 0);
}

TEST(SystemDirectSound, EveryVolumeComesBackFromTheSystemBuffer) {
  std::unique_ptr<Audio> audio = SystemOutput();
  if (!audio) GTEST_SKIP() << "no sound device";
  bw::dsoundtest::GeneratedSample sample;
  sample.SetMono16(std::vector<std::int16_t>(2205, 0), kRate);
  const int voice = audio->AllocateVoice(sample, -1);
  Channel* channel = audio->AllocateChannel();
  ASSERT_EQ(audio->SetVoice(voice, channel->GetID()), Audio::Ok);
  for (int volume = 1; volume <= 64; ++volume) {
    ASSERT_EQ(audio->SetVolume(volume, channel->GetID()), Audio::Ok);
    EXPECT_EQ(audio->GetVolume(channel->GetID()), volume);
  }
  audio->DeleteChannel(channel);
}

// Run by its own CTest entry with Wine's audio drivers disabled and no sound
// server: the system's DirectSoundCreate fails, the constructor says so with
// its exception and the registry walk answers null, neither hangs.
TEST(SystemDirectSoundWithoutDevice, CreateFailsWithItsExceptionAndNull) {
  const char* expected = std::getenv("BW_EXPECT_NO_SOUND_DEVICE");
  if (expected == nullptr || *expected == '\0') GTEST_SKIP() << "run by test_dsound_no_device";
  try {
    DirectSound output(kRate, 16, false);
    FAIL() << "a DirectSound object was made without a sound device";
  } catch (const EConstructionFailed& failure) {
    EXPECT_STREQ(failure.Message, "Can't create DirectSound object");
  }
  EXPECT_EQ(SystemOutput(), nullptr);
}

// Played by the script while the recording runs; it passes on its own too.
TEST(SystemTone, PlaysThroughTheSystemDirectSound) {
  std::unique_ptr<Audio> audio = SystemOutput();
  if (!audio) GTEST_SKIP() << "no sound device";
  std::vector<std::int16_t> values(static_cast<std::size_t>(kRate * kToneSeconds));
  for (std::size_t index = 0; index < values.size(); ++index) {
    values[index] = static_cast<std::int16_t>(
        std::lround(32767.0 * kAmplitude * std::sin(2.0 * kPi * kToneHz * index / kRate)));
  }
  bw::dsoundtest::GeneratedSample sample;
  sample.SetMono16(values, kRate);
  const int voice = audio->AllocateVoice(sample, -1);
  Channel* channel = audio->AllocateChannel();
  const int number = channel->GetID();
  ASSERT_EQ(audio->SetVoice(voice, number), Audio::Ok);
  ASSERT_EQ(audio->SetVolume(kVolume, number), Audio::Ok);
  audio->Start(number);
  std::this_thread::sleep_for(
      std::chrono::milliseconds(static_cast<int>(kToneSeconds * 1000) + 300));
  audio->Stop(number);
  audio->DeleteChannel(channel);
}

// The first channel of a 16-bit PCM WAV file as parecord writes it; the data
// runs to the end of the file whatever its chunk says.
struct Recording {
  int rate = 0;
  std::vector<double> values;  // of full scale
};

Recording ReadRecording(const char* path) {
  Recording recording;
  std::ifstream in(path, std::ios::binary);
  std::vector<unsigned char> bytes((std::istreambuf_iterator<char>(in)),
                                   std::istreambuf_iterator<char>());
  auto word = [&](std::size_t at) { return bytes[at] | bytes[at + 1] << 8; };
  auto dword = [&](std::size_t at) {
    return static_cast<std::uint32_t>(word(at)) | static_cast<std::uint32_t>(word(at + 2)) << 16;
  };
  if (bytes.size() < 12 || std::memcmp(bytes.data(), "RIFF", 4) != 0) return recording;
  int channels = 0;
  for (std::size_t at = 12; at + 8 <= bytes.size();) {
    const std::uint32_t size = dword(at + 4);
    if (std::memcmp(&bytes[at], "fmt ", 4) == 0 && at + 24 <= bytes.size()) {
      if (word(at + 8) != 1 || word(at + 22) != 16) return recording;
      channels = word(at + 10);
      recording.rate = static_cast<int>(dword(at + 12));
    } else if (std::memcmp(&bytes[at], "data", 4) == 0 && channels > 0) {
      const std::size_t frame = 2 * static_cast<std::size_t>(channels);
      for (std::size_t value = at + 8; value + frame <= bytes.size(); value += frame) {
        recording.values.push_back(static_cast<std::int16_t>(word(value)) / 32768.0);
      }
      return recording;
    }
    at += 8 + size + (size & 1);
  }
  return recording;
}

TEST(SystemTone, RecordingHoldsTheToneAtItsFrequencyLengthAndLevel) {
  const char* path = std::getenv("BW_TONE_RECORDING");
  if (path == nullptr || *path == '\0') GTEST_SKIP() << "run by tone-through-pulse.sh";
  const Recording recording = ReadRecording(path);
  ASSERT_GT(recording.rate, 0) << "not a 16-bit PCM WAV file: " << path;
  const std::vector<double>& values = recording.values;
  const double expectedPeak = kAmplitude * std::pow(10.0, kAttenuationDb / 20.0);

  // Where the tone is: from the first to the last value above a third of its peak.
  std::size_t first = values.size();
  std::size_t last = 0;
  for (std::size_t index = 0; index < values.size(); ++index) {
    if (std::fabs(values[index]) > expectedPeak / 3) {
      if (first == values.size()) first = index;
      last = index;
    }
  }
  ASSERT_LT(first, last) << "no tone in " << values.size() << " recorded values";
  const double seconds = static_cast<double>(last - first) / recording.rate;
  EXPECT_NEAR(seconds, kToneSeconds, 0.05);

  // The middle half: zero crossings give the frequency, the RMS the level.
  const std::size_t from = first + (last - first) / 4;
  const std::size_t to = last - (last - first) / 4;
  int crossings = 0;
  double energy = 0;
  for (std::size_t index = from; index < to; ++index) {
    if ((values[index] < 0) != (values[index + 1] < 0)) ++crossings;
    energy += values[index] * values[index];
  }
  const double middleSeconds = static_cast<double>(to - from) / recording.rate;
  EXPECT_NEAR(crossings / 2.0 / middleSeconds, kToneHz, kToneHz * 0.01);
  const double levelDb =
      20.0 * std::log10(std::sqrt(energy / (to - from)) * std::sqrt(2.0) / kAmplitude);
  EXPECT_NEAR(levelDb, kAttenuationDb, 1.0) << "peak expected " << expectedPeak;
}

}  // namespace
