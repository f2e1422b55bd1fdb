// What mounting leaves behind, measured by counting every live heap byte of
// this program: cycles of mount and unmount, and refused mounts, hold no more
// memory after many rounds than after a few; a mount point the current
// directory or an open listing still points into is kept until they let go.
#include <gtest/gtest.h>
#include <malloc.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <new>
#include <string>

#include "BrindleFile/VfsApiFixtures.h"
#include "HostUrlPath.h"
#include "LiveHeapCounter.h"
#include "brindlewick/file.h"

using bwtest::liveHeapBytes;

namespace {

using bwtest::ScratchDirectory;

class MountCycles : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(scratch.Path.empty());
    pakPath = scratch / "game.pak";
    otherPakPath = scratch / "other.pak";
    bwtest::BuildPak(pakPath, {"maps"}, {{"readme.txt", "hello"}});
    bwtest::BuildPak(otherPakPath, {}, {{"other.txt", "x"}});
    source = "pak://" + bwtest::UrlPathOf(pakPath);
    point = bwtest::UniqueVirtualPath("cycle") + "/data/game";
  }

  // Bytes still held after `rounds` more rounds than a warm-up of 20.
  template <class Round>
  long long GrowthOver(int rounds, Round round) {
    for (int warmUp = 0; warmUp < 20; ++warmUp) round();
    const long long before = liveHeapBytes.load();
    for (int index = 0; index < rounds; ++index) round();
    return liveHeapBytes.load() - before;
  }

  ScratchDirectory scratch;
  std::string pakPath, otherPakPath, source, point;
};

// 2000 rounds that each kept a directory or a list entry would hold at least
// 16 KB; the bound allows for a container's spare capacity only.
constexpr long long kAllowedGrowth = 1024;

TEST_F(MountCycles, MountAndUnmountHoldNothingMore) {
  const long long growth = GrowthOver(2000, [&] {
    ASSERT_EQ(bwfMount(source.c_str(), point.c_str(), 0), 0);
    ASSERT_EQ(bwfUmount(point.c_str(), 0), 0);
  });
  EXPECT_LE(growth, kAllowedGrowth);
}

// Refused after the mount point was prepared (the source is no archive) and
// before (the mount point is in use).
TEST_F(MountCycles, RefusedMountsHoldNothingMore) {
  const std::string notAnArchive = scratch / "notes.txt";
  bwtest::WriteHostFile(notAnArchive, "not an archive");
  long long growth = GrowthOver(2000, [&] {
    ASSERT_EQ(bwfMount(("pak://" + bwtest::UrlPathOf(notAnArchive)).c_str(), point.c_str(), 0), -1);
  });
  EXPECT_LE(growth, kAllowedGrowth);
  ASSERT_EQ(bwfMount(source.c_str(), point.c_str(), 0), 0);
  growth = GrowthOver(2000, [&] {
    ASSERT_EQ(bwfMount(("pak://" + bwtest::UrlPathOf(otherPakPath)).c_str(), point.c_str(), 0), -1);
  });
  EXPECT_LE(growth, kAllowedGrowth);
  EXPECT_EQ(bwfUmount(point.c_str(), 0), 0);
}

// The current directory and an open listing may point into the mount point
// a mount takes out of the tree: it is released only once they have moved on
// or closed (AddressSanitizer sees a release that comes too early).
TEST_F(MountCycles, AMountPointInUseIsReleasedWhenNothingPointsIntoIt) {
  char original[4096];
  ASSERT_NE(getcwd(original, sizeof original), nullptr);

  // Going there creates the directory in the tree.
  ASSERT_EQ(bwfChdir(("virt://" + point).c_str()), 0);
  bwfDIR* listing = bwfOpenDir(("virt://" + point).c_str());
  ASSERT_NE(listing, nullptr);
  ASSERT_EQ(bwfMount(source.c_str(), point.c_str(), 0), 0);
  ASSERT_EQ(bwfUmount(point.c_str(), 0), 0);
  // Still readable: an empty directory.
  EXPECT_EQ(bwfReadDir(listing), nullptr);
  EXPECT_EQ(bwfCloseDir(listing), 0);
  ASSERT_EQ(bwfChdir(("plain://" + bwtest::UrlPathOf(std::string(original))).c_str()), 0);
  // Nothing points into it any more: the next cycles hold nothing more.
  const long long growth = GrowthOver(200, [&] {
    ASSERT_EQ(bwfMount(source.c_str(), point.c_str(), 0), 0);
    ASSERT_EQ(bwfUmount(point.c_str(), 0), 0);
  });
  EXPECT_LE(growth, kAllowedGrowth);
}

}  // namespace
