// Load time per encoding at 6, 60 and 600 s of audio: Brindlewick's readers
// (from a host file and from the same file in a mounted pak archive) against
// libsndfile decoding the same file into memory and a plain read of the file.
//
// Why the comparison is fair:
// - every side opens the same file by name, and every side ends with the
//   decoded sound in memory the caller owns, allocated per load;
// - libsndfile runs at its cheapest: one sf_readf_short call for the whole
//   file (its native 16-bit path; it interleaves, we split channels, which is
//   more work on our side);
// - the plain read (open, fstat, allocate, read(2) until the end, close) is
//   the floor every PCM load is measured against: no stdio in between;
// - the files are written just before their cases run, so all sides read
//   from the page cache alike;
// - every side's buffers come from the same warm heap at every length (see
//   main): a fresh mapping per load would make a side's time depend on how
//   its buffers fall on either side of glibc's mmap threshold and, on a
//   virtual machine, on how fast the host hands out pages, not on its work.
//   The "faults" counter shows the page faults a load took.
// The files are made when their first case runs and removed when the next
// encoding or length starts, so `--help` and filtered runs leave nothing.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <malloc.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "brindlewick/file.h"
#include "brindlewick/sample.h"

#if BW_HAVE_SNDFILE
#include <sndfile.h>
#endif

namespace {

using Bytes = std::vector<unsigned char>;

struct Builder {
  Bytes bytes;
  void Text(const char* text) { bytes.insert(bytes.end(), text, text + std::strlen(text)); }
  void U8(unsigned value) { bytes.push_back(static_cast<unsigned char>(value)); }
  void Le16(unsigned value) {
    U8(value & 0xFF);
    U8((value >> 8) & 0xFF);
  }
  void Le32(uint32_t value) {
    Le16(value & 0xFFFF);
    Le16(value >> 16);
  }
  void Be16(unsigned value) {
    U8((value >> 8) & 0xFF);
    U8(value & 0xFF);
  }
  void Be32(uint32_t value) {
    Be16(value >> 16);
    Be16(value & 0xFFFF);
  }
  void Append(const Bytes& more) { bytes.insert(bytes.end(), more.begin(), more.end()); }
};

// Two sines through a table, so that 600 s of audio are made quickly.
class ToneSource {
 public:
  explicit ToneSource(int rate) : rate(rate) {
    for (int index = 0; index < kTableSize; ++index) {
      table[index] = static_cast<int16_t>(20000.0 * std::sin(2.0 * M_PI * index / kTableSize));
    }
  }
  int16_t At(size_t frame, int channel) const {
    const double frequency = 440.0 + 220.0 * channel;
    const double cycles = frequency * static_cast<double>(frame) / rate;
    return table[static_cast<size_t>((cycles - std::floor(cycles)) * kTableSize) % kTableSize];
  }

 private:
  static constexpr int kTableSize = 4096;
  int rate;
  int16_t table[kTableSize];
};

// Pseudo-random bytes: decoders of compressed data cost the same on any input.
Bytes Noise(size_t count) {
  Bytes bytes(count);
  uint32_t state = 0x12345678;
  for (unsigned char& byte : bytes) {
    state = state * 1664525u + 1013904223u;
    byte = static_cast<unsigned char>(state >> 24);
  }
  return bytes;
}

Bytes Wave(unsigned tag, unsigned channels, unsigned bits, unsigned blockAlign, int rate,
           const Bytes& data, uint32_t factCount = 0) {
  Builder file;
  file.Text("RIFF");
  file.Le32(0);
  file.Text("WAVE");
  file.Text("fmt ");
  file.Le32(tag == 17 ? 20 : 16);
  file.Le16(tag);
  file.Le16(channels);
  file.Le32(static_cast<uint32_t>(rate));
  file.Le32(static_cast<uint32_t>(rate) * blockAlign);
  file.Le16(blockAlign);
  file.Le16(bits);
  if (tag == 17) {
    file.Le16(2);
    file.Le16(static_cast<unsigned>(1 + (blockAlign - 4 * channels) * 2 / channels));
    file.Text("fact");
    file.Le32(4);
    file.Le32(factCount);
  }
  file.Text("data");
  file.Le32(static_cast<uint32_t>(data.size()));
  file.Append(data);
  if (data.size() % 2) file.U8(0);
  const uint32_t riffSize = static_cast<uint32_t>(file.bytes.size() - 8);
  std::memcpy(&file.bytes[4], &riffSize, 4);
  return file.bytes;
}

// Interleaved values: 8-bit unsigned (or signed), 16-bit little- or big-endian.
Bytes Pcm(size_t frames, int rate, unsigned channels, unsigned bits, bool bigEndian = false,
          bool signed8 = false) {
  const ToneSource tone(rate);
  Bytes data;
  data.reserve(frames * channels * bits / 8);
  for (size_t frame = 0; frame < frames; ++frame) {
    for (unsigned channel = 0; channel < channels; ++channel) {
      const int16_t value = tone.At(frame, static_cast<int>(channel));
      if (bits == 8) {
        data.push_back(static_cast<unsigned char>((value >> 8) + (signed8 ? 0 : 128)));
      } else if (bigEndian) {
        data.push_back((value >> 8) & 0xFF);
        data.push_back(value & 0xFF);
      } else {
        data.push_back(value & 0xFF);
        data.push_back((value >> 8) & 0xFF);
      }
    }
  }
  return data;
}

// The block sizes sox writes at 22050 Hz: 256 bytes a channel.
Bytes ImaWave(size_t frames, int rate, unsigned channels) {
  const unsigned blockAlign = 256 * channels;
  const size_t valuesPerBlock = 1 + (blockAlign - 4 * channels) * 2 / channels;
  const size_t blocks = (frames + valuesPerBlock - 1) / valuesPerBlock;
  Bytes data = Noise(blocks * blockAlign);
  for (size_t block = 0; block < blocks; ++block) {
    for (unsigned channel = 0; channel < channels; ++channel) {
      unsigned char* header = &data[block * blockAlign + 4 * channel];
      header[2] = header[2] % 89;  // a valid step index
      header[3] = 0;
    }
  }
  return Wave(17, channels, 4, blockAlign, rate, data, static_cast<uint32_t>(frames));
}

Bytes Au(uint32_t encoding, int rate, const Bytes& data) {
  Builder file;
  file.Text(".snd");
  file.Be32(24);
  file.Be32(static_cast<uint32_t>(data.size()));
  file.Be32(encoding);
  file.Be32(static_cast<uint32_t>(rate));
  file.Be32(1);
  file.Append(data);
  return file.bytes;
}

Bytes Iff8svx(size_t frames, int rate) {
  Builder file;
  file.Text("FORM");
  file.Be32(0);
  file.Text("8SVX");
  file.Text("VHDR");
  file.Be32(20);
  file.Be32(static_cast<uint32_t>(frames));
  file.Be32(0);
  file.Be32(0);
  file.Be16(static_cast<unsigned>(rate));
  file.U8(1);
  file.U8(0);
  file.Be32(0x10000);
  file.Text("BODY");
  file.Be32(static_cast<uint32_t>(frames));
  file.Append(Pcm(frames, rate, 1, 8, true, true));
  if (frames % 2) file.U8(0);
  const uint32_t formSize = static_cast<uint32_t>(file.bytes.size() - 8);
  file.bytes[4] = formSize >> 24;
  file.bytes[5] = formSize >> 16;
  file.bytes[6] = formSize >> 8;
  file.bytes[7] = formSize;
  return file.bytes;
}

// One type 1 block, then type 2 blocks: a body holds at most 2^24 - 1 bytes.
Bytes Voc(size_t frames, int rate) {
  Builder file;
  file.Text("Creative Voice File");
  file.U8(0x1A);
  file.Le16(26);
  file.Le16(0x010A);
  file.Le16(0x1129);
  const Bytes values = Pcm(frames, rate, 1, 8);
  constexpr size_t kLargestBody = (1 << 24) - 1;
  for (size_t done = 0; done < values.size();) {
    const bool first = done == 0;
    const size_t piece = std::min(values.size() - done, kLargestBody - (first ? 2 : 0));
    const uint32_t bodyLength = static_cast<uint32_t>(piece + (first ? 2 : 0));
    file.U8(first ? 1 : 2);
    file.U8(bodyLength & 0xFF);
    file.U8((bodyLength >> 8) & 0xFF);
    file.U8((bodyLength >> 16) & 0xFF);
    if (first) {
      file.U8(static_cast<unsigned>(256 - 1000000 / rate));
      file.U8(0);
    }
    file.bytes.insert(file.bytes.end(), values.begin() + static_cast<long>(done),
                      values.begin() + static_cast<long>(done + piece));
    done += piece;
  }
  file.U8(0);
  return file.bytes;
}

struct Encoding {
  const char* name;
  const char* extension;
  int rate;
  Bytes (*make)(size_t frames, int rate);
};

const Encoding kEncodings[] = {
    {"WavPcm8Mono", "wav", 44100,
     [](size_t n, int r) { return Wave(1, 1, 8, 1, r, Pcm(n, r, 1, 8)); }},
    {"WavPcm8Stereo", "wav", 44100,
     [](size_t n, int r) { return Wave(1, 2, 8, 2, r, Pcm(n, r, 2, 8)); }},
    {"WavPcm16Mono", "wav", 44100,
     [](size_t n, int r) { return Wave(1, 1, 16, 2, r, Pcm(n, r, 1, 16)); }},
    {"WavPcm16Stereo", "wav", 44100,
     [](size_t n, int r) { return Wave(1, 2, 16, 4, r, Pcm(n, r, 2, 16)); }},
    {"WavMuLaw", "wav", 8000, [](size_t n, int r) { return Wave(7, 1, 8, 1, r, Noise(n)); }},
    {"WavALaw", "wav", 8000, [](size_t n, int r) { return Wave(6, 1, 8, 1, r, Noise(n)); }},
    {"WavImaAdpcmMono", "wav", 22050, [](size_t n, int r) { return ImaWave(n, r, 1); }},
    {"WavImaAdpcmStereo", "wav", 22050, [](size_t n, int r) { return ImaWave(n, r, 2); }},
    {"Au8", "au", 22050, [](size_t n, int r) { return Au(2, r, Pcm(n, r, 1, 8, true, true)); }},
    {"Au16", "au", 44100, [](size_t n, int r) { return Au(3, r, Pcm(n, r, 1, 16, true)); }},
    {"AuMuLaw", "au", 8000, [](size_t n, int r) { return Au(1, r, Noise(n)); }},
    {"Iff8svx", "iff", 22050, Iff8svx},
    {"Voc", "voc", 22050, Voc},
};

const int kSeconds[] = {6, 60, 600};

// The one file (and the pak holding a copy of it) the running cases use.
class CurrentFile {
 public:
  ~CurrentFile() { Release(); }

  // Makes the file of (encoding, seconds) unless it is the current one.
  bool Prepare(const Encoding& encoding, int seconds) {
    if (current == &encoding && currentSeconds == seconds) return ready;
    Release();
    current = &encoding;
    currentSeconds = seconds;
    ready = Make(encoding, seconds);
    return ready;
  }
  const std::string& HostPath() const { return hostPath; }
  const std::string& PakUrl() const { return pakUrl; }

  static bool WriteWhole(const std::string& path, const Bytes& bytes) {
    FILE* stream = std::fopen(path.c_str(), "wb");
    if (stream == nullptr) return false;
    const bool written = std::fwrite(bytes.data(), 1, bytes.size(), stream) == bytes.size();
    return std::fclose(stream) == 0 && written;
  }

  static bool RewriteInOnePiece(const std::string& path) {
    FILE* stream = std::fopen(path.c_str(), "rb");
    if (stream == nullptr) return false;
    Bytes bytes;
    unsigned char block[1 << 16];
    for (size_t got; (got = std::fread(block, 1, sizeof block, stream)) > 0;) {
      bytes.insert(bytes.end(), block, block + got);
    }
    std::fclose(stream);
    std::remove(path.c_str());
    return WriteWhole(path, bytes);
  }

  void Release() {
    if (mounted) bwfUmount(kMountPoint, 0);
    mounted = false;
    if (!hostPath.empty()) std::remove(hostPath.c_str());
    if (!archivePath.empty()) std::remove(archivePath.c_str());
    hostPath.clear();
    archivePath.clear();
    if (!directory.empty()) rmdir(directory.c_str());
    directory.clear();
    current = nullptr;
  }

 private:
  bool Make(const Encoding& encoding, int seconds) {
    if (directory.empty()) {
      const char* base = std::getenv("TMPDIR");
      std::string pattern = std::string(base && *base ? base : "/tmp") + "/bw-bench-sample-XXXXXX";
      std::vector<char> buffer(pattern.begin(), pattern.end());
      buffer.push_back('\0');
      if (mkdtemp(buffer.data()) == nullptr) return false;
      directory = buffer.data();
    }
    const std::string name = std::string(encoding.name) + "." + encoding.extension;
    hostPath = directory + "/" + name;
    const Bytes bytes = encoding.make(
        static_cast<size_t>(encoding.rate) * static_cast<size_t>(seconds), encoding.rate);
    if (!WriteWhole(hostPath, bytes)) return false;

    // The same bytes as a file of a pak archive, mounted read-only.
    archivePath = directory + "/sounds.pak";
    if (bwfCreatePak(("plain://" + archivePath).c_str(), 0, nullptr, nullptr, 0, 0) != 0) {
      return false;
    }
    const std::string source = "pak://" + archivePath;
    if (bwfMount(source.c_str(), kMountPoint, 1) != 0) return false;
    pakUrl = std::string("pak://") + kMountPoint + "/" + name;
    const int copied = bwfCopy(("plain://" + hostPath).c_str(), pakUrl.c_str(), 0);
    if (bwfUmount(kMountPoint, 0) != 0 || copied != 0) return false;
    // The page cache keeps a file in pieces as large as the writes that made
    // it, and reads from large pieces are much faster: the archive, written in
    // blocks by the copy and the unmount, is written again in one piece like
    // the host file.
    if (!RewriteInOnePiece(archivePath)) return false;
    if (bwfMount(source.c_str(), kMountPoint, 0) != 0) return false;
    mounted = true;
    return true;
  }

  static constexpr const char* kMountPoint = "/benchsounds";
  const Encoding* current = nullptr;
  int currentSeconds = 0;
  bool ready = false;
  bool mounted = false;
  std::string directory;
  std::string hostPath;
  std::string archivePath;
  std::string pakUrl;
};

CurrentFile& File() {
  static CurrentFile* file = new CurrentFile();
  return *file;
}

void RemoveFiles() { File().Release(); }

long MinorFaults() {
  struct rusage usage;
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_minflt;
}

// Page faults per load: near 0 when a side's buffers come from warm memory.
class FaultCounter {
 public:
  explicit FaultCounter(benchmark::State& state) : state(state), start(MinorFaults()) {}
  ~FaultCounter() {
    state.counters["faults"] = benchmark::Counter(static_cast<double>(MinorFaults() - start),
                                                  benchmark::Counter::kAvgIterations);
  }
  FaultCounter(const FaultCounter&) = delete;
  FaultCounter& operator=(const FaultCounter&) = delete;

 private:
  benchmark::State& state;
  long start;
};

void LoadByName(benchmark::State& state, const std::string& name) {
  FaultCounter faults(state);
  for (auto _ : state) {
    std::unique_ptr<bw::internal::Sample> sample(bw::internal::Sample::LoadByFactory(name.c_str()));
    if (!sample) {
      state.SkipWithError("load failed");
      break;
    }
    benchmark::DoNotOptimize(sample->GetData0());
  }
}

void LoadWithBrindlewick(benchmark::State& state, const Encoding* encoding, int seconds) {
  if (!File().Prepare(*encoding, seconds)) return state.SkipWithError("cannot make the file");
  LoadByName(state, File().HostPath());
}

void LoadWithBrindlewickFromPak(benchmark::State& state, const Encoding* encoding, int seconds) {
  if (!File().Prepare(*encoding, seconds)) return state.SkipWithError("cannot make the file");
  LoadByName(state, File().PakUrl());
}

// A descriptor of the file and its size, as a plain load would take them;
// -1 when it cannot be opened.
int OpenWithSize(const std::string& path, size_t& size) {
  const int descriptor = open(path.c_str(), O_RDONLY);
  struct stat status;
  if (descriptor < 0) return -1;
  if (fstat(descriptor, &status) != 0) {
    close(descriptor);
    return -1;
  }
  size = static_cast<size_t>(status.st_size);
  return descriptor;
}

void ReadWhole(benchmark::State& state, const Encoding* encoding, int seconds) {
  if (!File().Prepare(*encoding, seconds)) return state.SkipWithError("cannot make the file");
  const std::string path = File().HostPath();
  FaultCounter faults(state);
  for (auto _ : state) {
    size_t size = 0;
    const int descriptor = OpenWithSize(path, size);
    if (descriptor < 0) {
      state.SkipWithError("cannot open the file");
      break;
    }
    std::unique_ptr<unsigned char[]> buffer(new unsigned char[size]);
    size_t done = 0;
    for (ssize_t got;
         done < size && (got = read(descriptor, buffer.get() + done, size - done)) > 0;) {
      done += static_cast<size_t>(got);
    }
    close(descriptor);
    benchmark::DoNotOptimize(buffer.get());
  }
}

// A reference, not a peer: the plain read in 256 KB pieces, each copied once
// more into the destination. Any load that moves every byte after reading it
// (a channel split, a byte swap) costs at least this much without mapping the
// file.
void ReadAndCopy(benchmark::State& state, const Encoding* encoding, int seconds) {
  if (!File().Prepare(*encoding, seconds)) return state.SkipWithError("cannot make the file");
  const std::string path = File().HostPath();
  constexpr size_t kPiece = 256 << 10;
  FaultCounter faults(state);
  for (auto _ : state) {
    size_t size = 0;
    const int descriptor = OpenWithSize(path, size);
    if (descriptor < 0) {
      state.SkipWithError("cannot open the file");
      break;
    }
    std::unique_ptr<unsigned char[]> piece(new unsigned char[kPiece]);
    std::unique_ptr<unsigned char[]> buffer(new unsigned char[size]);
    size_t done = 0;
    while (done < size) {
      const ssize_t got = read(descriptor, piece.get(), std::min(kPiece, size - done));
      if (got <= 0) break;
      std::memcpy(buffer.get() + done, piece.get(), static_cast<size_t>(got));
      done += static_cast<size_t>(got);
    }
    close(descriptor);
    benchmark::DoNotOptimize(buffer.get());
  }
}

#if BW_HAVE_SNDFILE
void LoadWithSndfile(benchmark::State& state, const Encoding* encoding, int seconds) {
  if (!File().Prepare(*encoding, seconds)) return state.SkipWithError("cannot make the file");
  const std::string path = File().HostPath();
  FaultCounter faults(state);
  for (auto _ : state) {
    SF_INFO info{};
    SNDFILE* file = sf_open(path.c_str(), SFM_READ, &info);
    if (file == nullptr) {
      state.SkipWithError("libsndfile cannot open the file");
      break;
    }
    std::unique_ptr<short[]> values(new short[static_cast<size_t>(info.frames) * info.channels]);
    benchmark::DoNotOptimize(sf_readf_short(file, values.get(), info.frames));
    sf_close(file);
    benchmark::DoNotOptimize(values.get());
  }
}
#endif

}  // namespace

int main(int argc, char** argv) {
  // Every side allocates a buffer of about the file's size per load. glibc
  // would serve buffers above its mmap threshold (at most 32 MB) with fresh
  // mappings, whose page faults cost more than the copying on a virtual
  // machine and differ between sides by how their buffers fall on either side
  // of it (two 26 MB channels against one 53 MB buffer). With mappings off and
  // the trim threshold high, every buffer of every side reuses the warm heap.
  mallopt(M_MMAP_MAX, 0);
  mallopt(M_TRIM_THRESHOLD, 1 << 30);
  // Before any file exists: --help and a bad flag end the program here.
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  std::atexit(RemoveFiles);
  for (const Encoding& encoding : kEncodings) {
    for (int seconds : kSeconds) {
      const std::string prefix = std::string(encoding.name) + "/" + std::to_string(seconds) + "s/";
      benchmark::RegisterBenchmark((prefix + "Brindlewick").c_str(), LoadWithBrindlewick, &encoding,
                                   seconds)
          ->Unit(benchmark::kMillisecond);
      benchmark::RegisterBenchmark((prefix + "BrindlewickFromPak").c_str(),
                                   LoadWithBrindlewickFromPak, &encoding, seconds)
          ->Unit(benchmark::kMillisecond);
#if BW_HAVE_SNDFILE
      benchmark::RegisterBenchmark((prefix + "libsndfile").c_str(), LoadWithSndfile, &encoding,
                                   seconds)
          ->Unit(benchmark::kMillisecond);
#endif
      benchmark::RegisterBenchmark((prefix + "read").c_str(), ReadWhole, &encoding, seconds)
          ->Unit(benchmark::kMillisecond);
      benchmark::RegisterBenchmark((prefix + "readAndCopy").c_str(), ReadAndCopy, &encoding,
                                   seconds)
          ->Unit(benchmark::kMillisecond);
    }
  }
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
