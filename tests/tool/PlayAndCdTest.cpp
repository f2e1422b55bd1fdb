// bwtool play (the software mixer into a raw file, the DirectSound-style
// output into a WAV file), bwtool cd on a simulated drive, and the demo.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

#include "Fixtures.h"

#ifdef _WIN32
#include <windows.h>
#endif

namespace tooltest {
namespace {

#ifdef _WIN32
// Runs bwtool as a whole and judges it by exit status, printed text and the files it writes. The
// play tests build a small 8-bit mono WAV in the scratch directory, pass it to the tool and read
// the output back; constant levels and simple waves make the right result easy to tell. Row tables
// supply output formats, unplayable sounds and drive actions. Settings passed to Run choose the
// sound sink or the drive, and tests of the WAV and null sinks are skipped on Windows, where
// others cover DirectSound.
bool UnderWine() {
  // Wine's ntdll exports wine_get_version and Windows' own does not, so finding the name tells
  // them apart. Every Windows process already has the module loaded, so the handle needs no
  // release.
  return GetProcAddress(GetModuleHandleA("ntdll.dll"), "wine_get_version") != nullptr;
}
#endif

// 8-bit unsigned values of one constant level.
std::string Level8(size_t count, unsigned char level) {
  return std::string(count, static_cast<char>(level));
}

struct MixerCase {
  const char* label;
  std::vector<std::string> options;
  int bytesPerFrame;
  // One char is enough even for 16-bit output: signed silence is 0, whose two bytes are both zero,
  // while unsigned 8-bit silence is the midpoint 0x80.
  char silence;  // the output value of no sound
};

// GoogleTest finds this overload by argument-dependent lookup, and PrintToStringParamName makes
// the test's name from its text, so labels must be unique in a suite and free of spaces and
// punctuation.
void PrintTo(const MixerCase& row, std::ostream* out) { *out << row.label; }

class PlayMixerTest : public BwtoolTest, public ::testing::WithParamInterface<MixerCase> {
 protected:
  // Checks with EXPECT because ASSERT returns without a value and cannot be used in a function
  // returning a string. After a failed run it still goes on to read the output, so callers test
  // for emptiness first.
  std::string Render(const std::string& values) {
    WriteFile(Path("in.wav"), WavFile(1, 8, 22050, values));
    std::vector<std::string> arguments = {"play", Path("in.wav"), "--mixer", "--out",
                                          Path("out.raw")};
    arguments.insert(arguments.end(), GetParam().options.begin(), GetParam().options.end());
    ToolResult result = Run(arguments);
    EXPECT_EQ(result.status, 0) << result.err;
    return ReadFile(Path("out.raw"));
  }
};

TEST_P(PlayMixerTest, SilenceRendersAsTheFormatsSilence) {
  const std::string frames = Render(Level8(4410, 128));
  ASSERT_FALSE(frames.empty());
  EXPECT_EQ(frames.size() % GetParam().bytesPerFrame, 0u);
  EXPECT_EQ(frames.find_first_not_of(GetParam().silence), std::string::npos);
}

TEST_P(PlayMixerTest, SoundRendersSomethingAudible) {
  std::string values;
  // A square wave of 20 values per period, about 1100 Hz, swinging 102 to each side of the
  // midpoint 128.
  for (int index = 0; index < 4410; ++index)
    values.push_back(static_cast<char>(index % 20 < 10 ? 230 : 26));
  const std::string frames = Render(values);
  ASSERT_FALSE(frames.empty());
  EXPECT_EQ(frames.size() % GetParam().bytesPerFrame, 0u);
  EXPECT_NE(frames.find_first_not_of(GetParam().silence), std::string::npos);
}

// bytesPerFrame is channels times bytes per value: 2 * 2 = 4 for the row without options, which
// expects 16-bit stereo as the default, and 1 * 1 = 1 for the last row.
INSTANTIATE_TEST_SUITE_P(
    BwtoolMixerFormats, PlayMixerTest,
    ::testing::Values(MixerCase{"Stereo16", {}, 4, '\0'}, MixerCase{"Mono16", {"--mono"}, 2, '\0'},
                      MixerCase{"Stereo8", {"--bits", "8"}, 2, '\x80'},
                      MixerCase{
                          "Mono8At11025", {"--bits", "8", "--mono", "--rate", "11025"}, 1, '\x80'}),
    ::testing::PrintToStringParamName());

TEST_F(BwtoolTest, PlayMixerCentresAMonoSoundInBothChannels) {
  std::string values;
  for (int index = 0; index < 2205; ++index)
    values.push_back(static_cast<char>(128 + (index % 50) * 2));
  WriteFile(Path("in.wav"), WavFile(1, 8, 22050, values));
  ASSERT_EQ(Run({"play", Path("in.wav"), "--mixer", "--out", Path("out.raw")}).status, 0);
  const std::string frames = ReadFile(Path("out.raw"));
  ASSERT_GE(frames.size(), 4u);
  // A default frame is 4 bytes, left value then right, so bytes 0-1 are compared with 2-3, then
  // 4-5 with 6-7. ASSERT stops at the first unequal frame instead of reporting thousands.
  for (size_t at = 0; at + 4 <= frames.size(); at += 4) {
    ASSERT_EQ(frames.substr(at, 2), frames.substr(at + 2, 2)) << "frame " << at / 4;
  }
}

// Both outputs divide by the sound's rate and time it by its length.
struct UnplayableCase {
  const char* label;
  int rate;
  size_t values;
  // "@" stands for the path of out.raw, which the test fills in: the table is built outside the
  // fixture and cannot call Path.
  std::vector<std::string> options;
  const char* message;
};

void PrintTo(const UnplayableCase& row, std::ostream* out) { *out << row.label; }

class UnplayableSoundTest : public BwtoolTest,
                            public ::testing::WithParamInterface<UnplayableCase> {};

TEST_P(UnplayableSoundTest, IsRefusedWithStatusOne) {
  WriteFile(Path("in.wav"), WavFile(1, 8, GetParam().rate, Level8(GetParam().values, 150)));
  std::vector<std::string> arguments = {"play", Path("in.wav")};
  for (const std::string& option : GetParam().options) {
    arguments.push_back(option == "@" ? Path("out.raw") : option);
  }
  // Where the setting is read, the null sink keeps the rows without --mixer from depending on a
  // real sound device.
  ToolResult result = Run(arguments, {{"BW_AUDIO_SINK", "null"}});
  EXPECT_EQ(result.status, 1);
  EXPECT_NE(result.err.find(GetParam().message), std::string::npos) << result.err;
}

INSTANTIATE_TEST_SUITE_P(
    BwtoolUnplayable, UnplayableSoundTest,
    ::testing::Values(
        UnplayableCase{"MixerNoValues", 22050, 0, {"--mixer", "--out", "@"}, "no values"},
        UnplayableCase{"MixerNoRate", 0, 100, {"--mixer", "--out", "@"}, "no playback rate"},
        UnplayableCase{"OutputNoValues", 22050, 0, {}, "no values"},
        UnplayableCase{"OutputNoRate", 0, 100, {}, "no playback rate"}),
    ::testing::PrintToStringParamName());

TEST_F(BwtoolTest, PlayThroughTheOutputIntoAWavFile) {
#ifdef _WIN32
  GTEST_SKIP() << "the WAV sink is our own sound layer's; the system's DirectSound writes no file";
#endif
  std::string values;
  for (int index = 0; index < 2205; ++index)
    values.push_back(static_cast<char>(index % 16 < 8 ? 200 : 56));
  WriteFile(Path("in.wav"), WavFile(1, 8, 22050, values));
  ToolResult result = Run({"play", Path("in.wav"), "--out", Path("played.wav")});
  ASSERT_EQ(result.status, 0) << result.err;
  const std::string played = ReadFile(Path("played.wav"));
  ASSERT_GT(played.size(), 44u);
  EXPECT_EQ(played.substr(0, 4), "RIFF");
  EXPECT_EQ(played.substr(8, 4), "WAVE");
}

TEST_F(BwtoolTest, PlayThroughTheNullSinkSucceeds) {
#ifdef _WIN32
  GTEST_SKIP() << "BW_AUDIO_SINK chooses among our own sound layer's sinks, not built here";
#endif
  WriteFile(Path("in.wav"), WavFile(1, 8, 22050, Level8(1102, 140)));
  ToolResult result = Run({"play", Path("in.wav")}, {{"BW_AUDIO_SINK", "null"}});
  EXPECT_EQ(result.status, 0) << result.err;
}

TEST_F(BwtoolTest, PlayWithASettingThatNamesNoSinkFailsNamingIt) {
#ifdef _WIN32
  GTEST_SKIP() << "BW_AUDIO_SINK chooses among our own sound layer's sinks, not built here";
#endif
  WriteFile(Path("in.wav"), WavFile(1, 8, 22050, Level8(1102, 140)));
  ToolResult result = Run({"play", Path("in.wav")}, {{"BW_AUDIO_SINK", "nosuch"}});
  EXPECT_EQ(result.status, 1);
  EXPECT_NE(result.err.find("BW_AUDIO_SINK=nosuch"), std::string::npos) << result.err;
  // The unknown value must not be taken for the name of a file to write; this looks in the test's
  // own working directory.
  EXPECT_FALSE(std::ifstream("nosuch").good());
}

#ifdef _WIN32
TEST_F(BwtoolTest, PlayIntoAWavFileIsRefusedOnTheSystemsDirectSound) {
  WriteFile(Path("in.wav"), WavFile(1, 8, 22050, Level8(1102, 140)));
  ToolResult result = Run({"play", Path("in.wav"), "--out", Path("played.wav")});
  EXPECT_EQ(result.status, 1);
  EXPECT_NE(result.err.find("--mixer --out"), std::string::npos) << result.err;
  // Comparing the whole tree catches any other leftover file as well as a played.wav.
  EXPECT_EQ(HostTree(scratch_),
            (std::map<std::string, std::string>{{"in.wav", ReadFile(Path("in.wav"))}}));
}

TEST_F(BwtoolTest, PlayGoesThroughTheSystemsDirectSound) {
  // On Windows itself the first half is false and the test runs. Under Wine it also needs
  // PULSE_SERVER, and without it the test is skipped rather than failed.
  if (UnderWine() && std::getenv("PULSE_SERVER") == nullptr) {
    GTEST_SKIP() << "no sound server of the test run for Wine's DirectSound to play into";
  }
  WriteFile(Path("in.wav"), WavFile(1, 8, 22050, Level8(2205, 140)));
  ToolResult result = Run({"play", Path("in.wav")});
  EXPECT_EQ(result.status, 0) << result.err;
}
#endif

const std::map<std::string, std::string> kSimulatedDrive = {{"BW_CD_DEVICE", "sim:5"}};

TEST_F(BwtoolTest, CdStatusReportsTheSimulatedDisc) {
  ToolResult result = Run({"cd", "status"}, kSimulatedDrive);
  ASSERT_EQ(result.status, 0) << result.err;
  const std::string expected =
      "{\"device\": \"sim:5\", \"first_track\": 1, \"last_track\": 5, \"current_track\": ";
  EXPECT_EQ(result.out.compare(0, expected.size(), expected), 0) << result.out;
}

struct CdCase {
  const char* label;
  std::vector<std::string> arguments;
  int status;
};

void PrintTo(const CdCase& row, std::ostream* out) { *out << row.label; }

class CdCommandTest : public BwtoolTest, public ::testing::WithParamInterface<CdCase> {};

TEST_P(CdCommandTest, ExitStatusOnASimulatedDrive) {
  // Each row sends a single command with no play before it, so stop, pause and resume must succeed
  // without the test having started anything.
  ToolResult result = Run(GetParam().arguments, kSimulatedDrive);
  EXPECT_EQ(result.status, GetParam().status) << result.err;
}

// The simulated disc has tracks 1 to 5: "2 5" ends on the last one and passes, "6" lies beyond it,
// and "4 2" starts after its end.
INSTANTIATE_TEST_SUITE_P(BwtoolCdActions, CdCommandTest,
                         ::testing::Values(CdCase{"PlayAll", {"cd", "play"}, 0},
                                           CdCase{"PlayOne", {"cd", "play", "3"}, 0},
                                           CdCase{"PlayRange", {"cd", "play", "2", "5"}, 0},
                                           CdCase{"PlayPastTheLastTrack", {"cd", "play", "6"}, 1},
                                           CdCase{"PlayBackwards", {"cd", "play", "4", "2"}, 1},
                                           CdCase{"Stop", {"cd", "stop"}, 0},
                                           CdCase{"Pause", {"cd", "pause"}, 0},
                                           CdCase{"Resume", {"cd", "resume"}, 0},
                                           CdCase{"Eject", {"cd", "eject"}, 0},
                                           CdCase{"Close", {"cd", "close"}, 0}),
                         ::testing::PrintToStringParamName());

TEST_F(BwtoolTest, CdWithoutADriveFailsNamingTheDevice) {
  // Nothing creates this path in the scratch directory, so the result does not depend on whether
  // the machine has a real drive.
  ToolResult result = Run({"cd", "status"}, {{"BW_CD_DEVICE", Path("no-drive")}});
  EXPECT_EQ(result.status, 1);
  EXPECT_NE(result.err.find("no-drive"), std::string::npos) << result.err;
}

// Run twice into one directory: a second run replaces what the first made.
TEST_F(BwtoolTest, DemoMakesAMixAndAnArchiveWithoutASoundDevice) {
  // Windows reads no BW_AUDIO_SINK: the system's DirectSound plays the mix,
  // or, without a device, the demo says it is not played.
  ToolResult first = Run({"demo", "--out", Path("demo")}, {{"BW_AUDIO_SINK", "null"}});
  ASSERT_EQ(first.status, 0) << first.err;
  ToolResult result = Run({"demo", "--out", Path("demo")}, {{"BW_AUDIO_SINK", "null"}});
  ASSERT_EQ(result.status, 0) << result.err;
  // A line starting with "7. " shows that the demo reached its seventh numbered step, which status
  // 0 alone would not.
  EXPECT_NE(result.out.find("\n7. "), std::string::npos) << result.out;
  const std::string mix = ReadFile(Path("demo/mix.wav"));
  ASSERT_GT(mix.size(), 44u + 22050u * 4);  // more than a second of 16-bit stereo
  EXPECT_EQ(mix.substr(0, 4), "RIFF");
  // The search starts behind the 44 header bytes, because nonzero ones such as "RIFF" would pass
  // for sound.
  EXPECT_NE(mix.find_first_not_of('\0', 44), std::string::npos) << "the mix is silent";
  size_t framesWithDifferentChannels = 0;
  for (size_t at = 44; at + 4 <= mix.size(); at += 4) {
    framesWithDifferentChannels += mix.compare(at, 2, mix, at + 2, 2) != 0;
  }
  // There are (size - 44) / 4 frames, so dividing by 8 gives half of them: with 88200 data bytes,
  // or 22050 frames, more than 11025 must differ between channels.
  EXPECT_GT(framesWithDifferentChannels, (mix.size() - 44) / 8) << "the sounds are not panned";
  EXPECT_NE(result.out.find(Path("demo/mix.wav")), std::string::npos) << result.out;

  ToolResult listed = Run({"pak", "list", Path("demo/demo.pak")});
  ASSERT_EQ(listed.status, 0) << listed.err;
  EXPECT_NE(listed.out.find("/sounds/chord.wav\n"), std::string::npos) << listed.out;
  EXPECT_NE(listed.out.find("/sounds/drum.au\n"), std::string::npos) << listed.out;
  EXPECT_NE(listed.out.find("/sounds/tone.iff\n"), std::string::npos) << listed.out;
  // The file taken back out of the archive must match the one that went in, byte for byte.
  EXPECT_EQ(ReadFile(Path("demo/extracted/drum.au")), ReadFile(Path("demo/sounds/drum.au")));
}

}  // namespace
}  // namespace tooltest
