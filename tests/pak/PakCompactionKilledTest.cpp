// Compaction where only Linux has the means: through a symbolic link, and in
// a process killed anywhere in it (the old archive or the new one is left,
// whole, and later compactions clear what it left beside it).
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
  EXPECT_EQ(DirectoryNames(dir.File("")), std::vector<std::string>{"tree.pak"});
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
  EXPECT_EQ(DirectoryNames(dir.File("")), std::vector<std::string>{"tree.pak"});
  EXPECT_TRUE(ReadTree(path) == expected);
}

}  // namespace
