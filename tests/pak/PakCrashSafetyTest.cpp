// A writer killed while a writable archive is mounted leaves a mountable
// archive: the old tree until the new header is on disk, the new one after.
// Children are killed with SIGKILL at chosen points of a mount, and at
// arbitrary points of repeated mount/write/unmount cycles.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <map>
#include <random>
#include <string>

#include "PakArchiveTestSupport.h"

namespace {

using namespace paktest;

const std::map<std::string, std::string>& OldFiles() {
  static const std::map<std::string, std::string> files = {
      {"old1", Pattern(1000, 1)}, {"old2", Pattern(20000, 2)}, {"old3", Pattern(5, 3)}};
  return files;
}

std::string MakeArchiveWithOldFiles(const TempDir& dir) {
  std::string path = CreateEmptyArchive(dir, "crash.pak");
  auto archive = OpenArchive(path);
  EXPECT_TRUE(MountAt(*archive, "/c", 1));
  for (const auto& [name, contents] : OldFiles()) AddFile(archive->Root, name, contents);
  EXPECT_TRUE(archive->Umount(0));
  return path;
}

// Mounts the archive and returns every file of its root with its contents.
std::map<std::string, std::string> MountAndRead(const std::string& path, bool& mounted) {
  std::map<std::string, std::string> files;
  mounted = false;
  try {
    auto archive = OpenArchive(path);
    if (!MountAt(*archive, "/check", 0)) return files;
    mounted = true;
    FileIterator walk(archive->Root);
    for (walk.Reset(); !walk.AtEnd(); walk.Next())
      files[walk.Get()->GetName()] = ReadAll(walk.Get());
    archive->Umount(0);
  } catch (const Exception&) {
    mounted = false;
  }
  return files;
}

int WaitForKill(pid_t child) {
  int status = 0;
  waitpid(child, &status, 0);
  return WIFSIGNALED(status) ? WTERMSIG(status) : -1;
}

// Where the child kills itself.
enum class KillPoint { AfterMount, MidFirstFile, BetweenFiles, MidSecondFile, AfterMkdirOnly };

struct KillCase {
  const char* Name;
  KillPoint Point;
};

class PakKilledWriter : public ::testing::TestWithParam<KillCase> {};

[[noreturn]] void WriteThenDie(const std::string& path, KillPoint point) {
  auto archive = OpenArchive(path);
  if (!MountAt(*archive, "/c", 1)) _exit(2);
  if (point == KillPoint::AfterMount) raise(SIGKILL);
  if (point == KillPoint::AfterMkdirOnly) {
    AddDirectory(archive->Root, "newdir");
    raise(SIGKILL);
  }
  std::string big = Pattern(100000, 9);
  auto* first = new PakFile(archive->Root, "new1");
  archive->Root->FileTable->Insert(first);
  bwfFILE* stream = first->Open(bwfOM_write);
  for (std::size_t at = 0; at < big.size(); at += 8192) {
    first->Write(big.data() + at, 1, std::min<std::size_t>(8192, big.size() - at),
                 static_cast<int>(at));
    if (point == KillPoint::MidFirstFile && at >= 40000) raise(SIGKILL);
  }
  first->Close(stream);
  if (point == KillPoint::BetweenFiles) raise(SIGKILL);
  auto* second = new PakFile(archive->Root, "new2");
  archive->Root->FileTable->Insert(second);
  second->Open(bwfOM_write);
  second->Write(big.data(), 1, 5000, 0);
  raise(SIGKILL);
  _exit(3);
}

TEST_P(PakKilledWriter, LeavesTheOldArchiveMountable) {
  TempDir dir;
  std::string path = MakeArchiveWithOldFiles(dir);
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) WriteThenDie(path, GetParam().Point);
  ASSERT_EQ(WaitForKill(child), SIGKILL);
  bool mounted = false;
  std::map<std::string, std::string> files = MountAndRead(path, mounted);
  ASSERT_TRUE(mounted);
  EXPECT_EQ(files, OldFiles());
}

INSTANTIATE_TEST_SUITE_P(Points, PakKilledWriter,
                         ::testing::Values(KillCase{"AfterMount", KillPoint::AfterMount},
                                           KillCase{"MidFirstFile", KillPoint::MidFirstFile},
                                           KillCase{"BetweenFiles", KillPoint::BetweenFiles},
                                           KillCase{"MidSecondFile", KillPoint::MidSecondFile},
                                           KillCase{"AfterMkdirOnly", KillPoint::AfterMkdirOnly}),
                         [](const auto& info) { return std::string(info.param.Name); });

std::string CycleFileName(int cycle) { return "cycle" + std::to_string(cycle); }
std::string CycleContents(int cycle) { return Pattern(30000 + cycle * 7, 100 + cycle); }

// The child mounts, adds one file, and unmounts, over and over, telling the
// parent after each completed unmount. The parent kills it at some moment.
class PakKilledAtRandom : public ::testing::TestWithParam<int> {};

TEST_P(PakKilledAtRandom, EveryCompletedUnmountSurvivesAndNothingIsTorn) {
  TempDir dir;
  std::string path = MakeArchiveWithOldFiles(dir);
  int pipeEnds[2];
  ASSERT_EQ(pipe(pipeEnds), 0);
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    close(pipeEnds[0]);
    for (int cycle = 1; cycle <= 400; ++cycle) {
      auto archive = OpenArchive(path);
      if (!MountAt(*archive, "/c", 1)) _exit(2);
      AddFile(archive->Root, CycleFileName(cycle), CycleContents(cycle));
      if (!archive->Umount(0)) _exit(3);
      if (write(pipeEnds[1], &cycle, sizeof cycle) != sizeof cycle) _exit(4);
    }
    _exit(0);
  }
  close(pipeEnds[1]);
  std::mt19937 random(static_cast<unsigned>(GetParam()));
  int wanted = 1 + GetParam() % 3, completed = 0, got = 0;
  while (completed < wanted && read(pipeEnds[0], &got, sizeof got) == sizeof got) completed = got;
  // Somewhere inside the next cycle (or a few later).
  usleep(static_cast<useconds_t>(random() % 4000));
  kill(child, SIGKILL);
  int status = 0;
  waitpid(child, &status, 0);
  while (read(pipeEnds[0], &got, sizeof got) == sizeof got) completed = got;
  close(pipeEnds[0]);

  bool mounted = false;
  std::map<std::string, std::string> files = MountAndRead(path, mounted);
  ASSERT_TRUE(mounted);
  for (const auto& [name, contents] : OldFiles()) EXPECT_EQ(files[name], contents) << name;
  // Every cycle the child reported is there; at most the one it was in may be too.
  int present = 0;
  while (files.count(CycleFileName(present + 1))) ++present;
  EXPECT_GE(present, completed);
  EXPECT_LE(present, completed + 1);
  EXPECT_EQ(files.size(), OldFiles().size() + present);
  for (int cycle = 1; cycle <= present; ++cycle)
    EXPECT_EQ(files[CycleFileName(cycle)], CycleContents(cycle)) << cycle;
}

INSTANTIATE_TEST_SUITE_P(Seeds, PakKilledAtRandom, ::testing::Range(1, 9));

}  // namespace
