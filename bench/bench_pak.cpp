// Pak archives against the host file system and, where found, PhysicsFS on
// a stored zip of the same tree: mount (open + read the whole tree), lookups
// of existing and missing paths, open + read + close of every file, reads of
// big files, and memory per entry after mounting.
//
// Trees: 10,000 and 100,000 small files (100 B to 4 KB) over 100 and 1,000
// directories, and 16 files of 4 MB. They are made once per run in a
// temporary directory (unpacked, as a pak, and as a stored zip made by the
// Debian zip tool when present), and removed at exit.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <malloc.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "BrindleFile/DirEntry.h"
#include "BrindleFile/URLInfo.h"
#include "BrindleFile/pak/PakArchive.h"
#include "BrindleFile/pak/PakDirectory.h"
#include "BrindleFile/pak/PakFile.h"
#include "brindlewick/file.h"

#if BW_HAVE_PHYSFS
#include <physfs.h>
#endif

namespace {

using bw::internal::Directory;
using bw::internal::File;
using bw::internal::PakArchive;
using bw::internal::PakDirectory;
using bw::internal::PakFile;
using bw::internal::URLInfo;

struct TreeShape {
  const char* Name;
  int Files;
  int Directories;
  std::size_t MinSize, MaxSize;
};

const TreeShape kShapes[] = {{"small10k", 10000, 100, 100, 4096},
                             {"small100k", 100000, 1000, 100, 4096},
                             {"big16", 16, 1, 4 << 20, 4 << 20}};

struct Tree {
  std::string Root;                // unpacked tree
  std::string PakPath;             // the same tree as a pak
  std::string ZipPath;             // as a stored zip ("" when zip is absent)
  std::vector<std::string> Paths;  // relative paths of all files
  std::vector<std::size_t> Sizes;
  std::vector<std::string> Lookups;  // 100,000: half existing, half missing
  std::size_t NameBytes = 0;         // bytes of all names, terminators included
  std::size_t Entries = 0;
};

std::string gBase;

void RemoveBase() {
  if (gBase.empty()) return;
  std::string command = "rm -rf '" + gBase + "'";
  if (std::system(command.c_str()) != 0)
    std::fprintf(stderr, "could not remove %s\n", gBase.c_str());
}

const std::string& Base() {
  if (gBase.empty()) {
    char pattern[] = "/tmp/bw_bench_pak_XXXXXX";
    gBase = mkdtemp(pattern);
    std::atexit(RemoveBase);
  }
  return gBase;
}

PakDirectory* SubdirectoryOf(PakDirectory* parent, const std::string& name) {
  if (auto* found = static_cast<PakDirectory*>(parent->DirTable->Find(name.c_str()))) return found;
  auto* made = new PakDirectory(parent, name.c_str(), static_cast<int>(name.size()));
  bw::internal::AttachDir(made, parent);
  return made;
}

const Tree& GetTree(const TreeShape& shape) {
  static std::map<std::string, Tree> trees;
  auto found = trees.find(shape.Name);
  if (found != trees.end()) return found->second;
  Tree& tree = trees[shape.Name];
  std::string base = Base() + "/" + shape.Name;
  tree.Root = base + "/tree";
  tree.PakPath = base + "/tree.pak";
  mkdir(base.c_str(), 0755);
  mkdir(tree.Root.c_str(), 0755);
  std::mt19937 random(42);
  std::vector<char> buffer(shape.MaxSize);
  for (char& c : buffer) c = static_cast<char>(random());

  bwfCreatePak(tree.PakPath.c_str(), 0, nullptr, nullptr, 0, 0);
  URLInfo location(tree.PakPath.c_str());
  auto archive = std::make_unique<PakArchive>(location);
  URLInfo mountPoint("/bench");
  archive->Mount(mountPoint, 1);
  for (int d = 0; d < shape.Directories; ++d) {
    std::string dir = "dir" + std::to_string(d);
    mkdir((tree.Root + "/" + dir).c_str(), 0755);
    SubdirectoryOf(archive->Root, dir);
    tree.NameBytes += dir.size() + 1;
    ++tree.Entries;
  }
  for (int f = 0; f < shape.Files; ++f) {
    std::string dir = "dir" + std::to_string(f % shape.Directories);
    std::string name = "file" + std::to_string(f) + ".dat";
    std::size_t size = shape.MinSize + random() % (shape.MaxSize - shape.MinSize + 1);
    std::string relative = dir + "/" + name;
    FILE* out = std::fopen((tree.Root + "/" + relative).c_str(), "wb");
    std::fwrite(buffer.data(), 1, size, out);
    std::fclose(out);
    PakDirectory* parent = SubdirectoryOf(archive->Root, dir);
    auto* file = new PakFile(parent, name.c_str());
    parent->FileTable->Insert(file);
    bwfFILE* stream = file->Open(bwfOM_write);
    for (std::size_t at = 0; at < size; at += 8192)
      file->Write(buffer.data() + at, 1, std::min<std::size_t>(8192, size - at),
                  static_cast<int>(at));
    file->Close(stream);
    delete stream;
    tree.Paths.push_back(relative);
    tree.Sizes.push_back(size);
    tree.NameBytes += name.size() + 1;
    ++tree.Entries;
  }
  archive->Umount(0);
  archive.reset();

  if (std::system("command -v zip > /dev/null 2>&1") == 0) {
    tree.ZipPath = base + "/tree.zip";
    std::string command = "cd '" + tree.Root + "' && zip -0 -r -q '" + tree.ZipPath + "' .";
    if (std::system(command.c_str()) != 0) tree.ZipPath.clear();
  }
  for (int i = 0; i < 100000; ++i) {
    const std::string& existing = tree.Paths[random() % tree.Paths.size()];
    tree.Lookups.push_back(i % 2 == 0 ? existing : existing + ".missing");
  }
  return tree;
}

File* LookupInPak(PakDirectory* root, const std::string& path) {
  PakDirectory* directory = root;
  std::size_t start = 0;
  for (std::size_t slash; (slash = path.find('/', start)) != std::string::npos; start = slash + 1) {
    directory = static_cast<PakDirectory*>(
        directory->DirTable->Find(path.data() + start, static_cast<int>(slash - start)));
    if (directory == nullptr) return nullptr;
  }
  return directory->FileTable->Find(path.data() + start, static_cast<int>(path.size() - start));
}

std::unique_ptr<PakArchive> MountPak(const Tree& tree) {
  URLInfo location(tree.PakPath.c_str());
  auto archive = std::make_unique<PakArchive>(location);
  URLInfo mountPoint("/bench");
  if (!archive->Mount(mountPoint, 0)) return nullptr;
  return archive;
}

// ---- mount ----------------------------------------------------------------

void BM_PakMount(benchmark::State& state) {
  const Tree& tree = GetTree(kShapes[state.range(0)]);
  for (auto _ : state) {
    auto archive = MountPak(tree);
    benchmark::DoNotOptimize(archive.get());
    // Only the mount is measured; releasing the tree is not part of it.
    state.PauseTiming();
    archive->Umount(0);
    archive.reset();
    state.ResumeTiming();
  }
  state.SetLabel(kShapes[state.range(0)].Name);
  state.counters["entries"] = static_cast<double>(tree.Entries);
}
BENCHMARK(BM_PakMount)->DenseRange(0, 2)->Unit(benchmark::kMillisecond);

void BM_PakMemoryPerEntry(benchmark::State& state) {
  const Tree& tree = GetTree(kShapes[state.range(0)]);
  double perEntry = 0;
  for (auto _ : state) {
    malloc_trim(0);
    std::size_t before = mallinfo2().uordblks;
    auto archive = MountPak(tree);
    std::size_t after = mallinfo2().uordblks;
    perEntry = (static_cast<double>(after - before) - static_cast<double>(tree.NameBytes)) /
               static_cast<double>(tree.Entries);
    archive->Umount(0);
  }
  state.SetLabel(kShapes[state.range(0)].Name);
  state.counters["bytes_per_entry_beyond_names"] = perEntry;
}
BENCHMARK(BM_PakMemoryPerEntry)->DenseRange(0, 1)->Iterations(1)->Unit(benchmark::kMillisecond);

// ---- lookups --------------------------------------------------------------

void BM_PakLookup(benchmark::State& state) {
  const Tree& tree = GetTree(kShapes[state.range(0)]);
  auto archive = MountPak(tree);
  std::size_t found = 0;
  for (auto _ : state) {
    for (const std::string& path : tree.Lookups)
      found += LookupInPak(archive->Root, path) != nullptr;
  }
  benchmark::DoNotOptimize(found);
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * tree.Lookups.size()));
  state.SetLabel(kShapes[state.range(0)].Name);
}
BENCHMARK(BM_PakLookup)->DenseRange(0, 1)->Unit(benchmark::kMillisecond);

void BM_StatLookup(benchmark::State& state) {
  const Tree& tree = GetTree(kShapes[state.range(0)]);
  std::vector<std::string> absolute;
  for (const std::string& path : tree.Lookups) absolute.push_back(tree.Root + "/" + path);
  std::size_t found = 0;
  for (auto _ : state) {
    struct stat info;
    for (const std::string& path : absolute) found += stat(path.c_str(), &info) == 0;
  }
  benchmark::DoNotOptimize(found);
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * absolute.size()));
  state.SetLabel(kShapes[state.range(0)].Name);
}
BENCHMARK(BM_StatLookup)->DenseRange(0, 1)->Unit(benchmark::kMillisecond);

// ---- open + read + close of every file ------------------------------------------

void BM_PakReadEveryFile(benchmark::State& state) {
  const Tree& tree = GetTree(kShapes[state.range(0)]);
  auto archive = MountPak(tree);
  std::vector<File*> files;
  for (const std::string& path : tree.Paths) files.push_back(LookupInPak(archive->Root, path));
  std::vector<char> buffer(kShapes[state.range(0)].MaxSize);
  std::size_t bytes = 0;
  for (auto _ : state) {
    for (File* file : files) {
      bwfFILE* stream = file->Open(bwfOM_read);
      bytes += file->Read(buffer.data(), 1, static_cast<std::size_t>(file->GetSize()), 0);
      file->Close(stream);
      delete stream;
    }
  }
  state.SetBytesProcessed(static_cast<int64_t>(bytes));
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * files.size()));
  state.SetLabel(kShapes[state.range(0)].Name);
}
BENCHMARK(BM_PakReadEveryFile)->DenseRange(0, 2)->Unit(benchmark::kMillisecond);

void BM_PosixReadEveryFile(benchmark::State& state) {
  const Tree& tree = GetTree(kShapes[state.range(0)]);
  std::vector<std::string> absolute;
  for (const std::string& path : tree.Paths) absolute.push_back(tree.Root + "/" + path);
  std::vector<char> buffer(kShapes[state.range(0)].MaxSize);
  std::size_t bytes = 0;
  for (auto _ : state) {
    for (std::size_t i = 0; i < absolute.size(); ++i) {
      int descriptor = open(absolute[i].c_str(), O_RDONLY);
      ssize_t got = read(descriptor, buffer.data(), tree.Sizes[i]);
      if (got > 0) bytes += static_cast<std::size_t>(got);
      close(descriptor);
    }
  }
  state.SetBytesProcessed(static_cast<int64_t>(bytes));
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * absolute.size()));
  state.SetLabel(kShapes[state.range(0)].Name);
}
BENCHMARK(BM_PosixReadEveryFile)->DenseRange(0, 2)->Unit(benchmark::kMillisecond);

// The speed of a plain read of the archive file, for the big files.
void BM_PosixReadArchiveFile(benchmark::State& state) {
  const Tree& tree = GetTree(kShapes[2]);
  std::vector<char> buffer(4 << 20);
  std::size_t bytes = 0;
  for (auto _ : state) {
    int descriptor = open(tree.PakPath.c_str(), O_RDONLY);
    ssize_t got;
    while ((got = read(descriptor, buffer.data(), buffer.size())) > 0)
      bytes += static_cast<std::size_t>(got);
    close(descriptor);
  }
  state.SetBytesProcessed(static_cast<int64_t>(bytes));
}
BENCHMARK(BM_PosixReadArchiveFile)->Unit(benchmark::kMillisecond);

#if BW_HAVE_PHYSFS
// PhysicsFS keeps an archive's entries in few buckets, so the 100,000-entry
// cases run a reduced number of times.
struct PhysfsSession {
  PhysfsSession() { PHYSFS_init(nullptr); }
  ~PhysfsSession() { PHYSFS_deinit(); }
};

PhysfsSession& Physfs() {
  static PhysfsSession session;
  return session;
}

// The case's tree with PhysicsFS started; null, with the case skipped, when
// no zip tool made its archive.
const Tree* PhysfsTree(benchmark::State& state) {
  const Tree& tree = GetTree(kShapes[state.range(0)]);
  Physfs();
  if (tree.ZipPath.empty()) {
    state.SkipWithError("zip not found");
    return nullptr;
  }
  return &tree;
}

void BM_PhysfsMount(benchmark::State& state) {
  const Tree* prepared = PhysfsTree(state);
  if (!prepared) return;
  const Tree& tree = *prepared;
  for (auto _ : state) {
    PHYSFS_mount(tree.ZipPath.c_str(), "/", 0);
    benchmark::DoNotOptimize(PHYSFS_exists("dir0"));
    PHYSFS_unmount(tree.ZipPath.c_str());
  }
  state.SetLabel(kShapes[state.range(0)].Name);
}
BENCHMARK(BM_PhysfsMount)->Arg(0)->Arg(2)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PhysfsMount)->Arg(1)->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_PhysfsLookup(benchmark::State& state) {
  const Tree* prepared = PhysfsTree(state);
  if (!prepared) return;
  const Tree& tree = *prepared;
  PHYSFS_mount(tree.ZipPath.c_str(), "/", 0);
  std::size_t count = state.range(0) == 1 ? 2000 : tree.Lookups.size();
  std::size_t found = 0;
  for (auto _ : state) {
    for (std::size_t i = 0; i < count; ++i) found += PHYSFS_exists(tree.Lookups[i].c_str()) != 0;
  }
  PHYSFS_unmount(tree.ZipPath.c_str());
  benchmark::DoNotOptimize(found);
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * count));
  state.SetLabel(kShapes[state.range(0)].Name);
}
BENCHMARK(BM_PhysfsLookup)->Arg(0)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PhysfsLookup)->Arg(1)->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_PhysfsReadEveryFile(benchmark::State& state) {
  const Tree* prepared = PhysfsTree(state);
  if (!prepared) return;
  const Tree& tree = *prepared;
  PHYSFS_mount(tree.ZipPath.c_str(), "/", 0);
  std::vector<char> buffer(kShapes[state.range(0)].MaxSize);
  std::size_t count = state.range(0) == 1 ? 2000 : tree.Paths.size();
  std::size_t bytes = 0;
  for (auto _ : state) {
    for (std::size_t i = 0; i < count; ++i) {
      PHYSFS_File* file = PHYSFS_openRead(tree.Paths[i].c_str());
      PHYSFS_sint64 got = PHYSFS_readBytes(file, buffer.data(), tree.Sizes[i]);
      if (got > 0) bytes += static_cast<std::size_t>(got);
      PHYSFS_close(file);
    }
  }
  PHYSFS_unmount(tree.ZipPath.c_str());
  state.SetBytesProcessed(static_cast<int64_t>(bytes));
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * count));
  state.SetLabel(kShapes[state.range(0)].Name);
}
BENCHMARK(BM_PhysfsReadEveryFile)->Arg(0)->Arg(2)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PhysfsReadEveryFile)->Arg(1)->Iterations(1)->Unit(benchmark::kMillisecond);
#endif

}  // namespace

BENCHMARK_MAIN();
