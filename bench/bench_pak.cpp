// Pak archives through the public file API against the host file system and,
// where found, PhysicsFS on a stored zip of the same tree: mount (in a long
// running process and as the first mount of a new process, beside a plain
// read of the archive's tree), stat of existing and missing paths, open +
// read + close of every file by name, reads of big files, and the memory a
// mounted tree keeps per entry.
//
// Trees: 10,000 and 100,000 small files (100 B to 4 KB) over 100 and 1,000
// directories, 16 files of 4 MB, and 1,000,000 tiny files (0 to 256 B) over
// 10,000 directories for the mount and stat cases. They are made once per
// run in a temporary directory (unpacked, as a pak, and as a stored zip made
// by the Debian zip tool when present), and removed at exit.
//
// Page cache: both sides write each file's bytes with one write of the whole
// file, so the page cache holds them alike (written in pieces of different
// sizes, the same bytes read up to three times slower on one side than on
// the other), and both are read once before timing.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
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

enum ShapeIndex { kSmall10k, kSmall100k, kBig16, kTiny1M };
const TreeShape kShapes[] = {{"small10k", 10000, 100, 100, 4096},
                             {"small100k", 100000, 1000, 100, 4096},
                             {"big16", 16, 1, 4 << 20, 4 << 20},
                             {"tiny1M", 1000000, 10000, 0, 256}};

struct Tree {
  std::string Root;                // unpacked tree
  std::string PakPath;             // the same tree as a pak
  std::string ZipPath;             // as a stored zip ("" when zip is absent)
  std::string MountPoint;          // where the pak stays mounted read-only
  std::vector<std::string> Paths;  // relative paths of all files
  std::vector<std::size_t> Sizes;
  std::vector<std::string> PakUrls;    // pak:// URL of every file
  std::vector<std::string> HostPaths;  // absolute host path of every file
  // 100,000 random paths: even ones exist, odd ones are missing files
  // beside existing ones; the same list on every side.
  std::vector<std::string> Lookups;  // relative to the tree's root
  std::vector<std::string> LookupUrls;
  std::vector<std::string> LookupHostPaths;
  std::size_t NameBytes = 0;  // bytes of all names, terminators included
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

void ReadWhole(const std::string& path, std::vector<char>& buffer) {
  int descriptor = open(path.c_str(), O_RDONLY);
  if (descriptor < 0) return;
  while (read(descriptor, buffer.data(), buffer.size()) > 0) {
  }
  close(descriptor);
}

// Both sides are read once before anything is timed, so neither waits for
// the disk.
void WarmPageCache(const Tree& tree) {
  std::vector<char> buffer(1 << 20);
  for (const std::string& path : tree.HostPaths) ReadWhole(path, buffer);
  ReadWhole(tree.PakPath, buffer);
  if (!tree.ZipPath.empty()) ReadWhole(tree.ZipPath, buffer);
}

const Tree& GetTree(int shapeIndex) {
  static std::map<int, Tree> trees;
  auto found = trees.find(shapeIndex);
  if (found != trees.end()) return found->second;
  const TreeShape& shape = kShapes[shapeIndex];
  Tree& tree = trees[shapeIndex];
  std::string base = Base() + "/" + shape.Name;
  tree.Root = base + "/tree";
  tree.PakPath = base + "/tree.pak";
  tree.MountPoint = std::string("/benchpak/") + shape.Name;
  mkdir(base.c_str(), 0755);
  mkdir(tree.Root.c_str(), 0755);
  std::mt19937 random(42);
  std::vector<char> buffer(shape.MaxSize + 1);
  for (char& c : buffer) c = static_cast<char>(random());

  bwfCreatePak(("plain://" + tree.PakPath).c_str(), 0, nullptr, nullptr, 0, 0);
  URLInfo location(tree.PakPath.c_str());
  auto archive = std::make_unique<PakArchive>(location);
  URLInfo mountPoint("/bench-build");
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
    int out = open((tree.Root + "/" + relative).c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (size > 0 && write(out, buffer.data(), size) != static_cast<ssize_t>(size))
      std::fprintf(stderr, "writing %s failed\n", relative.c_str());
    close(out);
    PakDirectory* parent = SubdirectoryOf(archive->Root, dir);
    auto* file = new PakFile(parent, name.c_str());
    parent->FileTable->Insert(file);
    bwfFILE* stream = file->Open(bwfOM_write);
    if (size > 0) file->Write(buffer.data(), 1, size, 0);
    file->Close(stream);
    delete stream;
    tree.Paths.push_back(relative);
    tree.Sizes.push_back(size);
    tree.PakUrls.push_back("pak://" + tree.MountPoint + "/" + relative);
    tree.HostPaths.push_back(tree.Root + "/" + relative);
    tree.NameBytes += name.size() + 1;
    ++tree.Entries;
  }
  archive->Umount(0);
  archive.reset();

  if (shapeIndex != kTiny1M && std::system("command -v zip > /dev/null 2>&1") == 0) {
    tree.ZipPath = base + "/tree.zip";
    std::string command = "cd '" + tree.Root + "' && zip -0 -r -q '" + tree.ZipPath + "' .";
    if (std::system(command.c_str()) != 0) tree.ZipPath.clear();
  }
  for (int i = 0; i < 100000; ++i) {
    std::string relative = tree.Paths[random() % tree.Paths.size()] + (i % 2 ? ".missing" : "");
    tree.LookupUrls.push_back("pak://" + tree.MountPoint + "/" + relative);
    tree.LookupHostPaths.push_back(tree.Root + "/" + relative);
    tree.Lookups.push_back(relative);
  }
  WarmPageCache(tree);
  if (bwfMount(("pak://" + tree.PakPath).c_str(), tree.MountPoint.c_str(), 0) != 0)
    std::fprintf(stderr, "mounting %s failed\n", tree.PakPath.c_str());
  return tree;
}

const char* Label(const benchmark::State& state) { return kShapes[state.range(0)].Name; }

// ---- mount ----------------------------------------------------------------
//
// Fair because both sides do the whole mount through their public API
// (bwfMount: open, header, the whole tree read and checked; PHYSFS_mount:
// open and the zip's central directory read) from the page cache. Only the
// mount is timed; the unmount, which releases the tree, is not.

void BM_PakMount(benchmark::State& state) {
  const Tree& tree = GetTree(static_cast<int>(state.range(0)));
  const std::string source = "pak://" + tree.PakPath;
  const std::string mountPoint = std::string("/benchmount/") + Label(state);
  for (auto _ : state) {
    if (bwfMount(source.c_str(), mountPoint.c_str(), 0) != 0) state.SkipWithError("mount failed");
    state.PauseTiming();
    bwfUmount(mountPoint.c_str(), 0);
    state.ResumeTiming();
  }
  state.SetLabel(Label(state));
  state.counters["entries"] = static_cast<double>(tree.Entries);
}
BENCHMARK(BM_PakMount)
    ->Arg(kSmall10k)
    ->Arg(kSmall100k)
    ->Arg(kBig16)
    ->Arg(kTiny1M)
    ->Unit(benchmark::kMillisecond);

// The first mount of a process, where the heap has nothing freed to reuse,
// measured in a new process (this program run with --first-mount), beside a
// plain read(2) of the archive's tree (from the tree offset to the end of
// the file) into a new buffer in that same process: the least any mount has
// to do with the file's bytes. The same process reports the memory the
// mounted tree keeps (resident pages).
//
// Fair because both sides start in the same fresh process from the same
// page cache and both take fresh memory from the kernel: the read's buffer
// is a new mapping (larger than the C library keeps in its heap) that the
// read fills, the mount's tree is made in new memory. Whichever goes first
// leaves the other the file's bytes in the processor's cache and pages just
// given back to the kernel, so the order alternates from one run to the
// next. The read into a new buffer pays a page fault for every page it
// fills, as the mount pays for the tree it builds; the piecewise read after
// both (mount_per_piecewise_read) is the bytes' cost alone.
constexpr const char* kFirstMountOption = "--first-mount";

// The process's resident memory: what a mounted tree keeps, however it was
// allocated (heap or mapped blocks).
double ResidentBytes() {
  long pages = 0, resident = 0;
  std::FILE* statm = std::fopen("/proc/self/statm", "r");
  if (statm == nullptr) return 0;
  if (std::fscanf(statm, "%ld %ld", &pages, &resident) != 2) resident = 0;
  std::fclose(statm);
  return static_cast<double>(resident) * static_cast<double>(sysconf(_SC_PAGESIZE));
}

double NanosecondsSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - start).count();
}

// The tree offset of an archive: its header field at byte 93.
bool TreeRegion(int descriptor, off_t& offset, std::size_t& size) {
  unsigned char offsetBytes[4] = {};
  struct stat status;
  if (descriptor < 0 || pread(descriptor, offsetBytes, 4, 93) != 4 || fstat(descriptor, &status))
    return false;
  offset = offsetBytes[0] | offsetBytes[1] << 8 | offsetBytes[2] << 16 |
           static_cast<off_t>(offsetBytes[3]) << 24;
  size = static_cast<std::size_t>(status.st_size - offset);
  return true;
}

// Reads the tree region in 120 KB pieces into one buffer used again, as the
// mount's reader does: the cheapest pass over the bytes, keeping none of
// them; the time taken, or -1. Beside it the mount is also charged for the
// memory it fills, which this read does not touch.
double ReadTreeRegionInPieces(const char* pakPath) {
  int descriptor = open(pakPath, O_RDONLY);
  off_t treeOffset = 0;
  std::size_t treeSize = 0;
  if (!TreeRegion(descriptor, treeOffset, treeSize)) return -1;
  static char piece[120 << 10];
  auto start = std::chrono::steady_clock::now();
  std::size_t got = 0;
  while (got < treeSize) {
    ssize_t part = pread(descriptor, piece, std::min(sizeof piece, treeSize - got),
                         treeOffset + static_cast<off_t>(got));
    if (part <= 0) break;
    benchmark::DoNotOptimize(piece[part / 2]);
    got += static_cast<std::size_t>(part);
  }
  double elapsed = NanosecondsSince(start);
  close(descriptor);
  return got == treeSize ? elapsed : -1;
}

// Reads the tree region into a new buffer; the time taken, or -1.
double ReadTreeRegion(const char* pakPath) {
  int descriptor = open(pakPath, O_RDONLY);
  off_t treeOffset = 0;
  std::size_t treeSize = 0;
  if (!TreeRegion(descriptor, treeOffset, treeSize)) return -1;
  auto start = std::chrono::steady_clock::now();
  char* tree = static_cast<char*>(std::malloc(treeSize));
  std::size_t got = 0;
  while (got < treeSize) {
    ssize_t part = pread(descriptor, tree + got, treeSize - got, treeOffset + got);
    if (part <= 0) break;
    got += static_cast<std::size_t>(part);
  }
  double elapsed = NanosecondsSince(start);
  benchmark::DoNotOptimize(tree[got / 2]);
  std::free(tree);
  close(descriptor);
  return got == treeSize ? elapsed : -1;
}

// mountFirst: whether the mount goes before the read.
int FirstMountChild(const char* pakPath, bool mountFirst) {
  const std::string source = std::string("pak://") + pakPath;
  double readNs = mountFirst ? 0 : ReadTreeRegion(pakPath);
  double residentBefore = ResidentBytes();
  auto mountStart = std::chrono::steady_clock::now();
  int result = bwfMount(source.c_str(), "/first", 0);
  double mountNs = NanosecondsSince(mountStart);
  double residentAfter = ResidentBytes();
  if (mountFirst) readNs = ReadTreeRegion(pakPath);
  double piecesNs = ReadTreeRegionInPieces(pakPath);
  if (result != 0 || readNs < 0 || piecesNs < 0) return 1;
  std::printf("%.0f %.0f %.0f %.0f\n", mountNs, readNs, residentAfter - residentBefore, piecesNs);
  return 0;
}

struct FirstMount {
  double MountNs = 0, ReadNs = 0, HeapBytes = 0, PiecesNs = 0;
};

// Runs this program again in a fresh process with the given option and two
// arguments; what it printed, or false when it failed.
bool RunFreshProcess(const char* option, const std::string& first, const std::string& second,
                     std::string& printed) {
  int pipeEnds[2];
  if (pipe(pipeEnds) != 0) return false;
  pid_t child = fork();
  if (child == 0) {
    dup2(pipeEnds[1], 1);
    close(pipeEnds[0]);
    close(pipeEnds[1]);
    execl("/proc/self/exe", "bench_pak", option, first.c_str(), second.c_str(),
          static_cast<char*>(nullptr));
    _exit(127);
  }
  close(pipeEnds[1]);
  char text[128] = {};
  std::size_t length = 0;
  ssize_t part;
  while (length < sizeof text - 1 &&
         (part = read(pipeEnds[0], text + length, sizeof text - 1 - length)) > 0)
    length += static_cast<std::size_t>(part);
  close(pipeEnds[0]);
  int status = 0;
  waitpid(child, &status, 0);
  printed.assign(text, length);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

bool RunFirstMountChild(const std::string& pakPath, bool mountFirst, FirstMount& result) {
  std::string printed;
  return RunFreshProcess(kFirstMountOption, pakPath, mountFirst ? "mount-first" : "read-first",
                         printed) &&
         std::sscanf(printed.c_str(), "%lf %lf %lf %lf", &result.MountNs, &result.ReadNs,
                     &result.HeapBytes, &result.PiecesNs) == 4;
}

void BM_PakMountFirstInProcess(benchmark::State& state) {
  const Tree& tree = GetTree(static_cast<int>(state.range(0)));
  double mountTotal = 0, readTotal = 0, heapBytes = 0, piecesTotal = 0;
  bool mountFirst = false;
  for (auto _ : state) {
    FirstMount measured;
    mountFirst = !mountFirst;
    if (!RunFirstMountChild(tree.PakPath, mountFirst, measured)) {
      state.SkipWithError("the first-mount process failed");
      break;
    }
    state.SetIterationTime(measured.MountNs * 1e-9);
    mountTotal += measured.MountNs;
    readTotal += measured.ReadNs;
    piecesTotal += measured.PiecesNs;
    heapBytes = measured.HeapBytes;
  }
  state.SetLabel(Label(state));
  state.counters["tree_read_ms"] = readTotal * 1e-6 / static_cast<double>(state.iterations());
  state.counters["mount_per_tree_read"] = readTotal > 0 ? mountTotal / readTotal : 0;
  state.counters["mount_per_piecewise_read"] = piecesTotal > 0 ? mountTotal / piecesTotal : 0;
  // The memory a mounted tree keeps (resident pages after the mount less before).
  state.counters["bytes_per_entry_beyond_names"] =
      (heapBytes - static_cast<double>(tree.NameBytes)) / static_cast<double>(tree.Entries);
}
BENCHMARK(BM_PakMountFirstInProcess)
    ->Arg(kSmall10k)
    ->Arg(kSmall100k)
    ->Arg(kTiny1M)
    ->Iterations(6)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

// ---- stat of random paths -------------------------------------------------
//
// Fair because every side answers the same 100,000 random paths, half of
// them missing, through its public API: bwfStat of a pak:// URL (parsing
// included), stat(2) by absolute path, fstatat relative to an open
// descriptor of the tree's root, PHYSFS_stat on the zip. The metadata of
// every side is in memory. Our lookups go through the archive's path index,
// which the first lookup after a mount makes: BM_PakStat pays for it once,
// in its first iteration, and BM_PakFirstStat times it on its own.

void Finish(benchmark::State& state, std::size_t count, std::size_t found) {
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * count));
  state.counters["found_share"] =
      static_cast<double>(found) / static_cast<double>(state.iterations() * count);
  state.SetLabel(Label(state));
}

void BM_PakStat(benchmark::State& state) {
  const Tree& tree = GetTree(static_cast<int>(state.range(0)));
  std::size_t found = 0;
  bwfStatInfo info;
  for (auto _ : state)
    for (const std::string& url : tree.LookupUrls) found += bwfStat(url.c_str(), &info) == 0;
  Finish(state, tree.LookupUrls.size(), found);
}
BENCHMARK(BM_PakStat)->Arg(kSmall10k)->Arg(kSmall100k)->Arg(kTiny1M)->Unit(benchmark::kMillisecond);

// The first bwfStat after a mount, which makes the path index (the mount is
// not timed), and the resident memory the 100,000 lookups then leave behind
// per entry of the tree (the index and whatever else lookups make), each in
// a new process (this program run with --first-stat), whose heap has no
// freed memory to reuse.
constexpr const char* kFirstStatOption = "--first-stat";

int FirstStatChild(const char* pakPath, const char* lookupsPath) {
  std::vector<std::string> urls;
  std::FILE* list = std::fopen(lookupsPath, "r");
  if (list == nullptr) return 1;
  char line[512];
  while (std::fgets(line, sizeof line, list) != nullptr) {
    line[std::strcspn(line, "\n")] = '\0';
    urls.push_back(std::string("pak:///firststat/") + line);
  }
  std::fclose(list);
  if (urls.empty() || bwfMount((std::string("pak://") + pakPath).c_str(), "/firststat", 0) != 0)
    return 1;
  bwfStatInfo info;
  const double before = ResidentBytes();
  const auto start = std::chrono::steady_clock::now();
  benchmark::DoNotOptimize(bwfStat(urls.front().c_str(), &info));
  const auto first = std::chrono::steady_clock::now();
  for (const std::string& url : urls) benchmark::DoNotOptimize(bwfStat(url.c_str(), &info));
  std::printf("%.0f %.0f\n", std::chrono::duration<double, std::nano>(first - start).count(),
              ResidentBytes() - before);
  return 0;
}

void BM_PakFirstStat(benchmark::State& state) {
  const Tree& tree = GetTree(static_cast<int>(state.range(0)));
  const std::string lookupsPath = tree.PakPath + ".lookups";
  std::FILE* list = std::fopen(lookupsPath.c_str(), "w");
  if (list == nullptr) {
    state.SkipWithError("cannot write the lookup list");
    return;
  }
  for (const std::string& relative : tree.Lookups) std::fprintf(list, "%s\n", relative.c_str());
  std::fclose(list);
  double growth = 0;
  for (auto _ : state) {
    std::string printed;
    const bool ran = RunFreshProcess(kFirstStatOption, tree.PakPath, lookupsPath, printed);
    double firstNs = 0;
    if (!ran || std::sscanf(printed.c_str(), "%lf %lf", &firstNs, &growth) != 2) {
      state.SkipWithError("the first-stat process failed");
      break;
    }
    state.SetIterationTime(firstNs * 1e-9);
  }
  state.SetLabel(Label(state));
  state.counters["lookup_bytes_per_entry"] = growth / static_cast<double>(tree.Entries);
}
BENCHMARK(BM_PakFirstStat)
    ->Arg(kSmall10k)
    ->Arg(kSmall100k)
    ->Arg(kTiny1M)
    ->Iterations(3)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

void BM_PosixStat(benchmark::State& state) {
  const Tree& tree = GetTree(static_cast<int>(state.range(0)));
  std::size_t found = 0;
  struct stat info;
  for (auto _ : state)
    for (const std::string& path : tree.LookupHostPaths) found += stat(path.c_str(), &info) == 0;
  Finish(state, tree.LookupHostPaths.size(), found);
}
BENCHMARK(BM_PosixStat)
    ->Arg(kSmall10k)
    ->Arg(kSmall100k)
    ->Arg(kTiny1M)
    ->Unit(benchmark::kMillisecond);

void BM_PosixStatAt(benchmark::State& state) {
  const Tree& tree = GetTree(static_cast<int>(state.range(0)));
  int root = open(tree.Root.c_str(), O_RDONLY | O_DIRECTORY);
  std::size_t found = 0;
  struct stat info;
  for (auto _ : state)
    for (const std::string& path : tree.Lookups)
      found += fstatat(root, path.c_str(), &info, 0) == 0;
  close(root);
  Finish(state, tree.Lookups.size(), found);
}
BENCHMARK(BM_PosixStatAt)
    ->Arg(kSmall10k)
    ->Arg(kSmall100k)
    ->Arg(kTiny1M)
    ->Unit(benchmark::kMillisecond);

// ---- open + read + close of every file by name ---------------------------------------
//
// Fair because both sides start from the file's name and read it whole in
// one call: bwfOpen of its pak:// URL, bwfRead, bwfClose, against open(2) of
// its absolute path, read(2), close(2); PHYSFS_openRead, PHYSFS_readBytes,
// PHYSFS_close. The big files show the data path, beside a plain read(2) of
// the whole archive file.

void BM_PakReadEveryFile(benchmark::State& state) {
  const Tree& tree = GetTree(static_cast<int>(state.range(0)));
  std::vector<char> buffer(kShapes[state.range(0)].MaxSize);
  std::size_t bytes = 0;
  for (auto _ : state) {
    for (std::size_t i = 0; i < tree.PakUrls.size(); ++i) {
      bwfFILE* stream = bwfOpen(tree.PakUrls[i].c_str(), "rb");
      if (stream == nullptr) {
        state.SkipWithError("bwfOpen failed");
        return;
      }
      bytes += bwfRead(buffer.data(), 1, tree.Sizes[i], stream);
      bwfClose(stream);
    }
  }
  state.SetBytesProcessed(static_cast<int64_t>(bytes));
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * tree.PakUrls.size()));
  state.SetLabel(Label(state));
}
BENCHMARK(BM_PakReadEveryFile)->DenseRange(0, 2)->Unit(benchmark::kMillisecond);

void BM_PosixReadEveryFile(benchmark::State& state) {
  const Tree& tree = GetTree(static_cast<int>(state.range(0)));
  std::vector<char> buffer(kShapes[state.range(0)].MaxSize);
  std::size_t bytes = 0;
  for (auto _ : state) {
    for (std::size_t i = 0; i < tree.HostPaths.size(); ++i) {
      int descriptor = open(tree.HostPaths[i].c_str(), O_RDONLY);
      ssize_t got = read(descriptor, buffer.data(), tree.Sizes[i]);
      if (got > 0) bytes += static_cast<std::size_t>(got);
      close(descriptor);
    }
  }
  state.SetBytesProcessed(static_cast<int64_t>(bytes));
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * tree.HostPaths.size()));
  state.SetLabel(Label(state));
}
BENCHMARK(BM_PosixReadEveryFile)->DenseRange(0, 2)->Unit(benchmark::kMillisecond);

void BM_PosixReadArchiveFile(benchmark::State& state) {
  const Tree& tree = GetTree(static_cast<int>(state.range(0)));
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
  state.SetLabel(Label(state));
}
BENCHMARK(BM_PosixReadArchiveFile)->Arg(kBig16)->Unit(benchmark::kMillisecond);

#if BW_HAVE_PHYSFS
// PhysicsFS keeps an archive's entries in few buckets, so the 100,000-entry
// cases run a reduced number of times and paths.
struct PhysfsSession {
  PhysfsSession() { PHYSFS_init(nullptr); }
  ~PhysfsSession() { PHYSFS_deinit(); }
};

// The case's tree with PhysicsFS started; null, with the case skipped, when
// no zip tool made its archive.
const Tree* PhysfsTree(benchmark::State& state) {
  const Tree& tree = GetTree(static_cast<int>(state.range(0)));
  static PhysfsSession session;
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
    state.PauseTiming();
    PHYSFS_unmount(tree.ZipPath.c_str());
    state.ResumeTiming();
  }
  state.SetLabel(Label(state));
}
BENCHMARK(BM_PhysfsMount)->Arg(kSmall10k)->Arg(kBig16)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PhysfsMount)->Arg(kSmall100k)->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_PhysfsStat(benchmark::State& state) {
  const Tree* prepared = PhysfsTree(state);
  if (!prepared) return;
  const Tree& tree = *prepared;
  PHYSFS_mount(tree.ZipPath.c_str(), "/", 0);
  std::size_t count = state.range(0) == kSmall100k ? 2000 : tree.Lookups.size();
  std::size_t found = 0;
  PHYSFS_Stat info;
  for (auto _ : state)
    for (std::size_t i = 0; i < count; ++i) found += PHYSFS_stat(tree.Lookups[i].c_str(), &info);
  PHYSFS_unmount(tree.ZipPath.c_str());
  Finish(state, count, found);
}
BENCHMARK(BM_PhysfsStat)->Arg(kSmall10k)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PhysfsStat)->Arg(kSmall100k)->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_PhysfsReadEveryFile(benchmark::State& state) {
  const Tree* prepared = PhysfsTree(state);
  if (!prepared) return;
  const Tree& tree = *prepared;
  PHYSFS_mount(tree.ZipPath.c_str(), "/", 0);
  std::vector<char> buffer(kShapes[state.range(0)].MaxSize);
  std::size_t count = state.range(0) == kSmall100k ? 2000 : tree.Paths.size();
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
  state.SetLabel(Label(state));
}
BENCHMARK(BM_PhysfsReadEveryFile)->Arg(kSmall10k)->Arg(kBig16)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PhysfsReadEveryFile)->Arg(kSmall100k)->Iterations(1)->Unit(benchmark::kMillisecond);
#endif

}  // namespace

int main(int argc, char** argv) {
  if (argc == 4 && std::strcmp(argv[1], kFirstMountOption) == 0)
    return FirstMountChild(argv[2], std::strcmp(argv[3], "mount-first") == 0);
  if (argc == 4 && std::strcmp(argv[1], kFirstStatOption) == 0)
    return FirstStatChild(argv[2], argv[3]);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
