// bwtool play: a sound through the DirectSound-style output (Audio::Create),
// or rendered by the software mixer, without its thread, into a raw PCM file.
#include <cstdlib>
#include <memory>

#include "Commands.h"
#include "SampleFiles.h"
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

void RenderThroughMixer(Sample& sample, const MixerSettings& settings) {
  AudioToFile mixer(false);
  if (!mixer.OpenDevice(settings.out.c_str(), settings.rate, settings.bits, settings.stereo)) {
    throw ToolFailure("cannot open " + settings.out + " for the mixer's output");
  }
  if (mixer.Play(sample) != Audio::Ok) throw ToolFailure("the mixer could not play the sound");
}

void PlayThroughOutput(Sample& sample, const ParsedArguments& arguments) {
  if (arguments.Has("out")) {
    // The output reads its sink from the setting when it is created.
    const std::string sink = "wav:" + arguments.Value("out");
    setenv("BW_AUDIO_SINK", sink.c_str(), 1);
  }
  std::unique_ptr<Audio> output(Audio::Create(-1, 44100, 16, true));
  if (!output) {
    const char* sink = std::getenv("BW_AUDIO_SINK");
    throw ToolFailure(std::string("no sound output could be opened (BW_AUDIO_SINK=") +
                      (sink ? sink : "unset") +
                      "; it takes alsa, alsa:PCM, wav:PATH or null, and null plays silently)");
  }
  try {
    if (output->Play(sample) != Audio::Ok) throw ToolFailure("the output could not play the sound");
  } catch (const Exception& failure) {
    // The device went away while playing (a sound server that ended, say).
    throw ToolFailure(std::string("the sound device failed while playing (") +
                      (failure.Message ? failure.Message : "") + ")");
  }
}

}  // namespace

int RunPlay(const ParsedArguments& arguments) {
  const std::string& path = arguments.positional[0];
  const MixerSettings settings = ReadMixerSettings(arguments);
  std::unique_ptr<Sample> sample = LoadSampleOrFail(path);
  RequirePlayable(*sample, path);
  if (arguments.Has("mixer")) {
    RenderThroughMixer(*sample, settings);
  } else {
    PlayThroughOutput(*sample, arguments);
  }
  return kExitSuccess;
}

}  // namespace bwtool
