// bwtool pak: archives made from generated host trees, read back through
// every subcommand, and damaged archives that must be refused untouched.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <ctime>

#include "Fixtures.h"

namespace tooltest {
namespace {

// Builds the value from the highest byte down: each pass multiplies what it has by 256 and adds
// the next lower byte, so the bytes 71 00 00 00 (hex) give 113. The cast to unsigned char keeps
// bytes of 0x80 and above from counting as negative where char is signed. There is no bounds
// check, so the caller must pass an offset with four bytes behind it.
long LittleEndian32(const std::string& bytes, size_t offset) {
  long value = 0;
  for (int index = 3; index >= 0; --index) {
    value = value * 256 + static_cast<unsigned char>(bytes[offset + index]);
  }
  return value;
}

// Names whose byte order differs from dictionary order ("B" < "a", "-" < "/"),
// a file of exactly one copy block, one larger, an empty directory and bytes
// of every value.
std::map<std::string, std::string> SampleTree() {
  // A key ending in "/" stands for an empty directory, and its value is unused. Tests below depend
  // on the exact sizes and names here, so a change must be carried into the expected listing and
  // the byte sum of the info test.
  return {{"B.txt", "upper case sorts first\n"},
          {"a/x.bin", PatternBytes(8192, 1)},
          {"a/deep/y.bin", PatternBytes(20000, 2)},
          {"a-b.txt", "dash sorts before slash"},
          {"all-bytes.bin",
           [] {
             // Built in a loop because a string literal would end at the zero byte when turned
             // into a std::string. The counter is an int, since a char-sized one could not reach
             // 256 and end the loop.
             std::string bytes;
             for (int value = 0; value < 256; ++value) bytes.push_back(static_cast<char>(value));
             return bytes;
           }()},
          {"empty-dir/", ""},
          {"zero.bin", ""}};
}

// Shared base of the plain tests and of the parameterized fixtures below, which add GetParam() to
// it.
class BwtoolPakTest : public BwtoolTest {
 protected:
  // Packs SampleTree() into archive.pak and returns its path.
  std::string PackSampleTree(const std::vector<std::string>& extra = {}) {
    // The tree stays at src after packing, so tests can compare an extracted copy with it or pack
    // it a second time.
    MakeTree(Path("src"), SampleTree());
    std::vector<std::string> arguments = {"pak", "create", Path("archive.pak"), Path("src")};
    // Extra words go after the two paths, so options such as --game are also exercised behind the
    // positional arguments.
    arguments.insert(arguments.end(), extra.begin(), extra.end());
    ToolResult result = Run(arguments);
    // EXPECT is used because ASSERT macros need a function returning void. A failed pack is
    // recorded, but the calling test still runs on with the returned path.
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_TRUE(result.err.empty())
        << "progress must stay off a non-terminal stderr: " << result.err;
    return Path("archive.pak");
  }
};

TEST_F(BwtoolPakTest, ListShowsEveryEntrySortedByBytesWithModesAndSizes) {
  const std::string archive = PackSampleTree();
  ToolResult result = Run({"pak", "list", archive});
  ASSERT_EQ(result.status, 0) << result.err;
  // The columns are kind, mode number, size and path. Whole paths are compared byte by byte, not
  // directory by directory: "-" is 0x2D and "/" is 0x2F, so /a-b.txt falls between /a and /a/deep.
  // Directories show size 0, just like the empty file.
  EXPECT_EQ(result.out,
            "f 4 23 /B.txt\n"
            "d 28 0 /a\n"
            "f 4 23 /a-b.txt\n"
            "d 28 0 /a/deep\n"
            "f 4 20000 /a/deep/y.bin\n"
            "f 4 8192 /a/x.bin\n"
            "f 4 256 /all-bytes.bin\n"
            "d 28 0 /empty-dir\n"
            "f 4 0 /zero.bin\n");
}

TEST_F(BwtoolPakTest, CatWritesEachFileByteForByte) {
  const std::string archive = PackSampleTree();
  for (const auto& entry : SampleTree()) {
    // Directories have no bytes to print and cat refuses them, which PakCatRefusalTest covers. The
    // empty zero.bin is not skipped: it must succeed with no output.
    if (entry.first.back() == '/') continue;
    ToolResult result = Run({"pak", "cat", archive, "/" + entry.first});
    ASSERT_EQ(result.status, 0) << entry.first << ": " << result.err;
    EXPECT_EQ(result.out, entry.second) << entry.first;
  }
}

TEST_F(BwtoolPakTest, CatAcceptsAPathWithoutLeadingSlash) {
  const std::string archive = PackSampleTree();
  // The same entry is named "/a-b.txt" in the listing, so a relative path has to be taken from the
  // archive's root.
  ToolResult result = Run({"pak", "cat", archive, "a-b.txt"});
  ASSERT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(result.out, "dash sorts before slash");
}

// One path that cat must refuse. The message is a part of the expected stderr text, not the whole
// of it.
struct CatRefusalCase {
  const char* label;
  const char* path;
  const char* message;
};

// GoogleTest finds this overload by argument-dependent lookup, and PrintToStringParamName() turns
// its output into the test name's suffix. Labels must therefore be unique within a suite and hold
// only letters, digits and underscores.
void PrintTo(const CatRefusalCase& row, std::ostream* out) { *out << row.label; }

class PakCatRefusalTest : public BwtoolPakTest,
                          public ::testing::WithParamInterface<CatRefusalCase> {};

TEST_P(PakCatRefusalTest, ExitsWithStatusOne) {
  const std::string archive = PackSampleTree();
  ToolResult result = Run({"pak", "cat", archive, GetParam().path});
  EXPECT_EQ(result.status, 1);
  // Nothing may reach stdout on a refusal, so a caller that redirects the output does not get an
  // error text mixed into file contents.
  EXPECT_TRUE(result.out.empty());
  EXPECT_NE(result.err.find(GetParam().message), std::string::npos) << result.err;
}

// The last path climbs once from /a to the root and once more above it. Only ".." is looked for in
// its message, so the wording around it is free to change.
INSTANTIATE_TEST_SUITE_P(BwtoolCatPaths, PakCatRefusalTest,
                         ::testing::Values(CatRefusalCase{"Missing", "/nothing.txt", "no file"},
                                           CatRefusalCase{"Directory", "/a", "is a directory"},
                                           CatRefusalCase{"Root", "/", "is a directory"},
                                           CatRefusalCase{"LeavesArchive", "/a/../../etc/passwd",
                                                          ".."}),
                         ::testing::PrintToStringParamName());

TEST_F(BwtoolPakTest, ExtractRecreatesTheTreeInANewNestedDirectory) {
  const std::string archive = PackSampleTree();
  // Neither out nor out/nested exists yet, so the command has to create both levels.
  ToolResult result = Run({"pak", "extract", archive, Path("out/nested")});
  ASSERT_EQ(result.status, 0) << result.err;
  EXPECT_TRUE(result.err.empty());
  // HostTree() lists empty directories too, with a trailing "/", so a lost empty-dir would show up
  // here as a difference.
  EXPECT_EQ(HostTree(Path("out/nested")), HostTree(Path("src")));
}

TEST_F(BwtoolPakTest, ExtractRefusesToReplaceAFileUnlessAskedTo) {
  const std::string archive = PackSampleTree();
  // Only one of the archive's files is in the way. One clash must be enough to stop the whole
  // extraction.
  MakeTree(Path("out"), {{"a-b.txt", "mine"}});
  ToolResult refused = Run({"pak", "extract", archive, Path("out")});
  EXPECT_EQ(refused.status, 1);
  EXPECT_NE(refused.err.find("already exists"), std::string::npos) << refused.err;
  EXPECT_EQ(ReadFile(Path("out/a-b.txt")), "mine");
  // B.txt sorts before a-b.txt, so a tool that looked for clashes only as it reached each file in
  // that order would already have written it.
  EXPECT_FALSE(Exists(Path("out/B.txt"))) << "a refused extraction writes nothing";

  ToolResult replaced = Run({"pak", "extract", archive, Path("out"), "--overwrite"});
  ASSERT_EQ(replaced.status, 0) << replaced.err;
  // Equality with src shows two things at once: "mine" was replaced, and the files missing after
  // the refusal are now there.
  EXPECT_EQ(HostTree(Path("out")), HostTree(Path("src")));
}

// One command line and the word its progress text must contain.
struct ProgressCase {
  const char* label;
  std::vector<std::string> arguments;  // "@" is the scratch directory
  const char* action;
};

void PrintTo(const ProgressCase& row, std::ostream* out) { *out << row.label; }

class PakProgressTest : public BwtoolPakTest, public ::testing::WithParamInterface<ProgressCase> {};

// The counterpart, silence without a terminal, is checked by PackSampleTree() for create and by
// the next test for extract and add.
TEST_P(PakProgressTest, ShowsProgressOnlyWhenStderrIsATerminal) {
#ifdef _WIN32
  GTEST_SKIP() << "no pseudo-terminals on this host";
#endif
  const std::string archive = PackSampleTree();
  // Made for all rows although only Add reads it. It holds two files because the last check waits
  // for a count of 2, which a single file might not reach.
  MakeTree(Path("more"), {{"m1.txt", "1"}, {"m2.txt", "2"}});
  std::vector<std::string> arguments;
  for (const std::string& word : GetParam().arguments) {
    // The rows are built before a fixture exists, so they cannot call Path(). "@/out" becomes the
    // scratch directory followed by "/out", while words such as "pak" pass unchanged.
    arguments.push_back(word[0] == '@' ? scratch_ + word.substr(1) : word);
  }
  // Calls RunTool() directly because the last argument asks for a terminal on stderr, which the
  // Run() calls elsewhere do not.
  ToolResult onTerminal = RunTool(arguments, {}, true);
  ASSERT_TRUE(onTerminal.exited);
  EXPECT_EQ(onTerminal.status, 0) << onTerminal.err;
  EXPECT_NE(onTerminal.err.find(GetParam().action), std::string::npos) << onTerminal.err;
  // Only the count is matched, not the total behind the slash, as the rows work on trees of
  // different sizes.
  EXPECT_NE(onTerminal.err.find("2/"), std::string::npos) << onTerminal.err;
}

// Create writes to again.pak, apart from the archive.pak that the test body has just packed.
// Extract and Add work on archive.pak itself, and all three rely on that packing having run first.
INSTANTIATE_TEST_SUITE_P(
    BwtoolProgressCommands, PakProgressTest,
    ::testing::Values(
        ProgressCase{"Create", {"pak", "create", "@/again.pak", "@/src"}, "packing"},
        ProgressCase{"Extract", {"pak", "extract", "@/archive.pak", "@/out"}, "extracting"},
        ProgressCase{"Add", {"pak", "add", "@/archive.pak", "@/more", "/"}, "adding"}),
    ::testing::PrintToStringParamName());

// A successful extract or add says nothing on either stream, so scripts can treat output on stderr
// as a sign of trouble.
TEST_F(BwtoolPakTest, ExtractAndAddPrintNothingWhenStderrIsNotATerminal) {
  const std::string archive = PackSampleTree();
  MakeTree(Path("more"), {{"m1.txt", "1"}});
  ToolResult extracted = Run({"pak", "extract", archive, Path("out")});
  EXPECT_EQ(extracted.status, 0);
  EXPECT_TRUE(extracted.err.empty()) << extracted.err;
  EXPECT_TRUE(extracted.out.empty()) << extracted.out;
  ToolResult added = Run({"pak", "add", archive, Path("more"), "/"});
  EXPECT_EQ(added.status, 0);
  EXPECT_TRUE(added.err.empty()) << added.err;
  EXPECT_TRUE(added.out.empty()) << added.out;
}

TEST_F(BwtoolPakTest, InfoReportsTheHeaderAsOneJsonObject) {
  // The clock is read on both sides of the packing, so the creation time must lie between the two.
  // The bounds are inclusive because all of it can happen within one second.
  const long before = static_cast<long>(std::time(nullptr));
  // The quotes in the game name check that the JSON output escapes them.
  const std::string archive = PackSampleTree({"--game", "Space \"Quest\"", "--vendor", "Acme"});
  const long after = static_cast<long>(std::time(nullptr));
  ToolResult result = Run({"pak", "info", archive});
  ASSERT_EQ(result.status, 0) << result.err;
  // The sum is 28494. The empty file and the directories add nothing to it.
  const size_t fileBytes = 23 + 8192 + 20000 + 23 + 256;
  const std::string expectedStart =
      "{\"format\": 0, \"major\": 0, \"minor\": 0, \"game\": \"Space \\\"Quest\\\"\", "
      "\"vendor\": \"Acme\", \"user1\": 0, \"user2\": 0, \"created\": ";
  // The text is compared only up to the creation time, which differs from run to run. stol() then
  // reads the digits and stops at the comma behind them.
  ASSERT_EQ(result.out.compare(0, expectedStart.size(), expectedStart), 0) << result.out;
  const long created = std::stol(result.out.substr(expectedStart.size()));
  EXPECT_GE(created, before);
  EXPECT_LE(created, after);
  // The data area holds every file's bytes and may hold more (space the
  // library left behind while growing the archive); the tree follows it.
  const size_t treeAt = result.out.find(", \"tree_offset\": ");
  const size_t dataAt = result.out.find(", \"data_size\": ");
  ASSERT_NE(treeAt, std::string::npos) << result.out;
  ASSERT_NE(dataAt, std::string::npos) << result.out;
  // 17 and 15 are the lengths of the two search texts, so each substring begins at the number.
  // They must change together with the texts above.
  const long treeOffset = std::stol(result.out.substr(treeAt + 17));
  const long dataSize = std::stol(result.out.substr(dataAt + 15));
  // The data area begins right after 113 bytes of header, so with the smallest possible data size
  // of 28494 the tree would start at 28607.
  EXPECT_EQ(treeOffset, 113 + dataSize);
  EXPECT_GE(dataSize, static_cast<long>(fileBytes));
  // Compares the reported offset with the raw field at byte 93 of the file, so the output is not
  // only checked against itself. The damage tests below use the same field to find the tree.
  EXPECT_EQ(treeOffset, LittleEndian32(ReadFile(archive), 93));
  EXPECT_EQ(result.out.substr(result.out.size() - 2), "}\n");
}

TEST_F(BwtoolPakTest, InfoOfAnArchiveWithoutNamesShowsTheLibraryDefaults) {
  MakeTree(Path("src"), {{"one.txt", "1"}});
  // Neither --game nor --vendor is given, so both names in the output must come from the defaults.
  ASSERT_EQ(Run({"pak", "create", Path("archive.pak"), Path("src")}).status, 0);
  ToolResult result = Run({"pak", "info", Path("archive.pak")});
  ASSERT_EQ(result.status, 0) << result.err;
  EXPECT_NE(result.out.find("\"game\": \"Brindlewick Game\""), std::string::npos) << result.out;
  EXPECT_NE(result.out.find("\"vendor\": \"Brindlewick default\""), std::string::npos)
      << result.out;
}

TEST_F(BwtoolPakTest, OptionValuesMayFollowAnEqualsSign) {
  MakeTree(Path("src"), {{"one.txt", "1"}});
  // One option stands before the paths and one after them, so this covers the position of options
  // as well as the "=" form.
  ASSERT_EQ(
      Run({"pak", "create", "--game=Named", Path("archive.pak"), Path("src"), "--vendor=V"}).status,
      0);
  ToolResult result = Run({"pak", "info", Path("archive.pak")});
  // Both names are matched in one piece, which also fixes their order and the separator between
  // them.
  EXPECT_NE(result.out.find("\"game\": \"Named\", \"vendor\": \"V\""), std::string::npos)
      << result.out;
}

TEST_F(BwtoolPakTest, DoubleDashLetsAPathBeginWithADash) {
  MakeTree(Path("src"), {{"-dash.txt", "dashed"}});
  ASSERT_EQ(Run({"pak", "create", Path("archive.pak"), Path("src")}).status, 0);
  // Without "--" the word is taken for an option and the command line is refused with status 2,
  // apart from the status 1 used for operations that fail. After "--" the same word is a path,
  // here without its leading slash.
  EXPECT_EQ(Run({"pak", "cat", Path("archive.pak"), "-dash.txt"}).status, 2);
  ToolResult result = Run({"pak", "cat", "--", Path("archive.pak"), "-dash.txt"});
  ASSERT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(result.out, "dashed");
}

TEST_F(BwtoolPakTest, CreateReplacesAnExistingArchiveWholly) {
  MakeTree(Path("big"), {{"large.bin", PatternBytes(50000, 3)}});
  ASSERT_EQ(Run({"pak", "create", Path("archive.pak"), Path("big")}).status, 0);
  MakeTree(Path("small"), {{"s.txt", "small"}});
  ASSERT_EQ(Run({"pak", "create", Path("archive.pak"), Path("small")}).status, 0);
  // The first archive holds 50000 bytes of data. A result below 1000 shows that the old contents
  // were dropped, not merely left out of the new tree.
  EXPECT_LT(ReadFile(Path("archive.pak")).size(), 1000u);
  EXPECT_EQ(Run({"pak", "list", Path("archive.pak")}).out, "f 4 5 /s.txt\n");
}

TEST_F(BwtoolPakTest, CreateLeavesOutTheArchiveWhenItLiesInsideTheSource) {
  MakeTree(Path("src"), {{"a.txt", "a"}});
  // The output path lies in the tree being read. Storing it would put an unfinished copy of the
  // archive into itself.
  ASSERT_EQ(Run({"pak", "create", Path("src/self.pak"), Path("src")}).status, 0);
  EXPECT_EQ(Run({"pak", "list", Path("src/self.pak")}).out, "f 4 1 /a.txt\n");
}

TEST_F(BwtoolPakTest, CreateSkipsAPipeWithAWarningInsteadOfWaitingOnIt) {
#ifdef _WIN32
  GTEST_SKIP() << "no named pipes on this host";
#endif
  MakeTree(Path("src"), {{"ok.txt", "ok"}, {"sub/", ""}});
  // Opening a FIFO for reading normally blocks until a writer appears, and there is none here. The
  // type must be known before the open, or the command would hang.
  ASSERT_EQ(mkfifo(Path("src/sub/pipe").c_str(), 0600), 0);
  ToolResult result = Run({"pak", "create", Path("archive.pak"), Path("src")});
  ASSERT_EQ(result.status, 0) << result.err;
  EXPECT_NE(result.err.find("sub/pipe"), std::string::npos) << result.err;
  EXPECT_NE(result.err.find("FIFO"), std::string::npos) << result.err;
  // Only the pipe is left out. Its directory is still stored, now as an empty one.
  EXPECT_EQ(Run({"pak", "list", Path("archive.pak")}).out, "f 4 2 /ok.txt\nd 28 0 /sub\n");
  // With --strict the same skipped entry becomes a failure, and no archive may remain behind.
  ToolResult strict = Run({"pak", "create", Path("strict.pak"), Path("src"), "--strict"});
  EXPECT_EQ(strict.status, 1);
  EXPECT_NE(strict.err.find("sub/pipe"), std::string::npos) << strict.err;
  EXPECT_FALSE(Exists(Path("strict.pak")));
}

TEST_F(BwtoolPakTest, CreateStoresNoLinkToItsOwnDirectoryAndFollowingItSaysLoop) {
#ifdef _WIN32
  GTEST_SKIP() << "no symbolic links on this host";
#endif
  MakeTree(Path("src"), {{"a.txt", "a"}});
  // The link points to the directory that contains it, so a walk that followed it blindly would go
  // on to loop/loop/loop and so forth.
  ASSERT_EQ(symlink(".", Path("src/loop").c_str()), 0);
  ToolResult plain = Run({"pak", "create", Path("archive.pak"), Path("src")});
  ASSERT_EQ(plain.status, 0) << plain.err;
  EXPECT_EQ(LineCount(plain.err), 1) << plain.err;
  EXPECT_NE(plain.err.find("symbolic link"), std::string::npos) << plain.err;
  ToolResult followed = Run({"pak", "create", Path("followed.pak"), Path("src"), "--follow-links"});
  ASSERT_EQ(followed.status, 0) << followed.err;
  EXPECT_NE(followed.err.find("loop"), std::string::npos) << followed.err;
  // Skipped or followed, the link adds no entry, so both archives list the same single file.
  for (const char* archive : {"archive.pak", "followed.pak"}) {
    EXPECT_EQ(Run({"pak", "list", Path(archive)}).out, "f 4 1 /a.txt\n") << archive;
  }
}

TEST_F(BwtoolPakTest, CreateOfAFileInsteadOfADirectoryFails) {
  WriteFile(Path("plain.txt"), "x");
  ToolResult result = Run({"pak", "create", Path("archive.pak"), Path("plain.txt")});
  EXPECT_EQ(result.status, 1);
  EXPECT_NE(result.err.find("not a directory"), std::string::npos) << result.err;
}

TEST_F(BwtoolPakTest, AddPutsAFileAtANewPath) {
  const std::string archive = PackSampleTree();
  WriteFile(Path("new.txt"), "fresh bytes");
  // The parent /a/deep exists but renamed.txt does not, so the last part of the destination
  // becomes the entry's name and the source name new.txt is not used.
  ToolResult added = Run({"pak", "add", archive, Path("new.txt"), "/a/deep/renamed.txt"});
  ASSERT_EQ(added.status, 0) << added.err;
  EXPECT_EQ(Run({"pak", "cat", archive, "/a/deep/renamed.txt"}).out, "fresh bytes");
  // What was there before is still intact.
  EXPECT_EQ(Run({"pak", "cat", archive, "/a/deep/y.bin"}).out, PatternBytes(20000, 2));
}

TEST_F(BwtoolPakTest, AddIntoAnExistingDirectoryUsesTheSourcesOwnName) {
  const std::string archive = PackSampleTree();
  MakeTree(Path("tree"), {{"t1.txt", "one"}, {"sub/t2.txt", "two"}});
  // The destination is a directory already in the archive, so the source's name is appended: tree
  // goes to /empty-dir/tree and its subdirectory comes along below that.
  ToolResult added = Run({"pak", "add", archive, Path("tree"), "/empty-dir"});
  ASSERT_EQ(added.status, 0) << added.err;
  ToolResult listed = Run({"pak", "list", archive});
  EXPECT_NE(listed.out.find("d 28 0 /empty-dir/tree\n"), std::string::npos) << listed.out;
  EXPECT_NE(listed.out.find("f 4 3 /empty-dir/tree/sub/t2.txt\n"), std::string::npos) << listed.out;
  EXPECT_EQ(Run({"pak", "cat", archive, "/empty-dir/tree/t1.txt"}).out, "one");
}

TEST_F(BwtoolPakTest, AddOfTheArchiveToItselfIsRefused) {
  const std::string archive = PackSampleTree();
  const std::string before = ReadFile(archive);
  // The archive would be read as the source while it is being changed as the target. The
  // comparison at the end shows that the refusal comes without a trace in the file.
  ToolResult result = Run({"pak", "add", archive, archive, "/copy.pak"});
  EXPECT_EQ(result.status, 1);
  EXPECT_NE(result.err.find("itself"), std::string::npos) << result.err;
  EXPECT_EQ(ReadFile(archive), before);
}

TEST_F(BwtoolPakTest, AddAtTheRootUsesTheSourcesOwnName) {
  const std::string archive = PackSampleTree();
  WriteFile(Path("top.txt"), "top");
  // The root counts as an existing directory, so "/" becomes "/top.txt".
  ASSERT_EQ(Run({"pak", "add", archive, Path("top.txt"), "/"}).status, 0);
  EXPECT_EQ(Run({"pak", "cat", archive, "/top.txt"}).out, "top");
}

struct RefusedAddCase {
  const char* label;
  const char* destination;
  const char* message;
};

void PrintTo(const RefusedAddCase& row, std::ostream* out) { *out << row.label; }

class PakRefusedAddTest : public BwtoolPakTest,
                          public ::testing::WithParamInterface<RefusedAddCase> {};

// The full bytes are compared before and after, so even a change that left the listing as it was
// would be noticed.
TEST_P(PakRefusedAddTest, ExitsWithStatusOneAndLeavesTheArchiveUnchanged) {
  const std::string archive = PackSampleTree();
  WriteFile(Path("x.bin"), "would overwrite");
  const std::string before = ReadFile(archive);
  ToolResult result = Run({"pak", "add", archive, Path("x.bin"), GetParam().destination});
  EXPECT_EQ(result.status, 1);
  EXPECT_NE(result.err.find(GetParam().message), std::string::npos) << result.err;
  EXPECT_EQ(ReadFile(archive), before);
}

// The second row names only the directory /a. The source's own name is appended first, giving
// /a/x.bin, which the sample tree already holds. The last two rows share one message, because a
// file in the parent's place is no directory either.
INSTANTIATE_TEST_SUITE_P(
    BwtoolAddDestinations, PakRefusedAddTest,
    ::testing::Values(RefusedAddCase{"ExistingFile", "/a/x.bin", "already exists"},
                      RefusedAddCase{"SameNameInsideDirectory", "/a", "already exists"},
                      RefusedAddCase{"MissingParent", "/nowhere/x.bin", "no directory /nowhere"},
                      RefusedAddCase{"ParentIsAFile", "/B.txt/x.bin", "no directory /B.txt"}),
    ::testing::PrintToStringParamName());

// Damage done to a good archive: bytes written at an offset from an anchor
// (the file's start, or the first marker text after the tree offset), or the
// file cut to a length after the anchor.
struct DamageCase {
  const char* label;
  const char* anchor;  // "" for the file's start, else a marker such as "hten"
  size_t offset;
  // A std::string rather than a char pointer, so that a row can write zero bytes. Since empty
  // means truncation, a row cannot ask for a write of nothing.
  std::string bytes;    // empty: truncate at anchor + offset instead
  const char* message;  // part of the one-line reason
};

void PrintTo(const DamageCase& row, std::ostream* out) { *out << row.label; }

class PakDamageTest : public BwtoolPakTest, public ::testing::WithParamInterface<DamageCase> {};

TEST_P(PakDamageTest, EveryReadingCommandRefusesWithoutChangingTheFile) {
  // The names and contents avoid the marker texts "dir", "hten", "hash" and "file". A source
  // called file.txt could be found in place of the marker and the damage would land elsewhere.
  MakeTree(Path("src"), {{"f.txt", "contents"}, {"d/g.txt", "more"}});
  ASSERT_EQ(Run({"pak", "create", Path("archive.pak"), Path("src")}).status, 0);
  std::string damaged = ReadFile(Path("archive.pak"));
  size_t at = GetParam().offset;
  if (*GetParam().anchor != '\0') {
    // The search starts at the tree, so matching bytes in the header or the file data are passed
    // over. With an empty anchor the offset counts from the start of the file.
    const size_t tree = static_cast<size_t>(LittleEndian32(damaged, 93));
    const size_t marker = damaged.find(GetParam().anchor, tree);
    ASSERT_NE(marker, std::string::npos);
    at += marker;
  }
  if (GetParam().bytes.empty()) {
    damaged.resize(at);
  } else {
    // As many bytes are replaced as are written, so the file keeps its length and the other
    // offsets in it stay valid.
    damaged.replace(at, GetParam().bytes.size(), GetParam().bytes);
  }
  WriteFile(Path("archive.pak"), damaged);
  // All commands run one after another on the same damaged file, and the file is compared after
  // each. A command that changed it would spoil the input of the next. info is included, so it too
  // must refuse a broken tree and not just a broken header.
  const std::vector<std::vector<std::string>> commands = {
      {"pak", "info", Path("archive.pak")},
      {"pak", "list", Path("archive.pak")},
      {"pak", "cat", Path("archive.pak"), "/f.txt"},
      {"pak", "extract", Path("archive.pak"), Path("out")},
      {"pak", "add", Path("archive.pak"), Path("src/f.txt"), "/new.txt"}};
  for (const std::vector<std::string>& command : commands) {
    ToolResult result = Run(command);
    EXPECT_EQ(result.status, 1) << command[1];
    EXPECT_TRUE(result.out.empty()) << command[1] << ": " << result.out;
    EXPECT_NE(result.err.find(GetParam().message), std::string::npos)
        << command[1] << ": " << result.err;
    EXPECT_EQ(ReadFile(Path("archive.pak")), damaged) << command[1] << " changed the archive";
  }
  EXPECT_FALSE(Exists(Path("out/f.txt")));
}

// Rows with an empty anchor damage the 113-byte header at fixed offsets, and the others damage the
// tree. Written low byte first, ff ff ff 00 is 16777215, far beyond this small file. Its length of
// 4 is given explicitly because the last byte is zero.
INSTANTIATE_TEST_SUITE_P(
    BwtoolPakDamage, PakDamageTest,
    ::testing::Values(
        DamageCase{"TooShortForAHeader", "", 60, "", "Reading PakArchive header failed"},
        DamageCase{"WrongMagic", "", 0, "NotAPak!", "Reading PakArchive header failed"},
        DamageCase{"NewerMinorVersion", "", 12, std::string(1, '\1'),
                   "PakArchive needs higher Brindlewick version"},
        DamageCase{"NewerMajorVersion", "", 11, std::string(1, '\2'),
                   "PakArchive needs higher Brindlewick version"},
        DamageCase{"UnknownFormat", "", 8, std::string(1, '\1'),
                   "PakArchive format not supported yet"},
        DamageCase{"MissingExtendedHeader", "", 109, "xxxx", "Reading PakArchive header failed"},
        DamageCase{"TreeOffsetBeyondTheFile", "", 93, std::string("\xff\xff\xff\x00", 4),
                   "outside the file"},
        DamageCase{"TreeCutShort", "dir", 30, "", "could not mount"},
        // The entry header promises a longer name than its file block holds.
        DamageCase{"EntryNameLengthBeyondTheName", "hten", 28, std::string(1, 'x'),
                   "could not mount"},
        DamageCase{"TableMarkerBroken", "hash", 0, "hush", "could not mount"},
        DamageCase{"EntryCountAboveTableSize", "hash", 12, std::string(1, '\x7f'),
                   "could not mount"},
        DamageCase{"FileMarkerBroken", "file", 0, "fila", "could not mount"}),
    ::testing::PrintToStringParamName());

// A tree can be whole while a file's data offset points past the data: the
// listing still works, but the file's bytes cannot be had, and a short copy
// must not pass for the file.
TEST_F(BwtoolPakTest, FileWhoseDataLiesOutsideTheArchiveIsNotPassedOffAsRead) {
  MakeTree(Path("src"), {{"f.txt", "contents"}});
  ASSERT_EQ(Run({"pak", "create", Path("archive.pak"), Path("src")}).status, 0);
  std::string damaged = ReadFile(Path("archive.pak"));
  // The only source is f.txt, so the first "file" at or after the tree offset is the marker of its
  // block.
  const size_t block = damaged.find("file", static_cast<size_t>(LittleEndian32(damaged, 93)));
  ASSERT_NE(block, std::string::npos);
  // Read low byte first, as the tree offset is, these bytes give 0x7F000000 or 2130706432, far
  // past the end. The explicit length keeps the leading zero bytes, at which a plain literal would
  // stop.
  damaged.replace(block + 40, 4, std::string("\x00\x00\x00\x7f", 4));  // DataOffset
  WriteFile(Path("archive.pak"), damaged);
  // The library refuses such an archive when it mounts it.
  for (const std::vector<std::string>& command :
       {std::vector<std::string>{"pak", "list", Path("archive.pak")},
        std::vector<std::string>{"pak", "cat", Path("archive.pak"), "/f.txt"},
        std::vector<std::string>{"pak", "extract", Path("archive.pak"), Path("out")}}) {
    ToolResult result = Run(command);
    // The offset is checked before any output, so list fails here just as cat and extract do,
    // although it prints no file data.
    EXPECT_EQ(result.status, 1) << command[1];
    EXPECT_EQ(result.out, "") << command[1];
  }
  EXPECT_NE(access(Path("out/f.txt").c_str(), F_OK), 0);
  EXPECT_EQ(ReadFile(Path("archive.pak")), damaged);
}

TEST_F(BwtoolPakTest, DamagedDirectoryBlockIsRefused) {
  MakeTree(Path("src"), {{"f.txt", "contents"}});
  ASSERT_EQ(Run({"pak", "create", Path("archive.pak"), Path("src")}).status, 0);
  std::string damaged = ReadFile(Path("archive.pak"));
  const size_t tree = static_cast<size_t>(LittleEndian32(damaged, 93));
  // Confirms that the tree begins with a directory block before damaging it. The length 4 brings
  // the zero byte after "dir" into the comparison.
  ASSERT_EQ(damaged.compare(tree, 4, std::string("dir\0", 4)), 0);
  damaged[tree] = 'X';
  WriteFile(Path("archive.pak"), damaged);
  ToolResult result = Run({"pak", "list", Path("archive.pak")});
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(ReadFile(Path("archive.pak")), damaged);
}

TEST_F(BwtoolPakTest, ArchiveHoldingAnEntryNamedDotDotIsNotExtracted) {
  // The name has two letters, so ".." fits in its place without moving anything else in the
  // archive.
  MakeTree(Path("src"), {{"ab", "evil"}});
  ASSERT_EQ(Run({"pak", "create", Path("archive.pak"), Path("src")}).status, 0);
  // Rename the file "ab" to ".." in its entry header and its file block.
  std::string bytes = ReadFile(Path("archive.pak"));
  size_t renamed = 0;
  // The search starts behind the header and the four bytes of file data, then steps over each
  // match. The name is stored in more than one place, so all matches in the tree are replaced to
  // keep them in agreement.
  for (size_t at = bytes.find("ab", 113 + 4); at != std::string::npos;
       at = bytes.find("ab", at + 2)) {
    bytes.replace(at, 2, "..");
    ++renamed;
  }
  ASSERT_GE(renamed, 1u);
  WriteFile(Path("archive.pak"), bytes);
  // The target is one level down, so that an entry that climbed out through ".." would land in
  // out, where the comparison below would see it.
  MakeDirectories(Path("out/inner"));
  ToolResult result = Run({"pak", "extract", Path("archive.pak"), Path("out/inner")});
  EXPECT_EQ(result.status, 1);
  const std::map<std::string, std::string> untouched = {{"inner/", ""}};
  EXPECT_EQ(HostTree(Path("out")), untouched);
}

}  // namespace
}  // namespace tooltest
