// Compaction: archives written by many mounts stay within twice what they
// hold, a compaction on request leaves exactly the live bytes, and a mounted
// archive is refused while others may be mounted.
#include <gtest/gtest.h>

#include <map>
#include <string>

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
  EXPECT_EQ(Names(dir.File("")), std::vector<std::string>{"tree.pak"});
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
  EXPECT_EQ(Names(dir.File("")), std::vector<std::string>{"tree.pak"});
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

}  // namespace
