// Compaction: archives written by many mounts stay within twice what they
// hold, a compaction on request leaves exactly the live bytes, a mounted
// archive is refused while others may be mounted, and what killed
// compactions left beside an archive is removed, what live ones write is not.
#include <fcntl.h>
#include <gtest/gtest.h>
#ifdef _WIN32
#include <share.h>
#else
#include <signal.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "PakCompactionTestSupport.h"

namespace {

using namespace paktest;

TEST(PakCompaction, RepeatedWritingMountsStayWithinTwiceTheLiveBytes) {
  TempDir dir;
  std::string path = ArchiveWithABigTree(dir);
  std::map<std::string, std::string> expected = ReadTree(path);
  for (int cycle = 0; cycle < 20; ++cycle) {
    const std::string name = "small" + std::to_string(cycle);
    WriteBackFiles(path, "/c", {{name, "abc"}});
    expected[name] = "abc";
    const std::uint64_t size = ReadFileBytes(path).size();
    const ParsedArchive parsed = Parser(ReadFileBytes(path)).Parse();
    const std::uint64_t tree = parsed.TreeEnd - parsed.TreeOffset;
    std::uint64_t liveData = 0;
    for (const auto& [file, contents] : expected) liveData += contents.size();
    // Dead space never outgrows what the archive holds.
    EXPECT_LE(size, 113 + 2 * (liveData + tree)) << "cycle " << cycle;
  }
  EXPECT_TRUE(ReadTree(path) == expected);
  EXPECT_EQ(DirectoryNames(dir.File("")), std::vector<std::string>{"tree.pak"});
}

TEST(PakCompaction, OnRequestLeavesOnlyTheLiveBytes) {
  TempDir dir;
  std::string path = ArchiveWithABigTree(dir);
  WriteBackFiles(path, "/c", {{"one", Pattern(50000, 1)}});
  const std::map<std::string, std::string> expected = ReadTree(path);
  const std::uint64_t before = ReadFileBytes(path).size();
  ASSERT_EQ(bwfCompactPak(bwtest::UrlPathOf(path).c_str()), 0);
  const Bytes after = ReadFileBytes(path);
  EXPECT_LT(after.size(), before);
  EXPECT_EQ(after.size(), CompactedSize(path));
  EXPECT_TRUE(ReadTree(path) == expected);
  // A second compaction has nothing left to drop.
  ASSERT_EQ(bwfCompactPak(bwtest::UrlPathOf(path).c_str()), 0);
  EXPECT_EQ(ReadFileBytes(path).size(), after.size());
  EXPECT_EQ(DirectoryNames(dir.File("")), std::vector<std::string>{"tree.pak"});
}

TEST(PakCompaction, RefusesAMountedArchiveAndAFileThatIsNone) {
  TempDir dir;
  std::string path = ArchiveWithABigTree(dir);
  ASSERT_EQ(bwfMount(("pak://" + bwtest::UrlPathOf(path)).c_str(), "/busy", 0), 0);
  EXPECT_EQ(bwfCompactPak(bwtest::UrlPathOf(path).c_str()), -4);
  EXPECT_EQ(bwfUmount("/busy", 0), 0);
  const std::string other = dir.File("other.bin");
  WriteFileBytes(other, Bytes(500, 1));
  EXPECT_EQ(bwfCompactPak(bwtest::UrlPathOf(other).c_str()), -3);
  EXPECT_EQ(ReadFileBytes(other), Bytes(500, 1));
  EXPECT_EQ(bwfCompactPak(bwtest::UrlPathOf(dir.File("missing.pak")).c_str()), -3);
}

TEST(PakCompaction, AnotherArchiveMountedBesideItIsNoHindrance) {
  TempDir dir;
  std::string path = ArchiveWithABigTree(dir);
  WriteBackFiles(path, "/c", {{"one", Pattern(50000, 1)}});
  const std::map<std::string, std::string> expected = ReadTree(path);
  const std::string other = CreateEmptyArchive(dir, "other.pak");
  ASSERT_EQ(bwfMount(("pak://" + bwtest::UrlPathOf(other)).c_str(), "/beside", 0), 0);
  const std::uint64_t before = ReadFileBytes(path).size();
  EXPECT_EQ(bwfCompactPak(bwtest::UrlPathOf(path).c_str()), 0);
  EXPECT_EQ(bwfCompactPak(bwtest::UrlPathOf(other).c_str()), -4);
  EXPECT_EQ(bwfUmount("/beside", 0), 0);
  EXPECT_LT(ReadFileBytes(path).size(), before);
  EXPECT_TRUE(ReadTree(path) == expected);
}

// A compaction still writing its temporary file: on Linux a process holding
// it open and locked, until it is killed; on Windows, which removes no file
// that is open, the file held open.
#ifdef _WIN32
class LockHolder {
 public:
  explicit LockHolder(const std::string& path)
      : Held(_sopen(path.c_str(), _O_RDWR | _O_CREAT | _O_BINARY, _SH_DENYNO,
                    _S_IREAD | _S_IWRITE)) {
    Locked = Held >= 0;
  }
  ~LockHolder() {
    if (Held >= 0) _close(Held);
  }
  LockHolder(const LockHolder&) = delete;
  LockHolder& operator=(const LockHolder&) = delete;
  bool Locked = false;

 private:
  int Held;
};
#else
class LockHolder {
 public:
  explicit LockHolder(const std::string& path) {
    int ready[2];
    if (pipe(ready) != 0) return;
    Child = fork();
    if (Child == 0) {
      const int descriptor = open(path.c_str(), O_RDWR | O_CREAT, 0600);
      char locked = descriptor >= 0 && flock(descriptor, LOCK_EX) == 0 ? 1 : 0;
      if (write(ready[1], &locked, 1) != 1) _exit(4);
      for (;;) pause();
    }
    close(ready[1]);
    char locked = 0;
    Locked = read(ready[0], &locked, 1) == 1 && locked == 1;
    close(ready[0]);
  }
  ~LockHolder() {
    if (Child > 0) {
      kill(Child, SIGKILL);
      waitpid(Child, nullptr, 0);
    }
  }
  LockHolder(const LockHolder&) = delete;
  LockHolder& operator=(const LockHolder&) = delete;
  bool Locked = false;

 private:
  pid_t Child = -1;
};
#endif

struct LeftFile {
  const char* name;
  bool removed;
};

class PakCompactionLeftovers : public ::testing::TestWithParam<bool> {};

TEST_P(PakCompactionLeftovers, OnlyUnlockedFilesOfTheArchivesOwnPatternAreRemoved) {
  const bool byUnmount = GetParam();
  TempDir dir;
  std::string path = ArchiveWithABigTree(dir);
  WriteBackFiles(path, "/c", {{"one", Pattern(5000, 1)}});
  std::vector<LeftFile> files = {
      {".tree.pak.compact-AbC123", true},       {".tree.pak.compact-zzzzzz", true},
      {".tree.pak.compact-AbC12", false},       {".tree.pak.compact-AbC1234", false},
      {".tree.pak.compact-AbC12_", false},      {"tree.pak.compact-AbC123", false},
      {".other.pak.compact-AbC123", false},     {".tree.pak.compact-", false},
      {".tree.pa.compact-AbC123", false},       {"x.tree.pak.compact-AbC123", false},
      {".tree.pak.compact-AbC123.keep", false},
  };
#ifndef _WIN32
  // Windows drops a name's trailing dot: there this is ".tree.pak.compact-AbC12".
  files.push_back({".tree.pak.compact-AbC12.", false});
#endif
  for (const LeftFile& file : files) WriteFileBytes(dir.File(file.name), Bytes(10, 1));
  WriteFileBytes(dir.File("target.bin"), Bytes(10, 2));
#ifndef _WIN32
  // A link of the pattern is not a compaction's file, nor what it points at.
  ASSERT_EQ(symlink("target.bin", dir.File(".tree.pak.compact-Link00").c_str()), 0);
#endif
  // A compaction still writing in another process keeps its file.
  LockHolder live(dir.File(".tree.pak.compact-LiVe12"));
  ASSERT_TRUE(live.Locked);
  const std::map<std::string, std::string> expected = ReadTree(path);

  if (byUnmount) {
    // Enough writing mounts that the dead space outgrows the live bytes.
    auto archive = OpenArchive(path);
    ASSERT_TRUE(MountAt(*archive, "/c", 1));
    const std::uint64_t before = ReadFileBytes(path).size();
    for (int index = 0; index < 3; ++index) {
      archive->Modified = true;
      ASSERT_TRUE(archive->Umount(0));
      ASSERT_TRUE(MountAt(*archive, "/c", 1));
    }
    ASSERT_TRUE(archive->Umount(0));
    ASSERT_LT(ReadFileBytes(path).size(), before) << "no compaction ran";
  } else {
    ASSERT_EQ(bwfCompactPak(bwtest::UrlPathOf(path).c_str()), 0);
  }

  std::vector<std::string> left = {".tree.pak.compact-LiVe12", "target.bin", "tree.pak"};
#ifndef _WIN32
  left.push_back(".tree.pak.compact-Link00");
#endif
  for (const LeftFile& file : files)
    if (!file.removed) left.push_back(file.name);
  std::sort(left.begin(), left.end());
  EXPECT_EQ(DirectoryNames(dir.File("")), left);
  EXPECT_EQ(ReadFileBytes(dir.File("target.bin")), Bytes(10, 2));
  EXPECT_TRUE(ReadTree(path) == expected);
}

INSTANTIATE_TEST_SUITE_P(Compactions, PakCompactionLeftovers, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) {
                           return info.param ? "AtUnmount" : "OnRequest";
                         });

}  // namespace
