// Cross-checks against sox: files sox writes load with the values sox itself
// decodes from them, and files the library writes decode in sox to the values
// that were saved. Skipped when sox is not installed.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <ostream>
#include <string>

#include "brindlewick/sample.h"
#include "sample/SampleTestSupport.h"

namespace {

using namespace bw::internal;
using namespace sampletest;

// The shell lookup runs once, on the first call, and the static keeps its answer for later tests.
bool SoxAvailable() {
  static const bool available = std::system("command -v sox >/dev/null 2>&1") == 0;
  return available;
}

// The arguments reach the shell as they are, so callers put single quotes around paths. Output is
// discarded; a failure shows only as false.
bool RunSox(const std::string& arguments) {
  const std::string command = "sox " + arguments + " >/dev/null 2>&1";
  return std::system(command.c_str()) == 0;
}

// Decodes `path` with sox into interleaved raw values of the given form.
Bytes SoxDecode(const ScratchDirectory& scratch, const std::string& path, bool sixteenBit,
                const std::string& inputType = "") {
  // The name is fixed, so a second decode in the same scratch directory overwrites the first.
  const std::string raw = scratch.File("decoded.raw");
  // 16-bit output is forced to little-endian, and callers compare it byte for byte with samples in
  // memory, which therefore have to be little-endian as well.
  const std::string form = sixteenBit ? "-e signed-integer -b 16 -L" : "-e unsigned-integer -b 8";
  // With no type given, sox goes by the file's extension.
  const std::string input = inputType.empty() ? "" : "-t " + inputType + " ";
  // -D turns off dithering, which could add noise and spoil an exact comparison. A failed run
  // returns an empty buffer, which callers have to notice.
  if (!RunSox("-D " + input + "'" + path + "' -t raw " + form + " '" + raw + "'")) return {};
  return ReadFile(raw);
}

// Splits interleaved values of `valueBytes` bytes into channels.
Bytes ChannelOf(const Bytes& interleaved, int channels, int channel, int valueBytes) {
  Bytes out;
  const size_t frameBytes = static_cast<size_t>(channels * valueBytes);
  // Steps by whole frames and drops an incomplete one at the end. For 16-bit stereo a frame is 4
  // bytes, and channel 1 takes bytes 2 and 3, then 6 and 7.
  for (size_t frame = 0; frame + frameBytes <= interleaved.size(); frame += frameBytes) {
    for (int byte = 0; byte < valueBytes; ++byte)
      out.push_back(interleaved[frame + channel * valueBytes + byte]);
  }
  return out;
}

// One file for sox to write, with the format the library should report after loading it. The
// encoding text does double duty: the test also searches it for "ima" to choose the looser length
// check.
struct SoxWritten {
  const char* name;
  const char* fileName;
  const char* encoding;  // sox output options
  int channels;
  bool sixteenBit;  // the in-memory width the reader delivers
  int rate;
  const char* duration = "0.4";  // sox's notation: seconds, or "4411s" values
};

void PrintTo(const SoxWritten& value, std::ostream* out) { *out << value.name; }

class SoxWrittenFiles : public ::testing::TestWithParam<SoxWritten> {};

TEST_P(SoxWrittenFiles, LoadWithTheValuesSoxDecodes) {
  if (!SoxAvailable()) GTEST_SKIP() << "sox is not installed";
  const SoxWritten& row = GetParam();
  ScratchDirectory scratch;
  const std::string path = scratch.File(row.fileName);
  // Stereo gets a different tone per channel, so a reader that exchanges or duplicates channels
  // fails.
  const std::string synth = std::string("synth ") + row.duration +
                            (row.channels == 2 ? " sine 440 sine 1230" : " sine 440");
  // The signal is made at the file's rate, so a length in values is exact.
  const std::string rate = std::to_string(row.rate);
  // The first -r sets the rate of the null input and the second that of the output file; the same
  // value in both avoids resampling. The gain of -3 dB keeps the tone below full scale.
  ASSERT_TRUE(RunSox("-r " + rate + " -n -r " + rate + " -c " + std::to_string(row.channels) + " " +
                     row.encoding + " '" + path + "' " + synth + " gain -3"))
      << "sox could not write " << path;
  const Bytes decoded = SoxDecode(scratch, path, row.sixteenBit);
  // Stops here if decoding failed, since an empty reference would say nothing about the loader.
  ASSERT_FALSE(decoded.empty());

  // The factory hands over a raw pointer, which the unique_ptr owns and deletes.
  std::unique_ptr<Sample> sample(Sample::LoadByFactory(path.c_str()));
  ASSERT_NE(sample, nullptr);
  EXPECT_EQ(sample->GetFrequency(), row.rate);
  EXPECT_EQ(sample->Is16Bit(), row.sixteenBit);
  EXPECT_EQ(sample->IsStereo(), row.channels == 2);
  const int valueBytes = row.sixteenBit ? 2 : 1;
  for (int channel = 0; channel < row.channels; ++channel) {
    const Bytes expected = ChannelOf(decoded, row.channels, channel, valueBytes);
    const unsigned char* data = channel == 0 ? sample->GetData0() : sample->GetData1();
    ASSERT_NE(data, nullptr);
    // GetLength is used as the number of bytes in one channel, not as a count of values or a total
    // for both channels.
    const Bytes loaded(data, data + sample->GetLength());
    // IMA ADPCM stops at the fact count; sox also decodes the padding of the last block.
    if (std::string(row.encoding).find("ima") != std::string::npos) {
      // Fatal, because the comparison below takes a prefix of `expected` as long as `loaded` and
      // would otherwise run past its end.
      ASSERT_LE(loaded.size(), expected.size());
      // Limits the shortfall to less than 2048 bytes, or 1024 values per channel; without it a
      // reader that stopped far too early would still match as a prefix.
      EXPECT_GT(loaded.size() + 2 * 1024u, expected.size());
      EXPECT_EQ(loaded, Bytes(expected.begin(), expected.begin() + loaded.size()))
          << "channel " << channel;
    } else {
      EXPECT_EQ(loaded, expected) << "channel " << channel;
    }
  }
}

// The mu-law, A-law and IMA rows expect 16-bit samples although the files store fewer bits,
// because the reader expands them. The plain 11025 Hz mono row holds 0.4 * 11025 = 4410 bytes, an
// even length, so odd lengths need the rows counted in values.
INSTANTIATE_TEST_SUITE_P(
    Encodings, SoxWrittenFiles,
    ::testing::Values(
        SoxWritten{"WavPcm8Mono", "a.wav", "-e unsigned-integer -b 8", 1, false, 11025},
        SoxWritten{"WavPcm8Stereo", "a.wav", "-e unsigned-integer -b 8", 2, false, 22050},
        SoxWritten{"WavPcm16Mono", "a.wav", "-e signed-integer -b 16", 1, true, 44100},
        SoxWritten{"WavPcm16Stereo", "a.wav", "-e signed-integer -b 16", 2, true, 48000},
        SoxWritten{"WavMuLawMono", "a.wav", "-e u-law", 1, true, 8000},
        SoxWritten{"WavMuLawStereo", "a.wav", "-e u-law", 2, true, 8000},
        SoxWritten{"WavALawMono", "a.wav", "-e a-law", 1, true, 8000},
        SoxWritten{"WavALawStereo", "a.wav", "-e a-law", 2, true, 16000},
        SoxWritten{"WavImaMono", "a.wav", "-e ima-adpcm", 1, true, 22050},
        SoxWritten{"WavImaStereo", "a.wav", "-e ima-adpcm", 2, true, 11025},
        SoxWritten{"AuSigned8", "a.au", "-e signed-integer -b 8", 1, false, 8000},
        SoxWritten{"AuSigned16", "a.au", "-e signed-integer -b 16", 1, true, 44100},
        SoxWritten{"AuSigned16Stereo", "a.au", "-e signed-integer -b 16", 2, true, 22050},
        SoxWritten{"AuMuLaw", "a.au", "-e u-law", 1, true, 8000},
        SoxWritten{"AuALaw", "a.au", "-e a-law", 1, true, 8000},
        SoxWritten{"Iff8svx", "a.iff", "-t 8svx -e signed-integer -b 8", 1, false, 8363},
        SoxWritten{"Voc8Bit", "a.voc", "-e unsigned-integer -b 8", 1, false, 10000},
        // An odd count of one-byte values: the data chunk ends in a pad byte.
        SoxWritten{"WavPcm8MonoOdd", "a.wav", "-e unsigned-integer -b 8", 1, false, 11025, "4411s"},
        SoxWritten{"WavMuLawMonoOdd", "a.wav", "-e u-law", 1, true, 8000, "4411s"},
        SoxWritten{"WavALawMonoOdd", "a.wav", "-e a-law", 1, true, 8000, "3001s"},
        SoxWritten{"Iff8svxOdd", "a.8svx", "-e signed-integer -b 8", 1, false, 8000, "4411s"},
        SoxWritten{"Iff8svxStereo", "a.8svx", "-e signed-integer -b 8", 2, false, 11025},
        SoxWritten{"Svx8Bit", "a.svx", "-t 8svx -e signed-integer -b 8", 1, false, 22050},
        // Type 8 (extended) block before a type 1 block: stereo 8-bit.
        SoxWritten{"Voc8BitStereo", "a.voc", "-e unsigned-integer -b 8", 2, false, 11025},
        // Type 9 blocks in a version 0x010A file.
        SoxWritten{"Voc16BitMono", "a.voc", "-e signed-integer -b 16", 1, true, 22050},
        SoxWritten{"Voc16BitStereo", "a.voc", "-e signed-integer -b 16", 2, true, 44100}),
    [](const auto& info) { return std::string(info.param.name); });

// One sample to save. The file name is all that SaveByFactory gets to tell formats apart, while
// soxType tells sox explicitly how to read the result.
struct LibraryWritten {
  const char* name;
  const char* fileName;
  const char* soxType;
  bool sixteenBit;
  int rate;
  bool stereo = false;
};

void PrintTo(const LibraryWritten& value, std::ostream* out) { *out << value.name; }

class LibraryWrittenFiles : public ::testing::TestWithParam<LibraryWritten> {};

TEST_P(LibraryWrittenFiles, DecodeInSoxToTheSavedValues) {
  if (!SoxAvailable()) GTEST_SKIP() << "sox is not installed";
  const LibraryWritten& row = GetParam();
  ScratchDirectory scratch;
  SampleRaw sample;
  // An odd count, so 8-bit mono rows produce 401 data bytes, and the WAV and IFF formats pad such
  // a chunk to an even length.
  const int valueCount = 401;
  const int valueBytes = row.sixteenBit ? 2 : 1;
  // The length is in bytes per channel: 802 for 16-bit rows. The second channel is written below
  // only for stereo rows, which use the allocation that provides it.
  ASSERT_TRUE(row.stereo ? sample.AllocateDataLength(valueBytes * valueCount)
                         : sample.AllocateDataLengthMono(valueBytes * valueCount));
  for (int index = 0; index < valueCount; ++index) {
    // A loud sawtooth reaching both extremes of the range; the right channel
    // runs the other way.
    if (row.sixteenBit) {
      // The last index is 400, and -32768 + 400 * 163 = 32432, so the cast does not wrap; the
      // mirrored channel ends at -32433.
      const int16_t value = static_cast<int16_t>(-32768 + index * 163);
      const int16_t mirrored = static_cast<int16_t>(32767 - index * 163);
      std::memcpy(sample.GetData0() + 2 * index, &value, 2);
      if (row.stereo) std::memcpy(sample.GetData1() + 2 * index, &mirrored, 2);
    } else {
      // This cast does wrap, on purpose for coverage: 7 and 5 are odd, so 401 steps pass through
      // all 256 byte values in either channel.
      sample.GetData0()[index] = static_cast<unsigned char>(index * 7);
      if (row.stereo) sample.GetData1()[index] = static_cast<unsigned char>(255 - index * 5);
    }
  }
  // Allocation received only a byte count, so width, channels and rate have to be set before
  // saving.
  if (row.sixteenBit) sample.Set16Bit();
  if (row.stereo) sample.SetStereo();
  sample.SetFrequency(row.rate);
  const std::string path = scratch.File(row.fileName);
  ASSERT_TRUE(Sample::SaveByFactory(path.c_str(), sample)) << Sample::GetFailureReason();

  const Bytes decoded = SoxDecode(scratch, path, row.sixteenBit, row.soxType);
  const int channels = row.stereo ? 2 : 1;
  // No separate check for a failed decode is needed: the saved sample is not empty, so an empty
  // buffer fails here.
  EXPECT_EQ(ChannelOf(decoded, channels, 0, valueBytes),
            Bytes(sample.GetData0(), sample.GetData0() + sample.GetLength()));
  if (row.stereo) {
    EXPECT_EQ(ChannelOf(decoded, channels, 1, valueBytes),
              Bytes(sample.GetData1(), sample.GetData1() + sample.GetLength()));
  }
  // The raw decode carries no header, so rate and channel count are asked of soxi separately.
  for (const char* query : {"-r", "-c"}) {
    const std::string answer = scratch.File("answer.txt");
    ASSERT_EQ(std::system(
                  ("soxi " + std::string(query) + " '" + path + "' > '" + answer + "' 2>/dev/null")
                      .c_str()),
              0);
    const Bytes text = ReadFile(answer);
    // The bytes are copied into a std::string to get the terminator atoi needs; atoi then stops at
    // the newline soxi prints.
    EXPECT_EQ(std::atoi(std::string(text.begin(), text.end()).c_str()),
              std::string(query) == "-r" ? row.rate : channels)
        << query;
  }
}

// Type names are given even where the extension would do, so sox's reading does not depend on how
// it maps extensions such as .iff.
INSTANTIATE_TEST_SUITE_P(
    Writers, LibraryWrittenFiles,
    ::testing::Values(LibraryWritten{"Au8Bit", "out.au", "au", false, 22050},
                      LibraryWritten{"Au16Bit", "out.au", "au", true, 44100},
                      LibraryWritten{"Au16BitAt96k", "out.au", "au", true, 96000},
                      LibraryWritten{"Iff8Bit", "out.iff", "8svx", false, 11025},
                      LibraryWritten{"Iff8BitStereo", "out.8svx", "8svx", false, 11025, true},
                      LibraryWritten{"Wav8Bit", "out.wav", "wav", false, 11025},
                      LibraryWritten{"Wav8BitStereo", "out.wav", "wav", false, 22050, true},
                      LibraryWritten{"Wav16Bit", "out.wav", "wav", true, 44100},
                      LibraryWritten{"Wav16BitStereo", "out.wav", "wav", true, 48000, true}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
