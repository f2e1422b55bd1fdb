// The file-system state: creation, the root, the current directory taken from
// and given to the host, FindOrCreateDir and PrepareMountPoint.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cctype>
#include <string>
#include <vector>

#include "BrindleFile/DirEntry.h"
#include "BrindleFile/FileGlobalData.h"
#include "BrindleFile/GenericDir.h"
#include "BrindleFile/URLInfo.h"
#include "HostUrlPath.h"
#include "TestSupport.h"
#include "TreeDoubles.h"

namespace bw {
namespace testing {
namespace {

using internal::FileGlobalData;
using internal::URLInfo;

// Exercises the one state object that every call to Instance() returns, so directories one test
// creates stay in the tree for the tests that follow; most of them therefore build under top-level
// names of their own. A test acts through InitCWD, Chdir, FindOrCreateDir or PrepareMountPoint,
// then checks the outcome by walking the tree again from Root with a freshly parsed URL. Tests
// that move the current directory declare a ScopedCurrentDirectory before anything else.
// Directories that live on a test's stack are hung in the tree through ScopedAttachment, which
// must take them out again before they are destroyed.
FileGlobalData* State() { return FileGlobalData::Instance(); }

// Only searches, from the root down: a path that is not in the tree gives null and is not created
// by looking for it.
Directory* Lookup(const std::string& url) {
  URLInfo parsed(url.c_str());
  return State()->Root->FindDir(parsed);
}

// Hangs a test directory under the root for the test's duration.
class ScopedAttachment {
 public:
  ScopedAttachment(Directory* directory, Directory* parent) : Child(directory), Parent(parent) {
    EXPECT_TRUE(internal::AttachDir(directory, parent));
  }
  // Takes the directory out of the shared tree, which would otherwise keep a pointer to an object
  // on the finished test's stack. The attachment must be declared after the directory it holds, so
  // that it is destroyed first while the directory's name and length can still be read.
  ~ScopedAttachment() {
    Parent->Subdirs->Remove(Child->Name, Child->NameLen);
    Child->Parent = nullptr;
  }
  // Neither pointer is owned: nothing is deleted here, and both directories must outlive this
  // object.
  Directory* Child;
  Directory* Parent;
};

TEST(FileSystemState, IsCreatedOnceAndReturnedOnEveryCall) {
  EXPECT_EQ(FileGlobalData::Instance(), FileGlobalData::Instance());
  EXPECT_NE(FileGlobalData::Instance(), nullptr);
}

TEST(FileSystemState, HasAGenericRootNamedSlash) {
  internal::GenericDir* root = State()->Root;
  ASSERT_NE(root, nullptr);
  EXPECT_STREQ(root->GetName(), "/");
  EXPECT_EQ(root->NameLen, 1);
  // The null parent marks the top of the tree; every other directory reaches the root by following
  // Parent.
  EXPECT_EQ(root->Parent, nullptr);
  EXPECT_EQ(root->GetType(), 2);
  EXPECT_EQ(root->GetFSType(), 4);
}

TEST(FileSystemState, StartsWithEmptyMountTables) {
  FileGlobalData* state = State();
  // The bound is inclusive, so the tables have kMaxMounts + 1 slots. A slot without a file system
  // must have neither a source nor a mount point.
  for (int slot = 0; slot <= internal::kMaxMounts; ++slot) {
    if (state->MountedFS[slot]) continue;  // another test may have mounted something
    EXPECT_EQ(state->MountSources[slot], nullptr);
    EXPECT_EQ(state->MountPoints[slot], nullptr);
  }
  // The last slot must be empty whatever other tests have mounted; the loop alone would have
  // skipped it had it been filled.
  EXPECT_EQ(state->MountedFS[internal::kMaxMounts], nullptr);
}

// Each case makes a host directory and names it twice: as the host path the
// test hands to the host (and expects back from getcwd), and as its URL for
// the library and the tree. On POSIX hosts the two are one text.
std::string UrlOf(const std::string& hostPath) { return bwtest::UrlPathOf(hostPath); }

// The host directory the library changed to for a URL, as getcwd spells it.
std::string HostPathFor(const std::string& hostPath) {
  return bwtest::NativePathOf(UrlOf(hostPath));
}

TEST(CurrentDirectory, InitCWDTakesTheHostDirectoryAndBuildsItInTheTree) {
  ScopedCurrentDirectory restore;
  TemporaryDirectory directory;
  ASSERT_EQ(chdir(directory.Path.c_str()), 0);
  ASSERT_TRUE(State()->InitCWD());
  // The stored path has no leading slash, so one is put back before comparing: a host directory
  // /tmp/t is held as "tmp/t".
  EXPECT_EQ("/" + PathText(State()->CwdURL), UrlOf(directory.Path));
  EXPECT_TRUE(State()->CwdURL.Absolute);
  EXPECT_FALSE(State()->CwdURL.Native);
  EXPECT_TRUE(State()->PlainCwdValid);
  EXPECT_TRUE(State()->VirtCwdValid);
  Directory* node = Lookup(UrlOf(directory.Path));
  ASSERT_NE(node, nullptr);
  EXPECT_EQ(node, State()->CwdDir);
  // Climbs from the new node to the root and expects each step to report the same file system type
  // as the root does. A broken chain ends at null, which the assertion catches before the node is
  // used.
  for (Directory* step = node; step != State()->Root; step = step->Parent) {
    ASSERT_NE(step, nullptr);
    EXPECT_EQ(step->GetFSType(), 4) << step->GetName();
  }
}

#ifdef _WIN32
// The host gives the drive letter back in whichever case it was last given.
TEST(CurrentDirectory, TheDriveLetterInEitherCaseIsOneDirectoryOfTheTree) {
  ScopedCurrentDirectory restore;
  TemporaryDirectory directory;
  const std::string native = HostPathFor(directory.Path);
  std::vector<Directory*> nodes;
  for (char letter :
       {static_cast<char>(std::toupper(native[0])), static_cast<char>(std::tolower(native[0]))}) {
    const std::string spelled = std::string(1, letter) + native.substr(1);
    ASSERT_EQ(chdir(spelled.c_str()), 0) << spelled;
    // Without this the two rounds might hand InitCWD the same spelling, and the comparison of
    // nodes below would prove nothing.
    ASSERT_EQ(HostCurrentDirectory()[0], letter) << "the host keeps the case it was given";
    ASSERT_TRUE(State()->InitCWD());
    EXPECT_EQ("/" + PathText(State()->CwdURL), UrlOf(directory.Path)) << spelled;
    nodes.push_back(State()->CwdDir);
  }
  // Two nodes here would mean the letter's case had split one host directory into two branches of
  // the tree.
  EXPECT_EQ(nodes[0], nodes[1]);
  EXPECT_EQ(nodes[0], Lookup(UrlOf(directory.Path)));
}
#endif

TEST(CurrentDirectory, ChdirToAHostDirectorySetsBothFlags) {
  ScopedCurrentDirectory restore;
  TemporaryDirectory directory;
  ASSERT_TRUE(State()->Chdir(UrlOf(directory.Path).c_str()));
  EXPECT_TRUE(State()->PlainCwdValid);
  EXPECT_TRUE(State()->VirtCwdValid);
  // Chdir moves the process's own current directory as well as the one stored in the state.
  EXPECT_EQ(HostCurrentDirectory(), HostPathFor(directory.Path));
  EXPECT_EQ(State()->CwdDir, Lookup(UrlOf(directory.Path)));
}

TEST(CurrentDirectory, ChdirToADirectoryMissingOnTheHostStillCreatesItInTheTree) {
  ScopedCurrentDirectory restore;
  TemporaryDirectory directory;
  std::string missing = UrlOf(directory.Join("missing/deeper"));
  ASSERT_TRUE(State()->Chdir(missing.c_str()));
  // The host could not enter the directory, so only the virtual side is valid; the call as a whole
  // still succeeds.
  EXPECT_FALSE(State()->PlainCwdValid);
  EXPECT_TRUE(State()->VirtCwdValid);
  ASSERT_NE(Lookup(missing), nullptr);
  EXPECT_EQ(State()->CwdDir, Lookup(missing));
}

TEST(CurrentDirectory, RelativeChdirIsResolvedAgainstThePreviousDirectory) {
  ScopedCurrentDirectory restore;
  TemporaryDirectory directory;
  // The host directory has to exist first, or the relative Chdir would succeed with PlainCwdValid
  // false.
  ASSERT_EQ(mkdir(directory.Join("sub").c_str(), 0700), 0);
  ASSERT_TRUE(State()->Chdir(UrlOf(directory.Path).c_str()));
  ASSERT_TRUE(State()->Chdir("sub"));
  EXPECT_TRUE(State()->PlainCwdValid);
  EXPECT_EQ(HostCurrentDirectory(), HostPathFor(directory.Join("sub")));
  EXPECT_EQ("/" + PathText(State()->CwdURL), UrlOf(directory.Join("sub")));
  EXPECT_EQ(State()->CwdDir, Lookup(UrlOf(directory.Join("sub"))));
  // The stored directory is a usable base for relative URLs.
  URLInfo relative("x");
  // Completes the relative URL from the stored current directory: with .../sub stored, "x" becomes
  // .../sub/x.
  relative.MakeAbsolute();
  EXPECT_EQ(std::string("/") + relative.Path, UrlOf(directory.Join("sub/x")));
}

TEST(CurrentDirectory, RepeatedRelativeChdirsDoNotPileUpParts) {
  ScopedCurrentDirectory restore;
  TemporaryDirectory directory;
  ASSERT_EQ(mkdir(directory.Join("sub").c_str(), 0700), 0);
  ASSERT_TRUE(State()->Chdir(UrlOf(directory.Path).c_str()));
  int parts = State()->CwdURL.PartCount;
  // Each round goes down and back up. If ".." were appended instead of cancelling "sub", the count
  // would grow by two a round and end 80 parts higher.
  for (int round = 0; round < 40; ++round) {
    ASSERT_TRUE(State()->Chdir("sub"));
    ASSERT_TRUE(State()->Chdir(".."));
  }
  EXPECT_EQ(State()->CwdURL.PartCount, parts);
  EXPECT_EQ("/" + PathText(State()->CwdURL), UrlOf(directory.Path));
  EXPECT_EQ(HostCurrentDirectory(), HostPathFor(directory.Path));
}

TEST(FindOrCreateDir, CreatesEveryMissingDirectoryAndResolvesDotDot) {
  // The parts are taken one at a time: b is created before ".." steps back to a, and e is then
  // made beside it. So b stays in the tree although the resulting path does not pass through it.
  Directory* reached = State()->FindOrCreateDir(URLInfo("/fgd_create/a/b/../e"));
  ASSERT_NE(reached, nullptr);
  Directory* a = Lookup("/fgd_create/a");
  ASSERT_NE(a, nullptr);
  EXPECT_NE(Lookup("/fgd_create/a/b"), nullptr);
  EXPECT_EQ(Lookup("/fgd_create/a/e"), reached);
  EXPECT_EQ(reached->Parent, a);
  EXPECT_STREQ(reached->GetName(), "e");
  EXPECT_EQ(reached->GetFSType(), 4);
}

TEST(FindOrCreateDir, ReturnsTheRootForDotDotAboveIt) {
  // The root is its own parent as far as ".." is concerned, so any number of them ends there
  // instead of failing.
  EXPECT_EQ(State()->FindOrCreateDir(URLInfo("/..")), State()->Root);
  EXPECT_EQ(State()->FindOrCreateDir(URLInfo("/../..")), State()->Root);
  EXPECT_EQ(State()->FindOrCreateDir(URLInfo("/")), State()->Root);
}

TEST(FindOrCreateDir, FindsAnExistingPathWithoutCreating) {
  Directory* first = State()->FindOrCreateDir(URLInfo("/fgd_existing/x/y"));
  ASSERT_NE(first, nullptr);
  int countBefore = Lookup("/fgd_existing/x")->Subdirs->GetCount();
  EXPECT_EQ(State()->FindOrCreateDir(URLInfo("/fgd_existing/./x/y")), first);
  EXPECT_EQ(Lookup("/fgd_existing/x")->Subdirs->GetCount(), countBefore);
  // Only x may be below it: a "." taken for a directory name would have made this count 2.
  EXPECT_EQ(State()->Root->Subdirs->Find("fgd_existing")->Subdirs->GetCount(), 1);
}

TEST(FindOrCreateDir, StartsARelativeURLAtTheCurrentDirectory) {
  ScopedCurrentDirectory restore;
  // Chdir creates the base in the tree if needed, whether or not the host has such a directory.
  ASSERT_TRUE(State()->Chdir("/fgd_relative_base"));
  Directory* reached = State()->FindOrCreateDir(URLInfo("child"));
  ASSERT_NE(reached, nullptr);
  EXPECT_EQ(Lookup("/fgd_relative_base/child"), reached);
}

TEST(FindOrCreateDir, RefusesANameTakenByAFile) {
  MemoryDirectory holder("fgd_holder");
  MemoryFile file("taken", "");
  holder.AddFile(&file);
  ScopedAttachment attached(&holder, State()->Root);
  // The walk has to pass through "taken" to reach x. Since that name belongs to a file, the result
  // is null, and no directory of the same name is added beside the file.
  EXPECT_EQ(State()->FindOrCreateDir(URLInfo("/fgd_holder/taken/x")), nullptr);
  EXPECT_EQ(holder.Subdirs->GetCount(), 0);
}

TEST(PrepareMountPoint, TakesANewDirectoryOutOfItsParentAndReturnsTheParent) {
  // Both directories are created on the way, then x alone is removed, leaving its name free under
  // the returned parent for the root of a mounted file system.
  Directory* parent = State()->PrepareMountPoint(URLInfo("/fgd_mnt/x"));
  ASSERT_NE(parent, nullptr);
  EXPECT_EQ(parent, Lookup("/fgd_mnt"));
  EXPECT_EQ(parent->Subdirs->Find("x"), nullptr);
  EXPECT_EQ(Lookup("/fgd_mnt/x"), nullptr);
}

TEST(PrepareMountPoint, RefusesAPlaceThatAlreadyHoldsAMountedRoot) {
  Directory* parent = State()->PrepareMountPoint(URLInfo("/fgd_mnt2/x"));
  ASSERT_NE(parent, nullptr);
  MemoryDirectory mountedRoot("x");
  // Stands in the place the first call freed, as the root of a mounted file system would.
  ScopedAttachment attached(&mountedRoot, parent);
  EXPECT_EQ(State()->PrepareMountPoint(URLInfo("/fgd_mnt2/x")), nullptr);
  EXPECT_EQ(parent->Subdirs->Find("x"), &mountedRoot);
  // Nor above it: something is mounted below.
  EXPECT_EQ(State()->PrepareMountPoint(URLInfo("/fgd_mnt2")), nullptr);
  // A refusal must leave the tree as it was, with the parent and what hangs below it still
  // attached.
  EXPECT_EQ(State()->Root->Subdirs->Find("fgd_mnt2"), parent);
}

TEST(PrepareMountPoint, RefusesTheRoot) {
  // The root has no parent to be taken out of or to return, so null here means refusal.
  EXPECT_EQ(State()->PrepareMountPoint(URLInfo("/")), nullptr);
  EXPECT_EQ(State()->Root->Parent, nullptr);
}

TEST(PrepareMountPoint, AcceptsAChainOfFreeGenericDirectories) {
  // Existing directories below the mount point do not block it as long as all of them are plain
  // generic ones; compare the refusal above, where a foreign root hangs below.
  ASSERT_NE(State()->FindOrCreateDir(URLInfo("/fgd_chain/m/deep/deeper")), nullptr);
  Directory* parent = State()->PrepareMountPoint(URLInfo("/fgd_chain/m"));
  EXPECT_EQ(parent, Lookup("/fgd_chain"));
}

}  // namespace
}  // namespace testing
}  // namespace bw
