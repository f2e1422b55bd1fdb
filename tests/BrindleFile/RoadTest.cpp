// The road a game takes through the file system, end to end: create a pak,
// mount it writable, copy a host tree in, unmount, mount it read-only, list,
// stat and read every file back, and copy the tree out again.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <map>
#include <set>
#include <string>

#include "BrindleFile/VfsApiFixtures.h"
#include "BrindleFile/VfsApiHostTree.h"
#include "BrindleFile/VfsApiPakReader.h"
#include "brindlewick/file.h"

namespace {
using bwtest::MountedPak;
using bwtest::PlainUrl;
using bwtest::ScratchDirectory;
using Tree = std::map<std::string, std::string>;

// Every file below url (relative path -> bytes) and every directory, walked
// through the listing, stat and stream functions only.
void WalkThroughApi(const std::string& url, const std::string& relative, Tree& files,
                    std::set<std::string>& directories) {
  bwfDIR* listing = bwfOpenDir(url.c_str());
  ASSERT_NE(listing, nullptr) << url;
  directories.insert(relative);
  while (bwfStatInfo* entry = bwfReadDir(listing)) {
    const std::string name = entry->Name;
    if (name == "." || name == "..") continue;
    const std::string childUrl = url + "/" + name;
    const std::string childPath = relative.empty() ? name : relative + "/" + name;
    const int type = entry->Type;
    const int size = entry->Size;
    bwfStatInfo stat{};
    ASSERT_EQ(bwfStat(childUrl.c_str(), &stat), 0) << childUrl;
    EXPECT_EQ(stat.Type, type) << childUrl;
    EXPECT_EQ(stat.Size, size) << childUrl;
    EXPECT_STREQ(stat.Name, name.c_str());
    if (stat.NameOwned) ::operator delete(stat.Name);
    if (type == 2) {
      WalkThroughApi(childUrl, childPath, files, directories);
    } else {
      files[childPath] = bwtest::ReadThroughApi(childUrl);
      EXPECT_EQ(static_cast<int>(files[childPath].size()), size) << childUrl;
    }
  }
  EXPECT_EQ(bwfCloseDir(listing), 0);
}

TEST(Road, HostTreeThroughAPakAndBackKeepsEveryByteAndEveryDirectory) {
  ScratchDirectory scratch;
  ASSERT_FALSE(scratch.Path.empty());
  const std::string tree = scratch / "assets";
  const Tree hostFiles = {
      {"level1.map", bwtest::PatternBytes(12345, 1)},
      {"empty.dat", ""},
      {"sounds/boom.wav", bwtest::PatternBytes(8192, 2)},
      {"sounds/click.wav", bwtest::PatternBytes(8193, 3)},
      {"sounds/music/theme.ogg", bwtest::PatternBytes(70000, 4)},
      {"text/readme.txt", "Welcome, newcomer.\n"},
  };
  const std::set<std::string> hostDirectories = {"",     "sounds", "sounds/music",
                                                 "text", "void",   "void/deeper"};
  for (const std::string& directory : hostDirectories) {  // parents sort before children
    const std::string path = directory.empty() ? tree : tree + "/" + directory;
    ASSERT_EQ(mkdir(path.c_str(), 0755), 0) << path;
  }
  for (const auto& [path, bytes] : hostFiles) bwtest::WriteHostFile(tree + "/" + path, bytes);

  const std::string pakPath = scratch / "data.pak";
  ASSERT_EQ(bwtest::CreatePak(pakPath), 0);
  const std::string mountPoint = bwtest::UniqueVirtualPath("road") + "/data";
  {
    MountedPak writable(pakPath, mountPoint, 1);
    ASSERT_EQ(writable.Result, 0);
    ASSERT_EQ(bwfCopy(PlainUrl(tree).c_str(), writable.Url("assets").c_str(), bwfGF_recursive), 0);
    ASSERT_EQ(writable.Unmount(), 0);
  }

  // An independent reader of the format sees exactly the tree.
  Tree expectedFiles;
  for (const auto& [path, bytes] : hostFiles) expectedFiles["assets/" + path] = bytes;
  std::set<std::string> expectedDirectories = {""};
  for (const std::string& directory : hostDirectories) {
    expectedDirectories.insert(directory.empty() ? "assets" : "assets/" + directory);
  }
  auto stored = bwtest::IndependentPakReader::Read(pakPath);
  EXPECT_EQ(stored.Files, expectedFiles);
  EXPECT_EQ(stored.Directories, expectedDirectories);

  // Mounted read-only, listed and read back through the API, with and without scheme.
  MountedPak readOnly(pakPath, mountPoint, 0);
  ASSERT_EQ(readOnly.Result, 0);
  for (const std::string& base : {readOnly.Url(), mountPoint}) {
    Tree files;
    std::set<std::string> directories;
    WalkThroughApi(base, "", files, directories);
    EXPECT_EQ(files, expectedFiles) << base;
    EXPECT_EQ(directories, expectedDirectories) << base;
  }
  bwfStatInfo stat{};
  ASSERT_EQ(bwfStat(readOnly.Url("assets/sounds/boom.wav").c_str(), &stat), 0);
  EXPECT_EQ(stat.Type, 1);
  EXPECT_EQ(stat.FSType, 2);
  EXPECT_EQ(stat.Size, 8192);
  EXPECT_EQ(stat.Mode, bwfOM_read);
  EXPECT_EQ(stat.NameOwned, 0);

  // And copied out to the host again.
  ASSERT_EQ(bwfCopy(readOnly.Url("assets").c_str(), PlainUrl(scratch / "restored").c_str(),
                    bwfGF_recursive),
            0);
  Tree restoredFiles;
  std::set<std::string> restoredDirectories;
  WalkThroughApi(PlainUrl(scratch / "restored"), "", restoredFiles, restoredDirectories);
  EXPECT_EQ(restoredFiles, hostFiles);
  EXPECT_EQ(restoredDirectories, hostDirectories);
}

}  // namespace
