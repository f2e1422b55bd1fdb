// Archives from outside: damaged and hostile trees built byte by byte must be
// refused with their own exception and message, the mount must fail cleanly,
// and the file must stay untouched. Valid edge cases must still mount.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <tuple>
#include <vector>

#include "PakArchiveTestSupport.h"

namespace {

using namespace paktest;

// Builds damaged archives field by field and feeds them to the tree reader and to the mount. The
// builders write a valid header and root, and each case then spoils one detail, so the expected
// message shows which check caught it. Every hostile case runs twice: once through Deserialize,
// which must throw the exact exception, and once through the mount, which must fail and leave the
// file as it was. The later tests cover bad header layouts and unusual but valid trees that have
// to be accepted.
enum class Kind { InvalidData, AccessFailure };

// Header for a tree right after the extended header (data area of dataSize bytes).
ByteBuilder Start(std::size_t dataSize = 0) {
  ByteBuilder bytes;
  ByteBuilder::HeaderFields fields;
  // 113 is the fixed header of 109 bytes plus the 4-byte marker; the data area lies between that
  // point and the tree.
  fields.TreeOffset = static_cast<std::uint32_t>(113 + dataSize);
  bytes.Header(fields).Text("xhdr").Zeros(dataSize);
  return bytes;
}

ByteBuilder Root() {
  ByteBuilder bytes = Start();
  bytes.DirBlock(28, "");
  return bytes;
}

// One file entry, in slot `slot` with the given links, as the root's only file.
Bytes OneFile(std::uint32_t tableSize, std::uint32_t slot, std::uint32_t prev, std::uint32_t next,
              std::uint32_t entryNameLength, const std::string& name, std::uint32_t size = 0,
              std::uint32_t dataSize = UINT32_MAX) {
  // The name length in the entry header is passed separately from the name, so that the two can be
  // made to disagree. dataSize is given only by the case that needs the two stored sizes to
  // differ.
  ByteBuilder bytes = Root();
  bytes.TableHeader(tableSize, 1).EntryHeader(slot, prev, next, entryNameLength);
  // The root's tables are stored files first, then directories, so the closing header is the empty
  // directory table.
  bytes.FileBlock(4, size, 0, name, dataSize).TableHeader(1, 0);
  return bytes.Get();
}

// Puts the file in its correct home slot with no links, so only the name itself can be the reason
// for a refusal. An empty name goes to slot 1.
Bytes FileNamed(const std::string& name) {
  return OneFile(7, name.empty() ? 1 : ReferenceHomeSlot(name, 7), 0, 0,
                 static_cast<std::uint32_t>(name.size()), name);
}

struct Entry {
  std::uint32_t Slot, Prev, Next;
  std::string Name;
};

// A root whose file table holds the given entries (written in the given order).
Bytes FileTable(std::uint32_t tableSize, const std::vector<Entry>& entries) {
  ByteBuilder bytes = Root();
  bytes.TableHeader(tableSize, static_cast<std::uint32_t>(entries.size()));
  for (const Entry& entry : entries) {
    bytes.EntryHeader(entry.Slot, entry.Prev, entry.Next,
                      static_cast<std::uint32_t>(entry.Name.size()));
    bytes.FileBlock(4, 0, 0, entry.Name);
  }
  bytes.TableHeader(1, 0);
  return bytes.Get();
}

// Subdirectories "d" nested `levels` deep below the root.
Bytes Nested(int levels) {
  ByteBuilder bytes = Root();
  for (int level = 0; level < levels; ++level) {
    // An empty file table, then a directory table with one slot and one entry, whose block opens
    // the next level. With a single slot every name is at home in slot 1. Nothing has to be closed
    // afterwards, because the directory table is the last part of its parent.
    bytes.TableHeader(1, 0).TableHeader(1, 1).EntryHeader(1, 0, 0, 1).DirBlock(28, "d");
  }
  bytes.EmptyTables();
  return bytes.Get();
}

struct HostileCase {
  const char* Name;
  Bytes File;
  // InvalidData stands for bytes that were read but are wrong, AccessFailure for a read that came
  // up short. A case must match both this type and the message.
  Kind Expected;
  const char* Message;
};

std::vector<HostileCase> HostileCases() {
  std::vector<HostileCase> rows;
  auto add = [&](const char* name, Bytes bytes, Kind kind, const char* message) {
    rows.push_back({name, std::move(bytes), kind, message});
  };
  {
    ByteBuilder b = Start();
    b.DirFixed(28, 0, "", std::string("dix\0", 4)).EmptyTables();
    add("DirMarkerWrong", b.Get(), Kind::InvalidData, "\"dir\\0\" not found");
  }
  {
    ByteBuilder b = Start();
    b.Text(std::string("dir\0", 4)).U32(28);
    add("DirHeaderCut", b.Get(), Kind::AccessFailure, "fread (dir header) failed");
  }
  {
    ByteBuilder b = Start();
    // The block promises 10 bytes of name, but the file ends after 3.
    b.DirFixed(28, 10, "abc");
    add("DirNameCut", b.Get(), Kind::AccessFailure, "fread (name) failed");
  }
  {
    ByteBuilder b = Root();
    b.Text("ha");
    add("TableMarkerCut", b.Get(), Kind::AccessFailure, "Could not read HashTable marker");
  }
  {
    ByteBuilder b = Root();
    b.Text("hasx").U64(1).U64(0).TableHeader(1, 0);
    add("TableMarkerWrong", b.Get(), Kind::InvalidData, "HashTable marker not found");
  }
  {
    ByteBuilder b = Root();
    b.Text("hash").U64(1);
    add("TableSizesCut", b.Get(), Kind::AccessFailure, "Could not read HashTable sizes");
  }
  {
    ByteBuilder b = Root();
    b.TableHeader(1, 0).Text("hash").U32(1);
    add("SecondTableSizesCut", b.Get(), Kind::AccessFailure, "Could not read HashTable sizes");
  }
  {
    ByteBuilder b = Root();
    // 200 bytes follow so that two entries would fit by size, 2 * (30 + 49) = 158 without names.
    // Only the single slot makes the count impossible.
    b.TableHeader(1, 2).Zeros(200);
    add("EntryCountOverTableSize", b.Get(), Kind::InvalidData, "EntryCount > TableSize");
  }
  {
    ByteBuilder b = Root();
    // Believing this number would mean setting up four billion slots for a file of under 200
    // bytes. The size has to be refused against the entry count before it is used.
    b.TableHeader(4000000000u, 0).TableHeader(1, 0);
    add("FourBillionSlotsForNoEntry", b.Get(), Kind::InvalidData,
        "TableSize too large for its EntryCount");
  }
  {
    ByteBuilder b = Root();
    // Here the count is below the table size and passes that comparison, so it takes the bytes
    // left in the file to expose it.
    b.TableHeader(4000000000u, 3999999999u).TableHeader(1, 0);
    add("FourBillionEntriesInATinyFile", b.Get(), Kind::InvalidData,
        "EntryCount exceeds the rest of the archive");
  }
  {
    ByteBuilder b = Root();
    // One file entry needs at least 30 bytes of entry header and 49 of file block, more than the
    // 60 that follow.
    b.TableHeader(1, 1).Zeros(60);
    add("EntryCountBeyondTheFile", b.Get(), Kind::InvalidData,
        "EntryCount exceeds the rest of the archive");
  }
  {
    // The root's file table claims two entries; the subdirectory read in
    // between must leave room for the second.
    ByteBuilder b = Root();
    b.TableHeader(1, 0).TableHeader(7, 2).EntryHeader(1, 0, 0, 1).DirBlock(28, "d");
    b.TableHeader(3, 2).Zeros(150);
    add("NestedTableIgnoresItsParentsNeeds", b.Get(), Kind::InvalidData,
        "EntryCount exceeds the rest of the archive");
  }
  {
    // A long first entry gives the count check its bytes; the second is cut.
    std::string longName(255, 'n');
    ByteBuilder b = Root();
    b.TableHeader(7, 2).EntryHeader(ReferenceHomeSlot(longName, 7), 0, 0, 255);
    // The second entry header stops after 12 of its 30 bytes. The first entry takes 30 + 49 + 255
    // = 334 bytes, enough for the count check to pass, so the reader gets as far as the cut.
    b.FileBlock(4, 0, 0, longName).Text("hten").U64(1);
    add("EntryHeaderCut", b.Get(), Kind::AccessFailure, "Could not fread () entry header");
  }
  {
    ByteBuilder b = Root();
    // Written out by hand because EntryHeader would write the correct marker; the other fields are
    // those of a valid entry.
    b.TableHeader(7, 1).Text("htex").U64(1).U64(0).U64(0).U16(1).FileBlock(4, 0, 0, "a");
    b.TableHeader(1, 0);
    add("EntryMarkerWrong", b.Get(), Kind::InvalidData, "HashTable entry marker not found");
  }
  // Slots run from 1 to the table size, so 8 is the first invalid one in a table of 7. The slot
  // and both links are checked alike.
  add("SlotTooLarge", OneFile(7, 8, 0, 0, 1, "a"), Kind::InvalidData, "Table index too large");
  add("PrevTooLarge", OneFile(7, 1, 8, 0, 1, "a"), Kind::InvalidData, "Table index too large");
  add("NextTooLarge", OneFile(7, 1, 0, 8, 1, "a"), Kind::InvalidData, "Table index too large");
  // 0 is allowed as a link, where it means no neighbour, but not as an entry's own position.
  add("SlotZero", OneFile(7, 0, 0, 0, 1, "a"), Kind::InvalidData, "Table entry in slot 0");
  add("NameLength256", OneFile(7, 1, 0, 0, 256, "a"), Kind::InvalidData, "Filename length too big");
  add("SlotOccupied", FileTable(7, {{1, 0, 0, "a"}, {1, 0, 0, "b"}}), Kind::InvalidData,
      "Table entry already occupied");
  {
    std::string longName(255, 'n');
    ByteBuilder b = Root();
    b.TableHeader(7, 2).EntryHeader(ReferenceHomeSlot(longName, 7), 0, 0, 255);
    // The second file block has 20 of its 49 fixed bytes.
    b.FileBlock(4, 0, 0, longName).EntryHeader(1, 0, 0, 1).Text("file").U32(4).Zeros(12);
    add("FileHeaderCut", b.Get(), Kind::AccessFailure, "fread (file header) failed");
  }
  {
    ByteBuilder b = Root();
    // The 40 zero bytes stand for the five 8-byte fields, so apart from its marker this is a valid
    // empty file named "a".
    b.TableHeader(7, 1).EntryHeader(1, 0, 0, 1).Text("fild").U32(4).Zeros(40).U8(1).Text("a");
    b.TableHeader(1, 0);
    add("FileMarkerWrong", b.Get(), Kind::InvalidData, "File marker not found");
  }
  add("FileSizeDiffersFromDataSize", OneFile(7, 1, 0, 0, 1, "a", 5, 6), Kind::InvalidData,
      "FileSize != DataSize");
  {
    ByteBuilder b = Root();
    b.TableHeader(7, 1).EntryHeader(1, 0, 0, 50).FileBlock(4, 0, 0, "").Zeros(0);
    Bytes bytes = b.Get();
    // The block was written with an empty name, so its last byte is the name length. Setting it to
    // 50 makes it agree with the entry header, and the 21 characters appended below are too few.
    bytes.back() = 50;  // the name length byte, with no name after it
    ByteBuilder cut;
    cut.Append(bytes).Text("only part of the name");
    add("FileNameCut", cut.Get(), Kind::AccessFailure, "fread (name) failed");
  }
  // The name length is stored twice, in the entry header and in the block. Here they say 2 and 1.
  add("EntryNameLengthDiffersFromBlock", OneFile(7, 1, 0, 0, 2, "a"), Kind::InvalidData,
      "Entry name length differs from its block");
  add("EmptyFileName", FileNamed(""), Kind::InvalidData, "Invalid entry name");
  add("NameWithSlash", FileNamed("a/b"), Kind::InvalidData, "Invalid entry name");
  // The explicit length keeps the zero byte and what follows it in the string.
  add("NameWithNul", FileNamed(std::string("a\0b", 3)), Kind::InvalidData, "Invalid entry name");
  add("NameDot", FileNamed("."), Kind::InvalidData, "Invalid entry name");
  add("NameDotDot", FileNamed(".."), Kind::InvalidData, "Invalid entry name");
  {
    ByteBuilder b = Root();
    // The same name check applies to directories: the root's file table is empty and its only
    // subdirectory has no name.
    b.TableHeader(1, 0).TableHeader(7, 1).EntryHeader(1, 0, 0, 0).DirBlock(28, "").EmptyTables();
    b.Zeros(16);  // bytes after the tree are never read
    add("EmptySubdirectoryName", b.Get(), Kind::InvalidData, "Invalid entry name");
  }
  // The two entries are linked correctly in both directions, so only the repeated name is left to
  // object to.
  add("DuplicateNames", FileTable(7, {{1, 0, 2, "a"}, {2, 1, 0, "a"}}), Kind::InvalidData,
      "Duplicate name in table");
  // Slot 1 names slot 2 as its successor, but nothing was stored there. In the next case slot 2 is
  // filled but does not point back.
  add("LinkToEmptySlot", FileTable(7, {{1, 0, 2, "a"}}), Kind::InvalidData, "Broken chain link");
  add("LinksDisagree", FileTable(7, {{1, 0, 2, "a"}, {2, 0, 0, "b"}}), Kind::InvalidData,
      "Broken chain link");
  // Slots 2 and 3 link to each other both ways but no head reaches them: a
  // Find through them would never end.
  add("DetachedCycle", FileTable(7, {{1, 0, 0, "a"}, {2, 3, 3, "b"}, {3, 2, 2, "c"}}),
      Kind::InvalidData, "Entry unreachable from its chain");
  // "abc" has home 3 in a table of 7. Stored as a head in slot 5, it would never be found by a
  // search that starts at its home.
  add("HeadOutsideItsHome", FileTable(7, {{5, 0, 0, "abc"}}), Kind::InvalidData,
      "Chain head outside its home slot");
  // Links and head are correct here, but "abc" hangs on the chain of slot 1 although its home is
  // 3.
  add("MemberOfAnotherHome", FileTable(7, {{1, 0, 2, "a"}, {2, 1, 0, "abc"}}), Kind::InvalidData,
      "Entry not on its home chain");
  // One level more than the limit; 32 levels are among the accepted cases below.
  add("NestedThirtyThreeLevels", Nested(33), Kind::InvalidData, "Directory nesting too deep");
  add(
      "TableOfTwoSlotsForNoEntry",
      [] {
        ByteBuilder b = Root();
        // Without entries a table may have one slot, or none as an accepted case shows, but
        // already two are too many.
        return b.TableHeader(2, 0).TableHeader(1, 0).Get();
      }(),
      Kind::InvalidData, "TableSize too large for its EntryCount");
  // Runs that leave the data area: into the tree after it, past the end of
  // the file, and (in 32 bits) round to the secret at the area's start.
  for (const auto& [name, dataSize, offset, size] :
       std::vector<std::tuple<const char*, std::uint32_t, std::uint32_t, std::uint32_t>>{
           {"DataRunIntoTheTree", 10, 5, 6},
           {"DataRunPastTheFile", 0, 0, 1000},
           {"DataRunStartsBeyond", 10, 11, 0},
           {"DataRunWrapsAt4GiB", 32, 0xFFFFFFF8u, 16}}) {
    ByteBuilder b = Start(dataSize);
    b.DirBlock(28, "").TableHeader(7, 1).EntryHeader(ReferenceHomeSlot("far", 7), 0, 0, 3);
    b.FileBlock(4, size, offset, "far").TableHeader(1, 0);
    add(name, b.Get(), Kind::InvalidData, "File data beyond the data area");
  }
  {
    // An extended header of 8 bytes moves the data area to 117: a run of the
    // bytes between the tree offset and there would read the tree.
    ByteBuilder b;
    ByteBuilder::HeaderFields fields;
    fields.ExtHeaderSize = 8;
    // The data area is the 4 bytes from 117 to 121, and the file claims 8. Measured from 113, as
    // with an ordinary extended header, the area would seem to hold 8 bytes and the run would
    // pass.
    fields.TreeOffset = 117 + 4;
    b.Header(fields).Text("xhdr").Zeros(4).Text("data");
    b.DirBlock(28, "").TableHeader(7, 1).EntryHeader(ReferenceHomeSlot("far", 7), 0, 0, 3);
    b.FileBlock(4, 8, 0, "far").TableHeader(1, 0);
    add("HeaderExtSize8RunIntoTheTree", b.Get(), Kind::InvalidData,
        "File data beyond the data area");
  }
  return rows;
}

class PakHostileArchive : public ::testing::TestWithParam<HostileCase> {
 protected:
  void SetUp() override {
    path_ = dir_.File("hostile.pak");
    WriteFileBytes(path_, GetParam().File);
  }
  TempDir dir_;
  std::string path_;
};

TEST_P(PakHostileArchive, TreeReaderThrowsItsOwnMessage) {
  auto archive = OpenArchive(path_);
  // Deserialize is called without a mount, so the test has to open the host file and set the file
  // size that the entry counts are checked against.
  ASSERT_TRUE(archive->OpenHost(0));
  archive->GetReadLimits().FileSize = GetParam().File.size();
  // Declared after the archive it refers to, so it is destroyed first.
  PakDirectory root(archive.get());
  try {
    root.Deserialize();
    FAIL() << "accepted";
  } catch (const EInvalidData& exception) {
    EXPECT_EQ(GetParam().Expected, Kind::InvalidData);
    EXPECT_STREQ(exception.Message, GetParam().Message);
  } catch (const EAccessFailure& exception) {
    EXPECT_EQ(GetParam().Expected, Kind::AccessFailure);
    EXPECT_STREQ(exception.Message, GetParam().Message);
  }
  // A failed read leaves a directory with nothing in it.
  EXPECT_EQ(root.FileTable, nullptr);
  EXPECT_EQ(root.DirTable, nullptr);
  // The bytes set aside for entries still to be read must be given back even when an exception
  // ends the reading halfway through nested tables.
  EXPECT_EQ(archive->GetReadLimits().ReservedTail, 0u);
}

TEST_P(PakHostileArchive, MountFailsCleanlyAndNeverWritesTheFile) {
  // Runs once with flag 0 and once with flag 1, the writable mount, because a writable archive
  // could write back its half-read tree when the mount fails or the object is destroyed.
  for (int flags : {0, 1}) {
    auto archive = OpenArchive(path_);
    EXPECT_FALSE(MountAt(*archive, "/h", flags)) << flags;
    EXPECT_FALSE(archive->Mounted);
    EXPECT_EQ(archive->Root, nullptr);
    EXPECT_EQ(archive->HostFile, nullptr);
    // Unmounting an archive that never got mounted counts as success.
    EXPECT_TRUE(archive->Umount(16));
  }
  EXPECT_EQ(ReadFileBytes(path_), GetParam().File);
}

INSTANTIATE_TEST_SUITE_P(Cases, PakHostileArchive, ::testing::ValuesIn(HostileCases()),
                         [](const auto& info) { return std::string(info.param.Name); });

// ---- layout checks made by the mount ----------------------------------------------

struct LayoutCase {
  const char* Name;
  std::uint32_t TreeOffset;
  std::uint32_t ExtHeaderSize;
};

// These headers pass the constructor, which does not compare the offsets; the refusal has to come
// from the mount.
class PakHostileLayout : public ::testing::TestWithParam<LayoutCase> {};

TEST_P(PakHostileLayout, MountRefusesATreeBeforeTheDataArea) {
  TempDir dir;
  std::string path = dir.File("layout.pak");
  ByteBuilder bytes;
  ByteBuilder::HeaderFields fields;
  fields.TreeOffset = GetParam().TreeOffset;
  fields.ExtHeaderSize = GetParam().ExtHeaderSize;
  // The tree really does start at 113 and is valid, so the file is refused only for what its
  // header claims.
  bytes.Header(fields).Text("xhdr").DirBlock(28, "").EmptyTables();
  WriteFileBytes(path, bytes.Get());
  auto archive = OpenArchive(path);
  EXPECT_FALSE(MountAt(*archive, "/l", 1));
  EXPECT_EQ(ReadFileBytes(path), bytes.Get());
}

// 112 is one byte short of the data start at 113. In the last case 109 + 0xFFFFFFFF wraps to 108
// in 32 bits, which would seem to lie before the tree at 113 and be accepted.
INSTANTIATE_TEST_SUITE_P(Cases, PakHostileLayout,
                         ::testing::Values(LayoutCase{"TreeInsideTheHeader", 13, 4},
                                           LayoutCase{"TreeInsideTheExtendedHeader", 112, 4},
                                           LayoutCase{"ExtendedHeaderSizeWrapsDataStart", 113,
                                                      0xFFFFFFFFu}),
                         [](const auto& info) { return std::string(info.param.Name); });

// ---- valid edge cases -------------------------------------------------------------------

struct AcceptCase {
  const char* Name;
  Bytes File;
  std::string FileName;  // a file the mounted root must hold ("" for none)
};

std::vector<AcceptCase> AcceptCases() {
  std::vector<AcceptCase> rows;
  // In 3 slots "a" and "b" have home 1 and "aa" home 2: "b" follows "a" in slot 3.
  rows.push_back({"SlotEqualsTableSize",
                  FileTable(3, {{1, 0, 3, "a"}, {2, 0, 0, "aa"}, {3, 1, 0, "b"}}), "b"});
  std::string longest(255, 'n');
  rows.push_back({"NameLength255", FileNamed(longest), longest});
  // A length above 127 must be read as an unsigned byte, or this name would get a negative length.
  std::string twoHundred(200, 'q');
  rows.push_back({"NameLengthByte200", FileNamed(twoHundred), twoHundred});
  {
    ByteBuilder b = Root();
    // Zero slots differ from the single empty slot that other empty tables have: there is not even
    // a home slot to look into.
    b.TableHeader(0, 0).TableHeader(0, 0);
    rows.push_back({"TablesOfSizeZero", b.Get(), ""});
  }
  rows.push_back({"NestedThirtyTwoLevels", Nested(32), ""});
  return rows;
}

class PakAcceptedArchive : public ::testing::TestWithParam<AcceptCase> {};

TEST_P(PakAcceptedArchive, Mounts) {
  TempDir dir;
  std::string path = dir.File("ok.pak");
  WriteFileBytes(path, GetParam().File);
  auto archive = OpenArchive(path);
  ASSERT_TRUE(MountAt(*archive, "/ok", 0));
  if (!GetParam().FileName.empty()) {
    EXPECT_NE(archive->Root->FileTable->Find(GetParam().FileName.c_str()), nullptr);
  }
  EXPECT_TRUE(archive->Umount(0));
}

INSTANTIATE_TEST_SUITE_P(Cases, PakAcceptedArchive, ::testing::ValuesIn(AcceptCases()),
                         [](const auto& info) { return std::string(info.param.Name); });

TEST(PakAcceptedArchive, EmptyTablesOfSizeZeroFindNothingAndStillGrow) {
  TempDir dir;
  std::string path = dir.File("zero.pak");
  ByteBuilder b = Root();
  b.TableHeader(0, 0).TableHeader(0, 0);
  WriteFileBytes(path, b.Get());
  {
    auto archive = OpenArchive(path);
    ASSERT_TRUE(MountAt(*archive, "/z", 1));
    EXPECT_TRUE(archive->Root->FileTable->IsEmpty());
    // The home slot is a remainder by the capacity, so with capacity 0 the lookup must answer
    // before it divides.
    EXPECT_EQ(archive->Root->FileTable->Find("x"), nullptr);
    EXPECT_EQ(archive->Root->DirTable->Find("x"), nullptr);
    EXPECT_TRUE(archive->Root->FileTable->Remove("x"));
    ASSERT_NE(AddFile(archive->Root, "x", "grown"), nullptr);
    // The first insertion grows the table from 0 to 7, the size a new table starts with.
    EXPECT_EQ(archive->Root->FileTable->GetCapacity(), 7u);
    ASSERT_TRUE(archive->Umount(0));
  }
  // The first archive was unmounted and destroyed at the end of the scope above, so this reads the
  // grown table back from disk.
  auto archive = OpenArchive(path);
  ASSERT_TRUE(MountAt(*archive, "/z", 0));
  EXPECT_EQ(ReadAll(archive->Root->FileTable->Find("x")), "grown");
}

}  // namespace
