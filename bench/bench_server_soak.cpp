// Soak run of the software mixer against a real sound server (a PulseAudio
// null sink this program starts with the tests' script and stops again):
// 32 voices started and stopped at random from the game's thread while the
// mixer thread plays them through ALSA's pulse PCM. Reported: the underruns
// the sink recovered from (goal 0), the growth of the resident set between
// the end of the first tenth of the run and its end (goal none), and the
// starts made. The run lasts --soak_seconds=N (default 60; 600 is the full
// ten-minute run, for a machine left alone meanwhile). CI builds it and never
// runs it.
//
// No peer: nothing else in this run drives this mixer; the figures are
// absolute (a count and a size), not speeds.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <random>
#include <vector>

#include "audio/server/ServerTestSupport.h"

namespace {

using bw::internal::AudioToFile;
using namespace bw::servertest;

long soakSeconds = 60;

long ResidentKilobytes() {
  long pages = 0, resident = 0;
  std::FILE* statm = std::fopen("/proc/self/statm", "r");
  if (statm == nullptr) return 0;
  if (std::fscanf(statm, "%ld %ld", &pages, &resident) != 2) resident = 0;
  std::fclose(statm);
  return resident * (sysconf(_SC_PAGESIZE) / 1024);
}

void BM_MixerSoak(benchmark::State& state) {
  constexpr int kVoices = 32;
  for (auto _ : state) {
    AudioToFile mixer(true);
    if (!mixer.OpenDevice("alsa:pulse")) {
      state.SkipWithError("the mixer does not open alsa:pulse");
      return;
    }
    // Each voice its own tone and length (0.1 to 1.6 s); every third loops.
    std::vector<ToneSample> sounds;
    sounds.reserve(kVoices);
    for (int voice = 0; voice < kVoices; ++voice) {
      sounds.push_back(ToneSample::Mono(200 + 37 * voice, kRate / 10 + voice * kRate / 20, 1000));
      if (voice % 3 == 0) {
        sounds.back().SetLooped();
        sounds.back().SetLoopEnd(sounds.back().GetSamples());
      }
    }
    for (int voice = 0; voice < kVoices; ++voice) {
      mixer.AllocateVoice(sounds[voice], voice + 1);
      mixer.SetVoice(voice + 1, voice + 1);
      mixer.SetFrequency(22050 + 1000 * voice, voice + 1);
      mixer.SetX(voice * 8 - 128, voice + 1);
    }
    std::mt19937 random(20261224);
    std::uniform_int_distribution<int> pickVoice(1, kVoices);
    std::uniform_int_distribution<int> pause(2, 40);
    const double start = SteadySeconds();
    const double warm = start + soakSeconds / 10.0;
    long residentAfterWarmUp = -1;
    long starts = 0;
    while (SteadySeconds() < start + soakSeconds) {
      const int voice = pickVoice(random);
      if (random() % 2 == 0) {
        mixer.SetPosition(0, voice);
        mixer.Start(voice);
        ++starts;
      } else {
        mixer.Stop(voice);
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(pause(random)));
      if (residentAfterWarmUp < 0 && SteadySeconds() >= warm)
        residentAfterWarmUp = ResidentKilobytes();
    }
    for (int voice = 1; voice <= kVoices; ++voice) mixer.Stop(voice);
    state.counters["underruns"] = static_cast<double>(mixer.GetUnderrunCount());
    state.counters["resident_growth_kb"] =
        static_cast<double>(ResidentKilobytes() - residentAfterWarmUp);
    state.counters["starts"] = static_cast<double>(starts);
    state.counters["seconds"] = static_cast<double>(soakSeconds);
    state.SetIterationTime(static_cast<double>(soakSeconds));
  }
}
BENCHMARK(BM_MixerSoak)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

}  // namespace

int main(int argc, char** argv) {
  // Our own flag first; the rest are Google Benchmark's.
  std::vector<char*> rest;
  for (int index = 0; index < argc; ++index) {
    if (std::strncmp(argv[index], "--soak_seconds=", 15) == 0) {
      soakSeconds = std::max(1l, std::atol(argv[index] + 15));
    } else {
      rest.push_back(argv[index]);
    }
  }
  int restCount = static_cast<int>(rest.size());
  UseFixtureServer();
  RunServerScript("start");
  const std::string reason = WhyNoServer();
  if (!reason.empty()) {
    std::printf("skipped: %s\n", reason.c_str());
    RunServerScript("stop");
    return 0;
  }
  benchmark::Initialize(&restCount, rest.data());
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  RunServerScript("stop");
  return 0;
}
