// ALSA sink: interleaved frames written to an ALSA PCM ("default" unless a name
// follows "alsa:"). Writes block until the device has room, so a device that
// plays in real time (a card, a sound server) paces its writer by its own
// clock. ALSA's "null" PCM accepts frames at once and never blocks: only that
// one answers Blocks() false and leaves pacing to its driver.
#include <alsa/asoundlib.h>

#include <atomic>
#include <chrono>
#include <cstdarg>
#include <memory>
#include <mutex>
#include <vector>

#include "foundation/Diagnostics.h"
#include "platform/sinks/SinkOpeners.h"

namespace bw {
namespace sinks {

namespace {

// The device queue the sink asks for: short enough that a sound started now
// is heard within a few tens of milliseconds, long enough to ride out a writer
// that is late by a scheduling slice.
constexpr unsigned kLatencyMicroseconds = 20000;

// snd_pcm_recover, with ALSA's own complaints kept off the standard error
// stream (defined below, beside the code that routes them).
int RecoverQuietly(snd_pcm_t* pcm, int error);

class AlsaSink : public Sink {
 public:
  AlsaSink(snd_pcm_t* pcm, const SinkFormat& format)
      : pcm(pcm), format(format), blocks(snd_pcm_type(pcm) != SND_PCM_TYPE_NULL) {}
  ~AlsaSink() override { Close(); }

  bool Write(const void* frames, std::size_t byteCount) override {
    if (pcm == nullptr || failed) return false;
    if (!WriteFrames(static_cast<const unsigned char*>(frames), byteCount / format.BytesPerFrame()))
      return false;
    NoteQueue();
    return true;
  }

  void Close() override {
    if (pcm == nullptr) return;
    if (failed) {
      snd_pcm_drop(pcm);
    } else {
      snd_pcm_drain(pcm);
    }
    snd_pcm_close(pcm);
    pcm = nullptr;
  }

  bool Blocks() const override { return blocks; }
  bool PlaysInRealTime() const override { return blocks; }

  long QueuedFrames() const override {
    std::lock_guard<std::mutex> lock(queueMutex);
    if (queuedAtNote <= 0) return 0;
    const double elapsed =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - noted).count();
    const long played = static_cast<long>(elapsed * static_cast<double>(format.rate));
    return played >= queuedAtNote ? 0 : queuedAtNote - played;
  }

  unsigned long UnderrunCount() const override { return underruns.load(); }

  void Pause() override { paused = true; }

 private:
  bool WriteFrames(const unsigned char* next, snd_pcm_uframes_t remaining) {
    if (starting && blocks && !Prime()) return false;
    while (remaining > 0) {
      snd_pcm_sframes_t written = snd_pcm_writei(pcm, next, remaining);
      if (written < 0) {
        // An underrun (the device ran dry) or a suspend is recovered and
        // written again; any other error (the device or server went away)
        // fails the write.
        const int error = static_cast<int>(written);
        if (RecoverQuietly(pcm, error) < 0) {
          // Not retried: a device that is gone answers every write alike.
          BW_WARNING("ALSA write failed: %s", snd_strerror(error));
          failed = true;
          return false;
        }
        // A device that ran dry while its writer paused did no wrong.
        if (error == -EPIPE && !paused) underruns.fetch_add(1);
        paused = false;
        starting = true;
        if (blocks && !Prime()) return false;
        continue;
      }
      paused = false;
      next += static_cast<std::size_t>(written) * format.BytesPerFrame();
      remaining -= static_cast<snd_pcm_uframes_t>(written);
    }
    return true;
  }

  // A sound server may skip the first few milliseconds a stream is given as
  // it starts; a device buffer of silence goes first, so that what it skips
  // is never sound.
  bool Prime() {
    starting = false;
    snd_pcm_uframes_t bufferFrames = 0, periodFrames = 0;
    if (snd_pcm_get_params(pcm, &bufferFrames, &periodFrames) < 0 || bufferFrames == 0) return true;
    const unsigned char silence = format.bits == 16 ? 0x00 : 0x80;
    const std::vector<unsigned char> frames(bufferFrames * format.BytesPerFrame(), silence);
    return WriteFrames(frames.data(), bufferFrames);
  }

  // The device's queue as of now; the writer's thread asks, so that no other
  // thread calls into the PCM while a write blocks in it.
  void NoteQueue() {
    snd_pcm_sframes_t delay = 0;
    if (!blocks || snd_pcm_delay(pcm, &delay) < 0 || delay < 0) delay = 0;
    std::lock_guard<std::mutex> lock(queueMutex);
    queuedAtNote = static_cast<long>(delay);
    noted = std::chrono::steady_clock::now();
  }

  snd_pcm_t* pcm;
  SinkFormat format;
  const bool blocks;
  bool failed = false;
  bool starting = true;  // the stream (re)starts with the next write
  bool paused = false;   // the writer said it pauses; the device may run dry
  std::atomic<unsigned long> underruns{0};
  mutable std::mutex queueMutex;
  long queuedAtNote = 0;
  std::chrono::steady_clock::time_point noted;
};

// ALSA prints its own complaints (a machine without a card gets a screenful
// per open); while we probe, they become the library's silenced diagnostics.
void AlsaMessagesAsDiagnostics(const char* file, int line, const char* function, int,
                               const char* format, ...) {
#if BW_DIAGNOSTICS_ENABLED
  bw::internal::StoreLocation(line, file, function);
  va_list arguments;
  va_start(arguments, format);
  do_dbg_msg("WARNING", format, arguments);
  va_end(arguments);
#else
  (void)file;
  (void)line;
  (void)function;
  (void)format;
#endif
}

// Routes ALSA's messages to our diagnostics while any thread opens a PCM.
// The handler is process-wide: the first scope saves the game's own and the
// last puts it back, so overlapping opens cannot leave ours installed. A
// handler the game set meanwhile is left in place.
class AlsaMessageScope {
 public:
  AlsaMessageScope() {
    std::lock_guard<std::mutex> lock(handlerMutex);
    if (openScopes++ == 0) {
      gameHandler = snd_lib_error;
      snd_lib_error_set_handler(AlsaMessagesAsDiagnostics);
    }
  }
  ~AlsaMessageScope() {
    std::lock_guard<std::mutex> lock(handlerMutex);
    if (--openScopes == 0 && snd_lib_error == AlsaMessagesAsDiagnostics) {
      snd_lib_error_set_handler(gameHandler);
    }
  }
  AlsaMessageScope(const AlsaMessageScope&) = delete;
  AlsaMessageScope& operator=(const AlsaMessageScope&) = delete;

 private:
  static std::mutex handlerMutex;
  static int openScopes;
  static snd_lib_error_handler_t gameHandler;
};

std::mutex AlsaMessageScope::handlerMutex;
int AlsaMessageScope::openScopes = 0;
snd_lib_error_handler_t AlsaMessageScope::gameHandler = nullptr;

int RecoverQuietly(snd_pcm_t* pcm, int error) {
  AlsaMessageScope quietWhileRecovering;
  return snd_pcm_recover(pcm, error, 1);
}

}  // namespace

bool AlsaSinkAvailable() { return true; }

SinkOpenResult OpenAlsaSink(const char* pcmName, const SinkFormat& format) {
  const char* name = (pcmName != nullptr && *pcmName != '\0') ? pcmName : "default";
  snd_pcm_t* pcm = nullptr;
  AlsaMessageScope quietWhileOpening;
  int error = snd_pcm_open(&pcm, name, SND_PCM_STREAM_PLAYBACK, 0);
  if (error < 0) {
    BW_WARNING("Cannot open ALSA PCM %s: %s", name, snd_strerror(error));
    return SinkOpenResult{};
  }
  error = snd_pcm_set_params(pcm, format.bits == 16 ? SND_PCM_FORMAT_S16_LE : SND_PCM_FORMAT_U8,
                             SND_PCM_ACCESS_RW_INTERLEAVED, format.stereo ? 2 : 1,
                             static_cast<unsigned>(format.rate), 1, kLatencyMicroseconds);
  if (error < 0) {
    BW_WARNING("ALSA PCM %s refuses the format: %s", name, snd_strerror(error));
    snd_pcm_close(pcm);
    return SinkOpenResult{};
  }
  return OpenedSink(std::make_unique<AlsaSink>(pcm, format));
}

}  // namespace sinks
}  // namespace bw
