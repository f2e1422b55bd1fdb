// Render throughput of the software DirectSound layer: 1, 16 and 64 looping
// buffers (16-bit mono at 22050 Hz, so every one is resampled) mixed into
// 44100 Hz 16-bit stereo on the null sink, unpaced, 1024 frames a pass. Side
// by side, when found, OpenAL Soft's loopback device renders the same sources.
//
// Counters: "buffer_seconds_per_second" is seconds of one buffer's output
// mixed per second of wall time (buffers x output seconds / wall seconds).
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
#include <AL/al.h>
#include <AL/alc.h>
#include <AL/alext.h>
#endif

namespace {

constexpr int kOutputRate = 44100;
constexpr int kSourceRate = 22050;
constexpr std::uint32_t kFramesPerPass = 1024;

std::vector<std::int16_t> SourceSignal(int index) {
  std::vector<std::int16_t> values(kSourceRate);
  const double frequency = 220.0 + 13.0 * index;
  for (std::size_t frame = 0; frame < values.size(); ++frame) {
    values[frame] = static_cast<std::int16_t>(
        2000 * std::sin(2 * 3.14159265358979 * frequency * frame / kSourceRate));
  }
  return values;
}

void ReportThroughput(benchmark::State& state, int buffers) {
  const double outputSeconds =
      static_cast<double>(state.iterations()) * kFramesPerPass / kOutputRate;
  state.counters["buffer_seconds_per_second"] =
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
  WaveFormat format = {WAVE_FORMAT_PCM, 1, kSourceRate, kSourceRate * 2, 2, 16, 0};
  for (int index = 0; index < buffers; ++index) {
    const std::vector<std::int16_t> signal = SourceSignal(index);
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
  if (!alcIsExtensionPresent(nullptr, "ALC_SOFT_loopback")) {
    state.SkipWithError("no ALC_SOFT_loopback");
    return;
  }
  auto openLoopback = reinterpret_cast<LPALCLOOPBACKOPENDEVICESOFT>(
      alcGetProcAddress(nullptr, "alcLoopbackOpenDeviceSOFT"));
  auto renderSamples =
      reinterpret_cast<LPALCRENDERSAMPLESSOFT>(alcGetProcAddress(nullptr, "alcRenderSamplesSOFT"));
  ALCdevice* device = openLoopback(nullptr);
  if (device == nullptr) {
    state.SkipWithError("loopback device not opened");
    return;
  }
  const ALCint attributes[] = {ALC_FORMAT_CHANNELS_SOFT, ALC_STEREO_SOFT, ALC_FORMAT_TYPE_SOFT,
                               ALC_SHORT_SOFT,           ALC_FREQUENCY,   kOutputRate,
                               ALC_MONO_SOURCES,         buffers + 1,     0};
  ALCcontext* context = alcCreateContext(device, attributes);
  alcMakeContextCurrent(context);
  std::vector<ALuint> sources(buffers);
  std::vector<ALuint> alBuffers(buffers);
  alGenSources(buffers, sources.data());
  alGenBuffers(buffers, alBuffers.data());
  for (int index = 0; index < buffers; ++index) {
    const std::vector<std::int16_t> signal = SourceSignal(index);
    alBufferData(alBuffers[index], AL_FORMAT_MONO16, signal.data(),
                 static_cast<ALsizei>(signal.size() * 2), kSourceRate);
    alSourcei(sources[index], AL_BUFFER, static_cast<ALint>(alBuffers[index]));
    alSourcei(sources[index], AL_LOOPING, AL_TRUE);
    alSourcei(sources[index], AL_SOURCE_RELATIVE, AL_TRUE);
    alSourcef(sources[index], AL_GAIN, 0.5f);
    alSourcePlay(sources[index]);
  }
  std::vector<std::int16_t> output(kFramesPerPass * 2);
  for (auto _ : state) {
    renderSamples(device, output.data(), kFramesPerPass);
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

BENCHMARK_MAIN();
