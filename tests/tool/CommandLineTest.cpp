// The command-line contract of bwtool: usage errors exit 2, missing files
// exit 1, every --help exits 0 and explains the arguments.
#include <gtest/gtest.h>

#include "Fixtures.h"

namespace tooltest {
namespace {

// Runs bwtool as a separate process over three tables of argument lists, one each for usage
// errors, help requests and missing files. A row carries a label and the words to pass; the
// parameterized test of its table hands those words to Run and compares the exit status and output
// with what that table expects. Run itself also checks the form of the stderr message whenever the
// status is not zero, so the test bodies check just what is special to their table. A new case
// normally needs just a new row.
struct UsageCase {
  const char* label;
  std::vector<std::string> arguments;
};

// GoogleTest finds this overload by the namespace of the row type, and PrintToStringParamName
// turns its output into the test name. Labels must therefore be unique within their table and hold
// just letters, digits and underscores.
void PrintTo(const UsageCase& row, std::ostream* out) { *out << row.label; }

class UsageErrorTest : public BwtoolTest, public ::testing::WithParamInterface<UsageCase> {};

TEST_P(UsageErrorTest, ExitsWithStatusTwoAndOneLine) {
  ToolResult result = Run(GetParam().arguments);
  // The single-line half of the test name is checked inside Run, which counts the stderr lines of
  // every run that exits with a nonzero status.
  EXPECT_EQ(result.status, 2) << result.err;
  // Usage errors must leave stdout empty, so a script that pipes the output never reads an error
  // as data.
  EXPECT_TRUE(result.out.empty()) << result.out;
}

// The test creates none of the files named here, such as a.pak or missing.wav. Status 2 therefore
// also requires that arguments are judged before files are opened, since a missing file gives
// status 1. The mixer rows that test a bad value supply --mixer and --out as well, so that the
// value is the one thing wrong: 12 for --bits, or 10 for --rate.
INSTANTIATE_TEST_SUITE_P(
    BwtoolCommands, UsageErrorTest,
    ::testing::Values(
        UsageCase{"NoCommand", {}}, UsageCase{"UnknownCommand", {"frobnicate"}},
        UsageCase{"GroupWithoutCommand", {"pak"}}, UsageCase{"UnknownPakCommand", {"pak", "zip"}},
        UsageCase{"UnknownSampleCommand", {"sample", "play"}},
        UsageCase{"CreateTooFew", {"pak", "create", "a.pak"}},
        UsageCase{"ListTooMany", {"pak", "list", "a.pak", "b.pak"}},
        UsageCase{"AddTooFew", {"pak", "add", "a.pak", "src"}},
        UsageCase{"UnknownOption", {"pak", "list", "--bogus", "a.pak"}},
        UsageCase{"OptionMissingValue", {"pak", "create", "a.pak", "dir", "--game"}},
        UsageCase{"FlagGivenValue", {"pak", "extract", "a.pak", "d", "--overwrite=yes"}},
        UsageCase{"OptionTwice", {"pak", "create", "a", "d", "--game", "x", "--game", "y"}},
        UsageCase{"SampleInfoTooFew", {"sample", "info"}},
        UsageCase{"ConvertTooMany", {"sample", "convert", "a", "b", "c"}},
        UsageCase{"MixerWithoutOut", {"play", "missing.wav", "--mixer"}},
        UsageCase{"MixerBadBits", {"play", "missing.wav", "--mixer", "--out", "o", "--bits", "12"}},
        UsageCase{"MixerRateNotNumber",
                  {"play", "missing.wav", "--mixer", "--out", "o", "--rate", "fast"}},
        UsageCase{"MixerRateTooLow",
                  {"play", "missing.wav", "--mixer", "--out", "o", "--rate", "10"}},
        UsageCase{"RateWithoutMixer", {"play", "missing.wav", "--rate", "22050"}},
        UsageCase{"MonoWithoutMixer", {"play", "missing.wav", "--mono"}},
        UsageCase{"CdUnknownAction", {"cd", "spin"}},
        UsageCase{"CdStopWithTrack", {"cd", "stop", "3"}},
        UsageCase{"CdPlayTrackNotNumber", {"cd", "play", "first"}},
        UsageCase{"CdPlayTrackZero", {"cd", "play", "0"}},
        UsageCase{"CdPlayTooMany", {"cd", "play", "1", "2", "3"}},
        UsageCase{"DemoPositional", {"demo", "somewhere"}}),
    ::testing::PrintToStringParamName());

// The mentions are searched for as plain, case-sensitive substrings, in no particular order, so
// help text may be reworded or rearranged as long as these words survive.
struct HelpCase {
  const char* label;
  std::vector<std::string> arguments;
  std::vector<std::string> mentions;  // texts the help must contain
};

void PrintTo(const HelpCase& row, std::ostream* out) { *out << row.label; }

class HelpTest : public BwtoolTest, public ::testing::WithParamInterface<HelpCase> {};

TEST_P(HelpTest, ExplainsTheArgumentsOnStdout) {
  ToolResult result = Run(GetParam().arguments);
  EXPECT_EQ(result.status, 0) << result.err;
  // Run looks at stderr just for failing runs, so a successful help request has to check here that
  // nothing was written to it.
  EXPECT_TRUE(result.err.empty()) << result.err;
  // Seven is the length of "usage: " with its trailing space, so the text must begin with it.
  // Output shorter than that compares unequal and fails normally instead of throwing.
  EXPECT_EQ(result.out.compare(0, 7, "usage: "), 0) << result.out;
  // EXPECT rather than ASSERT lets the loop go on, so one run reports every missing text.
  for (const std::string& text : GetParam().mentions) {
    EXPECT_NE(result.out.find(text), std::string::npos) << "missing '" << text << "' in\n"
                                                        << result.out;
  }
}

// HelpAfterArguments names an archive the test never creates, so --help must win over the other
// words before the file is opened. SampleGroup uses the short form -h.
INSTANTIATE_TEST_SUITE_P(
    BwtoolCommands, HelpTest,
    ::testing::Values(
        HelpCase{
            "Tool", {"--help"}, {"pak create", "sample info", "play", "cd", "demo", "Exit status"}},
        HelpCase{"PakGroup",
                 {"pak", "--help"},
                 {"pak create", "pak info", "pak list", "pak cat", "pak extract", "pak add"}},
        HelpCase{
            "SampleGroup", {"sample", "-h"}, {"sample info", "sample decode", "sample convert"}},
        HelpCase{
            "PakCreate", {"pak", "create", "--help"}, {"ARCHIVE", "SRCDIR", "--game", "--vendor"}},
        HelpCase{"PakInfo", {"pak", "info", "--help"}, {"ARCHIVE", "tree_offset", "data_size"}},
        HelpCase{"PakList", {"pak", "list", "--help"}, {"ARCHIVE", "MODE", "SIZE"}},
        HelpCase{"PakCat", {"pak", "cat", "--help"}, {"ARCHIVE", "PATH"}},
        HelpCase{"PakExtract",
                 {"pak", "extract", "--help"},
                 {"ARCHIVE", "DESTDIR", "created if missing"}},
        HelpCase{"PakAdd",
                 {"pak", "add", "--help"},
                 {"ARCHIVE", "SRC", "DESTPATH", "never overwritten"}},
        HelpCase{"SampleInfo", {"sample", "info", "--help"}, {"FILE", "loop_start"}},
        HelpCase{"SampleDecode", {"sample", "decode", "--help"}, {"FILE", "OUT", "little-endian"}},
        HelpCase{"SampleConvert", {"sample", "convert", "--help"}, {"IN", "OUT", ".iff"}},
        HelpCase{"Play",
                 {"play", "--help"},
                 {"FILE", "--mixer", "--out", "--rate", "--bits", "--mono", "BW_AUDIO_SINK"}},
        HelpCase{
            "Cd", {"cd", "--help"}, {"status", "FROM", "TO", "eject", "close", "BW_CD_DEVICE"}},
        HelpCase{"Demo", {"demo", "--help"}, {"--out", "mix.wav"}},
        HelpCase{"HelpAfterArguments", {"pak", "list", "some.pak", "--help"}, {"ARCHIVE"}}),
    ::testing::PrintToStringParamName());

// Besides "@", a word starting with "#" stands for the directory that does exist: "#/a.pak"
// becomes existing/a.pak in the scratch directory, and "#" alone becomes the directory itself.
struct MissingFileCase {
  const char* label;
  std::vector<std::string> arguments;  // "@" stands for the missing file
};

void PrintTo(const MissingFileCase& row, std::ostream* out) { *out << row.label; }

class MissingFileTest : public BwtoolTest, public ::testing::WithParamInterface<MissingFileCase> {};

TEST_P(MissingFileTest, ExitsWithStatusOneNamingTheFile) {
  // The scratch directory is new for each test and nothing creates this name, so the path is sure
  // to be missing.
  const std::string missing = Path("no-such-file");
  std::vector<std::string> arguments;
  for (const std::string& word : GetParam().arguments) {
    if (word == "@") {
      arguments.push_back(missing);
    } else if (word[0] == '#') {
      // Dropping the "#" and keeping the rest leaves an empty suffix for a bare "#", which yields
      // the directory without a trailing slash.
      arguments.push_back(Path("existing") + word.substr(1));
    } else {
      arguments.push_back(word);
    }
  }
  // This has to come before Run, so that the path standing for "@" is the one missing input and an
  // absent output directory cannot cause the failure.
  MakeTree(Path("existing"), {{"f.txt", "x"}});
  ToolResult result = Run(arguments);
  EXPECT_EQ(result.status, 1);
  EXPECT_NE(result.err.find("no-such-file"), std::string::npos) << result.err;
  EXPECT_NE(result.err.find("No such file"), std::string::npos) << result.err;
  // A failing command must not create the path it could not find, for example by opening it for
  // writing.
  EXPECT_FALSE(Exists(missing));
}

// PakAddSource passes a directory as the archive and a missing source. The message must name the
// source, so that problem has to be reported ahead of any complaint about the archive.
INSTANTIATE_TEST_SUITE_P(
    BwtoolCommands, MissingFileTest,
    ::testing::Values(MissingFileCase{"PakCreateSource", {"pak", "create", "#/a.pak", "@"}},
                      MissingFileCase{"PakInfo", {"pak", "info", "@"}},
                      MissingFileCase{"PakList", {"pak", "list", "@"}},
                      MissingFileCase{"PakCat", {"pak", "cat", "@", "/x"}},
                      MissingFileCase{"PakExtract", {"pak", "extract", "@", "#"}},
                      MissingFileCase{"PakAdd", {"pak", "add", "@", "#", "/x"}},
                      MissingFileCase{"PakAddSource", {"pak", "add", "#", "@", "/x"}},
                      MissingFileCase{"SampleInfo", {"sample", "info", "@"}},
                      MissingFileCase{"SampleDecode", {"sample", "decode", "@", "#/out.raw"}},
                      MissingFileCase{"SampleConvert", {"sample", "convert", "@", "#/out.au"}},
                      MissingFileCase{"PlayMixer", {"play", "@", "--mixer", "--out", "#/o.raw"}}),
    ::testing::PrintToStringParamName());

}  // namespace
}  // namespace tooltest
