// bwtool play: a sound through the DirectSound-style output (Audio::Create),
// or rendered by the software mixer, without its thread, into a raw PCM file.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "Commands.h"
#include "HostPaths.h"
#include "SampleFiles.h"
#include "TemporaryFile.h"
#include "ToolErrors.h"
#include "brindlewick/audio.h"
#include "brindlewick/sample.h"

namespace bwtool {

namespace {

using bw::internal::Audio;
using bw::internal::AudioToFile;
using bw::internal::Sample;

// The mixer and the output both divide by the sample's rate.
void RequirePlayable(const Sample& sample, const std::string& path) {
  if (sample.GetFrequency() <= 0) throw ToolFailure(path + ": the sound has no playback rate");
  if (sample.GetSamples() == 0) throw ToolFailure(path + ": the sound holds no values");
}

struct MixerSettings {
  std::string out;
  long rate = 44100;
  int bits = 16;
  bool stereo = true;
};

// Checked before any file is read, so that a malformed command line is a
// usage error whatever the file holds.
MixerSettings ReadMixerSettings(const ParsedArguments& arguments) {
  MixerSettings settings;
  if (!arguments.Has("mixer")) {
    for (const char* mixerOnly : {"rate", "bits", "mono"}) {
      if (arguments.Has(mixerOnly)) {
        throw UsageError(std::string("play: --") + mixerOnly + " needs --mixer");
      }
    }
    return settings;
  }
  if (!arguments.Has("out")) throw UsageError("play --mixer: --out OUT.raw is required");
  settings.out = arguments.Value("out");
  if (arguments.Has("rate"))
    settings.rate = ParseInteger(arguments.Value("rate"), 4000, 192000, "play: --rate");
  if (arguments.Has("bits")) {
    const std::string bits = arguments.Value("bits");
    if (bits != "8" && bits != "16")
      throw UsageError("play: --bits must be 8 or 16, not '" + bits + "'");
    settings.bits = bits == "8" ? 8 : 16;
  }
  settings.stereo = !arguments.Has("mono");
  return settings;
}

// With --timing: the blocking Play's duration beside the sound's own length.
class PlayTiming {
 public:
  PlayTiming(const Sample& sample, bool wanted)
      : wanted(wanted),
        soundSeconds(static_cast<double>(sample.GetSamples()) / sample.GetFrequency()),
        start(std::chrono::steady_clock::now()) {}
  void Print() const {
    if (!wanted) return;
    const double took =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::printf("timing: %.3f s of sound, Play returned after %.3f s (%+.0f ms)\n", soundSeconds,
                took, (took - soundSeconds) * 1000);
  }

 private:
  bool wanted;
  double soundSeconds;
  std::chrono::steady_clock::time_point start;
};

void RenderThroughMixer(Sample& sample, const MixerSettings& settings, bool timing) {
  const std::string target = AbsoluteHostPath(settings.out);
  // The mixer's output may be a device or a FIFO, written in place; a file is
  // made whole beside its target first.
  std::unique_ptr<TemporaryFile> temporary;
  if (!IsSpecialFile(target)) {
    temporary = std::make_unique<TemporaryFile>(target);
    temporary->SetMode(CreationMode());
    temporary->Finish();
  }
  {
    AudioToFile mixer(false);
    const std::string device = temporary ? temporary->Path() : target;
    if (!mixer.OpenDevice(device.c_str(), settings.rate, settings.bits, settings.stereo)) {
      throw ToolFailure("cannot open " + settings.out + " for the mixer's output");
    }
    const PlayTiming played(sample, timing);
    if (mixer.Play(sample) != Audio::Ok) throw ToolFailure("the mixer could not play the sound");
    played.Print();
    if (timing) std::printf("timing: %lu underruns\n", mixer.GetUnderrunCount());
  }
  if (temporary) temporary->Commit();
}

uint32_t LittleEndian32(const unsigned char* bytes) {
  return static_cast<uint32_t>(bytes[0]) | static_cast<uint32_t>(bytes[1]) << 8 |
         static_cast<uint32_t>(bytes[2]) << 16 | static_cast<uint32_t>(bytes[3]) << 24;
}

// The output writes its WAV file itself and goes on when the disk refuses
// frames; what it left must hold the whole sound, or the file is no copy of it.
void RequireWholeWav(const std::string& path, const std::string& shownName, const Sample& sample) {
  const int descriptor = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  unsigned char header[44] = {};
  struct stat info;
  const bool read =
      descriptor >= 0 && ::fstat(descriptor, &info) == 0 &&
      ::read(descriptor, header, sizeof header) == static_cast<ssize_t>(sizeof header);
  if (descriptor >= 0) ::close(descriptor);
  const std::string cannot = "cannot write " + shownName + ": ";
  if (!read) throw ToolFailure(cannot + "the output left no WAV header (disk full?)");
  const uint64_t fileSize = static_cast<uint64_t>(info.st_size);
  const uint64_t dataSize = LittleEndian32(header + 40);
  const uint64_t rate = LittleEndian32(header + 24);
  const uint64_t blockAlign = static_cast<uint64_t>(header[32]) | header[33] << 8;
  if (LittleEndian32(header + 4) + 8ull != fileSize || dataSize + 44 != fileSize) {
    throw ToolFailure(cannot + "the WAV file was not completed (disk full?)");
  }
  // Frames the sound lasts at the file's rate, less a little for rounding.
  const uint64_t frames = static_cast<uint64_t>(sample.GetSamples()) * rate /
                          static_cast<uint64_t>(sample.GetFrequency());
  const uint64_t expected = (frames - std::min<uint64_t>(frames, frames / 1000 + 8)) * blockAlign;
  if (dataSize < expected) {
    throw ToolFailure(cannot + "only " + std::to_string(dataSize) + " of the " +
                      std::to_string(frames * blockAlign) +
                      " bytes of sound could be written (disk full?)");
  }
}

void PlayThroughOutput(Sample& sample, const ParsedArguments& arguments) {
#ifdef _WIN32
  // The system's DirectSound plays to the sound device only; the WAV sink and
  // the BW_AUDIO_SINK setting belong to our own layer, which this build lacks.
  if (arguments.Has("out")) {
    throw ToolFailure("play --out " + arguments.Value("out") +
                      ": on Windows the output is the system's DirectSound, which writes no "
                      "file (--mixer --out writes one)");
  }
#endif
  std::unique_ptr<TemporaryFile> temporary;
  if (arguments.Has("out")) {
    temporary = std::make_unique<TemporaryFile>(AbsoluteHostPath(arguments.Value("out")));
    temporary->SetMode(CreationMode());
    temporary->Finish();
    // The output reads its sink from the setting when it is created.
    const std::string sink = "wav:" + temporary->Path();
    setenv("BW_AUDIO_SINK", sink.c_str(), 1);
  }
  {
    std::unique_ptr<Audio> output(Audio::Create(-1, 44100, 16, true));
    if (!output) {
#ifdef _WIN32
      throw ToolFailure("no sound output could be opened: the system's DirectSound did not open");
#else
      const char* sink = std::getenv("BW_AUDIO_SINK");
      const std::string setting = sink ? sink : "";
      const bool wellFormed = setting.empty() || setting == "alsa" || setting == "null" ||
                              (setting.rfind("alsa:", 0) == 0 && setting.size() > 5) ||
                              (setting.rfind("wav:", 0) == 0 && setting.size() > 4);
      if (wellFormed) {
        throw ToolFailure("no sound output could be opened: the device " +
                          (setting.empty() ? std::string("the default setting names")
                                           : "BW_AUDIO_SINK=" + setting + " names") +
                          " did not open");
      }
      throw ToolFailure("no sound output could be opened (BW_AUDIO_SINK=" + setting +
                        "; it takes alsa, alsa:PCM, wav:PATH or null, and null plays silently)");
#endif
    }
    try {
      const PlayTiming played(sample, arguments.Has("timing"));
      if (output->Play(sample) != Audio::Ok)
        throw ToolFailure("the output could not play the sound");
      played.Print();
    } catch (const Exception& failure) {
      const std::string reason = failure.Message ? failure.Message : "";
      // A file that refused frames (a full disk), or a device that went away
      // while playing (a sound server that ended, say).
      if (temporary) {
        throw ToolFailure("cannot write " + arguments.Value("out") +
                          ": the output's writes failed (disk full?) (" + reason + ")");
      }
      throw ToolFailure("the sound device failed while playing (" + reason + ")");
    }
  }
  // The output is gone, and with it the sink that completed the file.
  if (temporary) {
    RequireWholeWav(temporary->Path(), arguments.Value("out"), sample);
    temporary->Commit();
  }
}

}  // namespace

int RunPlay(const ParsedArguments& arguments) {
  const std::string& path = arguments.positional[0];
  const MixerSettings settings = ReadMixerSettings(arguments);
  std::unique_ptr<Sample> sample = LoadSampleOrFail(path);
  RequirePlayable(*sample, path);
  if (arguments.Has("mixer")) {
    RenderThroughMixer(*sample, settings, arguments.Has("timing"));
  } else {
    PlayThroughOutput(*sample, arguments);
  }
  return kExitSuccess;
}

}  // namespace bwtool
