// The directory and metadata functions: listings of host directories and of
// the virtual tree, stat, mkdir, chmod and chdir, with their result codes.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "BrindleFile/DirEntry.h"
#include "BrindleFile/FileGlobalData.h"
#include "BrindleFile/URLInfo.h"
#include "BrindleFile/VfsApiFixtures.h"
#include "BrindleFile/VfsApiHostTree.h"
#include "BrindleFile/VfsApiPakReader.h"
#include "brindlewick/file.h"

namespace {
using bw::internal::Directory;
using bw::internal::FileGlobalData;
using bw::internal::URLInfo;
using bwtest::ListNames;
using bwtest::MakeGenericPath;
using bwtest::PlainUrl;
using bwtest::ScratchDirectory;
using bwtest::StatOf;
using Names = std::vector<std::string>;

// Clears one validity flag of the current directory for the length of a test.
class CwdFlagOff {
 public:
  // Flag is a pointer to member, so one guard serves both PlainCwdValid and VirtCwdValid. The old
  // value is saved before the flag is cleared, and the destructor writes it back even when a
  // failed ASSERT leaves the test early. The state is shared by the whole process, so a flag left
  // false would change later tests.
  explicit CwdFlagOff(bool FileGlobalData::*flag) : Flag(flag) {
    FileGlobalData* state = FileGlobalData::Instance();
    Saved = state->*Flag;
    state->*Flag = false;
  }
  ~CwdFlagOff() { FileGlobalData::Instance()->*Flag = Saved; }

 private:
  bool FileGlobalData::*Flag;
  bool Saved;
};

// ---- Host listings --------------------------------------------------------

class HostListing : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(scratch.Path.empty());
    // The names are created out of order, so a sorted listing can't come from creation order
    // alone. Each file holds its own name as content, which is why a later test expects 5 bytes
    // for a.txt.
    for (const char* name : {"b.txt", "a.txt", "C", "ab"})
      bwtest::WriteHostFile(scratch / name, name);
    ASSERT_EQ(mkdir((scratch / "sub").c_str(), 0755), 0);
  }
  ScratchDirectory scratch;
};

// A host listing starts with ".." but gives no "." entry. Its records have NameOwned 1, while
// those of the virtual tree have 0.
TEST_F(HostListing, ReportsParentThenEntriesInByteOrderAndCountsThem) {
  bwfDIR* listing = bwfOpenDir(PlainUrl(scratch.Path).c_str());
  ASSERT_NE(listing, nullptr);
  EXPECT_EQ(listing->FS, 1);
  // The scratch path goes to URL form and back, so the comparison is with the native spelling the
  // library should produce, not with the string the fixture holds.
  EXPECT_EQ(listing->Path, bwtest::NativePathOf(bwtest::UrlPathOf(scratch.Path)));
  Names names;
  while (bwfStatInfo* entry = bwfReadDir(listing)) {
    EXPECT_EQ(entry->NameOwned, 1);
    EXPECT_EQ(entry->FSType, 1);
    names.push_back(entry->Name);
  }
  // Byte order puts capitals before small letters, so "C" (0x43) comes before "a.txt" (0x61).
  // "a.txt" comes before "ab" because '.' (0x2E) is less than 'b' (0x62). A locale-aware or
  // case-blind sort would give another order.
  EXPECT_EQ(names, (Names{"..", "C", "a.txt", "ab", "b.txt", "sub"}));
  // Six is "..", the four files and "sub": the position counts the entries handed out, the parent
  // included.
  EXPECT_EQ(bwfTellDir(listing), 6);
  EXPECT_EQ(bwfReadDir(listing), nullptr);
  EXPECT_EQ(bwfTellDir(listing), 6) << "reading past the end counts nothing";
  EXPECT_EQ(bwfCloseDir(listing), 0);
}

TEST_F(HostListing, EntryRecordsCarryTypeSizeAndModeFromTheOwnerBits) {
  bwtest::WriteHostFile(scratch / "locked", std::string(321, 'l'));
  // Mode 0444 takes the owner's write bit away, so the record must show read alone. The files left
  // at their default and the 0755 directory show read and write.
  ASSERT_EQ(chmod((scratch / "locked").c_str(), 0444), 0);
  bwfDIR* listing = bwfOpenDir(PlainUrl(scratch.Path).c_str());
  ASSERT_NE(listing, nullptr);
  struct Seen {
    int type, mode, size;
  };
  std::vector<std::pair<std::string, Seen>> seen;
  while (bwfStatInfo* entry = bwfReadDir(listing)) {
    // The values are copied out while the handle is open, so the checks below don't use records
    // after bwfCloseDir.
    seen.push_back({entry->Name, {entry->Type, entry->Mode, entry->Size}});
  }
  bwfCloseDir(listing);
  // The checks in the loop run only for names that turn up. These flags make the test fail if one
  // of the three entries is missing, instead of passing with nothing checked.
  bool sawLocked = false, sawSub = false, sawFile = false;
  for (const auto& [name, info] : seen) {
    if (name == "locked") {
      sawLocked = true;
      EXPECT_EQ(info.type, 1);
      EXPECT_EQ(info.mode, bwfOM_read);
      EXPECT_EQ(info.size, 321);
    } else if (name == "sub") {
      sawSub = true;
      EXPECT_EQ(info.type, 2);
      // A host directory reports just read and write here, without the bwfOM_dir bit that
      // directories of the virtual tree carry.
      EXPECT_EQ(info.mode, bwfOM_read | bwfOM_write);
    } else if (name == "a.txt") {
      sawFile = true;
      EXPECT_EQ(info.type, 1);
      EXPECT_EQ(info.mode, bwfOM_read | bwfOM_write);
      EXPECT_EQ(info.size, 5);
    }
  }
  EXPECT_TRUE(sawLocked && sawSub && sawFile);
}

TEST_F(HostListing, SeekRestartsAtThePositionAndRewindGivesTheFirstEntryAgain) {
  bwfDIR* listing = bwfOpenDir(PlainUrl(scratch.Path).c_str());
  ASSERT_NE(listing, nullptr);
  // Reading to the end first means the seek has to go backwards, from 6 to 3.
  while (bwfReadDir(listing)) {
  }
  // Positions count from 0 with the parent included: 0 is "..", 1 "C", 2 "a.txt", 3 "ab". The next
  // read therefore gives "ab".
  bwfSeekDir(listing, 3);
  EXPECT_EQ(bwfTellDir(listing), 3);
  bwfStatInfo* entry = bwfReadDir(listing);
  ASSERT_NE(entry, nullptr);
  EXPECT_STREQ(entry->Name, "ab");
  bwfRewindDir(listing);
  EXPECT_EQ(bwfTellDir(listing), 0);
  entry = bwfReadDir(listing);
  ASSERT_NE(entry, nullptr);
  EXPECT_STREQ(entry->Name, "..");
  bwfCloseDir(listing);
}

TEST_F(HostListing, SeekPastTheEndLeavesTheHandleAsItWas) {
  bwfDIR* listing = bwfOpenDir(PlainUrl(scratch.Path).c_str());
  ASSERT_NE(listing, nullptr);
  ASSERT_NE(bwfReadDir(listing), nullptr);
  ASSERT_NE(bwfReadDir(listing), nullptr);
  bwfSeekDir(listing, 6);  // exactly the number of entries: allowed, nothing left to read
  EXPECT_EQ(bwfTellDir(listing), 6);
  EXPECT_EQ(bwfReadDir(listing), nullptr);
  // Position 2 is set first so that a refused seek can be told from one that clamps or resets.
  // After the seeks to 7 and -1 the position is still 2, and the next read gives "a.txt".
  bwfSeekDir(listing, 2);
  bwfSeekDir(listing, 7);  // one too many: refused
  EXPECT_EQ(bwfTellDir(listing), 2);
  bwfSeekDir(listing, -1);
  EXPECT_EQ(bwfTellDir(listing), 2);
  bwfStatInfo* entry = bwfReadDir(listing);
  ASSERT_NE(entry, nullptr);
  EXPECT_STREQ(entry->Name, "a.txt");
  bwfCloseDir(listing);
}

// For a missing host directory the open itself doesn't fail. A caller gets a handle whose first
// read gives null, so it looks the same as an empty listing, and the handle still has to be
// closed.
TEST(HostListingOpen, MissingDirectoryGivesAHandleThatReadsNothing) {
  ScratchDirectory scratch;
  bwfDIR* listing = bwfOpenDir(PlainUrl(scratch / "missing").c_str());
  ASSERT_NE(listing, nullptr);
  EXPECT_EQ(bwfReadDir(listing), nullptr);
  EXPECT_EQ(bwfCloseDir(listing), 0);
}

// pathLength is the length of the whole host path, not of its last name; listed says whether the
// open should give a handle.
struct LengthCase {
  int pathLength;
  bool listed;
};

class HostListingPathLength : public ::testing::TestWithParam<LengthCase> {};

TEST_P(HostListingPathLength, PathsLongerThan257CharactersAreRefused) {
  ScratchDirectory scratch;
  // The name fills what the scratch path and one slash leave over. With a scratch path of 30
  // characters and a wanted length of 257, the name gets 257 - 30 - 1 = 226 characters.
  const int nameLength = GetParam().pathLength - static_cast<int>(scratch.Path.size()) - 1;
  ASSERT_GT(nameLength, 0);
  // Common file systems limit a single name to 255 bytes, so a longer one would make mkdir fail
  // before the library's own limit is reached.
  ASSERT_LE(nameLength, 255);
  const std::string path = scratch / std::string(nameLength, 'd');
  // The directory really exists, so a null handle for 258 characters can only come from the
  // length. Length 257 is the last one accepted.
  ASSERT_EQ(mkdir(path.c_str(), 0755), 0);
  bwfDIR* listing = bwfOpenDir(PlainUrl(path).c_str());
  EXPECT_EQ(listing != nullptr, GetParam().listed);
  if (listing) bwfCloseDir(listing);
}

INSTANTIATE_TEST_SUITE_P(Lengths, HostListingPathLength,
                         ::testing::Values(LengthCase{200, true}, LengthCase{257, true},
                                           LengthCase{258, false}));

TEST(HostListingOpen, RelativePlainUrlNeedsAValidHostCurrentDirectory) {
  // With the flag off there is no base to resolve "somewhere" against, so the open gives null,
  // unlike a missing absolute directory, which still gives a handle.
  CwdFlagOff plainCwd(&FileGlobalData::PlainCwdValid);
  EXPECT_EQ(bwfOpenDir("plain://somewhere"), nullptr);
}

TEST(DirectoryHandles, HandleOfAnotherKindIsRefused) {
  // The handle has kind 99, while the listings in these tests have 1, 2 or 4. It lives on the
  // stack, so bwfCloseDir must refuse it before it releases anything. The seek to 3 leaves nothing
  // behind either: the position is still 0.
  bwfDIR foreign{99, 0, nullptr, nullptr, nullptr};
  EXPECT_EQ(bwfCloseDir(&foreign), -1);
  EXPECT_EQ(bwfReadDir(&foreign), nullptr);
  bwfSeekDir(&foreign, 3);
  EXPECT_EQ(bwfTellDir(&foreign), 0);
  EXPECT_EQ(bwfCloseDir(nullptr), -1);
}

// ---- Listings of the virtual tree ------------------------------------------

class VirtualListing : public ::testing::Test {
 protected:
  void SetUp() override {
    // The virtual tree outlives a single test, so each test gets a base path of its own. The first
    // MakeGenericPath call also makes the base, and b, a, c are added out of order so that name
    // order has to come from the tree.
    base = bwtest::UniqueVirtualPath("vlist");
    ASSERT_NE(MakeGenericPath(base + "/b"), nullptr);
    ASSERT_NE(MakeGenericPath(base + "/a"), nullptr);
    ASSERT_NE(MakeGenericPath(base + "/c"), nullptr);
  }
  std::string base;
};

// Unlike a host listing, this one has no ".." entry and a null Path. NameOwned 0 means the names
// belong to the tree, so a caller must not release them.
TEST_F(VirtualListing, GivesSubdirectoriesInNameOrderThenNull) {
  bwfDIR* listing = bwfOpenDir(("virt://" + base).c_str());
  ASSERT_NE(listing, nullptr);
  EXPECT_EQ(listing->FS, 4);
  EXPECT_EQ(listing->Path, nullptr);
  Names names;
  while (bwfStatInfo* entry = bwfReadDir(listing)) {
    EXPECT_EQ(entry->NameOwned, 0);
    EXPECT_EQ(entry->Type, 2);
    EXPECT_EQ(entry->FSType, 4);
    EXPECT_EQ(entry->Mode, bwfOM_dir | bwfOM_read);
    names.push_back(entry->Name);
  }
  EXPECT_EQ(names, (Names{"a", "b", "c"}));
  EXPECT_EQ(bwfTellDir(listing), 3);
  EXPECT_EQ(bwfCloseDir(listing), 0);
}

TEST_F(VirtualListing, SeekPastTheEndStopsAtTheLastEntry) {
  bwfDIR* listing = bwfOpenDir(("virt://" + base).c_str());
  ASSERT_NE(listing, nullptr);
  // A seek too far is clamped here: 5 becomes 3, the number of entries. A host listing refuses
  // such a seek and keeps its old position, so code that uses both can't rely on one behaviour.
  bwfSeekDir(listing, 5);
  EXPECT_EQ(bwfTellDir(listing), 3);
  EXPECT_EQ(bwfReadDir(listing), nullptr);
  bwfSeekDir(listing, 1);
  EXPECT_EQ(bwfTellDir(listing), 1);
  bwfStatInfo* entry = bwfReadDir(listing);
  ASSERT_NE(entry, nullptr);
  EXPECT_STREQ(entry->Name, "b");
  bwfRewindDir(listing);
  entry = bwfReadDir(listing);
  ASSERT_NE(entry, nullptr);
  EXPECT_STREQ(entry->Name, "a");
  bwfCloseDir(listing);
}

TEST_F(VirtualListing, PakSchemeRefusesAGenericDirectoryThatVirtLists) {
  EXPECT_EQ(bwfOpenDir(("pak://" + base).c_str()), nullptr);
  EXPECT_EQ(ListNames("virt://" + base), (Names{"a", "b", "c"}));
  EXPECT_EQ(ListNames(base), (Names{"a", "b", "c"}))
      << "without scheme a directory the host lacks is looked up in the tree";
  EXPECT_EQ(bwfOpenDir(("virt://" + base + "/none").c_str()), nullptr);
}

TEST_F(VirtualListing, RelativeUrlNeedsAValidVirtualCurrentDirectory) {
  CwdFlagOff virtualCwd(&FileGlobalData::VirtCwdValid);
  EXPECT_EQ(bwfOpenDir("virt://x"), nullptr);
  EXPECT_EQ(bwfOpenDir("pak://x"), nullptr);
  bwfDIR* absolute = bwfOpenDir(("virt://" + base).c_str());
  EXPECT_NE(absolute, nullptr) << "absolute URLs need no CWD";
  if (absolute) bwfCloseDir(absolute);
}

TEST(DirectoryHandles, UnservedSchemesGiveNoListing) {
  EXPECT_EQ(bwfOpenDir("ftp://host/dir"), nullptr);
  EXPECT_EQ(bwfOpenDir("http://host/dir"), nullptr);
}

// ---- Stat -----------------------------------------------------------------

TEST(PlainStat, ReportsDirectoriesAndFilesWithModesFromTheOwnerBits) {
  // The two files differ in size as well as in mode (42 and 7 bytes), so a record mixed up with
  // the other file's would show.
  ScratchDirectory scratch;
  bwtest::WriteHostFile(scratch / "rw.bin", std::string(42, 'x'));
  bwtest::WriteHostFile(scratch / "ro.bin", std::string(7, 'y'));
  ASSERT_EQ(chmod((scratch / "ro.bin").c_str(), 0444), 0);

  auto directory = StatOf(PlainUrl(scratch.Path));
  ASSERT_EQ(directory.Result, 0);
  EXPECT_EQ(directory.Info.Type, 2);
  EXPECT_EQ(directory.Info.FSType, 1);
  EXPECT_EQ(directory.Info.NameOwned, 1);
  const std::string url = bwtest::UrlPathOf(scratch.Path);
  // The substring starts at the last slash and keeps it, so the name gets a slash in front as
  // well: for "/tmp/abc" both sides are "/abc". The record's name is the last step of the path
  // only.
  EXPECT_EQ("/" + directory.Name, url.substr(url.rfind('/')));

  auto writable = StatOf(PlainUrl(scratch / "rw.bin"));
  ASSERT_EQ(writable.Result, 0);
  EXPECT_EQ(writable.Info.Type, 1);
  EXPECT_EQ(writable.Info.Mode, bwfOM_read | bwfOM_write);
  EXPECT_EQ(writable.Info.Size, 42);
  EXPECT_EQ(writable.Name, "rw.bin");
  EXPECT_GT(writable.Info.MTime, 0);

  auto readOnly = StatOf(PlainUrl(scratch / "ro.bin"));
  ASSERT_EQ(readOnly.Result, 0);
  EXPECT_EQ(readOnly.Info.Mode, bwfOM_read);
  EXPECT_EQ(readOnly.Info.Size, 7);
}

TEST(PlainStat, MissingEntryGivesMinusOneAndClearsTheCallersName) {
  ScratchDirectory scratch;
  bwfStatInfo info{};
  // The old name is a stack array marked as owned. A stat that released the pointer rather than
  // just overwriting it would break here, so a caller who reuses a record must release an owned
  // name first.
  char keep[] = "caller's";
  info.Name = keep;
  info.NameOwned = 1;
  EXPECT_EQ(bwfStat(PlainUrl(scratch / "absent").c_str(), &info), -1);
  EXPECT_EQ(info.Name, nullptr);
  EXPECT_EQ(info.NameOwned, 0);
  EXPECT_EQ(bwfLStat(PlainUrl(scratch / "absent").c_str(), &info), -1);
  EXPECT_EQ(bwfStat(PlainUrl(scratch.Path).c_str(), nullptr), -1);
}

// A plain stat that succeeds allocates the name, so the caller releases it with ::operator delete,
// as the last line does.
TEST(PlainStat, LStatAnswersAsStat) {
  ScratchDirectory scratch;
  bwtest::WriteHostFile(scratch / "f", "abc");
  bwfStatInfo info{};
  ASSERT_EQ(bwfLStat(PlainUrl(scratch / "f").c_str(), &info), 0);
  EXPECT_EQ(info.Size, 3);
  EXPECT_EQ(info.Type, 1);
  ::operator delete(info.Name);
}

TEST(VirtualStat, GenericDirectoryIsVirtButNotPak) {
  const std::string base = bwtest::UniqueVirtualPath("vstat");
  Directory* made = MakeGenericPath(base + "/inner");
  ASSERT_NE(made, nullptr);
  auto virtualStat = StatOf("virt://" + base + "/inner");
  ASSERT_EQ(virtualStat.Result, 0);
  EXPECT_EQ(virtualStat.Info.Type, 2);
  EXPECT_EQ(virtualStat.Info.FSType, 4);
  EXPECT_EQ(virtualStat.Info.Mode, 20);
  EXPECT_EQ(virtualStat.Info.NameOwned, 0);
  EXPECT_EQ(virtualStat.Name, "inner");
  EXPECT_EQ(StatOf("pak://" + base + "/inner").Result, -1);
  EXPECT_EQ(StatOf(base + "/inner").Result, 0) << "no scheme: host first, then the tree";
  EXPECT_EQ(StatOf("virt://" + base + "/nothing").Result, -1);
  EXPECT_EQ(StatOf("ftp://host/x").Result, -1);
}

TEST(VirtualStat, NameOfAVirtualEntryIsTheEntrysOwn) {
  const std::string base = bwtest::UniqueVirtualPath("vname");
  Directory* made = MakeGenericPath(base);
  ASSERT_NE(made, nullptr);
  bwfStatInfo info{};
  ASSERT_EQ(bwfStat(("virt://" + base).c_str(), &info), 0);
  // This compares the pointers, not the text: the record refers to the directory's own string. It
  // must not be released, and it is only good while the directory exists.
  EXPECT_EQ(info.Name, made->GetName());
  EXPECT_EQ(info.NameOwned, 0);
}

// ---- Listings, stat, mkdir and chmod inside a mounted pak -------------------

class InsidePak : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(scratch.Path.empty());
    pakPath = scratch / "p.pak";
    // The directories and the files are both given in reverse name order. The sizes, 3 and 300
    // bytes, tell the files apart.
    bwtest::BuildPak(pakPath, {"zdir", "adir"},
                     {{"b.txt", "bee"}, {"a.txt", std::string(300, 'a')}});
  }
  ScratchDirectory scratch;
  std::string pakPath;
};

TEST_F(InsidePak, ListingGivesSubdirectoriesFirstThenFilesAsPakEntries) {
  // The last argument chooses the mount: 0 is read-only, 1 lets the archive be changed. The mount
  // point is new for each test, so mounts don't meet in the shared tree.
  bwtest::MountedPak pak(pakPath, bwtest::UniqueVirtualPath("inpak"), 0);
  ASSERT_EQ(pak.Result, 0);
  bwfDIR* listing = bwfOpenDir(pak.Url().c_str());
  ASSERT_NE(listing, nullptr);
  EXPECT_EQ(listing->FS, 2);
  std::vector<std::pair<std::string, int>> seen;
  while (bwfStatInfo* entry = bwfReadDir(listing)) {
    EXPECT_EQ(entry->FSType, 2);
    EXPECT_EQ(entry->NameOwned, 0);
    seen.emplace_back(entry->Name, entry->Type);
  }
  bwfCloseDir(listing);
  ASSERT_EQ(seen.size(), 4u);
  // The archive's tables keep their own order; only "directories first" is fixed.
  EXPECT_EQ(seen[0].second, 2);
  EXPECT_EQ(seen[1].second, 2);
  EXPECT_EQ(seen[2].second, 1);
  EXPECT_EQ(seen[3].second, 1);
  // Sorting within each group takes the archive's table order out of the comparison, while the
  // type checks above still hold directories before files.
  std::vector<std::string> directories{seen[0].first, seen[1].first};
  std::vector<std::string> files{seen[2].first, seen[3].first};
  std::sort(directories.begin(), directories.end());
  std::sort(files.begin(), files.end());
  EXPECT_EQ(directories, (Names{"adir", "zdir"}));
  EXPECT_EQ(files, (Names{"a.txt", "b.txt"}));
  EXPECT_EQ(ListNames("virt://" + pak.MountPoint).size(), 4u) << "virt:// reaches pak entries too";
}

TEST_F(InsidePak, StatOfAPakFileReportsItsSizeModeAndItsOwnName) {
  bwtest::MountedPak pak(pakPath, bwtest::UniqueVirtualPath("inpak"), 0);
  ASSERT_EQ(pak.Result, 0);
  bwfStatInfo info{};
  ASSERT_EQ(bwfStat(pak.Url("a.txt").c_str(), &info), 0);
  EXPECT_EQ(info.Type, 1);
  EXPECT_EQ(info.FSType, 2);
  EXPECT_EQ(info.Size, 300);
  EXPECT_EQ(info.Mode, bwfOM_read);
  EXPECT_EQ(info.NameOwned, 0);
  EXPECT_STREQ(info.Name, "a.txt");
  EXPECT_EQ(StatOf(pak.Url("adir")).Info.Type, 2);
  EXPECT_EQ(StatOf(pak.Url("missing")).Result, -1);
  // As text, "a.txt/.." would reduce to the mount point, which exists. The result -1 shows that
  // the path is walked step by step and stops at the file.
  EXPECT_EQ(StatOf(pak.Url("a.txt/..")).Result, -1) << "a file is no directory step";
}

// relative is appended below the mount point, label becomes part of the test's name, and expected
// is the exact result of bwfMkdir.
struct PakMkdirCase {
  const char* label;
  const char* relative;
  int mode;
  int expected;
};

// InsidePak already derives from ::testing::Test. TestWithParam would bring in that base a second
// time, so only the parameter interface is added.
class PakMkdir : public InsidePak, public ::testing::WithParamInterface<PakMkdirCase> {};

TEST_P(PakMkdir, WritableArchiveTakesNewDirectoriesWithTheirOwnCodes) {
  bwtest::MountedPak pak(pakPath, bwtest::UniqueVirtualPath("mkpak"), 1);
  ASSERT_EQ(pak.Result, 0);
  const std::string url = pak.Url(GetParam().relative);
  EXPECT_EQ(bwfMkdir(url.c_str(), GetParam().mode), GetParam().expected);
  if (GetParam().expected == 0) {
    auto made = StatOf(url);
    EXPECT_EQ(made.Info.Type, 2);
    EXPECT_EQ(made.Info.FSType, 2);
    // Both successful cases end with 28, whether the call asked for 28 or passed 0 and took the
    // default.
    EXPECT_EQ(made.Info.Mode, 28);
  }
  // Unmounting has to come before the archive is read again, because the reader below looks at the
  // file on the host and not at the mounted tree.
  EXPECT_EQ(pak.Unmount(), 0) << "whatever mkdir did, the archive can be written back";
  auto stored = bwtest::IndependentPakReader::Read(pakPath);
  EXPECT_EQ(stored.Files.size(), 2u);
  // The sum covers both places where a case may make "new". A success stores one of them, so for
  // "adir/new" it is 1 + 0; a refused call must leave neither in the file.
  EXPECT_EQ(
      stored.Directories.count(std::string("adir/") + "new") + stored.Directories.count("new"),
      GetParam().expected == 0 ? 1u : 0u);
}

// The codes tell the failing step: -11 for a mode that is not accepted, -13 for a name already
// taken or made of dots, -5 for a parent that is missing or is a file.
INSTANTIATE_TEST_SUITE_P(Codes, PakMkdir,
                         ::testing::Values(PakMkdirCase{"NewWithDefaultMode", "new", 0, 0},
                                           PakMkdirCase{"NewWithFullMode", "adir/new", 28, 0},
                                           PakMkdirCase{"ReadOnlyModeRefused", "new", 20, -11},
                                           PakMkdirCase{"ExistingName", "adir", 0, -13},
                                           PakMkdirCase{"NameOfAFile", "a.txt", 0, -13},
                                           PakMkdirCase{"DotName", "adir/.", 0, -13},
                                           PakMkdirCase{"DotDotName", "adir/..", 0, -13},
                                           PakMkdirCase{"MissingParent", "nothing/new", 0, -5},
                                           PakMkdirCase{"ParentIsAFile", "a.txt/new", 0, -5}),
                         [](const ::testing::TestParamInfo<PakMkdirCase>& info) {
                           // GoogleTest wants names that are unique and made of letters, digits
                           // and underscores, so the labels have no spaces or slashes.
                           return std::string(info.param.label);
                         });

TEST_F(InsidePak, GenericDirectoryIsNeverMadeInsideAnArchive) {
  bwtest::MountedPak pak(pakPath, bwtest::UniqueVirtualPath("mkvirt"), 1);
  ASSERT_EQ(pak.Result, 0);
  EXPECT_EQ(bwfMkdir(("virt://" + pak.MountPoint + "/new").c_str(), 0), -6);
  EXPECT_EQ(StatOf(pak.Url("new")).Result, -1);
  EXPECT_EQ(pak.Unmount(), 0);
}

TEST_F(InsidePak, ReadOnlyArchiveRefusesNewDirectories) {
  bwtest::MountedPak pak(pakPath, bwtest::UniqueVirtualPath("mkro"), 0);
  ASSERT_EQ(pak.Result, 0);
  EXPECT_EQ(bwfMkdir(pak.Url("new").c_str(), 0), -8);
  EXPECT_EQ(bwfMkdir((pak.MountPoint + "/new").c_str(), 0), -12) << "no scheme";
}

TEST_F(InsidePak, ChmodPassesTheModeToTheEntry) {
  bwtest::MountedPak pak(pakPath, bwtest::UniqueVirtualPath("chpak"), 1);
  ASSERT_EQ(pak.Result, 0);
  // Setting the mode the file already has succeeds, adding write gives -5, and an entry that isn't
  // there gives -4. The directory accepts 28, the mode new directories in an archive get.
  EXPECT_EQ(bwfChmod(pak.Url("a.txt").c_str(), bwfOM_read), 0);
  EXPECT_EQ(bwfChmod(pak.Url("a.txt").c_str(), bwfOM_read | bwfOM_write), -5)
      << "a stored file never becomes writable again";
  EXPECT_EQ(bwfChmod(pak.Url("adir").c_str(), 28), 0);
  EXPECT_EQ(bwfChmod(pak.Url("none").c_str(), 4), -4);
}

// ---- Mkdir, chmod, chdir ----------------------------------------------------

TEST(PlainMkdir, CreatesTheHostDirectoryAndPassesOnTheHostsResult) {
  ScratchDirectory scratch;
  EXPECT_EQ(bwfMkdir(PlainUrl(scratch / "new").c_str(), 0), 0);
  struct stat status;
  ASSERT_EQ(stat((scratch / "new").c_str(), &status), 0);
  EXPECT_TRUE(S_ISDIR(status.st_mode));
  EXPECT_EQ(bwfMkdir(PlainUrl(scratch / "new").c_str(), 0), -1) << "exists already";
  // Only the last step of the path is made. "no" doesn't exist, so the host's mkdir fails and
  // parents are not filled in.
  EXPECT_EQ(bwfMkdir(PlainUrl(scratch / "no/parent").c_str(), 0), -1);
}

struct VirtualMkdirCase {
  const char* label;
  // The base path is known only when the test runs, but the table is built before that. Each case
  // therefore holds a function that puts the URL together from the base; lambdas without captures
  // convert to this pointer type.
  std::string (*url)(const std::string& base);
  int expected;
};

class VirtualMkdir : public ::testing::TestWithParam<VirtualMkdirCase> {};

TEST_P(VirtualMkdir, RefusesWithTheCodeOfTheFailingStep) {
  const std::string base = bwtest::UniqueVirtualPath("vmk");
  // Only "generic" is made below the base, so "x" in the first case is the missing parent, and the
  // other cases have a parent that exists and fail for another reason.
  ASSERT_NE(MakeGenericPath(base + "/generic"), nullptr);
  EXPECT_EQ(bwfMkdir(GetParam().url(base).c_str(), 0), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Codes, VirtualMkdir,
    ::testing::Values(
        VirtualMkdirCase{"MissingParent",
                         [](const std::string& b) { return "virt://" + b + "/x/y"; }, -5},
        VirtualMkdirCase{"GenericParentIsNeverWritable",
                         [](const std::string& b) { return "virt://" + b + "/generic/y"; }, -6},
        VirtualMkdirCase{"PakUnderAGenericDirectory",
                         [](const std::string& b) { return "pak://" + b + "/generic/y"; }, -8},
        VirtualMkdirCase{"NoSchemeIsNotAVirtualFileSystem",
                         [](const std::string& b) { return b + "/generic/y"; }, -12},
        VirtualMkdirCase{"UnservedScheme",
                         [](const std::string& b) { return "ftp://" + b + "/generic/y"; }, -12}),
    [](const ::testing::TestParamInfo<VirtualMkdirCase>& info) {
      return std::string(info.param.label);
    });

TEST(VirtualMkdir, RelativeUrlWithoutVirtualCurrentDirectoryGivesMinusFour) {
  // The refusal comes from the missing base for the relative URL, so it has its own code, -4,
  // rather than the -5 of a parent that wasn't found.
  CwdFlagOff virtualCwd(&FileGlobalData::VirtCwdValid);
  EXPECT_EQ(bwfMkdir("pak://rel/new", 0), -4);
}

TEST(Chmod, GenericDirectoryAcceptsOnlyItsOwnMode) {
  const std::string base = bwtest::UniqueVirtualPath("vchmod");
  ASSERT_NE(MakeGenericPath(base), nullptr);
  // 20 is the mode stat reports for a generic directory, so setting it again succeeds and changes
  // nothing; a different mode such as 28 gives -5.
  EXPECT_EQ(bwfChmod(("virt://" + base).c_str(), 20), 0);
  EXPECT_EQ(bwfChmod(("virt://" + base).c_str(), 28), -5);
  EXPECT_EQ(bwfChmod(("virt://" + base + "/none").c_str(), 20), -4);
  EXPECT_EQ(bwfChmod(base.c_str(), 20), -6) << "no scheme is refused";
  EXPECT_EQ(bwfChmod("http://host/x", 20), -6);
}

TEST(Chmod, RelativeVirtualUrlWithoutCurrentDirectoryChangesNothing) {
  CwdFlagOff virtualCwd(&FileGlobalData::VirtCwdValid);
  // The result is 0 here, whereas bwfMkdir gives -4 and bwfOpenDir null under the same condition.
  // A caller can't take 0 from a relative URL as proof that an entry was found.
  EXPECT_EQ(bwfChmod("virt://anything", 28), 0);
}

TEST(Chmod, PlainFileGainsAndLosesWritePermission) {
  ScratchDirectory scratch;
  const std::string path = scratch / "f";
  bwtest::WriteHostFile(path, "");
  // The group's write bit is set on purpose: going from 0664 to 0444 shows that bwfOM_read clears
  // write for the group too, not just for the owner.
  ASSERT_EQ(chmod(path.c_str(), 0664), 0);
  EXPECT_EQ(bwfChmod(PlainUrl(path).c_str(), bwfOM_read), 0);
  EXPECT_EQ(StatOf(PlainUrl(path)).Info.Mode, bwfOM_read);
  struct stat status;
  ASSERT_EQ(stat(path.c_str(), &status), 0);
  // The mask drops the file type bits that st_mode also carries, leaving the permissions alone.
  EXPECT_EQ(status.st_mode & 0777, 0444u);
  EXPECT_EQ(bwfChmod(PlainUrl(path).c_str(), bwfOM_read | bwfOM_write), 0);
  EXPECT_EQ(StatOf(PlainUrl(path)).Info.Mode, bwfOM_read | bwfOM_write);
  EXPECT_EQ(bwfChmod(PlainUrl(scratch / "absent").c_str(), bwfOM_read), -1);
}

TEST(Chdir, ExistingHostPathBecomesTheCurrentDirectory) {
  ScratchDirectory scratch;
  char previous[4096];
  // bwfChdir moves the current directory of the whole process, so the old one is kept to go back
  // to at the end.
  ASSERT_NE(getcwd(previous, sizeof previous), nullptr);
  ASSERT_EQ(mkdir((scratch / "here").c_str(), 0755), 0);
  bwtest::WriteHostFile(scratch / "here/x.txt", "12345");
  // bwfChdir is given a path in URL form but without a scheme. One successful call makes both the
  // plain and the virtual current directory valid.
  ASSERT_EQ(bwfChdir(bwtest::UrlPathOf(scratch / "here").c_str()), 0);
  FileGlobalData* state = FileGlobalData::Instance();
  EXPECT_TRUE(state->PlainCwdValid);
  EXPECT_TRUE(state->VirtCwdValid);
  EXPECT_EQ(StatOf("plain://x.txt").Info.Size, 5) << "relative URLs resolve against it";
  ASSERT_EQ(bwfChdir(bwtest::UrlPathOf(previous).c_str()), 0);
  // After the way back, the same relative URL finds nothing. The size seen before therefore came
  // from the changed directory and not from a file that was there from the start.
  EXPECT_EQ(StatOf("plain://x.txt").Result, -1);
}

}  // namespace
