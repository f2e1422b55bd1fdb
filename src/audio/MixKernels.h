// The per-frame loops of the mixer for segments whose every index lies inside
// the sample and whose shares are within the volume scale (each product fits
// in 32 bits; only the sums can overflow, and they saturate). One loop for
// each value width; each uses AVX2 where the processor has it, with results
// identical to the plain loop.
#ifndef BW_AUDIO_MIXKERNELS_H
#define BW_AUDIO_MIXKERNELS_H

#include <cstdint>

namespace bw {
namespace internal {

// Adds `frames` frames: value at (position >> 10), times shareA into the first
// and shareB into the second accumulator of each frame; position advances by
// `step` (unsigned arithmetic, wrapping like the fixed-point format).
// `valueCount` is the number of values the data holds.
void AddFramesInside8(int32_t* accumulators, const uint8_t* values, uint32_t valueCount,
                      uint32_t position, uint32_t step, int32_t shareA, int32_t shareB,
                      unsigned long frames);
void AddFramesInside16(int32_t* accumulators, const int16_t* values, uint32_t valueCount,
                       uint32_t position, uint32_t step, int32_t shareA, int32_t shareB,
                       unsigned long frames);

// Whether the vector loops are used (when the processor has them); tests
// compare both ways.
void UseVectorMixing(bool enabled);
bool VectorMixingAvailable();

}  // namespace internal
}  // namespace bw

#endif
