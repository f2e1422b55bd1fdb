// bwtool sample info / decode / convert: what the library makes of sound
// files (one line each, or JSON), its values as raw bytes, and a format
// conversion by extension.
#include <cstdio>
#include <memory>
#include <string>

#include "Commands.h"
#include "Json.h"
#include "SampleFiles.h"
#include "TemporaryFile.h"
#include "ToolErrors.h"

namespace bwtool {

namespace {

using bw::internal::Sample;

std::string LowerExtensionOf(const std::string& path) {
  const size_t dot = path.rfind('.');
  std::string extension = dot == std::string::npos ? std::string() : path.substr(dot + 1);
  for (char& character : extension) {
    if (character >= 'A' && character <= 'Z') character = static_cast<char>(character - 'A' + 'a');
  }
  return extension;
}

// The file format, as its extension selected the reader.
std::string FormatName(const std::string& path, const Sample& sample) {
  const std::string extension = LowerExtensionOf(path);
  if (extension == "wav") return "WAV";
  if (extension == "voc") return "VOC";
  if (extension == "au") return "AU";
  if (extension == "raw") return "raw";
  return sample.Is16Bit() ? "IFF 16SV" : "IFF 8SVX";
}

// How the file stored its values (the sample holds them as linear PCM).
std::string EncodingName(const Sample& sample) {
  switch (sample.GetCodec()) {
    case bw::internal::SampleCodecMuLaw:
      return "mu-law";
    case bw::internal::SampleCodecALaw:
      return "A-law";
    case bw::internal::SampleCodecImaAdpcm:
      return "IMA ADPCM";
    case bw::internal::SampleCodecFibonacciDelta:
      return "Fibonacci-delta";
    case bw::internal::SampleCodecExponentialDelta:
      return "exponential-delta";
    default:
      return std::to_string(sample.Is16Bit() ? 16 : 8) + "-bit PCM";
  }
}

double DurationSeconds(const Sample& sample) {
  return sample.GetFrequency() > 0
             ? static_cast<double>(sample.GetSamples()) / sample.GetFrequency()
             : 0.0;
}

// Whether the values as the library holds them (and decode writes them) are
// signed: 16-bit ones are, 8-bit ones are not, whatever the file stored. The
// sample's own signed flag is set only by some readers and says less.
bool ValuesAreSigned(const Sample& sample) { return sample.Is16Bit(); }

std::string DescriptionLine(const std::string& path, const Sample& sample) {
  char duration[32];
  std::snprintf(duration, sizeof duration, "%.3f s", DurationSeconds(sample));
  std::string loop = "no loop";
  if (sample.IsLooped()) {
    loop = "loop " + std::to_string(sample.GetLoopStart()) + "-" +
           std::to_string(sample.GetLoopEnd()) + (sample.IsBIDI() ? " bidirectional" : "");
  }
  return path + ": " + FormatName(path, sample) + ", " + EncodingName(sample) + ", " +
         (sample.Is16Bit() ? "16-bit " : "8-bit ") +
         (ValuesAreSigned(sample) ? "signed" : "unsigned") + ", " +
         std::to_string(sample.GetFrequency()) + " Hz, " + (sample.IsStereo() ? "stereo" : "mono") +
         ", " + duration + ", " + loop;
}

std::string DescriptionJson(const Sample& sample) {
  JsonObject json;
  json.Add("bits", static_cast<int64_t>(sample.Is16Bit() ? 16 : 8))
      .Add("frequency", static_cast<int64_t>(sample.GetFrequency()))
      .Add("stereo", sample.IsStereo())
      .Add("signed", ValuesAreSigned(sample))
      .Add("looped", sample.IsLooped())
      .Add("bidi", sample.IsBIDI())
      .Add("length", static_cast<int64_t>(sample.GetLength()))
      .Add("samples", static_cast<int64_t>(sample.GetSamples()))
      .Add("volume", static_cast<int64_t>(sample.GetVolume()))
      .Add("name", sample.GetName())
      .Add("loop_start", static_cast<int64_t>(sample.GetLoopStart()))
      .Add("loop_end", static_cast<int64_t>(sample.GetLoopEnd()))
      .Add("encoding", EncodingName(sample))
      .Add("channels", static_cast<int64_t>(sample.IsStereo() ? 2 : 1))
      .Add("duration", DurationSeconds(sample));
  return json.Text();
}

}  // namespace

// Every file is described; one that cannot be read is reported on stderr and
// makes the exit status 1 once the others are done.
int RunSampleInfo(const ParsedArguments& arguments) {
  const bool asJson = arguments.Has("json");
  int status = kExitSuccess;
  for (const std::string& path : arguments.positional) {
    try {
      std::unique_ptr<Sample> sample = LoadSampleOrFail(path);
      const std::string text = asJson ? DescriptionJson(*sample) : DescriptionLine(path, *sample);
      std::printf("%s\n", text.c_str());
    } catch (const ToolFailure& failure) {
      std::fflush(stdout);
      std::fprintf(stderr, "bwtool: %s\n", failure.what());
      status = kExitFailure;
    }
  }
  return status;
}

int RunSampleDecode(const ParsedArguments& arguments) {
  std::unique_ptr<bw::internal::Sample> sample = LoadSampleOrFail(arguments.positional[0]);
  const std::string bytes = SampleValueBytes(*sample);
  WriteWholeFile(arguments.positional[1], bytes);
  return kExitSuccess;
}

int RunSampleConvert(const ParsedArguments& arguments) {
  std::unique_ptr<bw::internal::Sample> sample = LoadSampleOrFail(arguments.positional[0]);
  SaveSampleOrFail(arguments.positional[1], *sample);
  return kExitSuccess;
}

}  // namespace bwtool
