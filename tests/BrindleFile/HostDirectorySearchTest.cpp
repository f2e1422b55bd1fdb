// The host directory search the plain listing is built on: fixed order,
// metadata of each match, and what missing or refused paths give.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "BrindleFile/VfsApiHostTree.h"
#include "platform/host/DirectorySearch.h"

namespace {
using bw::internal::HostDirectoryMatch;
using bw::internal::HostDirectorySearch;
using bw::internal::HostEntryInfo;
using bwtest::ScratchDirectory;

// Creates real files and directories in a scratch directory and compares them with what the host
// layer reports. A search comes from Start, which gives null when the host refuses the path, and
// is then drained by calling Next until it returns false. AllNames does this for tests that care
// only about names; it uses the search up, beginning wherever it stands. Tests that also need
// metadata step through the matches themselves and rely on the fixed order to know which entry
// comes next. Single-entry queries and permission changes are checked on the same kind of scratch
// files.
std::vector<std::string> AllNames(HostDirectorySearch& search) {
  std::vector<std::string> names;
  HostDirectoryMatch match;
  while (search.Next(match)) names.push_back(match.Name);
  return names;
}

TEST(HostDirectorySearch, YieldsDotsFirstThenNamesInAscendingByteOrder) {
  ScratchDirectory scratch;
  ASSERT_FALSE(scratch.Path.empty());
  // Created out of order; '!' and '-' sort below '.', 0xC3 above every ASCII byte.
  for (const char* name : {"b", "\xc3\xa9t\xc3\xa9", "a", "-dash", "ab", "!bang", "B", "a.txt"}) {
    bwtest::WriteHostFile(scratch / name, "x");
  }
  auto search = HostDirectorySearch::Start(scratch.Path.c_str());
  ASSERT_TRUE(search);
#ifdef _WIN32
  // Names that differ only in case are one file there: writing "B" rewrote
  // "b", which keeps the spelling it was made with.
  EXPECT_EQ(AllNames(*search), (std::vector<std::string>{".", "..", "!bang", "-dash", "a", "a.txt",
                                                         "ab", "b", "\xc3\xa9t\xc3\xa9"}));
#else
  // Plain sorting would put "!bang" (0x21) and "-dash" (0x2D) before "." (0x2E), so the two dots
  // are placed ahead of the sorted names. "B" (0x42) precedes "a" (0x61), and "a.txt" precedes
  // "ab" because "." is below "b" (0x62).
  EXPECT_EQ(AllNames(*search), (std::vector<std::string>{".", "..", "!bang", "-dash", "B", "a",
                                                         "a.txt", "ab", "b", "\xc3\xa9t\xc3\xa9"}));
#endif
}

TEST(HostDirectorySearch, ADirectoryNamedWithSeparatorsAtTheEndIsSearchedAndQueried) {
  ScratchDirectory scratch;
  bwtest::WriteHostFile(scratch / "f", "abc");
  // One and two separators are both tried; neither may change the names found or make the query
  // fail.
  for (const std::string& path : {scratch.Path + "/", scratch.Path + "//"}) {
    auto search = HostDirectorySearch::Start(path.c_str());
    ASSERT_TRUE(search) << path;
    EXPECT_EQ(AllNames(*search), (std::vector<std::string>{".", "..", "f"})) << path;
    HostEntryInfo info;
    ASSERT_TRUE(bw::internal::QueryHostEntry(path.c_str(), info)) << path;
    EXPECT_TRUE(info.IsDirectory);
  }
  HostEntryInfo info;
  // The separator at the end still counts for a file: the same name without it can be queried.
  EXPECT_FALSE(bw::internal::QueryHostEntry((scratch / "f/").c_str(), info))
      << "a file is no directory";
}

TEST(HostDirectorySearch, AnEmptyDirectoryYieldsOnlyTheDots) {
  ScratchDirectory scratch;
  auto search = HostDirectorySearch::Start(scratch.Path.c_str());
  ASSERT_TRUE(search);
  EXPECT_EQ(AllNames(*search), (std::vector<std::string>{".", ".."}));
  HostDirectoryMatch match;
  // AllNames has already received one false from Next; asking again must give false too, not start
  // over.
  EXPECT_FALSE(search->Next(match)) << "an exhausted search stays exhausted";
}

TEST(HostDirectorySearch, ReportsSizeTypeAndOwnerWriteBitOfEachMatch) {
  ScratchDirectory scratch;
  bwtest::WriteHostFile(scratch / "data.bin", std::string(1234, 'q'));
  bwtest::WriteHostFile(scratch / "locked.bin", "");
  // Mode 0444 has no owner write bit. A test of actual access would call the file writable when
  // run as root, so the expectation below rests on the mode bits.
  ASSERT_EQ(chmod((scratch / "locked.bin").c_str(), 0444), 0);
  ASSERT_EQ(mkdir((scratch / "sub").c_str(), 0755), 0);
  auto search = HostDirectorySearch::Start(scratch.Path.c_str());
  ASSERT_TRUE(search);
  HostDirectoryMatch match;
  // Each step is asserted because a failed Next leaves no new match to inspect. The order is the
  // dots, then data.bin, locked.bin and sub.
  ASSERT_TRUE(search->Next(match));
  EXPECT_TRUE(match.Info.IsDirectory) << "the '.' match is the directory itself";
  ASSERT_TRUE(search->Next(match));
  EXPECT_TRUE(match.Info.IsDirectory) << "'..' is the parent directory";
  ASSERT_TRUE(search->Next(match));
  EXPECT_STREQ(match.Name, "data.bin");
  EXPECT_EQ(match.Info.Size, 1234);
  EXPECT_FALSE(match.Info.IsDirectory);
  EXPECT_TRUE(match.Info.OwnerWritable);
  ASSERT_TRUE(search->Next(match));
  EXPECT_STREQ(match.Name, "locked.bin");
  EXPECT_EQ(match.Info.Size, 0);
  EXPECT_FALSE(match.Info.OwnerWritable) << "owner bits decide, even for root";
  ASSERT_TRUE(search->Next(match));
  EXPECT_STREQ(match.Name, "sub");
  EXPECT_TRUE(match.Info.IsDirectory);
  EXPECT_FALSE(search->Next(match));
}

#ifndef _WIN32
// Symbolic links are the POSIX host's.
TEST(HostDirectorySearch, FollowsLinksAndReportsDanglingOnesAsFiles) {
  ScratchDirectory scratch;
  ASSERT_EQ(mkdir((scratch / "real").c_str(), 0755), 0);
  // The target is relative to the link's own directory, so it names the "real" created just above.
  ASSERT_EQ(symlink("real", (scratch / "toDir").c_str()), 0);
  // Nothing exists at the target, so following the link fails; the entry must still be listed,
  // with IsDirectory false.
  ASSERT_EQ(symlink("missing", (scratch / "toNothing").c_str()), 0);
  auto search = HostDirectorySearch::Start(scratch.Path.c_str());
  ASSERT_TRUE(search);
  HostDirectoryMatch match;
  // The same match object is filled again by each Next, so the name is copied out before the
  // following call.
  std::vector<std::pair<std::string, bool>> seen;
  while (search->Next(match)) seen.emplace_back(match.Name, match.Info.IsDirectory);
  EXPECT_EQ(seen,
            (std::vector<std::pair<std::string, bool>>{
                {".", true}, {"..", true}, {"real", true}, {"toDir", true}, {"toNothing", false}}));
}
#endif

TEST(HostDirectorySearch, PassesOverEntriesRemovedAfterTheSearchStarted) {
  ScratchDirectory scratch;
  for (const char* name : {"a", "b", "c"}) bwtest::WriteHostFile(scratch / name, "");
  auto search = HostDirectorySearch::Start(scratch.Path.c_str());
  ASSERT_TRUE(search);
  // The file goes away after Start but before the first Next. It must be left out without ending
  // the search, so "c" is still found behind the gap.
  ASSERT_EQ(unlink((scratch / "b").c_str()), 0);
  EXPECT_EQ(AllNames(*search), (std::vector<std::string>{".", "..", "a", "c"}));
}

// The Windows runtime answers a name beyond its limit as one that is not
// there (ENOENT), so its search is the empty one of a missing directory.
#ifdef _WIN32
constexpr bool kHostRefusesALongName = false;
#else
// Start gives no search at all for such a name here, unlike a missing directory, which gives an
// empty one.
constexpr bool kHostRefusesALongName = true;
#endif

// One path to start a search on. The label becomes part of the test's name, so it must be unique
// and hold only letters, digits and underscores.
struct StartCase {
  const char* label;
  // A function rather than a string, because the scratch directory exists only once the test runs,
  // long after the cases are listed.
  std::string (*path)(const ScratchDirectory&);
  bool expectSearch;  // false: the host refuses the path
};

class HostDirectorySearchStart : public ::testing::TestWithParam<StartCase> {};

TEST_P(HostDirectorySearchStart, MissingPathsGiveEmptySearchesAndRefusedOnesNone) {
  ScratchDirectory scratch;
  bwtest::WriteHostFile(scratch / "plain.txt", "abc");
  const std::string path = GetParam().path(scratch);
  auto search = HostDirectorySearch::Start(path.c_str());
  ASSERT_EQ(static_cast<bool>(search), GetParam().expectSearch);
  if (search) {
    // Not even the dots may appear, which tells a missing directory from an existing empty one.
    EXPECT_TRUE(AllNames(*search).empty());
  }
}

// A path that names a file, with or without a separator at the end, counts as a missing directory
// and not as a refusal, and so does the empty path. Only the 300-character name depends on the
// host.
INSTANTIATE_TEST_SUITE_P(
    Paths, HostDirectorySearchStart,
    ::testing::Values(
        StartCase{"MissingDirectory", [](const ScratchDirectory& s) { return s / "nothing-here"; },
                  true},
        StartCase{"MissingParent", [](const ScratchDirectory& s) { return s / "no/such/dir"; },
                  true},
        StartCase{"PathOfAFile", [](const ScratchDirectory& s) { return s / "plain.txt"; }, true},
        StartCase{"FileNamedAsADirectory",
                  [](const ScratchDirectory& s) { return s / "plain.txt/"; }, true},
        StartCase{"EmptyPath", [](const ScratchDirectory&) { return std::string(); }, true},
        StartCase{"NameLongerThanTheHostAllows",
                  [](const ScratchDirectory& s) { return s / std::string(300, 'n'); },
                  !kHostRefusesALongName}),
    [](const ::testing::TestParamInfo<StartCase>& info) { return std::string(info.param.label); });

TEST(HostEntryQuery, MatchesWhatTheSearchReports) {
  ScratchDirectory scratch;
  bwtest::WriteHostFile(scratch / "f", std::string(77, 'z'));
  HostEntryInfo info;
  ASSERT_TRUE(bw::internal::QueryHostEntry((scratch / "f").c_str(), info));
  EXPECT_EQ(info.Size, 77);
  EXPECT_FALSE(info.IsDirectory);
  EXPECT_TRUE(info.OwnerWritable);
  EXPECT_GT(info.WriteTime, 0);
  EXPECT_GT(info.CreationTime, 0);
  // The same info is filled again, so IsDirectory has to change from the false left by the file.
  ASSERT_TRUE(bw::internal::QueryHostEntry(scratch.Path.c_str(), info));
  EXPECT_TRUE(info.IsDirectory);
  EXPECT_FALSE(bw::internal::QueryHostEntry((scratch / "absent").c_str(), info));
  // An empty path names no entry; it is not taken to mean the current directory.
  EXPECT_FALSE(bw::internal::QueryHostEntry("", info));
}

// A mode to start from, the change asked for, and the full mode expected on hosts that keep all
// the bits.
struct PermissionCase {
  unsigned before;
  bool writable;
  unsigned after;
};

// What stat reports after the change. Windows keeps one read-only attribute
// per entry: the runtime reports it as the write bits of all three classes,
// with every read bit set, and keeps no other bit of the mode.
unsigned ReportedMode(const PermissionCase& row) {
#ifdef _WIN32
  return row.writable ? 0666u : 0444u;
#else
  return row.after;
#endif
}

class HostWritePermission : public ::testing::TestWithParam<PermissionCase> {};

TEST_P(HostWritePermission, SetsOrClearsWriteBitsAndKeepsTheRest) {
  ScratchDirectory scratch;
  const std::string path = scratch / "f";
  bwtest::WriteHostFile(path, "");
  // Sets the exact starting mode, which creating the file could not guarantee since the process's
  // umask takes bits away.
  ASSERT_EQ(chmod(path.c_str(), GetParam().before), 0);
  ASSERT_EQ(bw::internal::ChangeHostWritePermission(path.c_str(), GetParam().writable), 0);
  struct stat status;
  ASSERT_EQ(stat(path.c_str(), &status), 0);
  // The mask drops the file type bits from st_mode but keeps the set-user-ID bit that one of the
  // cases checks.
  EXPECT_EQ(status.st_mode & 07777, ReportedMode(GetParam()));
}

// Clearing removes the write bits of all three classes: 0666 becomes 0444, and 04755 keeps its
// special bit as 04555. Setting gives write to the owner only, and owner read with it: 0444
// becomes 0644, and 0044 becomes 0644 rather than 0244. A mode that already has both, such as
// 0600, stays as it is.
INSTANTIATE_TEST_SUITE_P(
    Modes, HostWritePermission,
    ::testing::Values(PermissionCase{0644, false, 0444}, PermissionCase{0666, false, 0444},
                      PermissionCase{0755, false, 0555}, PermissionCase{0444, true, 0644},
                      PermissionCase{0555, true, 0755}, PermissionCase{0044, true, 0644},
                      PermissionCase{04755, false, 04555}, PermissionCase{0600, true, 0600}));

TEST(HostWritePermission, MissingEntryGivesMinusOne) {
  ScratchDirectory scratch;
  // The result follows the usual POSIX form, 0 for success and -1 for failure, and the missing
  // file is not created.
  EXPECT_EQ(bw::internal::ChangeHostWritePermission((scratch / "none").c_str(), true), -1);
}

}  // namespace
