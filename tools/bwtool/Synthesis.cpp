// The demo's computed sounds (see Synthesis.h).
#include "Synthesis.h"

#include <cmath>

namespace bwtool {

namespace {

// One full turn in radians; frequency times time times this is the phase of a sine.
constexpr double kTwoPi = 6.283185307179586;

}  // namespace

// The count is truncated to whole values: rate 22050 for 0.5 seconds gives 11025.
std::vector<int16_t> SynthesizeChord(int rate, double seconds) {
  const double frequencies[] = {261.63, 329.63, 392.00};
  const size_t count = static_cast<size_t>(rate * seconds);
  std::vector<int16_t> values(count);
  for (size_t index = 0; index < count; ++index) {
    const double time = static_cast<double>(index) / rate;
    // The attack rises linearly from 0 at the start to 1 at 0.02 s, so 0.01 s gives 0.5; starting
    // from zero avoids a click.
    const double attack = time < 0.02 ? time / 0.02 : 1.0;
    const double envelope = attack * std::exp(-2.5 * time);
    double sum = 0.0;
    for (double frequency : frequencies) sum += std::sin(kTwoPi * frequency * time);
    // Dividing by the three sines keeps the sum within -1 to 1, so the peak stays below 26000 and
    // fits int16_t.
    values[index] = static_cast<int16_t>(std::lround(sum / 3.0 * envelope * 26000.0));
  }
  return values;
}

std::vector<uint8_t> SynthesizeNoiseBurst(int rate, double seconds) {
  const size_t count = static_cast<size_t>(rate * seconds);
  std::vector<uint8_t> values(count);
  // The state must not start at zero, since the xorshift steps would then yield zero forever.
  uint32_t state = 0x2545F491u;
  // The phase is accumulated because the pitch changes with each value; multiplying the current
  // frequency by the elapsed time would bend the pitch wrongly.
  double thumpPhase = 0.0;
  for (size_t index = 0; index < count; ++index) {
    const double time = static_cast<double>(index) / rate;
    state ^= state << 13;
    state ^= state >> 17;
    state ^= state << 5;
    // Maps the low 16 bits to -1 (for 0) through 1 (for 65535).
    const double noise = static_cast<double>(state & 0xFFFF) / 32767.5 - 1.0;
    // The thump falls from 150 Hz to 50 Hz, like a drum skin settling.
    thumpPhase += kTwoPi * (50.0 + 100.0 * std::exp(-30.0 * time)) / rate;
    const double mixed =
        0.5 * noise * std::exp(-18.0 * time) + 0.6 * std::sin(thumpPhase) * std::exp(-9.0 * time);
    // The weights 0.5 and 0.6 allow up to 1.1 either way, or -4 to 260, so the clamp keeps the
    // cast from wrapping.
    long value = std::lround(128.0 + 120.0 * mixed);
    values[index] = static_cast<uint8_t>(value < 0 ? 0 : (value > 255 ? 255 : value));
  }
  return values;
}

std::vector<uint8_t> SynthesizeLoopTone(int samplesPerPeriod, int periods) {
  std::vector<uint8_t> values(static_cast<size_t>(samplesPerPeriod) * periods);
  for (size_t index = 0; index < values.size(); ++index) {
    // Taking the index modulo the period makes all periods byte for byte equal. With 4 values per
    // period they are 128, 218, 128, 38.
    const double phase = kTwoPi * static_cast<double>(index % samplesPerPeriod) / samplesPerPeriod;
    values[index] = static_cast<uint8_t>(std::lround(128.0 + 90.0 * std::sin(phase)));
  }
  return values;
}

}  // namespace bwtool
