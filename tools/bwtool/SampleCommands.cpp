// bwtool sample info / decode / convert: what the library makes of a sound
// file, its values as raw bytes, and a format conversion by extension.
#include <cstdio>
#include <memory>

#include "Commands.h"
#include "Json.h"
#include "SampleFiles.h"
#include "ToolErrors.h"

namespace bwtool {

int RunSampleInfo(const ParsedArguments& arguments) {
  std::unique_ptr<bw::internal::Sample> sample = LoadSampleOrFail(arguments.positional[0]);
  JsonObject json;
  json.Add("bits", static_cast<int64_t>(sample->Is16Bit() ? 16 : 8))
      .Add("frequency", static_cast<int64_t>(sample->GetFrequency()))
      .Add("stereo", sample->IsStereo())
      .Add("signed", sample->IsSigned())
      .Add("looped", sample->IsLooped())
      .Add("bidi", sample->IsBIDI())
      .Add("length", static_cast<int64_t>(sample->GetLength()))
      .Add("samples", static_cast<int64_t>(sample->GetSamples()))
      .Add("volume", static_cast<int64_t>(sample->GetVolume()))
      .Add("name", sample->GetName())
      .Add("loop_start", static_cast<int64_t>(sample->GetLoopStart()))
      .Add("loop_end", static_cast<int64_t>(sample->GetLoopEnd()));
  std::printf("%s\n", json.Text().c_str());
  return kExitSuccess;
}

int RunSampleDecode(const ParsedArguments& arguments) {
  std::unique_ptr<bw::internal::Sample> sample = LoadSampleOrFail(arguments.positional[0]);
  const std::string bytes = SampleValueBytes(*sample);
  const std::string& outPath = arguments.positional[1];
  FILE* out = std::fopen(outPath.c_str(), "wb");
  if (!out) throw ToolFailure("cannot write " + outPath);
  const bool written = std::fwrite(bytes.data(), 1, bytes.size(), out) == bytes.size();
  if (std::fclose(out) != 0 || !written) throw ToolFailure("cannot write " + outPath);
  return kExitSuccess;
}

int RunSampleConvert(const ParsedArguments& arguments) {
  std::unique_ptr<bw::internal::Sample> sample = LoadSampleOrFail(arguments.positional[0]);
  SaveSampleOrFail(arguments.positional[1], *sample);
  return kExitSuccess;
}

}  // namespace bwtool
