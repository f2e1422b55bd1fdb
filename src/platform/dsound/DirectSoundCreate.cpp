// The entry points of the layer: the pseudo-window a cooperative level is set
// for, and DirectSoundCreate, which opens the default device on the sink that
// the BW_AUDIO_SINK setting names, the way peers let a variable choose their
// driver. Unset (or empty) means ALSA when this build has it and it opens,
// else the null sink; a named sink that cannot be opened fails the creation.
#include <cstdlib>
#include <string>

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
