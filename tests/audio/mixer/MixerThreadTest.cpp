// The mixer thread: threaded Play renders the whole sample, the thread starts
// with the first Start, ends when no channel plays and starts again later,
// survives Start and Stop from several application threads, ends at once
// without a mix buffer, and is joined by the mixer's destructor.
#include <gtest/gtest.h>
#ifndef _WIN32
#include <sys/syscall.h>  // the joined thread is looked up in /proc
#endif
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "MixerTestSupport.h"

namespace bw {
namespace testing {
namespace {

using internal::AudioToFile;

// Counts passes instead of writing them.
class CountingMixer : public InspectableMixer {
 public:
  using InspectableMixer::InspectableMixer;
  ~CountingMixer() override { EndMixerThread(); }
  std::atomic<unsigned long> outputs{0};

 protected:
  void Output() override { outputs.fetch_add(1); }
};

void WaitUntilThreadEnds(InspectableMixer& mixer) {
  while (mixer.ThreadRunning()) std::this_thread::yield();
}

TEST(MixerThreadPlay, RendersTheWholeSampleBeforeReturning) {
  // 80 values at 8000 Hz on an 8000 Hz output: 80 frames, then silence.
  MemorySample sample = MemorySample::Ramp8(80, 8000);
  TemporaryFile file;
  InspectableMixer mixer(true);
  ASSERT_TRUE(mixer.OpenDevice(file.path.c_str(), 8000, 16, false, 8 * 80));
  ASSERT_EQ(mixer.Play(sample), AudioToFile::Ok);
  WaitUntilThreadEnds(mixer);
  const std::vector<int16_t> out = Values16(file.Bytes());
  ASSERT_GE(out.size(), 80u);
  for (std::size_t frame = 0; frame < 80; ++frame) {
    ASSERT_EQ(out[frame], 64 * (1 + static_cast<int>(frame))) << "frame " << frame;
  }
  for (std::size_t frame = 80; frame < out.size(); ++frame) ASSERT_EQ(out[frame], 0);
  EXPECT_EQ(mixer.PlayingCount(), 0);
}

TEST(MixerThreadPlay, ThroughAClockPacedSinkReturnsOk) {
  MemorySample sample = MemorySample::Ramp8(441, 44100);  // 10 ms
  InspectableMixer mixer(true);
  ASSERT_TRUE(mixer.OpenDevice("null", 44100, 16, true, 8 * 441));
  EXPECT_EQ(mixer.Play(sample), AudioToFile::Ok);
  WaitUntilThreadEnds(mixer);
}

// Holds every pass for a while, as a device does that takes frames at the
// pace of playback.
class SlowDeviceMixer : public InspectableMixer {
 public:
  using InspectableMixer::InspectableMixer;
  ~SlowDeviceMixer() override { EndMixerThread(); }

 protected:
  void Output() override { std::this_thread::sleep_for(std::chrono::milliseconds(2)); }
};

// The mixer thread takes its pass lock again as soon as it lets go of it; a
// Play from another thread must still get in between two passes. A starved
// Play does not return for seconds, if ever; a served one after its 10 ms
// and the passes that render them: the bound below only tells the two apart.
class MixerThreadTurns : public ::testing::TestWithParam<const char*> {};

TEST_P(MixerThreadTurns, PlayGetsItsTurnWhileTheThreadPlaysAnotherChannel) {
  MemorySample looped = MemorySample::Ramp8(441, 44100);
  looped.Loop(0, 441, false);
  MemorySample shot = MemorySample::Ramp8(441, 44100);
  TemporaryFile file;
  std::unique_ptr<InspectableMixer> mixer;
  if (std::string(GetParam()) == "slow device") {
    mixer = std::make_unique<SlowDeviceMixer>(true);
    ASSERT_TRUE(mixer->OpenDevice(file.path.c_str(), 44100, 16, true));
  } else {
    mixer = std::make_unique<InspectableMixer>(true);
    ASSERT_TRUE(mixer->OpenDevice(GetParam(), 44100, 16, true));
  }
  mixer->SetVoice(mixer->AllocateVoice(looped, -1), 1);
  mixer->SetFrequency(44100, 1);
  mixer->Start(1);
  std::atomic<bool> returned{false};
  std::thread player([&] {
    for (int round = 0; round < 5; ++round) mixer->Play(shot);
    returned = true;
  });
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (!returned && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  const bool servedInTime = returned;
  mixer->Stop(1);
  player.join();
  EXPECT_TRUE(servedInTime);
}

INSTANTIATE_TEST_SUITE_P(Devices, MixerThreadTurns, ::testing::Values("slow device", "null"),
                         [](const ::testing::TestParamInfo<const char*>& info) {
                           return std::string(info.param) == "null" ? "NullSink" : "SlowDevice";
                         });

TEST(MixerThreadWait, ReturnsWhenTheTimerFires) {
  TemporaryFile file;
  AudioToFile mixer(true);
  ASSERT_TRUE(mixer.OpenDevice(file.path.c_str(), 8000));
  mixer.Wait(2);                      // 20 ms on the mixer thread's timer
  EXPECT_TRUE(file.Bytes().empty());  // no channel plays, so no thread mixed
}

TEST(MixerThreadLifecycle, StartsOnStartEndsWhenNothingPlaysAndStartsAgain) {
  MemorySample sample = MemorySample::Ramp8(16, 8000);
  sample.Loop(0, 16, false);
  CountingMixer mixer(true);
  TemporaryFile file;
  ASSERT_TRUE(mixer.OpenDevice(file.path.c_str(), 8000, 16, true, 64));
  mixer.SetVoice(mixer.AllocateVoice(sample, -1), 1);
  mixer.SetFrequency(8000, 1);
  EXPECT_FALSE(mixer.ThreadRunning());
  mixer.Start(1);
  EXPECT_TRUE(mixer.ThreadRunning());
  while (mixer.outputs.load() == 0) std::this_thread::yield();
  mixer.Stop(1);
  WaitUntilThreadEnds(mixer);
  const unsigned long afterFirstRun = mixer.outputs.load();
  mixer.Start(1);
  EXPECT_TRUE(mixer.ThreadRunning());
  while (mixer.outputs.load() == afterFirstRun) std::this_thread::yield();
  mixer.Stop(1);
  WaitUntilThreadEnds(mixer);
}

TEST(MixerThreadLifecycle, WithoutAMixBufferTheThreadEndsAtOnce) {
  CountingMixer mixer(true);
  mixer.Start(1);
  WaitUntilThreadEnds(mixer);
  EXPECT_EQ(mixer.outputs.load(), 0u);
  EXPECT_EQ(mixer.PlayingCount(), 1);
}

#ifndef _WIN32
// Notes the kernel's id of the thread that writes its passes.
class ThreadNotingMixer : public InspectableMixer {
 public:
  using InspectableMixer::InspectableMixer;
  ~ThreadNotingMixer() override { EndMixerThread(); }
  std::atomic<long> mixerThread{0};

 protected:
  void Output() override {
    mixerThread.store(static_cast<long>(syscall(SYS_gettid)));
    InspectableMixer::Output();
  }
};

bool ThreadExists(long id) {
  return access(("/proc/self/task/" + std::to_string(id)).c_str(), F_OK) == 0;
}

TEST(MixerThreadLifecycle, DestroyingAPlayingMixerJoinsItsThread) {
  MemorySample sample = MemorySample::Ramp8(64, 44100);
  sample.Loop(0, 64, true);
  long mixerThread = 0;
  {
    ThreadNotingMixer mixer(true);
    ASSERT_TRUE(mixer.OpenDevice("null", 44100, 16, true, 1024));
    mixer.SetVoice(mixer.AllocateVoice(sample, -1), 1);
    mixer.SetFrequency(44100, 1);
    mixer.Start(1);
    while (mixer.mixerThread.load() == 0) std::this_thread::yield();
    mixerThread = mixer.mixerThread.load();
    ASSERT_TRUE(ThreadExists(mixerThread));
  }
  // Joined: the thread is gone from the process once the destructor returns.
  EXPECT_FALSE(ThreadExists(mixerThread));
}
#endif

TEST(MixerThreadConcurrency, StartAndStopFromSeveralThreadsKeepTheCountRight) {
  MemorySample sample = MemorySample::Ramp8(64, 22050);
  sample.Loop(0, 64, false);
  InspectableMixer mixer(true);
  ASSERT_TRUE(mixer.OpenDevice("null", 44100, 16, true, 2048));
  const int voice = mixer.AllocateVoice(sample, -1);
  constexpr int kThreads = 4;
  constexpr int kRounds = 40;
  std::vector<std::thread> players;
  for (int t = 0; t < kThreads; ++t) {
    players.emplace_back([&mixer, voice, t] {
      const int channel = 10 + t;
      mixer.SetVoice(voice, channel);
      mixer.SetFrequency(22050 + 100 * t, channel);
      for (int round = 0; round < kRounds; ++round) {
        mixer.Start(channel);
        mixer.SetVolume(64 + round, channel);
        mixer.SetX(round - 20, channel);
        (void)mixer.GetPosition(channel);
        if (round % 3 == 0) std::this_thread::yield();
        mixer.Stop(channel);
      }
      // Leave one channel playing per thread, to be stopped below.
      mixer.Start(channel);
    });
  }
  for (std::thread& player : players) player.join();
  EXPECT_EQ(mixer.PlayingCount(), kThreads);
  for (int t = 0; t < kThreads; ++t) mixer.Stop(10 + t);
  EXPECT_EQ(mixer.PlayingCount(), 0);
  WaitUntilThreadEnds(mixer);
}

}  // namespace
}  // namespace testing
}  // namespace bw
