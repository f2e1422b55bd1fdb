// The entry points of the layer: the pseudo-window a cooperative level is set
// for, and DirectSoundCreate, which opens the default device on the sink that
// the BW_AUDIO_SINK setting names, the way peers let a variable choose their
// driver. Unset (or empty) means ALSA when this build has it and it opens,
// else the null sink; a named sink that cannot be opened fails the creation,
// and so does a value that names no sink (it is not taken for a file name).
#include <cstdlib>
#include <cstring>
#include <string>

#include "foundation/Diagnostics.h"
#include "platform/dsound/SoundDevice.h"

namespace bw {
namespace dsound {

struct PseudoWindow {
  int unused;
};

namespace {

PseudoWindow foregroundWindow;

constexpr const char* kSinkSetting = "BW_AUDIO_SINK";

std::unique_ptr<sinks::Sink> OpenNamedSink(const std::string& name,
                                           const sinks::SinkFormat& format) {
  sinks::SinkOpenResult opened = sinks::OpenSink(name.c_str(), format);
  if (opened.status != sinks::SinkOpenStatus::Opened) return nullptr;
  return std::move(opened.sink);
}

// "alsa", "alsa:PCM", "wav:PATH" or "null".
bool NamesASink(const char* setting) {
  if (std::strcmp(setting, "alsa") == 0 || std::strcmp(setting, "null") == 0) return true;
  for (const char* prefix : {"alsa:", "wav:"}) {
    const std::size_t length = std::strlen(prefix);
    if (std::strncmp(setting, prefix, length) == 0 && setting[length] != '\0') return true;
  }
  return false;
}

}  // namespace

WindowHandle GetForegroundWindow() { return &foregroundWindow; }

DsResult DirectSoundCreate(const InterfaceId* device, IDirectSound** directSound, void* outer) {
  if (directSound == nullptr) return DSERR_INVALIDPARAM;
  *directSound = nullptr;
  if (outer != nullptr) return DSERR_NOAGGREGATION;
  // Only the default device exists.
  if (device != nullptr) return DSERR_NODRIVER;

  const char* setting = std::getenv(kSinkSetting);
  SinkOpener opener;
  if (setting != nullptr && *setting != '\0') {
    if (!NamesASink(setting)) {
      BW_WARNING("BW_AUDIO_SINK=%s names no sink (alsa, alsa:PCM, wav:PATH or null)", setting);
      return DSERR_NODRIVER;
    }
    const std::string name = setting;
    opener = [name](const sinks::SinkFormat& format) { return OpenNamedSink(name, format); };
  } else {
    // Chosen once, at the first open, so a reopened sink stays the same kind.
    auto chosen = std::make_shared<std::string>();
    opener = [chosen](const sinks::SinkFormat& format) {
      if (!chosen->empty()) return OpenNamedSink(*chosen, format);
      if (sinks::SinkAvailable("alsa")) {
        std::unique_ptr<sinks::Sink> alsa = OpenNamedSink("alsa", format);
        if (alsa) {
          *chosen = "alsa";
          return alsa;
        }
      }
      *chosen = "null";
      return OpenNamedSink("null", format);
    };
  }
  return CreateSoundDevice(std::move(opener), DeviceOptions{}, directSound);
}

}  // namespace dsound
}  // namespace bw
