// The directory, metadata and copy functions of the file API on a mounted
// pak, side by side with POSIX on the unpacked tree and, where found,
// PhysicsFS on a stored zip of it: stat of random paths (half of them
// missing), a listing of the whole tree, open + read + close of every file
// (by number and as the archive lists them), and copying the whole tree out
// to a host directory against `cp -r`.
//
// Trees: 10,000 and 100,000 small files (100 B to 4 KB) over 100 and 1,000
// directories, and 1,000,000 tiny files (0 to 256 B, for the stat cases
// only) over 10,000 directories. They are written once per run to a
// temporary directory and copied into a pak with bwfCopy (that copy-in is
// timed too); removed at exit. The pak is mounted read-only and reached with
// pak:// URLs, which never touch the host.
#include <benchmark/benchmark.h>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "brindlewick/file.h"

#if BW_HAVE_PHYSFS
#include <physfs.h>
#endif

namespace {

struct TreeShape {
  const char* Name;
  int Files;
  int Directories;
  std::size_t MinSize, MaxSize;
};

const TreeShape kShapes[] = {{"files10k", 10000, 100, 100, 4096},
                             {"files100k", 100000, 1000, 100, 4096},
                             {"files1M", 1000000, 10000, 0, 256}};
constexpr std::size_t kMaxSize = 4096;
constexpr int kLookups = 100000;

struct Tree {
  std::string Root;                    // unpacked tree on the host
  std::string PakPath;                 // the same tree as a pak
  std::string ZipPath;                 // as a stored zip ("" when the zip tool is absent)
  std::string MountPoint;              // where the pak is mounted read-only
  std::vector<std::string> Paths;      // relative paths of all files
  std::vector<std::string> PakUrls;    // pak:// URL of every file
  std::vector<std::string> HostPaths;  // host path of every file
  // The stat cases' random paths, the same on every side: even ones name an
  // existing file, odd ones a missing file beside it.
  struct Lookup {
    std::string PakUrl;    // through the mounted pak
    std::string HostPath;  // absolute host path
    std::string Relative;  // relative to the tree's root (fstatat, PhysicsFS)
  };
  std::vector<Lookup> Lookups;
  // The read cases' orders, as indexes of Paths: by number, and as the
  // mounted archive lists its directories (each directory's files together).
  std::vector<std::size_t> Orders[2];
  double CopyInSeconds = 0;
};

std::string gBase;

void RemoveBase() {
  if (gBase.empty()) return;
  const std::string command = "rm -rf '" + gBase + "'";
  if (std::system(command.c_str()) != 0)
    std::fprintf(stderr, "could not remove %s\n", gBase.c_str());
}

const std::string& Base() {
  if (gBase.empty()) {
    char pattern[] = "/tmp/bw_bench_vfs_api_XXXXXX";
    gBase = mkdtemp(pattern);
    std::atexit(RemoveBase);
  }
  return gBase;
}

void DropFromPageCache(const std::string& path) {
  const int descriptor = open(path.c_str(), O_RDONLY);
  if (descriptor < 0) return;
  posix_fadvise(descriptor, 0, 0, POSIX_FADV_DONTNEED);
  close(descriptor);
}

// Both sides start with their bytes in the page cache, put there the way a
// game's files get there: by reading them. What writing the trees left in
// the cache is dropped first, then every file of the unpacked tree and the
// whole archive are read once before anything is timed. (The archive was
// written a small file at a time, and the kernel keeps bytes written so in
// small pieces, which made a read from the archive about a quarter slower
// than after the archive was read back, as it is after a game reads it from
// the disk; a loose file of a page or less is kept the same either way.)
// Names and metadata stay cached on both sides.
void WarmPageCache(const Tree& tree) {
  const int base = open(tree.Root.c_str(), O_RDONLY | O_DIRECTORY);
  // Written pages can be dropped only once they are on the disk.
  if (base >= 0) {
    syncfs(base);
    close(base);
  }
  for (const std::string& path : tree.HostPaths) DropFromPageCache(path);
  DropFromPageCache(tree.PakPath);
  std::vector<char> buffer(1 << 16);
  for (const std::string& path : tree.HostPaths) {
    const int descriptor = open(path.c_str(), O_RDONLY);
    if (descriptor < 0) continue;
    while (read(descriptor, buffer.data(), buffer.size()) > 0) {
    }
    close(descriptor);
  }
  const int archive = open(tree.PakPath.c_str(), O_RDONLY);
  if (archive < 0) return;
  while (read(archive, buffer.data(), buffer.size()) > 0) {
  }
  close(archive);
}

// The files below url as bwfReadDir gives them, a directory's files before
// its subdirectories' (as indexes by relative path).
void ListInArchiveOrder(const std::string& url, const std::string& relative,
                        const std::map<std::string, std::size_t>& indexOf,
                        std::vector<std::size_t>& order) {
  bwfDIR* listing = bwfOpenDir(url.c_str());
  if (!listing) return;
  std::vector<std::string> subdirectories;
  while (bwfStatInfo* entry = bwfReadDir(listing)) {
    const std::string path = relative.empty() ? entry->Name : relative + "/" + entry->Name;
    if (entry->Type == 2) {
      subdirectories.push_back(path);
      continue;
    }
    auto found = indexOf.find(path);
    if (found != indexOf.end()) order.push_back(found->second);
  }
  bwfCloseDir(listing);
  for (const std::string& path : subdirectories)
    ListInArchiveOrder(url + "/" + path.substr(path.rfind('/') + 1), path, indexOf, order);
}

const Tree& GetTree(int shapeIndex) {
  static std::map<int, Tree> trees;
  auto found = trees.find(shapeIndex);
  if (found != trees.end()) return found->second;
  const TreeShape& shape = kShapes[shapeIndex];
  Tree& tree = trees[shapeIndex];
  const std::string base = Base() + "/" + shape.Name;
  tree.Root = base + "/tree";
  tree.PakPath = base + "/tree.pak";
  tree.MountPoint = std::string("/bwbench/") + shape.Name;
  mkdir(base.c_str(), 0755);
  mkdir(tree.Root.c_str(), 0755);

  std::mt19937 random(42);
  std::vector<char> bytes(shape.MaxSize + 1);
  for (char& c : bytes) c = static_cast<char>(random());
  for (int d = 0; d < shape.Directories; ++d) {
    mkdir((tree.Root + "/dir" + std::to_string(d)).c_str(), 0755);
  }
  for (int f = 0; f < shape.Files; ++f) {
    const std::string relative =
        "dir" + std::to_string(f % shape.Directories) + "/file" + std::to_string(f) + ".dat";
    const std::size_t size = shape.MinSize + random() % (shape.MaxSize - shape.MinSize + 1);
    std::FILE* out = std::fopen((tree.Root + "/" + relative).c_str(), "wb");
    std::fwrite(bytes.data(), 1, size, out);
    std::fclose(out);
    tree.Paths.push_back(relative);
    tree.PakUrls.push_back("pak://" + tree.MountPoint + "/tree/" + relative);
    tree.HostPaths.push_back(tree.Root + "/" + relative);
  }

  const std::string plainPak = "plain://" + tree.PakPath;
  bwfCreatePak(plainPak.c_str(), 0, nullptr, nullptr, 0, 0);
  const std::string building = tree.MountPoint + "-build";
  bwfMount(("pak://" + tree.PakPath).c_str(), building.c_str(), 1);
  const auto start = std::chrono::steady_clock::now();
  if (bwfCopy(("plain://" + tree.Root).c_str(), ("pak://" + building + "/").c_str(),
              bwfGF_recursive) != 0) {
    std::fprintf(stderr, "copying the tree into the pak failed\n");
  }
  tree.CopyInSeconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  bwfUmount(building.c_str(), 0);
  // The copy put the tree into the archive's root as "tree".
  if (bwfMount(("pak://" + tree.PakPath).c_str(), tree.MountPoint.c_str(), 0) != 0) {
    std::fprintf(stderr, "mounting %s failed\n", tree.PakPath.c_str());
  }

  if (std::system("command -v zip > /dev/null 2>&1") == 0) {
    tree.ZipPath = base + "/tree.zip";
    const std::string command = "cd '" + tree.Root + "' && zip -0 -r -q '" + tree.ZipPath + "' .";
    if (std::system(command.c_str()) != 0) tree.ZipPath.clear();
  }
  for (std::size_t index = 0; index < tree.Paths.size(); ++index) tree.Orders[0].push_back(index);
  std::map<std::string, std::size_t> indexOf;
  for (std::size_t index = 0; index < tree.Paths.size(); ++index)
    indexOf[tree.Paths[index]] = index;
  ListInArchiveOrder("pak://" + tree.MountPoint + "/tree", "", indexOf, tree.Orders[1]);
  for (int i = 0; i < kLookups; ++i) {
    const std::string relative =
        tree.Paths[random() % tree.Paths.size()] + (i % 2 == 0 ? "" : ".missing");
    tree.Lookups.push_back(
        {"pak://" + tree.MountPoint + "/tree/" + relative, tree.Root + "/" + relative, relative});
  }
  WarmPageCache(tree);
  return tree;
}

const char* ShapeLabel(const benchmark::State& state) { return kShapes[state.range(0)].Name; }

// ---- stat of random paths ---------------------------------------------------
//
// Fair because every side answers the same question for the same 100,000
// random paths in the same order, half of them missing: bwfStat through the
// public API on a pak:// URL (parsing included), the host's stat(2) by
// absolute path and, often cheaper, fstatat relative to an open descriptor
// of the tree's root (the kernel then walks two parts where our URL has
// five), and PHYSFS_stat on the stored zip. All
// metadata is in memory on every side (dentry and inode caches are warm
// after the tree was written and read), ours too: the path index a mounted
// archive makes on its first lookup is made in the runs that size the
// iteration count, before anything reported (bench_pak's BM_PakFirstStat
// times it). The 1,000,000-file tree is stat-only.

// Counts the found paths so a failed lookup of an existing one shows.
void CountFound(benchmark::State& state, std::size_t found, std::size_t done) {
  state.SetItemsProcessed(state.iterations());
  state.counters["found_share"] = done ? double(found) / double(done) : 0.0;
  state.SetLabel(ShapeLabel(state));
}

void BM_Stat_Bwf(benchmark::State& state) {
  const Tree& tree = GetTree(static_cast<int>(state.range(0)));
  std::size_t next = 0, found = 0, done = 0;
  bwfStatInfo info;
  for (auto _ : state) {
    found += bwfStat(tree.Lookups[next].PakUrl.c_str(), &info) == 0;
    benchmark::DoNotOptimize(info.Size);
    if (++next == tree.Lookups.size()) next = 0;
    ++done;
  }
  CountFound(state, found, done);
}
BENCHMARK(BM_Stat_Bwf)->DenseRange(0, 2);

void BM_Stat_Posix(benchmark::State& state) {
  const Tree& tree = GetTree(static_cast<int>(state.range(0)));
  std::size_t next = 0, found = 0, done = 0;
  struct stat status;
  for (auto _ : state) {
    found += stat(tree.Lookups[next].HostPath.c_str(), &status) == 0;
    benchmark::DoNotOptimize(status.st_size);
    if (++next == tree.Lookups.size()) next = 0;
    ++done;
  }
  CountFound(state, found, done);
}
BENCHMARK(BM_Stat_Posix)->DenseRange(0, 2);

void BM_Stat_PosixAt(benchmark::State& state) {
  const Tree& tree = GetTree(static_cast<int>(state.range(0)));
  const int root = open(tree.Root.c_str(), O_RDONLY | O_DIRECTORY);
  if (root < 0) {
    state.SkipWithError("cannot open the tree's root");
    return;
  }
  std::size_t next = 0, found = 0, done = 0;
  struct stat status;
  for (auto _ : state) {
    found += fstatat(root, tree.Lookups[next].Relative.c_str(), &status, 0) == 0;
    benchmark::DoNotOptimize(status.st_size);
    if (++next == tree.Lookups.size()) next = 0;
    ++done;
  }
  close(root);
  CountFound(state, found, done);
}
BENCHMARK(BM_Stat_PosixAt)->DenseRange(0, 2);

// ---- listing of the whole tree ------------------------------------------------

std::size_t ListThroughApi(const std::string& url) {
  bwfDIR* listing = bwfOpenDir(url.c_str());
  if (!listing) return 0;
  std::size_t entries = 0;
  std::vector<std::string> subdirectories;
  while (bwfStatInfo* entry = bwfReadDir(listing)) {
    ++entries;
    benchmark::DoNotOptimize(entry->Size);
    if (entry->Type == 2) subdirectories.push_back(url + "/" + entry->Name);
  }
  bwfCloseDir(listing);
  for (const std::string& subdirectory : subdirectories) entries += ListThroughApi(subdirectory);
  return entries;
}

void BM_List_Bwf(benchmark::State& state) {
  const Tree& tree = GetTree(static_cast<int>(state.range(0)));
  const std::string root = "pak://" + tree.MountPoint + "/tree";
  std::size_t entries = 0;
  for (auto _ : state) entries = ListThroughApi(root);
  state.counters["entries"] = static_cast<double>(entries);
  state.SetLabel(ShapeLabel(state));
}
BENCHMARK(BM_List_Bwf)->DenseRange(0, 1)->Unit(benchmark::kMillisecond);

std::size_t ListWithReaddirAndStat(const std::string& path) {
  DIR* directory = opendir(path.c_str());
  if (!directory) return 0;
  std::size_t entries = 0;
  std::vector<std::string> subdirectories;
  while (dirent* entry = readdir(directory)) {
    if (entry->d_name[0] == '.' &&
        (entry->d_name[1] == 0 || (entry->d_name[1] == '.' && entry->d_name[2] == 0))) {
      continue;
    }
    struct stat status;
    if (fstatat(dirfd(directory), entry->d_name, &status, 0) != 0) continue;
    ++entries;
    benchmark::DoNotOptimize(status.st_size);
    if (S_ISDIR(status.st_mode)) subdirectories.push_back(path + "/" + entry->d_name);
  }
  closedir(directory);
  for (const std::string& subdirectory : subdirectories) {
    entries += ListWithReaddirAndStat(subdirectory);
  }
  return entries;
}

void BM_List_PosixReaddirStat(benchmark::State& state) {
  const Tree& tree = GetTree(static_cast<int>(state.range(0)));
  std::size_t entries = 0;
  for (auto _ : state) entries = ListWithReaddirAndStat(tree.Root);
  state.counters["entries"] = static_cast<double>(entries);
  state.SetLabel(ShapeLabel(state));
}
BENCHMARK(BM_List_PosixReaddirStat)->DenseRange(0, 1)->Unit(benchmark::kMillisecond);

// ---- open + read + close of every file ------------------------------------------
//
// Fair because both sides start from the name and do the same work per file,
// for the same files in the same order: bwfOpen of the pak:// URL (parsing
// and lookup included), one bwfRead of up to 4 KB, bwfClose, against open(2)
// by absolute path or, often cheaper, openat relative to an open descriptor
// of the tree's root, one read(2) of up to 4 KB and close(2). Both trees are
// in the page cache alike (WarmPageCache).
//
// Two orders, the same on every side. "numbered": file 0, 1, 2, ..., as a
// program that knows its files by number might load them. It is the worst
// order for the archive and kept as it is: consecutive files lie in
// different directories, and the copy that built the archive stored each
// directory's files together (about 200 KB of them at 100,000 files), the
// directories and the files in each in the host's listing order, so each
// read lands in another directory's stretch and none can be served from
// bytes read before (one pread(2) per file). "listed": directory by
// directory, each directory's files in the order bwfReadDir gives them (not
// the order they are stored in), as a program that loads whole directories
// reads them. The loose files are an inode each, which no order favours.

const char* kOrderNames[] = {"numbered", "listed"};

const std::vector<std::size_t>& ReadOrder(const Tree& tree, benchmark::State& state) {
  state.SetLabel(std::string(ShapeLabel(state)) + " " + kOrderNames[state.range(1)]);
  return tree.Orders[state.range(1)];
}

void ReadCaseArguments(benchmark::internal::Benchmark* benchmark) {
  benchmark->ArgsProduct({{0, 1}, {0, 1}})->Unit(benchmark::kMillisecond);
}

void BM_ReadAll_Bwf(benchmark::State& state) {
  const Tree& tree = GetTree(static_cast<int>(state.range(0)));
  const std::vector<std::size_t>& order = ReadOrder(tree, state);
  char buffer[kMaxSize];
  for (auto _ : state) {
    for (std::size_t index : order) {
      bwfFILE* stream = bwfOpen(tree.PakUrls[index].c_str(), "rb");
      if (!stream) {
        state.SkipWithError("bwfOpen failed");
        break;
      }
      benchmark::DoNotOptimize(bwfRead(buffer, 1, sizeof buffer, stream));
      bwfClose(stream);
    }
  }
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(order.size()));
}
BENCHMARK(BM_ReadAll_Bwf)->Apply(ReadCaseArguments);

void BM_ReadAll_Posix(benchmark::State& state) {
  const Tree& tree = GetTree(static_cast<int>(state.range(0)));
  const std::vector<std::size_t>& order = ReadOrder(tree, state);
  char buffer[kMaxSize];
  for (auto _ : state) {
    for (std::size_t index : order) {
      const int descriptor = open(tree.HostPaths[index].c_str(), O_RDONLY);
      if (descriptor < 0) {
        state.SkipWithError("open failed");
        break;
      }
      benchmark::DoNotOptimize(read(descriptor, buffer, sizeof buffer));
      close(descriptor);
    }
  }
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(order.size()));
}
BENCHMARK(BM_ReadAll_Posix)->Apply(ReadCaseArguments);

void BM_ReadAll_PosixAt(benchmark::State& state) {
  const Tree& tree = GetTree(static_cast<int>(state.range(0)));
  const std::vector<std::size_t>& order = ReadOrder(tree, state);
  const int root = open(tree.Root.c_str(), O_RDONLY | O_DIRECTORY);
  if (root < 0) {
    state.SkipWithError("cannot open the tree's root");
    return;
  }
  char buffer[kMaxSize];
  for (auto _ : state) {
    for (std::size_t index : order) {
      const int descriptor = openat(root, tree.Paths[index].c_str(), O_RDONLY);
      if (descriptor < 0) {
        state.SkipWithError("openat failed");
        break;
      }
      benchmark::DoNotOptimize(read(descriptor, buffer, sizeof buffer));
      close(descriptor);
    }
  }
  close(root);
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(order.size()));
}
BENCHMARK(BM_ReadAll_PosixAt)->Apply(ReadCaseArguments);

// ---- copy of the whole tree out to the host ----------------------------------------

std::string FreshOutput(const char* tag) {
  static int counter = 0;
  return Base() + "/out-" + tag + "-" + std::to_string(++counter);
}

void RemoveOutput(const std::string& path) {
  const std::string command = "rm -rf '" + path + "'";
  if (std::system(command.c_str()) != 0)
    std::fprintf(stderr, "could not remove %s\n", path.c_str());
}

void BM_CopyOut_Bwf(benchmark::State& state) {
  const Tree& tree = GetTree(static_cast<int>(state.range(0)));
  const std::string source = "pak://" + tree.MountPoint + "/tree";
  for (auto _ : state) {
    state.PauseTiming();
    const std::string target = FreshOutput("bwf");
    state.ResumeTiming();
    if (bwfCopy(source.c_str(), ("plain://" + target).c_str(), bwfGF_recursive) != 0) {
      state.SkipWithError("bwfCopy failed");
    }
    state.PauseTiming();
    RemoveOutput(target);
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(tree.Paths.size()));
  state.SetLabel(ShapeLabel(state));
}
BENCHMARK(BM_CopyOut_Bwf)
    ->DenseRange(0, 1)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3)
    ->UseRealTime();

void BM_CopyOut_CpR(benchmark::State& state) {
  const Tree& tree = GetTree(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    state.PauseTiming();
    const std::string target = FreshOutput("cp");
    const std::string command = "cp -r '" + tree.Root + "' '" + target + "'";
    state.ResumeTiming();
    if (std::system(command.c_str()) != 0) state.SkipWithError("cp -r failed");
    state.PauseTiming();
    RemoveOutput(target);
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(tree.Paths.size()));
  state.SetLabel(ShapeLabel(state));
}
BENCHMARK(BM_CopyOut_CpR)
    ->DenseRange(0, 1)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3)
    ->UseRealTime();

// Reported once: the copy that built the archive (host tree into a writable pak).
void BM_CopyIn_BwfOnce(benchmark::State& state) {
  const Tree& tree = GetTree(static_cast<int>(state.range(0)));
  for (auto _ : state) state.SetIterationTime(tree.CopyInSeconds);
  state.SetLabel(ShapeLabel(state));
}
BENCHMARK(BM_CopyIn_BwfOnce)
    ->DenseRange(0, 1)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->UseManualTime();

#if BW_HAVE_PHYSFS

class PhysfsZip {
 public:
  explicit PhysfsZip(const Tree& tree) {
    if (tree.ZipPath.empty()) return;
    if (!PHYSFS_isInit() && !PHYSFS_init(nullptr)) return;
    Mounted = PHYSFS_mount(tree.ZipPath.c_str(), "/", 0) != 0;
    Path = tree.ZipPath;
  }
  ~PhysfsZip() {
    if (Mounted) PHYSFS_unmount(Path.c_str());
  }
  bool Mounted = false;
  std::string Path;
};

void BM_Stat_Physfs(benchmark::State& state) {
  const Tree& tree = GetTree(static_cast<int>(state.range(0)));
  PhysfsZip zip(tree);
  if (!zip.Mounted) {
    state.SkipWithError("no zip of the tree");
    return;
  }
  std::size_t next = 0, found = 0, done = 0;
  PHYSFS_Stat status;
  for (auto _ : state) {
    found += PHYSFS_stat(tree.Lookups[next].Relative.c_str(), &status) != 0;
    benchmark::DoNotOptimize(status.filesize);
    if (++next == tree.Lookups.size()) next = 0;
    ++done;
  }
  CountFound(state, found, done);
}
// PhysicsFS is slow on big zips (its 100,000-file mount takes seconds), so
// it is left out at 1,000,000 files.
BENCHMARK(BM_Stat_Physfs)->DenseRange(0, 1);

struct PhysfsListing {
  std::size_t Entries = 0;
};

PHYSFS_EnumerateCallbackResult CountEntry(void* data, const char* origin, const char* name) {
  auto* listing = static_cast<PhysfsListing*>(data);
  const std::string path = std::string(origin) + (origin[0] && origin[1] ? "/" : "") + name;
  PHYSFS_Stat status;
  if (!PHYSFS_stat(path.c_str(), &status)) return PHYSFS_ENUM_ERROR;
  ++listing->Entries;
  if (status.filetype == PHYSFS_FILETYPE_DIRECTORY) {
    PHYSFS_enumerate(path.c_str(), CountEntry, data);
  }
  return PHYSFS_ENUM_OK;
}

void BM_List_Physfs(benchmark::State& state) {
  const Tree& tree = GetTree(static_cast<int>(state.range(0)));
  PhysfsZip zip(tree);
  if (!zip.Mounted) {
    state.SkipWithError("no zip of the tree");
    return;
  }
  PhysfsListing listing;
  for (auto _ : state) {
    listing.Entries = 0;
    PHYSFS_enumerate("/", CountEntry, &listing);
  }
  state.counters["entries"] = static_cast<double>(listing.Entries);
  state.SetLabel(ShapeLabel(state));
}
BENCHMARK(BM_List_Physfs)->DenseRange(0, 1)->Unit(benchmark::kMillisecond);

void BM_ReadAll_Physfs(benchmark::State& state) {
  const Tree& tree = GetTree(static_cast<int>(state.range(0)));
  PhysfsZip zip(tree);
  if (!zip.Mounted) {
    state.SkipWithError("no zip of the tree");
    return;
  }
  const std::vector<std::size_t>& order = ReadOrder(tree, state);
  char buffer[kMaxSize];
  for (auto _ : state) {
    for (std::size_t index : order) {
      PHYSFS_File* file = PHYSFS_openRead(tree.Paths[index].c_str());
      if (!file) {
        state.SkipWithError("PHYSFS_openRead failed");
        break;
      }
      benchmark::DoNotOptimize(PHYSFS_readBytes(file, buffer, sizeof buffer));
      PHYSFS_close(file);
    }
  }
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(order.size()));
}
BENCHMARK(BM_ReadAll_Physfs)->Apply(ReadCaseArguments);

#endif

}  // namespace

BENCHMARK_MAIN();
