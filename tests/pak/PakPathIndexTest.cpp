// The archive's path index against a plain walk of the tables: after random
// edits of a writable mount (new files and directories, removals, moves,
// detached subtrees edited and put back, table rebuilds, write-back and
// remount, compaction, a directory of another file system hung in), every
// path lookup gives exactly what the walk gives, for present paths and
// missing, mistyped, case-changed and dotted ones.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "BrindleFile/GenericDir.h"
#include "HostUrlPath.h"
#include "PakArchiveTestSupport.h"
#include "brindlewick/file.h"

namespace {

using namespace paktest;
using bw::internal::CreateRefusal;
using bw::internal::Directory;
using bw::internal::DirEntry;
using bw::internal::File;

std::vector<std::string> SplitPath(const std::string& path) {
  std::vector<std::string> parts;
  std::size_t start = 0;
  while (start <= path.size()) {
    std::size_t slash = path.find('/', start);
    if (slash == std::string::npos) slash = path.size();
    parts.push_back(path.substr(start, slash - start));
    start = slash + 1;
  }
  return parts;
}

// The walk the index stands in for: a table lookup per part, "." and ".."
// as steps, the file first where either kind will do.
DirEntry* WalkTables(Directory* root, const std::string& path, bw::internal::LookupTarget target) {
  using bw::internal::LookupTarget;
  const std::vector<std::string> parts = SplitPath(path);
  Directory* current = root;
  for (std::size_t index = 0; index < parts.size() && current != nullptr; ++index) {
    const std::string& part = parts[index];
    const bool last = index + 1 == parts.size();
    if (last && target != LookupTarget::Directory && part != "." && part != "..") {
      File* file = current->Files->Find(part.c_str(), static_cast<int>(part.size()));
      if (file != nullptr || target == LookupTarget::File) return file;
    }
    if (last && target == LookupTarget::File) return nullptr;
    if (part == ".") continue;
    if (part == "..") {
      current = current->Parent;
      continue;
    }
    current = current->Subdirs->Find(part.c_str(), static_cast<int>(part.size()));
  }
  return current;
}

void ExpectSameAnswers(Directory* root, const std::string& path) {
  using bw::internal::LookupTarget;
  const std::string text = "/" + path;
  URLInfo url(text.c_str());
  EXPECT_EQ(root->FindEntry(url), WalkTables(root, path, LookupTarget::Either)) << path;
  EXPECT_EQ(static_cast<DirEntry*>(root->FindFile(url)), WalkTables(root, path, LookupTarget::File))
      << path;
  EXPECT_EQ(static_cast<DirEntry*>(root->FindDir(url)),
            WalkTables(root, path, LookupTarget::Directory))
      << path;
}

class PathIndexEdits {
 public:
  explicit PathIndexEdits(PakArchive& archive) : Archive(archive), Random(2024) {}

  PakArchive& Archive;
  std::mt19937 Random;
  // Directories taken out of the tree and kept, to be put back later.
  std::vector<PakDirectory*> Detached;

  std::string Name() {
    static const char* const kNames[] = {"a",
                                         "b",
                                         "A",
                                         "data",
                                         "Data",
                                         "x.dat",
                                         "y",
                                         "zz",
                                         "n1",
                                         "n2",
                                         "n10",
                                         "same-name-length-24-byte",
                                         "a-name-longer-than-the-inline-space-of-thirty-two"};
    return kNames[Random() % (sizeof kNames / sizeof kNames[0])];
  }

  // Every directory below (and with) start, and every path below the root.
  void Collect(PakDirectory* directory, const std::string& prefix,
               std::vector<PakDirectory*>& directories, std::vector<std::string>& paths) {
    directories.push_back(directory);
    for (std::uint32_t slot = 1; slot <= directory->FileTable->SlotCount(); ++slot)
      if (File* file = directory->FileTable->ObjectAt(slot))
        paths.push_back(prefix + file->GetName());
    for (std::uint32_t slot = 1; slot <= directory->DirTable->SlotCount(); ++slot) {
      Directory* child = directory->DirTable->ObjectAt(slot);
      if (child == nullptr) continue;
      paths.push_back(prefix + child->GetName());
      if (auto* own = dynamic_cast<PakDirectory*>(child))
        Collect(own, prefix + child->GetName() + "/", directories, paths);
    }
  }

  bool Below(const Directory* directory, const Directory* ancestor) {
    for (; directory != nullptr; directory = directory->Parent)
      if (directory == ancestor) return true;
    return false;
  }

  void Step() {
    std::vector<PakDirectory*> directories;
    std::vector<std::string> paths;
    Collect(Archive.Root, "", directories, paths);
    PakDirectory* directory = directories[Random() % directories.size()];
    CreateRefusal refusal;
    switch (Random() % 14) {
      default:
        directory->CreateFile(Name().c_str(), &refusal);
        break;
      case 2:
      case 9:
      case 10:
        directory->CreateSubdir(Name().c_str(), 0, &refusal);
        break;
      case 3:
        if (File* file =
                directory->FileTable->ObjectAt(1 + Random() % directory->FileTable->SlotCount())) {
          ASSERT_TRUE(directory->FileTable->Remove(file->GetName()));
          delete file;
        }
        break;
      case 4: {  // move a directory below another one outside its subtree
        PakDirectory* moved = directories[Random() % directories.size()];
        if (moved == Archive.Root || Below(directory, moved) || moved->Parent == directory) break;
        if (directory->Files->Find(moved->Name, moved->NameLen) != nullptr ||
            directory->Subdirs->Find(moved->Name, moved->NameLen) != nullptr)
          break;
        ASSERT_TRUE(bw::internal::AttachDir(moved, directory));
        break;
      }
      case 5: {  // take a subtree out, edit it while it is out
        PakDirectory* taken = directories[Random() % directories.size()];
        if (taken == Archive.Root) break;
        ASSERT_TRUE(taken->Parent->Subdirs->Remove(taken->Name, taken->NameLen));
        taken->Parent = nullptr;
        taken->CreateFile(Name().c_str(), &refusal);
        Detached.push_back(taken);
        break;
      }
      case 6:
        PutBack(directory);
        break;
      case 7:
        if (Random() % 2 == 0)
          directory->FileTable->Optimize(0.9);
        else
          directory->DirTable->Resize(0);
        break;
      case 8: {  // a removed subtree goes with its entries
        PakDirectory* removed = directories[Random() % directories.size()];
        if (removed == Archive.Root || Random() % 8 != 0) break;
        ASSERT_TRUE(removed->Parent->Subdirs->Remove(removed->Name, removed->NameLen));
        removed->Parent = nullptr;
        delete removed;
        break;
      }
    }
  }

  void PutBack(PakDirectory* directory) {
    if (Detached.empty()) return;
    PakDirectory* back = Detached.back();
    Detached.pop_back();
    if (directory->Files->Find(back->Name, back->NameLen) != nullptr ||
        !bw::internal::AttachDir(back, directory)) {
      back->Parent = nullptr;
      delete back;
    }
  }

  // Every path of the tree and its near misses, answered alike by both.
  void Check(int step) {
    SCOPED_TRACE("step " + std::to_string(step));
    std::vector<PakDirectory*> directories;
    std::vector<std::string> paths;
    Collect(Archive.Root, "", directories, paths);
    for (const std::string& path : paths) {
      ExpectSameAnswers(Archive.Root, path);
      ExpectSameAnswers(Archive.Root, path + "x");
      ExpectSameAnswers(Archive.Root, path + "/missing");
      std::string flipped = path;
      flipped.back() = static_cast<char>(flipped.back() ^ 0x20);
      ExpectSameAnswers(Archive.Root, flipped);
      const std::size_t slash = path.rfind('/');
      if (slash != std::string::npos) {
        ExpectSameAnswers(Archive.Root, path.substr(0, slash) + "/./" + path.substr(slash + 1));
        ExpectSameAnswers(Archive.Root, path + "/../" + path.substr(slash + 1));
      }
    }
    ExpectSameAnswers(Archive.Root, "nothing");
    // The answers above came from the index, and it holds every entry.
    EXPECT_TRUE(Archive.PathIndex.IsBuilt());
    EXPECT_EQ(Archive.PathIndex.GetCount(), paths.size());
  }
};

TEST(PakPathIndex, LookupsFollowEveryEditRebuildWriteBackAndCompaction) {
  TempDir dir;
  const std::string path = CreateEmptyArchive(dir, "edits.pak");
  auto archive = OpenArchive(path);
  ASSERT_TRUE(MountAt(*archive, "/edits", 1));
  PathIndexEdits edits(*archive);
  for (int step = 0; step < 2000; ++step) {
    edits.Step();
    if (::testing::Test::HasFatalFailure()) return;
    if (step % 7 == 0) edits.Check(step);
    if (step % 150 == 149) {
      while (!edits.Detached.empty()) edits.PutBack(archive->Root);
      ASSERT_TRUE(archive->Umount(0));
      ASSERT_TRUE(MountAt(*archive, "/edits", 1));
      edits.Check(step);
    }
    if (step % 230 == 229) {
      while (!edits.Detached.empty()) edits.PutBack(archive->Root);
      ASSERT_TRUE(archive->Compact());
      edits.Check(step);
    }
  }
  while (!edits.Detached.empty()) edits.PutBack(archive->Root);
  EXPECT_TRUE(archive->Umount(0));
}

// A directory of another file system below the root: lookups walk, through
// it too, and the index comes back once it is gone.
TEST(PakPathIndex, ForeignDirectoryInTheTreeIsWalkedThrough) {
  TempDir dir;
  const std::string path = CreateEmptyArchive(dir, "foreign.pak");
  auto archive = OpenArchive(path);
  ASSERT_TRUE(MountAt(*archive, "/foreign", 1));
  PakDirectory* sub = AddDirectory(archive->Root, "sub");
  ASSERT_NE(sub, nullptr);
  ASSERT_NE(AddFile(sub, "f", "x"), nullptr);
  ExpectSameAnswers(archive->Root, "sub/f");
  ASSERT_TRUE(archive->PathIndex.IsBuilt());

  auto* generic = new bw::internal::GenericDir("g", 0);
  ASSERT_TRUE(bw::internal::AttachDir(generic, sub));
  auto* inner = new bw::internal::GenericDir("inner", 0);
  ASSERT_TRUE(bw::internal::AttachDir(inner, generic));
  EXPECT_FALSE(archive->PathIndex.IsBuilt());
  URLInfo below("/sub/g/inner");
  EXPECT_EQ(archive->Root->FindDir(below), inner);
  ExpectSameAnswers(archive->Root, "sub/f");
  ExpectSameAnswers(archive->Root, "sub/g");
  EXPECT_FALSE(archive->PathIndex.IsBuilt());

  ASSERT_TRUE(sub->Subdirs->Remove("g"));
  generic->Parent = nullptr;
  ASSERT_TRUE(generic->Subdirs->Remove("inner"));
  delete inner;
  delete generic;
  ExpectSameAnswers(archive->Root, "sub/f");
  ExpectSameAnswers(archive->Root, "sub/g");
  EXPECT_TRUE(archive->PathIndex.IsBuilt());
  EXPECT_TRUE(archive->Umount(0));
}

// A file and a directory of one name in one directory (a stored archive can
// hold both): either kind finds the file, a directory lookup the directory.
TEST(PakPathIndex, FileComesBeforeADirectoryOfTheSameName) {
  TempDir dir;
  const std::string path = CreateEmptyArchive(dir, "both.pak");
  auto archive = OpenArchive(path);
  ASSERT_TRUE(MountAt(*archive, "/both", 1));
  PakDirectory* twin = AddDirectory(archive->Root, "twin");
  ASSERT_NE(twin, nullptr);
  ASSERT_NE(AddFile(twin, "inside", "x"), nullptr);
  auto* file = new PakFile(archive->Root, "twin");
  ASSERT_TRUE(archive->Root->FileTable->Insert(file));
  for (const char* probe : {"twin", "twin/inside", "twin/x"})
    ExpectSameAnswers(archive->Root, probe);
  URLInfo url("/twin");
  EXPECT_EQ(archive->Root->FindEntry(url), static_cast<DirEntry*>(file));
  EXPECT_EQ(archive->Root->FindDir(url), twin);
  EXPECT_TRUE(archive->PathIndex.IsBuilt());
  EXPECT_TRUE(archive->Umount(0));
}

// The deepest entries a URL can name below the root are indexed; deeper
// ones are left to the walk, and adding or removing them keeps the index whole.
TEST(PakPathIndex, EntriesDeeperThanAUrlCanNameStayOutOfTheIndex) {
  TempDir dir;
  const std::string path = CreateEmptyArchive(dir, "deep.pak");
  auto archive = OpenArchive(path);
  ASSERT_TRUE(MountAt(*archive, "/deep", 1));
  ExpectSameAnswers(archive->Root, "none");
  std::vector<PakDirectory*> chain{archive->Root};
  std::string text;
  for (int depth = 1; depth <= bw::internal::kMaxURLParts + 2; ++depth) {
    chain.push_back(AddDirectory(chain.back(), "d"));
    ASSERT_NE(chain.back(), nullptr);
    text += depth == 1 ? "d" : "/d";
    if (depth <= bw::internal::kMaxURLParts) ExpectSameAnswers(archive->Root, text);
  }
  EXPECT_EQ(archive->PathIndex.GetCount(), static_cast<std::size_t>(bw::internal::kMaxURLParts));
  ASSERT_TRUE(chain[3]->Subdirs->Remove("d"));
  EXPECT_EQ(archive->PathIndex.GetCount(), 3u);
  ASSERT_TRUE(bw::internal::AttachDir(chain[4], chain[3]));
  EXPECT_EQ(archive->PathIndex.GetCount(), static_cast<std::size_t>(bw::internal::kMaxURLParts));
  ExpectSameAnswers(archive->Root, "d/d/d/d/d/d");
  EXPECT_TRUE(archive->Umount(0));
}

// The same through the file API on a mounted archive: after each copied
// file or new directory, write-back and remount, and compaction, bwfStat, bwfOpen and
// bwfOpenDir agree with what was made, by pak:// and plain tree paths, and
// say no to missing paths, other case and the zip:// scheme.
TEST(PakPathIndex, StatOpenAndListingFollowEditsThroughTheFileApi) {
  TempDir dir;
  const std::string path = CreateEmptyArchive(dir, "api.pak");
  const std::string source = "pak://" + bwtest::UrlPathOf(path);
  ASSERT_EQ(bwfMount(source.c_str(), "/apiedits", 1), 0);
  std::mt19937 random(77);
  std::map<std::string, int> made;  // path below the root -> size, -1 for a directory
  std::vector<std::string> directories{""};
  auto check = [&](int step) {
    SCOPED_TRACE("step " + std::to_string(step));
    for (const auto& [entry, size] : made) {
      bwfStatInfo info{};
      const std::string url = "pak:///apiedits/" + entry;
      ASSERT_EQ(bwfStat(url.c_str(), &info), 0) << entry;
      EXPECT_EQ(info.Type, size < 0 ? 2 : 1) << entry;
      if (size >= 0) {
        EXPECT_EQ(info.Size, size) << entry;
        bwfFILE* stream = bwfOpen(url.c_str(), "rb");
        ASSERT_NE(stream, nullptr) << entry;
        std::string contents(static_cast<std::size_t>(size) + 1, '\0');
        EXPECT_EQ(bwfRead(&contents[0], 1, contents.size(), stream),
                  static_cast<std::size_t>(size));
        EXPECT_EQ(bwfClose(stream), 0);
      }
      EXPECT_EQ(bwfStat(("/apiedits/" + entry).c_str(), &info), 0) << entry;
      EXPECT_NE(bwfStat((url + "_").c_str(), &info), 0) << entry;
      EXPECT_NE(bwfStat(("zip:///apiedits/" + entry).c_str(), &info), 0) << entry;
      std::string upper = url;
      char& first = upper[upper.rfind('/') + 1];
      first = static_cast<char>(std::toupper(static_cast<unsigned char>(first)));
      if (upper != url) {
        EXPECT_NE(bwfStat(upper.c_str(), &info), 0) << entry;
      }
    }
    for (const std::string& directory : directories) {
      bwfDIR* listing = bwfOpenDir(("pak:///apiedits/" + directory).c_str());
      ASSERT_NE(listing, nullptr) << directory;
      std::vector<std::string> listed, expected;
      while (bwfStatInfo* entry = bwfReadDir(listing)) listed.push_back(entry->Name);
      bwfCloseDir(listing);
      const std::string prefix = directory.empty() ? "" : directory + "/";
      for (const auto& [entry, size] : made)
        if (entry.compare(0, prefix.size(), prefix) == 0 &&
            entry.find('/', prefix.size()) == std::string::npos)
          expected.push_back(entry.substr(prefix.size()));
      std::sort(listed.begin(), listed.end());
      EXPECT_EQ(listed, expected) << directory;
    }
  };
  for (int step = 0; step < 240; ++step) {
    const std::string& parent = directories[random() % directories.size()];
    const std::string name = "e" + std::to_string(random() % 40);
    const std::string entry = parent.empty() ? name : parent + "/" + name;
    const std::string url = "pak:///apiedits/" + entry;
    if (made.count(entry) == 0) {
      if (random() % 3 == 0) {
        ASSERT_EQ(bwfMkdir(url.c_str(), 0), 0) << entry;
        made[entry] = -1;
        directories.push_back(entry);
      } else {
        // New files of the tree come from copies.
        const std::string contents = Pattern(random() % 300, static_cast<unsigned>(step));
        const std::string host = dir.File("source");
        WriteFileBytes(host, Bytes(contents.begin(), contents.end()));
        ASSERT_EQ(bwfCopy(("plain://" + bwtest::UrlPathOf(host)).c_str(), url.c_str(), 0), 0)
            << entry;
        made[entry] = static_cast<int>(contents.size());
      }
    }
    if (step % 5 == 0) check(step);
    if (step % 60 == 59) {
      ASSERT_EQ(bwfUmount("/apiedits", 0), 0);
      ASSERT_EQ(bwfCompactPak(source.c_str()), 0);
      ASSERT_EQ(bwfMount(source.c_str(), "/apiedits", step % 120 == 59 ? 0 : 1), 0);
      check(step);
      if (step % 120 == 59) {
        ASSERT_EQ(bwfUmount("/apiedits", 0), 0);
        ASSERT_EQ(bwfMount(source.c_str(), "/apiedits", 1), 0);
      }
    }
  }
  EXPECT_EQ(bwfUmount("/apiedits", 0), 0);
}

}  // namespace
