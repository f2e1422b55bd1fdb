// Zip archives mounted through the file API: archives made by zip, Python's
// zipfile and 7-Zip at test time list and read byte-identical to unzip;
// archives built byte by byte show the reader's refusals.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "BrindleFile/TestSupport.h"
#include "brindlewick/file.h"

#if !BW_HAVE_ZIP
// Mounts zip archives, some made by installed tools and some by ZipBuilder, and compares what the
// bwf calls list, read, copy and refuse with content known in advance. MountedZip ties a mount to
// a scope, the fixture's Write supplies the host file for it, and ReadThroughApi returns the bytes
// together with the stream's error. Parameterized suites run one body over tables of tools, of
// archives that must not mount and of damaged entries that must stop with EIO. Without zip support
// a single skipped test remains.
TEST(ZipArchives, NeedZipSupport) {
  GTEST_SKIP() << "built without zip support (zlib not found through pkg-config)";
}
#else
#include "BrindleFile/URLInfo.h"
#include "BrindleFile/zip/ZipArchive.h"
#include "zip/ZipBuilder.h"

namespace {

using bw::testing::ReadHostFile;
using bw::testing::TemporaryDirectory;
using bw::testing::WriteHostFile;
using bwtest::ZipBuilder;
using bwtest::ZipTestEntry;

// The shell's own lookup decides, by its exit status. The name goes into the command unquoted, so
// it has to be a plain word.
bool HaveCommand(const std::string& name) {
  return std::system(("command -v " + name + " >/dev/null 2>&1").c_str()) == 0;
}

std::string Capture(const std::string& command) {
  std::string out;
  // If popen fails the result is an empty string, the same as for a command that prints nothing.
  if (FILE* pipe = popen(command.c_str(), "r")) {
    char buffer[65536];
    size_t got;
    while ((got = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, got);
    pclose(pipe);
  }
  return out;
}

// A fresh path for each call in this process, /zipmount1, /zipmount2 and so on, so a mount that
// one test leaves behind cannot answer for the next.
std::string NewMountPoint() {
  static int counter = 0;
  return "/zipmount" + std::to_string(++counter);
}

// A zip mounted for one test.
struct MountedZip {
  // A constructor cannot use the ASSERT macros, so the outcome is kept in Result and each test
  // checks it.
  MountedZip(const std::string& hostPath, int flags = 0) : MountPoint(NewMountPoint()) {
    Result = bwfMount(("zip://" + hostPath).c_str(), MountPoint.c_str(), flags);
  }
  ~MountedZip() {
    // Result 0 means this object still owes an unmount. A test that unmounts by hand sets Result
    // to -1 so that it is not done twice.
    if (Result == 0) bwfUmount(MountPoint.c_str(), 0);
  }
  std::string MountPoint;
  int Result;
};

// The whole content of a file read through the API in blocks, with the
// error the stream recorded.
struct ReadResult {
  // Tells an open that was refused from a file that opened and is empty; Bytes is empty in both
  // cases.
  bool Opened = false;
  std::string Bytes;
  int Error = 0;
};
// Reads until a call delivers nothing, which happens at the end of the file and after an error
// alike; Error tells the two apart.
ReadResult ReadThroughApi(const std::string& url, size_t block = 7000) {
  ReadResult result;
  bwfFILE* stream = bwfOpen(url.c_str(), "rb");
  if (!stream) return result;
  result.Opened = true;
  std::vector<char> buffer(block);
  size_t got;
  while ((got = bwfRead(buffer.data(), 1, buffer.size(), stream)) > 0)
    result.Bytes.append(buffer.data(), got);
  // Has to be fetched before bwfClose, after which the stream may no longer be used.
  result.Error = stream->Error;
  bwfClose(stream);
  return result;
}

// Every entry below url: path relative to it -> type.
void ListTree(const std::string& url, const std::string& prefix,
              std::map<std::string, int>& entries) {
  bwfDIR* listing = bwfOpenDir(url.c_str());
  ASSERT_NE(listing, nullptr) << url;
  // The names are copied out and the listing closed before going deeper, so no more than one
  // listing is open however deep the tree is.
  std::vector<std::pair<std::string, int> > found;
  while (bwfStatInfo* entry = bwfReadDir(listing)) found.emplace_back(entry->Name, entry->Type);
  bwfCloseDir(listing);
  for (const auto& [name, type] : found) {
    entries[prefix + name] = type;
    // Type 2 is a directory. From prefix "" the entry "data" is recorded and entered with prefix
    // "data/", so its child is recorded as "data/readme".
    if (type == 2) ListTree(url + "/" + name, prefix + name + "/", entries);
  }
}

// A linear congruential generator: the same seed gives the same bytes in each run, so a failure
// can be repeated. Unsigned overflow wraps by definition.
std::string Pseudorandom(size_t length, unsigned seed) {
  std::string out(length, '\0');
  for (size_t index = 0; index < length; ++index) {
    seed = seed * 1103515245u + 12345u;
    // Bits 16 to 23 are used because the lowest bits of such a generator repeat after very short
    // periods.
    out[index] = char(seed >> 16);
  }
  return out;
}

// A tree with what archives hold: text that deflates well, noise that does
// not, an empty file, nested and empty directories.
void MakeSourceTree(const std::string& root) {
  // Parents come before children, since mkdir creates a single level. The results are not checked
  // here; a missing directory would show later as a missing file.
  mkdir((root + "/data").c_str(), 0755);
  mkdir((root + "/data/levels").c_str(), 0755);
  mkdir((root + "/data/empty").c_str(), 0755);
  std::string text;
  for (int line = 0; line < 5000; ++line) text += "line " + std::to_string(line) + " of a map\n";
  WriteHostFile(root + "/data/levels/map1.txt", text);
  WriteHostFile(root + "/data/levels/noise.bin", Pseudorandom(300000, 7));
  WriteHostFile(root + "/data/readme", "hello\n");
  WriteHostFile(root + "/data/nothing", "");
  WriteHostFile(root + "/data/block8192", std::string(8192, 'x'));
}

// One way of making an archive. Script returns a shell command; its entries in the table are
// lambdas without captures, which is what lets them convert to a plain function pointer.
struct Tool {
  const char* Name;
  const char* Command;  // needs this program
  std::string (*Script)(const std::string& tree, const std::string& zip);
  bool KeepsUtcTimes;  // writes an extra field with the modification time in UTC
};

// Each command first changes into the tree, so stored names start with "data" and not with the
// scratch path. The zip path must therefore be absolute. Both paths stand in single quotes and may
// not contain one.
const Tool kTools[] = {
    {"zip", "zip",
     [](const std::string& tree, const std::string& zip) {
       return "cd '" + tree + "' && zip -qr '" + zip + "' data";
     },
     true},
    {"zip_stored", "zip",
     [](const std::string& tree, const std::string& zip) {
       // The 0 turns compression off, so the same tree is also read through stored entries.
       return "cd '" + tree + "' && zip -qr0 '" + zip + "' data";
     },
     true},
    {"python_zipfile", "python3",
     [](const std::string& tree, const std::string& zip) {
       // os.walk visits each directory and z.write(d) stores it as an entry of its own, which is
       // how the empty one gets into the archive.
       return "cd '" + tree +
              "' && python3 -c \"import os,zipfile,sys\n"
              "z=zipfile.ZipFile(sys.argv[1],'w',zipfile.ZIP_DEFLATED)\n"
              "for d,ds,fs in os.walk('data'):\n"
              "  z.write(d)\n"
              "  [z.write(os.path.join(d,f)) for f in fs]\n"
              "z.close()\" '" +
              zip + "'";
     },
     false},
    {"python_zip64", "python3",
     [](const std::string& tree, const std::string& zip) {
       // Only files are written, so "data/empty" is absent from this archive and the other
       // directories exist just as parts of file paths. force_zip64 asks for the zip64 form
       // although the files are small.
       return "cd '" + tree +
              "' && python3 -c \"import os,zipfile,sys\n"
              "z=zipfile.ZipFile(sys.argv[1],'w',zipfile.ZIP_DEFLATED)\n"
              "for d,ds,fs in os.walk('data'):\n"
              "  for f in fs:\n"
              "    p=os.path.join(d,f)\n"
              "    with z.open(p,'w',force_zip64=True) as o: o.write(open(p,'rb').read())\n"
              "z.close()\" '" +
              zip + "'";
     },
     false},
    {"7z", "7z",
     [](const std::string& tree, const std::string& zip) {
       // The listing and progress text goes to /dev/null to keep it out of the test log.
       return "cd '" + tree + "' && 7z a -tzip -bd -bb0 '" + zip + "' data >/dev/null";
     },
     true},
};

// GoogleTest finds this by argument type and prints the tool's name in messages instead of the
// bytes of the struct.
void PrintTo(const Tool& tool, std::ostream* out) { *out << tool.Name; }
void PrintTo(const struct HostileCase& hostile, std::ostream* out);

class ZipFromTool : public ::testing::TestWithParam<Tool> {};

// unzip serves as the reference for both names and content. The maps are compared whole, so an
// entry too many fails as surely as a missing one, and each file is read once by its zip URL and
// once by the bare virtual path.
TEST_P(ZipFromTool, ListsAndReadsLikeUnzip) {
  const Tool& tool = GetParam();
  if (!HaveCommand(tool.Command) || !HaveCommand("unzip"))
    GTEST_SKIP() << tool.Command << " or unzip is not installed";
  TemporaryDirectory temporary;
  MakeSourceTree(temporary.Path);
  const std::string zip = temporary.Join("archive.zip");
  ASSERT_EQ(std::system(tool.Script(temporary.Path, zip).c_str()), 0);

  // Declared after `temporary` and so destroyed before it: the archive is unmounted before its
  // host file's directory object goes away.
  MountedZip mounted(zip);
  ASSERT_EQ(mounted.Result, 0);
  std::map<std::string, int> listed;
  ListTree("zip://" + mounted.MountPoint, "", listed);

  // unzip's names: directories end in '/', and a directory implied by a
  // path is a directory as well.
  std::map<std::string, int> expected;
  // -Z1 prints bare names, one to a line, with no header or totals to strip.
  std::string names = Capture("unzip -Z1 '" + zip + "'");
  size_t start = 0;
  while (start < names.size()) {
    size_t end = names.find('\n', start);
    std::string name = names.substr(start, end - start);
    start = end + 1;
    if (name.empty()) continue;
    bool isDirectory = name.back() == '/';
    if (isDirectory) name.pop_back();
    expected[name] = isDirectory ? 2 : 1;
    // Marks each parent of the name. For "data/levels/map1.txt" the slashes at 4 and 11 add "data"
    // and "data/levels", which matters for archives that store no directory entries.
    for (size_t slash = name.find('/'); slash != std::string::npos;
         slash = name.find('/', slash + 1))
      expected[name.substr(0, slash)] = 2;
  }
  EXPECT_EQ(listed, expected);

  for (const auto& [name, type] : expected) {
    if (type != 1) continue;
    // -p writes the entry's bytes to stdout and nothing else, so the capture can be compared
    // directly.
    const std::string truth = Capture("unzip -p '" + zip + "' '" + name + "'");
    for (const std::string& url :
         {"zip://" + mounted.MountPoint + "/" + name, mounted.MountPoint + "/" + name}) {
      ReadResult read = ReadThroughApi(url);
      ASSERT_TRUE(read.Opened) << url;
      // Compared inside EXPECT_TRUE so that a mismatch reports the two lengths and not hundreds of
      // kilobytes of content.
      EXPECT_TRUE(read.Bytes == truth)
          << url << ": " << read.Bytes.size() << " bytes, unzip " << truth.size();
      bwfStatInfo info{};
      ASSERT_EQ(bwfStat(url.c_str(), &info), 0);
      EXPECT_EQ(info.Type, 1);
      EXPECT_EQ(info.FSType, 7);
      EXPECT_EQ(info.Size, int(truth.size()));
      EXPECT_EQ(info.Mode, bwfOM_read);
      struct stat host;
      ASSERT_EQ(stat((temporary.Path + "/" + name).c_str(), &host), 0);
      // A zip entry's basic time is local time in steps of two seconds, so an exact match with the
      // host is asked only where the tool also stores UTC.
      if (tool.KeepsUtcTimes) {
        EXPECT_EQ(info.MTime, int(host.st_mtime)) << url;
      }
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Tools, ZipFromTool, ::testing::ValuesIn(kTools),
                         [](const ::testing::TestParamInfo<Tool>& info) {
                           // Becomes part of the test's name, so table names must be unique and
                           // made of letters, digits and underscores.
                           return std::string(info.param.Name);
                         });

// Holds the scratch directory for archives given as bytes. A MountedZip local to a test body is
// destroyed before the fixture, hence before this directory object.
class ZipArchiveFile : public ::testing::Test {
 protected:
  // Writes bytes to a new host file and mounts it.
  std::string Write(const std::string& bytes) {
    // The running number keeps a second archive written by the same test from replacing the first,
    // which may still be mounted.
    const std::string path = Temporary.Join("a" + std::to_string(++Count) + ".zip");
    WriteHostFile(path, bytes);
    return path;
  }
  TemporaryDirectory Temporary;
  int Count = 0;
};

// Numbered rows make each stretch of the text tell its position, so bytes read from a wrong offset
// do not compare equal by chance. Text(2) is "row 0\nrow 1\n".
std::string Text(size_t lines) {
  std::string text;
  for (size_t line = 0; line < lines; ++line) text += "row " + std::to_string(line) + "\n";
  return text;
}

TEST_F(ZipArchiveFile, SeeksInADeflatedEntryReadTheRightBytes) {
  const std::string content = Text(20000);
  MountedZip mounted(Write(ZipBuilder().File("a/b/text", content).Build()));
  ASSERT_EQ(mounted.Result, 0);
  bwfFILE* stream = bwfOpen(("zip://" + mounted.MountPoint + "/a/b/text").c_str(), "rb");
  ASSERT_NE(stream, nullptr);
  char buffer[100];
  // Goes forward, back, close to the end and back to the start. At 50 bytes before the end the
  // 100-byte read can deliver only 50, which the minimum below allows for.
  for (int position : {5000, 100, int(content.size()) - 50, 0}) {
    ASSERT_EQ(bwfSeek(stream, position, SEEK_SET), 0);
    size_t got = bwfRead(buffer, 1, sizeof buffer, stream);
    const size_t expected = std::min<size_t>(sizeof buffer, content.size() - size_t(position));
    ASSERT_EQ(got, expected);
    EXPECT_EQ(std::string(buffer, got), content.substr(size_t(position), got));
  }
  // One byte beyond the size is refused with -1 instead of being cut down to the end.
  EXPECT_EQ(bwfSeek(stream, int(content.size()) + 1, SEEK_SET), -1);
  bwfClose(stream);
}

// Past 64 MiB an entry is inflated as it is read instead of whole: reads in
// order go on where the last stopped, a read further back starts again, and
// a CRC that does not match withholds the last block.
TEST_F(ZipArchiveFile, LargeEntriesAreInflatedAsTheyAreRead) {
  // 65 MiB, one more than the limit, so this entry takes the path that inflates while reading.
  std::string content(65u << 20, '\0');
  // One byte in each 4096 is set from its block number, offset 20480 getting 5; the zeros between
  // keep the archive small.
  for (size_t index = 0; index < content.size(); index += 4096) content[index] = char(index >> 12);
  ZipTestEntry badCrc("bad", content);
  // Flipping one bit gives a value that is sure to differ from the right CRC.
  badCrc.Crc = bwtest::Crc32Of(content) ^ 1;
  MountedZip mounted(Write(ZipBuilder().File("good", content).Add(badCrc).Build()));
  ASSERT_EQ(mounted.Result, 0);
  bwfFILE* stream = bwfOpen((mounted.MountPoint + "/good").c_str(), "rb");
  ASSERT_NE(stream, nullptr);
  std::string block(1 << 20, '\0');
  // With reads of 1 MiB the second position is exactly where the first read stopped; 40 MiB skips
  // ahead, 3 MiB goes back, and the last leaves 1000 bytes to read.
  for (int position : {0, 1 << 20, 40 << 20, 3 << 20, int(content.size()) - 1000}) {
    ASSERT_EQ(bwfSeek(stream, position, SEEK_SET), 0);
    const size_t got = bwfRead(&block[0], 1, block.size(), stream);
    ASSERT_EQ(got, std::min(block.size(), content.size() - size_t(position))) << position;
    EXPECT_TRUE(block.compare(0, got, content, size_t(position), got) == 0) << position;
  }
  bwfClose(stream);
  // Two streams read in turn: each goes on from where it stopped.
  bwfFILE* first = bwfOpen((mounted.MountPoint + "/good").c_str(), "rb");
  bwfFILE* second = bwfOpen((mounted.MountPoint + "/good").c_str(), "rb");
  ASSERT_NE(first, nullptr);
  ASSERT_NE(second, nullptr);
  // Puts the two readers far apart: over eight steps one covers 0 to 8 MiB and the other 30 to 38
  // MiB, so state shared between them would show as wrong bytes.
  ASSERT_EQ(bwfSeek(second, 30 << 20, SEEK_SET), 0);
  for (size_t step = 0; step < 8; ++step) {
    for (bwfFILE* reader : {first, second}) {
      // Asked before the read, because the read moves the position on.
      const size_t at = size_t(bwfTell(reader));
      ASSERT_EQ(bwfRead(&block[0], 1, block.size(), reader), block.size());
      EXPECT_TRUE(block.compare(0, block.size(), content, at, block.size()) == 0) << at;
    }
  }
  bwfClose(first);
  bwfClose(second);
  // Mounting and opening do not reveal the wrong CRC. It shows when the end is reached, so what
  // came before may be served but must be a true beginning of the content.
  ReadResult read = ReadThroughApi(mounted.MountPoint + "/bad", 1 << 20);
  EXPECT_LT(read.Bytes.size(), content.size());
  EXPECT_EQ(read.Error, EIO);
  EXPECT_TRUE(content.compare(0, read.Bytes.size(), read.Bytes) == 0);
}

// With Zip64 set, the 32-bit size and offset fields hold nothing but the marker. Right bytes from
// both a deflated and a stored entry therefore mean that the 64-bit values were used.
TEST_F(ZipArchiveFile, ZipSixtyFourRecordsAreRead) {
  ZipBuilder builder;
  builder.Zip64 = true;
  builder.File("big/one", Text(3000)).File("stored", "plain bytes", 0);
  MountedZip mounted(Write(builder.Build()));
  ASSERT_EQ(mounted.Result, 0);
  EXPECT_EQ(ReadThroughApi(mounted.MountPoint + "/big/one").Bytes, Text(3000));
  EXPECT_EQ(ReadThroughApi(mounted.MountPoint + "/stored").Bytes, "plain bytes");
}

TEST_F(ZipArchiveFile, IsReadOnlyAndOnlyMountedByItsOwnScheme) {
  const std::string zip = Write(ZipBuilder().File("dir/file", "x").Build());
  // Flag 1 is the writable mount that the pak further down gets; a zip refuses it outright and is
  // not quietly mounted for reading.
  EXPECT_EQ(bwfMount(("zip://" + zip).c_str(), NewMountPoint().c_str(), 1), -1);
  EXPECT_EQ(bwfMount(("pak://" + zip).c_str(), NewMountPoint().c_str(), 0), -1);
  const std::string pak = Temporary.Join("real.pak");
  ASSERT_EQ(bwfCreatePak(("plain://" + pak).c_str(), 0, nullptr, nullptr, 0, 0), 0);
  // The opposite mismatch: a real pak named by the zip scheme is turned away too.
  EXPECT_EQ(bwfMount(("zip://" + pak).c_str(), NewMountPoint().c_str(), 0), -1);

  MountedZip mounted(zip);
  ASSERT_EQ(mounted.Result, 0);
  const std::string inside = "zip://" + mounted.MountPoint + "/dir";
  EXPECT_EQ(bwfOpen((inside + "/file").c_str(), "wb"), nullptr);
  EXPECT_EQ(bwfOpen((inside + "/file").c_str(), "r+b"), nullptr);
  // Each kind of change has its own error code, -8 for mkdir, -13 for copy and -5 for chmod, and
  // the exact values are checked. For mkdir the pak scheme makes no difference.
  EXPECT_EQ(bwfMkdir((inside + "/new").c_str(), 0), -8);
  EXPECT_EQ(bwfMkdir(("pak://" + mounted.MountPoint + "/dir/new").c_str(), 0), -8);
  EXPECT_EQ(bwfCopy((inside + "/file").c_str(), (inside + "/copy").c_str(), 0), -13);
  EXPECT_EQ(bwfChmod((inside + "/file").c_str(), bwfOM_read | bwfOM_write), -5);
  // A pak scheme does not name zip entries, nor the zip scheme pak entries.
  bwfStatInfo info{};
  EXPECT_EQ(bwfStat(("pak://" + mounted.MountPoint + "/dir/file").c_str(), &info), -1);
  EXPECT_EQ(bwfOpenDir(("pak://" + mounted.MountPoint + "/dir").c_str()), nullptr);
  EXPECT_EQ(bwfOpen(("pak://" + mounted.MountPoint + "/dir/file").c_str(), "rb"), nullptr);
  bwfFILE* byItsOwnScheme = bwfOpen((inside + "/file").c_str(), "rb");
  EXPECT_NE(byItsOwnScheme, nullptr);
  // EXPECT does not end the test, so the null check is needed. A stream left open would make the
  // unmount in the destructor of `mounted` fail.
  if (byItsOwnScheme) bwfClose(byItsOwnScheme);
  const std::string pakMount = NewMountPoint();
  ASSERT_EQ(bwfMount(("pak://" + pak).c_str(), pakMount.c_str(), 1), 0);
  // Puts the zip file itself into the pak as an entry. Its bytes are those of a valid archive, yet
  // it remains a pak entry and the zip scheme must not open it.
  ASSERT_EQ(bwfCopy(("plain://" + zip).c_str(), ("pak://" + pakMount + "/entry").c_str(), 0), 0);
  EXPECT_EQ(bwfOpen(("zip://" + pakMount + "/entry").c_str(), "rb"), nullptr);
  EXPECT_EQ(bwfUmount(pakMount.c_str(), 0), 0);
}

// The tree mixes a deflated file, a stored one and an empty directory. The directory exists only
// through its own entry, whose name ends in a slash, since no file lies below it.
TEST_F(ZipArchiveFile, CopiesOutByteForByte) {
  const std::string content = Pseudorandom(50000, 3);
  MountedZip mounted(Write(ZipBuilder()
                               .File("tree/a", content)
                               .File("tree/sub/b", Text(100), 0)
                               .Add({"tree/empty/", ""})
                               .Build()));
  ASSERT_EQ(mounted.Result, 0);
  const std::string target = Temporary.Join("out");
  ASSERT_EQ(bwfCopy(("zip://" + mounted.MountPoint + "/tree").c_str(),
                    ("plain://" + target).c_str(), bwfGF_recursive),
            0);
  EXPECT_EQ(ReadHostFile(target + "/a"), content);
  EXPECT_EQ(ReadHostFile(target + "/sub/b"), Text(100));
  struct stat info;
  EXPECT_EQ(stat((target + "/empty").c_str(), &info), 0);
}

TEST_F(ZipArchiveFile, CopiesIntoAWritablePak) {
  const std::string content = Text(3000);
  MountedZip zip(
      Write(ZipBuilder().File("levels/one", content).File("levels/two", "2", 0).Build()));
  ASSERT_EQ(zip.Result, 0);
  const std::string pak = Temporary.Join("out.pak");
  ASSERT_EQ(bwfCreatePak(("plain://" + pak).c_str(), 0, nullptr, nullptr, 0, 0), 0);
  const std::string pakMount = NewMountPoint();
  ASSERT_EQ(bwfMount(("pak://" + pak).c_str(), pakMount.c_str(), 1), 0);
  EXPECT_EQ(bwfCopy(("zip://" + zip.MountPoint + "/levels").c_str(),
                    ("pak://" + pakMount + "/levels").c_str(), bwfGF_recursive),
            0);
  // The pak is unmounted and mounted again without the write flag before reading, so the content
  // has to come from what was stored in the pak file and not from state of the writing mount.
  ASSERT_EQ(bwfUmount(pakMount.c_str(), 0), 0);
  ASSERT_EQ(bwfMount(("pak://" + pak).c_str(), pakMount.c_str(), 0), 0);
  EXPECT_EQ(ReadThroughApi("pak://" + pakMount + "/levels/one").Bytes, content);
  EXPECT_EQ(ReadThroughApi("pak://" + pakMount + "/levels/two").Bytes, "2");
  EXPECT_EQ(bwfUmount(pakMount.c_str(), 0), 0);
}

TEST_F(ZipArchiveFile, UnmountsAndRefusesWhileAStreamIsOpen) {
  MountedZip mounted(Write(ZipBuilder().File("f", "abc").Build()));
  ASSERT_EQ(mounted.Result, 0);
  bwfFILE* stream = bwfOpen((mounted.MountPoint + "/f").c_str(), "rb");
  ASSERT_NE(stream, nullptr);
  // The refusal must leave the mount and the stream intact, as the same call succeeds once the
  // stream is closed.
  EXPECT_EQ(bwfUmount(mounted.MountPoint.c_str(), 0), -1);
  bwfClose(stream);
  EXPECT_EQ(bwfUmount(mounted.MountPoint.c_str(), 0), 0);
  // Already unmounted here, so the destructor must not try again.
  mounted.Result = -1;
  bwfStatInfo info{};
  EXPECT_EQ(bwfStat(("zip://" + mounted.MountPoint + "/f").c_str(), &info), -1);
}

TEST_F(ZipArchiveFile, CwdAndListingsInsideDoNotOutliveTheMount) {
  bw::testing::ScopedCurrentDirectory keep;
  MountedZip mounted(Write(ZipBuilder().File("d/f", "abc").Build()));
  ASSERT_EQ(mounted.Result, 0);
  bwfDIR* listing = bwfOpenDir(("zip://" + mounted.MountPoint + "/d").c_str());
  ASSERT_NE(listing, nullptr);
  // An open listing holds the mount just as an open stream does.
  EXPECT_EQ(bwfUmount(mounted.MountPoint.c_str(), 0), -1);
  EXPECT_EQ(bwfCloseDir(listing), 0);
  ASSERT_EQ(bwfChdir((mounted.MountPoint + "/d").c_str()), 0);
  bwfStatInfo info{};
  EXPECT_EQ(bwfStat("virt://f", &info), 0);
  // A current directory inside the mount does not hold it, unlike a stream or listing. The
  // relative name that resolved a moment ago must fail afterwards and not reach into the removed
  // tree.
  ASSERT_EQ(bwfUmount(mounted.MountPoint.c_str(), 0), 0);
  mounted.Result = -1;
  EXPECT_EQ(bwfStat("virt://f", &info), -1);
}

// The reader runs on bytes in memory as well (what a fuzzer drives); a
// failed mount may be tried again without leaving anything behind.
TEST(ZipArchiveInMemory, MountsFromABufferAndRetriesAFailedMount) {
  using bw::internal::zip::MakeMemorySource;
  using bw::internal::zip::ZipArchive;
  bw::internal::URLInfo mountPoint("/memory");
  // Two entries of one name make the mount fail after the first could already have been taken in,
  // which is the state the retry has to cope with.
  const std::string broken = ZipBuilder().File("a", "1").File("a", "2").Build();
  ZipArchive refused(MakeMemorySource(broken.data(), broken.size()));
  EXPECT_FALSE(refused.Mount(mountPoint, 0));
  // Called on the same object on purpose: the second attempt must fail like the first, and no root
  // may remain from either.
  EXPECT_FALSE(refused.Mount(mountPoint, 0));
  EXPECT_EQ(refused.GetRoot(), nullptr);

  const std::string good = ZipBuilder().File("dir/file", Text(50)).Build();
  ZipArchive archive(MakeMemorySource(good.data(), good.size()));
  ASSERT_TRUE(archive.Mount(mountPoint, 0));
  ASSERT_NE(archive.GetRoot(), nullptr);
  // The root takes its name from the last part of the mount point, and paths looked up from it are
  // relative, as "dir/file" below.
  EXPECT_STREQ(archive.GetRoot()->GetName(), "memory");
  bw::internal::URLInfo inside("dir/file");
  bw::internal::File* file = archive.GetRoot()->FindFile(inside);
  ASSERT_NE(file, nullptr);
  bwfFILE* stream = file->Open(bwfOM_read);
  ASSERT_NE(stream, nullptr);
  std::string bytes(Text(50).size(), '\0');
  EXPECT_EQ(file->Read(&bytes[0], 1, bytes.size(), 0), bytes.size());
  EXPECT_EQ(bytes, Text(50));
  EXPECT_FALSE(archive.Umount(0));  // a stream is open
  file->Close(stream);
  // On this level Close does not end the stream's lifetime; the test owns the object and deletes
  // it. In the calls above bwfClose is all a caller does.
  delete stream;
  EXPECT_TRUE(archive.Umount(0));
}

// ---- hostile archives --------------------------------------------------------

struct HostileCase {
  // Build is a function and not ready bytes, so an archive is made only when its own test runs.
  const char* Name;
  std::string (*Build)();
};
void PrintTo(const HostileCase& hostile, std::ostream* out) { *out << hostile.Name; }

// Takes a C string, which ends at the first NUL. The case with a NUL inside the name therefore
// builds its string with an explicit length of 3.
std::string WithName(const char* name) { return ZipBuilder().File(name, "x").Build(); }

// Archives that must be refused as a whole, though in many of them just a single entry or field is
// wrong. Apart from the last few, they are sound zips in all other respects, so the refusal comes
// from the named defect.
const HostileCase kRefusedArchives[] = {
    {"DotDotPart", [] { return WithName("a/../../escape"); }},
    {"LeadingDotDot", [] { return WithName("../escape"); }},
    {"AbsolutePath", [] { return WithName("/etc/passwd"); }},
    {"DriveLetter", [] { return WithName("C:/windows/x"); }},
    {"DriveRelative", [] { return WithName("c:x"); }},
    {"Backslash", [] { return WithName("a\\..\\b"); }},
    {"EmptyPart", [] { return WithName("a//b"); }},
    {"DotPart", [] { return WithName("a/./b"); }},
    {"NulInName", [] { return ZipBuilder().File(std::string("a\0b", 3), "x").Build(); }},
    {"PartTooLong", [] { return WithName(std::string(256, 'n').c_str()); }},
    {"TooDeep",
     [] {
       std::string name;
       // 33 directories with a file below them, 34 parts in all, each short enough that only the
       // depth can be the objection.
       for (int part = 0; part < 33; ++part) name += "d/";
       return WithName((name + "f").c_str());
     }},
    {"Duplicate", [] { return ZipBuilder().File("same", "1").File("same", "2").Build(); }},
    {"FileAndDirectory", [] { return ZipBuilder().File("a", "1").File("a/b", "2").Build(); }},
    {"DirectoryOffsetPastEnd",
     [] {
       ZipBuilder builder;
       builder.File("f", "x");
       // 1 GiB, far past the end of an archive of a hundred or so bytes.
       builder.DirectoryOffset = 1u << 30;
       return builder.Build();
     }},
    {"CountBeyondDirectory",
     [] {
       ZipBuilder builder;
       builder.File("f", "x");
       // States 1001 entries where the directory has room for one.
       builder.ExtraCount = 1000;
       return builder.Build();
     }},
    {"LocalHeaderPastDirectory",
     [] {
       ZipTestEntry entry{"f", "x"};
       // Just below 0xffffffff, so it is read as a real offset and not as the zip64 marker.
       entry.LocalAt = 0xfffffff0u;
       return ZipBuilder().Add(entry).Build();
     }},
    {"DeflateBomb",
     [] {
       ZipTestEntry entry{"bomb", "tiny"};
       // Fits the 32-bit size field, yet a few compressed bytes could not inflate to 4 billion:
       // deflate reaches about 1032 to 1 at best.
       entry.Size = 4000000000u;
       return ZipBuilder().Add(entry).Build();
     }},
    {"StoredSizesDiffer",
     [] {
       ZipTestEntry entry{"f", "abc", 0};
       // A stored entry is not compressed, so its two sizes must agree; here they are 3 and 1000.
       entry.Size = 1000;
       return ZipBuilder().Add(entry).Build();
     }},
    {"Zip64CountLie",
     [] {
       ZipBuilder builder;
       builder.Zip64 = true;
       builder.File("f", "x");
       // 2^40 + 1 entries, a count that only the 64-bit field of the zip64 record can state.
       builder.ExtraCount = 1ll << 40;
       return builder.Build();
     }},
    {"Truncated", [] { return ZipBuilder().File("f", Text(100)).Build().substr(0, 60); }},
    {"NotAZip", [] { return std::string("just some bytes, not an archive at all"); }},
    {"Empty", [] { return std::string(); }},
};

// The fixture already derives from testing::Test, so the parameter comes in through
// WithParamInterface; TestWithParam would bring in a second Test base.
class ZipRefused : public ZipArchiveFile, public ::testing::WithParamInterface<HostileCase> {};

TEST_P(ZipRefused, MountFailsAndLeavesNothingBehind) {
  const std::string mountPoint = NewMountPoint();
  const std::string zip = Write(GetParam().Build());
  EXPECT_EQ(bwfMount(("zip://" + zip).c_str(), mountPoint.c_str(), 0), -1);
  bwfStatInfo info{};
  // Asks for the mount point itself, which would answer if the failed mount had left its root in
  // place.
  EXPECT_EQ(bwfStat(("zip://" + mountPoint).c_str(), &info), -1);
}

INSTANTIATE_TEST_SUITE_P(Hostile, ZipRefused, ::testing::ValuesIn(kRefusedArchives),
                         [](const ::testing::TestParamInfo<HostileCase>& info) {
                           return std::string(info.param.Name);
                         });

// Unlike the archives above, these mount: one entry that cannot be read does not take the others
// with it. Such an entry still shows in stat, and the refusal comes when it is opened.
TEST_F(ZipArchiveFile, EntriesItCannotServeAreListedButNeverRead) {
  ZipTestEntry encrypted{"encrypted", "secret"};
  // Bit 0 of the flags marks an encrypted entry. The bytes themselves are deflated as usual, so
  // the flag alone must cause the refusal.
  encrypted.Flags = 1;
  // 12 is the zip number for bzip2. The builder stores the four bytes unchanged, which does not
  // matter as the method is turned down before they are used.
  ZipTestEntry bzip2{"bzip2", "data", 12};
  ZipTestEntry wrongLocal{"wrong_local", "data"};
  wrongLocal.LocalAt = 3;  // inside another entry: no local header there
  MountedZip mounted(
      Write(ZipBuilder().File("fine", "fine").Add(encrypted).Add(bzip2).Add(wrongLocal).Build()));
  ASSERT_EQ(mounted.Result, 0);
  for (const char* name : {"encrypted", "bzip2", "wrong_local"}) {
    bwfStatInfo info{};
    EXPECT_EQ(bwfStat((mounted.MountPoint + "/" + name).c_str(), &info), 0) << name;
    EXPECT_EQ(bwfOpen((mounted.MountPoint + "/" + name).c_str(), "rb"), nullptr) << name;
  }
  EXPECT_EQ(ReadThroughApi(mounted.MountPoint + "/fine").Bytes, "fine");
}

struct BrokenStream {
  const char* Name;
  // Given the content so that the same damage can be done to a small text and to a large one.
  ZipTestEntry (*Entry)(const std::string& content);
};
void PrintTo(const BrokenStream& broken, std::ostream* out) { *out << broken.Name; }

// Ways in which an entry's data and its stated values disagree. All of them mount and open; the
// fault has to be found while reading.
const BrokenStream kBrokenStreams[] = {
    {"GarbageInTheMiddle",
     [](const std::string& content) {
       ZipTestEntry entry{"f", content};
       // The builder would produce these same bytes, so everything before the damaged stretch is
       // still a valid stream.
       std::string stored = bwtest::Deflate(content);
       for (size_t index = stored.size() / 2; index < stored.size() / 2 + 64; ++index)
         stored[index] = char(stored[index] ^ 0x5a);
       // Size and CRC are left unset and keep describing the undamaged content.
       entry.Stored = stored;
       return entry;
     }},
    {"CutShort",
     [](const std::string& content) {
       ZipTestEntry entry{"f", content};
       const std::string stored = bwtest::Deflate(content);
       entry.Stored = stored.substr(0, stored.size() / 2);
       return entry;
     }},
    {"WrongCrc",
     [](const std::string& content) {
       ZipTestEntry entry{"f", content};
       entry.Crc = bwtest::Crc32Of(content) ^ 1;
       return entry;
     }},
    {"StatedSizeTooSmall",
     [](const std::string& content) {
       ZipTestEntry entry{"f", content};
       entry.Size = content.size() - 10;
       // The CRC matches the shortened content, so it cannot give the entry away; only the stream
       // running on past the stated size does.
       entry.Crc = bwtest::Crc32Of(content.substr(0, content.size() - 10));
       return entry;
     }},
    {"StatedSizeTooLarge",
     [](const std::string& content) {
       ZipTestEntry entry{"f", content};
       // The stream is whole and its CRC right, but it ends 10 bytes before the stated size.
       entry.Size = content.size() + 10;
       return entry;
     }},
};

class ZipBrokenStream : public ZipArchiveFile,
                        public ::testing::WithParamInterface<BrokenStream> {};

TEST_P(ZipBrokenStream, StopsShortWithEioServingOnlyTrueContent) {
  const std::string content = Text(4000);
  MountedZip mounted(Write(ZipBuilder().Add(GetParam().Entry(content)).Build()));
  ASSERT_EQ(mounted.Result, 0);
  ReadResult read = ReadThroughApi(mounted.MountPoint + "/f");
  ASSERT_TRUE(read.Opened);
  bwfStatInfo info{};
  ASSERT_EQ(bwfStat((mounted.MountPoint + "/f").c_str(), &info), 0);
  // Measured against the size the entry reports, which in two of the cases differs from the length
  // of the content. A reader that trusts that size must still notice that it got less.
  EXPECT_LT(read.Bytes.size(), size_t(info.Size));
  EXPECT_EQ(read.Error, EIO);
  // Whatever was served must be a beginning of the true content; serving nothing at all also
  // passes.
  EXPECT_EQ(read.Bytes, content.substr(0, read.Bytes.size()));
}

// An entry that inflates to far more than 8 times its compressed size is not
// held in memory whole, yet a broken stream still serves nothing untrue.
TEST_P(ZipBrokenStream, StopsShortWithEioServingOnlyTrueContentWhenNotHeldWhole) {
  // 2 MiB of letter runs: indexes 0 to 999 are 'a', 1000 to 1999 'b', and at 26000 it starts over
  // with 'a'. Such runs deflate to far less than an eighth of their size.
  std::string content(2u << 20, '\0');
  for (size_t index = 0; index < content.size(); ++index) {
    content[index] = char('a' + (index / 1000) % 26);
  }
  MountedZip mounted(Write(ZipBuilder().Add(GetParam().Entry(content)).Build()));
  ASSERT_EQ(mounted.Result, 0);
  ReadResult read = ReadThroughApi(mounted.MountPoint + "/f");
  ASSERT_TRUE(read.Opened);
  EXPECT_LT(read.Bytes.size(), content.size());
  EXPECT_EQ(read.Error, EIO);
  // EXPECT_TRUE keeps a failure from printing up to 2 MiB of text.
  EXPECT_TRUE(read.Bytes == content.substr(0, read.Bytes.size()));
}

INSTANTIATE_TEST_SUITE_P(Hostile, ZipBrokenStream, ::testing::ValuesIn(kBrokenStreams),
                         [](const ::testing::TestParamInfo<BrokenStream>& info) {
                           return std::string(info.param.Name);
                         });

}  // namespace
#endif
