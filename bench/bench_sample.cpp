// Load time of 60 s of audio per encoding: Brindlewick's readers against
// libsndfile decoding the same file into memory (sf_readf_short) and a plain
// fread of the file as the floor. The files are generated at start-up.
#include <benchmark/benchmark.h>
#include <malloc.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "brindlewick/sample.h"

#if BW_HAVE_SNDFILE
#include <sndfile.h>
#endif

namespace {

using Bytes = std::vector<unsigned char>;

constexpr int kRate = 44100;
constexpr int kSeconds = 60;
constexpr size_t kFrames = static_cast<size_t>(kRate) * kSeconds;

struct Builder {
  Bytes bytes;
  void Text(const char* text) { bytes.insert(bytes.end(), text, text + std::strlen(text)); }
  void Le16(unsigned value) {
    bytes.push_back(value & 0xFF);
    bytes.push_back((value >> 8) & 0xFF);
  }
  void Le32(uint32_t value) {
    Le16(value & 0xFFFF);
    Le16(value >> 16);
  }
  void Be16(unsigned value) {
    bytes.push_back((value >> 8) & 0xFF);
    bytes.push_back(value & 0xFF);
  }
  void Be32(uint32_t value) {
    Be16(value >> 16);
    Be16(value & 0xFFFF);
  }
  void Append(const Bytes& more) { bytes.insert(bytes.end(), more.begin(), more.end()); }
};

int16_t Tone(size_t frame, int channel) {
  const double phase = 2.0 * M_PI * (440.0 + 220.0 * channel) * static_cast<double>(frame) / kRate;
  return static_cast<int16_t>(20000.0 * std::sin(phase));
}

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

Bytes Wave(unsigned tag, unsigned channels, unsigned bits, unsigned blockAlign, const Bytes& data,
           uint32_t factCount = 0) {
  Builder file;
  file.Text("RIFF");
  file.Le32(0);
  file.Text("WAVE");
  file.Text("fmt ");
  file.Le32(tag == 17 ? 20 : 16);
  file.Le16(tag);
  file.Le16(channels);
  file.Le32(kRate);
  file.Le32(kRate * blockAlign);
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
  const uint32_t riffSize = static_cast<uint32_t>(file.bytes.size() - 8);
  std::memcpy(&file.bytes[4], &riffSize, 4);
  return file.bytes;
}

Bytes Pcm(unsigned channels, unsigned bits) {
  Bytes data;
  data.reserve(kFrames * channels * bits / 8);
  for (size_t frame = 0; frame < kFrames; ++frame) {
    for (unsigned channel = 0; channel < channels; ++channel) {
      const int16_t value = Tone(frame, channel);
      if (bits == 8) {
        data.push_back(static_cast<unsigned char>((value >> 8) + 128));
      } else {
        data.push_back(value & 0xFF);
        data.push_back((value >> 8) & 0xFF);
      }
    }
  }
  return data;
}

Bytes ImaWave(unsigned channels) {
  const unsigned blockAlign = 1024 * channels;
  const size_t valuesPerBlock = 1 + (blockAlign - 4 * channels) * 2 / channels;
  const size_t blocks = (kFrames + valuesPerBlock - 1) / valuesPerBlock;
  Bytes data = Noise(blocks * blockAlign);
  for (size_t block = 0; block < blocks; ++block) {
    for (unsigned channel = 0; channel < channels; ++channel) {
      unsigned char* header = &data[block * blockAlign + 4 * channel];
      header[2] = header[2] % 89;  // a valid step index
      header[3] = 0;
    }
  }
  return Wave(17, channels, 4, blockAlign, data, static_cast<uint32_t>(kFrames));
}

Bytes Au16() {
  Builder file;
  file.Text(".snd");
  file.Be32(24);
  file.Be32(static_cast<uint32_t>(kFrames * 2));
  file.Be32(3);
  file.Be32(kRate);
  file.Be32(1);
  for (size_t frame = 0; frame < kFrames; ++frame) file.Be16(static_cast<uint16_t>(Tone(frame, 0)));
  return file.bytes;
}

Bytes Iff8svx() {
  Builder file;
  file.Text("FORM");
  file.Be32(0);
  file.Text("8SVX");
  file.Text("VHDR");
  file.Be32(20);
  file.Be32(static_cast<uint32_t>(kFrames));
  file.Be32(0);
  file.Be32(0);
  file.Be16(kRate);
  file.bytes.push_back(1);
  file.bytes.push_back(0);
  file.Be32(0x10000);
  file.Text("BODY");
  file.Be32(static_cast<uint32_t>(kFrames));
  for (size_t frame = 0; frame < kFrames; ++frame) {
    file.bytes.push_back(static_cast<unsigned char>(Tone(frame, 0) >> 8));
  }
  const uint32_t formSize = static_cast<uint32_t>(file.bytes.size() - 8);
  file.bytes[4] = formSize >> 24;
  file.bytes[5] = formSize >> 16;
  file.bytes[6] = formSize >> 8;
  file.bytes[7] = formSize;
  return file.bytes;
}

Bytes Voc() {
  Builder file;
  file.Text("Creative Voice File");
  file.bytes.push_back(0x1A);
  file.Le16(26);
  file.Le16(0x010A);
  file.Le16(0x1129);
  // Blocks of at most 2^24 - 1 bytes; 60 s at 44100 Hz fit in one.
  const uint32_t bodyLength = static_cast<uint32_t>(kFrames + 2);
  file.bytes.push_back(1);
  file.bytes.push_back(bodyLength & 0xFF);
  file.bytes.push_back((bodyLength >> 8) & 0xFF);
  file.bytes.push_back((bodyLength >> 16) & 0xFF);
  file.bytes.push_back(static_cast<unsigned char>(256 - 1000000 / kRate));
  file.bytes.push_back(0);
  for (size_t frame = 0; frame < kFrames; ++frame) {
    file.bytes.push_back(static_cast<unsigned char>((Tone(frame, 0) >> 8) + 128));
  }
  file.bytes.push_back(0);
  return file.bytes;
}

struct Encoding {
  const char* name;
  const char* extension;
  Bytes (*make)();
};

const Encoding kEncodings[] = {
    {"WavPcm8Mono", "wav", [] { return Wave(1, 1, 8, 1, Pcm(1, 8)); }},
    {"WavPcm8Stereo", "wav", [] { return Wave(1, 2, 8, 2, Pcm(2, 8)); }},
    {"WavPcm16Mono", "wav", [] { return Wave(1, 1, 16, 2, Pcm(1, 16)); }},
    {"WavPcm16Stereo", "wav", [] { return Wave(1, 2, 16, 4, Pcm(2, 16)); }},
    {"WavMuLaw", "wav", [] { return Wave(7, 1, 8, 1, Noise(kFrames)); }},
    {"WavALaw", "wav", [] { return Wave(6, 1, 8, 1, Noise(kFrames)); }},
    {"WavImaAdpcmMono", "wav", [] { return ImaWave(1); }},
    {"WavImaAdpcmStereo", "wav", [] { return ImaWave(2); }},
    {"Au16", "au", Au16},
    {"Iff8svx", "iff", Iff8svx},
    {"Voc", "voc", Voc},
};

std::string ScratchDirectory() {
  const char* base = std::getenv("TMPDIR");
  std::string pattern = std::string(base && *base ? base : "/tmp") + "/bw-bench-sample-XXXXXX";
  std::vector<char> buffer(pattern.begin(), pattern.end());
  buffer.push_back('\0');
  return mkdtemp(buffer.data()) ? std::string(buffer.data()) : std::string();
}

void LoadWithBrindlewick(benchmark::State& state, std::string path) {
  for (auto _ : state) {
    std::unique_ptr<bw::internal::Sample> sample(bw::internal::Sample::LoadByFactory(path.c_str()));
    if (!sample) {
      state.SkipWithError("load failed");
      break;
    }
    benchmark::DoNotOptimize(sample->GetData0());
  }
}

void ReadWithFread(benchmark::State& state, std::string path) {
  for (auto _ : state) {
    FILE* stream = std::fopen(path.c_str(), "rb");
    std::fseek(stream, 0, SEEK_END);
    const long size = std::ftell(stream);
    std::fseek(stream, 0, SEEK_SET);
    std::unique_ptr<unsigned char[]> buffer(new unsigned char[size]);
    benchmark::DoNotOptimize(std::fread(buffer.get(), 1, size, stream));
    std::fclose(stream);
    benchmark::DoNotOptimize(buffer.get());
  }
}

#if BW_HAVE_SNDFILE
void LoadWithSndfile(benchmark::State& state, std::string path) {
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
  // otherwise moves its mmap and trim thresholds as buffers are freed, so that
  // whether a load pays fresh page faults would depend on which cases ran
  // before it. Fixed thresholds keep all sides on reused heap memory.
  mallopt(M_MMAP_THRESHOLD, 32 << 20);
  mallopt(M_TRIM_THRESHOLD, 256 << 20);
  const std::string directory = ScratchDirectory();
  if (directory.empty()) return 1;
  std::vector<std::string> paths;
  for (const Encoding& encoding : kEncodings) {
    const std::string path = directory + "/" + encoding.name + "." + encoding.extension;
    const Bytes bytes = encoding.make();
    FILE* stream = std::fopen(path.c_str(), "wb");
    if (stream == nullptr) return 1;
    std::fwrite(bytes.data(), 1, bytes.size(), stream);
    std::fclose(stream);
    paths.push_back(path);
    const std::string prefix = std::string(encoding.name) + "/";
    benchmark::RegisterBenchmark((prefix + "Brindlewick").c_str(), LoadWithBrindlewick, path)
        ->Unit(benchmark::kMillisecond);
#if BW_HAVE_SNDFILE
    benchmark::RegisterBenchmark((prefix + "libsndfile").c_str(), LoadWithSndfile, path)
        ->Unit(benchmark::kMillisecond);
#endif
    benchmark::RegisterBenchmark((prefix + "fread").c_str(), ReadWithFread, path)
        ->Unit(benchmark::kMillisecond);
  }
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  for (const std::string& path : paths) std::remove(path.c_str());
  rmdir(directory.c_str());
  return 0;
}
