// Loading and saving sound files for the tool (see SampleFiles.h).
#include "SampleFiles.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>

#include "ToolErrors.h"

namespace bwtool {

namespace {

using bw::internal::Sample;

// Returns the text after the last dot with A-Z folded to a-z, so "Kick.WAV" gives "wav". A path
// without a dot gives an empty string, which IsReadExtension refuses.
std::string LowerExtension(const std::string& path) {
  size_t dot = path.rfind('.');
  std::string extension = dot == std::string::npos ? std::string() : path.substr(dot + 1);
  for (char& character : extension) {
    if (character >= 'A' && character <= 'Z') character = static_cast<char>(character - 'A' + 'a');
  }
  return extension;
}

// The marker may stand anywhere in the path. LoadSampleOrFail skips its stat check for such names.
bool IsUrl(const std::string& path) { return path.find("://") != std::string::npos; }

// Matches exactly, so the caller passes an extension already folded by LowerExtension.
bool IsReadExtension(const std::string& extension) {
  for (const char* known : {"wav", "voc", "au", "iff", "8svx", "svx", "16sv", "raw"}) {
    if (extension == known) return true;
  }
  return false;
}

// Derived from the read list, so an extension added there also becomes writable unless it is
// excluded here as "voc" is.
bool IsWrittenExtension(const std::string& extension) {
  return extension != "voc" && IsReadExtension(extension);
}

}  // namespace

// Checks run from the most specific reason to the least: host entry, extension, the factory, then
// the decoded data. Each throws its own message, so a missing file is not reported as a damaged
// one.
std::unique_ptr<Sample> LoadSampleOrFail(const std::string& path) {
  // A URL of the file API (a file in an archive) has no host entry to look at.
  if (!IsUrl(path)) {
    struct stat info;
    if (::stat(path.c_str(), &info) != 0) {
      throw ToolFailure("cannot read " + path + ": " + std::strerror(errno));
    }
    if (S_ISDIR(info.st_mode)) throw ToolFailure("cannot read " + path + ": is a directory");
  }
  const std::string extension = LowerExtension(path);
  if (!IsReadExtension(extension)) {
    throw ToolFailure("cannot read " + path + ": unknown sound format '." + extension +
                      "' (the library reads .wav .voc .au .iff .8svx .svx .16sv .raw)");
  }
  // The unique_ptr takes ownership at once, so the throw for undecoded data below still frees the
  // sample.
  std::unique_ptr<Sample> sample(Sample::LoadByFactory(path.c_str()));
  if (!sample) {
    // The prefix test below compares 11 characters, the length of "unsupported"; an empty reason
    // simply does not match.
    const std::string reason = Sample::GetFailureReason();
    // An encoding the library does not read is not a damaged file: say which it is.
    if (reason.compare(0, 11, "unsupported") == 0) {
      throw ToolFailure("cannot read " + path + ": " + reason);
    }
    // The generic "Load Failed." adds nothing to the message, so it is dropped like an empty
    // reason.
    const bool useful = !reason.empty() && reason != "Load Failed.";
    throw ToolFailure("cannot read " + path + ": not a valid ." + extension + " file" +
                      (useful ? " (" + reason + ")" : ""));
  }
  // A nonzero length without a first buffer is refused, while a sample of length zero passes.
  if (sample->GetLength() > 0 && sample->GetData0() == nullptr) {
    throw ToolFailure("cannot read " + path + ": the file's sound data could not be decoded");
  }
  return sample;
}

// The extension is checked before the factory is called, so a .voc target is refused without a
// save being attempted.
void SaveSampleOrFail(const std::string& path, const Sample& sample) {
  const std::string extension = LowerExtension(path);
  if (!IsWrittenExtension(extension)) {
    throw ToolFailure(
        "cannot write " + path +
        ": the library writes only .wav, .au, .iff (.8svx .svx .16sv) and .raw files");
  }
  if (!Sample::SaveByFactory(path.c_str(), sample)) {
    const std::string reason = Sample::GetFailureReason();
    throw ToolFailure("cannot write " + path + (reason.empty() ? "" : ": " + reason));
  }
}

// Sizes the result as values times bytes per value times channels: 100 values of 16-bit stereo
// give 400 bytes. Without a second buffer only the left channel is written.
std::string SampleValueBytes(const Sample& sample) {
  const unsigned long values = sample.GetSamples();
  const unsigned char* left = sample.GetData0();
  const unsigned char* right = sample.IsStereo() ? sample.GetData1() : nullptr;
  if (values == 0 || left == nullptr) return std::string();
  const int bytesPerValue = sample.Is16Bit() ? 2 : 1;
  std::string bytes;
  bytes.reserve(values * bytesPerValue * (right ? 2 : 1));
  auto append = [&](const unsigned char* channel, unsigned long index) {
    if (bytesPerValue == 1) {
      bytes.push_back(static_cast<char>(channel[index]));
      return;
    }
    // memcpy reads the value without needing an aligned buffer. Splitting it by shifts then puts
    // the low byte first on any host: -2 is 0xFFFE and becomes FE FF.
    int16_t value;
    std::memcpy(&value, channel + 2 * index, sizeof value);  // host order
    const uint16_t bits = static_cast<uint16_t>(value);
    bytes.push_back(static_cast<char>(bits & 0xFF));
    bytes.push_back(static_cast<char>(bits >> 8));
  };
  // Stereo comes out as left 0, right 0, left 1, right 1 and so on.
  for (unsigned long index = 0; index < values; ++index) {
    append(left, index);
    if (right) append(right, index);
  }
  return bytes;
}

}  // namespace bwtool
