// The per-frame loops of the mixer. First those of the per-channel pass (for
// classes derived from the mixer, which may replace its steps): segments whose
// every index lies inside the sample and whose shares are within the volume
// scale, added to the interleaved 32-bit accumulators, one loop for each value
// width. Then the fused pass the mixer itself runs. Each uses AVX2 where the
// processor has it, with results identical to the plain loops, which stay the
// reference (UseVectorMixing(false) selects them and the per-channel pass).
#ifndef BW_AUDIO_MIXKERNELS_H
#define BW_AUDIO_MIXKERNELS_H

#include <cstddef>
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

// ---- The fused pass ---------------------------------------------------------
// It adds every channel's segments of a pass at 1/256 of the accumulator
// scale, into planar arrays (all first then all second output channels),
// and converts them to output frames in one go. At that scale a sum that
// saturates at 32 bits is exactly one clamped to [-2^23, 2^23 - 1], the top
// 16 bits are the same, and the clamp fits in a 32-bit lane with room to
// spare. The products all have their low 8 bits clear (8-bit values enter at
// x 65536, 16-bit ones at x 256), so nothing is lost in the scaling; the low
// bits of a saturated accumulator never reach the output.

// One MixBuffer call of the pass: `frames` frames of one channel from frame
// `firstFrame` on. Values are 8-bit (biased by 128) or 16-bit; shares are a
// and b before scaling.
struct MixSegment {
  const void* values;
  bool sixteenBit;
  int64_t valueCount;
  int64_t position;
  int64_t step;
  int64_t shareA;
  int64_t shareB;
  unsigned long firstFrame;
  unsigned long frames;
};

// Mixes the segments in order into `first` and `second` (each `frames`
// long). Nothing needs clearing beforehand: `*reached`, 0 at the start of a
// pass, counts the frames written so far, and the first segment to reach a
// frame writes it. Segments can so be added in several batches of a pass;
// FinishAccumulation then sets the frames no segment reached to 0.
void AccumulateSegments(const MixSegment* segments, std::size_t count, int32_t* first,
                        int32_t* second, unsigned long frames, unsigned long* reached);
void FinishAccumulation(int32_t* first, int32_t* second, unsigned long frames,
                        unsigned long reached);

// Converts the planar sums into output frames (16-bit little-endian or 8-bit
// unsigned, stereo interleaved or the first channel only) written from
// `out`, which may be where `first` starts.
void ConvertAccumulated(const int32_t* first, const int32_t* second, unsigned long frames, int bits,
                        bool stereo, uint8_t* out);

// Whether the vector loops and the fused pass are used; when off, every pass
// is the per-channel one with the plain loops, the reference the tests compare
// the others against.
void UseVectorMixing(bool enabled);
bool VectorMixingEnabled();
bool VectorMixingAvailable();

}  // namespace internal
}  // namespace bw

#endif
