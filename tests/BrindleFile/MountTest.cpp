// Mounting and unmounting pak archives: where the root appears in the tree,
// the table of mounts with its limit and slot reuse, matching by source or
// mount point, flags, and that failures leave the tree and table as they were.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "BrindleFile/DirEntry.h"
#include "BrindleFile/FileGlobalData.h"
#include "BrindleFile/GenericDir.h"
#include "BrindleFile/TestSupport.h"
#include "BrindleFile/URLInfo.h"
#include "BrindleFile/VFSInterface.h"
#include "BrindleFile/VfsApiFixtures.h"
#include "BrindleFile/VfsApiHostTree.h"
#include "BrindleFile/pak/PakArchive.h"
#include "HostUrlPath.h"
#include "brindlewick/file.h"

namespace {
using bw::internal::Directory;
using bw::internal::FileGlobalData;
using bw::internal::kMaxMounts;
using bw::internal::URLInfo;
using bwtest::ListNames;
using bwtest::MakeGenericPath;
using bwtest::MountedPak;
using bwtest::ScratchDirectory;
using bwtest::StatOf;
using Names = std::vector<std::string>;

// Looks the directory up in the global tree itself, past the public API, so a test can compare
// Directory addresses and tell an entry that stayed from one that was taken out and made anew.
Directory* FindVirtualDir(const std::string& path) {
  URLInfo url(path.c_str());
  return FileGlobalData::Instance()->Root->FindDir(url);
}

// Walks the whole table instead of stopping at the first null, because an unmount leaves a hole
// between used slots. Parsed URLs are compared, not texts. The result is -1 when no slot holds the
// mount point.
int SlotMountedAt(const std::string& mountPoint) {
  URLInfo url(mountPoint.c_str());
  FileGlobalData* state = FileGlobalData::Instance();
  for (int slot = 0; slot < kMaxMounts; ++slot) {
    if (state->MountPoints[slot] && state->MountPoints[slot]->Equals(url)) return slot;
  }
  return -1;
}

// Gives each test its own scratch directory with a fresh game.pak: one directory, maps, holding
// level1.map ("L1"), and readme.txt ("hello") beside it. That is why the listings of a mounted
// root below expect exactly maps and readme.txt.
class Mounting : public ::testing::Test {
 protected:
  void SetUp() override {
    // A fatal failure in SetUp keeps the test body from running, so no test builds its pak under
    // an empty path.
    ASSERT_FALSE(scratch.Path.empty());
    pakPath = scratch / "game.pak";
    bwtest::BuildPak(pakPath, {"maps"}, {{"readme.txt", "hello"}, {"maps/level1.map", "L1"}});
  }
  ScratchDirectory scratch;
  std::string pakPath;
};

TEST_F(Mounting, RootTakesThePlaceOfTheMountPointCreatingItsParents) {
  const std::string base = bwtest::UniqueVirtualPath("mnt");
  MountedPak pak(pakPath, base + "/data/game", 0);
  ASSERT_EQ(pak.Result, 0);
  auto parent = StatOf("virt://" + base + "/data");
  EXPECT_EQ(parent.Result, 0);
  // FSType tells who holds a directory: 4 for the parents the mount created on the way, 2 for the
  // root of the pak itself.
  EXPECT_EQ(parent.Info.FSType, 4);
  auto root = StatOf("virt://" + base + "/data/game");
  ASSERT_EQ(root.Result, 0);
  EXPECT_EQ(root.Info.FSType, 2);
  EXPECT_EQ(root.Name, "game") << "the root is named after the mount point";
  EXPECT_EQ(ListNames(pak.Url()), (Names{"maps", "readme.txt"}));
  EXPECT_EQ(bwtest::ReadThroughApi(pak.Url("maps/level1.map")), "L1");
  // The same archive answers without a scheme too, so a caller need not know that the path lies in
  // a pak.
  EXPECT_EQ(bwtest::ReadThroughApi(base + "/data/game/readme.txt"), "hello");
}

TEST_F(Mounting, UnmountTakesTheRootOutAndLeavesNoMountPointBehind) {
  const std::string base = bwtest::UniqueVirtualPath("mnt");
  MountedPak pak(pakPath, base + "/game", 0);
  ASSERT_EQ(pak.Result, 0);
  // Counts are compared with a value taken just before the step, since the table belongs to the
  // process-wide instance and a fixed number would depend on what else is mounted.
  const int countBefore = FileGlobalData::Instance()->MountCount;
  ASSERT_EQ(pak.Unmount(), 0);
  EXPECT_EQ(FileGlobalData::Instance()->MountCount, countBefore - 1);
  EXPECT_EQ(StatOf("virt://" + base + "/game").Result, -1);
  // Only the mounted root goes. The parent that the mount created stays in the tree as a plain
  // virtual directory.
  EXPECT_EQ(StatOf("virt://" + base).Result, 0);
}

TEST_F(Mounting, SecondArchiveAtTheSameMountPointIsRefused) {
  const std::string point = bwtest::UniqueVirtualPath("mnt");
  MountedPak first(pakPath, point, 0);
  ASSERT_EQ(first.Result, 0);
  const int countBefore = FileGlobalData::Instance()->MountCount;
  // The source is the same pak, but that is not the ground for the refusal: the test that fills
  // the table mounts one pak many times at different points. What clashes here is the mount point.
  EXPECT_EQ(bwfMount(("pak://" + bwtest::UrlPathOf(pakPath)).c_str(), point.c_str(), 0), -1);
  EXPECT_EQ(FileGlobalData::Instance()->MountCount, countBefore);
  EXPECT_EQ(ListNames(first.Url()), (Names{"maps", "readme.txt"})) << "the first stays usable";
}

// One way to name a source that cannot be mounted. The source is built by a function because the
// rows exist before any scratch directory does; the paths are known only once SetUp has run. A
// plain function pointer suffices as the lambdas capture nothing.
struct RefusedSourceCase {
  const char* label;
  std::string (*source)(const std::string& pakPath, const std::string& garbagePath);
};

class RefusedMount : public Mounting, public ::testing::WithParamInterface<RefusedSourceCase> {};

// The mount point exists before the attempt, with a child of its own, so a mount that replaced the
// directory and then failed would have something to lose. Comparing addresses also catches a
// directory that was rebuilt under the same name.
TEST_P(RefusedMount, LeavesTheMountPointDirectoryWhereItWas) {
  const std::string garbage = scratch / "garbage.pak";
  // The file exists and can be read, so this row fails on its content and not on a missing file.
  bwtest::WriteHostFile(garbage, std::string(300, 'G'));
  const std::string point = bwtest::UniqueVirtualPath("keep");
  Directory* mountPoint = MakeGenericPath(point);
  Directory* inner = MakeGenericPath(point + "/inner");
  ASSERT_NE(mountPoint, nullptr);
  ASSERT_NE(inner, nullptr);
  const int countBefore = FileGlobalData::Instance()->MountCount;
  EXPECT_EQ(bwfMount(GetParam().source(pakPath, garbage).c_str(), point.c_str(), 0), -1);
  EXPECT_EQ(FileGlobalData::Instance()->MountCount, countBefore);
  EXPECT_EQ(FindVirtualDir(point), mountPoint);
  EXPECT_EQ(FindVirtualDir(point + "/inner"), inner);
  // Finding the directory from above proves only the link downwards; this checks the link back up.
  // The cast gives both sides the same pointer type for the comparison.
  EXPECT_EQ(mountPoint->Parent, static_cast<Directory*>(FileGlobalData::Instance()->Root));
}

// The rows fail for different reasons: a scheme other than pak, no scheme at all, a file that is
// no archive, and a pak path with a suffix that makes it name nothing.
INSTANTIATE_TEST_SUITE_P(
    Sources, RefusedMount,
    ::testing::Values(RefusedSourceCase{"PlainSource",
                                        [](const std::string& pak, const std::string&) {
                                          return "plain://" + bwtest::UrlPathOf(pak);
                                        }},
                      RefusedSourceCase{"NoScheme", [](const std::string& pak,
                                                       const std::string&) { return pak; }},
                      RefusedSourceCase{"NotAnArchive",
                                        [](const std::string&, const std::string& bad) {
                                          return "pak://" + bwtest::UrlPathOf(bad);
                                        }},
                      RefusedSourceCase{"MissingArchive",
                                        [](const std::string& pak, const std::string&) {
                                          return "pak://" + bwtest::UrlPathOf(pak) + ".absent";
                                        }}),
    [](const ::testing::TestParamInfo<RefusedSourceCase>& info) {
      // The label becomes part of the test name, so it has to be unique and made of letters,
      // digits or underscores.
      return std::string(info.param.label);
    });

TEST_F(Mounting, FileInTheWayOfTheMountPointRefusesTheMount) {
  const std::string point = bwtest::UniqueVirtualPath("inway");
  MountedPak pak(pakPath, point, 0);
  ASSERT_EQ(pak.Result, 0);
  const int countBefore = FileGlobalData::Instance()->MountCount;
  // Here the last part of the mount point is a file inside the mounted archive. The next call puts
  // the file in the middle of the path, where a parent directory would have to be created.
  EXPECT_EQ(
      bwfMount(("pak://" + bwtest::UrlPathOf(pakPath)).c_str(), (point + "/readme.txt").c_str(), 0),
      -1);
  EXPECT_EQ(bwfMount(("pak://" + bwtest::UrlPathOf(pakPath)).c_str(),
                     (point + "/readme.txt/sub").c_str(), 0),
            -1);
  EXPECT_EQ(FileGlobalData::Instance()->MountCount, countBefore);
  EXPECT_EQ(ListNames(pak.Url()), (Names{"maps", "readme.txt"}));
  EXPECT_EQ(bwtest::ReadThroughApi(pak.Url("readme.txt")), "hello");
}

// Covers the root, a path ending in ".." and one ending in ".". None of these ends in a name that
// a mounted root could take over.
TEST_F(Mounting, MountPointsThatNameNoDirectoryOfTheirOwnAreRefused) {
  const std::string base = bwtest::UniqueVirtualPath("dots");
  Directory* kept = MakeGenericPath(base + "/x");
  ASSERT_NE(kept, nullptr);
  EXPECT_EQ(bwfMount(("pak://" + bwtest::UrlPathOf(pakPath)).c_str(), "/", 0), -1);
  EXPECT_EQ(bwfMount(("pak://" + bwtest::UrlPathOf(pakPath)).c_str(), (base + "/x/..").c_str(), 0),
            -1);
  EXPECT_EQ(bwfMount(("pak://" + bwtest::UrlPathOf(pakPath)).c_str(), (base + "/x/.").c_str(), 0),
            -1);
  EXPECT_EQ(FindVirtualDir(base + "/x"), kept);
  // Type 4 shows that no pak root was put at base, which is the directory that "/x/.." leads to.
  EXPECT_EQ(StatOf("virt://" + base).Info.FSType, 4);
}

TEST_F(Mounting, FlagsOtherThanWritableAndHighBitsNeverReachTheArchive) {
  const std::string base = bwtest::UniqueVirtualPath("flags");
  // 2 | 4 | 8 | 16 is 30, which sets several bits but not bit 1, the one that makes a mount
  // writable. The archive must therefore behave as if mounted with 0.
  MountedPak readOnly(pakPath, base + "/ro", 2 | 4 | 8 | 16);
  ASSERT_EQ(readOnly.Result, 0);
  // The two refusals have their own codes: making a directory gives -8, copying a file in gives
  // -21. Callers can tell them apart, so the exact values matter.
  EXPECT_EQ(bwfMkdir(readOnly.Url("new").c_str(), 0), -8);
  bwtest::WriteHostFile(scratch / "in.txt", "in");
  EXPECT_EQ(
      bwfCopy(bwtest::PlainUrl(scratch / "in.txt").c_str(), readOnly.Url("in.txt").c_str(), 0),
      -21);
  // The read-only mount ends first, so the writable one below is the only mount working on this
  // pak file.
  ASSERT_EQ(readOnly.Unmount(), 0);

  // 1 | 8 is 9: bit 1 grants writing and the extra 8 changes nothing.
  MountedPak writable(pakPath, base + "/rw", 1 | 8);
  ASSERT_EQ(writable.Result, 0);
  EXPECT_EQ(bwfMkdir(writable.Url("new").c_str(), 0), 0);
  EXPECT_EQ(
      bwfCopy(bwtest::PlainUrl(scratch / "in.txt").c_str(), writable.Url("in.txt").c_str(), 0), 0);
}

TEST_F(Mounting, UnmountMatchesTheSourceOrTheMountPointTypeIncluded) {
  const std::string point = bwtest::UniqueVirtualPath("match");
  MountedPak pak(pakPath, point, 0);
  ASSERT_EQ(pak.Result, 0);
  FileGlobalData* state = FileGlobalData::Instance();
  const int countBefore = state->MountCount;

  // An unmount that matches nothing still returns 0, so the result alone proves nothing and the
  // count is checked after each call.
  EXPECT_EQ(bwfUmount(("pak://" + point).c_str(), 0), 0) << "no mount point of type pak";
  EXPECT_EQ(state->MountCount, countBefore);
  EXPECT_EQ(bwfUmount(("/no/such/mount" + point).c_str(), 0), 0);
  EXPECT_EQ(state->MountCount, countBefore);
  EXPECT_EQ(ListNames(pak.Url()), (Names{"maps", "readme.txt"}));

  EXPECT_EQ(bwfUmount(("pak://" + bwtest::UrlPathOf(pakPath)).c_str(), 0), 0)
      << "by the source URL";
  EXPECT_EQ(state->MountCount, countBefore - 1);
  // The archive was unmounted by a direct call and not through the helper, so its Result is set by
  // hand to stop saying that a mount is in place.
  pak.Result = -1;

  MountedPak again(pakPath, point, 0);
  ASSERT_EQ(again.Result, 0);
  EXPECT_EQ(bwfUmount(("file://" + point + "/sub/..").c_str(), 0), 0) << "canonical forms compare";
  EXPECT_EQ(state->MountCount, countBefore - 1);
  again.Result = -1;
}

TEST_F(Mounting, RefusedUnmountKeepsTheArchiveMountedWithItsTree) {
  const std::string point = bwtest::UniqueVirtualPath("busy");
  MountedPak pak(pakPath, point, 0);
  ASSERT_EQ(pak.Result, 0);
  bwfFILE* open = bwfOpen(pak.Url("readme.txt").c_str(), "rb");
  ASSERT_NE(open, nullptr);
  const int countBefore = FileGlobalData::Instance()->MountCount;
  // The open stream still uses the archive's entries, so the unmount has to be refused and not
  // half done.
  EXPECT_EQ(bwfUmount(point.c_str(), 0), -1);
  EXPECT_EQ(FileGlobalData::Instance()->MountCount, countBefore);
  EXPECT_EQ(ListNames(pak.Url()), (Names{"maps", "readme.txt"}));
  char bytes[8] = {};
  // Eight bytes are asked for and the five of "hello" arrive, which shows that the stream still
  // works after the refused unmount.
  EXPECT_EQ(bwfRead(bytes, 1, sizeof bytes, open), 5u);
  // The order matters: closing the stream is what lets the unmount on the next line succeed.
  EXPECT_EQ(bwfClose(open), 0);
  EXPECT_EQ(pak.Unmount(), 0);
}

TEST_F(Mounting, ArchiveWithAMountInsideRefusesToUnmountUntilThatOneIsGone) {
  const std::string outerPath = scratch / "outer.pak";
  bwtest::BuildPak(outerPath, {"slot"}, {{"x", "outer"}});
  const std::string point = bwtest::UniqueVirtualPath("outer");
  // Mounted writable, so this archive is written back on unmount and the test can see what ended
  // up in it.
  MountedPak outer(outerPath, point, 1);
  ASSERT_EQ(outer.Result, 0);
  // The mount point lies inside the outer archive's own directory slot, so the inner root hangs in
  // the outer tree.
  MountedPak inner(pakPath, point + "/slot/inner", 0);
  ASSERT_EQ(inner.Result, 0);
  EXPECT_EQ(ListNames(inner.Url()), (Names{"maps", "readme.txt"}));
  EXPECT_EQ(bwfUmount(point.c_str(), 0), -1);
  EXPECT_EQ(ListNames(outer.Url()), (Names{"slot", "x"}));
  // Inner before outer: the outer archive can only go once no mount hangs below it.
  EXPECT_EQ(inner.Unmount(), 0);
  EXPECT_EQ(outer.Unmount(), 0);
  // Written back without anything of the inner archive in it.
  MountedPak reread(outerPath, point, 0);
  ASSERT_EQ(reread.Result, 0);
  // Not even the directory inner, made as a mount point within slot, was stored.
  EXPECT_EQ(ListNames(reread.Url("slot")), Names{});
}

TEST_F(Mounting, SixtyFourMountsFillTheTableAndAFreedSlotIsReusedFromTheFront) {
  FileGlobalData* state = FileGlobalData::Instance();
  const std::string base = bwtest::UniqueVirtualPath("many");
  std::vector<std::string> points;
  // Fills up to the limit from whatever count is there already, instead of assuming an empty
  // table.
  while (state->MountCount < kMaxMounts) {
    points.push_back(base + "/m" + std::to_string(points.size()));
    ASSERT_EQ(bwfMount(("pak://" + bwtest::UrlPathOf(pakPath)).c_str(), points.back().c_str(), 0),
              0)
        << points.size();
  }
  // With two or more points, points.size() / 2 is at least 1, so the point freed below is not the
  // first one mounted here. With 64 points it is index 32.
  ASSERT_GE(points.size(), 2u);
  const std::string overflow = base + "/overflow";
  EXPECT_EQ(bwfMount(("pak://" + bwtest::UrlPathOf(pakPath)).c_str(), overflow.c_str(), 0), -1);
  EXPECT_EQ(state->MountCount, kMaxMounts);
  EXPECT_EQ(StatOf("virt://" + overflow).Info.FSType, 4) << "the refused mount point stays";
  // The table has one entry more than the limit, and it stays null even when all slots are used.
  // The search for a free slot below relies on it to stop.
  EXPECT_EQ(state->MountedFS[kMaxMounts], nullptr);

  const std::string freed = points[points.size() / 2];
  // Has to be looked up before the unmount, which clears the slot's mount point and with it the
  // means of finding the slot.
  const int freedSlot = SlotMountedAt(freed);
  ASSERT_GE(freedSlot, 0);
  ASSERT_EQ(bwfUmount(freed.c_str(), 0), 0);
  EXPECT_EQ(state->MountedFS[freedSlot], nullptr);
  EXPECT_EQ(state->MountSources[freedSlot], nullptr);
  EXPECT_EQ(state->MountPoints[freedSlot], nullptr);
  // Scans from the front as the mount is expected to do. The table was full and one slot was
  // freed, so this is the freed slot.
  const int firstFree = [&] {
    int slot = 0;
    while (state->MountedFS[slot]) ++slot;
    return slot;
  }();
  ASSERT_EQ(bwfMount(("pak://" + bwtest::UrlPathOf(pakPath)).c_str(), overflow.c_str(), 0), 0);
  EXPECT_EQ(SlotMountedAt(overflow), firstFree);
  EXPECT_EQ(ListNames("pak://" + overflow), (Names{"maps", "readme.txt"}));

  // The freed point is swapped for the one now mounted. Otherwise the clean-up would miss overflow
  // without notice, since unmounting an unknown point also returns 0.
  points[points.size() / 2] = overflow;
  for (const std::string& point : points) EXPECT_EQ(bwfUmount(point.c_str(), 0), 0) << point;
}

TEST_F(Mounting, TableKeepsAbsoluteOwnCopiesOfBothUrls) {
  const std::string point = bwtest::UniqueVirtualPath("copies");
  std::string source = "pak://" + bwtest::UrlPathOf(pakPath);
  std::string mountPoint = point;
  // Mounts directly from two local strings, because the test has to overwrite the very texts it
  // passed in.
  ASSERT_EQ(bwfMount(source.c_str(), mountPoint.c_str(), 0), 0);
  const int slot = SlotMountedAt(point);
  ASSERT_GE(slot, 0);
  source.assign(source.size(), 'z');  // the table must not borrow the caller's texts
  mountPoint.assign(mountPoint.size(), 'z');
  FileGlobalData* state = FileGlobalData::Instance();
  EXPECT_TRUE(state->MountSources[slot]->Absolute);
  EXPECT_EQ(state->MountSources[slot]->FSType, bw::internal::kFSTypePak);
  EXPECT_EQ(state->MountPoints[slot]->Source, nullptr);
  // The URL is built anew from pakPath because source now holds nothing but the letter z.
  EXPECT_EQ(bwfUmount(("pak://" + bwtest::UrlPathOf(pakPath)).c_str(), 0), 0);
}

// The current directory and open listings keep pointing into the tree an
// unmount takes away: neither may be left on freed entries.
TEST_F(Mounting, CurrentDirectoryInsideAnUnmountedArchiveIsFoundAgainInTheTree) {
  // The current directory is shared state, so the guard is set up before anything changes it.
  bw::testing::ScopedCurrentDirectory keep;
  const std::string point = bwtest::UniqueVirtualPath("cwd");
  MountedPak pak(pakPath, point, 0);
  ASSERT_EQ(pak.Result, 0);
  ASSERT_EQ(bwfChdir((point + "/maps").c_str()), 0);
  // A virt URL without a leading slash starts at the current directory, here maps inside the
  // archive.
  EXPECT_EQ(StatOf("virt://level1.map").Result, 0);
  ASSERT_EQ(pak.Unmount(), 0);
  EXPECT_EQ(StatOf("virt://level1.map").Result, -1);
  EXPECT_EQ(ListNames("virt://."), Names{});
}

TEST_F(Mounting, OpenListingInsideTheArchiveRefusesTheUnmountUntilClosed) {
  const std::string point = bwtest::UniqueVirtualPath("listing");
  MountedPak pak(pakPath, point, 0);
  ASSERT_EQ(pak.Result, 0);
  bwfDIR* listing = bwfOpenDir(("pak://" + point + "/maps").c_str());
  ASSERT_NE(listing, nullptr);
  // An open listing holds the archive just as an open stream does. It must still deliver its
  // entries after the refusal.
  EXPECT_EQ(bwfUmount(point.c_str(), 0), -1);
  bwfStatInfo* entry = bwfReadDir(listing);
  ASSERT_NE(entry, nullptr);
  EXPECT_STREQ(entry->Name, "level1.map");
  EXPECT_EQ(bwfCloseDir(listing), 0);
  EXPECT_EQ(pak.Unmount(), 0);
}

TEST_F(Mounting, ListingOfTheParentSurvivesMountsAndUnmountsBelowIt) {
  const std::string base = bwtest::UniqueVirtualPath("parent");
  ASSERT_NE(MakeGenericPath(base + "/a"), nullptr);
  ASSERT_NE(MakeGenericPath(base + "/c"), nullptr);
  bwfDIR* listing = bwfOpenDir(("virt://" + base).c_str());
  ASSERT_NE(listing, nullptr);
  {
    // The inner scope limits the mount's life to the time the listing is open, so a root both
    // appears and disappears between opening the listing and reading it.
    MountedPak pak(pakPath, base + "/b", 0);
    ASSERT_EQ(pak.Result, 0);
    // Twenty more entries make the parent's set of children grow while the listing is open, so a
    // listing that held on to old storage would be caught.
    for (int more = 0; more < 20; ++more)
      ASSERT_NE(MakeGenericPath(base + "/z" + std::to_string(more)), nullptr);
  }
  std::vector<std::string> seen;
  while (bwfStatInfo* entry = bwfReadDir(listing)) seen.push_back(entry->Name);
  // Only a and c exist for the whole life of the listing, hence the lower bound of two and no
  // upper bound.
  EXPECT_GE(seen.size(), 2u);  // entries added or taken meanwhile may be missed or seen
  EXPECT_EQ(bwfCloseDir(listing), 0);
}

}  // namespace
