// Writes that fail: a small tmpfs that fills up under a writable mount, and
// the two size limits (2,147,483,647 bytes per file, 4 GiB per archive). A
// failed copy leaves no entry that looks whole, a failed write-back is
// reported, and the archive on disk is always a whole one.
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

// ---- the limits, checked before any byte is written -----------------------------

TEST(PakWriteLimits, AFileCannotPassTheStreamSizeLimit) {
  TempDir dir;
  auto archive = OpenArchive(CreateEmptyArchive(dir, "limit.pak"));
  ASSERT_TRUE(MountAt(*archive, "/limit", 1));
  auto* file = new PakFile(archive->Root, "huge");
  ASSERT_TRUE(archive->Root->FileTable->Insert(file));
  bwfFILE* stream = file->Open(bwfOM_write);
  ASSERT_NE(stream, nullptr);
  const std::uint32_t dataSize = archive->DataSize;
  char byte = 'x';
  // Refused whole: the buffer (one byte) is never read.
  EXPECT_EQ(file->Write(&byte, 1, 2147483648u, 0), 0u);
  EXPECT_EQ(stream->Error, EFBIG);
  EXPECT_EQ(file->GetSize(), 0);
  EXPECT_EQ(archive->DataSize, dataSize);
  EXPECT_EQ(file->Write(&byte, 1, 1, 0), 1u);
  file->Close(stream);
  delete stream;
  EXPECT_TRUE(archive->Umount(0));
}

TEST(PakWriteLimits, ACopyOfAHostFileLargerThanAnEntryIsRefusedBeforeWriting) {
  TempDir dir;
  const std::string path = CreateEmptyArchive(dir, "limit.pak");
  const std::string source = dir.File("sparse.bin");
  std::FILE* sparse = std::fopen(source.c_str(), "wb");
  ASSERT_NE(sparse, nullptr);
  ASSERT_EQ(ftruncate(fileno(sparse), 2147483648LL), 0);  // one byte past the limit
  std::fclose(sparse);
  const Bytes before = ReadFileBytes(path);
  ASSERT_EQ(bwfMount(("pak://" + path).c_str(), "/limit", 1), 0);
  EXPECT_EQ(bwfCopy(("plain://" + source).c_str(), "pak:///limit/sparse.bin", 0), -14);
  bwfStatInfo info{};
  EXPECT_NE(bwfStat("pak:///limit/sparse.bin", &info), 0);
  EXPECT_EQ(bwfUmount("/limit", 0), 0);
  EXPECT_EQ(ReadFileBytes(path), before);
}

TEST(PakWriteLimits, TheArchiveCannotPass4GiB) {
  TempDir dir;
  auto archive = OpenArchive(CreateEmptyArchive(dir, "limit.pak"));
  ASSERT_TRUE(MountAt(*archive, "/limit", 1));
  const std::uint32_t dataSize = archive->DataSize;
  const std::int64_t last = static_cast<std::int64_t>(UINT32_MAX) - archive->DataStart - 4;
  char bytes[8] = {};
  EXPECT_EQ(archive->WriteData(bytes, 1, 8, last), 0u);
  EXPECT_EQ(archive->GetLastWriteError(), EFBIG);
  EXPECT_EQ(archive->DataSize, dataSize);
  EXPECT_EQ(archive->WriteData(bytes, 1, 8, -1), 8u);
  EXPECT_EQ(archive->GetLastWriteError(), 0);
  EXPECT_TRUE(archive->Umount(0));
  EXPECT_LT(ReadFileBytes(dir.File("limit.pak")).size(), 1000u);
}

}  // namespace
