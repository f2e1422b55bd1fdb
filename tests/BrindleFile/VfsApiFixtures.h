// Fixtures of the directory, mount and copy tests: pak archives created and
// mounted through the file API, URL builders, and readers that list or read
// whole entries through it.
#ifndef BW_TESTS_VFSAPIFIXTURES_H
#define BW_TESTS_VFSAPIFIXTURES_H

#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <string>
#include <vector>

#include "BrindleFile/FileGlobalData.h"
#include "BrindleFile/URLInfo.h"
#include "BrindleFile/VfsApiHostTree.h"
#include "HostUrlPath.h"
#include "brindlewick/file.h"

namespace bwtest {

inline std::string PlainUrl(const std::string& hostPath) {
  return "plain://" + UrlPathOf(hostPath);
}

inline int CreatePak(const std::string& hostPath) {
  return bwfCreatePak(PlainUrl(hostPath).c_str(), 0, nullptr, nullptr, 0, 0);
}

// A virtual path no other test uses: "/<prefix><n>".
inline std::string UniqueVirtualPath(const std::string& prefix) {
  static std::atomic<int> counter{0};
  return "/" + prefix + std::to_string(++counter);
}

// A pak mounted for the length of a test, unmounted (by its mount point) at
// the end if it is still mounted.
class MountedPak {
 public:
  MountedPak(const std::string& hostPath, const std::string& mountPoint, int flags)
      : MountPoint(mountPoint) {
    Result = bwfMount(("pak://" + UrlPathOf(hostPath)).c_str(), mountPoint.c_str(), flags);
  }
  MountedPak(const MountedPak&) = delete;
  MountedPak& operator=(const MountedPak&) = delete;
  ~MountedPak() {
    if (Result == 0) bwfUmount(MountPoint.c_str(), 0);
  }
  int Unmount() {
    const int unmounted = bwfUmount(MountPoint.c_str(), 0);
    if (unmounted == 0) Result = -1;
    return unmounted;
  }
  std::string Url(const std::string& relative = "") const {
    return "pak://" + MountPoint + (relative.empty() ? "" : "/" + relative);
  }

  std::string MountPoint;
  int Result;
};

// Creates a pak at hostPath holding the given directories (parents first)
// and files (path inside the archive -> bytes), written through the API.
inline void BuildPak(const std::string& hostPath, const std::vector<std::string>& directories,
                     const std::map<std::string, std::string>& files) {
  ASSERT_EQ(CreatePak(hostPath), 0);
  const std::string mountPoint = UniqueVirtualPath("build");
  ASSERT_EQ(bwfMount(("pak://" + bwtest::UrlPathOf(hostPath)).c_str(), mountPoint.c_str(), 1), 0);
  for (const std::string& directory : directories) {
    ASSERT_EQ(bwfMkdir(("pak://" + mountPoint + "/" + directory).c_str(), 0), 0) << directory;
  }
  ScratchDirectory staging;
  int index = 0;
  for (const auto& [name, bytes] : files) {
    const std::string source = staging / ("f" + std::to_string(index++));
    WriteHostFile(source, bytes);
    ASSERT_EQ(bwfCopy(PlainUrl(source).c_str(), ("pak://" + mountPoint + "/" + name).c_str(), 0), 0)
        << name;
  }
  ASSERT_EQ(bwfUmount(mountPoint.c_str(), 0), 0);
}

inline std::vector<std::string> ListNames(const std::string& url) {
  std::vector<std::string> names;
  bwfDIR* listing = bwfOpenDir(url.c_str());
  if (!listing) return {"<no listing>"};
  while (bwfStatInfo* entry = bwfReadDir(listing)) names.push_back(entry->Name ? entry->Name : "");
  bwfCloseDir(listing);
  return names;
}

// The whole contents of a file read through the stream API; "<no stream>"
// when it cannot be opened.
inline std::string ReadThroughApi(const std::string& url) {
  bwfFILE* stream = bwfOpen(url.c_str(), "rb");
  if (!stream) return "<no stream>";
  std::string bytes;
  char block[4096];
  for (;;) {
    const size_t got = bwfRead(block, 1, sizeof block, stream);
    bytes.append(block, got);
    if (got < sizeof block) break;
  }
  bwfClose(stream);
  return bytes;
}

// bwfStat with the owned name released; the type is 0 when there is nothing.
struct StatResult {
  int Result = -1;
  bwfStatInfo Info{};
  std::string Name;
};

inline StatResult StatOf(const std::string& url) {
  StatResult stat;
  stat.Result = bwfStat(url.c_str(), &stat.Info);
  if (stat.Info.Name) stat.Name = stat.Info.Name;
  if (stat.Info.NameOwned) ::operator delete(stat.Info.Name);
  stat.Info.Name = nullptr;
  return stat;
}

// Generic directories of the virtual tree, created the way the current
// directory's path is.
inline bw::internal::Directory* MakeGenericPath(const std::string& path) {
  bw::internal::URLInfo url(path.c_str());
  return bw::internal::FileGlobalData::Instance()->FindOrCreateDir(url);
}

}  // namespace bwtest

#endif
