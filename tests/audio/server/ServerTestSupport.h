// Fixtures of the sound-server tests: the PulseAudio server that the CTest
// fixture started (sound_server.sh), a recording of its null sink's monitor
// taken through ALSA's pulse PCM with a map from recorded frames to the
// steady clock, tone samples, and the measures a listener would check.
#ifndef BW_TESTS_AUDIO_SERVER_SERVERTESTSUPPORT_H
#define BW_TESTS_AUDIO_SERVER_SERVERTESTSUPPORT_H

#include <alsa/asoundlib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "brindlewick/audio.h"
#include "brindlewick/sample.h"

namespace bw {
namespace servertest {

constexpr long kRate = 44100;

// ---- The server ------------------------------------------------------------
// Points this process at the fixture's server only (its socket, its home), so
// that no desktop server takes part and nothing starts one on its own.
inline void UseFixtureServer() {
  const std::string dir = BW_SOUND_SERVER_DIR;
  setenv("HOME", (dir + "/home").c_str(), 1);
  setenv("XDG_RUNTIME_DIR", (dir + "/run").c_str(), 1);
  setenv("PULSE_SERVER", ("unix:" + dir + "/run/pulse/native").c_str(), 1);
}

// Empty when the server runs; else why it does not.
inline std::string ServerUnavailableReason() {
  std::ifstream status(std::string(BW_SOUND_SERVER_DIR) + "/status");
  std::string line;
  if (!std::getline(status, line)) {
    return "the sound server fixture has not run (ctest starts it before these tests)";
  }
  return line == "ready" ? std::string() : line;
}

// Empty when the server runs and ALSA's pulse PCM reaches it; else why not.
inline std::string WhyNoServer() {
  const std::string reason = ServerUnavailableReason();
  if (!reason.empty()) return reason;
  snd_pcm_t* pcm = nullptr;
  const int error = snd_pcm_open(&pcm, "pulse", SND_PCM_STREAM_PLAYBACK, 0);
  if (error < 0) {
    return std::string("ALSA's pulse PCM does not open (Debian: libasound2-plugins): ") +
           snd_strerror(error);
  }
  snd_pcm_close(pcm);
  return std::string();
}

// Runs the fixture's script ("start" or "stop"); start waits for the socket.
inline void RunServerScript(const char* action) {
  const std::string command = std::string("sh '") + BW_SOUND_SERVER_SCRIPT + "' " + action + " '" +
                              BW_SOUND_SERVER_DIR + "'";
  if (std::system(command.c_str()) != 0) std::abort();
}

inline double SteadySeconds() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// ---- Recording the monitor ---------------------------------------------------
// Records what reaches the null sink, in real time, 16-bit stereo at 44100 Hz.
// The pulse PCM reports a settling delay for a while after it starts; the map
// from frames to the clock is taken from the reads after that (the median of
// read time less the frames read and still queued).
class MonitorRecording {
 public:
  ~MonitorRecording() { Stop(); }

  // Empty when recording; else why it cannot.
  std::string Start() {
    int error = snd_pcm_open(&pcm, "pulse", SND_PCM_STREAM_CAPTURE, 0);
    if (error < 0) {
      pcm = nullptr;
      return std::string("ALSA's pulse PCM does not open (Debian: libasound2-plugins): ") +
             snd_strerror(error);
    }
    error = snd_pcm_set_params(pcm, SND_PCM_FORMAT_S16_LE, SND_PCM_ACCESS_RW_INTERLEAVED, 2, kRate,
                               1, 20000);
    if (error < 0) return std::string("the monitor refuses 16-bit stereo: ") + snd_strerror(error);
    reader = std::thread(&MonitorRecording::Read, this);
    const double giveUp = SteadySeconds() + 10;
    while (!settled && !failed && SteadySeconds() < giveUp) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    if (!settled) return "the monitor delivered no steady stream within 10 s";
    return std::string();
  }

  void Stop() {
    quit = true;
    if (reader.joinable()) reader.join();
    if (pcm != nullptr) snd_pcm_close(pcm);
    pcm = nullptr;
  }

  // Interleaved left, right, left, ...; complete once Stop has returned.
  const std::vector<std::int16_t>& Frames() const { return frames; }

  std::vector<std::int16_t> Side(int side) const {
    std::vector<std::int16_t> values(frames.size() / 2);
    for (std::size_t k = 0; k < values.size(); ++k) values[k] = frames[2 * k + side];
    return values;
  }

  // When frame `index` reached the sink, on the steady clock.
  double SecondsOf(long index) const {
    std::vector<double> sorted = origins;
    std::sort(sorted.begin(), sorted.end());
    return sorted[sorted.size() / 2] + static_cast<double>(index) / kRate;
  }

 private:
  void Read() {
    constexpr snd_pcm_uframes_t kChunk = 441;
    std::vector<std::int16_t> chunk(2 * kChunk);
    int steadyReads = 0;
    long total = 0;
    while (!quit) {
      const snd_pcm_sframes_t got = snd_pcm_readi(pcm, chunk.data(), kChunk);
      const double now = SteadySeconds();
      if (got < 0) {
        if (snd_pcm_recover(pcm, static_cast<int>(got), 1) < 0) {
          failed = true;
          return;
        }
        continue;
      }
      frames.insert(frames.end(), chunk.begin(), chunk.begin() + 2 * got);
      total += got;
      snd_pcm_sframes_t delay = 0;
      if (snd_pcm_delay(pcm, &delay) < 0) continue;
      if (!settled) {
        steadyReads = delay < 1000 ? steadyReads + 1 : 0;
        if (steadyReads < 20) continue;
      }
      origins.push_back(now - static_cast<double>(total + delay) / kRate);
      settled = true;
    }
  }

  snd_pcm_t* pcm = nullptr;
  std::thread reader;
  std::atomic<bool> quit{false};
  std::atomic<bool> settled{false};
  std::atomic<bool> failed{false};
  std::vector<std::int16_t> frames;  // the reader's until Stop
  std::vector<double> origins;
};

// ---- Sounds -------------------------------------------------------------------
class ToneSample : public internal::Sample {
 public:
  bool Load(const char*) override { return false; }
  bool Save(const char*, const Sample&) const override { return false; }

  static std::vector<std::int16_t> Sine(double frequency, long frames, int amplitude) {
    std::vector<std::int16_t> values(static_cast<std::size_t>(frames));
    for (long k = 0; k < frames; ++k) {
      values[k] = static_cast<std::int16_t>(
          std::lround(amplitude * std::sin(2 * M_PI * frequency * static_cast<double>(k) / kRate)));
    }
    return values;
  }

  // 16-bit mono at 44100 Hz.
  static ToneSample Mono(double frequency, long frames, int amplitude) {
    ToneSample sample;
    const std::vector<std::int16_t> values = Sine(frequency, frames, amplitude);
    sample.AllocateDataLengthMono(static_cast<int>(values.size() * 2));
    std::memcpy(sample.GetData0(), values.data(), values.size() * 2);
    sample.Set16Bit();
    sample.SetFrequency(kRate);
    return sample;
  }

  // 16-bit stereo with the tone on one side (0 left, 1 right), silence on the other.
  static ToneSample OneSided(double frequency, long frames, int amplitude, int side) {
    ToneSample sample;
    const std::vector<std::int16_t> tone = Sine(frequency, frames, amplitude);
    const std::vector<std::int16_t> silence(tone.size(), 0);
    sample.AllocateDataLength(static_cast<int>(tone.size() * 2));
    std::memcpy(sample.GetData0(), (side == 0 ? tone : silence).data(), tone.size() * 2);
    std::memcpy(sample.GetData1(), (side == 0 ? silence : tone).data(), tone.size() * 2);
    sample.Set16Bit();
    sample.SetStereo();
    sample.SetFrequency(kRate);
    return sample;
  }
};

// ---- Measures -------------------------------------------------------------------
// Values at or below this are silence (the server passes our frames through
// unchanged at full volume, so silence is exactly 0 there).
constexpr int kSilence = 8;

struct Span {
  long first = -1;  // first frame above silence, -1 when none
  long last = -1;
  long Frames() const { return first < 0 ? 0 : last - first + 1; }
};

inline Span Audible(const std::vector<std::int16_t>& values) {
  Span span;
  for (long k = 0; k < static_cast<long>(values.size()); ++k) {
    if (std::abs(values[k]) > kSilence) {
      if (span.first < 0) span.first = k;
      span.last = k;
    }
  }
  return span;
}

// Rising zero crossings per second inside the span.
inline double Frequency(const std::vector<std::int16_t>& values, const Span& span) {
  long crossings = 0;
  long firstCrossing = -1, lastCrossing = -1;
  for (long k = span.first + 1; k <= span.last; ++k) {
    if (values[k - 1] < 0 && values[k] >= 0) {
      if (firstCrossing < 0) firstCrossing = k;
      lastCrossing = k;
      ++crossings;
    }
  }
  if (crossings < 2) return 0;
  return static_cast<double>(crossings - 1) * kRate /
         static_cast<double>(lastCrossing - firstCrossing);
}

// The peak of a sine with the RMS of the span's middle 80 %.
inline double Amplitude(const std::vector<std::int16_t>& values, const Span& span) {
  const long margin = span.Frames() / 10;
  double sum = 0;
  long count = 0;
  for (long k = span.first + margin; k <= span.last - margin; ++k) {
    sum += static_cast<double>(values[k]) * values[k];
    ++count;
  }
  return count > 0 ? std::sqrt(2 * sum / count) : 0;
}

// The longest run of silent frames inside the span: a gap the device left.
inline long LongestGap(const std::vector<std::int16_t>& values, const Span& span) {
  long longest = 0, run = 0;
  for (long k = span.first; k <= span.last; ++k) {
    run = std::abs(values[k]) <= kSilence ? run + 1 : 0;
    longest = std::max(longest, run);
  }
  return longest;
}

inline double Decibels(double ratio) { return 20 * std::log10(ratio); }

}  // namespace servertest
}  // namespace bw

#endif
