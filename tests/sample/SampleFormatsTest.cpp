// The format registry: the extension key rule, which class each key selects,
// and how LoadByFactory / SaveByFactory report failures.
#include <gtest/gtest.h>

#include <cctype>
#include <cstring>
#include <memory>
#include <ostream>
#include <string>
#include <typeinfo>

#include "brindlewick/sample.h"
#include "sample/SampleTestSupport.h"

namespace {

using namespace bw::internal;
using namespace sampletest;

// The RIFF size is the sum of what follows it: 4 for "WAVE", 24 for the fmt chunk (8 header bytes
// and 16 of fields) and 12 for the data chunk (8 and 4). Adding a chunk or sample bytes means
// changing that sum and the chunk's own size. The final Le32 stores the sample bytes 01 02 03 04
// in that order.
Bytes TinyWave() {
  ByteBuilder file;
  file.Text("RIFF").Le32(4 + 24 + 12).Text("WAVE");
  file.Text("fmt ").Le32(16).Le16(1).Le16(1).Le32(8000).Le32(8000).Le16(1).Le16(8);
  file.Text("data").Le32(4).Le32(0x04030201);
  return file.bytes;
}

// The first number, 24, is the offset of the sound data, which equals the six 4-byte header
// fields; the second is the data size, matching the two bytes at the end.
Bytes TinyAu() {
  return ByteBuilder().Text(".snd").Be32(24).Be32(2).Be32(2).Be32(8000).Be32(1).U8(0).U8(1).bytes;
}

// The FORM size 42 counts 4 bytes of type, 28 for the VHDR chunk and 10 for the BODY chunk, but
// not the 8 bytes of "FORM" and the size itself.
Bytes TinyIff() {
  ByteBuilder file;
  file.Text("FORM").Be32(42).Text("8SVX").Text("VHDR").Be32(20).Be32(2).Be32(0).Be32(0);
  file.Be16(8000).U8(1).U8(0).Be32(0);
  return file.Text("BODY").Be32(2).U8(0).U8(1).bytes;
}

// The 26 is the header length, after which the blocks start. Block type 1 has length 4, covering
// its two parameter bytes and the samples 1 and 2; the last zero is the end block and lies outside
// that length.
Bytes TinyVoc() {
  ByteBuilder file;
  file.Text("Creative Voice File").U8(0x1A).Le16(26).Le16(0x010A).Le16(0x1129);
  return file.U8(1).Le24(4).U8(0x9C).U8(0).U8(1).U8(2).U8(0).bytes;
}

struct KeyCase {
  const char* fileName;
  Bytes contents;
  const std::type_info* loadedAs;  // null: nothing is selected
};

// gtest finds this overload by argument lookup; without it a failing row would be shown as a dump
// of the struct's raw bytes.
void PrintTo(const KeyCase& value, std::ostream* out) { *out << value.fileName; }

class RegistryKeys : public ::testing::TestWithParam<KeyCase> {};

TEST_P(RegistryKeys, ExtensionSelectsTheFormatClass) {
  ScratchDirectory scratch;
  const std::string path = scratch.File(GetParam().fileName);
  WriteFile(path, GetParam().contents);
  // The factory hands over ownership, so the result goes straight into a unique_ptr and is
  // released even when a later assertion leaves the test.
  std::unique_ptr<Sample> sample(Sample::LoadByFactory(path.c_str()));
  if (GetParam().loadedAs == nullptr) {
    EXPECT_EQ(sample, nullptr);
  } else {
    ASSERT_NE(sample, nullptr);
    // Dereferencing makes typeid report the dynamic class rather than Sample. The null check above
    // has to be an ASSERT, since typeid of a dereferenced null pointer throws.
    EXPECT_EQ(typeid(*sample), *GetParam().loadedAs);
    EXPECT_EQ(sample->GetLength() > 0, true);
  }
}

// The rows show that case is ignored, that only the last dot counts ("a.b.au" has the key "au")
// and that the whole key must match ("wave" is not "wav"). A name without a dot has no key, even
// if it is "wav" itself. The raw row can use plain bytes because that format needs no header.
INSTANTIATE_TEST_SUITE_P(Paths, RegistryKeys,
                         ::testing::Values(KeyCase{"x.WaV", TinyWave(), &typeid(SampleWav)},
                                           KeyCase{"drum.WAV", TinyWave(), &typeid(SampleWav)},
                                           KeyCase{"a.b.au", TinyAu(), &typeid(SampleAu)},
                                           KeyCase{"loop.IFF", TinyIff(), &typeid(SampleIff)},
                                           KeyCase{"blip.voc", TinyVoc(), &typeid(SampleVoc)},
                                           KeyCase{"data.Raw", Ramp(5), &typeid(SampleRaw)},
                                           // A valid WAV under another key is not read as WAV.
                                           KeyCase{"x.mp3", TinyWave(), nullptr},
                                           KeyCase{"noextension", TinyWave(), nullptr},
                                           KeyCase{"name.", TinyWave(), nullptr},
                                           KeyCase{"wav", TinyWave(), nullptr},
                                           KeyCase{"x.wave", TinyWave(), nullptr}),
                         [](const auto& info) {
                           // gtest needs unique names made of letters, digits and underscores. The
                           // index gives uniqueness, so the first row becomes "Path0_x_WaV".
                           std::string name = "Path" + std::to_string(info.index) + "_";
                           // The cast to unsigned char matters because isalnum is undefined for
                           // negative char values.
                           for (const char* c = info.param.fileName; *c; ++c)
                             name += std::isalnum(static_cast<unsigned char>(*c)) ? *c : '_';
                           return name;
                         });

TEST(Registry, KeyIsTheTextAfterTheLastDotEvenAcrossDirectories) {
  // A lookup that ended the key at the slash would get "wav" from the directory name, load the
  // file and fail this test.
  ScratchDirectory scratch;
  const std::string directory = scratch.File("dir.wav");
  ASSERT_TRUE(std::filesystem::create_directory(directory));
  // Key "wav/file": nothing is selected even though the file is a WAV.
  WriteFile(directory + "/file", TinyWave());
  EXPECT_EQ(Sample::LoadByFactory((directory + "/file").c_str()), nullptr);
}

struct FailedLoad {
  const char* fileName;
  Bytes contents;
};

void PrintTo(const FailedLoad& value, std::ostream* out) { *out << value.fileName; }

class RegistryFailedLoads : public ::testing::TestWithParam<FailedLoad> {};

// Readers that return false and readers that throw both give null.
TEST_P(RegistryFailedLoads, GiveNull) {
  ScratchDirectory scratch;
  const std::string path = scratch.File(GetParam().fileName);
  WriteFile(path, GetParam().contents);
  EXPECT_EQ(Sample::LoadByFactory(path.c_str()), nullptr);
}

// The test name is the text after the first dot, so each file name here needs a dot, and two rows
// with one extension would clash. There is no raw row, as arbitrary bytes are a valid raw sound.
INSTANTIATE_TEST_SUITE_P(
    Readers, RegistryFailedLoads,
    ::testing::Values(FailedLoad{"bad.au", Bytes{1, 2}}, FailedLoad{"bad.wav", Ramp(40)},
                      FailedLoad{"bad.voc", Ramp(40)}, FailedLoad{"bad.iff", Ramp(40)}),
    [](const auto& info) { return std::string(std::strchr(info.param.fileName, '.') + 1); });

TEST(Registry, MissingFilesGiveNull) {
  ScratchDirectory scratch;
  for (const char* name : {"a.wav", "a.au", "a.iff", "a.voc", "a.raw"}) {
    EXPECT_EQ(Sample::LoadByFactory(scratch.File(name).c_str()), nullptr) << name;
  }
}

// The sample holds data and a rate so that a refusal can only come from the key; an empty sample
// is refused as well, as WriterFailuresGiveFalse shows. VOC can be loaded but has no writer.
TEST(Registry, ReadOnlyFormatsSaveNothing) {
  ScratchDirectory scratch;
  SampleRaw sample;
  ASSERT_TRUE(sample.AllocateDataLengthMono(4));
  sample.SetFrequency(8000);
  for (const char* name : {"x.voc", "x.VOC", "x.mp3", "noextension"}) {
    EXPECT_FALSE(Sample::SaveByFactory(scratch.File(name).c_str(), sample)) << name;
    // The key must be rejected before the path is opened, or a failed save would leave an empty
    // file behind.
    EXPECT_FALSE(FileExists(scratch.File(name))) << name;
  }
}

class RegistrySaves : public ::testing::TestWithParam<const char*> {};

// One 8-bit sample goes through each writer key and must return byte for byte, also under "16sv",
// so the key does not change the sample's width. The values run from 0 to 155, the largest being
// 31 * 5, and fit a byte.
TEST_P(RegistrySaves, WrittenFilesLoadBackByFactory) {
  ScratchDirectory scratch;
  SampleRaw sample;
  ASSERT_TRUE(sample.AllocateDataLengthMono(32));
  for (int index = 0; index < 32; ++index)
    sample.GetData0()[index] = static_cast<unsigned char>(index * 5);
  sample.SetFrequency(11024);
  const std::string path = scratch.File(GetParam());
  ASSERT_TRUE(Sample::SaveByFactory(path.c_str(), sample));
  std::unique_ptr<Sample> loaded(Sample::LoadByFactory(path.c_str()));
  ASSERT_NE(loaded, nullptr);
  // This has to stop the test on a mismatch, because the next comparison reads 32 bytes from the
  // loaded buffer.
  ASSERT_EQ(loaded->GetLength(), 32u);
  EXPECT_EQ(Bytes(loaded->GetData0(), loaded->GetData0() + 32),
            Bytes(sample.GetData0(), sample.GetData0() + 32));
  EXPECT_EQ(loaded->GetFrequency(), 11024);
}

INSTANTIATE_TEST_SUITE_P(Writers, RegistrySaves,
                         ::testing::Values("out.au", "out.IFF", "out.raw", "out.wav", "out.8svx",
                                           "out.SVX", "out.16sv"),
                         [](const auto& info) {
                           return std::string(std::strchr(info.param, '.') + 1);
                         });

TEST(Registry, WriterFailuresGiveFalse) {
  ScratchDirectory scratch;
  SampleRaw sample;
  ASSERT_TRUE(sample.AllocateDataLengthMono(4));
  // The IFF writer throws; SaveByFactory turns that into false.
  for (const char* name : {"no/dir/x.iff", "no/dir/x.au", "no/dir/x.raw"}) {
    EXPECT_FALSE(Sample::SaveByFactory(scratch.File(name).c_str(), sample)) << name;
  }
  // The path is writable here, so the failure comes from the sample having no data.
  SampleRaw empty;
  EXPECT_FALSE(Sample::SaveByFactory(scratch.File("empty.raw").c_str(), empty));
}

// If the constructor returns, FAIL records the failure and leaves the test. An exception of
// another type is not caught here and fails the test through gtest.
TEST(AudioFileFormat, ConstructionThrowsUnsupportedEnvironment) {
  try {
    SampleAF unavailable;
    FAIL() << "expected EUnsupportedEnvironment";
  } catch (EUnsupportedEnvironment& error) {
    EXPECT_STREQ(error.Message, "Audiofile support was not compiled in.");
  }
}

}  // namespace
