// bwfCopy: files and trees between host directories and writable mounted
// paks, the result codes of each step, and that names read from an archive
// never lead a copy outside its target.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>
#ifdef _WIN32
#include <share.h>
#endif

#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "BrindleFile/DirEntry.h"
#include "BrindleFile/FileGlobalData.h"
#include "BrindleFile/GenericDir.h"
#include "BrindleFile/URLInfo.h"
#include "BrindleFile/VfsApiFixtures.h"
#include "BrindleFile/VfsApiHostTree.h"
#include "BrindleFile/VfsApiPakReader.h"
#include "BrindleFile/pak/PakDirectory.h"
#include "BrindleFile/pak/PakFile.h"
#include "brindlewick/file.h"

namespace {
using bw::internal::FileGlobalData;
using bw::internal::PakDirectory;
using bw::internal::PakFile;
using bw::internal::URLInfo;
using bwtest::ListNames;
using bwtest::MountedPak;
using bwtest::PlainUrl;
using bwtest::ScratchDirectory;
using bwtest::StatOf;
using Names = std::vector<std::string>;

// Each test starts from its own scratch directory holding two archives: a filled one to copy from
// and an empty one to copy into. The tests mount them themselves. The last MountedPak argument
// decides whether the archive accepts new entries: 1 for the tests that write into it, 0 for those
// that only read or expect a refusal.
class Copying : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(scratch.Path.empty());
    sourcePak = scratch / "source.pak";
    // The empty subdirectory has no file that would bring it into being, so a recursive copy has
    // to create it for its own sake. At 10000 bytes boom.wav runs past the 8192 boundary, so one
    // block cannot carry it.
    bwtest::BuildPak(sourcePak, {"sounds", "sounds/empty"},
                     {{"sounds/boom.wav", bwtest::PatternBytes(10000, 3)},
                      {"sounds/click.wav", "click"},
                      {"top.txt", "top"}});
    targetPak = scratch / "target.pak";
    ASSERT_EQ(bwtest::CreatePak(targetPak), 0);
  }
  // Mounts are locals of the test bodies or are dropped in TearDown, so they are gone before this
  // directory is destroyed.
  ScratchDirectory scratch;
  std::string sourcePak;
  std::string targetPak;
};

TEST_F(Copying, FileFromAPakToAHostFileKeepsItsBytesAndRefusesToOverwriteUnlessAsked) {
  MountedPak pak(sourcePak, bwtest::UniqueVirtualPath("src"), 0);
  ASSERT_EQ(pak.Result, 0);
  const std::string out = scratch / "out.wav";
  ASSERT_EQ(bwfCopy(pak.Url("sounds/boom.wav").c_str(), PlainUrl(out).c_str(), 0), 0);
  EXPECT_EQ(bwtest::ReadHostFile(out), bwtest::PatternBytes(10000, 3));
  // Rereading the file after the -10 shows that the refusal comes before the target is opened for
  // writing; a late check would already have truncated the 10000 bytes.
  EXPECT_EQ(bwfCopy(pak.Url("sounds/click.wav").c_str(), PlainUrl(out).c_str(), 0), -10);
  EXPECT_EQ(bwtest::ReadHostFile(out), bwtest::PatternBytes(10000, 3));
  // The replacement has 5 bytes against the old 10000, so the exact comparison below also proves
  // that no tail of the former content survives.
  EXPECT_EQ(bwfCopy(pak.Url("sounds/click.wav").c_str(), PlainUrl(out).c_str(), bwfGF_overwrite),
            0);
  EXPECT_EQ(bwtest::ReadHostFile(out), "click");
}

TEST_F(Copying, FileIntoAHostDirectoryTakesItsOwnName) {
  MountedPak pak(sourcePak, bwtest::UniqueVirtualPath("src"), 0);
  ASSERT_EQ(pak.Result, 0);
  // The target is an existing directory, so the last part of the source URL, top.txt, is appended
  // to it.
  ASSERT_EQ(bwfCopy(pak.Url("top.txt").c_str(), PlainUrl(scratch.Path).c_str(), 0), 0);
  EXPECT_EQ(bwtest::ReadHostFile(scratch / "top.txt"), "top");
}

struct TargetCase {
  const char* label;
  std::string (*target)(const std::string& scratch);
  int expected;
};

class CopyTargetKind : public Copying, public ::testing::WithParamInterface<TargetCase> {};

// The source really exists, so a result here comes from the target and cannot be the -1 of a
// missing source.
TEST_P(CopyTargetKind, TargetsMustNameAServedFileSystemExplicitly) {
  bwtest::WriteHostFile(scratch / "in.txt", "in");
  EXPECT_EQ(
      bwfCopy(PlainUrl(scratch / "in.txt").c_str(), GetParam().target(scratch.Path).c_str(), 0),
      GetParam().expected);
}

// Two refusals are kept apart: -13 when the scheme is not one a file may be copied to, even if the
// path behind it is a good host path, and -11 when the scheme is served but the directory meant to
// hold the new file is not found.
INSTANTIATE_TEST_SUITE_P(
    Targets, CopyTargetKind,
    ::testing::Values(
        TargetCase{"NoScheme", [](const std::string& s) { return s + "/x"; }, -13},
        TargetCase{"FileScheme", [](const std::string& s) { return "file://" + s + "/x"; }, -13},
        TargetCase{"Ftp", [](const std::string& s) { return "ftp://host" + s + "/x"; }, -13},
        TargetCase{"VirtualTreeOutsideAnyPak",
                   [](const std::string&) { return std::string("pak:///no/such/dir/x"); }, -11},
        TargetCase{"HostDirectoryMissing",
                   [](const std::string& s) { return "plain://" + s + "/none/x"; }, -11}),
    [](const ::testing::TestParamInfo<TargetCase>& info) { return std::string(info.param.label); });

// The result is the same for a host source and a tree source, and a failed lookup must not leave
// an empty target behind.
TEST_F(Copying, MissingSourceGivesMinusOne) {
  EXPECT_EQ(bwfCopy(PlainUrl(scratch / "absent").c_str(), PlainUrl(scratch / "x").c_str(), 0), -1);
  EXPECT_EQ(bwfCopy("pak:///no/such/file", PlainUrl(scratch / "x").c_str(), 0), -1);
  EXPECT_FALSE(bwtest::HostPathExists(scratch / "x"));
}

TEST_F(Copying, FileIntoAWritablePakIsCreatedOnceAndARepeatLeavesItAlone) {
  bwtest::WriteHostFile(scratch / "new.wav", "first");
  bwtest::WriteHostFile(scratch / "other.wav", "second");
  MountedPak pak(targetPak, bwtest::UniqueVirtualPath("dst"), 1);
  ASSERT_EQ(pak.Result, 0);
  ASSERT_EQ(bwfCopy(PlainUrl(scratch / "new.wav").c_str(), pak.Url("new.wav").c_str(), 0), 0);
  auto made = StatOf(pak.Url("new.wav"));
  EXPECT_EQ(made.Info.Size, 5);
  EXPECT_EQ(made.Info.Mode, bwfOM_read) << "a written pak file is read-only for good";
  EXPECT_EQ(bwfCopy(PlainUrl(scratch / "other.wav").c_str(), pak.Url("new.wav").c_str(), 0), -10);
  // Overwriting changes the code but not the outcome: without the flag the existing entry gives
  // -10, with it -13, because a finished archive entry cannot be opened for writing again. The
  // content read next is still the first copy.
  EXPECT_EQ(
      bwfCopy(PlainUrl(scratch / "other.wav").c_str(), pak.Url("new.wav").c_str(), bwfGF_overwrite),
      -13);
  EXPECT_EQ(bwtest::ReadThroughApi(pak.Url("new.wav")), "first");
  // Unmounting explicitly lets its result be checked and finishes the archive before the
  // independent reader opens the host file.
  ASSERT_EQ(pak.Unmount(), 0);
  auto stored = bwtest::IndependentPakReader::Read(targetPak);
  EXPECT_EQ(stored.Files, (std::map<std::string, std::string>{{"new.wav", "first"}}));
}

TEST_F(Copying, FileIntoAReadOnlyPakIsRefusedWithoutTouchingTheArchive) {
  bwtest::WriteHostFile(scratch / "in.txt", "in");
  // Taken before mounting, so the comparison at the end covers the mount, the refused copy and the
  // unmount together.
  const std::string before = bwtest::ReadHostFile(sourcePak);
  MountedPak pak(sourcePak, bwtest::UniqueVirtualPath("ro"), 0);
  ASSERT_EQ(pak.Result, 0);
  EXPECT_EQ(bwfCopy(PlainUrl(scratch / "in.txt").c_str(), pak.Url("in.txt").c_str(), 0), -21);
  EXPECT_EQ(ListNames(pak.Url()), (Names{"sounds", "top.txt"}));
  EXPECT_EQ(pak.Unmount(), 0) << "nothing was added that would need writing back";
  EXPECT_EQ(bwtest::ReadHostFile(sourcePak), before);
}

TEST_F(Copying, FileIntoAPakBesideASubdirectoryOfTheSameNameIsRefused) {
  bwtest::WriteHostFile(scratch / "taken", "in");
  MountedPak pak(targetPak, bwtest::UniqueVirtualPath("dst"), 1);
  ASSERT_EQ(pak.Result, 0);
  ASSERT_EQ(bwfMkdir(pak.Url("taken").c_str(), 0), 0);
  // The target is the mount's root, so the file would be named after its source, taken, which the
  // subdirectory already holds. The copy has to fail without replacing or hiding that directory.
  EXPECT_EQ(bwfCopy(PlainUrl(scratch / "taken").c_str(), pak.Url().c_str(), 0), -13);
  EXPECT_EQ(ListNames(pak.Url()), Names{"taken"});
  EXPECT_EQ(StatOf(pak.Url("taken")).Info.Type, 2);
  // Named as the target, the directory takes the file inside.
  EXPECT_EQ(bwfCopy(PlainUrl(scratch / "taken").c_str(), pak.Url("taken").c_str(), 0), 0);
  EXPECT_EQ(ListNames(pak.Url("taken")), Names{"taken"});
}

struct SizeCase {
  std::size_t size;
};

class CopySizes : public Copying, public ::testing::WithParamInterface<SizeCase> {};

// The same bytes go host to host, host to archive and archive to host, so a failing size also
// shows which direction breaks. The writable mount lives in an inner block and is unmounted there,
// before the archive is read by other means.
TEST_P(CopySizes, BytesSurviveHostToPakToHostAtEveryBlockBoundary) {
  const std::string bytes = bwtest::PatternBytes(GetParam().size, 7);
  bwtest::WriteHostFile(scratch / "in.bin", bytes);
  ASSERT_EQ(
      bwfCopy(PlainUrl(scratch / "in.bin").c_str(), PlainUrl(scratch / "host.bin").c_str(), 0), 0);
  EXPECT_EQ(bwtest::ReadHostFile(scratch / "host.bin"), bytes);
  {
    MountedPak pak(targetPak, bwtest::UniqueVirtualPath("size"), 1);
    ASSERT_EQ(pak.Result, 0);
    ASSERT_EQ(bwfCopy(PlainUrl(scratch / "in.bin").c_str(), pak.Url("in.bin").c_str(), 0), 0);
    EXPECT_EQ(StatOf(pak.Url("in.bin")).Info.Size, static_cast<int>(bytes.size()));
    ASSERT_EQ(pak.Unmount(), 0);
  }
  auto stored = bwtest::IndependentPakReader::Read(targetPak);
  // Indexing the map yields an empty string for an absent name, so at size 0 it is the copy back
  // from the second mount that shows the entry was stored.
  EXPECT_EQ(stored.Files["in.bin"], bytes);
  MountedPak reread(targetPak, bwtest::UniqueVirtualPath("size"), 0);
  ASSERT_EQ(reread.Result, 0);
  ASSERT_EQ(bwfCopy(reread.Url("in.bin").c_str(), PlainUrl(scratch / "back.bin").c_str(), 0), 0);
  EXPECT_EQ(bwtest::ReadHostFile(scratch / "back.bin"), bytes);
}

// The sizes sit on, just below and just above 8192, then at exactly two blocks (16384) and at two
// blocks plus a partial one (20000 = 2 * 8192 + 3616). Zero checks that a file is created even
// when no byte is moved.
INSTANTIATE_TEST_SUITE_P(Sizes, CopySizes,
                         ::testing::Values(SizeCase{0}, SizeCase{1}, SizeCase{8191}, SizeCase{8192},
                                           SizeCase{8193}, SizeCase{16384}, SizeCase{20000}));

// Leaving out the recursive flag is not an error: the call returns 0 and the directory is made
// without its contents. Host listings include "..", so that name alone means empty.
TEST_F(Copying, DirectoryWithoutRecursiveFlagMakesOnlyTheEmptyTarget) {
  MountedPak pak(sourcePak, bwtest::UniqueVirtualPath("src"), 0);
  ASSERT_EQ(pak.Result, 0);
  ASSERT_EQ(bwfCopy(pak.Url("sounds").c_str(), PlainUrl(scratch / "copy").c_str(), 0), 0);
  EXPECT_EQ(ListNames(PlainUrl(scratch / "copy")), Names{".."});
}

TEST_F(Copying, DirectoryIntoAnExistingDirectoryGoesInsideUnderItsName) {
  MountedPak pak(sourcePak, bwtest::UniqueVirtualPath("src"), 0);
  ASSERT_EQ(pak.Result, 0);
  ASSERT_EQ(mkdir((scratch / "into").c_str(), 0755), 0);
  ASSERT_EQ(bwfCopy(pak.Url("sounds").c_str(), PlainUrl(scratch / "into").c_str(), bwfGF_recursive),
            0);
  EXPECT_EQ(ListNames(PlainUrl(scratch / "into/sounds")),
            (Names{"..", "boom.wav", "click.wav", "empty"}));
  EXPECT_EQ(bwtest::ReadHostFile(scratch / "into/sounds/boom.wav"), bwtest::PatternBytes(10000, 3));
  EXPECT_EQ(ListNames(PlainUrl(scratch / "into/sounds/empty")), Names{".."});
  // The target resolves to into/sounds once more, which now exists. An existing directory is not
  // merged into; the call stops with -14.
  EXPECT_EQ(bwfCopy(pak.Url("sounds").c_str(), PlainUrl(scratch / "into").c_str(), bwfGF_recursive),
            -14)
      << "the directory is there now";
}

TEST_F(Copying, DirectoryOntoAnExistingFileGivesMinusFifteen) {
  MountedPak pak(sourcePak, bwtest::UniqueVirtualPath("src"), 0);
  ASSERT_EQ(pak.Result, 0);
  bwtest::WriteHostFile(scratch / "file", "f");
  EXPECT_EQ(bwfCopy(pak.Url("sounds").c_str(), PlainUrl(scratch / "file").c_str(), bwfGF_recursive),
            -15);
  EXPECT_EQ(bwtest::ReadHostFile(scratch / "file"), "f");
}

// Only the last directory of the target is created, so a missing parent fails. Directory copies
// report this as -10, also for a target without a scheme, where a file copy gives -13.
TEST_F(Copying, DirectoryIntoAMissingParentCannotBeCreated) {
  MountedPak pak(sourcePak, bwtest::UniqueVirtualPath("src"), 0);
  ASSERT_EQ(pak.Result, 0);
  EXPECT_EQ(bwfCopy(pak.Url("sounds").c_str(), PlainUrl(scratch / "a/b").c_str(), bwfGF_recursive),
            -10);
  EXPECT_EQ(bwfCopy(pak.Url("sounds").c_str(), (scratch / "c").c_str(), bwfGF_recursive), -10)
      << "no scheme: bwfMkdir refuses";
}

// Puts one entry that is listed but cannot be opened between two good ones. The names matter: the
// abort test expects a.txt to be copied before the broken entry and c.txt not to be reached.
class BrokenEntryCopy : public Copying {
 protected:
  void SetUp() override {
    Copying::SetUp();
    tree = scratch / "tree";
    ASSERT_EQ(mkdir(tree.c_str(), 0755), 0);
    bwtest::WriteHostFile(tree + "/a.txt", "a");
#ifdef _WIN32
    // No links there: a file held open with every other access denied is
    // listed but cannot be opened.
    bwtest::WriteHostFile(tree + "/b.broken", "b");
    // The descriptor has to stay open for the whole test, since the denial of access lasts only as
    // long as it does.
    held = _sopen((tree + "/b.broken").c_str(), _O_RDONLY, _SH_DENYRW);
    ASSERT_GE(held, 0);
#else
    // A link to nothing is listed but cannot be opened.
    ASSERT_EQ(symlink("nowhere", (tree + "/b.broken").c_str()), 0);
#endif
    bwtest::WriteHostFile(tree + "/c.txt", "c");
  }
  // Closes the held file before the scratch directory is destroyed, as Windows does not delete a
  // file held open this way. With the link variant held stays -1 and there is nothing to close.
  void TearDown() override {
    if (held >= 0) close(held);
  }
  std::string tree;
  int held = -1;
};

// A failed entry ends the copy with -22, but what was copied before it stays; there is no
// rollback.
TEST_F(BrokenEntryCopy, AbortsWithoutContinueFlag) {
  EXPECT_EQ(bwfCopy(PlainUrl(tree).c_str(), PlainUrl(scratch / "out").c_str(), bwfGF_recursive),
            -22);
  EXPECT_EQ(bwtest::ReadHostFile(scratch / "out/a.txt"), "a");
  EXPECT_FALSE(bwtest::HostPathExists(scratch / "out/c.txt")) << "nothing after the failure";
}

// With the continue flag the result is 0 although an entry failed, so a caller cannot learn of the
// skipped entry from the code. No empty file is left in its place either.
TEST_F(BrokenEntryCopy, GoesOnWithTheContinueFlag) {
  EXPECT_EQ(bwfCopy(PlainUrl(tree).c_str(), PlainUrl(scratch / "out").c_str(),
                    bwfGF_recursive | bwfGF_continue),
            0);
  EXPECT_EQ(bwtest::ReadHostFile(scratch / "out/a.txt"), "a");
  EXPECT_EQ(bwtest::ReadHostFile(scratch / "out/c.txt"), "c");
  EXPECT_FALSE(bwtest::HostPathExists(scratch / "out/b.broken"));
}

// The tree combines the cases that could get lost on the way: a directory without entries, a file
// without bytes, nesting two levels deep, and sizes at and just past a block. Whole maps and sets
// are compared, so a surplus entry fails as well as a missing one.
TEST_F(Copying, HostTreeIntoAWritablePakIsReadBackWholeByAnIndependentReader) {
  const std::string tree = scratch / "tree";
  ASSERT_EQ(mkdir(tree.c_str(), 0755), 0);
  ASSERT_EQ(mkdir((tree + "/sub").c_str(), 0755), 0);
  ASSERT_EQ(mkdir((tree + "/sub/deeper").c_str(), 0755), 0);
  ASSERT_EQ(mkdir((tree + "/hollow").c_str(), 0755), 0);
  bwtest::WriteHostFile(tree + "/one", bwtest::PatternBytes(8192, 1));
  bwtest::WriteHostFile(tree + "/sub/two", bwtest::PatternBytes(8193, 2));
  bwtest::WriteHostFile(tree + "/sub/deeper/three", "");
  {
    MountedPak pak(targetPak, bwtest::UniqueVirtualPath("tree"), 1);
    ASSERT_EQ(pak.Result, 0);
    ASSERT_EQ(bwfCopy(PlainUrl(tree).c_str(), pak.Url("copy").c_str(), bwfGF_recursive), 0);
    ASSERT_EQ(pak.Unmount(), 0);
  }
  auto stored = bwtest::IndependentPakReader::Read(targetPak);
  EXPECT_EQ(stored.Files,
            (std::map<std::string, std::string>{{"copy/one", bwtest::PatternBytes(8192, 1)},
                                                {"copy/sub/two", bwtest::PatternBytes(8193, 2)},
                                                {"copy/sub/deeper/three", ""}}));
  EXPECT_EQ(stored.Directories,
            (std::set<std::string>{"", "copy", "copy/hollow", "copy/sub", "copy/sub/deeper"}));
}

// Entries put into a mounted archive's tree behind the reader's back, with
// names the format's reader would refuse: a copy must not follow them.
class HostileEntryCopy : public Copying {
 protected:
  void SetUp() override {
    Copying::SetUp();
    pak = std::make_unique<MountedPak>(targetPak, bwtest::UniqueVirtualPath("hostile"), 1);
    ASSERT_EQ(pak->Result, 0);
    bwtest::WriteHostFile(scratch / "good.txt", "good");
    ASSERT_EQ(bwfMkdir(pak->Url("box").c_str(), 0), 0);
    ASSERT_EQ(bwfCopy(PlainUrl(scratch / "good.txt").c_str(), pak->Url("box/good.txt").c_str(), 0),
              0);
    const std::string boxPath = pak->MountPoint + "/box";
    URLInfo boxUrl(boxPath.c_str());
    // The cast gives null both when nothing is found and when the node is not an archive
    // directory, so the single assertion below covers both.
    box = dynamic_cast<PakDirectory*>(FileGlobalData::Instance()->Root->FindDir(boxUrl));
    ASSERT_NE(box, nullptr);
    ASSERT_EQ(mkdir((scratch / "out").c_str(), 0755), 0);
    // The target lies two levels down so that a name climbing out of it would still land inside
    // the scratch directory, where the test can look for it.
    ASSERT_EQ(mkdir((scratch / "out/inside").c_str(), 0755), 0);
  }
  // The planted files must come out while the mount is still there, because box points into its
  // tree. Remove only detaches an entry and needs its name, so the delete follows it.
  void TearDown() override {
    for (PakFile* file : planted) {
      box->Files->Remove(file->GetName());
      delete file;
    }
    pak.reset();
  }
  // Inserts straight into the directory's list, past the name checks of the normal route. A file
  // is recorded only once the insert has succeeded, so TearDown removes just what the directory
  // really holds.
  void Plant(const char* name) {
    PakFile* file = new PakFile(box, name);
    ASSERT_TRUE(box->Files->Insert(file)) << name;
    planted.push_back(file);
  }
  std::unique_ptr<MountedPak> pak;
  PakDirectory* box = nullptr;
  std::vector<PakFile*> planted;
};

// Without the continue flag the first bad name ends the copy with -22. With it the bad names are
// skipped and good.txt still arrives, which shows that they are refused one by one and not the
// directory as a whole. The checks then search each level above the target for anything written
// there.
TEST_F(HostileEntryCopy, NamesThatClimbOrNestAreFailedEntriesAndWriteNothingOutside) {
  for (const char* name : {"..", ".", "../escaped.txt", "a/b"}) Plant(name);
  const std::string target = PlainUrl(scratch / "out/inside");
  EXPECT_EQ(bwfCopy(pak->Url("box").c_str(), target.c_str(), bwfGF_recursive), -22);
  EXPECT_EQ(bwfCopy(pak->Url("box").c_str(), (target + "/again").c_str(),
                    bwfGF_recursive | bwfGF_continue),
            0);
  EXPECT_EQ(bwtest::ReadHostFile(scratch / "out/inside/again/good.txt"), "good");
  EXPECT_EQ(ListNames(PlainUrl(scratch / "out")), (Names{"..", "inside"}));
  EXPECT_FALSE(bwtest::HostPathExists(scratch / "escaped.txt"));
  EXPECT_FALSE(bwtest::HostPathExists(scratch / "out/escaped.txt"));
  EXPECT_FALSE(bwtest::HostPathExists(scratch / "out/inside/escaped.txt"));
}

}  // namespace
