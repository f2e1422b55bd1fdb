// Compaction where only Linux has the means: through a symbolic link, in a
// process killed anywhere in it (the old archive or the new one is left,
// whole), and beside files left by killed or live compactions.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <map>
#include <random>
#include <string>

#include "PakCompactionTestSupport.h"

namespace {

using namespace paktest;

TEST(PakCompaction, ThroughASymbolicLinkReplacesTheFileAndKeepsTheLink) {
  TempDir dir;
  std::string path = ArchiveWithABigTree(dir);
  WriteBackFiles(path, "/c", {{"one", Pattern(50000, 1)}});
  const std::map<std::string, std::string> expected = ReadTree(path);
  const std::string link = dir.File("link.pak");
  ASSERT_EQ(symlink("tree.pak", link.c_str()), 0);
  const std::uint64_t before = ReadFileBytes(path).size();
  ASSERT_EQ(bwfCompactPak(link.c_str()), 0);
  struct stat info;
  ASSERT_EQ(lstat(link.c_str(), &info), 0);
  EXPECT_TRUE(S_ISLNK(info.st_mode));
  EXPECT_LT(ReadFileBytes(path).size(), before);
  EXPECT_TRUE(ReadTree(path) == expected);
}

// The child compacts once; the parent kills it at some moment of that.
class PakCompactionKilled : public ::testing::TestWithParam<int> {};

TEST_P(PakCompactionKilled, LeavesTheOldArchiveOrTheNewOneWhole) {
  TempDir dir;
  std::string path = ArchiveWithABigTree(dir);
  // Enough data that one compaction takes a while to copy.
  WriteBackFiles(path, "/c", {{"big1", Pattern(3 << 20, 1)}, {"big2", Pattern(1 << 20, 2)}});
  WriteBackFiles(path, "/c", {{"last", Pattern(10, 3)}});
  const Bytes oldBytes = ReadFileBytes(path);
  const std::map<std::string, std::string> expected = ReadTree(path);
  // What a compaction turns the archive into.
  const std::string copy = dir.File("copy.pak");
  WriteFileBytes(copy, oldBytes);
  const auto start = std::chrono::steady_clock::now();
  ASSERT_EQ(bwfCompactPak(copy.c_str()), 0);
  const long long took = std::chrono::duration_cast<std::chrono::microseconds>(
                             std::chrono::steady_clock::now() - start)
                             .count();
  const Bytes newBytes = ReadFileBytes(copy);
  ASSERT_NE(newBytes, oldBytes);
  unlink(copy.c_str());

  int pipeEnds[2];
  ASSERT_EQ(pipe(pipeEnds), 0);
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    close(pipeEnds[0]);
    char started = 1;
    if (write(pipeEnds[1], &started, 1) != 1) _exit(4);
    if (bwfCompactPak(path.c_str()) != 0) _exit(3);
    for (;;) pause();
  }
  close(pipeEnds[1]);
  char started = 0;
  ASSERT_EQ(read(pipeEnds[0], &started, 1), 1);
  close(pipeEnds[0]);
  std::mt19937 random(static_cast<unsigned>(GetParam()));
  // Anywhere from the start to a little after the end of the compaction.
  usleep(static_cast<useconds_t>(random() % (took + took / 4 + 1)));
  kill(child, SIGKILL);
  int status = 0;
  waitpid(child, &status, 0);
  ASSERT_TRUE(WIFSIGNALED(status)) << "the child stopped by itself: " << status;

  const Bytes now = ReadFileBytes(path);
  EXPECT_TRUE(now == oldBytes || now == newBytes) << now.size() << " bytes";
  EXPECT_TRUE(ReadTree(path) == expected);
  // The next compaction takes away what the killed one left beside it.
  ASSERT_EQ(bwfCompactPak(path.c_str()), 0);
  EXPECT_EQ(Names(dir.File("")), std::vector<std::string>{"tree.pak"});
  EXPECT_TRUE(ReadTree(path) == expected);
}

INSTANTIATE_TEST_SUITE_P(Seeds, PakCompactionKilled, ::testing::Range(1, 9));

// Many compactions killed in a row leave temporary files; each later one
// clears them, and the last one leaves none.
TEST(PakCompactionKilledOften, LeavesNoTemporaryFilesBehind) {
  TempDir dir;
  std::string path = ArchiveWithABigTree(dir);
  WriteBackFiles(path, "/c", {{"big", Pattern(4 << 20, 1)}});
  const std::map<std::string, std::string> expected = ReadTree(path);
  std::mt19937 random(7);
  for (int round = 0; round < 12; ++round) {
    WriteBackFiles(path, "/c", {});  // nothing new: the tree only
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      bwfCompactPak(path.c_str());
      _exit(0);
    }
    usleep(static_cast<useconds_t>(random() % 20000));
    kill(child, SIGKILL);
    int status = 0;
    waitpid(child, &status, 0);
  }
  ASSERT_EQ(bwfCompactPak(path.c_str()), 0);
  EXPECT_EQ(Names(dir.File("")), std::vector<std::string>{"tree.pak"});
  EXPECT_TRUE(ReadTree(path) == expected);
}

// A process holding a file open and locked, as a compaction does while it
// writes its temporary file, until it is killed.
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
  const std::vector<LeftFile> files = {
      {".tree.pak.compact-AbC123", true},   {".tree.pak.compact-zzzzzz", true},
      {".tree.pak.compact-AbC12", false},   {".tree.pak.compact-AbC1234", false},
      {".tree.pak.compact-AbC12_", false},  {".tree.pak.compact-AbC12.", false},
      {"tree.pak.compact-AbC123", false},   {".other.pak.compact-AbC123", false},
      {".tree.pak.compact-", false},        {".tree.pa.compact-AbC123", false},
      {"x.tree.pak.compact-AbC123", false}, {".tree.pak.compact-AbC123.keep", false},
  };
  for (const LeftFile& file : files) WriteFileBytes(dir.File(file.name), Bytes(10, 1));
  // A link of the pattern is not a compaction's file, nor what it points at.
  WriteFileBytes(dir.File("target.bin"), Bytes(10, 2));
  ASSERT_EQ(symlink("target.bin", dir.File(".tree.pak.compact-Link00").c_str()), 0);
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
    ASSERT_EQ(bwfCompactPak(path.c_str()), 0);
  }

  std::vector<std::string> left = {".tree.pak.compact-Link00", ".tree.pak.compact-LiVe12",
                                   "target.bin", "tree.pak"};
  for (const LeftFile& file : files)
    if (!file.removed) left.push_back(file.name);
  std::sort(left.begin(), left.end());
  EXPECT_EQ(Names(dir.File("")), left);
  EXPECT_EQ(ReadFileBytes(dir.File("target.bin")), Bytes(10, 2));
  EXPECT_TRUE(ReadTree(path) == expected);
}

INSTANTIATE_TEST_SUITE_P(Compactions, PakCompactionLeftovers, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) {
                           return info.param ? "AtUnmount" : "OnRequest";
                         });

}  // namespace
