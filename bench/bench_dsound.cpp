// Render throughput of the software DirectSound layer: 1, 16 and 64 looping
// buffers (16-bit mono, each with a tone, a length and a rate of its own from
// 8000 to 66150 Hz, so every one is resampled at its own step) mixed into
// 44100 Hz 16-bit stereo on the null sink, unpaced, 1024 frames a pass. Side
// by side, when found, OpenAL Soft's loopback device renders the same sources.
//
// Counters: "buffer_seconds_per_cpu_second" is seconds of one buffer's output
// mixed per second of CPU time (buffers x output seconds / CPU seconds).
//
// Why the comparison is fair: both interpolate linearly and render on the
// calling thread through their public interfaces, from the same buffers at
// the same rates and gain, into the same output format. OpenAL Soft runs at
// its cheapest setting (OpenAlCheapest.h: linear resampler, no limiter, no
// HRTF, no auxiliary sends, no dither; the label shows the dither check).
// The layer also hands every pass to its null sink, which only counts
// against it.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "platform/dsound/DirectSoundApi.h"
#include "platform/dsound/SoundDevice.h"
#include "platform/sinks/Sink.h"

#if BW_HAVE_OPENAL
#include "OpenAlCheapest.h"
#endif

namespace {

constexpr int kOutputRate = 44100;
constexpr int kLowestRate = 8000;
constexpr int kHighestRate = 66150;  // 1.5 times the output rate
constexpr std::uint32_t kFramesPerPass = 1024;

// Buffer `index`'s rate, spread over the range by a large prime so that
// neighbouring buffers differ.
int SourceRate(int index) {
  return kLowestRate + static_cast<int>((index * 7919L) % (kHighestRate - kLowestRate + 1));
}

// Between half a second and one and a half seconds of a tone of its own.
std::vector<std::int16_t> SourceSignal(int index) {
  const int rate = SourceRate(index);
  std::vector<std::int16_t> values(static_cast<std::size_t>(rate / 2 + (index * 4099L) % rate));
  const double frequency = 220.0 + 13.0 * index;
  for (std::size_t frame = 0; frame < values.size(); ++frame) {
    values[frame] = static_cast<std::int16_t>(
        2000 * std::sin(2 * 3.14159265358979 * frequency * static_cast<double>(frame) / rate));
  }
  return values;
}

void ReportThroughput(benchmark::State& state, int buffers) {
  const double outputSeconds =
      static_cast<double>(state.iterations()) * kFramesPerPass / kOutputRate;
  state.counters["buffer_seconds_per_cpu_second"] =
      benchmark::Counter(outputSeconds * buffers, benchmark::Counter::kIsRate);
  state.SetItemsProcessed(state.iterations() * kFramesPerPass * buffers);
}

void BM_DirectSoundLayer(benchmark::State& state) {
  using namespace bw::dsound;
  const int buffers = static_cast<int>(state.range(0));
  DeviceOptions options;
  options.renderThread = false;
  IDirectSound* directSound = nullptr;
  const DsResult created = CreateSoundDevice(
      [](const bw::sinks::SinkFormat& format) -> std::unique_ptr<bw::sinks::Sink> {
        bw::sinks::SinkOpenResult opened = bw::sinks::OpenSink("null", format);
        return std::move(opened.sink);
      },
      options, &directSound);
  if (Failed(created)) {
    state.SkipWithError("no device on the null sink");
    return;
  }
  for (int index = 0; index < buffers; ++index) {
    const std::vector<std::int16_t> signal = SourceSignal(index);
    const std::uint32_t rate = static_cast<std::uint32_t>(SourceRate(index));
    WaveFormat format = {WAVE_FORMAT_PCM, 1, rate, rate * 2, 2, 16, 0};
    BufferDescription description = {sizeof(BufferDescription),
                                     DSBCAPS_STATIC | DSBCAPS_CTRLVOLUME | DSBCAPS_CTRLFREQUENCY,
                                     static_cast<std::uint32_t>(signal.size() * 2),
                                     0,
                                     &format,
                                     {}};
    IDirectSoundBuffer* buffer = nullptr;
    directSound->CreateSoundBuffer(&description, &buffer, nullptr);
    void* region = nullptr;
    std::uint32_t bytes = 0;
    buffer->Lock(0, 0, &region, &bytes, nullptr, nullptr, DSBLOCK_ENTIREBUFFER);
    std::memcpy(region, signal.data(), bytes);
    buffer->Unlock(region, bytes, nullptr, 0);
    buffer->SetVolume(-600);
    buffer->Play(DSBPLAY_LOOPING);
  }
  SoundDevice* device = DeviceOf(directSound);
  for (auto _ : state) device->RenderFrames(kFramesPerPass);
  ReportThroughput(state, buffers);
  directSound->Release();
}
BENCHMARK(BM_DirectSoundLayer)->Arg(1)->Arg(16)->Arg(64);

#if BW_HAVE_OPENAL
void BM_OpenAlSoftLoopback(benchmark::State& state) {
  const int buffers = static_cast<int>(state.range(0));
  ALCdevice* device = alcLoopbackOpenDeviceSOFT(nullptr);
  if (device == nullptr) {
    state.SkipWithError("loopback device not opened");
    return;
  }
  const std::vector<ALCint> attributes = bench::CheapestAttributes(kOutputRate, buffers + 1);
  ALCcontext* context = alcCreateContext(device, attributes.data());
  alcMakeContextCurrent(context);
  const ALint resampler = bench::LinearResampler();
  state.SetLabel(bench::CheapestLabel(device));
  std::vector<ALuint> sources(buffers);
  std::vector<ALuint> alBuffers(buffers);
  alGenSources(buffers, sources.data());
  alGenBuffers(buffers, alBuffers.data());
  for (int index = 0; index < buffers; ++index) {
    const std::vector<std::int16_t> signal = SourceSignal(index);
    alBufferData(alBuffers[index], AL_FORMAT_MONO16, signal.data(),
                 static_cast<ALsizei>(signal.size() * 2), SourceRate(index));
    alSourcei(sources[index], AL_BUFFER, static_cast<ALint>(alBuffers[index]));
    alSourcei(sources[index], AL_LOOPING, AL_TRUE);
    alSourcei(sources[index], AL_SOURCE_RELATIVE, AL_TRUE);
    alSourcef(sources[index], AL_GAIN, 0.5f);  // the layer's -600 (-6 dB)
    if (resampler >= 0) alSourcei(sources[index], AL_SOURCE_RESAMPLER_SOFT, resampler);
    alSourcePlay(sources[index]);
  }
  std::vector<std::int16_t> output(kFramesPerPass * 2);
  for (auto _ : state) {
    alcRenderSamplesSOFT(device, output.data(), kFramesPerPass);
    benchmark::DoNotOptimize(output.data());
  }
  ReportThroughput(state, buffers);
  alDeleteSources(buffers, sources.data());
  alDeleteBuffers(buffers, alBuffers.data());
  alcMakeContextCurrent(nullptr);
  alcDestroyContext(context);
  alcCloseDevice(device);
}
BENCHMARK(BM_OpenAlSoftLoopback)->Arg(1)->Arg(16)->Arg(64);
#endif

}  // namespace

int main(int argc, char** argv) {
#if BW_HAVE_OPENAL
  bench::ConfigureOpenAlSoftCheapest();
#endif
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
