// The demo's own sounds, computed rather than shipped: a major chord, a
// drum-like noise burst and a tone whose whole length loops seamlessly.
#ifndef BWTOOL_SYNTHESIS_H
#define BWTOOL_SYNTHESIS_H

#include <cstdint>
#include <vector>

namespace bwtool {

// 16-bit signed mono: C4, E4 and G4 with a soft attack and a slow decay.
std::vector<int16_t> SynthesizeChord(int rate, double seconds);

// 8-bit unsigned mono (128 is silence): white noise over a falling low thump,
// both with a fast exponential decay. The noise is a fixed xorshift sequence,
// so every run gives the same bytes.
std::vector<uint8_t> SynthesizeNoiseBurst(int rate, double seconds);

// 8-bit unsigned mono: `periods` whole periods of a sine of `samplesPerPeriod`
// values, so that looping the whole buffer has no seam.
std::vector<uint8_t> SynthesizeLoopTone(int samplesPerPeriod, int periods);

}  // namespace bwtool

#endif
