// OpenAL Soft at its cheapest setting, for the benchmarks that compare with
// it: the linear resampler (in the 1.19 series cheaper than "Nearest"), no
// output limiter, no HRTF, no auxiliary sends, and dither off. Dither can only
// be switched off in the library's configuration, so a file is written and
// ALSOFT_CONF (read last, over the system's and the user's files) points at
// it until the library has read its settings.
#ifndef BW_BENCH_OPENALCHEAPEST_H
#define BW_BENCH_OPENALCHEAPEST_H

#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#define AL_ALEXT_PROTOTYPES
#include <AL/al.h>
#include <AL/alc.h>
#include <AL/alext.h>

namespace bench {

// Call at the start of main, before any other OpenAL call.
inline void ConfigureOpenAlSoftCheapest() {
  const char* directory = std::getenv("TMPDIR");
  const std::string path =
      std::string(directory != nullptr && *directory != '\0' ? directory : "/tmp") +
      "/bench_alsoft_" + std::to_string(getpid()) + ".conf";
  FILE* file = std::fopen(path.c_str(), "w");
  if (file == nullptr) return;
  std::fputs(
      "[general]\n"
      "resampler = linear\n"
      "dither = false\n"
      "output-limiter = false\n"
      "hrtf = false\n"
      "sends = 0\n",
      file);
  std::fclose(file);
  setenv("ALSOFT_CONF", path.c_str(), 1);
  // Opening a device makes the library read its settings; the file is not
  // needed afterwards, and no run (not even --help) leaves it behind.
  if (ALCdevice* device = alcLoopbackOpenDeviceSOFT(nullptr)) alcCloseDevice(device);
  std::remove(path.c_str());
}

// The context attributes of a loopback device rendering 16-bit stereo.
inline std::vector<ALCint> CheapestAttributes(ALCint rate, ALCint monoSources) {
  return {ALC_FORMAT_CHANNELS_SOFT,
          ALC_STEREO_SOFT,
          ALC_FORMAT_TYPE_SOFT,
          ALC_SHORT_SOFT,
          ALC_FREQUENCY,
          rate,
          ALC_MONO_SOURCES,
          monoSources,
          ALC_OUTPUT_LIMITER_SOFT,
          ALC_FALSE,
          ALC_HRTF_SOFT,
          ALC_FALSE,
          ALC_MAX_AUXILIARY_SENDS,
          0,
          0};
}

// The index of the resampler named "Linear" in the current context, or -1
// (the configuration's default, linear, then applies).
inline ALint LinearResampler() {
  if (!alIsExtensionPresent("AL_SOFT_source_resampler")) return -1;
  const ALint count = alGetInteger(AL_NUM_RESAMPLERS_SOFT);
  for (ALint index = 0; index < count; ++index) {
    if (std::string(alGetStringiSOFT(AL_RESAMPLER_NAME_SOFT, index)) == "Linear") return index;
  }
  return -1;
}

// A label that says what was checked: with no source playing, dither would
// turn silence into noise of one step.
inline std::string CheapestLabel(ALCdevice* device) {
  std::vector<std::int16_t> out(2 * 1024);
  alcRenderSamplesSOFT(device, out.data(), 1024);
  bool silent = true;
  for (std::int16_t value : out) silent = silent && value == 0;
  return std::string(LinearResampler() >= 0 ? "resampler Linear" : "resampler default") +
         (silent ? ", no dither" : ", DITHERED");
}

}  // namespace bench

#endif
