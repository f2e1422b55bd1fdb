// What a mount holds in memory, measured by counting every live heap byte of
// this program and what the pak files' pool holds: a small archive, honest or hostile (empty
// directories that claim large tables), never makes a mount hold more than 8 times its size plus
// 256 KB, at its peak or afterwards.
#include <gtest/gtest.h>
#include <malloc.h>

#include <atomic>
#include <cstdlib>
#include <new>
#include <string>

#include "LiveHeapCounter.h"
#include "PakArchiveTestSupport.h"

using bwtest::liveHeapBytes;
using bwtest::peakHeapBytes;

namespace {

using namespace paktest;

// An archive whose root holds `count` empty directories (each holding
// `filesEach` empty files), written by the library itself.
std::string MakeDirectories(const TempDir& dir, int count, int filesEach) {
  std::string path = CreateEmptyArchive(dir, "dirs.pak");
  auto archive = OpenArchive(path);
  EXPECT_TRUE(MountAt(*archive, "/m", 1));
  for (int index = 0; index < count; ++index) {
    PakDirectory* sub = AddDirectory(archive->Root, "d" + std::to_string(index));
    for (int file = 0; file < filesEach; ++file) AddFile(sub, "f" + std::to_string(file), "");
  }
  EXPECT_TRUE(archive->Umount(0));
  return path;
}

// Every table header of `tableSize` slots with `entries` entries is made to
// claim `claimed` slots: what a hostile writer would do to cost memory.
void InflateTables(const std::string& path, std::uint32_t tableSize, std::uint32_t entries,
                   std::uint32_t claimed) {
  Bytes bytes = ReadFileBytes(path);
  ByteBuilder pattern;
  pattern.TableHeader(tableSize, entries);
  const Bytes& needle = pattern.Get();
  for (std::size_t at = 0; at + needle.size() <= bytes.size(); ++at) {
    if (!std::equal(needle.begin(), needle.end(), bytes.begin() + at)) continue;
    for (int i = 0; i < 4; ++i) bytes[at + 4 + i] = static_cast<unsigned char>(claimed >> (8 * i));
  }
  WriteFileBytes(path, bytes);
}

struct MemoryCase {
  const char* Name;
  int Directories;
  int FilesEach;
  // Table rewrite applied to the written archive (claimed 0: none).
  std::uint32_t TableSize, Entries, Claimed;
};

class PakMountMemory : public ::testing::TestWithParam<MemoryCase> {};

TEST_P(PakMountMemory, HoldsAtMostEightTimesTheArchivePlus256K) {
  const MemoryCase& param = GetParam();
  TempDir dir;
  std::string path = MakeDirectories(dir, param.Directories, param.FilesEach);
  if (param.Claimed != 0) InflateTables(path, param.TableSize, param.Entries, param.Claimed);
  const long long archiveSize = static_cast<long long>(ReadFileBytes(path).size());
  const long long allowed = 8 * archiveSize + 256 * 1024;

  auto archive = OpenArchive(path);
  const long long before = liveHeapBytes.load();
  const long long pooledBefore = static_cast<long long>(PakFile::PooledBytes());
  peakHeapBytes = before;
  const bool mounted = MountAt(*archive, "/m", 0);
  // The files' pool only grows while a tree is read, so what it holds after
  // a mount is also its most.
  const long long pooled = static_cast<long long>(PakFile::PooledBytes()) - pooledBefore;
  const long long peak = peakHeapBytes.load() - before + pooled;
  const long long held = liveHeapBytes.load() - before + pooled;
  EXPECT_LE(peak, allowed) << "archive of " << archiveSize << " bytes, mounted: " << mounted;
  EXPECT_LE(held, allowed);
  // An archive the library wrote itself always mounts.
  if (param.Claimed == 0) {
    EXPECT_TRUE(mounted);
  }
  if (mounted) {
    EXPECT_TRUE(archive->Umount(0));
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PakMountMemory,
    ::testing::Values(MemoryCase{"Honest200EmptyDirectories", 200, 0, 0, 0, 0},
                      MemoryCase{"Honest5000EmptyDirectories", 5000, 0, 0, 0, 0},
                      MemoryCase{"Honest2000DirectoriesOfOneFile", 2000, 1, 0, 0, 0},
                      MemoryCase{"Empty200ClaimingSixtyFourSlots", 200, 0, 1, 0, 64},
                      MemoryCase{"Empty5000ClaimingSixtyFourSlots", 5000, 0, 1, 0, 64},
                      MemoryCase{"OneFile5000ClaimingThirtyThreeSlots", 5000, 1, 1, 1, 33}),
    [](const auto& info) { return std::string(info.param.Name); });

}  // namespace
