// The two size limits, checked before any byte is written: 2,147,483,647
// bytes per file, 4 GiB per archive (on sparse files and archives near them).
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string>
#include <vector>

#include "PakArchiveTestSupport.h"

namespace {

using namespace paktest;

std::uint64_t HostSize(const std::string& path) {
  struct stat info;
  return stat(path.c_str(), &info) == 0 ? static_cast<std::uint64_t>(info.st_size) : 0;
}

// Bytes at both ends of a large file, where its header and its tree lie.
Bytes Ends(const std::string& path) {
  Bytes ends(2 * 4096, 0);
  std::FILE* file = std::fopen(path.c_str(), "rb");
  if (file == nullptr) return Bytes();
  const bool read = std::fread(ends.data(), 1, 4096, file) == 4096 &&
                    fseeko(file, -4096, SEEK_END) == 0 &&
                    std::fread(ends.data() + 4096, 1, 4096, file) == 4096;
  std::fclose(file);
  return read ? ends : Bytes();
}

void MakeSparseFile(const std::string& path, long long size) {
  std::FILE* file = std::fopen(path.c_str(), "wb");
  ASSERT_NE(file, nullptr);
  EXPECT_EQ(ftruncate(fileno(file), size), 0);
  std::fclose(file);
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
  MakeSparseFile(source, 2147483648LL);  // one byte past the limit
  const Bytes before = ReadFileBytes(path);
  ASSERT_EQ(bwfMount(("pak://" + bwtest::UrlPathOf(path)).c_str(), "/limit", 1), 0);
  EXPECT_EQ(bwfCopy(("plain://" + bwtest::UrlPathOf(source)).c_str(), "pak:///limit/sparse.bin", 0),
            -14);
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

// ---- the 4 GiB limit of an archive, on sparse archives near it ----------------

// An archive holding files of the given sizes whose data is a hole in the
// file, so it takes next to no disk however large it is.
std::string SparseArchive(const TempDir& dir, const std::vector<std::uint32_t>& sizes) {
  const std::string path = CreateEmptyArchive(dir, "sparse.pak");
  auto archive = OpenArchive(path);
  // Mounted where the tests mount it: the root's stored name is the mount point's.
  EXPECT_TRUE(MountAt(*archive, "/big", 1));
  std::uint32_t offset = archive->DataSize;
  for (std::size_t index = 0; index < sizes.size(); ++index) {
    auto* file = new PakFile(archive->Root, ("file" + std::to_string(index)).c_str());
    EXPECT_TRUE(archive->Root->FileTable->Insert(file));
    file->SetMode(bwfOM_read);
    file->DataOffset = offset;
    file->FileSize = sizes[index];
    offset += sizes[index];
  }
  archive->DataSize = offset;
  archive->TreeOffset = archive->DataStart + offset;
  archive->Modified = true;
  EXPECT_TRUE(archive->Umount(0));
  return path;
}

// The tree's bytes in an archive whose tree is the last thing in the file.
std::uint64_t TreeBytesOnDisk(const std::string& path) {
  auto archive = OpenArchive(path);
  return HostSize(path) - archive->TreeOffset;
}

constexpr std::uint64_t kLargestOffset = 4294967295u;
// What a new file named "new.bin" adds to the tree: its entry header, its
// FileBlock and its name.
constexpr std::uint64_t kNewEntryBytes = 30 + 49 + 7;

struct CopyNearTheLimit {
  const char* name;
  std::vector<std::uint32_t> archiveFiles;  // empty: the archive leaves `room` bytes free
  std::uint64_t room;
  long long sourceSize;  // 0: room + pastRoom
  long long pastRoom;
  int result;
  bool entriesFirst;  // a 1-byte file "a" and a directory "dir" are added before
};

// What the entries added first take: a's byte, then its entry and the directory's.
constexpr std::uint64_t kEntriesFirstBytes = 1 + (30 + 49 + 1) + (30 + 25 + 3 + 2 * 20);

void PrintTo(const CopyNearTheLimit& copy, std::ostream* out) { *out << copy.name; }

class PakArchiveLimit : public ::testing::TestWithParam<CopyNearTheLimit> {};

TEST_P(PakArchiveLimit, ACopyIsRefusedWithItsOwnCodeBeforeAnyByteIsWritten) {
  const CopyNearTheLimit& copy = GetParam();
  TempDir dir;
  std::vector<std::uint32_t> sizes = copy.archiveFiles;
  if (sizes.empty()) {
    // Two files, the second sized so that the archive, then the new data,
    // then the new tree (the old one and the new entry) leave exactly `room`
    // bytes below the last offset. A writing mount appends after the old tree.
    sizes = {2147483647u, 0};
    const std::string probe = SparseArchive(dir, sizes);
    const std::uint64_t probeSize = HostSize(probe);
    const std::uint64_t tree = TreeBytesOnDisk(probe);
    ASSERT_EQ(unlink(probe.c_str()), 0);
    sizes[1] = static_cast<std::uint32_t>(kLargestOffset - probeSize - (tree + kNewEntryBytes) -
                                          copy.room - (copy.entriesFirst ? kEntriesFirstBytes : 0));
  }
  const std::string path = SparseArchive(dir, sizes);
  const std::uint64_t room = copy.archiveFiles.empty() ? copy.room
                                                       : kLargestOffset - HostSize(path) -
                                                             TreeBytesOnDisk(path) - kNewEntryBytes;
  const long long sourceSize =
      copy.sourceSize != 0 ? copy.sourceSize : static_cast<long long>(room) + copy.pastRoom;
  const std::string source = dir.File("new.bin");
  MakeSparseFile(source, sourceSize);
  const std::uint64_t sizeBefore = HostSize(path);
  const Bytes endsBefore = Ends(path);

  ASSERT_EQ(bwfMount(("pak://" + bwtest::UrlPathOf(path)).c_str(), "/big", 1), 0);
  int filesBefore = 2;
  if (copy.entriesFirst) {
    const std::string small = dir.File("a");
    WriteFileBytes(small, Bytes(1, 'a'));
    ASSERT_EQ(bwfCopy(("plain://" + bwtest::UrlPathOf(small)).c_str(), "pak:///big/a", 0), 0);
    ASSERT_EQ(bwfMkdir("pak:///big/dir", 0), 0);
    filesBefore = 3;
  }
  const std::uint64_t sizeBeforeCopy = HostSize(path);
  EXPECT_EQ(bwfCopy(("plain://" + bwtest::UrlPathOf(source)).c_str(), "pak:///big/new.bin", 0),
            copy.result);
  if (copy.result != 0) {
    EXPECT_EQ(HostSize(path), sizeBeforeCopy) << "bytes were written before the refusal";
    bwfStatInfo info{};
    EXPECT_NE(bwfStat("pak:///big/new.bin", &info), 0);
  }
  ASSERT_EQ(bwfUmount("/big", 0), 0);
  if (copy.result != 0 && !copy.entriesFirst) {
    EXPECT_EQ(HostSize(path), sizeBefore);
    EXPECT_TRUE(Ends(path) == endsBefore) << "the archive changed";
  } else if (copy.result == 0) {
    // Data and tree end exactly at the last offset the format can hold.
    EXPECT_EQ(HostSize(path), kLargestOffset);
  }
  // Still an archive that mounts to grow, with what it held.
  auto archive = OpenArchive(path);
  ASSERT_TRUE(MountAt(*archive, "/check", 1));
  EXPECT_EQ(archive->Root->FileTable->GetCount(), filesBefore + (copy.result == 0 ? 1 : 0));
  EXPECT_EQ(archive->Root->FileTable->Find("file1")->GetSize(), static_cast<int>(sizes[1]));
  EXPECT_TRUE(archive->Umount(0));
}

INSTANTIATE_TEST_SUITE_P(
    Copies, PakArchiveLimit,
    ::testing::Values(
        // 4,147,484,057 bytes of files and a 200 MB copy.
        CopyNearTheLimit{"FarPast", {2147483647u, 2000000000u}, 0, 200000000, 0, -23, false},
        CopyNearTheLimit{"OneBytePast", {}, 40000, 0, 1, -23, false},
        CopyNearTheLimit{"ExactlyFilling", {}, 40000, 0, 0, 0, false},
        // The room left counts what entries made in the same mount add to the tree.
        CopyNearTheLimit{"OneBytePastAfterNewEntries", {}, 40000, 0, 1, -23, true},
        CopyNearTheLimit{"ExactlyFillingAfterNewEntries", {}, 40000, 0, 0, 0, true}),
    [](const ::testing::TestParamInfo<CopyNearTheLimit>& info) { return info.param.name; });

TEST(PakArchiveLimitStream, AWriteThatWouldCrossIsRefusedWholeWithEFBIG) {
  TempDir dir;
  const std::string path = SparseArchive(dir, {2147483647u, 2147470000u});
  const std::uint64_t sizeBefore = HostSize(path);
  auto archive = OpenArchive(path);
  ASSERT_TRUE(MountAt(*archive, "/big", 1));
  auto* file = new PakFile(archive->Root, "new.bin");
  ASSERT_TRUE(archive->Root->FileTable->Insert(file));
  bwfFILE* stream = file->Open(bwfOM_write);
  ASSERT_NE(stream, nullptr);
  const std::uint64_t room = kLargestOffset - (archive->DataStart + archive->DataSize);
  const std::string block(static_cast<std::size_t>(room) + 1, 'x');
  EXPECT_EQ(bwfWrite(block.data(), 1, block.size(), stream), 0u);
  EXPECT_EQ(stream->Error, EFBIG);
  EXPECT_EQ(file->GetSize(), 0);
  file->Close(stream);
  delete stream;
  EXPECT_EQ(HostSize(path), sizeBefore) << "bytes were written before the refusal";
  EXPECT_TRUE(archive->Umount(0));
}

}  // namespace
