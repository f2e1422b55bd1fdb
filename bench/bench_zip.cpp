// Zip archives through the file API beside PhysicsFS on the same zip, a pak
// of the same tree and POSIX on the unpacked tree: mounting, stat of random
// paths, and open + read + close of every (deflated) file.
//
// The tree: 100,000 files of 100 B to 4 KB of text-like bytes (so deflate
// has work to do) over 1,000 directories, zipped once per run with `zip -r`
// (deflated, level 6) and copied into a pak with bwfCopy; removed at exit.
// Fair: every side reads the same bytes from a warm page cache; PhysicsFS
// runs without a write directory and, like our mount, is mounted once
// outside the stat and read loops; the mount cases time mount + unmount for
// both. Zip (and PhysicsFS) cases are left out when zip or zlib is missing.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "brindlewick/file.h"

#if BW_HAVE_PHYSFS
#include <physfs.h>
#endif

namespace {

// Builds one file tree on first use and times the same work on it through several routes: archive
// mounts, the host file system and, when compiled in, PhysicsFS. Each benchmark function calls
// GetTree before its timed loop, so whichever runs first pays for the setup outside its
// measurement. The tree then stays for the whole process, because the library may call a benchmark
// function several times. StatAll and ReadAll hold the loops that the zip and pak cases share, and
// the POSIX and PhysicsFS cases repeat those loops with their own calls so that the figures
// compare.
constexpr int kFiles = 100000;
constexpr int kDirectories = 1000;
constexpr int kLookups = 100000;

// Paths, ZipUrls, PakUrls and HostPaths are parallel: index f names the same file in all four.
// They must be filled together, since one lookup index is used on whichever list a benchmark
// reads.
struct Tree {
  std::string Base;
  std::string Root;
  std::string ZipPath;  // "" when zip is absent
  std::string PakPath;
  std::vector<std::string> Paths;  // relative to Root
  // Indices into the four path lists, drawn once so that every stat benchmark visits the same
  // files in the same order.
  std::vector<std::uint32_t> Lookups;
  std::vector<std::string> ZipUrls;
  std::vector<std::string> PakUrls;
  std::vector<std::string> HostPaths;
  bool ZipMounted = false;
  bool PakMounted = false;
};

const char kZipMount[] = "/bwbench/zip";
const char kPakMount[] = "/bwbench/pak";

// The check for an empty Base keeps the shell command from running before a directory has been
// made. The quotes keep the path a single shell word.
void RemoveTree(const Tree& tree) {
  if (tree.Base.empty()) return;
  if (std::system(("rm -rf '" + tree.Base + "'").c_str()) != 0)
    std::fprintf(stderr, "could not remove %s\n", tree.Base.c_str());
}

// Reads each file to its end and discards the bytes. A path that cannot be opened is passed over,
// which also covers the empty ZipPath when there is no zip.
void WarmPageCache(const std::vector<std::string>& paths) {
  std::vector<char> buffer(1 << 16);
  for (const std::string& path : paths) {
    const int descriptor = open(path.c_str(), O_RDONLY);
    if (descriptor < 0) continue;
    while (read(descriptor, buffer.data(), buffer.size()) > 0) {
    }
    close(descriptor);
  }
}

Tree& GetTree() {
  static Tree tree;
  // A non-empty Base marks the tree as built, so later calls, including the one from the exit
  // handler, return here.
  if (!tree.Base.empty()) return tree;
  // A writable array, because mkdtemp replaces the X characters in place.
  char pattern[] = "/tmp/bw_bench_zip_XXXXXX";
  tree.Base = mkdtemp(pattern);
  // Registered after the static tree has been constructed, so at exit the handler runs before the
  // tree's destructor and can still read Base.
  std::atexit([] { RemoveTree(GetTree()); });
  tree.Root = tree.Base + "/tree";
  mkdir(tree.Root.c_str(), 0755);
  // The fixed seed gives the same sizes, contents and lookups in every run. The lookups come from
  // the same generator after the contents, so a change to how files are filled also changes which
  // paths are looked up.
  std::mt19937 random(42);
  static const char* const kWords[] = {"map ",   "level ", "sprite ", "sound ", "0x1f ",
                                       "enemy ", "door\n", "key ",    "12 ",    "wall "};
  for (int d = 0; d < kDirectories; ++d)
    mkdir((tree.Root + "/d" + std::to_string(d)).c_str(), 0755);
  for (int f = 0; f < kFiles; ++f) {
    // Files are dealt round the directories, 100 to each: file 12345 becomes d345/f12345.
    const std::string relative = "d" + std::to_string(f % kDirectories) + "/f" + std::to_string(f);
    // The remainder is 0 to 3996, so sizes run from 100 to 4096 bytes.
    const std::size_t size = 100 + random() % 3997;
    std::string content;
    while (content.size() < size) content += kWords[random() % 10];
    // The loop above stops at or just past the size, so this cuts the last word to fit.
    content.resize(size);
    std::FILE* out = std::fopen((tree.Root + "/" + relative).c_str(), "wb");
    std::fwrite(content.data(), 1, content.size(), out);
    std::fclose(out);
    tree.Paths.push_back(relative);
    tree.ZipUrls.push_back(std::string("zip://") + kZipMount + "/" + relative);
    // The pak paths have an extra "tree" component because the copy below puts the source
    // directory itself into the pak. The zip is made from inside that directory and has no such
    // prefix, so file 12345 is /d345/f12345 in one and /tree/d345/f12345 in the other.
    tree.PakUrls.push_back(std::string("pak://") + kPakMount + "/tree/" + relative);
    tree.HostPaths.push_back(tree.Root + "/" + relative);
  }
  for (int i = 0; i < kLookups; ++i) tree.Lookups.push_back(random() % kFiles);

  tree.PakPath = tree.Base + "/tree.pak";
  bwfCreatePak(("plain://" + tree.PakPath).c_str(), 0, nullptr, nullptr, 0, 0);
  // A temporary mount point for filling the pak. It is unmounted before the pak is mounted again,
  // with 0 as the last argument, for the benchmarks.
  bwfMount(("pak://" + tree.PakPath).c_str(), "/bwbench/build", 1);
  if (bwfCopy(("plain://" + tree.Root).c_str(), "pak:///bwbench/build/", bwfGF_recursive) != 0)
    std::fprintf(stderr, "copying the tree into the pak failed\n");
  bwfUmount("/bwbench/build", 0);
  tree.PakMounted = bwfMount(("pak://" + tree.PakPath).c_str(), kPakMount, 0) == 0;

  if (std::system("command -v zip > /dev/null 2>&1") == 0) {
    // Set before the command runs and cleared if it fails, so a non-empty ZipPath means that zip
    // reported success.
    tree.ZipPath = tree.Base + "/tree.zip";
    if (std::system(("cd '" + tree.Root + "' && zip -r -q '" + tree.ZipPath + "' .").c_str()) != 0)
      tree.ZipPath.clear();
  }
  if (!tree.ZipPath.empty())
    tree.ZipMounted = bwfMount(("zip://" + tree.ZipPath).c_str(), kZipMount, 0) == 0;
  WarmPageCache(tree.HostPaths);
  WarmPageCache({tree.PakPath, tree.ZipPath});
  return tree;
}

// ---- mount + unmount ----------------------------------------------------------

void BM_Mount_BwfZip(benchmark::State& state) {
  Tree& tree = GetTree();
  if (tree.ZipPath.empty()) return state.SkipWithError("no zip of the tree");
  const std::string source = "zip://" + tree.ZipPath;
  for (auto _ : state) {
    // A second mount point, since the archive stays mounted at kZipMount for the stat and read
    // cases.
    if (bwfMount(source.c_str(), "/bwbench/again", 0) != 0) return state.SkipWithError("mount");
    bwfUmount("/bwbench/again", 0);
  }
  state.SetLabel("100k entries");
}
BENCHMARK(BM_Mount_BwfZip)->Unit(benchmark::kMillisecond);

void BM_Mount_BwfPak(benchmark::State& state) {
  Tree& tree = GetTree();
  const std::string source = "pak://" + tree.PakPath;
  for (auto _ : state) {
    if (bwfMount(source.c_str(), "/bwbench/again", 0) != 0) return state.SkipWithError("mount");
    bwfUmount("/bwbench/again", 0);
  }
  state.SetLabel("100k entries");
}
BENCHMARK(BM_Mount_BwfPak)->Unit(benchmark::kMillisecond);

// ---- stat of random paths -------------------------------------------------------

void StatAll(benchmark::State& state, const std::vector<std::string>& urls, bool mounted) {
  const Tree& tree = GetTree();
  if (!mounted) return state.SkipWithError("not mounted");
  std::size_t next = 0;
  bwfStatInfo info;
  for (auto _ : state) {
    if (bwfStat(urls[tree.Lookups[next]].c_str(), &info) != 0) state.SkipWithError("bwfStat");
    // Keeps the compiler from dropping the result as unused.
    benchmark::DoNotOptimize(info.Size);
    // Wraps round, as the library may ask for more iterations than there are lookups.
    if (++next == tree.Lookups.size()) next = 0;
  }
  state.SetItemsProcessed(state.iterations());
}
void BM_Stat_BwfZip(benchmark::State& state) {
  StatAll(state, GetTree().ZipUrls, GetTree().ZipMounted);
}
BENCHMARK(BM_Stat_BwfZip);
void BM_Stat_BwfPak(benchmark::State& state) {
  StatAll(state, GetTree().PakUrls, GetTree().PakMounted);
}
BENCHMARK(BM_Stat_BwfPak);

void BM_Stat_Posix(benchmark::State& state) {
  const Tree& tree = GetTree();
  std::size_t next = 0;
  // The struct keyword is needed because a function has the same name.
  struct stat info;
  for (auto _ : state) {
    if (stat(tree.HostPaths[tree.Lookups[next]].c_str(), &info) != 0) state.SkipWithError("stat");
    benchmark::DoNotOptimize(info.st_size);
    if (++next == tree.Lookups.size()) next = 0;
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_Stat_Posix);

// ---- open + read + close of every file ------------------------------------------

void ReadAll(benchmark::State& state, const std::vector<std::string>& urls, bool mounted) {
  if (!mounted) return state.SkipWithError("not mounted");
  // Larger than the biggest file, 4096 bytes, so one call can take a whole file and a further one
  // finds the end.
  char buffer[8192];
  std::int64_t bytes = 0;
  for (auto _ : state) {
    for (const std::string& url : urls) {
      bwfFILE* stream = bwfOpen(url.c_str(), "rb");
      if (!stream) return state.SkipWithError("bwfOpen");
      std::size_t got;
      while ((got = bwfRead(buffer, 1, sizeof buffer, stream)) > 0) bytes += std::int64_t(got);
      bwfClose(stream);
    }
  }
  state.SetBytesProcessed(bytes);
}
void BM_ReadAll_BwfZip(benchmark::State& state) {
  ReadAll(state, GetTree().ZipUrls, GetTree().ZipMounted);
}
BENCHMARK(BM_ReadAll_BwfZip)->Unit(benchmark::kMillisecond);
void BM_ReadAll_BwfPak(benchmark::State& state) {
  ReadAll(state, GetTree().PakUrls, GetTree().PakMounted);
}
BENCHMARK(BM_ReadAll_BwfPak)->Unit(benchmark::kMillisecond);

void BM_ReadAll_Posix(benchmark::State& state) {
  const Tree& tree = GetTree();
  char buffer[8192];
  std::int64_t bytes = 0;
  for (auto _ : state) {
    for (const std::string& path : tree.HostPaths) {
      const int descriptor = open(path.c_str(), O_RDONLY);
      ssize_t got;
      while ((got = read(descriptor, buffer, sizeof buffer)) > 0) bytes += got;
      close(descriptor);
    }
  }
  state.SetBytesProcessed(bytes);
}
BENCHMARK(BM_ReadAll_Posix)->Unit(benchmark::kMillisecond);

#if BW_HAVE_PHYSFS

// Holds the PhysicsFS mount for one benchmark call. PhysicsFS accepts a repeated mount of the same
// archive without adding it again, so one left behind would make BM_Mount_Physfs time almost
// nothing.
struct PhysfsMount {
  explicit PhysfsMount(const std::string& zip) : Path(zip) {
    // An empty path returns before PhysicsFS is initialised. Either early return leaves Mounted
    // false, so the destructor unmounts nothing. Initialisation is done once and kept for later
    // calls.
    if (zip.empty() || (!PHYSFS_isInit() && !PHYSFS_init(nullptr))) return;
    Mounted = PHYSFS_mount(zip.c_str(), "/", 0) != 0;
  }
  ~PhysfsMount() {
    if (Mounted) PHYSFS_unmount(Path.c_str());
  }
  std::string Path;
  bool Mounted = false;
};

void BM_Mount_Physfs(benchmark::State& state) {
  const Tree& tree = GetTree();
  // Initialises outside the loop, so only mount and unmount are timed.
  if (tree.ZipPath.empty() || (!PHYSFS_isInit() && !PHYSFS_init(nullptr)))
    return state.SkipWithError("no zip of the tree");
  for (auto _ : state) {
    if (!PHYSFS_mount(tree.ZipPath.c_str(), "/", 0)) return state.SkipWithError("PHYSFS_mount");
    PHYSFS_unmount(tree.ZipPath.c_str());
  }
  state.SetLabel("100k entries");
}
BENCHMARK(BM_Mount_Physfs)->Unit(benchmark::kMillisecond);

void BM_Stat_Physfs(benchmark::State& state) {
  const Tree& tree = GetTree();
  PhysfsMount zip(tree.ZipPath);
  if (!zip.Mounted) return state.SkipWithError("no zip of the tree");
  std::size_t next = 0;
  PHYSFS_Stat status;
  for (auto _ : state) {
    // The archive is mounted at the root, so the relative paths serve without a prefix.
    if (!PHYSFS_stat(tree.Paths[tree.Lookups[next]].c_str(), &status))
      state.SkipWithError("PHYSFS_stat");
    benchmark::DoNotOptimize(status.filesize);
    if (++next == tree.Lookups.size()) next = 0;
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_Stat_Physfs);

void BM_ReadAll_Physfs(benchmark::State& state) {
  const Tree& tree = GetTree();
  PhysfsMount zip(tree.ZipPath);
  if (!zip.Mounted) return state.SkipWithError("no zip of the tree");
  char buffer[8192];
  std::int64_t bytes = 0;
  for (auto _ : state) {
    for (const std::string& path : tree.Paths) {
      PHYSFS_File* file = PHYSFS_openRead(path.c_str());
      if (!file) return state.SkipWithError("PHYSFS_openRead");
      // Signed, because PHYSFS_readBytes returns -1 on failure, which ends the loop just as 0 does
      // at the end of the file.
      PHYSFS_sint64 got;
      while ((got = PHYSFS_readBytes(file, buffer, sizeof buffer)) > 0) bytes += got;
      PHYSFS_close(file);
    }
  }
  state.SetBytesProcessed(bytes);
}
BENCHMARK(BM_ReadAll_Physfs)->Unit(benchmark::kMillisecond);

#endif

}  // namespace

BENCHMARK_MAIN();
