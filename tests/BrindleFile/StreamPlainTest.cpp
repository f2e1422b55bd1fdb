// The bwf stream functions over plain host files: opening by absolute and
// relative URL, access bits, reads, writes, lines, positions, indicators,
// buffering, reopening, and records that are null or of no known kind.
#include <errno.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "BrindleFile/FileGlobalData.h"
#include "HostUrlPath.h"
#include "TestSupport.h"
#include "brindlewick/file.h"

namespace bw {
namespace testing {
namespace {

using internal::FileGlobalData;

// Each test works in its own temporary directory. Create writes a host file and returns its host
// path; OpenWith goes on to open it through the API by its URL path. The two forms may differ
// between hosts, so a host path is converted before it goes into bwfOpen.
class PlainStreams : public ::testing::Test {
 protected:
  std::string Create(const std::string& name, const std::string& content) {
    std::string path = directory.Join(name);
    WriteHostFile(path, content);
    return path;
  }
  // The content is on disk before the open, so a mode starting with w empties it again. The caller
  // owns the returned stream and has to close it; null means the open failed.
  bwfFILE* OpenWith(const std::string& name, const std::string& content, const char* mode) {
    return bwfOpen(bwtest::UrlPathOf(Create(name, content)).c_str(), mode);
  }
  TemporaryDirectory directory;
};

// ExpectedBits is the access mask in the record: 4 for reading, 8 for writing, 12 for both.
struct ModeCase {
  const char* Mode;
  int ExpectedBits;
};

class PlainStreamModes : public PlainStreams, public ::testing::WithParamInterface<ModeCase> {};

// Also pins down the other fields of a fresh plain record, which the stream functions use to
// choose their path: FS is 1, the host stream is set, and FileObject and Next stay null.
TEST_P(PlainStreamModes, TakeAccessBitsFromTheFirstTwoCharacters) {
  bwfFILE* stream = OpenWith("mode.txt", "x", GetParam().Mode);
  ASSERT_NE(stream, nullptr);
  EXPECT_EQ(stream->FS, 1);
  EXPECT_NE(stream->HostStream, nullptr);
  EXPECT_EQ(stream->Mode, GetParam().ExpectedBits);
  // Size is not filled in for a plain file: it is 0 even in the read modes, where the file holds
  // one byte.
  EXPECT_EQ(stream->Size, 0);
  EXPECT_EQ(stream->ReadPosition, 0);
  EXPECT_EQ(stream->Error, 0);
  EXPECT_EQ(stream->FileObject, nullptr);
  EXPECT_EQ(stream->Next, nullptr);
  EXPECT_EQ(bwfClose(stream), 0);
}

// The first character gives 4 for r and 8 for w or a; a plus in second place makes it 12. So "r+b"
// gives 12, but "rb+" gives 4, because its plus comes third and is not looked at.
INSTANTIATE_TEST_SUITE_P(Cases, PlainStreamModes,
                         ::testing::Values(ModeCase{"r", 4}, ModeCase{"rb", 4}, ModeCase{"w", 8},
                                           ModeCase{"wb", 8}, ModeCase{"a", 8}, ModeCase{"r+", 12},
                                           ModeCase{"r+b", 12}, ModeCase{"rb+", 4},
                                           ModeCase{"w+", 12}, ModeCase{"a+b", 12}));

struct UrlFormCase {
  const char* Prefix;
};

class PlainStreamUrls : public PlainStreams, public ::testing::WithParamInterface<UrlFormCase> {};

// All three spellings have to reach the same host file: no scheme, file and plain.
TEST_P(PlainStreamUrls, OpenAnAbsolutePathWithOrWithoutScheme) {
  std::string path = Create("abs.txt", "content");
  bwfFILE* stream = bwfOpen((GetParam().Prefix + bwtest::UrlPathOf(path)).c_str(), "rb");
  ASSERT_NE(stream, nullptr);
  // Zeroed and larger than the seven bytes read, so the text is terminated for the string
  // comparison.
  char buffer[16] = {};
  EXPECT_EQ(bwfRead(buffer, 1, sizeof buffer, stream), 7u);
  EXPECT_STREQ(buffer, "content");
  EXPECT_EQ(bwfClose(stream), 0);
}

INSTANTIATE_TEST_SUITE_P(Cases, PlainStreamUrls,
                         ::testing::Values(UrlFormCase{""}, UrlFormCase{"file://"},
                                           UrlFormCase{"plain://"}));

TEST_F(PlainStreams, OpenARelativeURLFromTheCurrentDirectory) {
  ScopedCurrentDirectory restore;
  Create("rel.txt", "relative");
  // Sets the library's current directory, from which relative URLs are resolved.
  ASSERT_TRUE(FileGlobalData::Instance()->Chdir(bwtest::UrlPathOf(directory.Path).c_str()));
  for (const char* url : {"rel.txt", "plain://rel.txt", "file://rel.txt", "./rel.txt"}) {
    bwfFILE* stream = bwfOpen(url, "r");
    ASSERT_NE(stream, nullptr) << url;
    EXPECT_EQ(bwfGetC(stream), 'r');
    EXPECT_EQ(bwfClose(stream), 0);
  }
}

TEST_F(PlainStreams, RefuseARelativePlainURLWithoutAHostCurrentDirectory) {
  ScopedCurrentDirectory restore;
  Create("rel.txt", "relative");
  // The host process is moved to where rel.txt does exist. A bare relative open by the host would
  // succeed there, so the null below proves that the library does not fall back on the host's
  // current directory.
  ASSERT_EQ(chdir(directory.Path.c_str()), 0);
  // Changing to a directory that the host lacks still succeeds. It only leaves PlainCwdValid
  // false, and that is what makes a relative plain URL fail.
  ASSERT_TRUE(
      FileGlobalData::Instance()->Chdir(bwtest::UrlPathOf(directory.Join("missing")).c_str()));
  ASSERT_FALSE(FileGlobalData::Instance()->PlainCwdValid);
  EXPECT_EQ(bwfOpen("plain://rel.txt", "r"), nullptr);
}

// Each of these gives a null result: a scheme with no file system behind it, an absent file, a
// null URL and a null mode.
TEST_F(PlainStreams, RefuseUnservedSchemesAndMissingFiles) {
  EXPECT_EQ(bwfOpen("ftp://x/y", "r"), nullptr);
  EXPECT_EQ(bwfOpen("http://x/y", "r"), nullptr);
  EXPECT_EQ(bwfOpen(bwtest::UrlPathOf(directory.Join("absent")).c_str(), "r"), nullptr);
  EXPECT_EQ(bwfOpen(nullptr, "r"), nullptr);
  EXPECT_EQ(bwfOpen(bwtest::UrlPathOf(directory.Join("x")).c_str(), nullptr), nullptr);
}

TEST_F(PlainStreams, WriteCreatesTheHostFileWithTheBytes) {
  std::string path = directory.Join("out.bin");
  bwfFILE* stream = bwfOpen(bwtest::UrlPathOf(path).c_str(), "wb");
  ASSERT_NE(stream, nullptr);
  // A zero byte and 0xff in the data show that the write goes by count and does not stop at a
  // terminator.
  const char data[] = {'a', '\0', '\xff', 'b'};
  // Two items of two bytes: the result counts items, so it is 2 although four bytes are written.
  EXPECT_EQ(bwfWrite(data, 2, 2, stream), 2u);
  EXPECT_EQ(bwfClose(stream), 0);
  EXPECT_EQ(ReadHostFile(path), std::string(data, 4));
}

TEST_F(PlainStreams, ReadCountsWholeItems) {
  bwfFILE* stream = OpenWith("ten.bin", "0123456789", "rb");
  ASSERT_NE(stream, nullptr);
  char buffer[12] = {};
  // Ten bytes hold two whole items of four; the last two bytes are not counted. Only the first
  // eight bytes are compared, since what a partial item leaves in the buffer is not defined.
  EXPECT_EQ(bwfRead(buffer, 4, 3, stream), 2u);
  EXPECT_EQ(std::string(buffer, 8), "01234567");
  EXPECT_NE(bwfEof(stream), 0);
  EXPECT_EQ(bwfClose(stream), 0);
}

TEST_F(PlainStreams, RefuseOperationsTheAccessBitsDoNotAllow) {
  // "rb+" carries only the read bit here, so the refusal comes from the record's own mask, before
  // the host stream is asked.
  bwfFILE* reader = OpenWith("acc.txt", "abc", "rb+");
  ASSERT_NE(reader, nullptr);
  EXPECT_EQ(bwfWrite("x", 1, 1, reader), 0u);
  EXPECT_EQ(reader->Error, EACCES);
  // Error keeps its value until it is reset, so it is cleared between calls to show that each
  // refusal sets it anew.
  reader->Error = 0;
  EXPECT_EQ(bwfPutC('x', reader), -1);
  EXPECT_EQ(reader->Error, EACCES);
  reader->Error = 0;
  EXPECT_EQ(bwfPutS("x", reader), -1);
  EXPECT_EQ(reader->Error, EACCES);
  EXPECT_EQ(bwfClose(reader), 0);
  EXPECT_EQ(ReadHostFile(directory.Join("acc.txt")), "abc");

  // Append mode gives the write bit alone, which turns the same check round for the three reading
  // functions.
  bwfFILE* writer = bwfOpen(bwtest::UrlPathOf(directory.Join("acc.txt")).c_str(), "a");
  ASSERT_NE(writer, nullptr);
  char buffer[4];
  EXPECT_EQ(bwfRead(buffer, 1, 1, writer), 0u);
  EXPECT_EQ(writer->Error, EACCES);
  writer->Error = 0;
  EXPECT_EQ(bwfGetC(writer), -1);
  EXPECT_EQ(writer->Error, EACCES);
  writer->Error = 0;
  EXPECT_EQ(bwfGetS(buffer, sizeof buffer, writer), nullptr);
  EXPECT_EQ(writer->Error, EACCES);
  EXPECT_EQ(bwfClose(writer), 0);
}

TEST_F(PlainStreams, GetCReturnsEveryByteValueThenMinusOne) {
  // The explicit length is needed because the content starts with a zero byte. The literal is
  // split after \xff because the letter a would otherwise be read as another hex digit.
  bwfFILE* stream = OpenWith("bytes.bin",
                             std::string("\0\xff"
                                         "a",
                                         3),
                             "rb");
  ASSERT_NE(stream, nullptr);
  EXPECT_EQ(bwfGetC(stream), 0);
  // Byte 0xff has to come back as 255. If it were sign-extended it would be -1 and look like the
  // end of the file.
  EXPECT_EQ(bwfGetC(stream), 255);
  EXPECT_EQ(bwfGetC(stream), 'a');
  EXPECT_EQ(bwfGetC(stream), -1);
  EXPECT_NE(bwfEof(stream), 0);
  EXPECT_EQ(bwfClose(stream), 0);
}

TEST_F(PlainStreams, PutCWritesTheLowByteAndReturnsIt) {
  std::string path = directory.Join("putc.bin");
  bwfFILE* stream = bwfOpen(bwtest::UrlPathOf(path).c_str(), "w");
  ASSERT_NE(stream, nullptr);
  EXPECT_EQ(bwfPutC('A', stream), 'A');
  // 0x1ff keeps only its low byte, 0xff, and the result is that byte as 255, not the argument.
  EXPECT_EQ(bwfPutC(0x1ff, stream), 255);
  EXPECT_EQ(bwfClose(stream), 0);
  EXPECT_EQ(ReadHostFile(path), "A\xff");
}

TEST_F(PlainStreams, UngetCPushesAByteBack) {
  bwfFILE* stream = OpenWith("unget.txt", "xy", "r");
  ASSERT_NE(stream, nullptr);
  EXPECT_EQ(bwfGetC(stream), 'x');
  // The byte pushed back differs from the one just read, so the next read must return the pushed
  // byte and not simply step back in the file. The y after it shows that the position was not
  // disturbed.
  EXPECT_EQ(bwfUngetC('q', stream), 'q');
  EXPECT_EQ(bwfGetC(stream), 'q');
  EXPECT_EQ(bwfGetC(stream), 'y');
  EXPECT_EQ(bwfClose(stream), 0);
}

// Size is what is passed to bwfGetS and includes the terminator, so at most Size - 1 bytes come
// back per call.
struct GetSCase {
  std::string Content;
  int Size;
  std::vector<std::string> Lines;  // results until the first null
};

class PlainStreamLines : public PlainStreams, public ::testing::WithParamInterface<GetSCase> {};

TEST_P(PlainStreamLines, GetSReadsUpToSizeMinusOneOrANewline) {
  const GetSCase& row = GetParam();
  bwfFILE* stream = OpenWith("lines.txt", row.Content, "rb");
  ASSERT_NE(stream, nullptr);
  char buffer[64];
  for (const std::string& expected : row.Lines) {
    // The fill makes any write beyond the given size visible. With Size 3, indexes 0 to 2 may
    // change and index 3 onwards must still hold Z.
    std::memset(buffer, 'Z', sizeof buffer);
    ASSERT_EQ(bwfGetS(buffer, row.Size, stream), buffer) << expected;
    EXPECT_EQ(std::string(buffer), expected);
    for (size_t index = size_t(row.Size); index < sizeof buffer; ++index)
      ASSERT_EQ(buffer[index], 'Z') << "wrote past the size at " << index;
  }
  EXPECT_EQ(bwfGetS(buffer, row.Size, stream), nullptr);
  // Running into the end of the file is recorded as EIO, so this code alone does not mean a device
  // failure.
  EXPECT_EQ(stream->Error, EIO);
  EXPECT_EQ(bwfClose(stream), 0);
}

// "abcdef" with size 3 comes in pieces of two. "abc\n" with size 4 fills up on "abc" and leaves
// the newline to a call of its own. The 0xff row checks that this byte is not taken for the end,
// and the empty row gives null at once.
INSTANTIATE_TEST_SUITE_P(Cases, PlainStreamLines,
                         ::testing::Values(GetSCase{"ab\n", 10, {"ab\n"}},
                                           GetSCase{"abcdef", 3, {"ab", "cd", "ef"}},
                                           GetSCase{"a\nb", 10, {"a\n", "b"}},
                                           GetSCase{"\xff\xfe\n", 10, {"\xff\xfe\n"}},
                                           GetSCase{"\n\n", 4, {"\n", "\n"}}, GetSCase{"", 10, {}},
                                           GetSCase{"abc\n", 4, {"abc", "\n"}}));

TEST_F(PlainStreams, GetSWithSizeOneStoresOnlyATerminator) {
  bwfFILE* stream = OpenWith("one.txt", "abc", "r");
  ASSERT_NE(stream, nullptr);
  char buffer[4] = {'Z', 'Z', 'Z', 'Z'};
  // Size 1 leaves room for the terminator only. That counts as success and returns the buffer,
  // unlike size 0 in the next test.
  EXPECT_EQ(bwfGetS(buffer, 1, stream), buffer);
  EXPECT_EQ(buffer[0], '\0');
  EXPECT_EQ(buffer[1], 'Z');
  EXPECT_EQ(bwfGetC(stream), 'a') << "nothing was consumed";
  EXPECT_EQ(bwfClose(stream), 0);
}

TEST_F(PlainStreams, GetSWithNoRoomWritesNothing) {
  bwfFILE* stream = OpenWith("none.txt", "abc", "r");
  ASSERT_NE(stream, nullptr);
  char buffer[2] = {'Z', 'Z'};
  // Zero and negative sizes are refused before anything is stored, as there is no room even for a
  // terminator.
  EXPECT_EQ(bwfGetS(buffer, 0, stream), nullptr);
  EXPECT_EQ(bwfGetS(buffer, -5, stream), nullptr);
  EXPECT_EQ(buffer[0], 'Z');
  EXPECT_EQ(stream->Error, EINVAL);
  EXPECT_EQ(bwfGetS(nullptr, 10, stream), nullptr);
  EXPECT_EQ(bwfClose(stream), 0);
}

struct PutSCase {
  const char* Text;
  int ExpectedResult;
  std::string ExpectedContent;
};

class PlainStreamPutS : public PlainStreams, public ::testing::WithParamInterface<PutSCase> {};

// A newline is added only when the text does not already end in one. The result is the text's
// length if one was added, and 0 if the text brought its own.
TEST_P(PlainStreamPutS, AlwaysEndsOnANewLine) {
  std::string path = directory.Join("puts.txt");
  bwfFILE* stream = bwfOpen(bwtest::UrlPathOf(path).c_str(), "w");
  ASSERT_NE(stream, nullptr);
  EXPECT_EQ(bwfPutS(GetParam().Text, stream), GetParam().ExpectedResult);
  EXPECT_EQ(bwfClose(stream), 0);
  // Mode w opens the file as text, so the expected bytes go through the host's newline form before
  // the comparison.
  EXPECT_EQ(ReadHostFile(path), TextModeBytes(GetParam().ExpectedContent)) << "opened in text mode";
}

// "abc" gives 3 and "abc\n" gives 0, yet both leave the same file. A newline inside the text, as
// in "a\nb", does not count as an ending. Null is refused with -1 and writes nothing.
INSTANTIATE_TEST_SUITE_P(Cases, PlainStreamPutS,
                         ::testing::Values(PutSCase{"abc", 3, "abc\n"},
                                           PutSCase{"abc\n", 0, "abc\n"}, PutSCase{"", 0, "\n"},
                                           PutSCase{"a\nb", 3, "a\nb\n"},
                                           PutSCase{nullptr, -1, ""}));

// Origins are 0 for the start, 1 for the current position and 2 for the end. The steps build on
// each other: seek to 4, read to 5, move 2 on to 7, then to the last byte at 9.
TEST_F(PlainStreams, SeekTellAndPositionsFollowTheHostStream) {
  bwfFILE* stream = OpenWith("seek.bin", "0123456789", "rb");
  ASSERT_NE(stream, nullptr);
  EXPECT_EQ(bwfSeek(stream, 4, 0), 0);
  EXPECT_EQ(bwfTell(stream), 4);
  EXPECT_EQ(bwfGetC(stream), '4');
  EXPECT_EQ(bwfSeek(stream, 2, 1), 0);
  EXPECT_EQ(bwfTell(stream), 7);
  EXPECT_EQ(bwfSeek(stream, -1, 2), 0);
  EXPECT_EQ(bwfGetC(stream), '9');
  // A target before the start is refused and the position stays put. So does the unknown origin 7,
  // which is why bwfGetPos still reports 10, the place after reading '9'.
  EXPECT_EQ(bwfSeek(stream, -100, 0), -1);
  EXPECT_EQ(stream->Error, EINVAL);
  EXPECT_EQ(bwfSeek(stream, 0, 7), -1);
  int32_t position = -5;
  EXPECT_EQ(bwfGetPos(stream, &position), 0);
  EXPECT_EQ(position, 10);
  const int32_t target = 3;
  EXPECT_EQ(bwfSetPos(stream, &target), 0);
  EXPECT_EQ(bwfGetC(stream), '3');
  EXPECT_EQ(bwfGetPos(stream, nullptr), -1);
  EXPECT_EQ(bwfSetPos(stream, nullptr), -1);
  EXPECT_EQ(bwfClose(stream), 0);
}

// The file is 3 GiB long, 3221225472 bytes, while a signed 32-bit position ends at 2147483647.
// Seeking to its end works; it is reporting the position that has to fail, instead of returning a
// wrapped number.
TEST_F(PlainStreams, TellRefusesAPositionBeyondThe32BitRange) {
  std::string path = Create("sparse.bin", "");
  // The 64-bit call: a 32-bit host's truncate takes a 32-bit length.
  ASSERT_EQ(truncate64(path.c_str(), 3LL * 1024 * 1024 * 1024), 0) << "no sparse files here";
  bwfFILE* stream = bwfOpen(bwtest::UrlPathOf(path).c_str(), "rb");
  ASSERT_NE(stream, nullptr);
  ASSERT_EQ(bwfSeek(stream, 0, 2), 0);
  EXPECT_EQ(bwfTell(stream), -1);
  EXPECT_EQ(stream->Error, EOVERFLOW);
  // The marker value shows that a failed bwfGetPos leaves the caller's variable alone.
  int32_t position = 77;
  EXPECT_EQ(bwfGetPos(stream, &position), -1);
  EXPECT_EQ(position, 77);
  EXPECT_EQ(bwfClose(stream), 0);
}

TEST_F(PlainStreams, RewindClearsTheHostIndicatorsButNotTheErrorField) {
  bwfFILE* stream = OpenWith("rewind.txt", "ab", "r");
  ASSERT_NE(stream, nullptr);
  char buffer[8];
  EXPECT_EQ(bwfRead(buffer, 1, 8, stream), 2u);
  EXPECT_NE(bwfEof(stream), 0);
  // A refused write on the read-only stream is an easy way to set Error without touching the host
  // stream's own indicators.
  EXPECT_EQ(bwfWrite("x", 1, 1, stream), 0u);
  ASSERT_EQ(stream->Error, EACCES);
  // Two states are kept apart: the host's end and error indicators, which a rewind clears, and the
  // record's Error, which only bwfClearErr resets here.
  bwfRewind(stream);
  EXPECT_EQ(bwfEof(stream), 0);
  EXPECT_EQ(stream->Error, EACCES);
  EXPECT_EQ(bwfGetC(stream), 'a');
  bwfClearErr(stream);
  EXPECT_EQ(stream->Error, 0);
  EXPECT_EQ(bwfClose(stream), 0);
}

TEST_F(PlainStreams, ErrorAndClearErrReportTheHostIndicator) {
  bwfFILE* stream = OpenWith("err.txt", "ab", "r");
  ASSERT_NE(stream, nullptr);
  EXPECT_EQ(bwfError(stream), 0);
  EXPECT_EQ(bwfGetC(stream), 'a');
  EXPECT_EQ(bwfGetC(stream), 'b');
  // Reading the last byte does not yet raise the end indicator; it takes this read past the end.
  EXPECT_EQ(bwfGetC(stream), -1);
  EXPECT_NE(bwfEof(stream), 0);
  bwfClearErr(stream);
  EXPECT_EQ(bwfEof(stream), 0);
  EXPECT_EQ(bwfClose(stream), 0);
}

TEST_F(PlainStreams, FlushAndBufferingPassToTheHost) {
  std::string path = directory.Join("flush.txt");
  bwfFILE* stream = bwfOpen(bwtest::UrlPathOf(path).c_str(), "w");
  ASSERT_NE(stream, nullptr);
  // Static because the stream uses the buffer until it is closed. A failed assertion could leave
  // the function earlier, and a local array would then be gone while the stream is still open.
  static char buffer[512];
  // The buffer is set before the first write, as the C library requires for a stream.
  EXPECT_EQ(bwfSetBuf(stream, buffer), 0);
  EXPECT_EQ(bwfPutS("line", stream), 4);
  EXPECT_EQ(ReadHostFile(path), "") << "still in the stream's buffer";
  EXPECT_EQ(bwfFlush(stream), 0);
  EXPECT_EQ(ReadHostFile(path), TextModeBytes("line\n"));
  EXPECT_EQ(bwfClose(stream), 0);

  bwfFILE* unbuffered = bwfOpen(bwtest::UrlPathOf(path).c_str(), "w");
  ASSERT_NE(unbuffered, nullptr);
  // A null buffer turns buffering off, so the single byte reaches the file without a flush.
  // Opening with w has emptied the file, hence just "z".
  EXPECT_EQ(bwfSetBuf(unbuffered, nullptr), 0);
  EXPECT_EQ(bwfPutC('z', unbuffered), 'z');
  EXPECT_EQ(ReadHostFile(path), "z");
  EXPECT_NE(bwfSetVBuf(unbuffered, nullptr, 12345, 0), 0) << "the host refuses an unknown mode";
  EXPECT_EQ(bwfClose(unbuffered), 0);
}

TEST_F(PlainStreams, ReopenMovesTheRecordToTheNewFile) {
  bwfFILE* stream = OpenWith("first.txt", "first", "r");
  ASSERT_NE(stream, nullptr);
  std::string second = Create("second.txt", "second");
  // The record itself is reused and returned, so pointers the caller holds stay valid and there is
  // one stream to close, not two.
  EXPECT_EQ(bwfReopen(bwtest::UrlPathOf(second).c_str(), "r", stream), stream);
  EXPECT_EQ(stream->FS, 1);
  EXPECT_EQ(bwfGetC(stream), 's');
  EXPECT_EQ(bwfClose(stream), 0);
}

TEST_F(PlainStreams, ReopenOfAMissingFileLeavesTheOldStreamOpen) {
  bwfFILE* stream = OpenWith("kept.txt", "kept", "r");
  ASSERT_NE(stream, nullptr);
  // Kept to show that the very same host stream survives. The new file has to be opened before the
  // old one is given up, or a failure would leave the record with neither.
  FILE* host = stream->HostStream;
  EXPECT_EQ(bwfReopen(bwtest::UrlPathOf(directory.Join("absent")).c_str(), "r", stream), nullptr);
  EXPECT_EQ(stream->HostStream, host);
  EXPECT_EQ(bwfGetC(stream), 'k');
  // The file exists this time, so the null comes from the missing record alone.
  EXPECT_EQ(bwfReopen(bwtest::UrlPathOf(directory.Join("kept.txt")).c_str(), "r", nullptr),
            nullptr);
  EXPECT_EQ(bwfClose(stream), 0);
}

TEST_F(PlainStreams, HostFailuresOfFlushAndCloseStoreTheHostErrno) {
  // Writes to this device fail with a full-disk error, but only once buffered bytes are handed to
  // the host. That is why the failure shows up at the flush or the close and not at bwfPutS.
  if (access("/dev/full", W_OK) != 0) GTEST_SKIP() << "no /dev/full on this host";
  bwfFILE* stream = bwfOpen("/dev/full", "w");
  ASSERT_NE(stream, nullptr);
  EXPECT_EQ(bwfPutS("lost", stream), 4) << "still buffered";
  EXPECT_EQ(bwfFlush(stream), -1);
  EXPECT_EQ(stream->Error, ENOSPC);
  stream->Error = 0;
  EXPECT_EQ(bwfPutS("lost again", stream), 10);
  // Closing has to flush the pending text and fails on that. The record is not released, so its
  // Error can still be read.
  EXPECT_EQ(bwfClose(stream), -1);
  EXPECT_EQ(stream->Error, ENOSPC);
  // The host stream is gone after a failed close; the record is released by the next close.
  EXPECT_EQ(stream->HostStream, nullptr);
  // The second close finds no host stream left and succeeds. A caller whose close failed has to
  // close once more to release the record.
  EXPECT_EQ(bwfClose(stream), 0);
}

TEST_F(PlainStreams, APartLongerThanTheHostAllowsFailsAtTheHostCall) {
  // 300 characters exceed the limit for one name on common file systems, usually 255. The library
  // passes the name on and the host refuses it.
  std::string longName(300, 'n');
  // Cleared first, so the value checked below stems from this open and not from an earlier call.
  errno = 0;
  EXPECT_EQ(bwfOpen(bwtest::UrlPathOf(directory.Join(longName)).c_str(), "w"), nullptr);
#ifdef _WIN32
  // The Windows runtime reports a name beyond its limit as one that is not there.
  EXPECT_EQ(errno, ENOENT);
#else
  EXPECT_EQ(errno, ENAMETOOLONG);
#endif
}

TEST_F(PlainStreams, PErrorReportsTheGlobalErrno) {
  ::testing::internal::CaptureStderr();
  // bwfPError takes no stream, so its text comes from errno and not from a record's Error field.
  // The value is set right before the call so nothing else can change it.
  errno = ENOENT;
  bwfPError("context");
  std::string printed = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(printed, std::string("context: ") + std::strerror(ENOENT) + "\n");
}

// Each function reports failure in its own form: 0 items, -1 or a null pointer. bwfEof and
// bwfError answer 0, so a loop that waits for the end must not rely on them with a null stream.
// The functions without a result only have to return.
TEST(StreamRecords, EveryFunctionFailsCleanlyOnANullStream) {
  char buffer[4] = {};
  int32_t position = 0;
  EXPECT_EQ(bwfClose(nullptr), -1);
  EXPECT_EQ(bwfRead(buffer, 1, 1, nullptr), 0u);
  EXPECT_EQ(bwfWrite(buffer, 1, 1, nullptr), 0u);
  EXPECT_EQ(bwfGetC(nullptr), -1);
  EXPECT_EQ(bwfPutC('a', nullptr), -1);
  EXPECT_EQ(bwfUngetC('a', nullptr), -1);
  EXPECT_EQ(bwfGetS(buffer, 4, nullptr), nullptr);
  EXPECT_EQ(bwfPutS("a", nullptr), -1);
  EXPECT_EQ(bwfSeek(nullptr, 0, 0), -1);
  EXPECT_EQ(bwfTell(nullptr), -1);
  bwfRewind(nullptr);
  EXPECT_EQ(bwfGetPos(nullptr, &position), -1);
  EXPECT_EQ(bwfSetPos(nullptr, &position), -1);
  EXPECT_EQ(bwfEof(nullptr), 0);
  EXPECT_EQ(bwfError(nullptr), 0);
  bwfClearErr(nullptr);
  EXPECT_EQ(bwfFlush(nullptr), -1);
  EXPECT_EQ(bwfSetVBuf(nullptr, nullptr, _IONBF, 0), -1);
  EXPECT_EQ(bwfSetBuf(nullptr, nullptr), -1);
  EXPECT_EQ(bwfReopen("/x", "r", nullptr), nullptr);
}

TEST(StreamRecords, ARecordOfUnknownKindIsRefused) {
  bwfFILE record = {};
  // No file system has kind 9. Both access bits are set on the next line so that the refusals come
  // from the kind and not from the access check.
  record.FS = 9;
  record.Mode = bwfOM_read | bwfOM_write;
  char buffer[4] = {};
  EXPECT_EQ(bwfRead(buffer, 1, 1, &record), 0u);
  EXPECT_EQ(bwfWrite(buffer, 1, 1, &record), 0u);
  EXPECT_EQ(bwfSeek(&record, 0, 0), -1);
  EXPECT_EQ(bwfTell(&record), -1);
  EXPECT_EQ(bwfEof(&record), 0);
  EXPECT_EQ(bwfError(&record), 0);
  // The record lives on the stack, so a close that released it before checking the kind would free
  // memory it does not own.
  EXPECT_EQ(bwfClose(&record), -1);
  EXPECT_EQ(bwfFlush(&record), -1);
  EXPECT_EQ(record.Error, EINVAL);
  record.Error = 0;
  EXPECT_EQ(bwfSetVBuf(&record, nullptr, _IONBF, 0), -1);
  EXPECT_EQ(record.Error, EINVAL);
}

// The kind is known and reading is allowed, so the calls get as far as the missing host stream,
// reported as EBADF and not as EINVAL.
TEST(StreamRecords, APlainRecordWithoutHostStreamIsRefused) {
  bwfFILE record = {};
  record.FS = 1;
  record.Mode = bwfOM_read;
  EXPECT_EQ(bwfFlush(&record), -1);
  EXPECT_EQ(record.Error, EBADF);
  char byte;
  record.Error = 0;
  EXPECT_EQ(bwfRead(&byte, 1, 1, &record), 0u);
  EXPECT_EQ(record.Error, EBADF);
  EXPECT_EQ(bwfGetC(&record), -1);
}

// Mode is 0, so neither bit is set, and either one would do for these calls. The record's pointers
// are null as well, so the access check has to come before any use of them.
TEST(StreamRecords, SeekAndTellNeedAnAccessBit) {
  bwfFILE record = {};
  record.FS = 2;
  EXPECT_EQ(bwfSeek(&record, 0, 0), -1);
  EXPECT_EQ(record.Error, EACCES);
  record.Error = 0;
  EXPECT_EQ(bwfTell(&record), -1);
  EXPECT_EQ(record.Error, EACCES);
  record.Error = 0;
  // A rewind returns nothing, so the Error field is the only place where its refusal shows.
  bwfRewind(&record);
  EXPECT_EQ(record.Error, EACCES);
}

}  // namespace
}  // namespace testing
}  // namespace bw
