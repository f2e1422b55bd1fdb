// Helpers of the compaction tests: archives with much dead space, what they
// hold, and the names beside them.
#ifndef BW_TESTS_PAK_PAKCOMPACTIONTESTSUPPORT_H
#define BW_TESTS_PAK_PAKCOMPACTIONTESTSUPPORT_H

#include <dirent.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "DirectoryNames.h"
#include "PakArchiveTestSupport.h"

namespace paktest {

inline std::map<std::string, std::string> ReadTree(const std::string& path) {
  std::map<std::string, std::string> files;
  auto archive = OpenArchive(path);
  EXPECT_TRUE(MountAt(*archive, "/check", 0));
  if (archive->Root == nullptr) return files;
  FileIterator walk(archive->Root);
  for (walk.Reset(); !walk.AtEnd(); walk.Next()) files[walk.Get()->GetName()] = ReadAll(walk.Get());
  DirIterator directories(archive->Root);
  for (directories.Reset(); !directories.AtEnd(); directories.Next()) {
    FileIterator inner(directories.Get());
    for (inner.Reset(); !inner.AtEnd(); inner.Next())
      files[std::string(directories.Get()->GetName()) + "/" + inner.Get()->GetName()] =
          ReadAll(inner.Get());
  }
  archive->Umount(0);
  return files;
}

// An archive whose tree is large beside its data (many small files), so
// every writing mount leaves much dead space behind.
inline std::string ArchiveWithABigTree(const TempDir& dir) {
  std::string path = CreateEmptyArchive(dir, "tree.pak");
  auto archive = OpenArchive(path);
  EXPECT_TRUE(MountAt(*archive, "/c", 1));
  PakDirectory* many = AddDirectory(archive->Root, "many");
  for (int index = 0; index < 400; ++index)
    AddFile(many, "entry" + std::to_string(index), Pattern(3, static_cast<unsigned>(index)));
  EXPECT_TRUE(archive->Umount(0));
  return path;
}

inline std::uint64_t CompactedSize(const std::string& path) {
  const ParsedArchive parsed = Parser(ReadFileBytes(path)).Parse();
  return parsed.TreeEnd;  // header, live data and the tree, nothing else
}

using bwtest::DirectoryNames;

}  // namespace paktest

#endif
