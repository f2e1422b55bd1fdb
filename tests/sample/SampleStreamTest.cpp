// Where samples are read from and written to: files of mounted archives by
// every URL the file API takes, new entries of writable mounts, and saves
// that fail without leaving a file that looks complete, on the host (written
// under a temporary name, renamed when whole) and in an archive.
#include <gtest/gtest.h>
#ifndef _WIN32
#include <sys/mount.h>  // elsewhere mount() answers ENOSYS and the full-disk cases skip
#endif
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <filesystem>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "HostUrlPath.h"
#include "brindlewick/file.h"
#include "brindlewick/sample.h"
#include "sample/SampleTestSupport.h"

namespace {

using bw::internal::Sample;
using bw::internal::SampleRaw;
using namespace sampletest;

// A virtual path no other test of the process uses.
std::string UniqueMountPoint() {
  static std::atomic<int> next{0};
  return "/bwsample" + std::to_string(getpid()) + "_" + std::to_string(next++);
}

std::vector<std::string> NamesIn(const std::string& directory) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(directory))
    names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

bool TreeHas(const std::string& url) {
  bwfStatInfo info;
  std::memset(&info, 0, sizeof info);
  const bool found = bwfStat(url.c_str(), &info) == 0;
  if (found && info.NameOwned) ::operator delete(info.Name);
  return found;
}

// A sample of the caller's description filled with a ramp, left and right differing.
std::unique_ptr<SampleRaw> MakeSample(bool sixteenBit, bool stereo, int values, int rate) {
  std::unique_ptr<SampleRaw> sample(new SampleRaw());
  const int bytes = sixteenBit ? 2 * values : values;
  EXPECT_TRUE(stereo ? sample->AllocateDataLength(bytes) : sample->AllocateDataLengthMono(bytes));
  for (int index = 0; index < bytes; ++index) {
    sample->GetData0()[index] = static_cast<unsigned char>(index * 7 + 3);
    if (stereo) sample->GetData1()[index] = static_cast<unsigned char>(255 - index * 3);
  }
  if (sixteenBit) sample->Set16Bit();
  if (stereo) sample->SetStereo();
  sample->SetFrequency(rate);
  return sample;
}

Bytes Channel(const Sample& sample, int channel) {
  const unsigned char* data = channel == 0 ? sample.GetData0() : sample.GetData1();
  return data ? Bytes(data, data + sample.GetLength()) : Bytes();
}

void ExpectSameSound(const Sample& loaded, const Sample& reference) {
  EXPECT_EQ(loaded.GetLength(), reference.GetLength());
  EXPECT_EQ(loaded.Is16Bit(), reference.Is16Bit());
  EXPECT_EQ(loaded.IsStereo(), reference.IsStereo());
  EXPECT_EQ(loaded.GetFrequency(), reference.GetFrequency());
  EXPECT_EQ(Channel(loaded, 0), Channel(reference, 0));
  if (reference.IsStereo()) {
    EXPECT_EQ(Channel(loaded, 1), Channel(reference, 1));
  }
}

// A pak archive in a scratch directory, mounted while the object lives.
class MountedArchive {
 public:
  MountedArchive(const std::string& hostPath, bool writable) : mountPoint(UniqueMountPoint()) {
    result = bwfMount(("pak://" + bwtest::UrlPathOf(hostPath)).c_str(), mountPoint.c_str(),
                      writable ? 1 : 0);
  }
  ~MountedArchive() { Unmount(); }
  int Unmount() {
    if (result != 0) return 0;
    result = -1;
    return bwfUmount(mountPoint.c_str(), 0);
  }
  std::string Url(const std::string& inner) const { return "pak://" + mountPoint + inner; }
  std::string mountPoint;
  int result;
};

struct FormatCase {
  const char* name;
  const char* fileName;
  bool sixteenBit;
  bool stereo;
};

void PrintTo(const FormatCase& value, std::ostream* out) { *out << value.name; }

class ArchiveLoads : public ::testing::TestWithParam<FormatCase> {};

// Each format's reader, given the URL of a file inside a mounted archive,
// reads what it reads from the same file on the host.
TEST_P(ArchiveLoads, ReadTheSameSoundAsFromTheHost) {
  const FormatCase& row = GetParam();
  ScratchDirectory scratch;
  const std::string hostFile = scratch.File(row.fileName);
  std::unique_ptr<SampleRaw> original = MakeSample(row.sixteenBit, row.stereo, 3001, 22050);
  ASSERT_TRUE(Sample::SaveByFactory(hostFile.c_str(), *original));
  std::unique_ptr<Sample> fromHost(Sample::LoadByFactory(hostFile.c_str()));
  ASSERT_NE(fromHost, nullptr);

  const std::string archive = scratch.File("game.pak");
  ASSERT_EQ(
      bwfCreatePak(("plain://" + bwtest::UrlPathOf(archive)).c_str(), 0, nullptr, nullptr, 0, 0),
      0);
  {
    MountedArchive writable(archive, true);
    ASSERT_EQ(writable.result, 0);
    ASSERT_EQ(bwfMkdir(writable.Url("/sounds").c_str(), 0), 0);
    ASSERT_EQ(bwfCopy(("plain://" + bwtest::UrlPathOf(hostFile)).c_str(),
                      writable.Url(std::string("/sounds/") + row.fileName).c_str(), 0),
              0);
    ASSERT_EQ(writable.Unmount(), 0);
  }
  MountedArchive mounted(archive, false);
  ASSERT_EQ(mounted.result, 0);
  const std::string inner = std::string("/sounds/") + row.fileName;
  // The pak scheme, the virtual scheme and a name without a scheme (which
  // the host does not have) all reach the archive.
  for (const std::string& url :
       {mounted.Url(inner), "virt://" + mounted.mountPoint + inner, mounted.mountPoint + inner}) {
    std::unique_ptr<Sample> fromArchive(Sample::LoadByFactory(url.c_str()));
    ASSERT_NE(fromArchive, nullptr) << url << ": " << Sample::GetFailureReason();
    ExpectSameSound(*fromArchive, *fromHost);
  }
}

INSTANTIATE_TEST_SUITE_P(Formats, ArchiveLoads,
                         ::testing::Values(FormatCase{"Wav8Mono", "a.wav", false, false},
                                           FormatCase{"Wav16Stereo", "a.wav", true, true},
                                           FormatCase{"Au16Mono", "a.au", true, false},
                                           FormatCase{"Iff8Stereo", "a.8svx", false, true},
                                           FormatCase{"Raw", "a.raw", false, false}),
                         [](const auto& info) { return std::string(info.param.name); });

class ArchiveSaves : public ::testing::Test {
 protected:
  void SetUp() override {
    archive = scratch.File("game.pak");
    ASSERT_EQ(
        bwfCreatePak(("plain://" + bwtest::UrlPathOf(archive)).c_str(), 0, nullptr, nullptr, 0, 0),
        0);
  }
  ScratchDirectory scratch;
  std::string archive;
};

TEST_F(ArchiveSaves, CreateANewEntryThatSurvivesTheUnmount) {
  std::unique_ptr<SampleRaw> sample = MakeSample(true, true, 5000, 44100);
  {
    MountedArchive mounted(archive, true);
    ASSERT_EQ(mounted.result, 0);
    ASSERT_EQ(bwfMkdir(mounted.Url("/sounds").c_str(), 0), 0);
    ASSERT_TRUE(Sample::SaveByFactory(mounted.Url("/sounds/new.wav").c_str(), *sample))
        << Sample::GetFailureReason();
    // A name without a scheme whose directory the host lacks names the tree.
    ASSERT_TRUE(Sample::SaveByFactory((mounted.mountPoint + "/sounds/other.au").c_str(), *sample));
    std::unique_ptr<Sample> loaded(Sample::LoadByFactory(mounted.Url("/sounds/new.wav").c_str()));
    ASSERT_NE(loaded, nullptr);
    ExpectSameSound(*loaded, *sample);
    ASSERT_EQ(mounted.Unmount(), 0);
  }
  MountedArchive again(archive, false);
  std::unique_ptr<Sample> loaded(Sample::LoadByFactory(again.Url("/sounds/new.wav").c_str()));
  ASSERT_NE(loaded, nullptr);
  ExpectSameSound(*loaded, *sample);
  EXPECT_TRUE(TreeHas(again.Url("/sounds/other.au")));
}

TEST_F(ArchiveSaves, NeverReplaceAnEntryNorWriteIntoAReadOnlyMount) {
  std::unique_ptr<SampleRaw> first = MakeSample(false, false, 100, 8000);
  std::unique_ptr<SampleRaw> second = MakeSample(false, false, 300, 11025);
  {
    MountedArchive mounted(archive, true);
    ASSERT_TRUE(Sample::SaveByFactory(mounted.Url("/taken.wav").c_str(), *first));
    EXPECT_FALSE(Sample::SaveByFactory(mounted.Url("/taken.wav").c_str(), *second));
    EXPECT_FALSE(Sample::SaveByFactory(mounted.Url("/no/such/dir.wav").c_str(), *second));
    std::unique_ptr<Sample> kept(Sample::LoadByFactory(mounted.Url("/taken.wav").c_str()));
    ASSERT_NE(kept, nullptr);
    ExpectSameSound(*kept, *first);
  }
  MountedArchive readOnly(archive, false);
  EXPECT_FALSE(Sample::SaveByFactory(readOnly.Url("/new.wav").c_str(), *first));
  EXPECT_FALSE(TreeHas(readOnly.Url("/new.wav")));
  EXPECT_EQ(NamesIn(scratch.path), std::vector<std::string>{"game.pak"});
}

class HostSaves : public ::testing::Test {
 protected:
  ScratchDirectory scratch;
};

// Every writer fails on a sample that claims bytes it does not hold: the
// file already at the target stays as it was and no temporary file is left.
TEST_F(HostSaves, AFailedSaveLeavesTheExistingFileAndNoTemporaryFile) {
  SampleRaw broken;
  broken.SetLength(1000);  // no buffer behind it
  broken.SetFrequency(8000);
  for (const char* name : {"keep.wav", "keep.au", "keep.iff", "keep.raw"}) {
    const std::string path = scratch.File(name);
    WriteFile(path, Bytes{'o', 'l', 'd'});
    EXPECT_FALSE(Sample::SaveByFactory(path.c_str(), broken)) << name;
    EXPECT_EQ(ReadFile(path), (Bytes{'o', 'l', 'd'})) << name;
  }
  EXPECT_EQ(NamesIn(scratch.path),
            (std::vector<std::string>{"keep.au", "keep.iff", "keep.raw", "keep.wav"}));
}

TEST_F(HostSaves, ReplaceTheFileKeepingItsPermissionsAndWriteThroughALink) {
#ifdef _WIN32
  GTEST_SKIP() << "no symbolic links on this host";
#endif
  std::unique_ptr<SampleRaw> sample = MakeSample(false, false, 64, 8000);
  const std::string path = scratch.File("tone.wav");
  WriteFile(path, Bytes{'o', 'l', 'd'});
  ASSERT_EQ(chmod(path.c_str(), 0640), 0);
  const std::string link = scratch.File("link.wav");
  ASSERT_EQ(symlink(path.c_str(), link.c_str()), 0);
  ASSERT_TRUE(Sample::SaveByFactory(link.c_str(), *sample));
  struct stat status;
  ASSERT_EQ(lstat(link.c_str(), &status), 0);
  EXPECT_TRUE(S_ISLNK(status.st_mode));
  ASSERT_EQ(stat(path.c_str(), &status), 0);
  EXPECT_EQ(status.st_mode & 0777, 0640u);
  std::unique_ptr<Sample> loaded(Sample::LoadByFactory(path.c_str()));
  ASSERT_NE(loaded, nullptr);
  ExpectSameSound(*loaded, *sample);
  EXPECT_EQ(NamesIn(scratch.path), (std::vector<std::string>{"link.wav", "tone.wav"}));
}

// A small file system that fills up: the real failure of a long save.
class FullDisk : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(scratch.path.empty());
    if (mount("tmpfs", scratch.path.c_str(), "tmpfs", 0, "size=64k") != 0) {
      GTEST_SKIP() << "cannot mount a small tmpfs here: " << std::strerror(errno);
    }
    mounted = true;
  }
  void TearDown() override {
    // Detached even while something still holds it open (an archive whose
    // write-back failed stays mounted), so no mount outlives the test.
    if (mounted) umount2(scratch.path.c_str(), MNT_DETACH);
  }
  ScratchDirectory scratch;
  bool mounted = false;
};

TEST_F(FullDisk, HostSaveFailsAndLeavesTheOldFileWhole) {
  std::unique_ptr<SampleRaw> big = MakeSample(true, true, 100000, 44100);
  for (const char* name : {"big.wav", "big.au", "big.iff", "big.raw"}) {
    const std::string path = scratch.File(name);
    WriteFile(path, Bytes{'o', 'l', 'd'});
    EXPECT_FALSE(Sample::SaveByFactory(path.c_str(), *big)) << name;
    EXPECT_EQ(ReadFile(path), (Bytes{'o', 'l', 'd'})) << name;
    std::remove(path.c_str());
    EXPECT_FALSE(Sample::SaveByFactory(path.c_str(), *big)) << name;
    EXPECT_TRUE(NamesIn(scratch.path).empty()) << name;
  }
}

TEST_F(FullDisk, ArchiveSaveFailsAndLeavesNoEntry) {
  const std::string archive = scratch.File("game.pak");
  ASSERT_EQ(
      bwfCreatePak(("plain://" + bwtest::UrlPathOf(archive)).c_str(), 0, nullptr, nullptr, 0, 0),
      0);
  std::unique_ptr<SampleRaw> small = MakeSample(false, false, 1000, 8000);
  std::unique_ptr<SampleRaw> big = MakeSample(true, true, 100000, 44100);
  MountedArchive mounted(archive, true);
  ASSERT_EQ(mounted.result, 0);
  ASSERT_TRUE(Sample::SaveByFactory(mounted.Url("/small.wav").c_str(), *small));
  EXPECT_FALSE(Sample::SaveByFactory(mounted.Url("/big.wav").c_str(), *big));
  EXPECT_FALSE(TreeHas(mounted.Url("/big.wav")));
  std::unique_ptr<Sample> kept(Sample::LoadByFactory(mounted.Url("/small.wav").c_str()));
  ASSERT_NE(kept, nullptr);
  ExpectSameSound(*kept, *small);
}

}  // namespace
