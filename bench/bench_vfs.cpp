// Speed of the virtual file system core: URL parsing and splitting (with the
// heap allocations they make counted, which must be none), canonical forms,
// and bwfRead/bwfGetC/bwfGetS on a plain 64 MB file against the host's
// fread/fgetc/fgets on the same file in the same run.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <string>
#include <vector>

#include "BrindleFile/FileGlobalData.h"
#include "BrindleFile/URLInfo.h"
#include "brindlewick/file.h"

// The replaced operators below pair malloc with free on purpose; GCC cannot
// see that through the replacement and warns at every inlined call site.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

namespace {
// Both allocating forms of operator new below add to this count, and a benchmark reads it before
// and after its loop and reports the difference. It is atomic because allocations may come from
// more than one thread.
std::atomic<long> allocationCount{0};
}  // namespace

// Every heap allocation of the process passes here, so a benchmark can report
// how many its loop made.
void* operator new(std::size_t size) {
  // Relaxed order is enough: only the total matters, and no other data is published through it.
  allocationCount.fetch_add(1, std::memory_order_relaxed);
  // malloc(0) may return null, which would look like a failure here, so a request for no bytes
  // asks for one.
  if (void* memory = std::malloc(size ? size : 1)) return memory;
  throw std::bad_alloc();
}
// Forwards to the scalar form, so an array allocation is counted once, not twice.
void* operator new[](std::size_t size) { return operator new(size); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  allocationCount.fetch_add(1, std::memory_order_relaxed);
  return std::malloc(size ? size : 1);
}
void* operator new[](std::size_t size, const std::nothrow_t& tag) noexcept {
  return operator new(size, tag);
}
void operator delete(void* memory) noexcept { std::free(memory); }
void operator delete[](void* memory) noexcept { std::free(memory); }
void operator delete(void* memory, std::size_t) noexcept { std::free(memory); }
void operator delete[](void* memory, std::size_t) noexcept { std::free(memory); }

namespace {

using bw::internal::URLInfo;

// The shapes differ on purpose: with and without a scheme, absolute and relative, with "." and
// ".." parts and with repeated slashes.
const char* const kUrls[] = {
    "pak://data/sounds/explosion.wav",
    "/d/games/brindle/levels/level01.map",
    "file:///home/player/.config/game/settings.ini",
    "virt://textures/./walls/../floors/stone.png",
    "relative/path/with/several/parts/in/it.txt",
    "plain:///tmp/a//b///c",
};
constexpr int kUrlCount = sizeof kUrls / sizeof kUrls[0];

void URLParseAndSplit(benchmark::State& state) {
  // One object serves every URL and is built before the count is read, so only what Set allocates
  // shows in the figure.
  URLInfo url;
  long allocationsBefore = allocationCount.load();
  for (auto _ : state) {
    for (const char* text : kUrls) {
      url.Set(text);
      benchmark::DoNotOptimize(url.PartCount);
    }
  }
  // Taken before any counter is stored, since adding an entry to the state's counter map allocates
  // too.
  long allocations = allocationCount.load() - allocationsBefore;
  long urls = long(state.iterations()) * kUrlCount;
  state.SetItemsProcessed(urls);
  state.counters["allocations_per_url"] = double(allocations) / double(urls);
  // kIsRate divides the URLs by the elapsed time and kInvert turns that over, so the value is in
  // seconds: 6,000,000 URLs in 0.6 s give 1e-7, which the console prints with an SI suffix as
  // 100n.
  state.counters["ns_per_url"] =
      benchmark::Counter(double(urls), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(URLParseAndSplit);

void URLCanonicalize(benchmark::State& state) {
  URLInfo base("/d/games/brindle");
  long allocationsBefore = allocationCount.load();
  for (auto _ : state) {
    for (const char* text : kUrls) {
      // A fresh object each time gives Canonicalize the raw text again, so the time includes
      // construction as well as the canonical form.
      URLInfo url(text);
      url.Canonicalize(base);
      benchmark::DoNotOptimize(url.PathLen);
    }
  }
  long urls = long(state.iterations()) * kUrlCount;
  state.SetItemsProcessed(urls);
  state.counters["allocations_per_url"] =
      double(allocationCount.load() - allocationsBefore) / double(urls);
  state.counters["ns_per_url"] =
      benchmark::Counter(double(urls), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(URLCanonicalize);

// The 64 MB file: lines of varying length, made once per run and removed at exit.
class LargeFile {
 public:
  // The file is written at the first call, which each file benchmark makes ahead of its timed
  // loop. A run filtered down to the URL benchmarks never creates it.
  static const LargeFile& Get() {
    static LargeFile file;
    return file;
  }
  std::string Path;
  // Bytes put into the file, used for the throughput figures. It stays 0 if the file cannot be
  // created.
  long Size = 0;

 private:
  LargeFile() {
    const char* base = std::getenv("TMPDIR");
    // An unset or empty TMPDIR falls back to /tmp, and the process id keeps simultaneous runs
    // apart.
    Path = std::string(base && *base ? base : "/tmp") + "/bw_bench_vfs_" +
           std::to_string(long(getpid())) + ".txt";
    FILE* out = std::fopen(Path.c_str(), "wb");
    if (!out) return;
    std::string line;
    const long target = 64L * 1024 * 1024;
    unsigned seed = 12345;
    // The last line may pass the target, by at most 119 bytes, so throughput uses Size and not the
    // round 64 MB.
    while (Size < target) {
      // The fixed seed and unsigned wraparound give the same text in every run. The first step
      // yields 3554416254, whose upper half 54236 makes a line of 20 + 36 = 56 letters, all 'm'
      // (remainder 12 by 26), plus the newline.
      seed = seed * 1103515245u + 12345u;
      line.assign(20 + (seed >> 16) % 100, char('a' + seed % 26));
      line.push_back('\n');
      std::fwrite(line.data(), 1, line.size(), out);
      Size += long(line.size());
    }
    std::fclose(out);
  }
  ~LargeFile() { std::remove(Path.c_str()); }
};

constexpr size_t kBlockSize = 64 * 1024;

void BwfReadBlocks(benchmark::State& state) {
  const LargeFile& file = LargeFile::Get();
  std::vector<char> buffer(kBlockSize);
  for (auto _ : state) {
    bwfFILE* stream = bwfOpen(file.Path.c_str(), "rb");
    if (!stream) {
      state.SkipWithError("cannot open the file");
      return;
    }
    // A short count ends the loop, and the final partial block has been read by then.
    while (bwfRead(buffer.data(), 1, buffer.size(), stream) == buffer.size()) {
    }
    bwfClose(stream);
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * file.Size);
}
BENCHMARK(BwfReadBlocks)->Unit(benchmark::kMillisecond);

void HostFreadBlocks(benchmark::State& state) {
  const LargeFile& file = LargeFile::Get();
  std::vector<char> buffer(kBlockSize);
  for (auto _ : state) {
    // Opening and closing are timed here just as in BwfReadBlocks, with the same block size.
    FILE* stream = std::fopen(file.Path.c_str(), "rb");
    if (!stream) {
      state.SkipWithError("cannot open the file");
      return;
    }
    while (std::fread(buffer.data(), 1, buffer.size(), stream) == buffer.size()) {
    }
    std::fclose(stream);
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * file.Size);
}
BENCHMARK(HostFreadBlocks)->Unit(benchmark::kMillisecond);

void BwfGetCBytes(benchmark::State& state) {
  const LargeFile& file = LargeFile::Get();
  for (auto _ : state) {
    bwfFILE* stream = bwfOpen(file.Path.c_str(), "rb");
    if (!stream) {
      state.SkipWithError("cannot open the file");
      return;
    }
    long sum = 0;
    for (int byte; (byte = bwfGetC(stream)) != -1;) sum += byte;
    // Using the sum keeps the compiler from dropping the work on the bytes.
    benchmark::DoNotOptimize(sum);
    bwfClose(stream);
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * file.Size);
}
BENCHMARK(BwfGetCBytes)->Unit(benchmark::kMillisecond);

void HostFgetcBytes(benchmark::State& state) {
  const LargeFile& file = LargeFile::Get();
  for (auto _ : state) {
    FILE* stream = std::fopen(file.Path.c_str(), "rb");
    if (!stream) {
      state.SkipWithError("cannot open the file");
      return;
    }
    long sum = 0;
    // An int keeps EOF distinct from all byte values 0 to 255.
    for (int byte; (byte = std::fgetc(stream)) != EOF;) sum += byte;
    benchmark::DoNotOptimize(sum);
    std::fclose(stream);
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * file.Size);
}
BENCHMARK(HostFgetcBytes)->Unit(benchmark::kMillisecond);

void BwfGetSLines(benchmark::State& state) {
  const LargeFile& file = LargeFile::Get();
  // The longest line is 119 letters and a newline, so 256 bytes hold any line whole and each call
  // returns exactly one.
  char line[256];
  for (auto _ : state) {
    bwfFILE* stream = bwfOpen(file.Path.c_str(), "rb");
    if (!stream) {
      state.SkipWithError("cannot open the file");
      return;
    }
    long lines = 0;
    while (bwfGetS(line, sizeof line, stream)) ++lines;
    benchmark::DoNotOptimize(lines);
    bwfClose(stream);
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * file.Size);
}
BENCHMARK(BwfGetSLines)->Unit(benchmark::kMillisecond);

void HostFgetsLines(benchmark::State& state) {
  const LargeFile& file = LargeFile::Get();
  // Must stay the same size as in BwfGetSLines for the two to compare.
  char line[256];
  for (auto _ : state) {
    FILE* stream = std::fopen(file.Path.c_str(), "rb");
    if (!stream) {
      state.SkipWithError("cannot open the file");
      return;
    }
    long lines = 0;
    while (std::fgets(line, sizeof line, stream)) ++lines;
    benchmark::DoNotOptimize(lines);
    std::fclose(stream);
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * file.Size);
}
BENCHMARK(HostFgetsLines)->Unit(benchmark::kMillisecond);

}  // namespace

// The temporary file outlives all benchmarks: its static object is destroyed only after main
// returns.
BENCHMARK_MAIN();
