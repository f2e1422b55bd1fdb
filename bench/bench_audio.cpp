// Software mixer throughput: 60 s of 44.1 kHz stereo 16-bit output rendered
// from 1, 16 and 64 playing channels of looped 8-bit and 16-bit samples at
// 32000 Hz (so every channel resamples), measured in channel-frames per second.
// When OpenAL Soft is found, its loopback device renders the same scene with
// its cheapest resampler, and the ratio of the two rates is printed at the end.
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
#define AL_ALEXT_PROTOTYPES
#include <AL/al.h>
#include <AL/alc.h>
#include <AL/alext.h>
#endif

namespace {

constexpr long kOutputRate = 44100;
constexpr int kPlaybackFrequency = 32000;
constexpr long kSeconds = 60;
constexpr unsigned long kFramesPerRender = 4096;
constexpr int kSampleValues = 32000;  // one second at the playback frequency

// A one-second sine, as the mixer reads it (8-bit unsigned or 16-bit signed).
class SineSample : public bw::internal::Sample {
 public:
  explicit SineSample(int bitsPerValue) {
    if (bitsPerValue == 16) Set16Bit();
    const int bytesPerValue = bitsPerValue / 8;
    AllocateDataLengthMono(kSampleValues * bytesPerValue);
    for (int k = 0; k < kSampleValues; ++k) {
      const double value = std::sin(2.0 * 3.14159265358979 * 440.0 * k / kPlaybackFrequency);
      if (bitsPerValue == 16) {
        const int16_t v = static_cast<int16_t>(value * 12000);
        std::memcpy(GetData0() + 2 * k, &v, 2);
      } else {
        GetData0()[k] = static_cast<unsigned char>(128 + static_cast<int>(value * 60));
      }
    }
    SetFrequency(kPlaybackFrequency);
    SetLooped();
    SetLoopStart(0);
    SetLoopEnd(static_cast<unsigned long>(kSampleValues));
  }
  bool Load(const char*) override { return false; }
  bool Save(const char*, const Sample&) const override { return false; }
};

// Whole renders of 4096 frames that make up about 60 seconds.
constexpr long kRenders = kSeconds * kOutputRate / static_cast<long>(kFramesPerRender);

void SetRate(benchmark::State& state, long channels) {
  const double channelFrames = static_cast<double>(channels) * kRenders * kFramesPerRender;
  state.counters["channel_frames_per_s"] = benchmark::Counter(
      channelFrames * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

void BM_Brindlewick(benchmark::State& state) {
  const long channels = state.range(0);
  SineSample sample(static_cast<int>(state.range(1)));
  bw::internal::AudioToFile mixer(false);
  if (!mixer.OpenDevice("/dev/null", kOutputRate, 16, true, 8 * kFramesPerRender)) {
    state.SkipWithError("cannot open /dev/null");
    return;
  }
  const int voice = mixer.AllocateVoice(sample, -1);
  for (long c = 1; c <= channels; ++c) {
    mixer.SetVoice(voice, static_cast<int>(c));
    mixer.SetFrequency(kPlaybackFrequency, static_cast<int>(c));
    mixer.SetX(static_cast<int>(c * 37 % 256) - 128, static_cast<int>(c));
    mixer.SetVolume(128 / static_cast<int>(channels > 1 ? 4 : 1), static_cast<int>(c));
    mixer.Start(static_cast<int>(c));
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
  ALCdevice* device = alcLoopbackOpenDeviceSOFT(nullptr);
  if (device == nullptr) {
    state.SkipWithError("no OpenAL Soft loopback device");
    return;
  }
  const ALCint attributes[] = {ALC_FORMAT_CHANNELS_SOFT,
                               ALC_STEREO_SOFT,
                               ALC_FORMAT_TYPE_SOFT,
                               ALC_SHORT_SOFT,
                               ALC_FREQUENCY,
                               static_cast<ALCint>(kOutputRate),
                               ALC_MONO_SOURCES,
                               128,
                               0};
  ALCcontext* context = alcCreateContext(device, attributes);
  alcMakeContextCurrent(context);
  // The cheapest resampler is the first one listed (nearest / point).
  ALint resampler = 0;
  std::string resamplerName = "default";
  if (alIsExtensionPresent("AL_SOFT_source_resampler")) {
    resamplerName = alGetStringiSOFT(AL_RESAMPLER_NAME_SOFT, resampler);
  }
  state.SetLabel("resampler " + resamplerName);

  SineSample sample(bitsPerValue);
  ALuint buffer = 0;
  alGenBuffers(1, &buffer);
  alBufferData(buffer, bitsPerValue == 16 ? AL_FORMAT_MONO16 : AL_FORMAT_MONO8, sample.GetData0(),
               static_cast<ALsizei>(sample.GetLength()), kPlaybackFrequency);
  std::vector<ALuint> sources(static_cast<std::size_t>(channels));
  alGenSources(static_cast<ALsizei>(channels), sources.data());
  for (long c = 0; c < channels; ++c) {
    alSourcei(sources[c], AL_BUFFER, static_cast<ALint>(buffer));
    alSourcei(sources[c], AL_LOOPING, AL_TRUE);
    alSourcef(sources[c], AL_GAIN, channels > 1 ? 0.25f : 1.0f);
    if (alIsExtensionPresent("AL_SOFT_source_resampler")) {
      alSourcei(sources[c], AL_SOURCE_RESAMPLER_SOFT, resampler);
    }
    alSource3f(sources[c], AL_POSITION, static_cast<float>((c * 37 % 256) - 128) / 128.0f, 0, -1);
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
  alDeleteBuffers(1, &buffer);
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
      const auto counter = run.counters.find("channel_frames_per_s");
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
  benchmark::Initialize(&argc, argv);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return 0;
}
