// Helpers shared by the archive tests: create, mount, add files and
// directories the way the copy and directory operations do, read files back.
#ifndef BW_TESTS_PAK_PAKARCHIVETESTSUPPORT_H
#define BW_TESTS_PAK_PAKARCHIVETESTSUPPORT_H

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "BrindleFile/DirEntry.h"
#include "BrindleFile/URLInfo.h"
#include "BrindleFile/pak/PakArchive.h"
#include "BrindleFile/pak/PakDirectory.h"
#include "BrindleFile/pak/PakFile.h"
#include "HostUrlPath.h"
#include "PakTestSupport.h"
#include "brindlewick/file.h"

namespace paktest {

using bw::internal::PakArchive;
using bw::internal::PakDirectory;
using bw::internal::PakFile;
using bw::internal::URLInfo;

inline std::unique_ptr<PakArchive> OpenArchive(const std::string& path) {
  const std::string url = bwtest::UrlPathOf(path);
  URLInfo location(url.c_str());
  return std::make_unique<PakArchive>(location);
}

inline bool MountAt(PakArchive& archive, const char* mountPoint, int flags) {
  URLInfo point(mountPoint);
  return archive.Mount(point, flags);
}

inline PakDirectory* Root(PakArchive& archive) { return archive.Root; }

// Deterministic contents of a given size, different for each seed.
inline std::string Pattern(std::size_t size, unsigned seed) {
  std::string text(size, '\0');
  for (std::size_t i = 0; i < size; ++i)
    text[i] = static_cast<char>((i * 31 + seed * 17 + (i >> 8)) & 0xFF);
  return text;
}

// Creates a file, writes it in 8192-byte blocks through one stream, closes it.
inline PakFile* AddFile(PakDirectory* directory, const std::string& name,
                        const std::string& contents) {
  auto* file = new PakFile(directory, name.c_str());
  if (!directory->FileTable->Insert(file)) {
    delete file;
    return nullptr;
  }
  bwfFILE* stream = file->Open(bwfOM_write);
  if (stream == nullptr) return file;
  std::size_t position = 0;
  while (position < contents.size()) {
    std::size_t block = std::min<std::size_t>(8192, contents.size() - position);
    std::size_t written =
        file->Write(contents.data() + position, 1, block, static_cast<int>(position));
    if (written == 0) break;
    position += written;
  }
  file->Close(stream);
  delete stream;
  return file;
}

inline PakDirectory* AddDirectory(PakDirectory* parent, const std::string& name) {
  auto* directory = new PakDirectory(parent, name.c_str(), static_cast<int>(name.size()));
  if (!bw::internal::AttachDir(directory, parent)) {
    delete directory;
    return nullptr;
  }
  return directory;
}

inline std::string ReadAll(bw::internal::File* file) {
  if (file == nullptr) return "<missing>";
  bwfFILE* stream = file->Open(bwfOM_read);
  if (stream == nullptr) return "<unreadable>";
  std::string contents(static_cast<std::size_t>(file->GetSize()), '\0');
  std::size_t got = contents.empty() ? 0 : file->Read(&contents[0], 1, contents.size(), 0);
  contents.resize(got);
  file->Close(stream);
  delete stream;
  return contents;
}

inline std::string CreateEmptyArchive(const TempDir& dir, const std::string& name) {
  std::string path = dir.File(name);
  EXPECT_EQ(bwfCreatePak(bwtest::UrlPathOf(path).c_str(), 0, nullptr, nullptr, 0, 0), 0);
  return path;
}

// Adds `files` to the root of the archive at `path` through a writable mount
// at `mountPoint` and unmounts it, so that they are written back.
inline void WriteBackFiles(const std::string& path, const char* mountPoint,
                           const std::vector<std::pair<std::string, std::string>>& files) {
  auto archive = OpenArchive(path);
  ASSERT_TRUE(MountAt(*archive, mountPoint, 1));
  for (const auto& [name, contents] : files)
    ASSERT_NE(AddFile(archive->Root, name, contents), nullptr) << name;
  ASSERT_TRUE(archive->Umount(0));
}

}  // namespace paktest

#endif
