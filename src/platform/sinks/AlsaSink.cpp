// ALSA sink: interleaved frames written to an ALSA PCM ("default" unless a name
// follows "alsa:"). Some PCMs (the "null" one among them) accept frames at once
// and never block, so the sink answers Blocks() false and leaves pacing to its
// driver; a device that does block simply holds the driver back as well.
#include <alsa/asoundlib.h>

#include <cstdarg>
#include <memory>

#include "foundation/Diagnostics.h"
#include "platform/sinks/SinkOpeners.h"

namespace bw {
namespace sinks {

namespace {

// The device buffer the sink asks for; also the head start frames get.
constexpr unsigned kLatencyMicroseconds = 100000;

class AlsaSink : public Sink {
 public:
  AlsaSink(snd_pcm_t* pcm, const SinkFormat& format) : pcm(pcm), format(format) {}
  ~AlsaSink() override { Close(); }

  bool Write(const void* frames, std::size_t byteCount) override {
    if (pcm == nullptr) return false;
    const unsigned char* next = static_cast<const unsigned char*>(frames);
    snd_pcm_uframes_t remaining = byteCount / format.BytesPerFrame();
    while (remaining > 0) {
      snd_pcm_sframes_t written = snd_pcm_writei(pcm, next, remaining);
      if (written < 0) {
        // Underruns, suspends and interruptions are recovered; the rest fail.
        if (snd_pcm_recover(pcm, static_cast<int>(written), 1) < 0) {
          BW_WARNING("ALSA write failed: %s", snd_strerror(static_cast<int>(written)));
          return false;
        }
        continue;
      }
      next += static_cast<std::size_t>(written) * format.BytesPerFrame();
      remaining -= static_cast<snd_pcm_uframes_t>(written);
    }
    return true;
  }

  void Close() override {
    if (pcm == nullptr) return;
    snd_pcm_drain(pcm);
    snd_pcm_close(pcm);
    pcm = nullptr;
  }

  bool Blocks() const override { return false; }

 private:
  snd_pcm_t* pcm;
  SinkFormat format;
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

// Routes ALSA's messages to our diagnostics for its lifetime, then puts the
// game's own handler back.
class AlsaMessageScope {
 public:
  AlsaMessageScope() : previous(snd_lib_error) {
    snd_lib_error_set_handler(AlsaMessagesAsDiagnostics);
  }
  ~AlsaMessageScope() { snd_lib_error_set_handler(previous); }

 private:
  snd_lib_error_handler_t previous;
};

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
