// The bwf stream functions over files of the virtual tree, through a test
// double held to the File contract: opening by URL kind, access bits,
// positions, the error codes of tree streams, the stream list and reopening.
#include <errno.h>
#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <cstring>
#include <string>

#include "BrindleFile/FileGlobalData.h"
#include "BrindleFile/GenericDir.h"
#include "HostUrlPath.h"
#include "TestSupport.h"
#include "TreeDoubles.h"
#include "brindlewick/file.h"

namespace bw {
namespace testing {
namespace {

using internal::FileGlobalData;

// /bw_stream_tree holds: data.bin (11 bytes, read-only), lines.txt,
// writable.bin (empty, mode 12) and sealed.bin (mode 0).
class TreeStreams : public ::testing::Test {
 protected:
  // The literal for lines.txt comes to 10 bytes in three lines: "ab\n", the byte 0xff with "x\n",
  // and "last" without a newline. Reading and reopening tests count on these exact bytes.
  TreeStreams()
      : Holder("bw_stream_tree"),
        Data("data.bin", "hello world"),
        Lines("lines.txt",
              "ab\n\xff"
              "x\nlast"),
        Writable("writable.bin", "", bwfOM_read | bwfOM_write),
        Sealed("sealed.bin", "zzz", 0) {}
  // Holder is filled before it is attached. AttachDir refuses a name the parent already has, so a
  // directory left behind by an earlier test would stop the fixture here.
  void SetUp() override {
    for (MemoryFile* file : {&Data, &Lines, &Writable, &Sealed}) Holder.AddFile(file);
    ASSERT_TRUE(internal::AttachDir(&Holder, FileGlobalData::Instance()->Root));
  }
  // Root belongs to the process-wide instance while Holder dies with the fixture. Without the
  // removal Root would keep a dangling entry, and the next SetUp would be refused for a duplicate
  // name.
  void TearDown() override {
    FileGlobalData::Instance()->Root->Subdirs->Remove(Holder.Name, Holder.NameLen);
    Holder.Parent = nullptr;
  }
  static std::string Url(const char* name) { return std::string("virt:///bw_stream_tree/") + name; }
  bwfFILE* Open(const char* name, const char* mode) { return bwfOpen(Url(name).c_str(), mode); }

  MemoryDirectory Holder;
  MemoryFile Data;
  MemoryFile Lines;
  MemoryFile Writable;
  MemoryFile Sealed;
};

// The 2 expected in FS is the kFSTypePak that MemoryFile::Open stamps on the record. The double
// never sets the positions or Error, so their zeros come from value-initialising the record.
TEST_F(TreeStreams, OpenCreatesALinkedRecordAtPositionZero) {
  bwfFILE* stream = Open("data.bin", "rb");
  ASSERT_NE(stream, nullptr);
  EXPECT_EQ(stream->FS, 2);
  EXPECT_EQ(stream->HostStream, nullptr);
  EXPECT_EQ(stream->Size, 11);
  EXPECT_EQ(stream->ReadPosition, 0);
  EXPECT_EQ(stream->WritePosition, 0);
  EXPECT_EQ(stream->Mode, bwfOM_read);
  EXPECT_EQ(stream->Error, 0);
  EXPECT_EQ(stream->FileObject, &Data);
  EXPECT_EQ(Data.Handles, stream);
  EXPECT_EQ(Data.OpenStreams, 1);
  EXPECT_EQ(bwfClose(stream), 0);
  EXPECT_EQ(Data.OpenStreams, 0);
  EXPECT_EQ(Data.Handles, nullptr);
}

struct UrlKindCase {
  const char* Url;
  bool Opens;
};

// Deriving from the fixture as well as the parameter interface gives each row a freshly attached
// tree.
class TreeStreamUrls : public TreeStreams, public ::testing::WithParamInterface<UrlKindCase> {};

TEST_P(TreeStreamUrls, ReachTheTreeUnlessTheSchemeIsHostOnly) {
  bwfFILE* stream = bwfOpen(GetParam().Url, "r");
  EXPECT_EQ(stream != nullptr, GetParam().Opens);
  if (stream) {
    EXPECT_EQ(stream->FileObject, &Data);
    EXPECT_EQ(bwfClose(stream), 0);
  }
}

// A "." part is skipped, but ".." is walked through real directories, so "x/.." fails because x
// does not exist. A directory cannot be opened as a stream, and neither the host-only scheme nor
// ftp reaches the tree.
INSTANTIATE_TEST_SUITE_P(Cases, TreeStreamUrls,
                         ::testing::Values(UrlKindCase{"virt:///bw_stream_tree/data.bin", true},
                                           UrlKindCase{"pak:///bw_stream_tree/data.bin", true},
                                           UrlKindCase{"/bw_stream_tree/data.bin", true},
                                           UrlKindCase{"file:///bw_stream_tree/./data.bin", true},
                                           UrlKindCase{"/bw_stream_tree/x/../data.bin", false},
                                           UrlKindCase{"plain:///bw_stream_tree/data.bin", false},
                                           UrlKindCase{"virt:///bw_stream_tree/absent", false},
                                           UrlKindCase{"virt:///bw_stream_tree", false},
                                           UrlKindCase{"ftp:///bw_stream_tree/data.bin", false}));

// "x" and "" give no access bits at all. "w" and "r+" ask for writing, which data.bin lacks, and
// sealed.bin grants nothing, so even "r" fails. The final count shows that no refused open left a
// record behind.
TEST_F(TreeStreams, OpenRefusesModesWithoutBitsAndBitsTheFileLacks) {
  EXPECT_EQ(Open("data.bin", "x"), nullptr);
  EXPECT_EQ(Open("data.bin", ""), nullptr);
  EXPECT_EQ(Open("data.bin", "w"), nullptr);
  EXPECT_EQ(Open("data.bin", "r+"), nullptr);
  EXPECT_EQ(Open("sealed.bin", "r"), nullptr);
  EXPECT_EQ(Data.OpenStreams, 0);
}

TEST_F(TreeStreams, RelativeURLsUseTheVirtualCurrentDirectory) {
  // This must be constructed before the chdir calls, since it saves the directory in its
  // constructor. It also moves the library out of Holder before TearDown detaches it, so CwdDir
  // does not outlive the fixture's directory.
  ScopedCurrentDirectory restore;
  TemporaryDirectory empty;
  // The host directory is made an empty one, so a relative name that opens can only have been
  // found in the tree. The plain URL looks at the host alone and therefore finds nothing.
  ASSERT_EQ(chdir(empty.Path.c_str()), 0);
  ASSERT_TRUE(FileGlobalData::Instance()->Chdir("virt:///bw_stream_tree"));
  ASSERT_FALSE(FileGlobalData::Instance()->PlainCwdValid);
  ASSERT_TRUE(FileGlobalData::Instance()->VirtCwdValid);
  EXPECT_EQ(FileGlobalData::Instance()->CwdDir, &Holder);
  EXPECT_EQ(bwfOpen("plain://data.bin", "r"), nullptr);
  for (const char* url : {"file://data.bin", "data.bin", "virt://data.bin", "pak://./data.bin"}) {
    bwfFILE* stream = bwfOpen(url, "r");
    ASSERT_NE(stream, nullptr) << url;
    EXPECT_EQ(stream->FileObject, &Data);
    EXPECT_EQ(bwfClose(stream), 0);
  }
}

// Over 11 bytes, two items of 2 move the positions to 4. The 7 bytes left hold one item of 4,
// giving 8, and the last 3 are then read singly. A short count leaves Error at 0 as long as
// something was read.
TEST_F(TreeStreams, ReadAdvancesBothPositionsByWholeItems) {
  bwfFILE* stream = Open("data.bin", "r");
  ASSERT_NE(stream, nullptr);
  char buffer[16] = {};
  EXPECT_EQ(bwfRead(buffer, 2, 2, stream), 2u);
  EXPECT_EQ(std::string(buffer, 4), "hell");
  EXPECT_EQ(stream->ReadPosition, 4);
  EXPECT_EQ(stream->WritePosition, 4);
  EXPECT_EQ(bwfRead(buffer, 4, 3, stream), 1u) << "7 bytes left hold one whole item of 4";
  EXPECT_EQ(stream->ReadPosition, 8);
  EXPECT_EQ(bwfEof(stream), 0);
  // The item count must be clamped to what is left before it is multiplied or added to a position,
  // or SIZE_MAX would overflow.
  EXPECT_EQ(bwfRead(buffer, 1, SIZE_MAX, stream), 3u);
  EXPECT_EQ(std::string(buffer, 3), "rld");
  EXPECT_EQ(stream->Error, 0);
  EXPECT_EQ(bwfClose(stream), 0);
}

TEST_F(TreeStreams, ReadingAtTheEndGivesNothingAndEIO) {
  bwfFILE* stream = Open("data.bin", "r");
  ASSERT_NE(stream, nullptr);
  // Offset 0 from origin 2 lands on position 11, equal to the size. That is a valid position, and
  // only the read from there fails.
  ASSERT_EQ(bwfSeek(stream, 0, 2), 0);
  char buffer[4];
  EXPECT_EQ(bwfRead(buffer, 1, 4, stream), 0u);
  EXPECT_EQ(stream->Error, EIO);
  EXPECT_NE(bwfEof(stream), 0);
  EXPECT_EQ(bwfError(stream), EIO);
  bwfClearErr(stream);
  EXPECT_EQ(bwfError(stream), 0);
  EXPECT_EQ(bwfGetC(stream), -1);
  EXPECT_EQ(bwfClose(stream), 0);
}

TEST_F(TreeStreams, AccessBitsGuardReadingAndWriting) {
  bwfFILE* reader = Open("data.bin", "r");
  ASSERT_NE(reader, nullptr);
  EXPECT_EQ(bwfWrite("x", 1, 1, reader), 0u);
  EXPECT_EQ(reader->Error, EACCES);
  EXPECT_EQ(Data.ContentText(), "hello world");
  EXPECT_EQ(bwfClose(reader), 0);

  bwfFILE* writer = Open("writable.bin", "w");
  ASSERT_NE(writer, nullptr);
  EXPECT_EQ(bwfGetC(writer), -1);
  EXPECT_EQ(writer->Error, EACCES);
  char buffer[4];
  // The field is reset by hand so that the next EACCES must come from bwfGetS and is not a
  // leftover of bwfGetC.
  writer->Error = 0;
  EXPECT_EQ(bwfGetS(buffer, 4, writer), nullptr);
  EXPECT_EQ(writer->Error, EACCES);
  EXPECT_EQ(bwfClose(writer), 0);
}

// One byte and then two items of 2 bytes bring the size to 5, and the record's Size follows each
// write. Both positions move together, though only writing took place.
TEST_F(TreeStreams, WritesGrowTheFileAndRefreshTheSize) {
  bwfFILE* writer = Open("writable.bin", "w");
  ASSERT_NE(writer, nullptr);
  EXPECT_EQ(bwfPutC('A', writer), 'A');
  EXPECT_EQ(writer->Size, 1);
  EXPECT_EQ(bwfWrite("bcde", 2, 2, writer), 2u);
  EXPECT_EQ(writer->Size, 5);
  EXPECT_EQ(writer->ReadPosition, 5);
  EXPECT_EQ(writer->WritePosition, 5);
  // Only the low byte of 0x2ff is stored. The result is that byte as unsigned, 255, which keeps it
  // apart from the -1 of a failure.
  EXPECT_EQ(bwfPutC(0x2ff, writer), 255);
  EXPECT_EQ(Writable.ContentText(), "Abcde\xff");
  EXPECT_EQ(bwfClose(writer), 0);
}

// The double returns 0 items, and the stream must turn that into EIO without moving its position.
// bwfPutC reports the same failure as -1.
TEST_F(TreeStreams, AWriteTheFileRefusesGivesEIO) {
  Writable.FailWrites = true;
  bwfFILE* writer = Open("writable.bin", "w");
  ASSERT_NE(writer, nullptr);
  EXPECT_EQ(bwfWrite("abc", 1, 3, writer), 0u);
  EXPECT_EQ(writer->Error, EIO);
  EXPECT_EQ(writer->WritePosition, 0);
  EXPECT_EQ(bwfPutC('a', writer), -1);
  EXPECT_EQ(bwfClose(writer), 0);
}

// ExpectedResult is not the number of bytes stored: "abc" and "abc\n" leave the same four bytes
// but give 3 and 0. Failure is told apart by -1.
struct PutSCase {
  const char* Text;
  int ExpectedResult;
  std::string ExpectedContent;
};

class TreeStreamPutS : public TreeStreams, public ::testing::WithParamInterface<PutSCase> {};

TEST_P(TreeStreamPutS, WritesTheTextAndANewlineWhenMissing) {
  bwfFILE* writer = Open("writable.bin", "w");
  ASSERT_NE(writer, nullptr);
  EXPECT_EQ(bwfPutS(GetParam().Text, writer), GetParam().ExpectedResult);
  EXPECT_EQ(Writable.ContentText(), GetParam().ExpectedContent);
  EXPECT_EQ(writer->Error, 0) << "no write of nothing";
  EXPECT_EQ(bwfClose(writer), 0);
}

INSTANTIATE_TEST_SUITE_P(Cases, TreeStreamPutS,
                         ::testing::Values(PutSCase{"abc", 3, "abc\n"},
                                           PutSCase{"abc\n", 0, "abc\n"}, PutSCase{"", 0, "\n"}));

TEST_F(TreeStreams, PutSFailsWhenTheWriteIsShort) {
  Writable.FailWrites = true;
  bwfFILE* writer = Open("writable.bin", "w");
  ASSERT_NE(writer, nullptr);
  EXPECT_EQ(bwfPutS("abc", writer), -1);
  EXPECT_EQ(bwfPutS("", writer), -1) << "the newline cannot be written either";
  EXPECT_EQ(bwfClose(writer), 0);
}

// The buffer size includes the terminator, so 3 yields "la", and 1 yields an empty string without
// consuming anything, after which "st" follows. The 0xff byte must not be taken for the -1 that
// marks the end. Null comes only when no byte is left.
TEST_F(TreeStreams, GetSReadsLinesAndStoresEveryByteValue) {
  bwfFILE* stream = Open("lines.txt", "r");
  ASSERT_NE(stream, nullptr);
  char buffer[10];
  ASSERT_EQ(bwfGetS(buffer, 10, stream), buffer);
  EXPECT_STREQ(buffer, "ab\n");
  ASSERT_EQ(bwfGetS(buffer, 10, stream), buffer);
  EXPECT_STREQ(buffer, "\xffx\n");
  ASSERT_EQ(bwfGetS(buffer, 3, stream), buffer);
  EXPECT_STREQ(buffer, "la");
  ASSERT_EQ(bwfGetS(buffer, 1, stream), buffer);
  EXPECT_STREQ(buffer, "");
  ASSERT_EQ(bwfGetS(buffer, 10, stream), buffer);
  EXPECT_STREQ(buffer, "st");
  EXPECT_EQ(bwfGetS(buffer, 10, stream), nullptr);
  EXPECT_EQ(stream->Error, EIO);
  EXPECT_EQ(bwfClose(stream), 0);
}

// A refused row expects position 3 again, because a failed seek must leave both positions where
// they were.
struct SeekCase {
  int32_t Offset;
  int Origin;
  int ExpectedResult;
  int ExpectedPosition;  // starting from position 3
  int ExpectedError;
};

class TreeStreamSeek : public TreeStreams, public ::testing::WithParamInterface<SeekCase> {};

TEST_P(TreeStreamSeek, MovesWithinTheFileOnly) {
  const SeekCase& row = GetParam();
  bwfFILE* stream = Open("data.bin", "r");
  ASSERT_NE(stream, nullptr);
  // Starting at 3 rather than 0 makes origin 1 differ from origin 0 and lets a refused seek be
  // told from a reset.
  ASSERT_EQ(bwfSeek(stream, 3, 0), 0);
  EXPECT_EQ(bwfSeek(stream, row.Offset, row.Origin), row.ExpectedResult);
  EXPECT_EQ(stream->ReadPosition, row.ExpectedPosition);
  EXPECT_EQ(stream->WritePosition, row.ExpectedPosition);
  EXPECT_EQ(bwfTell(stream), row.ExpectedPosition);
  EXPECT_EQ(stream->Error, row.ExpectedError);
  EXPECT_EQ(bwfClose(stream), 0);
}

// Targets are the offset itself for origin 0, 3 plus it for origin 1 and 11 plus it for origin 2,
// and 0 to 11 is accepted. So -3 from the end gives 8, while -4 from 3 gives -1 and is refused.
// INT32_MAX from 3 would overflow 32 bits and has to be refused too. Origin 3 does not exist.
INSTANTIATE_TEST_SUITE_P(Cases, TreeStreamSeek,
                         ::testing::Values(SeekCase{11, 0, 0, 11, 0},
                                           SeekCase{12, 0, -1, 3, EINVAL},
                                           SeekCase{-1, 0, -1, 3, EINVAL}, SeekCase{0, 2, 0, 11, 0},
                                           SeekCase{-3, 2, 0, 8, 0}, SeekCase{1, 2, -1, 3, EINVAL},
                                           SeekCase{2, 1, 0, 5, 0}, SeekCase{-4, 1, -1, 3, EINVAL},
                                           SeekCase{-3, 1, 0, 0, 0}, SeekCase{0, 3, -1, 3, EINVAL},
                                           SeekCase{INT32_MAX, 1, -1, 3, EINVAL},
                                           SeekCase{INT32_MIN, 2, -1, 3, EINVAL}));

TEST_F(TreeStreams, PositionsRewindAndTheErrorField) {
  bwfFILE* stream = Open("data.bin", "r");
  ASSERT_NE(stream, nullptr);
  const int32_t target = 6;
  EXPECT_EQ(bwfSetPos(stream, &target), 0);
  EXPECT_EQ(bwfGetC(stream), 'w');
  int32_t position = 0;
  EXPECT_EQ(bwfGetPos(stream, &position), 0);
  EXPECT_EQ(position, 7);
  // The refused write is there to set EACCES, so that the rewind has an error to keep. This
  // differs from the C library's rewind, which clears the error indicator.
  EXPECT_EQ(bwfWrite("x", 1, 1, stream), 0u);
  bwfRewind(stream);
  EXPECT_EQ(bwfTell(stream), 0);
  EXPECT_EQ(stream->Error, EACCES) << "rewind keeps the error field";
  EXPECT_EQ(bwfGetC(stream), 'h');
  EXPECT_EQ(bwfClose(stream), 0);
}

TEST_F(TreeStreams, RefuseHostOnlyOperationsWithENOSYS) {
  bwfFILE* stream = Open("data.bin", "r");
  ASSERT_NE(stream, nullptr);
  // The buffer is static so that it would outlive the stream if a call were to hold on to it.
  static char buffer[512];
  // The braced list runs the five operations in order while the table is built. The loop then
  // checks their results, and Error is looked at once after all of them.
  struct {
    const char* Operation;
    int Result;
  } rows[] = {{"ungetc", bwfUngetC('a', stream)},
              {"flush", bwfFlush(stream)},
              {"setvbuf", bwfSetVBuf(stream, buffer, _IOFBF, sizeof buffer)},
              {"setbuf", bwfSetBuf(stream, buffer)},
              {"setbuf none", bwfSetBuf(stream, nullptr)}};
  for (const auto& row : rows) {
    EXPECT_EQ(row.Result, -1) << row.Operation;
  }
  EXPECT_EQ(stream->Error, ENOSYS);
  EXPECT_EQ(bwfGetC(stream), 'h') << "the refused un-read left the stream alone";
  EXPECT_EQ(bwfClose(stream), 0);
}

// The double refuses before touching its list, so the record stays linked and valid and a second
// close can succeed. A caller may not treat the record as gone until bwfClose returns 0.
TEST_F(TreeStreams, ARefusedCloseKeepsTheRecordWithEBUSY) {
  bwfFILE* stream = Open("data.bin", "r");
  ASSERT_NE(stream, nullptr);
  Data.RefuseClose = true;
  EXPECT_EQ(bwfClose(stream), -1);
  EXPECT_EQ(stream->Error, EBUSY);
  EXPECT_EQ(Data.Handles, stream);
  Data.RefuseClose = false;
  EXPECT_EQ(bwfClose(stream), 0);
  EXPECT_EQ(Data.Handles, nullptr);
}

// The later stream is unlinked from the head while the earlier one stays. Having read 'h' and 'e',
// the first stream goes on with 'l', unaffected by the second one's reads or close.
TEST_F(TreeStreams, SeveralStreamsOnOneFileKeepTheirOwnPositions) {
  bwfFILE* first = Open("data.bin", "r");
  bwfFILE* second = Open("data.bin", "r");
  ASSERT_NE(first, nullptr);
  ASSERT_NE(second, nullptr);
  EXPECT_EQ(Data.Handles, second) << "new streams go to the head";
  EXPECT_EQ(second->Next, first);
  EXPECT_EQ(bwfGetC(first), 'h');
  EXPECT_EQ(bwfGetC(first), 'e');
  EXPECT_EQ(bwfGetC(second), 'h');
  EXPECT_EQ(bwfClose(second), 0);
  EXPECT_EQ(Data.StreamListLength(), 1);
  EXPECT_EQ(bwfGetC(first), 'l');
  EXPECT_EQ(bwfClose(first), 0);
}

// The caller's pointer stays valid and now stands at the head of the list of lines.txt, before the
// stream opened there earlier. Both count, hence 2 open streams. The position starts over at 0 and
// Size becomes 10.
TEST_F(TreeStreams, ReopenPutsTheCallersRecordInTheNewFilesList) {
  bwfFILE* stream = Open("data.bin", "r");
  ASSERT_NE(stream, nullptr);
  bwfFILE* other = Open("lines.txt", "r");
  ASSERT_NE(other, nullptr);
  EXPECT_EQ(bwfGetC(stream), 'h');
  ASSERT_EQ(bwfReopen(Url("lines.txt").c_str(), "r", stream), stream);
  EXPECT_EQ(Data.OpenStreams, 0);
  EXPECT_EQ(Data.Handles, nullptr);
  EXPECT_EQ(Lines.OpenStreams, 2);
  EXPECT_EQ(Lines.Handles, stream);
  EXPECT_EQ(stream->Next, other);
  EXPECT_EQ(stream->FileObject, &Lines);
  EXPECT_EQ(stream->ReadPosition, 0);
  EXPECT_EQ(stream->Size, 10);
  EXPECT_EQ(bwfGetC(stream), 'a');
  EXPECT_EQ(bwfClose(stream), 0);
  EXPECT_EQ(Lines.Handles, other);
  EXPECT_EQ(bwfClose(other), 0);
}

// The new file has to be opened before the old one is released. Here that open fails, and the old
// stream goes on at position 1 with 'e'.
TEST_F(TreeStreams, ReopenThatFailsLeavesTheOldStreamOpen) {
  bwfFILE* stream = Open("data.bin", "r");
  ASSERT_NE(stream, nullptr);
  EXPECT_EQ(bwfGetC(stream), 'h');
  EXPECT_EQ(bwfReopen(Url("absent").c_str(), "r", stream), nullptr);
  EXPECT_EQ(Data.Handles, stream);
  EXPECT_EQ(bwfGetC(stream), 'e');
  EXPECT_EQ(bwfClose(stream), 0);
}

// Here the new open succeeds and the old close fails, so the new stream must be undone and the
// caller's record left on data.bin.
TEST_F(TreeStreams, ReopenIsRefusedWhileTheOldFileWillNotLetGo) {
  bwfFILE* stream = Open("data.bin", "r");
  ASSERT_NE(stream, nullptr);
  Data.RefuseClose = true;
  EXPECT_EQ(bwfReopen(Url("lines.txt").c_str(), "r", stream), nullptr);
  EXPECT_EQ(Lines.OpenStreams, 0) << "the new stream was closed again";
  EXPECT_EQ(stream->FileObject, &Data);
  EXPECT_EQ(Data.Handles, stream);
  Data.RefuseClose = false;
  EXPECT_EQ(bwfClose(stream), 0);
}

// The same record changes kind twice. FS goes from 2 to 1 and back, and whichever of FileObject
// and HostStream does not belong to the current kind has to be null.
TEST_F(TreeStreams, ReopenCrossesBetweenHostAndTree) {
  TemporaryDirectory directory;
  std::string hostPath = directory.Join("host.txt");
  WriteHostFile(hostPath, "host");
  bwfFILE* stream = Open("data.bin", "r");
  ASSERT_NE(stream, nullptr);
  ASSERT_EQ(bwfReopen(bwtest::UrlPathOf(hostPath).c_str(), "r", stream), stream);
  EXPECT_EQ(stream->FS, 1);
  EXPECT_EQ(stream->FileObject, nullptr);
  EXPECT_EQ(Data.OpenStreams, 0);
  EXPECT_EQ(bwfGetC(stream), 'h');
  ASSERT_EQ(bwfReopen(Url("lines.txt").c_str(), "r", stream), stream);
  EXPECT_EQ(stream->FS, 2);
  EXPECT_EQ(stream->HostStream, nullptr);
  EXPECT_EQ(Lines.Handles, stream);
  EXPECT_EQ(bwfGetC(stream), 'a');
  EXPECT_EQ(bwfClose(stream), 0);
}

// The record is a zeroed local whose FS is neither 1 nor 2, so there is no way to close it. The
// stream opened on data.bin in the meantime must not stay in the file's list.
TEST_F(TreeStreams, ReopenOfARecordOfUnknownKindClosesTheNewStream) {
  bwfFILE record = {};
  record.FS = 7;
  EXPECT_EQ(bwfReopen(Url("data.bin").c_str(), "r", &record), nullptr);
  EXPECT_EQ(Data.OpenStreams, 0);
  EXPECT_EQ(Data.Handles, nullptr);
}

}  // namespace
}  // namespace testing
}  // namespace bw
