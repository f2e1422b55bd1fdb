// bwtool demo: the README's first command. Makes its own sounds, packs them,
// reads them back through the virtual file system, mixes them with the
// software mixer and plays the mix, printing each step and where the files
// are. Runs in a few seconds and needs no sound device.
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

// A sample of the caller's own values, saved in the format of `path`.
void SaveSynthesized(const std::string& path, const std::vector<uint8_t>& values,
                     const char* name) {
  bw::internal::SampleAu sample;
  if (!sample.AllocateDataLengthMono(static_cast<int>(values.size()))) {
    throw ToolFailure("out of memory");
  }
  std::memcpy(sample.GetData0(), values.data(), values.size());
  sample.SetFrequency(kSoundRate);
  sample.SetName(name);
  SaveSampleOrFail(path, sample);
}

std::string Synthesize(const std::string& soundsDirectory) {
  const std::vector<int16_t> chord = SynthesizeChord(kSoundRate, 1.5);
  const std::string chordPath = soundsDirectory + "/chord.wav";
  if (!WriteWavFile(chordPath, chord.data(), static_cast<uint32_t>(chord.size() * 2), kSoundRate,
                    16, 1)) {
    throw ToolFailure("cannot write " + chordPath);
  }
  SaveSynthesized(soundsDirectory + "/drum.au", SynthesizeNoiseBurst(kSoundRate, 0.35), "drum");
  // 50 values per period at 22050 Hz: a 441 Hz tone, 40 periods long.
  SaveSynthesized(soundsDirectory + "/tone.iff", SynthesizeLoopTone(50, 40), "tone");
  std::printf("1. synthesised three sounds of its own:\n");
  std::printf("   %s  C major chord, 16-bit, 1.5 s (WAV, written by the demo)\n",
              chordPath.c_str());
  std::printf("   %s/drum.au   noise burst, 8-bit, 0.35 s (AU, saved by the library)\n",
              soundsDirectory.c_str());
  std::printf("   %s/tone.iff  441 Hz tone, 8-bit, loops seamlessly (IFF, saved by the library)\n",
              soundsDirectory.c_str());
  return chordPath;
}

void Pack(const std::string& archivePath, const std::string& soundsDirectory) {
  std::remove(archivePath.c_str());
  const int code = bwfCreatePak(archivePath.c_str(), 0, "Brindlewick Demo", "Brindlewick", 0, 0);
  if (code != 0)
    throw ToolFailure("cannot create " + archivePath + " (code " + std::to_string(code) + ")");
  MountedArchive archive(archivePath, true, kDemoMountPoint);
  if (bwfMkdir(archive.Url("/sounds").c_str(), 0) != 0) {
    throw ToolFailure("cannot create /sounds in " + archivePath);
  }
  for (const char* name : {"chord.wav", "drum.au", "tone.iff"}) {
    const std::string source = PlainUrl(soundsDirectory + "/" + name);
    const std::string target = archive.Url(std::string("/sounds/") + name);
    const int copied = bwfCopy(source.c_str(), target.c_str(), 0);
    if (copied != 0) throw ToolFailure("cannot copy " + source + " to " + target);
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
    if (bwfCopy(source.c_str(), target.c_str(), bwfGF_overwrite) != 0) {
      throw ToolFailure("cannot copy " + source + " out of the archive");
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

LoadedSounds Load(const std::string& extractedDirectory) {
  LoadedSounds sounds;
  sounds.chord = LoadSampleOrFail(extractedDirectory + "/chord.wav");
  sounds.drum = LoadSampleOrFail(extractedDirectory + "/drum.au");
  sounds.tone = LoadSampleOrFail(extractedDirectory + "/tone.iff");
  // What each file holds is printed before the demo adds a loop of its own.
  std::printf("5. loaded them with Sample::LoadByFactory:\n");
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
  if (!WriteWavFile(wavPath, frames.data(), static_cast<uint32_t>(frames.size()), kMixRate, 16,
                    2)) {
    throw ToolFailure("cannot write " + wavPath);
  }
  std::printf(
      "6. mixed them with the software mixer (AudioToFile, no mixer thread): chord panned\n"
      "   left, looped tone in the middle, drum on the right every half second\n");
  std::printf("   -> %s (%.1f s, 16-bit stereo, %d Hz)\n", wavPath.c_str(),
              static_cast<double>(frames.size()) / 4 / kMixRate, kMixRate);
}

std::unique_ptr<Audio> OpenOutput(std::string& sinkUsed) {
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
}

void PlayMix(const std::string& wavPath) {
  std::unique_ptr<Sample> mix = LoadSampleOrFail(wavPath);
  std::string sinkUsed;
  std::unique_ptr<Audio> output = OpenOutput(sinkUsed);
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
    for (size_t slash = 0; slash != std::string::npos;) {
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
  LoadedSounds sounds = Load(extractedDirectory);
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
