// The arithmetic of the render thread, with no state of its own: one buffer's
// frames resampled (linear interpolation), scaled by its gain and added into
// 32-bit accumulators at the output rate; the accumulators converted to the
// output format with a clipping sum (values beyond 16 bits saturate, never
// wrap); volumes in hundredths of a decibel turned into gains.
#ifndef BW_PLATFORM_DSOUND_MIXER_H
#define BW_PLATFORM_DSOUND_MIXER_H

#include <cstddef>
#include <cstdint>

namespace bw {
namespace dsound {

// Gains are 16.16 fixed point: 65536 is unity.
constexpr std::int32_t kUnityGain = 65536;

// 10^(volume / 2000) in 16.16; DSBVOLUME_MIN and below give 0 (silence).
std::int32_t GainFromVolume(std::int32_t hundredthsOfDecibel);

// Source frames to advance per output frame, 32.32 fixed point.
std::uint64_t StepForRates(std::uint32_t sourceRate, std::uint32_t outputRate);

struct MixSource {
  const std::uint8_t* bytes;
  std::uint32_t frames;  // whole frames in `bytes`
  int channels;          // 1 or 2
  int bits;              // 8 (unsigned) or 16 (signed, host order)
};

// Where one buffer is in its data: frame index in the high 32 bits, fraction
// in the low 32 bits.
struct MixCursor {
  std::uint64_t position;
  std::uint64_t step;
  bool looping;
};

// Adds up to `frames` output frames of `source` into `accumulator`
// (`outputChannels` interleaved values per frame, 16-bit scale) and moves the
// cursor on. A looping cursor wraps; a one-shot cursor stops at the end.
// Answers whether the one-shot end was reached.
bool MixInto(const MixSource& source, MixCursor& cursor, std::int32_t gain,
             std::int32_t* accumulator, std::uint32_t frames, int outputChannels);

// Writes `values` accumulated values as 16-bit signed host-order values or
// 8-bit unsigned values, saturating at the 16-bit range.
void ConvertAccumulator(const std::int32_t* accumulator, std::size_t values, int bits,
                        std::uint8_t* output);

}  // namespace dsound
}  // namespace bw

#endif
