// Every exported function of the file API driven with an allocator that
// fails on the Nth allocation, for every N until the call needs no more:
// no exception may cross the C boundary (that would end the program), a
// failed allocation gives one of the function's failure results or a
// success that is true (the work checked afterwards), and nothing leaks
// (checked under AddressSanitizer). The one fatal path is
// the file-system state that cannot be created on first use.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <new>
#include <string>
#include <vector>

#include "BrindleFile/TestSupport.h"
#include "HostUrlPath.h"
#include "ReplacedAllocation.h"
#include "brindlewick/file.h"
#if BW_HAVE_ZIP
#include "zip/ZipBuilder.h"
#endif

namespace {
// Allocations left before one fails; negative: never fail.
std::atomic<long> gAllocationsLeft{-1};
std::atomic<bool> gFailed{false};

bool ShouldFail() {
  if (gAllocationsLeft.load(std::memory_order_relaxed) < 0) return false;
  if (gAllocationsLeft.fetch_sub(1) != 0) return false;
  gFailed = true;
  return true;
}
}  // namespace

void* bwtest::ReplacedAllocate(size_t size) {
  if (ShouldFail()) return nullptr;
  return std::malloc(size ? size : 1);
}
void bwtest::ReplacedRelease(void* memory) { std::free(memory); }

namespace {

using bw::testing::TemporaryDirectory;
using bw::testing::WriteHostFile;

// Fails the Nth allocation from here until Disarm.
void Arm(long n) {
  gFailed = false;
  gAllocationsLeft = n;
}
bool Disarm() {
  gAllocationsLeft = -1;
  return gFailed.load();
}

// What a case works on. Every text a call needs is made in its set-up, so
// the armed allocator fails only allocations of the library.
struct World {
  TemporaryDirectory Temporary;
  std::string Host(const std::string& name) const { return Temporary.Join(name); }
  std::string Plain(const std::string& name) const {
    return "plain://" + bwtest::UrlPathOf(Host(name));
  }
  std::string A, B;
  int Entries = 0;  // what a complete listing yields
};

// One exported function: SetUp and CleanUp run with the normal allocator;
// Call returns 0 for success and anything else for a failure result, which
// Failures lists.
struct ExportCase {
  const char* Name;
  std::function<void(World&)> SetUp;
  std::function<int(World&)> Call;
  std::vector<int> Failures;
  std::function<void(World&)> CleanUp;
};
void PrintTo(const ExportCase& exported, std::ostream* out) { *out << exported.Name; }

// What a call gives when it reported success without having done its work.
constexpr int kWrong = 99;

// Stops failing allocations and checks the work of a call that reported success.
int Verified(int result, World& world, bool (*done)(World&)) {
  gAllocationsLeft = -1;
  return result == 0 && !done(world) ? kWrong : result;
}

int SizeOf(const char* url) {
  bwfStatInfo info{};
  const int result = bwfStat(url, &info);
  if (info.NameOwned) ::operator delete(info.Name);
  return result == 0 ? info.Size : -1;
}

const char kMount[] = "/allocmount";
const char kPakFile[] = "pak:///allocmount/f";
const char kPakDir[] = "pak:///allocmount/d";

void MountPak(World& world, int flags) {
  if (access(world.Host("a.pak").c_str(), F_OK) != 0) {
    ASSERT_EQ(bwfCreatePak(world.Plain("a.pak").c_str(), 0, nullptr, nullptr, 0, 0), 0);
    ASSERT_EQ(bwfMount(("pak://" + bwtest::UrlPathOf(world.Host("a.pak"))).c_str(), kMount, 1), 0);
    WriteHostFile(world.Host("src"), std::string(20000, 'p'));
    ASSERT_EQ(bwfCopy(world.Plain("src").c_str(), kPakFile, 0), 0);
    ASSERT_EQ(bwfMkdir(kPakDir, 0), 0);
    ASSERT_EQ(bwfUmount(kMount, 0), 0);
  }
  ASSERT_EQ(bwfMount(("pak://" + bwtest::UrlPathOf(world.Host("a.pak"))).c_str(), kMount, flags),
            0);
}
void Unmount(World&) { ASSERT_EQ(bwfUmount(kMount, 0), 0); }

// An archive of 5,000 directories, whose path index is too big for the
// pooled small indexes: its memory is asked of the allocator on the first lookup.
constexpr int kManyDirectories = 5000;
void MountLargePak(World& world) {
  if (access(world.Host("large.pak").c_str(), F_OK) != 0) {
    ASSERT_EQ(bwfCreatePak(world.Plain("large.pak").c_str(), 0, nullptr, nullptr, 0, 0), 0);
    ASSERT_EQ(bwfMount(("pak://" + bwtest::UrlPathOf(world.Host("large.pak"))).c_str(), kMount, 1),
              0);
    for (int index = 0; index < kManyDirectories; ++index) {
      const std::string directory = "pak:///allocmount/d" + std::to_string(index);
      ASSERT_EQ(bwfMkdir(directory.c_str(), 0), 0);
    }
    ASSERT_EQ(bwfUmount(kMount, 0), 0);
  }
  ASSERT_EQ(bwfMount(("pak://" + bwtest::UrlPathOf(world.Host("large.pak"))).c_str(), kMount, 0),
            0);
}

int OpenAndClose(const char* url, const char* mode) {
  bwfFILE* stream = bwfOpen(url, mode);
  if (!stream) return -1;
  return bwfClose(stream);
}

// A listing's end and a failed read both give null: a failure shows as a
// listing shorter than the one made without failures.
int ListAll(const char* url, int expected) {
  bwfDIR* listing = bwfOpenDir(url);
  if (!listing) return -1;
  int count = 0;
  while (bwfReadDir(listing)) ++count;
  const bool told = bwfTellDir(listing) == count;
  bwfCloseDir(listing);
  return count == expected && told ? 0 : -1;
}

// Seeking answers nothing: a failed seek leaves the handle as it was. The
// case shows only that nothing escapes and nothing leaks.
int SeekAround(const char* url) {
  bwfDIR* listing = bwfOpenDir(url);
  if (!listing) return 0;
  bwfSeekDir(listing, 2);
  bwfRewindDir(listing);
  bwfCloseDir(listing);
  return 0;
}

#if BW_HAVE_ZIP
void WriteZip(World& world) {
  WriteHostFile(world.Host("a.zip"), bwtest::ZipBuilder()
                                         .File("dir/deflated", std::string(30000, 'z'))
                                         .File("stored", "abc", 0)
                                         .Build());
  world.A = "zip://" + world.Host("a.zip");
}
#endif

std::vector<ExportCase> Cases() {
  auto nothing = [](World&) {};
  std::vector<ExportCase> cases{
      {"OpenPlain",
       [](World& w) {
         WriteHostFile(w.Host("x"), "abc");
         w.A = w.Plain("x");
       },
       [](World& w) { return OpenAndClose(w.A.c_str(), "rb"); },
       {-1},
       nothing},
      {"OpenInPak",
       [](World& w) { MountPak(w, 0); },
       [](World&) { return OpenAndClose("/allocmount/f", "rb"); },
       {-1},
       Unmount},
      {"ReopenAndStreamCalls",
       [](World& w) {
         MountPak(w, 0);
         WriteHostFile(w.Host("x"), "abc\n");
         w.A = w.Plain("x");
       },
       [](World& w) {
         bwfFILE* stream = bwfOpen(w.A.c_str(), "r+b");
         if (!stream) return -1;
         char line[16];
         int32_t position = 0;
         bool fine = bwfGetS(line, sizeof line, stream) != nullptr && bwfTell(stream) == 4 &&
                     bwfGetPos(stream, &position) == 0 && bwfSetPos(stream, &position) == 0 &&
                     bwfSeek(stream, 0, SEEK_SET) == 0 && bwfGetC(stream) == 'a' &&
                     bwfUngetC('a', stream) == 'a' && bwfFlush(stream) == 0;
         bwfRewind(stream);
         bwfClearErr(stream);
         fine = fine && bwfEof(stream) == 0 && bwfError(stream) == 0;
         if (!bwfReopen(kPakFile, "rb", stream)) {
           bwfClose(stream);
           return -1;
         }
         char block[100];
         fine = fine && bwfRead(block, 1, sizeof block, stream) == sizeof block;
         bwfClose(stream);
         return fine ? 0 : -1;
       },
       {-1},
       Unmount},
      {"WriteAndPutS",
       [](World& w) { w.A = w.Plain("out"); },
       [](World& w) {
         bwfFILE* stream = bwfOpen(w.A.c_str(), "wb");
         if (!stream) return -1;
         bool fine = bwfSetBuf(stream, nullptr) == 0 && bwfPutS("line", stream) == 4 &&
                     bwfPutC('x', stream) == 'x' && bwfWrite("yz", 1, 2, stream) == 2;
         return (bwfClose(stream) == 0 && fine) ? 0 : -1;
       },
       {-1},
       nothing},
      {"OpenDirPlain",
       [](World& w) {
         WriteHostFile(w.Host("x"), "abc");
         WriteHostFile(w.Host("y"), "abc");
         w.A = w.Plain("");
         w.Entries = 3;  // "..", x and y
       },
       [](World& w) { return ListAll(w.A.c_str(), w.Entries); },
       {-1},
       nothing},
      {"OpenDirPak",
       [](World& w) {
         MountPak(w, 0);
         w.Entries = 2;
       },
       [](World& w) { return ListAll("pak:///allocmount", w.Entries); },
       {-1},
       Unmount},
      {"SeekDirPlain",
       [](World& w) { w.A = w.Plain(""); },
       [](World& w) { return SeekAround(w.A.c_str()); },
       {0},
       nothing},
      {"SeekDirPak",
       [](World& w) { MountPak(w, 0); },
       [](World&) { return SeekAround("pak:///allocmount"); },
       {0},
       Unmount},
      {"StatPlain",
       [](World& w) {
         WriteHostFile(w.Host("x"), "abc");
         w.A = w.Plain("x");
       },
       [](World& w) {
         bwfStatInfo info{};
         const int result = bwfStat(w.A.c_str(), &info);
         const bool right =
             info.Size == 3 && info.Type == 1 && info.Name && std::string(info.Name) == "x";
         if (info.NameOwned) ::operator delete(info.Name);
         return result == 0 && !right ? kWrong : result;
       },
       {-1},
       nothing},
      {"StatPak",
       [](World& w) { MountPak(w, 0); },
       [](World&) {
         bwfStatInfo info{};
         if (bwfLStat(kPakDir, &info) != 0) return -1;
         if (info.Type != 2) return kWrong;
         if (bwfStat("/allocmount/f", &info) != 0) return -1;
         return info.Size == 20000 && info.Type == 1 ? 0 : kWrong;
       },
       {-1},
       Unmount},
      // Lookups need no memory of their own: without any for an index they
      // walk the tables, and every answer stays right.
      {"StatPakWithoutIndexMemory",
       MountLargePak,
       [](World&) {
         bwfStatInfo info{};
         for (int round = 0; round < 3; ++round) {
           if (bwfStat("pak:///allocmount/d4321", &info) != 0 || info.Type != 2) return kWrong;
           if (bwfStat("pak:///allocmount/d5000", &info) == 0) return kWrong;
           if (bwfStat("pak:///allocmount/d17/missing", &info) == 0) return kWrong;
         }
         return 0;
       },
       {},
       Unmount},
      {"MkdirPlain",
       [](World& w) { w.A = w.Plain("made"); },
       [](World& w) {
         return Verified(bwfMkdir(w.A.c_str(), 0), w, [](World& v) {
           struct stat info;
           return stat(v.Host("made").c_str(), &info) == 0 && S_ISDIR(info.st_mode);
         });
       },
       {-1, -2},
       [](World& w) { rmdir(w.Host("made").c_str()); }},
      {"MkdirPak",
       [](World& w) { MountPak(w, 1); },
       [](World& w) {
         return Verified(bwfMkdir("pak:///allocmount/d/new", 0), w, [](World&) {
           bwfStatInfo info{};
           return bwfStat("pak:///allocmount/d/new", &info) == 0 && info.Type == 2;
         });
       },
       {-1, -2, -3, -10},
       [](World& w) {
         Unmount(w);
         unlink(w.Host("a.pak").c_str());  // the next set-up builds it anew, without d/new
       }},
      {"Chmod",
       [](World& w) { MountPak(w, 0); },
       [](World&) { return bwfChmod(kPakFile, bwfOM_read); },
       {-1, -2},
       Unmount},
      {"Chdir",
       [](World& w) {
         w.A = bwtest::UrlPathOf(w.Host(""));
         w.B = bwtest::NativePathOf(bwtest::UrlPathOf(w.Temporary.Path));  // as getcwd gives it
       },
       [](World& w) {
         return Verified(bwfChdir(w.A.c_str()), w, [](World& v) {
           auto* state = bw::internal::FileGlobalData::Instance();
           return bw::testing::HostCurrentDirectory() == v.B && state->VirtCwdValid &&
                  state->PlainCwdValid;
         });
       },
       {-2},
       nothing},
      {"MountPak",
       [](World& w) {
         MountPak(w, 0);
         Unmount(w);
         w.A = "pak://" + bwtest::UrlPathOf(w.Host("a.pak"));
       },
       [](World& w) {
         return Verified(bwfMount(w.A.c_str(), kMount, 0), w,
                         [](World&) { return SizeOf("pak:///allocmount/f") == 20000; });
       },
       {-1, -2},
       [](World&) { bwfUmount(kMount, 0); }},
      {"UmountByMountPoint",
       [](World& w) { MountPak(w, 1); },
       [](World& w) {
         return Verified(bwfUmount(kMount, 0), w,
                         [](World&) { return SizeOf("pak:///allocmount/f") == -1; });
       },
       {-1, -2},
       [](World&) { bwfUmount(kMount, 0); }},
      {"UmountBySource",
       [](World& w) {
         MountPak(w, 0);
         w.A = "pak://" + bwtest::UrlPathOf(w.Host("a.pak"));
       },
       [](World& w) {
         return Verified(bwfUmount(w.A.c_str(), 0), w,
                         [](World&) { return SizeOf("pak:///allocmount/f") == -1; });
       },
       {-1, -2},
       [](World&) { bwfUmount(kMount, 0); }},
      {"UmountNothingThere",
       nothing,
       [](World&) { return bwfUmount("/nothing/mounted/here", 0); },
       {-1, -2},
       nothing},
      {"CopyPakToPlain",
       [](World& w) {
         MountPak(w, 0);
         w.A = w.Plain("out");
       },
       [](World& w) {
         return Verified(bwfCopy("pak:///allocmount", w.A.c_str(), bwfGF_recursive), w,
                         [](World& v) {
                           struct stat info;
                           return bw::testing::ReadHostFile(v.Host("out/f")).size() == 20000 &&
                                  stat(v.Host("out/d").c_str(), &info) == 0;
                         });
       },
       {-1, -2, -10, -11, -12, -13, -14, -15, -20, -21, -22},
       [](World& w) {
         Unmount(w);
         std::error_code error;
         std::filesystem::remove_all(w.Host("out"), error);
         ASSERT_FALSE(error) << error.message();
       }},
      {"CopyPlainToPak",
       [](World& w) {
         MountPak(w, 1);
         WriteHostFile(w.Host("x"), "abc");
         w.A = w.Plain("x");
       },
       [](World& w) {
         return Verified(bwfCopy(w.A.c_str(), "pak:///allocmount/d/x", 0), w,
                         [](World&) { return SizeOf("pak:///allocmount/d/x") == 3; });
       },
       {-1, -2, -10, -11, -12, -13, -20, -21, -22},
       [](World& w) {
         Unmount(w);
         unlink(w.Host("a.pak").c_str());  // the next set-up builds it anew, without x
       }},
      {"CreatePak",
       [](World& w) { w.A = w.Plain("new.pak"); },
       [](World& w) {
         return Verified(bwfCreatePak(w.A.c_str(), 0, "game", "vendor", 1, 2), w, [](World& v) {
           const std::string source = "pak://" + bwtest::UrlPathOf(v.Host("new.pak"));
           if (bwfMount(source.c_str(), "/allocnew", 0) != 0) return false;
           return bwfUmount("/allocnew", 0) == 0;
         });
       },
       {-2, -3},
       [](World& w) { unlink(w.Host("new.pak").c_str()); }},
      {"CompactPak",
       [](World& w) {
         // An archive with unused space: a second writing mount added a file.
         MountPak(w, 1);
         WriteHostFile(w.Host("more"), std::string(5000, 'm'));
         ASSERT_EQ(bwfCopy(w.Plain("more").c_str(), "pak:///allocmount/more", 0), 0);
         Unmount(w);
         w.A = bwtest::UrlPathOf(w.Host("a.pak"));
       },
       [](World& w) {
         return Verified(bwfCompactPak(w.A.c_str()), w, [](World& v) {
           const std::string source = "pak://" + bwtest::UrlPathOf(v.Host("a.pak"));
           if (bwfMount(source.c_str(), kMount, 0) != 0) return false;
           const bool whole = SizeOf(kPakFile) == 20000 && SizeOf("pak:///allocmount/more") == 5000;
           return bwfUmount(kMount, 0) == 0 && whole;
         });
       },
       {-2, -3, -5},
       [](World& w) { unlink(w.Host("a.pak").c_str()); }},
  };
#if BW_HAVE_ZIP
  cases.push_back({"MountZip",
                   WriteZip,
                   [](World& w) {
                     return Verified(bwfMount(w.A.c_str(), kMount, 0), w, [](World&) {
                       return SizeOf("zip:///allocmount/dir/deflated") == 30000;
                     });
                   },
                   {-1, -2},
                   [](World&) { bwfUmount(kMount, 0); }});
  cases.push_back({"ReadZip",
                   [](World& w) {
                     WriteZip(w);
                     ASSERT_EQ(bwfMount(w.A.c_str(), kMount, 0), 0);
                   },
                   [](World&) {
                     bwfFILE* stream = bwfOpen("zip:///allocmount/dir/deflated", "rb");
                     if (!stream) return -1;
                     char block[1000];
                     size_t total = 0, got;
                     while ((got = bwfRead(block, 1, sizeof block, stream)) > 0) total += got;
                     bwfClose(stream);
                     return total == 30000 ? 0 : -1;
                   },
                   {-1},
                   Unmount});
#endif
  return cases;
}

class ExportUnderFailingAllocator : public ::testing::TestWithParam<ExportCase> {};

TEST_P(ExportUnderFailingAllocator, ReportsEveryFailedAllocationTruthfully) {
  const ExportCase& exported = GetParam();
  bw::internal::FileGlobalData::Instance();  // created on first use, never by an armed call
  bw::testing::ScopedCurrentDirectory keep;
  World world;
  long calls = 0;
  for (long n = 0;; ++n) {
    ASSERT_LT(n, 100000) << "the call never finished without failing an allocation";
    exported.SetUp(world);
    if (::testing::Test::HasFatalFailure()) return;
    Arm(n);
    const int result = exported.Call(world);
    const bool failed = Disarm();
    exported.CleanUp(world);
    if (!failed) {
      EXPECT_EQ(result, 0) << "with enough memory";
      calls = n;
      break;
    }
    // A call may work around a failed allocation, but what it reports
    // must be true: success only when the work was done (the calls check).
    const bool listed = std::find(exported.Failures.begin(), exported.Failures.end(), result) !=
                        exported.Failures.end();
    EXPECT_TRUE(result == 0 || listed) << "allocation " << n << " failed, result " << result;
  }
  RecordProperty("allocations", static_cast<int>(calls));
}

INSTANTIATE_TEST_SUITE_P(FileApi, ExportUnderFailingAllocator, ::testing::ValuesIn(Cases()),
                         [](const ::testing::TestParamInfo<ExportCase>& info) {
                           return std::string(info.param.Name);
                         });

// Run in a fresh process, before anything created the state.
TEST(ExportFirstUseDeathTest, StateThatCannotBeCreatedEndsTheProcessWithOutOfMemory) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(
      {
        Arm(0);
        bwfChdir("/");
      },
      "Out of Memory");
}

}  // namespace
