// The archive's life: mount and unmount, write-back of a changed tree and
// its layout on disk, pak files and directories (modes, streams, reads and
// writes), and the storage operations.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "BrindleFile/GenericDir.h"
#include "HostUrlPath.h"
#include "PakArchiveTestSupport.h"
#include "PakReferenceTable.h"

namespace {

using namespace paktest;
using bw::internal::Directory;
using bw::internal::File;

// The root exists from mount to unmount and takes the last part of the mount point as its name,
// here data from /games/data. Unmounting drops both the root and the host file.
TEST(PakMount, RootIsNamedAfterTheMountPoint) {
  TempDir dir;
  std::string path = CreateEmptyArchive(dir, "a.pak");
  auto archive = OpenArchive(path);
  EXPECT_EQ(archive->GetRoot(), nullptr);
  ASSERT_TRUE(MountAt(*archive, "/games/data", 0));
  ASSERT_NE(archive->GetRoot(), nullptr);
  EXPECT_STREQ(archive->GetRoot()->GetName(), "data");
  EXPECT_EQ(archive->GetRoot()->GetFSType(), 2);
  EXPECT_EQ(archive->GetRoot()->GetType(), 2);
  EXPECT_EQ(archive->GetRoot()->GetSize(), 0);
  EXPECT_EQ(archive->GetRoot()->GetVFS(), archive.get());
  EXPECT_EQ(archive->GetFSType(), 2);
  EXPECT_NE(archive->HostFile, nullptr);
  EXPECT_TRUE(archive->Umount(0));
  EXPECT_EQ(archive->HostFile, nullptr);
  EXPECT_EQ(archive->GetRoot(), nullptr);
}

// A second mount reports success but is ignored: the root stays the same object and the archive
// stays read-only, although the second call asked for /y and for writing. Unmounting an archive
// that is not mounted succeeds as well.
TEST(PakMount, MountingTwiceAndUnmountingTwiceChangeNothing) {
  TempDir dir;
  std::string path = CreateEmptyArchive(dir, "a.pak");
  auto archive = OpenArchive(path);
  EXPECT_TRUE(archive->Umount(0));
  ASSERT_TRUE(MountAt(*archive, "/x", 0));
  Directory* root = archive->GetRoot();
  EXPECT_TRUE(MountAt(*archive, "/y", 1));
  EXPECT_EQ(archive->GetRoot(), root);
  EXPECT_FALSE(archive->Writable);
  EXPECT_TRUE(archive->Umount(0));
  EXPECT_TRUE(archive->Umount(0));
}

// One object goes through an unchanged writable mount, a changed read-only mount and a changed
// writable mount. The tree has to come from the file again at each mount, or the entry named
// dropped would still be there and could be written by the next writable mount.
TEST(PakMount, SameObjectMountsAgainAfterEachKindOfUnmount) {
  TempDir dir;
  std::string path = CreateEmptyArchive(dir, "again.pak");
  auto archive = OpenArchive(path);
  ASSERT_TRUE(MountAt(*archive, "/a", 1));
  ASSERT_TRUE(archive->Umount(0));  // nothing changed: nothing written
  ASSERT_TRUE(MountAt(*archive, "/a", 0));
  AddDirectory(archive->Root, "dropped");  // read-only: never written
  ASSERT_TRUE(archive->Umount(0));
  ASSERT_TRUE(MountAt(*archive, "/a", 1));
  EXPECT_FALSE(archive->Modified);
  EXPECT_EQ(archive->Root->DirTable->Find("dropped"), nullptr);
  AddFile(archive->Root, "kept", "abc");
  ASSERT_TRUE(archive->Umount(0));
  ASSERT_TRUE(MountAt(*archive, "/a", 0));
  EXPECT_EQ(ReadAll(archive->Root->FileTable->Find("kept")), "abc");
}

// The archive object was made while the file existed, so the failure comes from the mount itself.
// Asking for a writable mount matters: opening the host file in a creating mode would leave a new,
// empty file behind, which the last check would find.
TEST(PakMount, MountOfAVanishedFileFailsWithoutCreatingIt) {
  TempDir dir;
  std::string path = CreateEmptyArchive(dir, "a.pak");
  auto archive = OpenArchive(path);
  std::remove(path.c_str());
  EXPECT_FALSE(MountAt(*archive, "/x", 1));
  EXPECT_FALSE(archive->Mounted);
  EXPECT_EQ(std::fopen(path.c_str(), "rb"), nullptr);
}

// ---- write-back ---------------------------------------------------------------

struct TreeCase {
  // The files sit in a map, so they are added in order of their paths and not in the order a case
  // lists them. In EmptyFile, b goes in before empty.
  const char* Name;
  std::map<std::string, std::size_t> Files;  // path inside the archive -> size
};

class PakWriteBack : public ::testing::TestWithParam<TreeCase> {};

// Walks the directories named in the path, creating those that are not there yet, and leaves the
// last part in leaf. For x/y/mid it goes through x and y, returns y and sets leaf to mid. A path
// without a slash returns the root and the whole path as leaf.
PakDirectory* DirectoryFor(PakDirectory* root, const std::string& path, std::string& leaf) {
  PakDirectory* directory = root;
  std::size_t start = 0;
  for (std::size_t slash; (slash = path.find('/', start)) != std::string::npos; start = slash + 1) {
    std::string part = path.substr(start, slash - start);
    auto* existing = static_cast<PakDirectory*>(directory->DirTable->Find(part.c_str()));
    directory = existing ? existing : AddDirectory(directory, part);
  }
  leaf = path.substr(start);
  return directory;
}

// Takes the same walk as DirectoryFor but returns null at a missing directory instead of creating
// it, so looking for a file cannot hide that its directory was lost.
File* FindPath(PakDirectory* root, const std::string& path) {
  PakDirectory* directory = root;
  std::size_t start = 0;
  for (std::size_t slash; (slash = path.find('/', start)) != std::string::npos; start = slash + 1) {
    std::string part = path.substr(start, slash - start);
    directory = static_cast<PakDirectory*>(directory->DirTable->Find(part.c_str()));
    if (directory == nullptr) return nullptr;
  }
  return directory->FileTable->Find(path.substr(start).c_str());
}

// Every table of the parsed archive follows the placement rules: heads in
// their home slot, links agreeing both ways, every name found from its home.
void ExpectTablesFollowTheRules(const ParsedDir& dir) {
  // One check serves both tables of a directory. Files and subdirectories keep their names in
  // different types, so the caller passes a function that gets the name.
  auto check = [](auto const& entries, std::uint32_t tableSize, auto nameOf) {
    std::map<std::uint32_t, std::pair<ParsedEntry, std::string>> bySlot;
    for (const auto& item : entries) bySlot[item.Entry.Slot] = {item.Entry, nameOf(item)};
    EXPECT_LE(entries.size(), tableSize);
    for (const auto& [slot, entry] : bySlot) {
      const std::string& name = entry.second;
      // Slot numbers start at 1, which leaves 0 free to mean no link. An entry without a
      // predecessor is the head of its chain and has to sit in the home slot of its own name.
      if (entry.first.Prev == 0) {
        EXPECT_EQ(ReferenceHomeSlot(name, tableSize), slot) << name;
      } else {
        // The slot is looked up with count first, because indexing the map would insert an empty
        // entry for a link that points nowhere. The assertion leaves this lambda only, so the
        // caller goes on with its other checks.
        ASSERT_TRUE(bySlot.count(entry.first.Prev));
        EXPECT_EQ(bySlot[entry.first.Prev].first.Next, slot);
      }
      // Walk from the home slot: the name must be on that chain.
      std::uint32_t walk = ReferenceHomeSlot(name, tableSize);
      bool found = false;
      // The step limit ends the walk when damaged links form a circle. A sound chain visits each
      // entry at most once, so entries.size() steps are enough to reach its end.
      for (std::size_t steps = 0; walk != 0 && steps <= entries.size(); ++steps) {
        if (!bySlot.count(walk)) break;
        if (bySlot[walk].second == name) found = true;
        walk = bySlot[walk].first.Next;
      }
      EXPECT_TRUE(found) << name;
    }
  };
  check(dir.Files, dir.FileTableSize, [](const ParsedFile& f) { return f.Name; });
  check(dir.Dirs, dir.DirTableSize, [](const ParsedDir& d) { return d.Name; });
  // Written tables are optimised for a load of 0.9.
  EXPECT_LE(dir.FileTableSize, dir.Files.size() / 0.9 + 3 + 2 * 12);
  // Subdirectories carry tables of their own, so the same rules are checked at every depth.
  for (const ParsedDir& child : dir.Dirs) ExpectTablesFollowTheRules(child);
}

// Flattens the parsed tree into a map from full path to contents, the same shape as the expected
// map of the test, so one comparison covers missing, extra and changed files.
void CollectFiles(const ParsedArchive& archive, const Parser& parser, const ParsedDir& dir,
                  const std::string& prefix, std::map<std::string, std::string>& out) {
  for (const ParsedFile& file : dir.Files) {
    EXPECT_EQ(file.FileSize, file.DataSize);
    EXPECT_EQ(file.Mode, 4u) << file.Name;
    out[prefix + file.Name] = parser.Contents(archive, file);
  }
  for (const ParsedDir& child : dir.Dirs) {
    EXPECT_EQ(child.Mode, 28u);
    // The prefix grows by one directory per level: a file mid in y below x ends up under the key
    // x/y/mid.
    CollectFiles(archive, parser, child, prefix + child.Name + "/", out);
  }
}

// Writes a tree, then reads it in two ways. The library's reader alone could agree with a writer
// that makes the matching mistake, so a separate parser also goes over the bytes. Each archive
// object lives in its own block and is gone before the next step opens the file.
TEST_P(PakWriteBack, WrittenTreeReadsBackAndFollowsTheFormat) {
  TempDir dir;
  std::string path = CreateEmptyArchive(dir, "t.pak");
  std::map<std::string, std::string> expected;
  {
    auto archive = OpenArchive(path);
    ASSERT_TRUE(MountAt(*archive, "/mnt/t", 1));
    unsigned seed = 0;
    for (const auto& [name, size] : GetParam().Files) {
      std::string leaf;
      PakDirectory* directory = DirectoryFor(archive->Root, name, leaf);
      ASSERT_NE(directory, nullptr);
      // Each file gets its own seed, so two files of equal size still differ and exchanged data
      // offsets show up as wrong contents.
      std::string contents = Pattern(size, ++seed);
      ASSERT_NE(AddFile(directory, leaf, contents), nullptr) << name;
      expected[name] = contents;
    }
    ASSERT_TRUE(archive->Umount(0));
  }
  // The library's own reader.
  {
    auto archive = OpenArchive(path);
    ASSERT_TRUE(MountAt(*archive, "/again", 0));
    for (const auto& [name, contents] : expected) {
      File* file = FindPath(archive->Root, name);
      ASSERT_NE(file, nullptr) << name;
      EXPECT_EQ(file->GetMode(), 4);
      EXPECT_EQ(ReadAll(file), contents) << name;
    }
    EXPECT_TRUE(archive->Umount(0));
  }
  // An independent reader of the bytes.
  Bytes bytes = ReadFileBytes(path);
  Parser parser(bytes);
  ParsedArchive parsed = parser.Parse();
  // The stored root name comes from the writable mount at /mnt/t. The later mount at /again was
  // read-only and left the file as it was.
  EXPECT_EQ(parsed.Root.Name, "t");
  ExpectTablesFollowTheRules(parsed.Root);
  std::map<std::string, std::string> stored;
  CollectFiles(parsed, parser, parsed.Root, "", stored);
  EXPECT_EQ(stored, expected);
}

INSTANTIATE_TEST_SUITE_P(
    Trees, PakWriteBack,
    ::testing::Values(
        TreeCase{"OneFile", {{"a.txt", 10}}}, TreeCase{"EmptyFile", {{"empty", 0}, {"b", 3}}},
        TreeCase{"BigFile", {{"big.bin", 100000}}},
        TreeCase{"Nested", {{"x/y/z/deep.txt", 5}, {"x/top", 7}, {"x/y/mid", 9}, {"root", 1}}},
        TreeCase{"ManyFiles",
                 [] {
                   // 300 files are spread over d0 to d6, about 43 in each. Sizes run from 0 to 49,
                   // so files 0, 50, 100, 150, 200 and 250 are empty and share their directories
                   // with files that have data.
                   std::map<std::string, std::size_t> files;
                   for (int i = 0; i < 300; ++i)
                     files["d" + std::to_string(i % 7) + "/file" + std::to_string(i)] = i % 50;
                   return files;
                 }()},
        TreeCase{"CollidingNames", {{"a", 1}, {"b", 2}, {"c", 3}, {"d", 4}, {"e", 5}, {"f", 6}}}),
    [](const auto& info) { return std::string(info.param.Name); });

class PakWrittenTable : public ::testing::TestWithParam<int> {};

// The names are inserted in this order into one directory, then written: the
// table on disk must be slot for slot the one the placement rules give.
TEST_P(PakWrittenTable, MatchesTheReferenceModelSlotForSlot) {
  std::vector<std::string> names;
  // The generator is seeded with the parameter, so each count gives the same names on every run
  // and a failure can be repeated.
  std::mt19937 random(static_cast<unsigned>(GetParam()));
  for (int i = 0; i < GetParam(); ++i) {
    std::string name;
    // The length, 1 to 6, is drawn once in the loop's first part. The 16 characters include a dot
    // and a byte above 127, which is negative where char is signed, so a hash that treats it
    // differently from the model puts names in other slots.
    for (std::size_t length = 1 + random() % 6; name.size() < length;)
      name += static_cast<char>("abcdefgh.XYZ_09\xe9"[random() % 16]);
    // The special names are left out here and duplicates on the next line, so a run may hold fewer
    // names than its parameter says. Later checks therefore compare with names.size().
    if (name == "." || name == "..") continue;
    if (std::find(names.begin(), names.end(), name) == names.end()) names.push_back(name);
  }
  TempDir dir;
  std::string path = CreateEmptyArchive(dir, "model.pak");
  {
    auto archive = OpenArchive(path);
    ASSERT_TRUE(MountAt(*archive, "/m", 1));
    for (const std::string& name : names) ASSERT_NE(AddFile(archive->Root, name, name), nullptr);
    ASSERT_TRUE(archive->Umount(0));
  }
  // Placement depends on the order of insertion, so the model gets the names in the order the
  // archive got them. Optimize then follows what the write-back does to a table before storing it.
  ReferenceTable model;
  for (const std::string& name : names) model.Insert(name);
  model.Optimize();

  ParsedArchive parsed = Parser(ReadFileBytes(path)).Parse();
  // The sizes are asserted before the loop because the stored slot numbers are used as indexes
  // into the model's slots.
  ASSERT_EQ(parsed.Root.FileTableSize, model.Size());
  ASSERT_EQ(parsed.Root.Files.size(), names.size());
  for (const ParsedFile& file : parsed.Root.Files) {
    const ReferenceTable::Slot& expected = model.Slots()[file.Entry.Slot];
    EXPECT_TRUE(expected.Used) << file.Entry.Slot;
    EXPECT_EQ(file.Name, expected.Name) << file.Entry.Slot;
    EXPECT_EQ(file.Entry.Prev, expected.Prev) << file.Name;
    EXPECT_EQ(file.Entry.Next, expected.Next) << file.Name;
  }
}

INSTANTIATE_TEST_SUITE_P(Counts, PakWrittenTable, ::testing::Values(1, 3, 7, 8, 20, 60, 300, 1200));

// Follows the offsets through one append. Data starts at byte 113, so a data area of 65 bytes puts
// the tree at 178. The five bytes of hello go to data offset 65, which makes the area 70 bytes
// long and moves the tree to 183. Data offsets count from the start of the data area, not of the
// file.
TEST(PakWriteBack, FirstFileOfACreatedArchiveStartsAfterTheEmptyTree) {
  TempDir dir;
  std::string path = CreateEmptyArchive(dir, "first.pak");
  auto archive = OpenArchive(path);
  ASSERT_TRUE(MountAt(*archive, "/f", 1));
  EXPECT_EQ(archive->TreeOffset, 178u);
  EXPECT_EQ(archive->DataSize, 65u);
  PakFile* file = AddFile(archive->Root, "one", "hello");
  EXPECT_EQ(file->DataOffset, 65u);
  EXPECT_EQ(archive->DataSize, 70u);
  EXPECT_EQ(archive->TreeOffset, 183u);
  ASSERT_TRUE(archive->Umount(0));
  Bytes bytes = ReadFileBytes(path);
  ParsedArchive parsed = Parser(bytes).Parse();
  EXPECT_EQ(parsed.TreeOffset, 183u);
  ASSERT_EQ(parsed.Root.Files.size(), 1u);
  EXPECT_EQ(parsed.Root.Files[0].DataOffset, 65u);
}

// An archive made by the creating constructor has a usable root without a mount. Its data area is
// still empty, so the first file lies at offset 0, unlike in an archive that is opened again.
// There is no explicit unmount: leaving the block destroys the object, and the file must be
// complete by then.
TEST(PakWriteBack, NewFileOfTheCreatingObjectStartsAtOffsetZero) {
  TempDir dir;
  std::string path = dir.File("c.pak");
  {
    const std::string url = bwtest::UrlPathOf(path);
    URLInfo location(url.c_str());
    PakArchive archive(location, 0, "G", "V", 0, 0);
    PakFile* file = AddFile(archive.Root, "x", "12345");
    EXPECT_EQ(file->DataOffset, 0u);
  }
  auto archive = OpenArchive(path);
  ASSERT_TRUE(MountAt(*archive, "/c", 0));
  EXPECT_EQ(ReadAll(archive->Root->FileTable->Find("x")), "12345");
}

// The long name is kept whole in memory but stored as an empty text, not cut short. Nothing is
// lost by that, since the next mount names the root after its own mount point, here short.
TEST(PakWriteBack, RootNamedAfterALongMountPointIsStoredWithoutItsName) {
  TempDir dir;
  std::string path = CreateEmptyArchive(dir, "long.pak");
  std::string mountPoint = "/mnt/" + std::string(300, 'm');
  {
    auto archive = OpenArchive(path);
    ASSERT_TRUE(MountAt(*archive, mountPoint.c_str(), 1));
    EXPECT_EQ(std::string(archive->Root->GetName()), std::string(300, 'm'));
    AddFile(archive->Root, "f", "data");
    ASSERT_TRUE(archive->Umount(0));
  }
  ParsedArchive parsed = Parser(ReadFileBytes(path)).Parse();
  EXPECT_EQ(parsed.Root.Name, "");
  ASSERT_EQ(parsed.Root.Files.size(), 1u);
  auto archive = OpenArchive(path);
  ASSERT_TRUE(MountAt(*archive, "/short", 0));
  EXPECT_STREQ(archive->Root->GetName(), "short");
  EXPECT_EQ(ReadAll(archive->Root->FileTable->Find("f")), "data");
}

// The order of the two files is left open, because it follows from their slots in the table. What
// is fixed is that the subdirectory comes first, although it was added last.
TEST(PakWriteBack, ListingYieldsSubdirectoriesBeforeFiles) {
  TempDir dir;
  std::string path = CreateEmptyArchive(dir, "list.pak");
  {
    auto archive = OpenArchive(path);
    ASSERT_TRUE(MountAt(*archive, "/l", 1));
    AddFile(archive->Root, "one", "1");
    AddFile(archive->Root, "two", "2");
    AddDirectory(archive->Root, "sub");
    ASSERT_TRUE(archive->Umount(0));
  }
  auto archive = OpenArchive(path);
  ASSERT_TRUE(MountAt(*archive, "/l", 0));
  DirEntryIterator listing(archive->Root);
  std::vector<std::pair<std::string, int>> seen;
  for (listing.Reset(); !listing.AtEnd(); listing.Next())
    seen.emplace_back(listing.Get()->GetName(), listing.Get()->GetType());
  ASSERT_EQ(seen.size(), 3u);
  EXPECT_EQ(seen[0], std::make_pair(std::string("sub"), 2));
  EXPECT_EQ(seen[1].second, 1);
  EXPECT_EQ(seen[2].second, 1);
}

// No data is written here, so the change to the directory table has to set Modified by itself.
// Without the flag the unmount would leave the file alone and the directory would be lost.
TEST(PakWriteBack, DirectoryAloneIsWrittenBack) {
  TempDir dir;
  std::string path = CreateEmptyArchive(dir, "d.pak");
  {
    auto archive = OpenArchive(path);
    ASSERT_TRUE(MountAt(*archive, "/d", 1));
    EXPECT_FALSE(archive->Modified);
    ASSERT_NE(AddDirectory(archive->Root, "levels"), nullptr);
    EXPECT_TRUE(archive->Modified);
    ASSERT_TRUE(archive->Umount(0));
  }
  auto archive = OpenArchive(path);
  ASSERT_TRUE(MountAt(*archive, "/d", 0));
  Directory* levels = archive->Root->DirTable->Find("levels");
  ASSERT_NE(levels, nullptr);
  EXPECT_EQ(levels->GetMode(), 28);
  // Parent links are rebuilt when the tree is read, so the directory must point to the root of
  // this mount.
  EXPECT_EQ(levels->Parent, archive->Root);
}

// An empty file adds no bytes to the data area, so a write-back that went by the amount of data
// alone would miss it.
TEST(PakWriteBack, EmptyFileAloneIsWrittenBack) {
  TempDir dir;
  std::string path = CreateEmptyArchive(dir, "e.pak");
  ASSERT_NO_FATAL_FAILURE(WriteBackFiles(path, "/e", {{"nothing", ""}}));
  auto archive = OpenArchive(path);
  ASSERT_TRUE(MountAt(*archive, "/e", 0));
  File* file = archive->Root->FileTable->Find("nothing");
  ASSERT_NE(file, nullptr);
  EXPECT_EQ(file->GetSize(), 0);
}

TEST(PakWriteBack, ReadOnlyMountNeverRewritesTheFile) {
  TempDir dir;
  std::string path = CreateEmptyArchive(dir, "r.pak");
  ASSERT_NO_FATAL_FAILURE(WriteBackFiles(path, "/r", {{"kept", "kept contents"}}));
  // The bytes are kept before the read-only mount and compared as a whole at the end, which also
  // catches a rewrite that leads to an equivalent tree.
  Bytes before = ReadFileBytes(path);
  {
    auto archive = OpenArchive(path);
    ASSERT_TRUE(MountAt(*archive, "/r", 0));
    // Changes in memory are dropped: nothing is written for a read-only mount.
    AddDirectory(archive->Root, "ignored");
    // The entry can be added in memory, but its data is refused, so it has size 0. Its mode is 4
    // because it lost its write bit like any new file that has been closed.
    PakFile* file = AddFile(archive->Root, "new", "data");
    ASSERT_NE(file, nullptr);
    EXPECT_EQ(file->GetMode(), 4);
    EXPECT_EQ(file->GetSize(), 0);
    EXPECT_TRUE(archive->Umount(0));
  }
  EXPECT_EQ(ReadFileBytes(path), before);
}

TEST(PakWriteBack, UnchangedWritableMountLeavesTheFileAlone) {
  TempDir dir;
  std::string path = CreateEmptyArchive(dir, "u.pak");
  Bytes before = ReadFileBytes(path);
  auto archive = OpenArchive(path);
  ASSERT_TRUE(MountAt(*archive, "/u", 1));
  EXPECT_TRUE(archive->Umount(0));
  EXPECT_EQ(ReadFileBytes(path), before);
}

TEST(PakWriteBack, RewriteOfAnArchiveWithALargerExtendedHeaderKeepsItsData) {
  TempDir dir;
  std::string path = dir.File("ext.pak");
  ByteBuilder::HeaderFields fields;
  fields.ExtHeaderSize = 8;  // "xhdr" and four more bytes: data starts at 117
  // The tree follows the five bytes of hello: 117 + 5 = 122. The one stored file takes those bytes
  // at offset 0 of the data area.
  fields.TreeOffset = 117 + 5;
  ByteBuilder bytes;
  bytes.Header(fields).Text("xhdr").Text("more").Text("hello");
  bytes.DirBlock(28, "").TableHeader(7, 1);
  // The table has 7 slots and one entry, placed in the home slot of its name with no links. The
  // file block then gives mode 4, size 5, data offset 0 and the name.
  bytes.EntryHeader(ReferenceHomeSlot("old", 7), 0, 0, 3).FileBlock(4, 5, 0, "old");
  bytes.TableHeader(1, 0);
  WriteFileBytes(path, bytes.Get());
  {
    auto archive = OpenArchive(path);
    EXPECT_EQ(archive->DataStart, 117u);
    ASSERT_TRUE(MountAt(*archive, "/x", 1));
    EXPECT_EQ(ReadAll(archive->Root->FileTable->Find("old")), "hello");
    AddFile(archive->Root, "new", "world");
    ASSERT_TRUE(archive->Umount(0));
  }
  Bytes after = ReadFileBytes(path);
  // The size of the extended header, kept at byte 101, has to survive the rewrite. If it went back
  // to 4, data would be taken to start at 113 and the stored offsets would point four bytes too
  // early.
  EXPECT_EQ(bw::internal::pakformat::GetU32(&after[101]), 8u);
  auto archive = OpenArchive(path);
  ASSERT_TRUE(MountAt(*archive, "/x", 0));
  EXPECT_EQ(ReadAll(archive->Root->FileTable->Find("old")), "hello");
  EXPECT_EQ(ReadAll(archive->Root->FileTable->Find("new")), "world");
}

// A stored mode of 12 carries the write bit, yet after the mount the file reports 4 and refuses a
// writing stream, the mode 12 and a direct write. Files from the tree are thus read-only even in a
// writable mount.
TEST(PakWriteBack, StoredWriteBitDoesNotMakeAFileWritable) {
  TempDir dir;
  std::string path = dir.File("w.pak");
  ByteBuilder bytes;
  ByteBuilder::HeaderFields fields;
  fields.TreeOffset = 113 + 6;
  bytes.Header(fields).Text("xhdr").Text("AAABBB");
  bytes.DirBlock(28, "").TableHeader(17, 2);
  std::uint32_t slotA = ReferenceHomeSlot("fa", 17), slotB = ReferenceHomeSlot("fb", 17);
  // The entries are laid down in ascending slot order below. This guards the test's own layout:
  // both names must have different home slots, with fa in the lower one.
  ASSERT_LT(slotA, slotB);
  bytes.EntryHeader(slotA, 0, 0, 2).FileBlock(12, 3, 0, "fa");
  bytes.EntryHeader(slotB, 0, 0, 2).FileBlock(4, 3, 3, "fb");
  bytes.TableHeader(1, 0);
  WriteFileBytes(path, bytes.Get());
  auto archive = OpenArchive(path);
  ASSERT_TRUE(MountAt(*archive, "/w", 1));
  File* first = archive->Root->FileTable->Find("fa");
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(first->GetMode(), 4);
  EXPECT_EQ(first->Open(bwfOM_write), nullptr);
  EXPECT_FALSE(first->SetMode(12));
  // fa owns data bytes 0 to 2 and fb bytes 3 to 5, so a six-byte write at the start of fa would
  // run over fb. The check of fb that follows shows that nothing spilled.
  EXPECT_EQ(first->Write("XXXXXX", 1, 6, 0), 0u);
  EXPECT_EQ(ReadAll(archive->Root->FileTable->Find("fb")), "BBB");
}

TEST(PakWriteBack, TwoNewFilesWrittenAlternatelyKeepTheirOwnBytes) {
  TempDir dir;
  std::string path = CreateEmptyArchive(dir, "alt.pak");
  auto archive = OpenArchive(path);
  ASSERT_TRUE(MountAt(*archive, "/a", 1));
  // Both files are set up by hand because their streams have to be open at the same time, while a
  // file that has been closed cannot be written again.
  auto* first = new PakFile(archive->Root, "first");
  auto* second = new PakFile(archive->Root, "second");
  ASSERT_TRUE(archive->Root->FileTable->Insert(first));
  ASSERT_TRUE(archive->Root->FileTable->Insert(second));
  bwfFILE* firstStream = first->Open(bwfOM_write);
  bwfFILE* secondStream = second->Open(bwfOM_write);
  EXPECT_EQ(first->Write("1111", 1, 4, 0), 4u);
  EXPECT_EQ(second->Write("2222", 1, 4, 0), 4u);
  // The first file's run is no longer the last one: it cannot grow into the second's.
  EXPECT_EQ(first->Write("1111", 1, 4, 4), 0u);
  // Overwriting inside its own run stays possible.
  EXPECT_EQ(first->Write("ab", 1, 2, 1), 2u);
  // The second file's run is still the last one in the data area, so it may grow from 4 to 8
  // bytes.
  EXPECT_EQ(second->Write("2222", 1, 4, 4), 4u);
  first->Close(firstStream);
  second->Close(secondStream);
  // File::Close takes the stream out of the file's list but leaves the record to the caller, which
  // is why these tests delete it. bwfClose does both, so no delete may follow it.
  delete firstStream;
  delete secondStream;
  EXPECT_EQ(first->GetSize(), 4);
  EXPECT_EQ(ReadAll(first), "1ab1");
  EXPECT_EQ(ReadAll(second), "22222222");
  ASSERT_TRUE(archive->Umount(0));
  auto again = OpenArchive(path);
  ASSERT_TRUE(MountAt(*again, "/a", 0));
  EXPECT_EQ(ReadAll(again->Root->FileTable->Find("first")), "1ab1");
  EXPECT_EQ(ReadAll(again->Root->FileTable->Find("second")), "22222222");
}

// ---- unmount rules ------------------------------------------------------------

TEST(PakUmount, RefusesWithOpenStreamsUnlessForced) {
  TempDir dir;
  std::string path = CreateEmptyArchive(dir, "o.pak");
  ASSERT_NO_FATAL_FAILURE(WriteBackFiles(path, "/o", {{"f", "abc"}}));
  auto archive = OpenArchive(path);
  ASSERT_TRUE(MountAt(*archive, "/o", 0));
  File* file = archive->Root->FileTable->Find("f");
  bwfFILE* stream = file->Open(bwfOM_read);
  ASSERT_NE(stream, nullptr);
  EXPECT_EQ(archive->OpenFiles, 1);
  EXPECT_FALSE(archive->Umount(0));
  EXPECT_TRUE(archive->Mounted);
  // The flag 16 forces the unmount although a stream is still open.
  EXPECT_TRUE(archive->Umount(16));
  EXPECT_FALSE(archive->Mounted);
  // The forced unmount has taken the stream out of its list but not freed it. The record still
  // belongs to the test, which must not use its file any more.
  EXPECT_EQ(stream->Next, nullptr);
  delete stream;
}

// Force overrides open streams but not mounts inside this one: the flag 16 is refused as long as
// the submount count is above zero. Taking the root away would leave the inner file system
// attached to a directory that is gone.
TEST(PakUmount, RefusesWhileAnotherFileSystemIsMountedInside) {
  TempDir dir;
  std::string path = CreateEmptyArchive(dir, "s.pak");
  auto archive = OpenArchive(path);
  ASSERT_TRUE(MountAt(*archive, "/s", 1));
  archive->IncSubMounts();
  EXPECT_FALSE(archive->Umount(16));
  EXPECT_TRUE(archive->Mounted);
  archive->DecSubMounts();
  EXPECT_TRUE(archive->Umount(0));
}

TEST(PakUmount, SuccessfulUnmountTakesTheRootOutOfItsParent) {
  TempDir dir;
  std::string path = CreateEmptyArchive(dir, "p.pak");
  // The parent is declared before the archive and so is destroyed after it. The root may still be
  // entered in the parent's table while the archive goes away.
  bw::internal::GenericDir parent("mnt", 0);
  auto archive = OpenArchive(path);
  ASSERT_TRUE(MountAt(*archive, "/mnt/p", 0));
  ASSERT_TRUE(bw::internal::AttachDir(archive->Root, &parent));
  ASSERT_EQ(parent.Subdirs->Find("p"), archive->Root);
  ASSERT_TRUE(archive->Umount(0));
  EXPECT_EQ(parent.Subdirs->Find("p"), nullptr);
}

TEST(PakUmount, DestructorAfterFailedForcedUnmountLeavesNoDanglingEntries) {
  TempDir dir;
  std::string outerPath = CreateEmptyArchive(dir, "outer.pak");
  std::string innerPath = CreateEmptyArchive(dir, "inner.pak");
  bw::internal::GenericDir parent("mnt", 0);
  // The inner archive is declared outside the block so that it outlives the outer one. It is then
  // possible to look at what the outer archive's destructor did to a root that was mounted inside
  // it.
  auto inner = OpenArchive(innerPath);
  {
    auto outer = OpenArchive(outerPath);
    ASSERT_TRUE(MountAt(*outer, "/mnt/outer", 1));
    ASSERT_TRUE(bw::internal::AttachDir(outer->Root, &parent));
    // Mount the inner archive at /mnt/outer/sub, as the mount operation does.
    PakDirectory* sub = AddDirectory(outer->Root, "sub");
    ASSERT_NE(sub, nullptr);
    ASSERT_TRUE(MountAt(*inner, "/mnt/outer/sub", 0));
    // The inner root has the same name as the directory it covers, so the old entry has to leave
    // the table before the new one is attached. Remove gives up the entry without freeing it,
    // hence the separate delete.
    outer->Root->DirTable->Remove("sub");
    delete sub;
    ASSERT_TRUE(bw::internal::AttachDir(inner->Root, outer->Root));
    outer->IncSubMounts();
    // outer goes away with the inner archive still mounted inside it.
  }
  EXPECT_EQ(parent.Subdirs->Find("outer"), nullptr);
  ASSERT_NE(inner->Root, nullptr);
  // The inner root must be cut loose from the destroyed outer directory. Otherwise its own unmount
  // would follow a dangling parent pointer when it tries to leave that directory's table.
  EXPECT_EQ(inner->Root->Parent, nullptr);
  EXPECT_TRUE(inner->Umount(0));
}

// ---- pak files ----------------------------------------------------------------

class PakFileBehaviour : public ::testing::Test {
 protected:
  // Stores ten first and then mounts the archive again for writing. Tests thus get a file that
  // came from the stored tree, which is read-only, in an archive where new files can still be
  // made.
  void SetUp() override {
    path_ = CreateEmptyArchive(dir_, "f.pak");
    ASSERT_NO_FATAL_FAILURE(WriteBackFiles(path_, "/f", {{"ten", "0123456789"}}));
    archive_ = OpenArchive(path_);
    ASSERT_TRUE(MountAt(*archive_, "/f", 1));
    ten_ = archive_->Root->FileTable->Find("ten");
    ASSERT_NE(ten_, nullptr);
  }
  // Members are destroyed in reverse order, so the archive goes first, while the directory that
  // holds its file still exists.
  TempDir dir_;
  std::string path_;
  std::unique_ptr<PakArchive> archive_;
  File* ten_ = nullptr;
};

// A file starts with mode 12 and Fresh set, and closing its writing stream ends that for good: the
// mode drops to 4 and a second opening for writing gives null. All of a file's contents therefore
// have to be written before that close.
TEST_F(PakFileBehaviour, NewFileIsWritableUntilItsStreamCloses) {
  auto* file = new PakFile(archive_->Root, "new");
  ASSERT_TRUE(archive_->Root->FileTable->Insert(file));
  EXPECT_EQ(file->GetMode(), 12);
  EXPECT_TRUE(file->Fresh);
  EXPECT_EQ(file->DataOffset, 0u);
  EXPECT_EQ(file->GetSize(), 0);
  bwfFILE* stream = file->Open(bwfOM_write);
  ASSERT_NE(stream, nullptr);
  EXPECT_EQ(stream->FS, 2);
  EXPECT_EQ(stream->FileObject, file);
  EXPECT_EQ(file->Close(stream), 0);
  delete stream;
  EXPECT_EQ(file->GetMode(), 4);
  EXPECT_FALSE(file->Fresh);
  EXPECT_EQ(file->Open(bwfOM_write), nullptr);
}

// Taking the write bit away is allowed, giving it back is not. A mode of 0 is accepted and changes
// nothing, for files as for directories. A directory stays at 28 and refuses any other mode tried
// here, such as 20.
TEST_F(PakFileBehaviour, SetModeRules) {
  auto* file = new PakFile(archive_->Root, "m");
  ASSERT_TRUE(archive_->Root->FileTable->Insert(file));
  EXPECT_TRUE(file->SetMode(4));
  EXPECT_EQ(file->GetMode(), 4);
  EXPECT_FALSE(file->SetMode(12));
  EXPECT_TRUE(ten_->SetMode(4));
  EXPECT_FALSE(ten_->SetMode(12));
  EXPECT_TRUE(ten_->SetMode(0));
  EXPECT_EQ(ten_->GetMode(), 4);

  Directory* root = archive_->Root;
  EXPECT_EQ(root->GetMode(), 28);
  EXPECT_FALSE(root->SetMode(20));
  EXPECT_TRUE(root->SetMode(28));
  EXPECT_TRUE(root->SetMode(0));
  EXPECT_EQ(root->GetMode(), 28);
}

TEST_F(PakFileBehaviour, OpenCountsStreamsAndChecksBits) {
  // Opening with no mode bits succeeds, and the stream counts as open like any other, so it would
  // hold up an unmount too.
  bwfFILE* none = ten_->Open(0);
  ASSERT_NE(none, nullptr);
  EXPECT_EQ(archive_->OpenFiles, 1);
  bwfFILE* reader = ten_->Open(bwfOM_read);
  ASSERT_NE(reader, nullptr);
  // A new stream goes to the head of the file's list, so it points to the one opened before it.
  EXPECT_EQ(reader->Next, none);
  EXPECT_EQ(reader->Size, 10);
  EXPECT_EQ(archive_->OpenFiles, 2);
  // ten was read from the stored tree and has no write bit. The refused opening must not be
  // counted, or OpenFiles would not come back to 0 after the two closes.
  EXPECT_EQ(ten_->Open(bwfOM_write), nullptr);
  EXPECT_EQ(ten_->Close(reader), 0);
  EXPECT_EQ(ten_->Close(none), 0);
  EXPECT_EQ(archive_->OpenFiles, 0);
  delete reader;
  delete none;
}

struct ReadCase {
  int Offset;
  std::size_t ItemSize, ItemCount, Expected;
};

// The fixture already derives from the test base class, so the parameter is added through its
// interface alone. TestWithParam would bring in that base a second time.
class PakFileRead : public PakFileBehaviour, public ::testing::WithParamInterface<ReadCase> {};

TEST_P(PakFileRead, ReadsOnlyWholeItemsInsideTheFile) {
  char buffer[64] = {};
  EXPECT_EQ(ten_->Read(buffer, GetParam().ItemSize, GetParam().ItemCount, GetParam().Offset),
            GetParam().Expected);
}

// The file has 10 bytes. At offset 7 three are left: three items of size 1, but not one of size 4.
// From offset 0, ten items of size 3 shrink to three, which is 9 bytes. A negative offset, an
// offset at the end and an item size of 0 give 0 items, the last without dividing by zero.
INSTANTIATE_TEST_SUITE_P(Cases, PakFileRead,
                         ::testing::Values(ReadCase{7, 1, 10, 3}, ReadCase{7, 4, 10, 0},
                                           ReadCase{10, 1, 10, 0}, ReadCase{0, 1, 10, 10},
                                           ReadCase{0, 3, 10, 3}, ReadCase{-1, 1, 1, 0},
                                           ReadCase{0, 0, 10, 0}, ReadCase{2, 2, 2, 2}));

// A write may start at most at the current end, since one further on would leave a gap. In the
// empty file offset 1 is refused. After abc at offset 0 the end is 3, so de at offset 3 is an
// append and the size becomes 5.
TEST_F(PakFileBehaviour, WriteBeyondTheEndChangesNothing) {
  auto* file = new PakFile(archive_->Root, "w");
  ASSERT_TRUE(archive_->Root->FileTable->Insert(file));
  bwfFILE* stream = file->Open(bwfOM_write);
  EXPECT_EQ(file->Write("abc", 1, 3, 1), 0u);
  EXPECT_EQ(file->GetSize(), 0);
  EXPECT_EQ(file->Write("abc", 1, 3, 0), 3u);
  EXPECT_EQ(file->Write("de", 1, 2, 3), 2u);
  EXPECT_EQ(file->GetSize(), 5);
  file->Close(stream);
  delete stream;
  EXPECT_EQ(ReadAll(file), "abcde");
}

// The four calls are made one by one, and a call that does not throw is reported without stopping
// the others. An exception of another type is not caught here and fails the test.
TEST_F(PakFileBehaviour, UnofferedOperationsThrowUnavailableWithEmptyTexts) {
  std::vector<std::function<void()>> calls = {[&] { ten_->SetCTime(1); },
                                              [&] { ten_->SetMTime(1); },
                                              [&] { ten_->Truncate(1); }, [&] { ten_->Flush(); }};
  for (auto& call : calls) {
    try {
      call();
      ADD_FAILURE() << "no exception";
    } catch (const EUnavailable& exception) {
      EXPECT_STREQ(exception.Description, "");
      EXPECT_STREQ(exception.Message, "");
    }
  }
}

// Streams are linked newest first, so b points to a, and the replacement has to take over exactly
// that link. The second call fails because a is no longer in the list.
TEST_F(PakFileBehaviour, ReplaceStreamTakesTheOldStreamsPlace) {
  bwfFILE* a = ten_->Open(bwfOM_read);
  bwfFILE* b = ten_->Open(bwfOM_read);
  bwfFILE replacement{};
  EXPECT_TRUE(ten_->ReplaceStream(a, &replacement));
  EXPECT_EQ(b->Next, &replacement);
  EXPECT_EQ(a->Next, nullptr);
  EXPECT_FALSE(ten_->ReplaceStream(a, &replacement));
  // The replacement lives on the stack, so it must leave the file's list before the test returns.
  ten_->Close(&replacement);
  ten_->Close(b);
  --archive_->OpenFiles;  // a left the list without a Close
  delete a;
  delete b;
}

// SetParent takes the file out of the old directory's table and sets the new parent, but does not
// enter it in the new table. The caller has to do that, as the Insert below shows, or the file
// cannot be found by name.
TEST_F(PakFileBehaviour, SetParentLeavesTheOldTable) {
  PakDirectory* sub = AddDirectory(archive_->Root, "sub");
  ASSERT_NE(sub, nullptr);
  ten_->SetParent(sub);
  EXPECT_EQ(archive_->Root->FileTable->Find("ten"), nullptr);
  EXPECT_EQ(ten_->GetParent(), sub);
  ASSERT_TRUE(sub->FileTable->Insert(ten_));
  EXPECT_EQ(ReadAll(ten_), "0123456789");
}

// PakFiles are handed out from shared blocks: more files than a block
// holds, released and made again, keep their own names and bytes.
TEST(PakFileStorage, ManyFilesReleasedAndMadeAgainKeepTheirContents) {
  TempDir dir;
  std::string path = CreateEmptyArchive(dir, "many.pak");
  constexpr int kFiles = 1300;
  {
    auto archive = OpenArchive(path);
    ASSERT_TRUE(MountAt(*archive, "/many", 1));
    for (int index = 0; index < kFiles; ++index)
      AddFile(archive->Root, "f" + std::to_string(index), std::to_string(index * 7));
    ASSERT_TRUE(archive->Umount(0));
  }
  // The first round's unmount releases all the files, and the second round makes them again, so
  // memory left from earlier names and offsets would show up here.
  for (int round = 0; round < 2; ++round) {
    auto archive = OpenArchive(path);
    ASSERT_TRUE(MountAt(*archive, "/many", 0));
    ASSERT_EQ(archive->Root->FileTable->GetCount(), kFiles);
    // The step of 97 samples 14 files, from f0 to f1261. The count above has already covered the
    // whole table.
    for (int index = 0; index < kFiles; index += 97) {
      const std::string name = "f" + std::to_string(index);
      File* file = archive->Root->FileTable->Find(name.c_str());
      ASSERT_NE(file, nullptr) << name;
      EXPECT_STREQ(file->GetName(), name.c_str());
      EXPECT_EQ(ReadAll(file), std::to_string(index * 7));
    }
    ASSERT_TRUE(archive->Umount(0));
  }
}

// Names are kept in the file while short, in a pooled piece while they fit
// one, on the heap beyond: every length on both sides of each border is
// written, mounted again, found and read; removing files of every kind and
// making new ones reuses their memory without mixing names up.
TEST(PakFileStorage, NamesOfEveryLengthClassSurviveAWriteAndAMount) {
  TempDir dir;
  std::string path = CreateEmptyArchive(dir, "names.pak");
  const std::size_t lengths[] = {1, 14, 15, 16, 17, 62, 63, 64, 65, 200, 255};
  // Fills the name with a letter derived from its length and puts the given letter in front:
  // length 14 with x gives x and thirteen times o. Mixed-up names of different lengths or groups
  // are thus told apart. At length 1 the given letter is all there is.
  auto nameOf = [](std::size_t length, char letter) {
    std::string name(length, static_cast<char>('a' + length % 26));
    name[0] = letter;
    return name;
  };
  {
    auto archive = OpenArchive(path);
    ASSERT_TRUE(MountAt(*archive, "/names", 1));
    for (std::size_t length : lengths) {
      for (char letter : {'x', 'y'}) {
        PakFile* file = AddFile(archive->Root, nameOf(length, letter), std::to_string(length));
        ASSERT_NE(file, nullptr) << length;
        EXPECT_EQ(file->GetNameLength(), length);
      }
    }
    // Half of them go and come back under other names before the write.
    for (std::size_t length : lengths) {
      const std::string gone = nameOf(length, 'y');
      File* file = archive->Root->FileTable->Find(gone.c_str());
      ASSERT_NE(file, nullptr);
      // Remove takes the file out of the table and delete releases it. In the other order the
      // table would hold a pointer to a freed file.
      ASSERT_TRUE(archive->Root->FileTable->Remove(gone.c_str()));
      delete file;
    }
    for (std::size_t length : lengths)
      ASSERT_NE(AddFile(archive->Root, nameOf(length, 'z'), "z" + std::to_string(length)), nullptr);
    ASSERT_TRUE(archive->Umount(0));
  }
  auto archive = OpenArchive(path);
  ASSERT_TRUE(MountAt(*archive, "/names", 0));
  // Eleven lengths with two groups each, x and z, make 22 files. The y group must not have come
  // back.
  EXPECT_EQ(archive->Root->FileTable->GetCount(), static_cast<int>(2 * std::size(lengths)));
  for (std::size_t length : lengths) {
    for (char letter : {'x', 'z'}) {
      const std::string name = nameOf(length, letter);
      File* file = archive->Root->FileTable->Find(name.c_str());
      ASSERT_NE(file, nullptr) << name;
      EXPECT_EQ(std::string(file->GetName()), name);
      EXPECT_EQ(ReadAll(file), (letter == 'z' ? "z" : "") + std::to_string(length));
    }
    EXPECT_EQ(archive->Root->FileTable->Find(nameOf(length, 'y').c_str()), nullptr);
  }
  EXPECT_TRUE(archive->Umount(0));
}

// ---- storage ------------------------------------------------------------------

TEST_F(PakFileBehaviour, ReadDataRefusesRunsPastTheDataArea) {
  char buffer[16];
  std::uint32_t size = archive_->DataSize;
  EXPECT_EQ(archive_->ReadData(buffer, 1, 10, size - 5), 0u);
  EXPECT_EQ(archive_->ReadData(buffer, 1, 5, size - 5), 5u);
  // In 32 bits this offset plus one byte wraps round to 0 and would look like a run inside the
  // data area, so the sum has to be formed in a wider type.
  EXPECT_EQ(archive_->ReadData(buffer, 1, 1, (1ull << 32) - 1), 0u);
}

// The offset -1 asks for an append. The three bytes land where the data area ended, and the tree's
// offset moves on by the same three, so that the tree is later written behind them and not over
// them.
TEST_F(PakFileBehaviour, WriteDataAppendsAndMovesTheTree) {
  std::uint32_t size = archive_->DataSize, tree = archive_->TreeOffset;
  EXPECT_EQ(archive_->WriteData("xyz", 1, 3, -1), 3u);
  EXPECT_EQ(archive_->DataSize, size + 3);
  EXPECT_EQ(archive_->TreeOffset, tree + 3);
  EXPECT_TRUE(archive_->Modified);
  char buffer[3];
  EXPECT_EQ(archive_->ReadData(buffer, 1, 3, size), 3u);
  EXPECT_EQ(std::string(buffer, 3), "xyz");
}

// A file written, read (which fills the read window with its bytes), then
// written again in place and past its end reads back what is there now.
TEST_F(PakFileBehaviour, ReadAfterAWriteSeesTheNewBytes) {
  auto* file = new PakFile(archive_->Root, "rw");
  ASSERT_TRUE(archive_->Root->FileTable->Insert(file));
  bwfFILE* stream = file->Open(bwfOM_read | bwfOM_write);
  ASSERT_NE(stream, nullptr);
  ASSERT_EQ(file->Write("aaaaaaaa", 1, 8, 0), 8u);
  char buffer[16] = {};
  // Two reads, the second going on where the first stopped, bring the bytes into the window before
  // the write changes them. The write at offset 2 must then turn aaaaaaaa into aabbbbaa even for a
  // reader served from memory.
  ASSERT_EQ(file->Read(buffer, 1, 4, 0), 4u);
  ASSERT_EQ(file->Read(buffer + 4, 1, 4, 4), 4u);
  EXPECT_EQ(std::string(buffer, 8), "aaaaaaaa");
  ASSERT_EQ(file->Write("bbbb", 1, 4, 2), 4u);
  ASSERT_EQ(file->Read(buffer, 1, 8, 0), 8u);
  EXPECT_EQ(std::string(buffer, 8), "aabbbbaa");
  ASSERT_EQ(file->Write("cc", 1, 2, 8), 2u);
  ASSERT_EQ(file->Read(buffer, 1, 10, 0), 10u);
  EXPECT_EQ(std::string(buffer, 10), "aabbbbaacc");
  EXPECT_EQ(file->Close(stream), 0);
  delete stream;
  // The stored file is read as well, to show that writing to a neighbour did not disturb what is
  // served for it.
  EXPECT_EQ(ReadAll(ten_), "0123456789");
  EXPECT_EQ(ReadAll(file), "aabbbbaacc");
}

// A closed stream's record serves a later open again, which must start at
// the beginning with no error whatever the stream before it did.
TEST_F(PakFileBehaviour, AStreamRecordUsedAgainStartsFresh) {
  char buffer[16];
  bwfFILE* first = ten_->Open(bwfOM_read);
  ASSERT_NE(first, nullptr);
  ASSERT_EQ(bwfRead(buffer, 1, sizeof buffer, first), 10u);
  // The first read asked for 16 bytes and got all 10, so this one has nothing left. It leaves the
  // stream with an error and a moved position, the state a reused record must not pass on.
  EXPECT_EQ(bwfRead(buffer, 1, 1, first), 0u);
  EXPECT_NE(bwfError(first), 0);
  ASSERT_EQ(bwfClose(first), 0);
  // More opens than records are kept.
  for (int round = 0; round < 6; ++round) {
    bwfFILE* stream = ten_->Open(bwfOM_read);
    ASSERT_NE(stream, nullptr);
    EXPECT_EQ(stream->HostStream, nullptr);
    EXPECT_EQ(bwfTell(stream), 0);
    EXPECT_EQ(bwfError(stream), 0);
    EXPECT_EQ(bwfEof(stream), 0);
    EXPECT_EQ(stream->Next, nullptr);
    ASSERT_EQ(bwfRead(buffer, 1, sizeof buffer, stream), 10u);
    EXPECT_EQ(std::string(buffer, 10), "0123456789");
    // A second stream is opened while the first is still in use, so it must get a record of its
    // own and start at position 0, not where the first one stands.
    bwfFILE* second = ten_->Open(bwfOM_read);
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(bwfTell(second), 0);
    EXPECT_EQ(second->Next, stream);
    EXPECT_EQ(bwfClose(second), 0);
    EXPECT_EQ(bwfClose(stream), 0);
  }
}

// The same when the window holds where the files of the file's directory
// lie, filled by a run of reads of them that never goes on where the last
// one stopped.
TEST_F(PakFileBehaviour, ReadAfterAWriteSeesTheNewBytesInADirectoryRun) {
  std::vector<File*> small;
  // The six files are 100 to 105 bytes long, each with its own pattern, so bytes served from the
  // wrong place in the directory's stretch do not match.
  for (unsigned index = 0; index < 6; ++index)
    small.push_back(
        AddFile(archive_->Root, "s" + std::to_string(index), Pattern(100 + index, index)));
  auto* file = new PakFile(archive_->Root, "rw");
  ASSERT_TRUE(archive_->Root->FileTable->Insert(file));
  bwfFILE* stream = file->Open(bwfOM_read | bwfOM_write);
  ASSERT_NE(stream, nullptr);
  ASSERT_EQ(file->Write("aaaaaaaa", 1, 8, 0), 8u);
  char buffer[16] = {};
  // Last stored first: no read goes on where the one before stopped.
  for (int round = 0; round < 2; ++round)
    for (unsigned index = static_cast<unsigned>(small.size()); index-- > 0;)
      EXPECT_EQ(ReadAll(small[index]), Pattern(100 + index, index)) << index;
  ASSERT_EQ(file->Read(buffer, 1, 8, 0), 8u);
  EXPECT_EQ(std::string(buffer, 8), "aaaaaaaa");
  // After each write the small files are read once more before rw is looked at. Its check then
  // also covers a window that was filled or used again since the write.
  ASSERT_EQ(file->Write("bbbb", 1, 4, 2), 4u);
  for (unsigned index = static_cast<unsigned>(small.size()); index-- > 0;)
    EXPECT_EQ(ReadAll(small[index]), Pattern(100 + index, index)) << index;
  ASSERT_EQ(file->Read(buffer, 1, 8, 0), 8u);
  EXPECT_EQ(std::string(buffer, 8), "aabbbbaa");
  ASSERT_EQ(file->Write("cc", 1, 2, 8), 2u);
  for (unsigned index = static_cast<unsigned>(small.size()); index-- > 0;)
    EXPECT_EQ(ReadAll(small[index]), Pattern(100 + index, index)) << index;
  ASSERT_EQ(file->Read(buffer, 1, 10, 0), 10u);
  EXPECT_EQ(std::string(buffer, 10), "aabbbbaacc");
  EXPECT_EQ(file->Close(stream), 0);
  delete stream;
}

// Small reads are served from stretches of the archive read ahead, one for
// each of a few readers taking turns. Files of odd sizes, together several
// stretches long, read in pieces from one byte to past the largest read the
// window serves, in the order they are stored, backwards and two to five
// files in turn (more than there are windows), give back their bytes
// wherever a stretch begins or ends.
enum class ReadOrder { Forwards, Backwards, InTurn };

// FilesInTurn counts for the InTurn order alone and stays 0 for the other two, which read one file
// after another.
struct WindowCase {
  std::size_t Piece;
  ReadOrder Order;
  std::size_t FilesInTurn = 0;
};

class PakReadWindow : public ::testing::TestWithParam<WindowCase> {};

// Reads a file piece by piece through File::Read, with offsets it works out itself. For 10 bytes
// in pieces of 4, forwards takes offsets 0, 4 and 8, backwards 6, 2 and 0, and the last piece has
// 2 bytes either way.
std::string ReadInPieces(File* file, std::size_t piece, bool backwards) {
  const std::size_t size = static_cast<std::size_t>(file->GetSize());
  std::string contents(size, '\0');
  bwfFILE* stream = file->Open(bwfOM_read);
  if (stream == nullptr) return "<unreadable>";
  for (std::size_t done = 0; done < size;) {
    const std::size_t length = std::min(piece, size - done);
    const std::size_t offset = backwards ? size - done - length : done;
    // A short read ends the loop and leaves the rest as zero bytes, for the caller's comparison to
    // report. Going on would never finish if a read kept giving nothing.
    if (file->Read(&contents[offset], 1, length, static_cast<int>(offset)) != length) break;
    done += length;
  }
  file->Close(stream);
  delete stream;
  return contents;
}

TEST_P(PakReadWindow, PiecesReadBackEveryByte) {
  TempDir dir;
  const std::string path = CreateEmptyArchive(dir, "window.pak");
  // The sizes 262143 and 262145 lie one byte on either side of 256 KiB, and 16385 is one past 16
  // KiB. As the odd lengths add up, files begin at uneven places in the archive.
  const std::vector<std::size_t> sizes = {1, 300 * 1024 + 3, 5, 262143, 262145, 4093, 16385};
  std::vector<std::pair<std::string, std::string>> files;
  for (std::size_t index = 0; index < sizes.size(); ++index)
    files.emplace_back("f" + std::to_string(index),
                       Pattern(sizes[index], static_cast<unsigned>(index)));
  ASSERT_NO_FATAL_FAILURE(WriteBackFiles(path, "/window", files));
  auto archive = OpenArchive(path);
  ASSERT_TRUE(MountAt(*archive, "/window", 0));
  auto find = [&](std::size_t index) {
    return archive->Root->FileTable->Find(files[index].first.c_str());
  };
  const std::size_t piece = GetParam().Piece;
  if (GetParam().Order == ReadOrder::InTurn) {
    // Pieces of the largest files taken by turns: no read goes on where the
    // one before stopped.
    const std::size_t kByTurns[] = {1, 4, 3, 6, 5};
    std::vector<File*> taken;
    std::vector<std::string> read;
    std::size_t longest = 0;
    // The indexes are ordered by falling size, so two files in turn are the ones of 307203 and
    // 262145 bytes. The list has five entries, which is the most FilesInTurn may ask for.
    for (std::size_t turn = 0; turn < GetParam().FilesInTurn; ++turn) {
      taken.push_back(find(kByTurns[turn]));
      ASSERT_NE(taken.back(), nullptr);
      read.emplace_back(static_cast<std::size_t>(taken.back()->GetSize()), '\0');
      longest = std::max(longest, read.back().size());
    }
    for (std::size_t done = 0; done < longest; done += piece) {
      for (std::size_t turn = 0; turn < taken.size(); ++turn) {
        // Shorter files drop out once they are read to the end, while the longest one keeps the
        // outer loop going.
        if (done >= read[turn].size()) continue;
        const std::size_t length = std::min(piece, read[turn].size() - done);
        // The read goes to the file without opening a stream first; the offset alone says where it
        // starts.
        ASSERT_EQ(taken[turn]->Read(&read[turn][done], 1, length, static_cast<int>(done)), length);
      }
    }
    for (std::size_t turn = 0; turn < taken.size(); ++turn)
      EXPECT_TRUE(read[turn] == files[kByTurns[turn]].second) << files[kByTurns[turn]].first;
  } else {
    for (std::size_t index = 0; index < files.size(); ++index) {
      File* file = find(index);
      ASSERT_NE(file, nullptr);
      // The texts are compared inside EXPECT_TRUE so that a mismatch prints the file's name and
      // not hundreds of kilobytes of contents.
      EXPECT_TRUE(ReadInPieces(file, piece, GetParam().Order == ReadOrder::Backwards) ==
                  files[index].second)
          << files[index].first;
    }
  }
  EXPECT_TRUE(archive->Umount(0));
}

INSTANTIATE_TEST_SUITE_P(
    Pieces, PakReadWindow,
    ::testing::Values(
        WindowCase{1, ReadOrder::Forwards}, WindowCase{7, ReadOrder::Forwards},
        WindowCase{4096, ReadOrder::Forwards}, WindowCase{16 * 1024, ReadOrder::Forwards},
        WindowCase{16 * 1024 + 1, ReadOrder::Forwards}, WindowCase{4093, ReadOrder::Backwards},
        WindowCase{16 * 1024, ReadOrder::Backwards}, WindowCase{4096, ReadOrder::InTurn, 2},
        WindowCase{10000, ReadOrder::InTurn, 2}, WindowCase{1, ReadOrder::InTurn, 3},
        WindowCase{4096, ReadOrder::InTurn, 4}, WindowCase{16 * 1024 + 1, ReadOrder::InTurn, 4},
        WindowCase{4093, ReadOrder::InTurn, 5}));

// Files of a directory read in the order it lists them, which is not the
// order they are stored in, are served from where the directory's files lie.
// Two directories of fifty files of odd sizes, stored one after the other
// with a large file between them, read whole in pieces from one byte to past
// the largest read the window serves, forwards and backwards, one directory
// after the other and in turns of a few files, give back every byte.
struct DirectoryWindowCase {
  std::size_t Piece;
  bool Backwards;
  // With 50 a directory is read whole before the other one. With 20 the two alternate in groups:
  // files 0 to 19 of a, then of b, then 20 to 39 of each, and finally the last ten.
  std::size_t FilesPerTurn;
};

class PakDirectoryWindow : public ::testing::TestWithParam<DirectoryWindowCase> {};

TEST_P(PakDirectoryWindow, FilesReadInListingOrderGiveBackTheirBytes) {
  TempDir dir;
  const std::string path = CreateEmptyArchive(dir, "dirs.pak");
  const char* const kDirectories[] = {"a", "b"};
  std::map<std::string, std::string> expected;
  {
    auto archive = OpenArchive(path);
    ASSERT_TRUE(MountAt(*archive, "/dirs", 1));
    unsigned seed = 0;
    for (const char* directoryName : kDirectories) {
      for (int index = 0; index < 50; ++index) {
        const std::string name = std::string(directoryName) + "/f" + std::to_string(index);
        std::string leaf;
        PakDirectory* directory = DirectoryFor(archive->Root, name, leaf);
        ASSERT_NE(directory, nullptr);
        // Sizes run from 1 to at most 4001 and jump about: file 0 has 1 byte, file 1 has 998, file
        // 4 has 3989 and file 5 has 985. Neighbours therefore rarely have the same length.
        const std::string contents = Pattern(1 + (index * 997) % 4001, ++seed);
        ASSERT_NE(AddFile(directory, leaf, contents), nullptr) << name;
        expected[name] = contents;
      }
      ASSERT_NE(AddFile(archive->Root, std::string("big-") + directoryName,
                        Pattern(300 * 1024 + 3, ++seed)),
                nullptr);
    }
    ASSERT_TRUE(archive->Umount(0));
  }
  auto archive = OpenArchive(path);
  ASSERT_TRUE(MountAt(*archive, "/dirs", 0));
  // The files are collected slot by slot, from 1 to SlotCount, which gives the order of the table
  // and not the one they were stored in. Empty slots give null and are skipped.
  std::vector<std::vector<std::pair<std::string, File*>>> listed;
  for (const char* directoryName : kDirectories) {
    auto* directory = static_cast<PakDirectory*>(archive->Root->DirTable->Find(directoryName));
    ASSERT_NE(directory, nullptr);
    listed.emplace_back();
    for (std::uint32_t slot = 1; slot <= directory->FileTable->SlotCount(); ++slot)
      if (File* file = directory->FileTable->ObjectAt(slot))
        listed.back().emplace_back(std::string(directoryName) + "/" + file->GetName(), file);
    ASSERT_EQ(listed.back().size(), 50u);
  }
  const DirectoryWindowCase& param = GetParam();
  for (std::size_t first = 0; first < 50; first += param.FilesPerTurn) {
    for (const auto& files : listed) {
      // The end is capped at 50, because the last group of 20 would otherwise run to index 60.
      for (std::size_t index = first; index < std::min<std::size_t>(50, first + param.FilesPerTurn);
           ++index) {
        EXPECT_TRUE(ReadInPieces(files[index].second, param.Piece, param.Backwards) ==
                    expected[files[index].first])
            << files[index].first;
      }
    }
  }
  EXPECT_TRUE(archive->Umount(0));
}

INSTANTIATE_TEST_SUITE_P(Pieces, PakDirectoryWindow,
                         ::testing::Values(DirectoryWindowCase{1, false, 50},
                                           DirectoryWindowCase{7, false, 50},
                                           DirectoryWindowCase{4096, false, 50},
                                           DirectoryWindowCase{16 * 1024 + 1, false, 50},
                                           DirectoryWindowCase{4093, true, 50},
                                           DirectoryWindowCase{4096, false, 20},
                                           DirectoryWindowCase{100, true, 20}));

// Opening for update must keep the existing bytes, since a mode that empties the file would
// destroy the archive before anything new is written. Closing is repeatable: a second CloseHost
// with no file open still reports success.
TEST(PakStorage, OpenHostForUpdateKeepsTheBytesAndCloseHostTwiceIsFine) {
  TempDir dir;
  std::string path = CreateEmptyArchive(dir, "h.pak");
  Bytes before = ReadFileBytes(path);
  auto archive = OpenArchive(path);
  EXPECT_TRUE(archive->CloseHost());
  ASSERT_TRUE(archive->OpenHost(1));
  EXPECT_NE(archive->HostFile, nullptr);
  EXPECT_TRUE(archive->CloseHost());
  EXPECT_TRUE(archive->CloseHost());
  EXPECT_EQ(ReadFileBytes(path), before);
}

}  // namespace
