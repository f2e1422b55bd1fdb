// The virtual tree: the sorted generic container, the empty file container,
// generic directories, the listing iterator, the three lookups, IsFree and
// AttachDir.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "BrindleFile/DirEntry.h"
#include "BrindleFile/GenFSEntityContainer.h"
#include "BrindleFile/GenericDir.h"
#include "BrindleFile/URLInfo.h"
#include "TreeDoubles.h"

namespace bw {
namespace testing {
namespace {

using internal::DirEntry;
using internal::GenericDir;
using internal::GenFSEntityContainer;
using internal::URLInfo;
using Names = std::vector<std::string>;

// Owns the directories a test builds; generic containers never own entries.
class Forest {
 public:
  // Each directory is allocated on its own, so the returned pointer stays valid when the vector
  // grows. It must not be used after the forest is gone.
  GenericDir* Make(const char* name) {
    Owned.emplace_back(new GenericDir(name, 0));
    return Owned.back().get();
  }
  MemoryDirectory* MakeMemory(const char* name, int fsType = internal::kFSTypePak) {
    OwnedMemory.emplace_back(new MemoryDirectory(name, fsType));
    return OwnedMemory.back().get();
  }
  MemoryFile* MakeFile(const char* name, const char* content = "") {
    OwnedFiles.emplace_back(new MemoryFile(name, content));
    return OwnedFiles.back().get();
  }
  // Generic directories hold subdirectories only; this attaches one below another.
  template <class Parent, class Child>
  Child* Below(Parent* parent, Child* child) {
    // The child keeps its concrete type on return, so calls can be nested while building a tree. A
    // refused attach is recorded as a failure, but the test goes on.
    EXPECT_TRUE(internal::AttachDir(child, parent));
    return child;
  }

 private:
  // Members are destroyed in reverse order, so the files go last, after the memory directories
  // that list them.
  std::vector<std::unique_ptr<MemoryFile>> OwnedFiles;
  std::vector<std::unique_ptr<GenericDir>> Owned;
  std::vector<std::unique_ptr<MemoryDirectory>> OwnedMemory;
};

// Reset comes first to put the iterator on the first entry, whatever state it was handed over in.
Names NamesOf(bw::Iterator<Directory>& iterator) {
  Names names;
  for (iterator.Reset(); !iterator.AtEnd(); iterator.Next())
    names.push_back(iterator.Get()->GetName());
  return names;
}

// Goes through DirEntryIterator, which joins subdirectories and files, whereas NamesOf walks a
// single container.
Names ListingOf(Directory* directory) {
  Names names;
  DirEntryIterator listing(directory);
  for (listing.Reset(); !listing.AtEnd(); listing.Next()) names.push_back(listing.Get()->GetName());
  return names;
}

struct OrderCase {
  Names Inserted;
  Names ExpectedOrder;
};

class GenericContainerOrder : public ::testing::TestWithParam<OrderCase> {};

// Looking up each inserted name afterwards shows that later inserts, which shift the order, do not
// make earlier entries unreachable.
TEST_P(GenericContainerOrder, KeepsAscendingByteOrderAndFindsEveryEntry) {
  const OrderCase& row = GetParam();
  Forest forest;
  GenFSEntityContainer<Directory> container;
  for (const std::string& name : row.Inserted)
    EXPECT_TRUE(container.Insert(forest.Make(name.c_str())));
  std::unique_ptr<bw::Iterator<Directory>> iterator(container.NewIterator());
  EXPECT_EQ(NamesOf(*iterator), row.ExpectedOrder);
  EXPECT_EQ(container.GetCount(), int(row.ExpectedOrder.size()));
  for (const std::string& name : row.Inserted) {
    Directory* found = container.Find(name.c_str());
    ASSERT_NE(found, nullptr) << name;
    EXPECT_EQ(found->GetName(), name);
  }
}

// Bytes compare as unsigned, which puts "\xff" after "z"; as signed values it would come before
// "A". A prefix sorts before the longer name. The last row inserts at the front six times and then
// once at the end.
INSTANTIATE_TEST_SUITE_P(Cases, GenericContainerOrder,
                         ::testing::Values(OrderCase{{"b", "a", "e"}, {"a", "b", "e"}},
                                           OrderCase{{"b", "ab", "a"}, {"a", "ab", "b"}},
                                           OrderCase{{"\xff", "z", "A"}, {"A", "z", "\xff"}},
                                           OrderCase{{"abc", "ab", "abd", "a"},
                                                     {"a", "ab", "abc", "abd"}},
                                           OrderCase{{"f", "e", "d", "c", "b", "a", "g"},
                                                     {"a", "b", "c", "d", "e", "f", "g"}}));

// Length 0 means the whole string, and any other value means just that many leading bytes.
struct FindCase {
  const char* Name;
  int Length;
  const char* Expected;  // null: not found
};

class GenericContainerFind : public ::testing::TestWithParam<FindCase> {};

TEST_P(GenericContainerFind, MatchesBytesAndLength) {
  const FindCase& row = GetParam();
  Forest forest;
  GenFSEntityContainer<Directory> container;
  for (const char* name : {"a", "ab", "b", "e"}) container.Insert(forest.Make(name));
  Directory* found = container.Find(row.Name, row.Length);
  if (!row.Expected) {
    EXPECT_EQ(found, nullptr);
  } else {
    ASSERT_NE(found, nullptr);
    EXPECT_STREQ(found->GetName(), row.Expected);
  }
}

// "0" and "f" fall before and after all entries, and "abc" falls between "ab" and "b". "abc" with
// length 2 must match "ab" and not its prefix "a". With "e/x" and length 1 a part is looked up
// inside a longer text that has no terminator after it.
INSTANTIATE_TEST_SUITE_P(Cases, GenericContainerFind,
                         ::testing::Values(FindCase{"0", 0, nullptr}, FindCase{"f", 0, nullptr},
                                           FindCase{"abc", 0, nullptr}, FindCase{"A", 0, nullptr},
                                           FindCase{"abc", 2, "ab"}, FindCase{"ab", 1, "a"},
                                           FindCase{"e/x", 1, "e"}, FindCase{"b", 0, "b"}));

// The first entry stays in place. The refused one is not taken over or deleted, and the forest
// still frees it.
TEST(GenericContainer, RefusesASecondEntryOfTheSameName) {
  Forest forest;
  GenFSEntityContainer<Directory> container;
  Directory* first = forest.Make("a");
  EXPECT_TRUE(container.Insert(first));
  EXPECT_FALSE(container.Insert(forest.Make("a")));
  EXPECT_EQ(container.GetCount(), 1);
  EXPECT_EQ(container.Find("a"), first);
}

TEST(GenericContainer, RemovesWithoutDeletingAndToleratesAbsentNames) {
  Forest forest;
  GenFSEntityContainer<Directory> container;
  Directory* kept = forest.Make("a");
  Directory* removed = forest.Make("b");
  container.Insert(kept);
  container.Insert(removed);
  // Remove gives true for an absent name too, so its result does not tell whether anything was
  // taken out. The count does.
  EXPECT_TRUE(container.Remove("x", 0));
  EXPECT_EQ(container.GetCount(), 2);
  EXPECT_TRUE(container.Remove("b", 1));
  EXPECT_EQ(container.GetCount(), 1);
  EXPECT_EQ(container.Find("b"), nullptr);
  EXPECT_STREQ(removed->GetName(), "b");  // still alive, owned by the forest
  EXPECT_FALSE(container.IsEmpty());
  container.Remove("a");
  EXPECT_TRUE(container.IsEmpty());
}

TEST(GenericContainer, EmptyContainerFindsNothingAndIteratesNothing) {
  GenFSEntityContainer<Directory> container;
  EXPECT_EQ(container.Find("a"), nullptr);
  std::unique_ptr<bw::Iterator<Directory>> iterator(container.NewConstIterator());
  iterator->Reset();
  EXPECT_TRUE(iterator->AtEnd());
  // Stepping on at the end must be harmless, and Get must give null there rather than read past
  // the entries.
  iterator->Next();
  EXPECT_TRUE(iterator->AtEnd());
  EXPECT_EQ(iterator->Get(), nullptr);
}

// Insert reports false so that a caller knows the entry was not stored, while Remove gives true as
// in the generic container.
TEST(EmptyFileContainer, HoldsNothing) {
  internal::EmptyFSEntityContainer<File> container;
  MemoryFile file("f", "");
  EXPECT_FALSE(container.Insert(&file));
  EXPECT_EQ(container.Find("f"), nullptr);
  EXPECT_TRUE(container.Remove("f"));
  EXPECT_TRUE(container.IsEmpty());
  EXPECT_EQ(container.GetCount(), 0);
  std::unique_ptr<bw::Iterator<File>> iterator(container.NewIterator());
  iterator->Reset();
  EXPECT_TRUE(iterator->AtEnd());
  EXPECT_EQ(iterator->Get(), nullptr);
}

// Parent stays null until AttachDir sets it. The two times are compared with each other and with 0
// only, because their value is not fixed.
TEST(GenericDirectory, ReportsTheFixedProperties) {
  GenericDir directory("games", 0);
  EXPECT_STREQ(directory.GetName(), "games");
  EXPECT_EQ(directory.NameLen, 5);
  EXPECT_EQ(directory.GetMode(), 20);
  EXPECT_EQ(directory.GetType(), 2);
  EXPECT_EQ(directory.GetFSType(), 4);
  EXPECT_EQ(directory.GetSize(), 0);
  EXPECT_EQ(directory.GetVFS(), nullptr);
  EXPECT_EQ(directory.Parent, nullptr);
  EXPECT_EQ(directory.GetCTime(), directory.GetMTime());
  EXPECT_GT(directory.GetCTime(), 0);
}

// The length cuts the name at "games", so a part of a longer path can be passed without copying it
// first. Length 0 takes everything up to the terminator.
TEST(GenericDirectory, TakesOnlyTheGivenLengthOfItsName) {
  GenericDir directory("games/x", 5);
  EXPECT_STREQ(directory.GetName(), "games");
  directory.SetName("other", 0);
  EXPECT_STREQ(directory.GetName(), "other");
  EXPECT_EQ(directory.NameLen, 5);
}

// Names up to 23 bytes live in the directory object, longer ones on the
// heap; renaming across that bound either way, and to a part of the name
// itself, keeps the exact text.
TEST(GenericDirectory, RenamesAcrossTheInlineNameBoundKeepTheText) {
  const std::string shortName(23, 's');
  const std::string longName(24, 'l');
  GenericDir directory(shortName.c_str(), 0);
  EXPECT_EQ(std::string(directory.GetName()), shortName);
  directory.SetName(longName.c_str(), 0);
  EXPECT_EQ(std::string(directory.GetName()), longName);
  EXPECT_EQ(directory.NameLen, 24);
  // From index 20 of 24 characters four remain, which fit the inline storage. The source lies in
  // the heap block this rename gives up, so it must be copied before that block is freed.
  directory.SetName(directory.Name + 20, 0);  // a part of the heap name
  EXPECT_STREQ(directory.GetName(), "llll");
  // Source and destination now overlap inside the object itself, so the text must survive being
  // moved within one buffer.
  directory.SetName(directory.Name + 1, 2);  // a part of the inline name
  EXPECT_STREQ(directory.GetName(), "ll");
  EXPECT_EQ(directory.NameLen, 2);
}

struct SetModeCase {
  int Mode;
  bool Accepted;
};

class GenericDirectorySetMode : public ::testing::TestWithParam<SetModeCase> {};

// Accepting 20 only confirms the mode the directory already has. The check after the call shows
// that a refused value changes nothing either.
TEST_P(GenericDirectorySetMode, AcceptsOnly20AndChangesNothing) {
  GenericDir directory("d", 0);
  EXPECT_EQ(directory.SetMode(GetParam().Mode), GetParam().Accepted);
  EXPECT_EQ(directory.GetMode(), 20);
}

INSTANTIATE_TEST_SUITE_P(Cases, GenericDirectorySetMode,
                         ::testing::Values(SetModeCase{20, true}, SetModeCase{28, false},
                                           SetModeCase{0, false}, SetModeCase{4, false}));

TEST(GenericDirectory, RefusesSerialisationWithUnsupported) {
  GenericDir directory("d", 0);
  // The two steps share one set of checks. The failure line is reached only when the call returns
  // normally.
  for (int step = 0; step < 2; ++step) {
    try {
      if (step == 0)
        directory.Serialize();
      else
        directory.Deserialize();
      ADD_FAILURE() << "no exception";
    } catch (const EUnsupported& exception) {
      EXPECT_STREQ(exception.Description, "File format / feature / operation not supported");
      EXPECT_STREQ(exception.FunctionName, "Unknown Function");
      EXPECT_STREQ(exception.Message, "");
      EXPECT_EQ(exception.SourceLine, 0);
    }
  }
}

// Only subdirectories can be held, so Insert must refuse and leave the container empty.
TEST(GenericDirectory, HoldsNoFiles) {
  GenericDir directory("d", 0);
  MemoryFile file("f", "");
  EXPECT_FALSE(directory.Files->Insert(&file));
  EXPECT_TRUE(directory.Files->IsEmpty());
}

TEST(GenericDirectory, AsksItsParentForItsFileSystem) {
  Forest forest;
  MemoryDirectory* pakRoot = forest.MakeMemory("pak");
  GenericDir* below = forest.Below(pakRoot, forest.Make("below"));
  EXPECT_EQ(below->GetVFS(), pakRoot->GetVFS());
  EXPECT_EQ(below->Parent, pakRoot);
}

TEST(DirectoryListing, IsAtItsEndAtOnceForAnEmptyDirectory) {
  GenericDir directory("d", 0);
  DirEntryIterator listing(&directory);
  listing.Reset();
  EXPECT_TRUE(listing.AtEnd());
}

// The files are added first and "sub" before "another", yet the listing gives both subdirectories
// in name order and then the files. The order therefore depends on kind and name, not on
// insertion.
TEST(DirectoryListing, YieldsSubdirectoriesInOrderThenFiles) {
  Forest forest;
  MemoryDirectory* directory = forest.MakeMemory("d");
  directory->AddFile(forest.MakeFile("one"));
  directory->AddFile(forest.MakeFile("two"));
  forest.Below(directory, forest.Make("sub"));
  forest.Below(directory, forest.Make("another"));
  EXPECT_EQ(ListingOf(directory), (Names{"another", "sub", "one", "two"}));
}

// An empty subdirectory container must not end the listing; Reset has to move straight on to the
// files.
TEST(DirectoryListing, YieldsFilesOfADirectoryWithoutSubdirectories) {
  Forest forest;
  MemoryDirectory* directory = forest.MakeMemory("d");
  directory->AddFile(forest.MakeFile("f"));
  EXPECT_EQ(ListingOf(directory), (Names{"f"}));
}

// Null container pointers count as empty ones. They are set back afterwards, so the directory ends
// as its constructor left it.
TEST(DirectoryListing, TreatsMissingContainersAsEmpty) {
  Forest forest;
  MemoryDirectory* directory = forest.MakeMemory("d");
  directory->Subdirs = nullptr;
  directory->Files = nullptr;
  EXPECT_TRUE(ListingOf(directory).empty());
  directory->Subdirs = &directory->SubdirectoryTable;
  directory->Files = &directory->FileTable;
}

// Tree used by the lookup rows:  root / a / b (dir), a / f (file),
// a / both (file and dir), a / b / g (file).
class TreeLookups : public ::testing::Test {
 protected:
  void SetUp() override {
    Root = forest.Make("/");
    A = forest.Below(Root, forest.MakeMemory("a"));
    B = forest.Below(A, forest.MakeMemory("b"));
    // The directory has to be attached before the file of that name is added, because AttachDir
    // refuses a name that a file already has, while AddFile makes no such check.
    BothDirectory = forest.Below(A, forest.MakeMemory("both"));
    F = forest.MakeFile("f");
    A->AddFile(F);
    BothFile = forest.MakeFile("both");
    A->AddFile(BothFile);
    G = forest.MakeFile("g");
    B->AddFile(G);
  }
  Forest forest;
  GenericDir* Root;
  MemoryDirectory* A;
  MemoryDirectory* B;
  MemoryDirectory* BothDirectory;
  MemoryFile* F;
  MemoryFile* BothFile;
  MemoryFile* G;
};

// All parts but the last are walked as directories, and the last is looked up among files only. So
// "/a/b" finds nothing, "/a/f/x" fails because f is no directory, and "/a/./b/../f" goes a, b,
// back to a, then f. Going above the root fails at once, even if the rest would match.
TEST_F(TreeLookups, FindFileWalksDirectoriesAndLooksUpTheLastPartAmongFiles) {
  struct Row {
    const char* Url;
    DirEntry* Expected;
  } rows[] = {{"/a/f", F},         {"/a/b/g", G},        {"/a/./b/../f", F}, {"/a/both", BothFile},
              {"/a/b", nullptr},   {"/a/x", nullptr},    {"/..", nullptr},   {"/", nullptr},
              {"/a/f/x", nullptr}, {"/../a/f", nullptr}, {"/a/g", nullptr}};
  for (const Row& row : rows) {
    URLInfo url(row.Url);
    // The cast brings both sides to the common base type, so a file result can be compared with
    // the table's pointers.
    EXPECT_EQ(static_cast<DirEntry*>(Root->FindFile(url)), row.Expected) << row.Url;
  }
}

// Without parts, as in "/", the starting directory is the result. "/a/b/../.." climbs back to
// Root, but "/.." fails because Root has no parent. "/a/both" gives the directory here, and a file
// such as "/a/f" is never a match.
TEST_F(TreeLookups, FindDirWalksEveryPartAsADirectory) {
  struct Row {
    const char* Url;
    DirEntry* Expected;
  } rows[] = {{"/", Root},
              {"/a", A},
              {"/a/b", B},
              {"/a/b/..", A},
              {"/a/both", BothDirectory},
              {"/a/f", nullptr},
              {"/..", nullptr},
              {"/a/b/../..", Root},
              {"/x", nullptr},
              {"/a/./b/.", B}};
  for (const Row& row : rows) {
    URLInfo url(row.Url);
    EXPECT_EQ(static_cast<DirEntry*>(Root->FindDir(url)), row.Expected) << row.Url;
  }
}

// The file is tried first and the directory second. An ending such as "/a/.." or "/" names no file
// and falls through to the directory lookup, which gives Root.
TEST_F(TreeLookups, FindEntryPrefersAFileOverADirectoryOfTheSameName) {
  struct Row {
    const char* Url;
    DirEntry* Expected;
  } rows[] = {{"/a/both", BothFile}, {"/a/b", B},       {"/a/f", F},      {"/", Root},
              {"/a/..", Root},       {"/a/x", nullptr}, {"/..", nullptr}, {"/a/b/g", G}};
  for (const Row& row : rows) {
    URLInfo url(row.Url);
    EXPECT_EQ(Root->FindEntry(url), row.Expected) << row.Url;
  }
}

// Index 1 skips "ignored", which exists nowhere in the tree, and the walk goes on from A with
// "b/g". An index beyond the last part leaves nothing to walk, so FindDir gives back the directory
// it was called on.
TEST_F(TreeLookups, StartsAtTheGivenPartAndDirectory) {
  URLInfo url("/ignored/b/g");
  EXPECT_EQ(A->FindFile(url, 1), G);
  URLInfo relative("b/g");
  EXPECT_EQ(A->FindFile(relative), G);
  EXPECT_EQ(A->FindDir(relative, 5), A);
}

// The check goes down through all levels: top is free only because middle is, and middle only
// because bottom is empty.
TEST(FreeDirectories, AChainOfEmptyGenericDirectoriesIsFree) {
  Forest forest;
  GenericDir* top = forest.Make("top");
  GenericDir* middle = forest.Below(top, forest.Make("middle"));
  forest.Below(middle, forest.Make("bottom"));
  EXPECT_TRUE(top->IsFree());
  EXPECT_TRUE(middle->IsFree());
}

// One mounted directory at the bottom makes each directory above it not free, not just its direct
// parent.
TEST(FreeDirectories, ADirectoryWithAMountedFileSystemBelowIsNotFree) {
  Forest forest;
  GenericDir* top = forest.Make("top");
  GenericDir* middle = forest.Below(top, forest.Make("middle"));
  forest.Below(middle, forest.MakeMemory("mounted"));
  EXPECT_FALSE(top->IsFree());
  EXPECT_FALSE(middle->IsFree());
}

// GenericDir reports file system type 4 as well, so the type number alone cannot decide whether a
// subdirectory counts as free.
TEST(FreeDirectories, ADirectoryBelowAnotherFileSystemIsNotFreeOfThatOne) {
  Forest forest;
  GenericDir* top = forest.Make("top");
  forest.Below(top, forest.MakeMemory("generic-looking", internal::kFSTypeVirt));
  EXPECT_FALSE(top->IsFree()) << "a type-4 directory that is not a GenericDir";
}

// After the move the child must be listed by the new parent only. If the old one kept its entry,
// one directory would be reachable by two paths.
TEST(AttachingDirectories, MovesADirectoryFromItsOldParent) {
  Forest forest;
  GenericDir* oldParent = forest.Make("old");
  GenericDir* newParent = forest.Make("new");
  GenericDir* child = forest.Below(oldParent, forest.Make("child"));
  EXPECT_TRUE(internal::AttachDir(child, newParent));
  EXPECT_EQ(child->Parent, newParent);
  EXPECT_EQ(oldParent->Subdirs->Find("child"), nullptr);
  EXPECT_EQ(newParent->Subdirs->Find("child"), child);
}

// Files and subdirectories live in separate containers, so AttachDir has to look in both. A
// refusal leaves the child without a parent and the parent's table unchanged.
TEST(AttachingDirectories, RefusesWhenAFileHasTheName) {
  Forest forest;
  MemoryDirectory* parent = forest.MakeMemory("parent");
  parent->AddFile(forest.MakeFile("x"));
  GenericDir* child = forest.Make("x");
  EXPECT_FALSE(internal::AttachDir(child, parent));
  EXPECT_EQ(child->Parent, nullptr);
  EXPECT_EQ(parent->Subdirs->Find("x"), nullptr);
}

// The count of 1 shows that the second "x" neither joined nor replaced the first, and it stays
// with the forest.
TEST(AttachingDirectories, RefusesWhenADirectoryHasTheName) {
  Forest forest;
  GenericDir* parent = forest.Make("parent");
  forest.Below(parent, forest.Make("x"));
  EXPECT_FALSE(internal::AttachDir(forest.Make("x"), parent));
  EXPECT_EQ(parent->Subdirs->GetCount(), 1);
}

}  // namespace
}  // namespace testing
}  // namespace bw
