// Writes that fail on a small tmpfs that fills up under a writable mount: a
// failed copy leaves no entry that looks whole, a failed write-back is
// reported, and the archive on disk is always a whole one.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <map>

#include "PakArchiveTestSupport.h"

namespace {

using namespace paktest;

class PakFullDisk : public ::testing::Test {
 protected:
  void SetUp() override {
    disk_ = dir_.File("disk");
    ASSERT_EQ(mkdir(disk_.c_str(), 0700), 0);
    if (mount("tmpfs", disk_.c_str(), "tmpfs", 0, "size=262144") != 0) {
      const int error = errno;
      rmdir(disk_.c_str());
      GTEST_SKIP() << "cannot mount a tmpfs here: " << std::strerror(error);
    }
    mounted_ = true;
  }
  void TearDown() override {
    bwfUmount("/full", 0);
    if (mounted_) umount2(disk_.c_str(), MNT_DETACH);
    rmdir(disk_.c_str());
  }

  // An archive on the small disk holding two files.
  std::string OldArchive() {
    std::string path = disk_ + "/a.pak";
    EXPECT_EQ(bwfCreatePak(path.c_str(), 0, nullptr, nullptr, 0, 0), 0);
    WriteBackFiles(path, "/setup", {{"one", Pattern(3000, 1)}, {"two", Pattern(5, 2)}});
    return path;
  }

  static std::map<std::string, std::string> FilesOf(const std::string& path) {
    std::map<std::string, std::string> files;
    auto archive = OpenArchive(path);
    if (!MountAt(*archive, "/check", 0)) return files;
    FileIterator walk(archive->Root);
    for (walk.Reset(); !walk.AtEnd(); walk.Next())
      files[walk.Get()->GetName()] = ReadAll(walk.Get());
    archive->Umount(0);
    return files;
  }

  // Fills what is left of the disk.
  void FillTheDisk() {
    std::FILE* filler = std::fopen((disk_ + "/filler").c_str(), "wb");
    ASSERT_NE(filler, nullptr);
    std::string block(4096, 'f');
    while (std::fwrite(block.data(), 1, block.size(), filler) == block.size()) {
    }
    std::fclose(filler);
  }

  TempDir dir_;
  std::string disk_;
  bool mounted_ = false;
};

TEST_F(PakFullDisk, ACopyThatFailsPartWayLeavesNoEntryAndTheArchiveWhole) {
  const std::string path = OldArchive();
  const auto before = FilesOf(path);
  ASSERT_EQ(before.size(), 2u);
  const std::string source = dir_.File("big.bin");
  WriteFileBytes(source, Bytes(600 * 1024, 7));
  ASSERT_EQ(bwfMount(("pak://" + path).c_str(), "/full", 1), 0);
  EXPECT_NE(bwfCopy(("plain://" + source).c_str(), "pak:///full/big.bin", 0), 0);
  bwfStatInfo info{};
  EXPECT_NE(bwfStat("pak:///full/big.bin", &info), 0) << "size " << info.Size;
  // The write-back may fit in what the failed copy gave up, or fail and say so.
  const int unmounted = bwfUmount("/full", 0);
  EXPECT_TRUE(unmounted == 0 || unmounted == -1) << unmounted;
  EXPECT_TRUE(FilesOf(path) == before);
}

TEST_F(PakFullDisk, AFailedWriteBackIsReportedAndTheOldArchiveStays) {
  const std::string path = OldArchive();
  const auto before = FilesOf(path);
  ASSERT_EQ(bwfMount(("pak://" + path).c_str(), "/full", 1), 0);
  const std::string source = dir_.File("small.bin");
  WriteFileBytes(source, Bytes(10000, 9));
  ASSERT_EQ(bwfCopy(("plain://" + source).c_str(), "pak:///full/small.bin", 0), 0);
  // A tree of some 20 KB, more than the file's last page can take.
  for (int index = 0; index < 200; ++index) {
    const std::string directory = "pak:///full/directory" + std::to_string(index);
    ASSERT_EQ(bwfMkdir(directory.c_str(), 0), 0);
  }
  FillTheDisk();
  EXPECT_EQ(bwfUmount("/full", 0), -1);
  EXPECT_TRUE(FilesOf(path) == before);
  // With room again, the archive, still mounted, writes itself back whole.
  ASSERT_EQ(unlink((disk_ + "/filler").c_str()), 0);
  ASSERT_EQ(bwfUmount("/full", 0), 0);
  auto after = before;
  after["small.bin"] = std::string(10000, 9);
  EXPECT_TRUE(FilesOf(path) == after);
  auto archive = OpenArchive(path);
  ASSERT_TRUE(MountAt(*archive, "/check", 0));
  EXPECT_EQ(archive->Root->DirTable->GetCount(), 200);
}

}  // namespace
