// The demo's computed sounds and the WAV writer (see Synthesis.h).
#include "Synthesis.h"

#include <cmath>
#include <cstdio>
#include <memory>

namespace bwtool {

namespace {

constexpr double kTwoPi = 6.283185307179586;

void AppendLittleEndian(std::vector<uint8_t>& bytes, uint32_t value, int byteCount) {
  for (int index = 0; index < byteCount; ++index) {
    bytes.push_back(static_cast<uint8_t>(value >> (8 * index)));
  }
}

void AppendText(std::vector<uint8_t>& bytes, const char* text) {
  for (const char* cursor = text; *cursor != '\0'; ++cursor)
    bytes.push_back(static_cast<uint8_t>(*cursor));
}

struct FileCloser {
  void operator()(FILE* file) const { std::fclose(file); }
};

}  // namespace

std::vector<int16_t> SynthesizeChord(int rate, double seconds) {
  const double frequencies[] = {261.63, 329.63, 392.00};
  const size_t count = static_cast<size_t>(rate * seconds);
  std::vector<int16_t> values(count);
  for (size_t index = 0; index < count; ++index) {
    const double time = static_cast<double>(index) / rate;
    const double attack = time < 0.02 ? time / 0.02 : 1.0;
    const double envelope = attack * std::exp(-2.5 * time);
    double sum = 0.0;
    for (double frequency : frequencies) sum += std::sin(kTwoPi * frequency * time);
    values[index] = static_cast<int16_t>(std::lround(sum / 3.0 * envelope * 26000.0));
  }
  return values;
}

std::vector<uint8_t> SynthesizeNoiseBurst(int rate, double seconds) {
  const size_t count = static_cast<size_t>(rate * seconds);
  std::vector<uint8_t> values(count);
  uint32_t state = 0x2545F491u;
  double thumpPhase = 0.0;
  for (size_t index = 0; index < count; ++index) {
    const double time = static_cast<double>(index) / rate;
    state ^= state << 13;
    state ^= state >> 17;
    state ^= state << 5;
    const double noise = static_cast<double>(state & 0xFFFF) / 32767.5 - 1.0;
    // The thump falls from 150 Hz to 50 Hz, like a drum skin settling.
    thumpPhase += kTwoPi * (50.0 + 100.0 * std::exp(-30.0 * time)) / rate;
    const double mixed =
        0.5 * noise * std::exp(-18.0 * time) + 0.6 * std::sin(thumpPhase) * std::exp(-9.0 * time);
    long value = std::lround(128.0 + 120.0 * mixed);
    values[index] = static_cast<uint8_t>(value < 0 ? 0 : (value > 255 ? 255 : value));
  }
  return values;
}

std::vector<uint8_t> SynthesizeLoopTone(int samplesPerPeriod, int periods) {
  std::vector<uint8_t> values(static_cast<size_t>(samplesPerPeriod) * periods);
  for (size_t index = 0; index < values.size(); ++index) {
    const double phase = kTwoPi * static_cast<double>(index % samplesPerPeriod) / samplesPerPeriod;
    values[index] = static_cast<uint8_t>(std::lround(128.0 + 90.0 * std::sin(phase)));
  }
  return values;
}

bool WriteWavFile(const std::string& path, const void* frames, uint32_t byteCount, int rate,
                  int bits, int channels) {
  const uint32_t blockAlign = static_cast<uint32_t>(channels * bits / 8);
  std::vector<uint8_t> header;
  AppendText(header, "RIFF");
  AppendLittleEndian(header, 36 + byteCount, 4);
  AppendText(header, "WAVEfmt ");
  AppendLittleEndian(header, 16, 4);
  AppendLittleEndian(header, 1, 2);  // linear PCM
  AppendLittleEndian(header, static_cast<uint32_t>(channels), 2);
  AppendLittleEndian(header, static_cast<uint32_t>(rate), 4);
  AppendLittleEndian(header, static_cast<uint32_t>(rate) * blockAlign, 4);
  AppendLittleEndian(header, blockAlign, 2);
  AppendLittleEndian(header, static_cast<uint32_t>(bits), 2);
  AppendText(header, "data");
  AppendLittleEndian(header, byteCount, 4);

  std::unique_ptr<FILE, FileCloser> file(std::fopen(path.c_str(), "wb"));
  if (!file) return false;
  if (std::fwrite(header.data(), 1, header.size(), file.get()) != header.size()) return false;
  if (byteCount > 0 && std::fwrite(frames, 1, byteCount, file.get()) != byteCount) return false;
  return std::fclose(file.release()) == 0;
}

}  // namespace bwtool
