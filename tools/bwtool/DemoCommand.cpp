// bwtool demo: the README's first command. Makes its own sounds and saves
// them with the library, packs them, loads them straight from the mounted
// archive, mixes them with the software mixer and plays the mix, printing
// each step and where the files are. Runs in a few seconds and needs no
// sound device.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "Commands.h"
#include "HostPaths.h"
#include "PakAccess.h"
#include "SampleFiles.h"
#include "Synthesis.h"
#include "ToolErrors.h"
#include "brindlewick/audio.h"
#include "brindlewick/file.h"
#include "brindlewick/sample.h"

namespace bwtool {

namespace {

using bw::internal::Audio;
using bw::internal::AudioToFile;
using bw::internal::Channel;
using bw::internal::Sample;

constexpr int kSoundRate = 22050;
constexpr int kMixRate = 22050;
// One mixing step of the demo's score, in hundredths of a second.
constexpr long kStepHundredths = 10;
constexpr int kSteps = 20;  // two seconds of mix
const char kDemoMountPoint[] = "/demo";

std::string ReadHostFile(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  if (!file) throw ToolFailure("cannot read " + path);
  return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

// The running binary, so the hint printed at the end can be pasted as is.
std::string ToolPath() {
  char path[4096];
  const ssize_t length = readlink("/proc/self/exe", path, sizeof path - 1);
  return length > 0 ? std::string(path, static_cast<size_t>(length)) : std::string("bwtool");
}

void Say(const char* format, const std::string& text) {
  std::printf(format, text.c_str());
  std::fflush(stdout);
}

// A mono sample of the caller's own values (8-bit unsigned or 16-bit
// signed), saved in the format of `path`; a looped one loops over its whole
// length.
template <class Value>
void SaveSynthesized(const std::string& path, const std::vector<Value>& values, const char* name,
                     bool looped = false) {
  bw::internal::SampleWav sample;
  const size_t bytes = values.size() * sizeof(Value);
  if (!sample.AllocateDataLengthMono(static_cast<int>(bytes))) throw ToolFailure("out of memory");
  std::memcpy(sample.GetData0(), values.data(), bytes);
  if (sizeof(Value) == 2) sample.Set16Bit();
  sample.SetFrequency(kSoundRate);
  sample.SetName(name);
  if (looped) {
    sample.SetLooped();
    sample.SetLoopStart(0);
    sample.SetLoopEnd(values.size());
  }
  SaveSampleOrFail(path, sample);
}

void Synthesize(const std::string& soundsDirectory) {
  SaveSynthesized(soundsDirectory + "/chord.wav", SynthesizeChord(kSoundRate, 1.5), "chord");
  SaveSynthesized(soundsDirectory + "/drum.au", SynthesizeNoiseBurst(kSoundRate, 0.35), "drum");
  // 50 values per period at 22050 Hz: a 441 Hz tone, 40 periods long. The
  // IFF file keeps the loop.
  SaveSynthesized(soundsDirectory + "/tone.iff", SynthesizeLoopTone(50, 40), "tone", true);
  std::printf(
      "1. synthesised three sounds of its own and saved them with Sample::SaveByFactory:\n");
  std::printf("   %s/chord.wav  C major chord, 16-bit, 1.5 s (WAV)\n", soundsDirectory.c_str());
  std::printf("   %s/drum.au    noise burst, 8-bit, 0.35 s (AU)\n", soundsDirectory.c_str());
  std::printf("   %s/tone.iff   441 Hz tone, 8-bit, loops seamlessly (IFF, with its loop)\n",
              soundsDirectory.c_str());
}

void Pack(const std::string& archivePath, const std::string& soundsDirectory) {
  std::remove(archivePath.c_str());
  const int code =
      bwfCreatePak(UrlPath(archivePath).c_str(), 0, "Brindlewick Demo", "Brindlewick", 0, 0);
  if (code != 0)
    throw ToolFailure("cannot create " + archivePath + ": " + CreatePakFailureMeaning(code));
  MountedArchive archive(archivePath, true, kDemoMountPoint);
  if (bwfMkdir(archive.Url("/sounds").c_str(), 0) != 0) {
    throw ToolFailure("cannot create /sounds in " + archivePath);
  }
  for (const char* name : {"chord.wav", "drum.au", "tone.iff"}) {
    const std::string source = PlainUrl(soundsDirectory + "/" + name);
    const std::string target = archive.Url(std::string("/sounds/") + name);
    const int copied = bwfCopy(source.c_str(), target.c_str(), 0);
    if (copied != 0) {
      throw ToolFailure("cannot copy " + source + " to " + target + ": " +
                        CopyFailureMeaning(copied));
    }
  }
  archive.Unmount();
  Say("2. packed them into %s (bwfCreatePak, bwfMount writable, bwfCopy, bwfUmount)\n",
      archivePath);
}

void ListAndCopyOut(const std::string& archivePath, const std::string& extractedDirectory) {
  MountedArchive archive(archivePath, false, kDemoMountPoint);
  std::printf("3. mounted it read-only at %s and listed it:\n", kDemoMountPoint);
  for (const TreeEntry& entry : archive.ListTree()) {
    std::printf("   %c %2d %6ld pak://%s%s\n", entry.directory ? 'd' : 'f', entry.mode, entry.size,
                kDemoMountPoint, entry.path.c_str());
  }
  if (bwfMkdir(PlainUrl(extractedDirectory).c_str(), 0) != 0 &&
      HostEntryType(extractedDirectory) != 2) {
    throw ToolFailure("cannot create " + extractedDirectory);
  }
  for (const char* name : {"chord.wav", "drum.au", "tone.iff"}) {
    const std::string source = archive.Url(std::string("/sounds/") + name);
    const std::string target = PlainUrl(extractedDirectory + "/" + name);
    const int copied = bwfCopy(source.c_str(), target.c_str(), bwfGF_overwrite);
    if (copied != 0) {
      throw ToolFailure("cannot copy " + source +
                        " out of the archive: " + CopyFailureMeaning(copied));
    }
  }
  archive.Unmount();
  Say("4. copied the sounds back out of the archive into %s (bwfCopy)\n", extractedDirectory);
}

struct LoadedSounds {
  std::unique_ptr<Sample> chord;
  std::unique_ptr<Sample> drum;
  std::unique_ptr<Sample> tone;
};

// Straight from the archive: the sample readers take the URL of a file in a
// mounted archive like a host name.
LoadedSounds Load(const std::string& archivePath) {
  MountedArchive archive(archivePath, false, kDemoMountPoint);
  LoadedSounds sounds;
  sounds.chord = LoadSampleOrFail(archive.Url("/sounds/chord.wav"));
  sounds.drum = LoadSampleOrFail(archive.Url("/sounds/drum.au"));
  sounds.tone = LoadSampleOrFail(archive.Url("/sounds/tone.iff"));
  archive.Unmount();
  // What each file holds is printed before the demo adds a loop of its own.
  std::printf("5. loaded them straight from the archive with Sample::LoadByFactory(\"%s\"):\n",
              archive.Url("/sounds/...").c_str());
  const Sample* all[] = {sounds.chord.get(), sounds.drum.get(), sounds.tone.get()};
  const char* names[] = {"chord.wav", "drum.au", "tone.iff"};
  for (int index = 0; index < 3; ++index) {
    std::printf("   %-9s %2d-bit %5d Hz %6lu values%s\n", names[index],
                all[index]->Is16Bit() ? 16 : 8, all[index]->GetFrequency(),
                all[index]->GetSamples(), all[index]->IsLooped() ? ", looped in the file" : "");
  }
  if (!sounds.tone->IsLooped()) {
    // The tone plays under the whole mix, so it needs a loop over all of it.
    sounds.tone->SetLooped();
    sounds.tone->SetLoopStart(0);
    sounds.tone->SetLoopEnd(sounds.tone->GetSamples());
    std::printf("   (the demo loops tone.iff over its whole length)\n");
  }
  return sounds;
}

struct ChannelCloser {
  AudioToFile* mixer;
  void operator()(Channel* channel) const { mixer->DeleteChannel(channel); }
};
using ChannelHandle = std::unique_ptr<Channel, ChannelCloser>;

ChannelHandle StartVoice(AudioToFile& mixer, const Sample& sample, int volume, int panning) {
  const int voice = mixer.AllocateVoice(sample, -1);
  ChannelHandle channel(mixer.AllocateChannel(), ChannelCloser{&mixer});
  if (!channel || channel->SetVoice(voice) != Audio::Ok ||
      channel->SetFrequency(sample.GetFrequency()) != Audio::Ok ||
      channel->SetVolume(volume) != Audio::Ok || channel->SetX(panning) != Audio::Ok) {
    throw ToolFailure("the mixer refused a channel setting");
  }
  channel->Start();
  return channel;
}

// The mixer's 16-bit stereo frames as a WAV file, saved by the library.
void SaveMix(const std::string& wavPath, const std::string& frames) {
  const size_t frameCount = frames.size() / 4;
  bw::internal::SampleWav mix;
  if (!mix.AllocateDataLength(static_cast<int>(2 * frameCount))) throw ToolFailure("out of memory");
  for (size_t frame = 0; frame < frameCount; ++frame) {
    std::memcpy(mix.GetData0() + 2 * frame, frames.data() + 4 * frame, 2);
    std::memcpy(mix.GetData1() + 2 * frame, frames.data() + 4 * frame + 2, 2);
  }
  mix.Set16Bit();
  mix.SetStereo();
  mix.SetFrequency(kMixRate);
  SaveSampleOrFail(wavPath, mix);
}

// The score: the chord on the left, the looped tone quietly in the middle,
// the drum on the right on every half second. A positive X pans towards the
// first (left) output channel.
void Mix(LoadedSounds& sounds, const std::string& rawPath, const std::string& wavPath) {
  {
    AudioToFile mixer(false);
    if (!mixer.OpenDevice(rawPath.c_str(), kMixRate, 16, true)) {
      throw ToolFailure("cannot open " + rawPath + " for the mixer");
    }
    ChannelHandle chord = StartVoice(mixer, *sounds.chord, 90, 90);
    ChannelHandle tone = StartVoice(mixer, *sounds.tone, 28, 0);
    ChannelHandle drum = StartVoice(mixer, *sounds.drum, 110, -100);
    for (int step = 0; step < kSteps; ++step) {
      if (step > 0 && step % 5 == 0) {
        drum->Stop();
        drum->SetPosition(0);
        drum->Start();
      }
      mixer.Wait(kStepHundredths);
    }
  }
  const std::string frames = ReadHostFile(rawPath);
  std::remove(rawPath.c_str());
  SaveMix(wavPath, frames);
  std::printf(
      "6. mixed them with the software mixer (AudioToFile, no mixer thread): chord panned\n"
      "   left, looped tone in the middle, drum on the right every half second\n");
  std::printf("   -> %s (%.1f s, 16-bit stereo, %d Hz)\n", wavPath.c_str(),
              static_cast<double>(frames.size()) / 4 / kMixRate, kMixRate);
}

std::unique_ptr<Audio> OpenOutput(std::string& sinkUsed) {
#ifdef _WIN32
  // The system's DirectSound, which has no null sink to fall back on.
  sinkUsed = "the system's DirectSound";
  return std::unique_ptr<Audio>(Audio::Create(-1, 44100, 16, true));
#else
  const char* setting = std::getenv("BW_AUDIO_SINK");
  std::unique_ptr<Audio> output(Audio::Create(-1, 44100, 16, true));
  sinkUsed = setting && *setting ? std::string("the sink BW_AUDIO_SINK names (") + setting + ")"
                                 : "the default device (ALSA when one opens, else the null sink)";
  if (!output && !(setting && *setting)) {
    // No sound device here and none asked for: the mix is played into the null
    // sink instead. A sink named by BW_AUDIO_SINK is never replaced.
    setenv("BW_AUDIO_SINK", "null", 1);
    output.reset(Audio::Create(-1, 44100, 16, true));
    sinkUsed = "the null sink (no sound device could be opened)";
  }
  if (!output) throw ToolFailure("no sound output could be opened: " + sinkUsed);
  return output;
#endif
}

void PlayMix(const std::string& wavPath) {
  std::unique_ptr<Sample> mix = LoadSampleOrFail(wavPath);
  std::string sinkUsed;
  std::unique_ptr<Audio> output = OpenOutput(sinkUsed);
  if (!output) {
    Say("7. no sound device: %s did not open, so the mix is not played\n", sinkUsed);
    return;
  }
  Say("7. playing the mix through Audio::Create on %s ...\n", sinkUsed);
  if (output->Play(*mix) != Audio::Ok) throw ToolFailure("the output could not play the mix");
  std::printf("   played %.1f s\n", static_cast<double>(mix->GetSamples()) / mix->GetFrequency());
}

}  // namespace

int RunDemo(const ParsedArguments& arguments) {
  const std::string outDirectory = AbsoluteHostPath(arguments.Value("out", "build/demo"));
  const std::string soundsDirectory = outDirectory + "/sounds";
  const std::string extractedDirectory = outDirectory + "/extracted";
  for (const std::string& directory : {outDirectory, soundsDirectory}) {
    std::string partial;
    for (size_t slash = HostRootLength(directory) - 1; slash != std::string::npos;) {
      slash = directory.find('/', slash + 1);
      partial = directory.substr(0, slash);
      if (HostEntryType(partial) == 0 && bwfMkdir(PlainUrl(partial).c_str(), 0) != 0) {
        throw ToolFailure("cannot create " + partial);
      }
    }
  }
  std::printf("Brindlewick demo: everything below is made by this program, in %s\n\n",
              outDirectory.c_str());
  Synthesize(soundsDirectory);
  const std::string archivePath = outDirectory + "/demo.pak";
  Pack(archivePath, soundsDirectory);
  ListAndCopyOut(archivePath, extractedDirectory);
  LoadedSounds sounds = Load(archivePath);
  const std::string wavPath = outDirectory + "/mix.wav";
  Mix(sounds, outDirectory + "/mix.raw", wavPath);
  PlayMix(wavPath);
  std::printf("\nDone. Listen to the mix with:  aplay %s   (or: play %s)\n", wavPath.c_str(),
              wavPath.c_str());
  std::printf("Look inside the archive with:  %s pak list %s\n", ToolPath().c_str(),
              archivePath.c_str());
  return kExitSuccess;
}

}  // namespace bwtool
