// Mixing arithmetic of the render thread. Every combination of source bits,
// source channels and output channels gets its own loop (a template), so the
// inner loop carries no format tests; an unresampled source skips the
// interpolation.
#include "platform/dsound/Mixer.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "platform/dsound/DirectSoundApi.h"

namespace bw {
namespace dsound {
namespace {

constexpr std::uint64_t kFractionMask = 0xFFFFFFFFull;

template <int Bits>
inline std::int32_t ReadValue(const std::uint8_t* bytes, std::size_t valueIndex) {
  if constexpr (Bits == 8) {
    return (static_cast<std::int32_t>(bytes[valueIndex]) - 128) * 256;
  } else {
    std::int16_t value;
    std::memcpy(&value, bytes + 2 * valueIndex, sizeof value);
    return value;
  }
}

// Linear interpolation with a 15-bit fraction keeps (b - a) * fraction within
// 32 bits for 16-bit values.
inline std::int32_t Interpolate(std::int32_t first, std::int32_t second, std::uint32_t fraction) {
  return first + (((second - first) * static_cast<std::int32_t>(fraction >> 17)) >> 15);
}

// A value of 16 bits times a gain of at most 65536 stays within 32 bits.
inline std::int32_t ApplyGain(std::int32_t value, std::int32_t gain) {
  return (value * gain) >> 16;
}

// One output frame from the source frame at `position`, interpolated towards
// the frame `next`.
template <int Bits, int SourceChannels, int OutputChannels, bool Resampled>
inline void MixOneFrame(const std::uint8_t* bytes, std::uint64_t position, std::uint32_t next,
                        std::int32_t gain, std::int32_t* output) {
  const std::size_t index = static_cast<std::size_t>(position >> 32);
  std::int32_t left = ReadValue<Bits>(bytes, index * SourceChannels);
  std::int32_t right = SourceChannels == 2 ? ReadValue<Bits>(bytes, index * 2 + 1) : left;
  if constexpr (Resampled) {
    const std::uint32_t fraction = static_cast<std::uint32_t>(position & kFractionMask);
    left = Interpolate(left, ReadValue<Bits>(bytes, std::size_t{next} * SourceChannels), fraction);
    if constexpr (SourceChannels == 2) {
      right = Interpolate(right, ReadValue<Bits>(bytes, std::size_t{next} * 2 + 1), fraction);
    } else {
      right = left;
    }
  }
  if constexpr (OutputChannels == 2) {
    output[0] += ApplyGain(left, gain);
    output[1] += ApplyGain(right, gain);
  } else {
    output[0] += ApplyGain(SourceChannels == 2 ? (left + right) >> 1 : left, gain);
  }
}

#if defined(__SSE2__)
// Two neighbouring 16-bit values as one 32-bit lane: the first in the low half.
inline std::int32_t ValuePair(const std::uint8_t* bytes, std::uint32_t index) {
  std::int32_t pair;
  std::memcpy(&pair, bytes + 2 * std::size_t{index}, sizeof pair);
  return pair;
}

// The common case, a resampled 16-bit mono run, four frames at a time: each
// lane holds a value and its successor, and one multiply-add weighs them by
// (1 - fraction, fraction) in 14 bits. Below unity the gain is folded into
// the weights. Every frame of the run must have its successor in the data.
std::uint64_t MixMono16Run(const std::uint8_t* bytes, std::uint64_t position, std::uint64_t step,
                           std::int32_t gain, std::int32_t* output, std::uint64_t frames) {
  const __m128i fullWeight = _mm_set1_epi32(1 << 14);
  const __m128i halfGain = _mm_set1_epi16(static_cast<std::int16_t>(gain >> 1));
  const bool unity = gain >= kUnityGain;
  std::uint64_t frame = 0;
  for (; frame + 4 <= frames; frame += 4) {
    const std::uint64_t p0 = position;
    const std::uint64_t p1 = p0 + step;
    const std::uint64_t p2 = p1 + step;
    const std::uint64_t p3 = p2 + step;
    position = p3 + step;
    const __m128i pairs = _mm_set_epi32(ValuePair(bytes, static_cast<std::uint32_t>(p3 >> 32)),
                                        ValuePair(bytes, static_cast<std::uint32_t>(p2 >> 32)),
                                        ValuePair(bytes, static_cast<std::uint32_t>(p1 >> 32)),
                                        ValuePair(bytes, static_cast<std::uint32_t>(p0 >> 32)));
    const __m128i fractions =
        _mm_set_epi32(static_cast<std::int32_t>(static_cast<std::uint32_t>(p3) >> 18),
                      static_cast<std::int32_t>(static_cast<std::uint32_t>(p2) >> 18),
                      static_cast<std::int32_t>(static_cast<std::uint32_t>(p1) >> 18),
                      static_cast<std::int32_t>(static_cast<std::uint32_t>(p0) >> 18));
    __m128i weights =
        _mm_or_si128(_mm_sub_epi32(fullWeight, fractions), _mm_slli_epi32(fractions, 16));
    if (!unity) weights = _mm_mulhi_epu16(_mm_slli_epi16(weights, 1), halfGain);
    const __m128i values = _mm_srai_epi32(_mm_madd_epi16(pairs, weights), 14);
    __m128i* lanes = reinterpret_cast<__m128i*>(output + frame);
    _mm_storeu_si128(lanes, _mm_add_epi32(_mm_loadu_si128(lanes), values));
  }
  for (; frame < frames; ++frame) {
    const std::uint32_t index = static_cast<std::uint32_t>(position >> 32);
    const std::uint32_t fraction = static_cast<std::uint32_t>(position & kFractionMask);
    const std::int32_t value =
        Interpolate(ReadValue<16>(bytes, index), ReadValue<16>(bytes, index + 1), fraction);
    output[frame] += ApplyGain(value, gain);
    position += step;
  }
  return position;
}
#endif

// Most frames are interpolated towards the following source frame, and runs
// of them are mixed without any end test; only the last source frame, whose
// partner is the first one (looping) or itself (one-shot), is mixed alone.
template <int Bits, int SourceChannels, int OutputChannels, bool Resampled>
bool MixFrames(const MixSource& source, MixCursor& cursor, std::int32_t gain,
               std::int32_t* accumulator, std::uint32_t frames) {
  const std::uint64_t end = static_cast<std::uint64_t>(source.frames) << 32;
  const std::uint64_t lastFrameStart = static_cast<std::uint64_t>(source.frames - 1) << 32;
  const std::uint64_t step = cursor.step;
  const std::uint8_t* bytes = source.bytes;
  std::uint64_t position = cursor.position;
  std::uint32_t frame = 0;
  while (frame < frames) {
    if (position >= end) {
      if (!cursor.looping) {
        cursor.position = position;
        return true;
      }
      position %= end;
    }
    if (position < lastFrameStart) {
      std::uint64_t run = frames - frame;
      if (step > 0) run = std::min<std::uint64_t>(run, (lastFrameStart - position - 1) / step + 1);
      std::int32_t* output = accumulator + std::size_t{frame} * OutputChannels;
#if defined(__SSE2__)
      if constexpr (Bits == 16 && SourceChannels == 1 && OutputChannels == 1 && Resampled) {
        position = MixMono16Run(bytes, position, step, gain, output, run);
        frame += static_cast<std::uint32_t>(run);
        continue;
      }
#endif
      for (std::uint64_t count = 0; count < run; ++count) {
        MixOneFrame<Bits, SourceChannels, OutputChannels, Resampled>(
            bytes, position, static_cast<std::uint32_t>(position >> 32) + 1, gain, output);
        output += OutputChannels;
        position += step;
      }
      frame += static_cast<std::uint32_t>(run);
    } else {
      const std::uint32_t partner = cursor.looping ? 0 : source.frames - 1;
      MixOneFrame<Bits, SourceChannels, OutputChannels, Resampled>(
          bytes, position, partner, gain, accumulator + std::size_t{frame} * OutputChannels);
      position += step;
      ++frame;
    }
  }
  if (cursor.looping && position >= end) position %= end;
  cursor.position = position;
  return !cursor.looping && position >= end;
}

template <int Bits, int SourceChannels, int OutputChannels>
bool MixWithResampling(const MixSource& source, MixCursor& cursor, std::int32_t gain,
                       std::int32_t* accumulator, std::uint32_t frames) {
  const bool resampled =
      (cursor.step & kFractionMask) != 0 || (cursor.position & kFractionMask) != 0;
  return resampled ? MixFrames<Bits, SourceChannels, OutputChannels, true>(source, cursor, gain,
                                                                           accumulator, frames)
                   : MixFrames<Bits, SourceChannels, OutputChannels, false>(source, cursor, gain,
                                                                            accumulator, frames);
}

template <int Bits>
bool MixForBits(const MixSource& source, MixCursor& cursor, std::int32_t gain,
                std::int32_t* accumulator, std::uint32_t frames, int outputChannels) {
  if (source.channels == 2) {
    return outputChannels == 2
               ? MixWithResampling<Bits, 2, 2>(source, cursor, gain, accumulator, frames)
               : MixWithResampling<Bits, 2, 1>(source, cursor, gain, accumulator, frames);
  }
  return outputChannels == 2
             ? MixWithResampling<Bits, 1, 2>(source, cursor, gain, accumulator, frames)
             : MixWithResampling<Bits, 1, 1>(source, cursor, gain, accumulator, frames);
}

inline std::int32_t Saturate16(std::int32_t value) {
  if (value > 32767) return 32767;
  if (value < -32768) return -32768;
  return value;
}

}  // namespace

std::int32_t GainFromVolume(std::int32_t hundredthsOfDecibel) {
  if (hundredthsOfDecibel <= DSBVOLUME_MIN) return 0;
  if (hundredthsOfDecibel >= DSBVOLUME_MAX) return kUnityGain;
  return static_cast<std::int32_t>(
      std::lround(kUnityGain * std::pow(10.0, hundredthsOfDecibel / 2000.0)));
}

std::uint64_t StepForRates(std::uint32_t sourceRate, std::uint32_t outputRate) {
  if (outputRate == 0) return 0;
  return (static_cast<std::uint64_t>(sourceRate) << 32) / outputRate;
}

bool MixInto(const MixSource& source, MixCursor& cursor, std::int32_t gain,
             std::int32_t* accumulator, std::uint32_t frames, int outputChannels) {
  if (source.frames == 0) return !cursor.looping;
  gain = std::clamp(gain, 0, kUnityGain);
  if (gain == 0) {
    // Silent buffers still move on, so that they end when they would be heard.
    const std::uint64_t end = static_cast<std::uint64_t>(source.frames) << 32;
    const std::uint64_t advanced = cursor.position + cursor.step * frames;
    if (cursor.looping) {
      cursor.position = advanced % end;
      return false;
    }
    cursor.position = advanced < end ? advanced : end;
    return advanced >= end;
  }
  if (source.bits == 16) {
    return MixForBits<16>(source, cursor, gain, accumulator, frames, outputChannels);
  }
  return MixForBits<8>(source, cursor, gain, accumulator, frames, outputChannels);
}

void ConvertAccumulator(const std::int32_t* accumulator, std::size_t values, int bits,
                        std::uint8_t* output) {
  if (bits == 16) {
    for (std::size_t index = 0; index < values; ++index) {
      const std::int16_t value = static_cast<std::int16_t>(Saturate16(accumulator[index]));
      std::memcpy(output + 2 * index, &value, sizeof value);
    }
    return;
  }
  for (std::size_t index = 0; index < values; ++index) {
    output[index] = static_cast<std::uint8_t>((Saturate16(accumulator[index]) >> 8) + 128);
  }
}

}  // namespace dsound
}  // namespace bw
