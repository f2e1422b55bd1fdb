// Cross-checks against libsndfile: files it writes (the extensible WAV
// format among them) load with the values libsndfile decodes from them,
// files the library writes read in libsndfile as saved, and encodings the
// library does not read are refused by name. Skipped without libsndfile.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "brindlewick/sample.h"
#include "sample/SampleTestSupport.h"

#if BW_HAVE_SNDFILE
#include <sndfile.h>
#endif

namespace {

using bw::internal::Sample;
using bw::internal::SampleRaw;
using namespace sampletest;

#if BW_HAVE_SNDFILE

// A two-tone signal, the channels differing, reaching near full scale.
std::vector<short> Signal(int frames, int channels) {
  // The values are interleaved by frame, the layout that libsndfile's frame calls take.
  std::vector<short> values(static_cast<size_t>(frames * channels));
  for (int frame = 0; frame < frames; ++frame) {
    for (int channel = 0; channel < channels; ++channel) {
      // The remainder less 256 lies between -256 and 255, so the product lies between -30720 and
      // 30600. The channel offset adds at most 85 for six channels, so the cast to short loses
      // nothing. The step per frame is 37 for the first channel and 48 for the second, which makes
      // swapped channels show.
      const int value = ((frame * (37 + 11 * channel)) % 512 - 256) * 120 + channel * 17;
      values[static_cast<size_t>(frame * channels + channel)] = static_cast<short>(value);
    }
  }
  return values;
}

bool WriteWithSndfile(const std::string& path, int format, int channels, int rate,
                      const std::vector<short>& values) {
  SF_INFO info;
  // Fields not set below must not hold stray values when libsndfile reads the structure.
  std::memset(&info, 0, sizeof info);
  info.samplerate = rate;
  info.channels = channels;
  info.format = format;
  SNDFILE* file = sf_open(path.c_str(), SFM_WRITE, &info);
  if (file == nullptr) return false;
  const sf_count_t frames = static_cast<sf_count_t>(values.size()) / channels;
  // The frame call counts frames, not single values, so the value count is divided by the channels
  // first.
  const bool written = sf_writef_short(file, values.data(), frames) == frames;
  // The close stands first in the condition so that the file is closed even after a short write.
  // Its result counts too, since closing finishes the file.
  return sf_close(file) == 0 && written;
}

// What libsndfile decodes, as 16-bit values, with the file's description.
std::vector<short> ReadWithSndfile(const std::string& path, SF_INFO& info) {
  // For reading, libsndfile expects the format field to be zero and fills the structure from the
  // file's header.
  std::memset(&info, 0, sizeof info);
  SNDFILE* file = sf_open(path.c_str(), SFM_READ, &info);
  // A file that cannot be opened gives an empty vector, so callers comparing two results must rule
  // out the empty case.
  if (file == nullptr) return {};
  std::vector<short> values(static_cast<size_t>(info.frames * info.channels));
  const sf_count_t got = sf_readf_short(file, values.data(), info.frames);
  sf_close(file);
  // After a short read the unread tail is cut off, so that zeros which were never decoded are not
  // compared.
  values.resize(static_cast<size_t>(got * info.channels));
  return values;
}

// The sample's values as libsndfile's 16-bit values: 8-bit unsigned v is (v - 128) << 8.
std::vector<short> AsSndfileValues(const Sample& sample) {
  // The stereo flag decides, not the presence of a second buffer: a sample without the flag is
  // read as mono.
  const unsigned char* channels[2] = {sample.GetData0(),
                                      sample.IsStereo() ? sample.GetData1() : nullptr};
  const int channelCount = channels[1] != nullptr ? 2 : 1;
  std::vector<short> values;
  // GetSamples counts values per channel, so the byte offset of a 16-bit value is twice the index.
  for (unsigned long index = 0; index < sample.GetSamples(); ++index) {
    for (int channel = 0; channel < channelCount; ++channel) {
      if (sample.Is16Bit()) {
        int16_t value;
        // The bytes are copied because the buffer is typed as bytes; the value is taken in the
        // host's byte order.
        std::memcpy(&value, channels[channel] + 2 * index, 2);
        values.push_back(value);
      } else {
        // The difference can be negative, so it is multiplied rather than shifted. 128 gives 0, 0
        // gives -32768 and 255 gives 32512.
        values.push_back(static_cast<short>((channels[channel][index] - 128) * 256));
      }
    }
  }
  return values;
}

// The format joins a libsndfile container with an encoding. The width is the one the loaded sample
// must report, not the one stored: mu-law and A-law files hold 8-bit codes but load as 16-bit.
struct SndfileWritten {
  const char* name;
  const char* fileName;
  int format;
  int channels;
  bool sixteenBit;
};

void PrintTo(const SndfileWritten& value, std::ostream* out) { *out << value.name; }

class SndfileWrittenFiles : public ::testing::TestWithParam<SndfileWritten> {};

// The reference is libsndfile's own decoding of the file and not the signal written, because the
// 8-bit, mu-law and A-law encodings lose precision. The 3001 frames make an 8-bit mono body odd in
// length, which brings the chunk's pad byte into play.
TEST_P(SndfileWrittenFiles, LoadWithTheValuesLibsndfileDecodes) {
  const SndfileWritten& row = GetParam();
  ScratchDirectory scratch;
  const std::string path = scratch.File(row.fileName);
  ASSERT_TRUE(WriteWithSndfile(path, row.format, row.channels, 22050, Signal(3001, row.channels)));
  SF_INFO info;
  const std::vector<short> expected = ReadWithSndfile(path, info);
  // Without this check, a file that neither side could decode might pass as two equal empty
  // results.
  ASSERT_FALSE(expected.empty());

  std::unique_ptr<Sample> sample(Sample::LoadByFactory(path.c_str()));
  ASSERT_NE(sample, nullptr) << Sample::GetFailureReason();
  EXPECT_EQ(sample->GetFrequency(), 22050);
  EXPECT_EQ(sample->Is16Bit(), row.sixteenBit);
  EXPECT_EQ(sample->IsStereo(), row.channels == 2);
  // Vector equality also compares the sizes, so a missing or extra value at the end fails, as does
  // a swapped channel.
  EXPECT_EQ(AsSndfileValues(*sample), expected);
}

INSTANTIATE_TEST_SUITE_P(
    Encodings, SndfileWrittenFiles,
    ::testing::Values(
        SndfileWritten{"WavexPcm16Mono", "a.wav", SF_FORMAT_WAVEX | SF_FORMAT_PCM_16, 1, true},
        SndfileWritten{"WavexPcm16Stereo", "a.wav", SF_FORMAT_WAVEX | SF_FORMAT_PCM_16, 2, true},
        SndfileWritten{"WavexPcm8Mono", "a.wav", SF_FORMAT_WAVEX | SF_FORMAT_PCM_U8, 1, false},
        SndfileWritten{"WavexPcm8Stereo", "a.wav", SF_FORMAT_WAVEX | SF_FORMAT_PCM_U8, 2, false},
        SndfileWritten{"WavexMuLaw", "a.wav", SF_FORMAT_WAVEX | SF_FORMAT_ULAW, 1, true},
        SndfileWritten{"WavPcm16Stereo", "a.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16, 2, true},
        SndfileWritten{"WavPcm8MonoOdd", "a.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_U8, 1, false},
        SndfileWritten{"AuPcm8", "a.au", SF_FORMAT_AU | SF_FORMAT_PCM_S8, 1, false},
        SndfileWritten{"AuPcm16Stereo", "a.au", SF_FORMAT_AU | SF_FORMAT_PCM_16, 2, true},
        SndfileWritten{"AuMuLaw", "a.au", SF_FORMAT_AU | SF_FORMAT_ULAW, 1, true},
        SndfileWritten{"AuALaw", "a.au", SF_FORMAT_AU | SF_FORMAT_ALAW, 1, true},
        SndfileWritten{"Svx8Bit", "a.8svx", SF_FORMAT_SVX | SF_FORMAT_PCM_S8, 1, false},
        SndfileWritten{"Svx16Bit", "a.iff", SF_FORMAT_SVX | SF_FORMAT_PCM_16, 1, true}),
    [](const auto& info) { return std::string(info.param.name); });

// The reason is the complete text expected from GetFailureReason, so rewording a message in the
// library means changing the rows here.
struct Refused {
  const char* name;
  const char* fileName;
  int format;
  int channels;
  const char* reason;
};

void PrintTo(const Refused& value, std::ostream* out) { *out << value.name; }

class RefusedEncodings : public ::testing::TestWithParam<Refused> {};

// Not read, and named: a refusal that reads as corruption sends the user hunting.
TEST_P(RefusedEncodings, AreRefusedNamingTheEncoding) {
  const Refused& row = GetParam();
  ScratchDirectory scratch;
  const std::string path = scratch.File(row.fileName);
  // The write must succeed first, so that the null result below concerns a real file in that
  // encoding and not a missing one.
  ASSERT_TRUE(WriteWithSndfile(path, row.format, row.channels, 8000, Signal(1600, row.channels)));
  EXPECT_EQ(Sample::LoadByFactory(path.c_str()), nullptr);
  // The reason is read straight after the failed load, before another call can replace it.
  EXPECT_EQ(Sample::GetFailureReason(), row.reason);
}

// The plain and the extensible 24-bit rows expect the same text, so the extensible header must be
// resolved to the encoding inside it. The channel count appears in the message only for the rows
// with three and six channels, where the 16-bit encoding itself is one the library reads.
INSTANTIATE_TEST_SUITE_P(
    Encodings, RefusedEncodings,
    ::testing::Values(Refused{"WavPcm24", "a.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_24, 1,
                              "unsupported WAV encoding: 24-bit PCM"},
                      Refused{"WavPcm32", "a.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_32, 2,
                              "unsupported WAV encoding: 32-bit PCM"},
                      Refused{"WavexPcm24", "a.wav", SF_FORMAT_WAVEX | SF_FORMAT_PCM_24, 2,
                              "unsupported WAV encoding: 24-bit PCM"},
                      Refused{"WavFloat", "a.wav", SF_FORMAT_WAV | SF_FORMAT_FLOAT, 1,
                              "unsupported WAV encoding: 32-bit float"},
                      Refused{"WavMsAdpcm", "a.wav", SF_FORMAT_WAV | SF_FORMAT_MS_ADPCM, 1,
                              "unsupported WAV encoding: MS ADPCM"},
                      Refused{"WavGsm", "a.wav", SF_FORMAT_WAV | SF_FORMAT_GSM610, 1,
                              "unsupported WAV encoding: GSM 6.10"},
                      Refused{"WavSixChannels", "a.wav", SF_FORMAT_WAVEX | SF_FORMAT_PCM_16, 6,
                              "unsupported WAV encoding: 16-bit PCM, 6 channels"},
                      Refused{"AuPcm24", "a.au", SF_FORMAT_AU | SF_FORMAT_PCM_24, 1,
                              "unsupported AU encoding: 24-bit PCM"},
                      Refused{"AuFloat", "a.au", SF_FORMAT_AU | SF_FORMAT_FLOAT, 1,
                              "unsupported AU encoding: 32-bit float"},
                      Refused{"AuThreeChannels", "a.au", SF_FORMAT_AU | SF_FORMAT_PCM_16, 3,
                              "unsupported AU encoding: 16-bit PCM, 3 channels"}),
    [](const auto& info) { return std::string(info.param.name); });

// The major format is the container that libsndfile must recognise in the saved file.
struct LibraryFile {
  const char* name;
  const char* fileName;
  int majorFormat;
  bool sixteenBit;
  bool stereo;
};

void PrintTo(const LibraryFile& value, std::ostream* out) { *out << value.name; }

class LibraryFilesInLibsndfile : public ::testing::TestWithParam<LibraryFile> {};

// The library saves a sample built in memory and libsndfile decodes the file, so a mistake shared
// by the library's own reader and writer cannot hide here.
TEST_P(LibraryFilesInLibsndfile, ReadInLibsndfileAsSaved) {
  const LibraryFile& row = GetParam();
  ScratchDirectory scratch;
  SampleRaw sample;
  // An odd count makes the 8-bit mono body 1001 bytes long and so needs a pad byte, while the
  // 16-bit body has 2002 bytes and needs none.
  const int values = 1001;
  const int bytes = row.sixteenBit ? 2 * values : values;
  // Both calls take bytes per channel, not values, hence the doubling for 16 bits above.
  ASSERT_TRUE(row.stereo ? sample.AllocateDataLength(bytes) : sample.AllocateDataLengthMono(bytes));
  for (int index = 0; index < bytes; ++index) {
    sample.GetData0()[index] = static_cast<unsigned char>(index * 13 + 1);
    // The cast wraps modulo 256, so index 67 gives 200 - 201 = -1, stored as 255. Falling here and
    // rising in the left channel, the two patterns cannot be mistaken for each other.
    if (row.stereo) sample.GetData1()[index] = static_cast<unsigned char>(200 - index * 3);
  }
  // AsSndfileValues goes by these flags when it builds the expected values; without the stereo
  // flag it would leave out the right channel.
  if (row.sixteenBit) sample.Set16Bit();
  if (row.stereo) sample.SetStereo();
  sample.SetFrequency(32000);
  const std::string path = scratch.File(row.fileName);
  ASSERT_TRUE(Sample::SaveByFactory(path.c_str(), sample)) << Sample::GetFailureReason();

  SF_INFO info;
  const std::vector<short> decoded = ReadWithSndfile(path, info);
  // The mask drops the encoding and byte-order bits, so only the container is compared.
  EXPECT_EQ(info.format & SF_FORMAT_TYPEMASK, row.majorFormat);
  EXPECT_EQ(info.samplerate, 32000);
  EXPECT_EQ(info.channels, row.stereo ? 2 : 1);
  // The expected values come from the sample in memory, not from loading the file again.
  std::vector<short> expected = AsSndfileValues(sample);
  // libsndfile takes an 8SVX body to the end of the file, so the pad byte
  // after an odd body (which IFF requires) comes out as one more, silent, value.
  if (row.majorFormat == SF_FORMAT_SVX && bytes % 2 == 1) expected.push_back(0);
  EXPECT_EQ(decoded, expected);
}

// Only the WAV rows are stereo; AU and 8SVX are covered here in mono, in both widths.
INSTANTIATE_TEST_SUITE_P(
    Writers, LibraryFilesInLibsndfile,
    ::testing::Values(LibraryFile{"Wav8Mono", "out.wav", SF_FORMAT_WAV, false, false},
                      LibraryFile{"Wav8Stereo", "out.wav", SF_FORMAT_WAV, false, true},
                      LibraryFile{"Wav16Mono", "out.wav", SF_FORMAT_WAV, true, false},
                      LibraryFile{"Wav16Stereo", "out.wav", SF_FORMAT_WAV, true, true},
                      LibraryFile{"Au8", "out.au", SF_FORMAT_AU, false, false},
                      LibraryFile{"Au16", "out.au", SF_FORMAT_AU, true, false},
                      LibraryFile{"Svx8", "out.8svx", SF_FORMAT_SVX, false, false},
                      LibraryFile{"Svx16", "out.16sv", SF_FORMAT_SVX, true, false}),
    [](const auto& info) { return std::string(info.param.name); });

#else

// A build without libsndfile still reports one skipped test, so the absence of the cross-checks
// shows in the results.
TEST(Libsndfile, CrossChecks) { GTEST_SKIP() << "libsndfile is not installed"; }

#endif

}  // namespace
