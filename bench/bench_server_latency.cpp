// Latency against a real sound server (a PulseAudio null sink that this
// program starts with the tests' own script and stops again), measured where
// a listener would hear it, at the sink's monitor: from the Start or Play call
// to the first frame of the sound there, from an idle output and while
// another sound already plays, and from the last frame of a blocking Play
// heard there to Play's return. The map from recorded frames to the clock is
// the one the sound-server tests use (good to about 5 ms).
//
// The peer in the same run is a plain ALSA writer on the same server that
// keeps 20 ms queued (the device buffer our ALSA sink asks for) and starts a
// sound in the next 5 ms period it writes: what a hand-written loop on ALSA
// gets, the lower bound for our outputs on the same path. It is fair: same
// server, same PCM, same format and buffer, sounds started by the same kind
// of call on the caller's thread, measured by the same recording. Each case
// plays 12 sounds; the counters are milliseconds (mean, min, max).
//
// Goals: at most 30 ms to the first sound in both cases; a blocking Play
// returning 0 to 50 ms after its last frame was heard.
#include <alsa/asoundlib.h>
#include <benchmark/benchmark.h>

#include <cstdio>
#include <functional>
#include <memory>
#include <numeric>

#include "audio/server/ServerTestSupport.h"

namespace {

using bw::internal::Audio;
using bw::internal::AudioToFile;
using bw::internal::Channel;
using namespace bw::servertest;

constexpr int kSounds = 12;
constexpr long kToneFrames = kRate * 30 / 1000;

enum class Output { Mixer, DirectSound };

std::unique_ptr<Audio> OpenOutput(Output output) {
  if (output == Output::Mixer) {
    auto mixer = std::make_unique<AudioToFile>(true);
    if (!mixer->OpenDevice("alsa:pulse")) return nullptr;
    return mixer;
  }
  setenv("BW_AUDIO_SINK", "alsa:pulse", 1);
  return std::unique_ptr<Audio>(Audio::Create(-1, 44100, 16, true));
}

// The first frame heard on `side` at or after each of the given times, as a
// delay from that time in milliseconds.
std::vector<double> OnsetDelays(const MonitorRecording& recording, int side,
                                const std::vector<double>& times) {
  const std::vector<std::int16_t> values = recording.Side(side);
  const double origin = recording.SecondsOf(0);
  std::vector<double> delays;
  for (double time : times) {
    long index = std::max(0l, static_cast<long>((time - origin - 0.005) * kRate));
    while (index < static_cast<long>(values.size()) && std::abs(values[index]) <= kSilence) ++index;
    if (index < static_cast<long>(values.size())) {
      delays.push_back((recording.SecondsOf(index) - time) * 1000);
    }
  }
  return delays;
}

void Report(benchmark::State& state, const std::vector<double>& delays) {
  if (delays.empty()) {
    state.SkipWithError("no sound was heard");
    return;
  }
  const double mean = std::accumulate(delays.begin(), delays.end(), 0.0) / delays.size();
  state.counters["mean_ms"] = mean;
  state.counters["min_ms"] = *std::min_element(delays.begin(), delays.end());
  state.counters["max_ms"] = *std::max_element(delays.begin(), delays.end());
  state.counters["sounds"] = static_cast<double>(delays.size());
  state.SetIterationTime(mean / 1000);
}

bool StartRecording(benchmark::State& state, MonitorRecording& recording) {
  const std::string reason = recording.Start();
  if (!reason.empty()) state.SkipWithError(reason.c_str());
  return reason.empty();
}

// A left-side tone: the mixer pans it (X 127); DirectSound gets a stereo
// sample whose right side is silent.
ToneSample LeftTone(Output output, long frames) {
  return output == Output::Mixer ? ToneSample::Mono(1000, frames, 12000)
                                 : ToneSample::OneSided(1000, frames, 12000, 0);
}

// Start to first sound. With `busy`, a quiet right-side sound plays all the
// while (a looped one on the mixer, a long one on DirectSound).
void BM_FirstSound(benchmark::State& state, Output output, bool busy) {
  for (auto _ : state) {
    MonitorRecording recording;
    if (!StartRecording(state, recording)) return;
    std::unique_ptr<Audio> audio = OpenOutput(output);
    if (!audio) {
      state.SkipWithError("the output does not open on alsa:pulse");
      return;
    }
    ToneSample tone = LeftTone(output, kToneFrames);
    ToneSample background = output == Output::Mixer
                                ? ToneSample::Mono(300, kRate, 3000)
                                : ToneSample::OneSided(300, 30 * kRate, 3000, 1);
    if (output == Output::Mixer) {
      background.SetLooped();
      background.SetLoopEnd(background.GetSamples());
    }
    Channel* channel = audio->AllocateChannel();
    channel->SetVoice(audio->AllocateVoice(tone, -1));
    channel->SetX(127);
    channel->SetFrequency(44100);
    Channel* other = audio->AllocateChannel();
    other->SetVoice(audio->AllocateVoice(background, -1));
    other->SetX(-128);
    other->SetFrequency(44100);
    if (busy) other->Start();
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    std::vector<double> starts;
    for (int sound = 0; sound < kSounds; ++sound) {
      channel->SetPosition(0);
      starts.push_back(SteadySeconds());
      channel->Start();
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      channel->Stop();
      // Long enough for an idle mixer's thread to end between sounds.
      std::this_thread::sleep_for(std::chrono::milliseconds(250));
    }
    other->Stop();
    audio->DeleteChannel(channel);
    audio->DeleteChannel(other);
    audio.reset();
    recording.Stop();
    Report(state, OnsetDelays(recording, 0, starts));
  }
}

// From the last frame of a blocking Play heard at the monitor to Play's return.
void BM_PlayReturnAfterLastFrameHeard(benchmark::State& state, Output output) {
  for (auto _ : state) {
    MonitorRecording recording;
    if (!StartRecording(state, recording)) return;
    std::unique_ptr<Audio> audio = OpenOutput(output);
    if (!audio) {
      state.SkipWithError("the output does not open on alsa:pulse");
      return;
    }
    ToneSample tone = ToneSample::Mono(1000, kRate / 10, 12000);
    std::vector<double> returns;
    for (int sound = 0; sound < kSounds; ++sound) {
      audio->Play(tone);
      returns.push_back(SteadySeconds());
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    audio.reset();
    recording.Stop();
    // The last audible frame before each return (or shortly after it, which
    // is a Play returning early: a negative figure).
    const std::vector<std::int16_t> values = recording.Side(0);
    const double origin = recording.SecondsOf(0);
    std::vector<double> delays;
    for (double time : returns) {
      long index = std::min(static_cast<long>(values.size()) - 1,
                            static_cast<long>((time - origin + 0.1) * kRate));
      while (index > 0 && std::abs(values[index]) <= kSilence) --index;
      delays.push_back((time - recording.SecondsOf(index)) * 1000);
    }
    Report(state, delays);
  }
}

// The peer: a writer thread keeps 20 ms queued on ALSA's pulse PCM in 5 ms
// periods and puts a 30 ms tone into the next period after Trigger().
class PlainAlsaWriter {
 public:
  bool Open() {
    if (snd_pcm_open(&pcm, "pulse", SND_PCM_STREAM_PLAYBACK, 0) < 0) return false;
    if (snd_pcm_set_params(pcm, SND_PCM_FORMAT_S16_LE, SND_PCM_ACCESS_RW_INTERLEAVED, 2, kRate, 1,
                           20000) < 0) {
      return false;
    }
    writer = std::thread(&PlainAlsaWriter::Write, this);
    return true;
  }
  ~PlainAlsaWriter() {
    quit = true;
    if (writer.joinable()) writer.join();
    if (pcm != nullptr) snd_pcm_close(pcm);
  }
  void Trigger() { triggered = true; }

 private:
  void Write() {
    const std::vector<std::int16_t> tone = ToneSample::Sine(1000, kToneFrames, 12000);
    constexpr long kPeriod = kRate * 5 / 1000;
    std::vector<std::int16_t> period(2 * kPeriod);
    long toneAt = -1;
    while (!quit) {
      if (toneAt < 0 && triggered.exchange(false)) toneAt = 0;
      for (long k = 0; k < kPeriod; ++k) {
        const bool inTone = toneAt >= 0 && toneAt + k < kToneFrames;
        period[2 * k] = inTone ? tone[toneAt + k] : 0;
        period[2 * k + 1] = 0;
      }
      if (toneAt >= 0) toneAt = toneAt + kPeriod < kToneFrames ? toneAt + kPeriod : -1;
      const snd_pcm_sframes_t written = snd_pcm_writei(pcm, period.data(), kPeriod);
      if (written < 0) snd_pcm_recover(pcm, static_cast<int>(written), 1);
    }
  }

  snd_pcm_t* pcm = nullptr;
  std::thread writer;
  std::atomic<bool> quit{false};
  std::atomic<bool> triggered{false};
};

void BM_PlainAlsaWriterFirstSound(benchmark::State& state) {
  for (auto _ : state) {
    MonitorRecording recording;
    if (!StartRecording(state, recording)) return;
    auto writer = std::make_unique<PlainAlsaWriter>();
    if (!writer->Open()) {
      state.SkipWithError("ALSA's pulse PCM does not open");
      return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    std::vector<double> starts;
    for (int sound = 0; sound < kSounds; ++sound) {
      starts.push_back(SteadySeconds());
      writer->Trigger();
      std::this_thread::sleep_for(std::chrono::milliseconds(350));
    }
    writer.reset();
    recording.Stop();
    Report(state, OnsetDelays(recording, 0, starts));
  }
}

BENCHMARK_CAPTURE(BM_FirstSound, MixerFromIdle, Output::Mixer, false)
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_FirstSound, MixerWhileAnotherPlays, Output::Mixer, true)
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_FirstSound, DirectSoundFromIdle, Output::DirectSound, false)
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_FirstSound, DirectSoundWhileAnotherPlays, Output::DirectSound, true)
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PlainAlsaWriterFirstSound)
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_PlayReturnAfterLastFrameHeard, Mixer, Output::Mixer)
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_PlayReturnAfterLastFrameHeard, DirectSound, Output::DirectSound)
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  UseFixtureServer();
  RunServerScript("start");
  const std::string reason = WhyNoServer();
  if (!reason.empty()) {
    std::printf("skipped: %s\n", reason.c_str());
    RunServerScript("stop");
    return 0;
  }
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  RunServerScript("stop");
  return 0;
}
