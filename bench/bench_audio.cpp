// Software mixer throughput: 60 s of 44.1 kHz stereo 16-bit output rendered
// from 1, 16 and 64 playing channels of looped 8-bit or 16-bit samples, in
// million channel-frames per CPU-second. Beside it, when found, OpenAL Soft's
// loopback device renders the same scene, and the ratio of the two rates is
// printed at the end.
//
// Why the comparison is fair:
// - OpenAL Soft runs at its cheapest setting (OpenAlCheapest.h): the linear
//   resampler (in the 1.19 series it is cheaper than "Nearest"), no output
//   limiter (ALC_OUTPUT_LIMITER_SOFT false), no HRTF, no auxiliary sends, and
//   dither off through its configuration file. The label says whether
//   silence rendered as zeros, which dither would not give.
// - Both sides mix the same scene through their public interfaces: every
//   channel plays a sample of its own (its own tone and length, so each
//   channel reads its own data and loops at its own time) at a frequency of
//   its own from 8000 to 66150 Hz, so resampling steps run from below to
//   above one value per output frame (both of the mixer's vector read paths
//   are timed); the same pan and gain per channel.
// - Both render on the calling thread in whole blocks of 4096 frames; rates
//   count CPU time. Our mixer also writes each block to /dev/null (a system
//   call OpenAL Soft's loopback does not make), which only counts against us.
// - The samples are built before timing starts and are read from memory by
//   both, from the first iteration on.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "brindlewick/audio.h"
#include "brindlewick/sample.h"

#if BW_HAVE_OPENAL
#include "OpenAlCheapest.h"
#endif

namespace {

constexpr long kOutputRate = 44100;
constexpr long kSeconds = 60;
constexpr unsigned long kFramesPerRender = 4096;
constexpr int kLowestFrequency = 8000;
constexpr int kHighestFrequency = 66150;  // 1.5 times the output rate

// Channel c's playback frequency, spread over the range by a large prime so
// that neighbouring channels differ.
int PlaybackFrequency(long channel) {
  return kLowestFrequency +
         static_cast<int>((channel * 7919) % (kHighestFrequency - kLowestFrequency + 1));
}

int Pan(long channel) { return static_cast<int>(channel * 37 % 256) - 128; }

// Channel c's sample: a tone of its own, between half a second and one and a
// half seconds long, as the mixer reads it (8-bit unsigned or 16-bit signed).
class ToneSample : public bw::internal::Sample {
 public:
  ToneSample(int bitsPerValue, long channel) {
    if (bitsPerValue == 16) Set16Bit();
    const int frequency = PlaybackFrequency(channel);
    const int values = frequency / 2 + static_cast<int>((channel * 4099) % frequency);
    const double tone = 110.0 + 17.0 * static_cast<double>(channel);
    AllocateDataLengthMono(static_cast<unsigned long>(values * (bitsPerValue / 8)));
    for (int k = 0; k < values; ++k) {
      const double value = std::sin(2.0 * 3.14159265358979 * tone * k / frequency);
      if (bitsPerValue == 16) {
        const int16_t v = static_cast<int16_t>(value * 12000);
        std::memcpy(GetData0() + 2 * k, &v, 2);
      } else {
        GetData0()[k] = static_cast<unsigned char>(128 + static_cast<int>(value * 60));
      }
    }
    SetFrequency(frequency);
    SetLooped();
    SetLoopStart(0);
    SetLoopEnd(static_cast<unsigned long>(values));
  }
  bool Load(const char*) override { return false; }
  bool Save(const char*, const Sample&) const override { return false; }
};

std::vector<std::unique_ptr<ToneSample>> Scene(int bitsPerValue, long channels) {
  std::vector<std::unique_ptr<ToneSample>> samples;
  for (long c = 1; c <= channels; ++c)
    samples.push_back(std::make_unique<ToneSample>(bitsPerValue, c));
  return samples;
}

// Whole renders of 4096 frames that make up about 60 seconds.
constexpr long kRenders = kSeconds * kOutputRate / static_cast<long>(kFramesPerRender);

void SetRate(benchmark::State& state, long channels) {
  const double channelFrames = static_cast<double>(channels) * kRenders * kFramesPerRender;
  state.counters["channel_frames_per_cpu_s"] = benchmark::Counter(
      channelFrames * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

// A quarter of full volume when several channels play, so that the scene
// does not clip.
int Volume(long channels) { return channels > 1 ? 32 : 128; }

void BM_Brindlewick(benchmark::State& state) {
  const long channels = state.range(0);
  const auto samples = Scene(static_cast<int>(state.range(1)), channels);
  bw::internal::AudioToFile mixer(false);
  if (!mixer.OpenDevice("/dev/null", kOutputRate, 16, true, 8 * kFramesPerRender)) {
    state.SkipWithError("cannot open /dev/null");
    return;
  }
  for (long c = 1; c <= channels; ++c) {
    const int channel = static_cast<int>(c);
    const ToneSample& sample = *samples[static_cast<std::size_t>(c - 1)];
    mixer.SetVoice(mixer.AllocateVoice(sample, -1), channel);
    mixer.SetFrequency(sample.GetFrequency(), channel);
    mixer.SetX(Pan(c), channel);
    mixer.SetVolume(Volume(channels), channel);
    mixer.Start(channel);
  }
  // One pass of 4096 frames per timeout of 10 hundredths.
  for (auto _ : state) {
    for (long render = 0; render < kRenders; ++render) mixer.Wait(10);
  }
  SetRate(state, channels);
}

#if BW_HAVE_OPENAL
void BM_OpenALSoft(benchmark::State& state) {
  const long channels = state.range(0);
  const int bitsPerValue = static_cast<int>(state.range(1));
  const auto samples = Scene(bitsPerValue, channels);
  ALCdevice* device = alcLoopbackOpenDeviceSOFT(nullptr);
  if (device == nullptr) {
    state.SkipWithError("no OpenAL Soft loopback device");
    return;
  }
  const std::vector<ALCint> attributes = bench::CheapestAttributes(kOutputRate, 128);
  ALCcontext* context = alcCreateContext(device, attributes.data());
  alcMakeContextCurrent(context);
  const ALint resampler = bench::LinearResampler();
  state.SetLabel(bench::CheapestLabel(device));

  std::vector<ALuint> buffers(static_cast<std::size_t>(channels));
  std::vector<ALuint> sources(static_cast<std::size_t>(channels));
  alGenBuffers(static_cast<ALsizei>(channels), buffers.data());
  alGenSources(static_cast<ALsizei>(channels), sources.data());
  for (long c = 0; c < channels; ++c) {
    const ToneSample& sample = *samples[static_cast<std::size_t>(c)];
    alBufferData(buffers[c], bitsPerValue == 16 ? AL_FORMAT_MONO16 : AL_FORMAT_MONO8,
                 sample.GetData0(), static_cast<ALsizei>(sample.GetLength()),
                 static_cast<ALsizei>(sample.GetFrequency()));
    alSourcei(sources[c], AL_BUFFER, static_cast<ALint>(buffers[c]));
    alSourcei(sources[c], AL_LOOPING, AL_TRUE);
    alSourcef(sources[c], AL_GAIN, static_cast<float>(Volume(channels)) / 128.0f);
    if (resampler >= 0) alSourcei(sources[c], AL_SOURCE_RESAMPLER_SOFT, resampler);
    alSource3f(sources[c], AL_POSITION, static_cast<float>(Pan(c + 1)) / 128.0f, 0, -1);
    alSourcePlay(sources[c]);
  }
  if (alGetError() != AL_NO_ERROR) state.SkipWithError("OpenAL setup failed");
  std::vector<int16_t> out(kFramesPerRender * 2);
  for (auto _ : state) {
    for (long render = 0; render < kRenders; ++render) {
      alcRenderSamplesSOFT(device, out.data(), static_cast<ALCsizei>(kFramesPerRender));
    }
    benchmark::DoNotOptimize(out.data());
  }
  SetRate(state, channels);
  alDeleteSources(static_cast<ALsizei>(channels), sources.data());
  alDeleteBuffers(static_cast<ALsizei>(channels), buffers.data());
  alcMakeContextCurrent(nullptr);
  alcDestroyContext(context);
  alcCloseDevice(device);
}
#endif

void SceneArguments(benchmark::internal::Benchmark* benchmark) {
  benchmark->ArgNames({"channels", "bits"});
  for (int bits : {8, 16}) {
    for (int channels : {1, 16, 64}) benchmark->Args({channels, bits});
  }
  benchmark->Unit(benchmark::kMillisecond)->MinTime(0.5);
}

BENCHMARK(BM_Brindlewick)->Apply(SceneArguments);
#if BW_HAVE_OPENAL
BENCHMARK(BM_OpenALSoft)->Apply(SceneArguments);
#endif

// Prints the usual table, then the ratio of the two rates per scene.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& run : runs) {
      const std::string name = run.benchmark_name();
      const auto counter = run.counters.find("channel_frames_per_cpu_s");
      if (counter == run.counters.end()) continue;
      // A ratio of spreads says nothing.
      if (name.find("_stddev") != std::string::npos || name.find("_cv") != std::string::npos) {
        continue;
      }
      const std::size_t slash = name.find('/');
      if (slash == std::string::npos) continue;
      rates[name.substr(slash)][name.substr(0, slash)] = counter->second.value;
    }
  }
  void Finalize() override {
    ConsoleReporter::Finalize();
    for (const auto& scene : rates) {
      const auto ours = scene.second.find("BM_Brindlewick");
      const auto theirs = scene.second.find("BM_OpenALSoft");
      if (ours == scene.second.end() || theirs == scene.second.end()) continue;
      std::printf("%-24s brindlewick %.3g  openal-soft %.3g  ratio %.2f\n", scene.first.c_str(),
                  ours->second, theirs->second, ours->second / theirs->second);
    }
  }

 private:
  std::map<std::string, std::map<std::string, double>> rates;
};

}  // namespace

int main(int argc, char** argv) {
#if BW_HAVE_OPENAL
  bench::ConfigureOpenAlSoftCheapest();
#endif
  benchmark::Initialize(&argc, argv);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return 0;
}
