// The byte-exact records: the empty archive written by bwfCreatePak, the
// header's fields and checks, and the little-endian encoding of every record.
#include <gtest/gtest.h>

#include <ctime>
#include <string>

#include "BrindleFile/URLInfo.h"
#include "BrindleFile/pak/PakArchive.h"
#include "BrindleFile/pak/PakDirectory.h"
#include "BrindleFile/pak/PakFormat.h"
#include "HostUrlPath.h"
#include "PakTestSupport.h"
#include "brindlewick/file.h"

namespace {

using bw::internal::PakArchive;
using bw::internal::URLInfo;
using paktest::ByteBuilder;
using paktest::Bytes;
using paktest::TempDir;

// Checks the byte layout of a pak archive from both sides. Archives made by bwfCreatePak or the
// PakArchive constructor are read back from disk and compared with bytes laid out by hand.
// Hand-built archives then go through the constructor and ReadHeader, which must report the right
// result code, field values or exception. The last tests leave the disk out and call the record
// encoders, decoders and name check directly. Tests that use files work in their own TempDir, so
// they share no state and can run in any order.
TEST(PakEmptyArchive, CreatePakWritesThe178ByteEmptyArchive) {
  TempDir dir;
  std::string path = dir.File("empty.pak");
  std::uint32_t before = static_cast<std::uint32_t>(std::time(nullptr));
  ASSERT_EQ(bwfCreatePak(bwtest::UrlPathOf(path).c_str(), 0, nullptr, nullptr, 0, 0), 0);
  std::uint32_t after = static_cast<std::uint32_t>(std::time(nullptr));
  Bytes actual = paktest::ReadFileBytes(path);
  ASSERT_EQ(actual.size(), 178u);

  // The creation time is an 8-byte field at offset 85: 13 bytes of magic and flags, two 32-byte
  // names and 8 bytes of user data come before it. Only the low half is read here; the full
  // comparison below requires the high half to be zero.
  std::uint32_t created = bw::internal::pakformat::GetU32(&actual[85]);
  EXPECT_GE(created, before);
  EXPECT_LE(created, after);

  // With both names passed as null, the library's defaults must appear, zero-padded to 32 bytes.
  // The sum is 13 + 64 + 8 user bytes + three 8-byte fields + 4 for the marker = 113, which is
  // also the tree offset stored in the header, because an empty archive has no data between header
  // and tree.
  ByteBuilder expected;
  expected.Text("BPakArch").U8(0).U8(0).U8(4).U8(0).U8(0);
  expected.Field("Brindlewick Game", 32).Field("Brindlewick default", 32);
  expected.Zeros(8).U64(created).U64(113).U64(4).Text("xhdr");
  ASSERT_EQ(expected.Size(), 113u);
  // The root block's times are "now" too; take them from the file and check them.
  std::uint32_t rootCreated = bw::internal::pakformat::GetU32(&actual[121]);
  // Offsets inside the root block: it starts at 113, the marker and mode take 8 bytes, so the two
  // times lie at 121 and 129.
  std::uint32_t rootModified = bw::internal::pakformat::GetU32(&actual[129]);
  EXPECT_GE(rootCreated, before);
  EXPECT_LE(rootModified, after);
  // The root has an empty name, so its block is just the 25 fixed bytes and ends at 138. The
  // string needs its explicit length because the marker contains a zero byte.
  expected.Text(std::string("dir\0", 4)).U32(28).U64(rootCreated).U64(rootModified).U8(0);
  ASSERT_EQ(expected.Size(), 138u);
  // Two empty tables of 20 bytes, files first and directories second, bring the size to 178. An
  // empty table is written with one slot, not zero.
  expected.Text("hash").U64(1).U64(0).Text("hash").U64(1).U64(0);
  EXPECT_EQ(actual, expected.Get());
}

TEST(PakEmptyArchive, CreatePakKeepsGivenNamesAndUserData) {
  TempDir dir;
  std::string path = dir.File("named.pak");
  // 40 characters overflow the 32-byte field, so the name must be cut to 31 to leave room for the
  // closing zero at offset 44.
  std::string longName(40, 'g');
  ASSERT_EQ(bwfCreatePak(bwtest::UrlPathOf(path).c_str(), 0, longName.c_str(), "Vendor",
                         0x01020304u, 0xA0B0C0D0u),
            0);
  Bytes bytes = paktest::ReadFileBytes(path);
  ASSERT_EQ(bytes.size(), 178u);
  // 31 characters, then zeros to the end of the 32-byte field.
  EXPECT_EQ(std::string(bytes.begin() + 13, bytes.begin() + 44), std::string(31, 'g'));
  EXPECT_EQ(bytes[44], 0);
  EXPECT_EQ(std::string(bytes.begin() + 45, bytes.begin() + 51), "Vendor");
  // User data follows the names: 13 + 32 + 32 = 77 for the first value, 81 for the second.
  EXPECT_EQ(bw::internal::pakformat::GetU32(&bytes[77]), 0x01020304u);
  EXPECT_EQ(bw::internal::pakformat::GetU32(&bytes[81]), 0xA0B0C0D0u);
}

TEST(PakEmptyArchive, CreatePakInMissingDirectoryFails) {
  TempDir dir;
  std::string path = dir.File("missing/sub/x.pak");
  EXPECT_EQ(bwfCreatePak(bwtest::UrlPathOf(path).c_str(), 0, nullptr, nullptr, 0, 0), -3);
}

TEST(PakEmptyArchive, ConstructorWithoutVendorStoresUnknownVendor) {
  TempDir dir;
  std::string path = dir.File("ctor.pak");
  // Kept in a named string so that the pointer handed to URLInfo stays valid until the end of the
  // test.
  const std::string url = bwtest::UrlPathOf(path);
  URLInfo location(url.c_str());
  {
    // The inner scope destroys the archive before the file is parsed, so the check sees what is on
    // disk once the object is gone.
    PakArchive archive(location, 0, nullptr, nullptr, 0, 0);
    EXPECT_TRUE(archive.Mounted);
    EXPECT_TRUE(archive.Writable);
    EXPECT_TRUE(archive.Modified);
    ASSERT_NE(archive.GetRoot(), nullptr);
    EXPECT_EQ(archive.GetRoot()->GetMode(), 28);
  }
  paktest::ParsedArchive parsed = paktest::Parser(paktest::ReadFileBytes(path)).Parse();
  EXPECT_EQ(parsed.Game, "Brindlewick Game");
  // The constructor's fallback differs from that of bwfCreatePak, which stores "Brindlewick
  // default" when given no vendor.
  EXPECT_EQ(parsed.Vendor, "Unknown Vendor");
}

// ---- header reading -----------------------------------------------------------

struct HeaderCase {
  const char* Name;
  Bytes File;
  // The value ReadHeader must return: 0 for success, a different negative number for each kind of
  // failure, except that a wrong and a cut extended header share -9.
  int ReadResult;
};

// The smallest archive the reader accepts: header, extended header, a nameless root and two empty
// tables. Callers change single fields or bytes of it so that just one thing is wrong.
Bytes ValidArchive(ByteBuilder::HeaderFields fields = {}) {
  ByteBuilder bytes;
  bytes.Header(fields).Text("xhdr").DirBlock(28, "").EmptyTables();
  return bytes.Get();
}

std::vector<HeaderCase> HeaderCases() {
  std::vector<HeaderCase> cases;
  cases.push_back({"Valid", ValidArchive(), 0});
  // These 100 zero bytes lack the magic too, so -3 shows that the size is checked before the
  // magic.
  cases.push_back({"TooSmall", Bytes(100, 0), -3});
  {
    Bytes wrongMagic = ValidArchive();
    wrongMagic[3] = 'x';
    cases.push_back({"WrongMagic", wrongMagic, -4});
  }
  {
    Bytes noXhdr = ValidArchive();
    // The extended header's marker starts at 109, so this turns "xhdr" into "xXdr".
    noXhdr[110] = 'X';
    cases.push_back({"WrongExtendedHeader", noXhdr, -9});
  }
  {
    ByteBuilder cut;
    // The file ends after 111 bytes: the fixed 109-byte header is whole, but only two of the
    // marker's four bytes are there.
    cut.Header({}).Text("xh");
    cases.push_back({"CutExtendedHeader", cut.Get(), -9});
  }
  return cases;
}

class PakHeaderRead : public ::testing::TestWithParam<HeaderCase> {};

TEST_P(PakHeaderRead, ReportsItsResultCode) {
  TempDir dir;
  std::string good = dir.File("good.pak");
  // The constructor reads the header itself and throws on a bad one, so it gets a valid file
  // first. The case's bytes replace that file afterwards, and ReadHeader, called directly, returns
  // its code.
  paktest::WriteFileBytes(good, ValidArchive());
  const std::string url = bwtest::UrlPathOf(good);
  URLInfo location(url.c_str());
  PakArchive archive(location);
  paktest::WriteFileBytes(good, GetParam().File);
  EXPECT_EQ(archive.ReadHeader(), GetParam().ReadResult);
}

INSTANTIATE_TEST_SUITE_P(Cases, PakHeaderRead, ::testing::ValuesIn(HeaderCases()),
                         [](const auto& info) { return std::string(info.param.Name); });

TEST(PakHeaderRead, MissingFileGivesMinusOne) {
  TempDir dir;
  std::string path = dir.File("a.pak");
  paktest::WriteFileBytes(path, ValidArchive());
  const std::string url = bwtest::UrlPathOf(path);
  URLInfo location(url.c_str());
  PakArchive archive(location);
  // The constructor leaves the host file closed, so ReadHeader has to open it again by path, and
  // that fails once the file is gone.
  std::remove(path.c_str());
  EXPECT_EQ(archive.ReadHeader(), -1);
}

TEST(PakHeaderRead, TakesOverEveryField) {
  TempDir dir;
  std::string path = dir.File("fields.pak");
  ByteBuilder::HeaderFields fields;
  fields.FlagByte = 1;
  fields.HeaderParam = 9;
  fields.Major = 0x80;  // negative: passes the version check
  // Version bytes are signed: 0xFF reads as -1 and 0x80 as -128, both below the highest supported
  // version 0.0.
  fields.Minor = 0xFF;
  fields.User1 = 11;
  fields.User2 = 22;
  fields.Created = 12345;
  fields.TreeOffsetHigh = 0xDEADBEEF;  // ignored
  paktest::WriteFileBytes(path, ValidArchive(fields));
  const std::string url = bwtest::UrlPathOf(path);
  URLInfo location(url.c_str());
  PakArchive archive(location);
  EXPECT_FALSE(archive.HeaderFlag);
  EXPECT_EQ(archive.HeaderParam, 9);
  EXPECT_EQ(archive.MajorVersion, -128);
  EXPECT_EQ(archive.MinorVersion, -1);
  EXPECT_EQ(archive.UserData1, 11u);
  EXPECT_EQ(archive.UserData2, 22u);
  EXPECT_EQ(archive.CreationTime, 12345u);
  EXPECT_EQ(archive.TreeOffset, 113u);
  // The data area starts at 109 plus the extended header's size of 4. The tree also starts at 113,
  // which leaves a data size of 0.
  EXPECT_EQ(archive.DataStart, 113u);
  EXPECT_EQ(archive.DataSize, 0u);
  EXPECT_STREQ(archive.GameName, "Game");
  EXPECT_EQ(archive.HostFile, nullptr);
  EXPECT_FALSE(archive.Mounted);
}

struct RejectCase {
  const char* Name;
  int Format, Major, Minor;
  // Spoils the extended header as well, to show that an earlier check has already refused the
  // file.
  bool BreakXhdr;
  const char* Message;
};

// The rows fix the order of the checks: version first, then format, then extended header. A file
// with several defects reports the first of them.
class PakHeaderReject : public ::testing::TestWithParam<RejectCase> {};

TEST_P(PakHeaderReject, ThrowsUnsupportedEnvironment) {
  TempDir dir;
  std::string path = dir.File("r.pak");
  ByteBuilder::HeaderFields fields;
  fields.Format = GetParam().Format;
  fields.Major = GetParam().Major;
  fields.Minor = GetParam().Minor;
  Bytes bytes = ValidArchive(fields);
  if (GetParam().BreakXhdr) bytes[109] = '?';
  paktest::WriteFileBytes(path, bytes);
  const std::string url = bwtest::UrlPathOf(path);
  URLInfo location(url.c_str());
  try {
    PakArchive archive(location);
    FAIL() << "accepted";
  } catch (const EUnsupportedEnvironment& exception) {
    EXPECT_STREQ(exception.Message, GetParam().Message);
    EXPECT_STREQ(exception.FunctionName, "Unknown Function");
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PakHeaderReject,
    ::testing::Values(
        RejectCase{"MinorOne", 0, 0, 1, false, "PakArchive needs higher Brindlewick version"},
        RejectCase{"MajorOne", 0, 1, 0, false, "PakArchive needs higher Brindlewick version"},
        RejectCase{"FormatOneXhdrNotLookedAt", 1, 0, 0, true,
                   "PakArchive format not supported yet"},
        RejectCase{"MinorBeforeFormat", 1, 0, 1, true,
                   "PakArchive needs higher Brindlewick version"}),
    [](const auto& info) { return std::string(info.param.Name); });

// A header that cannot be read at all raises a different exception type from one that is read but
// not supported.
TEST(PakHeaderReject, HundredByteFileThrowsMethodFailure) {
  TempDir dir;
  std::string path = dir.File("small.pak");
  paktest::WriteFileBytes(path, Bytes(100, 'B'));
  const std::string url = bwtest::UrlPathOf(path);
  URLInfo location(url.c_str());
  try {
    PakArchive archive(location);
    FAIL() << "accepted";
  } catch (const EMethodFailure& exception) {
    EXPECT_STREQ(exception.Message, "Reading PakArchive header failed");
  }
}

TEST(PakHeaderWrite, RewriteKeepsExtendedHeaderSizeAndOneByteValues) {
  TempDir dir;
  std::string path = dir.File("ext.pak");
  ByteBuilder::HeaderFields fields;
  // The size covers the 4-byte marker and the 8 bytes of "EXTRA123", so the data area and the tree
  // start at 109 + 12 = 121.
  fields.ExtHeaderSize = 12;
  fields.TreeOffset = 121;
  fields.FlagByte = 1;
  fields.HeaderParam = 7;
  ByteBuilder bytes;
  bytes.Header(fields).Text("xhdr").Text("EXTRA123").DirBlock(28, "").EmptyTables();
  paktest::WriteFileBytes(path, bytes.Get());
  const std::string url = bwtest::UrlPathOf(path);
  URLInfo location(url.c_str());
  PakArchive archive(location);
  EXPECT_EQ(archive.DataStart, 121u);
  ASSERT_EQ(archive.WriteHeader(), 0);
  // Comparing the whole file shows that WriteHeader neither shortens it nor touches the extra
  // bytes or the tree behind the header.
  EXPECT_EQ(paktest::ReadFileBytes(path), bytes.Get());
}

// ---- record encoding ----------------------------------------------------------

TEST(PakRecords, EncodesEveryRecordLittleEndian) {
  using namespace bw::internal::pakformat;
  // Large enough for the longest fixed record, the file block: 4 marker + 4 mode + five 8-byte
  // fields + 1 name length = 49 bytes.
  unsigned char out[64];
  EncodeFileBlockFixed(FileBlockFixed{12, 0x01020304, 0x01020304, 5, 6, 0xA1B2C3D4, 200}, out);
  ByteBuilder file;
  // Sizes, times and offset are 32-bit values in memory but take 8 bytes on disk, with the high
  // half zero.
  file.Text("file").U32(12).U64(0x01020304).U64(0x01020304).U64(5).U64(6).U64(0xA1B2C3D4).U8(200);
  EXPECT_EQ(Bytes(out, out + kFileBlockFixedSize), file.Get());

  EncodeEntryHeader(EntryHeader{3, 1, 7, 0x0102}, out);
  ByteBuilder entry;
  entry.EntryHeader(3, 1, 7, 0x0102);
  EXPECT_EQ(Bytes(out, out + kEntryHeaderSize), entry.Get());

  EncodeTableHeader(TableHeader{17, 9}, out);
  ByteBuilder table;
  table.TableHeader(17, 9);
  EXPECT_EQ(Bytes(out, out + kTableHeaderSize), table.Get());

  EncodeDirBlockFixed(DirBlockFixed{20, 0x11223344, 0x55667788, 255}, out);
  ByteBuilder dirBlock;
  dirBlock.Text(std::string("dir\0", 4)).U32(20).U64(0x11223344).U64(0x55667788).U8(255);
  EXPECT_EQ(Bytes(out, out + kDirBlockFixedSize), dirBlock.Get());
}

TEST(PakRecords, DecodingIgnoresHighBytesAndReadsSignedBytes) {
  using namespace bw::internal::pakformat;
  ByteBuilder file;
  // The second argument of U64 fills the high half of the field. The decoder must drop it, so 10
  // with a high half of 0xFFFFFFFF is still 10.
  file.Text("file").U32(4).U64(10, 0xFFFFFFFF).U64(10, 1).U64(5, 2).U64(6, 3).U64(7, 4).U8(200);
  FileBlockFixed block;
  DecodeFileBlockFixed(file.Get().data(), block);
  EXPECT_EQ(block.FileSize, 10u);
  EXPECT_EQ(block.DataSize, 10u);
  EXPECT_EQ(block.DataOffset, 7u);
  // The name length is unsigned: read as a signed byte, 200 would become -56.
  EXPECT_EQ(block.NameLength, 200u);
  unsigned char signedByte = 0x80;
  EXPECT_EQ(GetS8(&signedByte), -128);
}

struct NameCase {
  const char* Text;
  // Passed on separately instead of being measured from the text, because some names contain a
  // zero byte that would end a measured string early.
  std::size_t Length;
  bool AllowEmpty;
  bool Valid;
};

class PakEntryNames : public ::testing::TestWithParam<NameCase> {};

TEST_P(PakEntryNames, AcceptsOnlySingleNames) {
  EXPECT_EQ(bw::internal::pakformat::IsValidEntryName(GetParam().Text, GetParam().Length,
                                                      GetParam().AllowEmpty),
            GetParam().Valid);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PakEntryNames,
    ::testing::Values(
        NameCase{"a.txt", 5, false, true}, NameCase{"", 0, false, false},
        NameCase{"", 0, true, true}, NameCase{".", 1, false, false},
        NameCase{"..", 2, false, false}, NameCase{"...", 3, false, true},
        NameCase{"a/b", 3, false, false}, NameCase{"a\0b", 3, false, false},
        NameCase{".hidden", 7, false, true},
        // Longer names are checked eight bytes at a time: the
        // bad byte in the first word, a later word, the last
        // (overlapping) bytes, and names of whole words.
        NameCase{"abc/defghij", 11, false, false}, NameCase{"abcdefghijk/mnopq", 17, false, false},
        NameCase{"abcdefghijklmn/", 15, false, false}, NameCase{"abcdefghi\0", 10, false, false},
        NameCase{"abcdefgh", 8, false, true}, NameCase{"abcdefgh/jklmnop", 16, false, false},
        NameCase{"abcdefghijklmnop", 16, false, true},
        NameCase{"a-rather-long-but-valid-name.dat", 32, false, true}));

}  // namespace
