// bwtool pak on the real thing: a small tmpfs that fills up, a sparse file
// past the entry limit, links, special files, deep trees, times and names
// that need escaping. A failed write never leaves an archive or a file that
// looks whole.
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <map>

#include "SmallDiskTest.h"

namespace tooltest {
namespace {

// Adds nothing to its base and serves to group these tests under their own suite name.
class BwtoolPakRobustness : public SmallDiskTest {};

TEST_F(BwtoolPakRobustness, CreateOnAFullDiskFailsAndLeavesNoArchive) {
  SMALL_DISK_OR_SKIP(disk, 256 * 1024);
  // 600 KiB cannot fit on a 256 KiB disk, so the write has to fail partway through.
  MakeTree(Path("src"), {{"small.txt", "small"}, {"big.bin", PatternBytes(600 * 1024, 3)}});
  ToolResult result = Run({"pak", "create", disk + "/new.pak", Path("src")});
  EXPECT_EQ(result.status, 1);
  // The reason must be given in words, without a bare error code in parentheses.
  EXPECT_EQ(result.err.find("(code"), std::string::npos) << result.err;
  // The whole directory is compared, so a temporary file left behind would fail the test as well
  // as a cut archive.
  EXPECT_EQ(Names(disk), std::vector<std::string>{});
}

TEST_F(BwtoolPakRobustness, CreateOverAnArchiveOnAFullDiskKeepsTheOldOne) {
  SMALL_DISK_OR_SKIP(disk, 256 * 1024);
  MakeTree(Path("old"), {{"kept.txt", "the old archive"}});
  ASSERT_EQ(Run({"pak", "create", disk + "/a.pak", Path("old")}).status, 0);
  const std::string before = ReadFile(disk + "/a.pak");
  // The old archive fits easily and the new one, at 400 KiB or more, cannot. The old file must
  // therefore stay untouched until the new one is complete.
  MakeTree(Path("src"), {{"big.bin", PatternBytes(400 * 1024, 4)}});
  EXPECT_EQ(Run({"pak", "create", disk + "/a.pak", Path("src")}).status, 1);
  EXPECT_EQ(ReadFile(disk + "/a.pak"), before);
  EXPECT_EQ(Names(disk), std::vector<std::string>{"a.pak"});
  EXPECT_EQ(Run({"pak", "cat", disk + "/a.pak", "/kept.txt"}).out, "the old archive");
}

TEST_F(BwtoolPakRobustness, AddOnAFullDiskLeavesTheArchiveAsItWas) {
  SMALL_DISK_OR_SKIP(disk, 256 * 1024);
  MakeTree(Path("old"), {{"kept.txt", "kept"}, {"dir/", ""}});
  ASSERT_EQ(Run({"pak", "create", disk + "/a.pak", Path("old")}).status, 0);
  const std::string before = ReadFile(disk + "/a.pak");
  // one.txt would fit, but two.bin would not. The add must be undone as a whole, so one.txt may
  // not remain in the archive either.
  MakeTree(Path("more"), {{"one.txt", "one"}, {"two.bin", PatternBytes(300 * 1024, 5)}});
  ToolResult result = Run({"pak", "add", disk + "/a.pak", Path("more"), "/dir"});
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(ReadFile(disk + "/a.pak"), before);
  EXPECT_EQ(Names(disk), std::vector<std::string>{"a.pak"});
}

TEST_F(BwtoolPakRobustness, ExtractOnAFullDiskFailsAndRemovesTheCutFile) {
  SMALL_DISK_OR_SKIP(disk, 128 * 1024);
  MakeTree(Path("src"), {{"a.txt", "whole"}, {"b.bin", PatternBytes(300 * 1024, 6)}});
  // The archive lies outside the small disk, so only the extracted files compete for its 128 KiB.
  ASSERT_EQ(Run({"pak", "create", Path("a.pak"), Path("src")}).status, 0);
  ToolResult result = Run({"pak", "extract", Path("a.pak"), disk + "/out"});
  EXPECT_EQ(result.status, 1);
  EXPECT_NE(result.err.find("b.bin"), std::string::npos) << result.err;
  // A full disk is found only while writing, so unlike a name clash it does not leave the target
  // empty: the finished a.txt stays, and only the incomplete file is removed.
  EXPECT_FALSE(Exists(disk + "/out/b.bin"));
  EXPECT_EQ(ReadFile(disk + "/out/a.txt"), "whole");
}

TEST_F(BwtoolPakRobustness, AFileLargerThanAnEntryIsRefusedBeforeAnythingIsWritten) {
  MakeTree(Path("src"), {{"small.txt", "small"}});
  const std::string sparse = Path("src/huge.bin");
  const int descriptor = open(sparse.c_str(), O_WRONLY | O_CREAT, 0644);
  ASSERT_GE(descriptor, 0);
  // ftruncate() sets the length without writing data, so on a file system with sparse files this
  // takes almost no space. The largest size allowed is 2147483647.
  ASSERT_EQ(ftruncate(descriptor, 2147483648LL), 0);  // one byte past the limit
  close(descriptor);
  MakeDirectories(Path("out"));
  ToolResult result = Run({"pak", "create", Path("out/a.pak"), Path("src")});
  EXPECT_EQ(result.status, 1);
  EXPECT_NE(result.err.find("huge.bin"), std::string::npos) << result.err;
  EXPECT_NE(result.err.find("2147483647"), std::string::npos) << result.err;
  // The file is refused by its size alone, so not even small.txt has led to an archive being
  // started.
  EXPECT_EQ(Names(Path("out")), std::vector<std::string>{});

  MakeTree(Path("old"), {{"kept.txt", "kept"}});
  ASSERT_EQ(Run({"pak", "create", Path("out/b.pak"), Path("old")}).status, 0);
  const std::string before = ReadFile(Path("out/b.pak"));
  // The same limit applies when the file is named directly as the source of an add, and the
  // existing archive must not change.
  ToolResult added = Run({"pak", "add", Path("out/b.pak"), sparse, "/huge.bin"});
  EXPECT_EQ(added.status, 1);
  EXPECT_NE(added.err.find("2147483647"), std::string::npos) << added.err;
  EXPECT_EQ(ReadFile(Path("out/b.pak")), before);
  EXPECT_EQ(Names(Path("out")), std::vector<std::string>{"b.pak"});
}

TEST_F(BwtoolPakRobustness, FilesAddingUpPast4GiBAreRefusedBeforeAnythingIsWritten) {
  MakeDirectories(Path("src"));
  for (const char* name : {"one.bin", "two.bin", "three.bin"}) {
    const int descriptor = open(Path(std::string("src/") + name).c_str(), O_WRONLY | O_CREAT, 0644);
    ASSERT_GE(descriptor, 0);
    // Each file has 1610612736 bytes, below the limit for one entry, so only the sum can cause the
    // refusal: 4831838208 is more than the 4294967296 bytes of 4 GiB.
    ASSERT_EQ(ftruncate(descriptor, 1536LL << 20), 0);  // 1.5 GiB each, 4.5 GiB in all
    close(descriptor);
  }
  MakeDirectories(Path("out"));
  ToolResult result = Run({"pak", "create", Path("out/a.pak"), Path("src")});
  EXPECT_EQ(result.status, 1);
  EXPECT_NE(result.err.find("4 GiB"), std::string::npos) << result.err;
  EXPECT_EQ(Names(Path("out")), std::vector<std::string>{});
}

TEST_F(BwtoolPakRobustness, LinksAreSkippedWithOneWarningEachUnlessFollowed) {
  MakeTree(Path("outside"), {{"secret.txt", "outside the tree"}});
  MakeTree(Path("src"), {{"a.txt", "a"}});
  // The five links cover a directory, a file, a missing target and a pair pointing at each other.
  // The relative targets are resolved from src, where the links lie.
  ASSERT_EQ(symlink(Path("outside").c_str(), Path("src/dirlink").c_str()), 0);
  ASSERT_EQ(symlink("a.txt", Path("src/filelink").c_str()), 0);
  ASSERT_EQ(symlink("nowhere", Path("src/dangling").c_str()), 0);
  ASSERT_EQ(symlink("ping", Path("src/pong").c_str()), 0);
  ASSERT_EQ(symlink("pong", Path("src/ping").c_str()), 0);

  ToolResult plain = Run({"pak", "create", Path("plain.pak"), Path("src")});
  ASSERT_EQ(plain.status, 0) << plain.err;
  // Exactly five lines: one for each link, with nothing reported twice and no line from inside the
  // linked directory.
  EXPECT_EQ(LineCount(plain.err), 5) << plain.err;
  for (const char* name : {"dirlink", "filelink", "dangling", "ping", "pong"}) {
    EXPECT_NE(plain.err.find(std::string("src/") + name), std::string::npos) << name;
  }
  EXPECT_EQ(Run({"pak", "list", Path("plain.pak")}).out, "f 4 1 /a.txt\n");

  ToolResult followed = Run({"pak", "create", Path("followed.pak"), Path("src"), "--follow-links"});
  ASSERT_EQ(followed.status, 0) << followed.err;
  EXPECT_NE(followed.err.find("dangling"), std::string::npos) << followed.err;
  EXPECT_NE(followed.err.find("loop"), std::string::npos) << followed.err;
  // Followed links are stored under the link's own name as ordinary entries, with the target's
  // contents and size. The dangling link and the pair leave no entry, but the command still
  // succeeds with warnings.
  EXPECT_EQ(Run({"pak", "list", Path("followed.pak")}).out,
            "f 4 1 /a.txt\nd 28 0 /dirlink\nf 4 16 /dirlink/secret.txt\nf 4 1 /filelink\n");

  // Following links does not satisfy --strict here, because the dangling link and the loop still
  // have to be skipped.
  ToolResult strict =
      Run({"pak", "create", Path("strict.pak"), Path("src"), "--follow-links", "--strict"});
  EXPECT_EQ(strict.status, 1);
  EXPECT_FALSE(Exists(Path("strict.pak")));
}

TEST_F(BwtoolPakRobustness, ASocketIsSkippedWithAWarning) {
  MakeTree(Path("src"), {{"a.txt", "a"}});
  const int listener = socket(AF_UNIX, SOCK_STREAM, 0);
  ASSERT_GE(listener, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const std::string where = Path("src/sock");
  // sun_path is a small fixed array that must also hold the closing zero byte, hence >= rather
  // than >. The test has to leave before the strcpy() below, which checks no length.
  if (where.size() >= sizeof address.sun_path) GTEST_SKIP() << "scratch path too long for a socket";
  std::strcpy(address.sun_path, where.c_str());
  // bind() creates the socket's entry in the file system. close() does not remove it, so the
  // strict run at the end still meets it.
  ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ToolResult result = Run({"pak", "create", Path("a.pak"), Path("src")});
  close(listener);
  ASSERT_EQ(result.status, 0) << result.err;
  EXPECT_NE(result.err.find("socket"), std::string::npos) << result.err;
  EXPECT_EQ(Run({"pak", "create", Path("b.pak"), Path("src"), "--strict"}).status, 1);
}

TEST_F(BwtoolPakRobustness, DepthIsCountedInsideTheArchiveNotOnTheHost) {
  // Five levels of host directories above a tree 27 levels deep: 30 parts
  // of archive URL, far more of host path.
  std::string top = Path("h1/h2/h3/h4/h5/src");
  std::string deep = top;
  // Appends /d0 to /d26. The loop further down builds the same chain without the host prefix,
  // which gives the path inside the archive.
  for (int level = 0; level < 27; ++level) deep += "/d" + std::to_string(level);
  MakeDirectories(deep);
  WriteFile(deep + "/leaf.txt", "at the bottom");
  ToolResult created = Run({"pak", "create", Path("deep.pak"), top});
  ASSERT_EQ(created.status, 0) << created.err;
  std::string inside;
  for (int level = 0; level < 27; ++level) inside += "/d" + std::to_string(level);
  EXPECT_EQ(Run({"pak", "cat", Path("deep.pak"), inside + "/leaf.txt"}).out, "at the bottom");
  // The target is deep on the host as well, so extraction is also held to counting only the
  // archive's own levels.
  ToolResult extracted = Run({"pak", "extract", Path("deep.pak"), Path("h1/h2/h3/h4/h5/out")});
  ASSERT_EQ(extracted.status, 0) << extracted.err;
  EXPECT_EQ(ReadFile(Path("h1/h2/h3/h4/h5/out") + inside + "/leaf.txt"), "at the bottom");
}

TEST_F(BwtoolPakRobustness, ModificationTimesAreKeptAndRestored) {
  MakeTree(Path("src"), {{"old.txt", "from 2001"}, {"sub/new.txt", "from 2020"}});
  auto setTime = [](const std::string& path, time_t seconds) {
    // The first element is the access time and the second the modification time. Both get the same
    // whole second, and the checks below read only the second.
    const timespec times[2] = {{seconds, 0}, {seconds, 0}};
    return utimensat(AT_FDCWD, path.c_str(), times, 0);
  };
  ASSERT_EQ(setTime(Path("src/old.txt"), 978307200), 0);       // 2001-01-01 00:00:00
  ASSERT_EQ(setTime(Path("src/sub/new.txt"), 1577934245), 0);  // 2020-01-02 03:04:05
  ASSERT_EQ(Run({"pak", "create", Path("a.pak"), Path("src")}).status, 0);
  WriteFile(Path("added.txt"), "added");
  // Set before the add, so the archive must take over the file's own time and not the moment of
  // adding.
  ASSERT_EQ(setTime(Path("added.txt"), 1000000000), 0);  // 2001-09-09 01:46:40
  ASSERT_EQ(Run({"pak", "add", Path("a.pak"), Path("added.txt"), "/sub"}).status, 0);

  ToolResult listed = Run({"pak", "list", Path("a.pak"), "-l"});
  ASSERT_EQ(listed.status, 0) << listed.err;
  // The dates expected are the UTC readings of the seconds set above.
  EXPECT_NE(listed.out.find("-r-          9 2001-01-01 00:00:00 /old.txt\n"), std::string::npos)
      << listed.out;
  EXPECT_NE(listed.out.find("-r-          9 2020-01-02 03:04:05 /sub/new.txt\n"), std::string::npos)
      << listed.out;
  EXPECT_NE(listed.out.find("-r-          5 2001-09-09 01:46:40 /sub/added.txt\n"),
            std::string::npos)
      << listed.out;
  // Only the start of the directory's line is checked, because the test sets no time for sub.
  EXPECT_NE(listed.out.find("\ndrw          0 "), std::string::npos) << listed.out;
  // The bytes are 9 + 9 + 5 = 23. The single directory is /sub, so the root is not counted.
  EXPECT_NE(listed.out.find("total: 3 files, 1 directories, 23 bytes\n"), std::string::npos)
      << listed.out;

  ASSERT_EQ(Run({"pak", "extract", Path("a.pak"), Path("out")}).status, 0);
  struct stat info;
  ASSERT_EQ(stat(Path("out/old.txt").c_str(), &info), 0);
  EXPECT_EQ(info.st_mtime, 978307200);
  ASSERT_EQ(stat(Path("out/sub/new.txt").c_str(), &info), 0);
  EXPECT_EQ(info.st_mtime, 1577934245);
  ASSERT_EQ(stat(Path("out/sub/added.txt").c_str(), &info), 0);
  EXPECT_EQ(info.st_mtime, 1000000000);
}

TEST_F(BwtoolPakRobustness, NamesWithControlCharactersOrABackslashAreEscaped) {
  // The hex escape ends at "[", which is no hex digit, so the name holds the byte 0x1B followed by
  // "[31m". Printed raw, it would change the colour of a terminal.
  MakeTree(Path("src"), {{"line\nbreak", "1"},
                         {"tab\there", "2"},
                         {"esc\x1b[31m", "3"},
                         {"back\\slash", "4"},
                         {"plain", "5"}});
  ASSERT_EQ(Run({"pak", "create", Path("a.pak"), Path("src")}).status, 0);
  ToolResult listed = Run({"pak", "list", Path("a.pak")});
  ASSERT_EQ(listed.status, 0) << listed.err;
  // A newline in a name would otherwise split an entry over two lines. The backslash is doubled so
  // that a name really containing "\n" as two characters cannot be confused with an escaped line
  // break.
  EXPECT_EQ(listed.out,
            "f 4 1 /back\\\\slash\nf 4 1 /esc\\x1b[31m\nf 4 1 /line\\nbreak\nf 4 1 /plain\n"
            "f 4 1 /tab\\there\n");
  ToolResult longForm = Run({"pak", "list", Path("a.pak"), "--long"});
  ASSERT_EQ(longForm.status, 0) << longForm.err;
  // Five entries and the line with the total.
  EXPECT_EQ(LineCount(longForm.out), 6) << longForm.out;
  EXPECT_NE(longForm.out.find(" /line\\nbreak\n"), std::string::npos) << longForm.out;
  EXPECT_NE(Run({"pak", "list", "--help"}).out.find("escape"), std::string::npos);
  // The names themselves are kept as they were.
  ASSERT_EQ(Run({"pak", "extract", Path("a.pak"), Path("out")}).status, 0);
  EXPECT_EQ(ReadFile(Path("out/line\nbreak")), "1");
}

TEST_F(BwtoolPakRobustness, CompactDropsUnusedSpaceAndKeepsEveryEntry) {
  std::map<std::string, std::string> tree;
  // Many small entries in one directory make the archive grow step by step, which can leave unused
  // space behind for compact to remove.
  for (int index = 0; index < 300; ++index) tree["d/f" + std::to_string(index)] = "x";
  MakeTree(Path("src"), tree);
  ASSERT_EQ(Run({"pak", "create", Path("a.pak"), Path("src")}).status, 0);
  WriteFile(Path("big.bin"), PatternBytes(100000, 8));
  ASSERT_EQ(Run({"pak", "add", Path("a.pak"), Path("big.bin"), "/big.bin"}).status, 0);
  // The long listing also shows times, so comparing it afterwards proves that compacting keeps
  // them along with modes, sizes and names.
  const std::string listing = Run({"pak", "list", Path("a.pak"), "-l"}).out;
  const size_t before = ReadFile(Path("a.pak")).size();
  ToolResult compacted = Run({"pak", "compact", Path("a.pak")});
  ASSERT_EQ(compacted.status, 0) << compacted.err;
  // Strictly smaller: a compact that only copied the archive would fail here.
  EXPECT_LT(ReadFile(Path("a.pak")).size(), before);
  EXPECT_EQ(Run({"pak", "list", Path("a.pak"), "-l"}).out, listing);
  EXPECT_EQ(Run({"pak", "cat", Path("a.pak"), "/big.bin"}).out, PatternBytes(100000, 8));
}

TEST_F(BwtoolPakRobustness, CompactOnAFullDiskLeavesTheArchiveAsItWas) {
  SMALL_DISK_OR_SKIP(disk, 256 * 1024);
  // One archive of a little over 150 KiB fits, but two need at least 307200 bytes and the disk has
  // 262144. Compacting thus fails if the new copy is written beside the old one, and the old one
  // must survive that.
  MakeTree(Path("src"), {{"big.bin", PatternBytes(150 * 1024, 9)}});
  ASSERT_EQ(Run({"pak", "create", disk + "/a.pak", Path("src")}).status, 0);
  const std::string before = ReadFile(disk + "/a.pak");
  ToolResult result = Run({"pak", "compact", disk + "/a.pak"});
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.err.find("(code"), std::string::npos) << result.err;
  EXPECT_EQ(ReadFile(disk + "/a.pak"), before);
  EXPECT_EQ(Names(disk), std::vector<std::string>{"a.pak"});
}

TEST_F(BwtoolPakRobustness, PlayIntoAFullDiskFailsAndLeavesNoFile) {
  SMALL_DISK_OR_SKIP(disk, 64 * 1024);
  // Half a second of a 16-bit mono sound: more than the disk takes once
  // rendered at 44100 frames of two channels.
  std::vector<int16_t> values(11025);
  // The remainder keeps the values below 20000, within the range of int16_t. Index 29, for
  // example, gives 20300 and wraps to 300.
  for (size_t index = 0; index < values.size(); ++index)
    values[index] = static_cast<int16_t>((index * 700) % 20000);
  WriteFile(Path("tone.wav"), WavFile(1, 16, 22050, Pcm16(values)));
  ToolResult wav = Run({"play", Path("tone.wav"), "--out", disk + "/x.wav"});
  EXPECT_EQ(wav.status, 1);
  EXPECT_NE(wav.err.find("x.wav"), std::string::npos) << wav.err;
  ToolResult raw = Run({"play", Path("tone.wav"), "--mixer", "--out", disk + "/y.raw"});
  EXPECT_EQ(raw.status, 1);
  // Checked after both runs, so neither the WAV file nor the raw one may leave a cut piece behind.
  EXPECT_EQ(Names(disk), std::vector<std::string>{});
  // With room, the same commands succeed.
  ToolResult whole = Run({"play", Path("tone.wav"), "--out", Path("x.wav")});
  ASSERT_EQ(whole.status, 0) << whole.err;
  // The whole sound (under load the output may add a little silence).
  EXPECT_GE(ReadFile(Path("x.wav")).size(), 44u + 44100 / 2 * 4);
  EXPECT_EQ(Run({"play", Path("tone.wav"), "--mixer", "--out", Path("y.raw")}).status, 0);
}

TEST_F(BwtoolPakRobustness, AnArchiveNamedThroughASymbolicLinkIsReplacedBehindIt) {
  MakeTree(Path("old"), {{"old.txt", "old"}});
  MakeTree(Path("new"), {{"new.txt", "new"}});
  MakeDirectories(Path("real"));
  ASSERT_EQ(Run({"pak", "create", Path("real/a.pak"), Path("old")}).status, 0);
  ASSERT_EQ(symlink(Path("real/a.pak").c_str(), Path("link.pak").c_str()), 0);
  // Renaming a finished file onto link.pak itself would replace the link with a regular file and
  // leave real/a.pak old. The link has to be resolved first.
  ASSERT_EQ(Run({"pak", "create", Path("link.pak"), Path("new")}).status, 0);
  struct stat info;
  // lstat() looks at the link itself, whereas stat() would follow it and report the regular file
  // behind it.
  ASSERT_EQ(lstat(Path("link.pak").c_str(), &info), 0);
  EXPECT_TRUE(S_ISLNK(info.st_mode));
  EXPECT_EQ(Run({"pak", "cat", Path("real/a.pak"), "/new.txt"}).out, "new");
  WriteFile(Path("more.txt"), "more");
  ASSERT_EQ(Run({"pak", "add", Path("link.pak"), Path("more.txt"), "/more.txt"}).status, 0);
  ASSERT_EQ(lstat(Path("link.pak").c_str(), &info), 0);
  EXPECT_TRUE(S_ISLNK(info.st_mode));
  EXPECT_EQ(Run({"pak", "cat", Path("real/a.pak"), "/more.txt"}).out, "more");
  // Temporary files would be visible here too, next to the real archive rather than next to the
  // link.
  EXPECT_EQ(Names(Path("real")), std::vector<std::string>{"a.pak"});
}

TEST_F(BwtoolPakRobustness, VersionIsPrinted) {
  ToolResult result = Run({"--version"});
  EXPECT_EQ(result.status, 0);
  // rfind() with position 0 can match only at the very start, so this tests for a prefix and
  // leaves the version number open.
  EXPECT_EQ(result.out.rfind("bwtool ", 0), 0u) << result.out;
  EXPECT_EQ(LineCount(result.out), 1);
}

}  // namespace
}  // namespace tooltest
