// Mixing loops: a plain one, and an AVX2 one (chosen at run time) that takes
// eight frames at a time with a gather of their values. The vector loop runs
// only over frames whose gather stays inside the data (it reads four bytes
// per index); the plain loop does the rest. Then the fused pass: its plain
// loops, its AVX2 loops, and the conversion (SSE2 where the compiler has it).
#include "audio/MixKernels.h"

#if defined(__x86_64__) || defined(__i386__)
#define BW_MIX_X86 1
#include <immintrin.h>
#else
#define BW_MIX_X86 0
#endif

#include <algorithm>
#include <atomic>
#include <cstring>
#include <limits>

namespace bw {
namespace internal {

namespace {

std::atomic<bool> vectorMixingEnabled{true};

inline int32_t SaturatingAdd(int32_t accumulator, int32_t addend) {
  int32_t sum;
  if (__builtin_add_overflow(accumulator, addend, &sum)) {
    sum = addend > 0 ? std::numeric_limits<int32_t>::max() : std::numeric_limits<int32_t>::min();
  }
  return sum;
}

template <typename Value, int kBias>
void AddFramesPlain(int32_t* accumulators, const Value* values, uint32_t position, uint32_t step,
                    int32_t shareA, int32_t shareB, unsigned long frames) {
  for (unsigned long k = 0; k < frames; ++k) {
    const int32_t value = static_cast<int32_t>(values[position >> 10]) - kBias;
    accumulators[2 * k] = SaturatingAdd(accumulators[2 * k], shareA * value);
    accumulators[2 * k + 1] = SaturatingAdd(accumulators[2 * k + 1], shareB * value);
    position += step;
  }
}

// Chunks of eight frames the vector loop may take from the start: in each,
// the frame at `checkedLane` (the one with the highest index when the step is
// positive) must leave `spare` further values readable after it.
[[maybe_unused]] unsigned long VectorChunks(uint32_t valueCount, uint32_t position, uint32_t step,
                                            unsigned long frames, uint32_t spare, int checkedLane) {
  if (frames < 8 || valueCount <= spare) return 0;
  const int64_t highestIndex = valueCount - 1 - spare;
  const int32_t signedStep = static_cast<int32_t>(step);
  const int64_t start = static_cast<int32_t>(position);
  const unsigned long chunks = frames / 8;
  if (signedStep <= 0) {
    // Indices only fall: the first one decides.
    return (start >> 10) <= highestIndex ? chunks : 0;
  }
  const int64_t highestPosition = (highestIndex + 1) * 1024 - 1;
  if (start > highestPosition) return 0;
  const int64_t fittingFrames = (highestPosition - start) / signedStep + 1;
  if (fittingFrames <= checkedLane) return 0;
  const unsigned long fittingChunks =
      static_cast<unsigned long>((fittingFrames - 1 - checkedLane) / 8 + 1);
  return fittingChunks < chunks ? fittingChunks : chunks;
}

#if BW_MIX_X86
__attribute__((target("avx2"))) inline __m256i SaturatingAdd8(__m256i accumulator, __m256i addend) {
  const __m256i sum = _mm256_add_epi32(accumulator, addend);
  const __m256i overflow =
      _mm256_and_si256(_mm256_xor_si256(accumulator, sum), _mm256_xor_si256(addend, sum));
  const __m256i limit =
      _mm256_xor_si256(_mm256_srai_epi32(addend, 31), _mm256_set1_epi32(0x7fffffff));
  return _mm256_blendv_epi8(sum, limit, _mm256_srai_epi32(overflow, 31));
}

// kSixteen: two-byte signed values, else bytes less 128. kNearby: the step is
// at most one value per frame, so a chunk's eight indices lie within eight
// values of the lowest: load those eight and pick with a permutation (much
// cheaper than a gather). Otherwise gather four bytes per index.
template <bool kSixteen, bool kNearby>
__attribute__((target("avx2"))) void AddChunksAvx2(int32_t* accumulators, const void* values,
                                                   uint32_t position, uint32_t step, int32_t shareA,
                                                   int32_t shareB, unsigned long chunks) {
  const __m256i lanes = _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7);
  __m256i positions =
      _mm256_add_epi32(_mm256_set1_epi32(static_cast<int32_t>(position)),
                       _mm256_mullo_epi32(lanes, _mm256_set1_epi32(static_cast<int32_t>(step))));
  const __m256i advance = _mm256_set1_epi32(static_cast<int32_t>(step * 8u));
  const __m256i vectorA = _mm256_set1_epi32(shareA);
  const __m256i vectorB = _mm256_set1_epi32(shareB);
  const int* base = static_cast<const int*>(values);
  for (unsigned long chunk = 0; chunk < chunks; ++chunk) {
    const __m256i indices = _mm256_srli_epi32(positions, 10);
    __m256i value;
    if (kNearby) {
      const uint32_t first = position + static_cast<uint32_t>(chunk * 8) * step;
      const uint32_t last = first + 7u * step;
      const uint32_t lowest = (static_cast<int32_t>(step) >= 0 ? first : last) >> 10;
      __m256i eight;
      if (kSixteen) {
        eight = _mm256_cvtepi16_epi32(_mm_loadu_si128(
            reinterpret_cast<const __m128i*>(static_cast<const int16_t*>(values) + lowest)));
      } else {
        eight = _mm256_cvtepu8_epi32(_mm_loadl_epi64(
            reinterpret_cast<const __m128i*>(static_cast<const uint8_t*>(values) + lowest)));
        eight = _mm256_sub_epi32(eight, _mm256_set1_epi32(128));
      }
      value = _mm256_permutevar8x32_epi32(
          eight, _mm256_sub_epi32(indices, _mm256_set1_epi32(static_cast<int32_t>(lowest))));
    } else if (kSixteen) {
      value = _mm256_i32gather_epi32(base, indices, 2);
      value = _mm256_srai_epi32(_mm256_slli_epi32(value, 16), 16);
    } else {
      value = _mm256_i32gather_epi32(base, indices, 1);
      value = _mm256_sub_epi32(_mm256_and_si256(value, _mm256_set1_epi32(0xff)),
                               _mm256_set1_epi32(128));
    }
    const __m256i addA = _mm256_mullo_epi32(value, vectorA);
    const __m256i addB = _mm256_mullo_epi32(value, vectorB);
    // Frames in accumulator order: a0 b0 a1 b1 ... a7 b7.
    const __m256i low = _mm256_unpacklo_epi32(addA, addB);   // a0 b0 a1 b1 | a4 b4 a5 b5
    const __m256i high = _mm256_unpackhi_epi32(addA, addB);  // a2 b2 a3 b3 | a6 b6 a7 b7
    const __m256i firstFour = _mm256_permute2x128_si256(low, high, 0x20);
    const __m256i lastFour = _mm256_permute2x128_si256(low, high, 0x31);
    __m256i* out = reinterpret_cast<__m256i*>(accumulators + 16 * chunk);
    _mm256_storeu_si256(out, SaturatingAdd8(_mm256_loadu_si256(out), firstFour));
    _mm256_storeu_si256(out + 1, SaturatingAdd8(_mm256_loadu_si256(out + 1), lastFour));
    positions = _mm256_add_epi32(positions, advance);
  }
}

bool ProcessorHasAvx2() {
  static const bool hasAvx2 = __builtin_cpu_supports("avx2");
  return hasAvx2;
}
#else
bool ProcessorHasAvx2() { return false; }
#endif

template <bool kSixteen, typename Value, int kBias>
void AddFrames(int32_t* accumulators, const Value* values, uint32_t valueCount, uint32_t position,
               uint32_t step, int32_t shareA, int32_t shareB, unsigned long frames) {
  unsigned long chunks = 0;
#if BW_MIX_X86
  if (vectorMixingEnabled.load(std::memory_order_relaxed) && ProcessorHasAvx2()) {
    const int32_t signedStep = static_cast<int32_t>(step);
    if (signedStep >= -1024 && signedStep <= 1024) {
      // Eight values are loaded from the chunk's lowest index (its first frame
      // when moving forward).
      chunks = VectorChunks(valueCount, position, step, frames, 7, 0);
      if (chunks > 0) {
        AddChunksAvx2<kSixteen, true>(accumulators, values, position, step, shareA, shareB, chunks);
      }
    } else {
      // A gather reads four bytes: three values beyond an 8-bit index, one
      // beyond a 16-bit one.
      chunks = VectorChunks(valueCount, position, step, frames, kSixteen ? 1 : 3, 7);
      if (chunks > 0) {
        AddChunksAvx2<kSixteen, false>(accumulators, values, position, step, shareA, shareB,
                                       chunks);
      }
    }
  }
#else
  (void)valueCount;
#endif
  const unsigned long done = chunks * 8;
  AddFramesPlain<Value, kBias>(accumulators + 2 * done, values,
                               position + static_cast<uint32_t>(done) * step, step, shareA, shareB,
                               frames - done);
}

}  // namespace

void AddFramesInside8(int32_t* accumulators, const uint8_t* values, uint32_t valueCount,
                      uint32_t position, uint32_t step, int32_t shareA, int32_t shareB,
                      unsigned long frames) {
  AddFrames<false, uint8_t, 128>(accumulators, values, valueCount, position, step, shareA, shareB,
                                 frames);
}

void AddFramesInside16(int32_t* accumulators, const int16_t* values, uint32_t valueCount,
                       uint32_t position, uint32_t step, int32_t shareA, int32_t shareB,
                       unsigned long frames) {
  AddFrames<true, int16_t, 0>(accumulators, values, valueCount, position, step, shareA, shareB,
                              frames);
}

// ---- The fused pass ---------------------------------------------------------
namespace {

constexpr int32_t kLowestSum = -(int32_t{1} << 23);
constexpr int32_t kHighestSum = (int32_t{1} << 23) - 1;

// A value at the 16-bit scale: 8-bit ones less 128, times 256.
template <typename Value>
inline int32_t ScaledValue(Value value) {
  if constexpr (sizeof(Value) == 1) {
    return (static_cast<int32_t>(value) - 128) * 256;
  } else {
    return value;
  }
}

inline int32_t ClampedSum(int64_t sum) {
  return static_cast<int32_t>(sum < kLowestSum    ? kLowestSum
                              : sum > kHighestSum ? kHighestSum
                                                  : sum);
}

// Any segment: indices outside the data add nothing, shares of any size.
template <typename Value>
void AccumulateChecked(const MixSegment& segment, int32_t* first, int32_t* second,
                       unsigned long frames, unsigned long skipped, bool store) {
  const Value* values = static_cast<const Value*>(segment.values);
  int64_t position = segment.position + static_cast<int64_t>(skipped) * segment.step;
  for (unsigned long k = 0; k < frames; ++k) {
    const int64_t index = position >> 10;
    int64_t value = 0;
    if (index >= 0 && index < segment.valueCount) value = ScaledValue(values[index]);
    const int64_t base = store ? 0 : first[k];
    first[k] = ClampedSum(base + segment.shareA * value);
    second[k] = ClampedSum((store ? 0 : int64_t{second[k]}) + segment.shareB * value);
    position += segment.step;
  }
}

// Every index inside the data and shares within the volume scale, so that a
// product fits in 23 bits and a product plus a sum in 32.
template <typename Value, bool kStore>
void AccumulatePlain(const Value* values, uint32_t position, uint32_t step, int32_t shareA,
                     int32_t shareB, int32_t* first, int32_t* second, unsigned long frames) {
  for (unsigned long k = 0; k < frames; ++k) {
    const int32_t value = ScaledValue(values[position >> 10]);
    if (kStore) {
      first[k] = shareA * value;
      second[k] = shareB * value;
    } else {
      first[k] = std::min(std::max(first[k] + shareA * value, kLowestSum), kHighestSum);
      second[k] = std::min(std::max(second[k] + shareB * value, kLowestSum), kHighestSum);
    }
    position += step;
  }
}

#if BW_MIX_X86
// Eight frames at a time, moving by at most one value per frame (kWide: two)
// either way, so that a chunk's values lie among the eight (sixteen) from its
// lowest index on: loaded as they lie, then put in place with a permutation
// (or, for 8-bit values, a byte shuffle). The multiplication is one 16 x
// 16-bit multiply-add per lane (the share in the low half, 0 in the high half).

// The eight values from `index` on, at the 16-bit scale in each lane's low half.
template <bool kSixteen>
__attribute__((target("avx2"))) inline __m256i EightValues(const void* values, uint32_t index) {
  if (kSixteen) {
    return _mm256_cvtepu16_epi32(_mm_loadu_si128(
        reinterpret_cast<const __m128i*>(static_cast<const int16_t*>(values) + index)));
  }
  const __m256i bytes = _mm256_cvtepu8_epi32(_mm_loadl_epi64(
      reinterpret_cast<const __m128i*>(static_cast<const uint8_t*>(values) + index)));
  return _mm256_xor_si256(_mm256_slli_epi32(bytes, 8), _mm256_set1_epi32(0x8000));
}

struct ChunkConstants {
  __m256i lowestLane;  // all 0 moving forward, all 7 moving backward
  __m256i multiplierA;
  __m256i multiplierB;
  __m256i lowest;
  __m256i highest;
};

// One chunk of eight frames whose positions are `positions`.
template <bool kSixteen, bool kWide, bool kStore>
__attribute__((target("avx2"))) inline void AccumulateChunk(const void* values, __m256i positions,
                                                            const ChunkConstants& constants,
                                                            int32_t* first, int32_t* second) {
  const __m256i indices = _mm256_srli_epi32(positions, 10);
  const __m256i lowest = _mm256_permutevar8x32_epi32(indices, constants.lowestLane);
  const __m256i offsets = _mm256_sub_epi32(indices, lowest);
  const uint32_t start = static_cast<uint32_t>(_mm_cvtsi128_si32(_mm256_castsi256_si128(lowest)));
  __m256i value;
  if (kWide && !kSixteen) {
    // The sixteen bytes from `start` on in both halves, less 128, and each
    // lane's byte shuffled into the high byte of its low half (zeros elsewhere).
    const __m256i bytes = _mm256_xor_si256(
        _mm256_broadcastsi128_si256(_mm_loadu_si128(
            reinterpret_cast<const __m128i*>(static_cast<const uint8_t*>(values) + start))),
        _mm256_set1_epi8(static_cast<char>(0x80)));
    const __m256i picks = _mm256_or_si256(_mm256_slli_epi32(offsets, 8),
                                          _mm256_set1_epi32(static_cast<int32_t>(0x80800080u)));
    value = _mm256_shuffle_epi8(bytes, picks);
  } else {
    value = _mm256_permutevar8x32_epi32(EightValues<kSixteen>(values, start), offsets);
  }
  if (kWide && kSixteen) {
    const __m256i further =
        _mm256_permutevar8x32_epi32(EightValues<kSixteen>(values, start + 8), offsets);
    // Offsets 8 to 15 have bit 3 set: moved to the sign bit, it picks.
    value = _mm256_castps_si256(
        _mm256_blendv_ps(_mm256_castsi256_ps(value), _mm256_castsi256_ps(further),
                         _mm256_castsi256_ps(_mm256_slli_epi32(offsets, 28))));
  }
  const __m256i addA = _mm256_madd_epi16(value, constants.multiplierA);
  const __m256i addB = _mm256_madd_epi16(value, constants.multiplierB);
  __m256i* outA = reinterpret_cast<__m256i*>(first);
  __m256i* outB = reinterpret_cast<__m256i*>(second);
  if (kStore) {
    _mm256_storeu_si256(outA, addA);
    _mm256_storeu_si256(outB, addB);
  } else {
    const __m256i sumA = _mm256_add_epi32(_mm256_loadu_si256(outA), addA);
    const __m256i sumB = _mm256_add_epi32(_mm256_loadu_si256(outB), addB);
    _mm256_storeu_si256(
        outA, _mm256_min_epi32(_mm256_max_epi32(sumA, constants.lowest), constants.highest));
    _mm256_storeu_si256(
        outB, _mm256_min_epi32(_mm256_max_epi32(sumB, constants.lowest), constants.highest));
  }
}

// Two chunks per round, so that the loop's own counting is paid half as often.
template <bool kSixteen, bool kWide, bool kStore>
__attribute__((target("avx2"))) void AccumulateChunksAvx2(const void* values, uint32_t position,
                                                          uint32_t step, int32_t shareA,
                                                          int32_t shareB, int32_t* first,
                                                          int32_t* second, unsigned long chunks) {
  const __m256i lanes = _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7);
  __m256i positions =
      _mm256_add_epi32(_mm256_set1_epi32(static_cast<int32_t>(position)),
                       _mm256_mullo_epi32(lanes, _mm256_set1_epi32(static_cast<int32_t>(step))));
  const __m256i advance = _mm256_set1_epi32(static_cast<int32_t>(step * 8u));
  const ChunkConstants constants = {_mm256_set1_epi32(static_cast<int32_t>(step) < 0 ? 7 : 0),
                                    _mm256_set1_epi32(shareA & 0xffff),
                                    _mm256_set1_epi32(shareB & 0xffff),
                                    _mm256_set1_epi32(kLowestSum), _mm256_set1_epi32(kHighestSum)};
  int32_t* const end = first + 8 * chunks;
  for (; first + 16 <= end; first += 16, second += 16) {
    AccumulateChunk<kSixteen, kWide, kStore>(values, positions, constants, first, second);
    positions = _mm256_add_epi32(positions, advance);
    AccumulateChunk<kSixteen, kWide, kStore>(values, positions, constants, first + 8, second + 8);
    positions = _mm256_add_epi32(positions, advance);
  }
  if (first < end) {
    AccumulateChunk<kSixteen, kWide, kStore>(values, positions, constants, first, second);
  }
}

template <bool kSixteen, bool kStore>
void AccumulateChunks(const void* values, uint32_t position, uint32_t step, int32_t shareA,
                      int32_t shareB, int32_t* first, int32_t* second, unsigned long chunks) {
  const int32_t signedStep = static_cast<int32_t>(step);
  if (signedStep >= -1024 && signedStep <= 1024) {
    AccumulateChunksAvx2<kSixteen, false, kStore>(values, position, step, shareA, shareB, first,
                                                  second, chunks);
  } else {
    AccumulateChunksAvx2<kSixteen, true, kStore>(values, position, step, shareA, shareB, first,
                                                 second, chunks);
  }
}
#endif

// Frames [skipped, skipped + frames) of a segment whose every index lies inside
// the data and whose shares are within the volume scale.
template <typename Value, bool kStore>
void AccumulateInside(const MixSegment& segment, int32_t* first, int32_t* second,
                      unsigned long frames, unsigned long skipped) {
  const Value* values = static_cast<const Value*>(segment.values);
  uint32_t position =
      static_cast<uint32_t>(segment.position + static_cast<int64_t>(skipped) * segment.step);
  const uint32_t step = static_cast<uint32_t>(segment.step);
  const int32_t shareA = static_cast<int32_t>(segment.shareA);
  const int32_t shareB = static_cast<int32_t>(segment.shareB);
  unsigned long done = 0;
#if BW_MIX_X86
  if (segment.step != 0 && segment.step >= -2048 && segment.step <= 2048 &&
      vectorMixingEnabled.load(std::memory_order_relaxed) && ProcessorHasAvx2()) {
    // Every load reads from a chunk's lowest index on: 8 values, or 16 for
    // steps of up to two values per frame. Moving backward, that is the last
    // frame's, at most the first frame's.
    const uint32_t spare = segment.step >= -1024 && segment.step <= 1024 ? 7 : 15;
    const unsigned long chunks =
        VectorChunks(static_cast<uint32_t>(segment.valueCount), position, step, frames, spare, 0);
    if (chunks > 0) {
      AccumulateChunks<sizeof(Value) == 2, kStore>(values, position, step, shareA, shareB, first,
                                                   second, chunks);
      done = chunks * 8;
    }
  }
#endif
  AccumulatePlain<Value, kStore>(values, position + static_cast<uint32_t>(done) * step, step,
                                 shareA, shareB, first + done, second + done, frames - done);
}

template <typename Value>
void AccumulatePart(const MixSegment& segment, int32_t* first, int32_t* second,
                    unsigned long frames, unsigned long skipped, bool store) {
  if (frames == 0) return;
  const int64_t position = segment.position + static_cast<int64_t>(skipped) * segment.step;
  const int64_t firstIndex = position >> 10;
  const int64_t lastIndex = (position + static_cast<int64_t>(frames - 1) * segment.step) >> 10;
  const bool inside = firstIndex >= 0 && firstIndex < segment.valueCount && lastIndex >= 0 &&
                      lastIndex < segment.valueCount;
  const bool sharesInScale = segment.shareA >= -128 && segment.shareA <= 128 &&
                             segment.shareB >= -128 && segment.shareB <= 128;
  if (!inside || !sharesInScale) {
    AccumulateChecked<Value>(segment, first, second, frames, skipped, store);
  } else if (store) {
    AccumulateInside<Value, true>(segment, first, second, frames, skipped);
  } else {
    AccumulateInside<Value, false>(segment, first, second, frames, skipped);
  }
}

inline void ClearFrames(int32_t* first, int32_t* second, unsigned long begin, unsigned long end) {
  if (begin >= end) return;
  std::memset(first + begin, 0, (end - begin) * sizeof(int32_t));
  std::memset(second + begin, 0, (end - begin) * sizeof(int32_t));
}

template <typename Value>
void AccumulateSegment(const MixSegment& segment, int32_t* first, int32_t* second,
                       unsigned long* reached) {
  // Frames before `reached` hold sums already; the rest are written (a gap
  // before the segment, which a channel's segments never leave, with zeros).
  const unsigned long begin = segment.firstFrame;
  const unsigned long end = begin + segment.frames;
  ClearFrames(first, second, *reached, begin);
  const unsigned long addUntil = std::min(std::max(*reached, begin), end);
  AccumulatePart<Value>(segment, first + begin, second + begin, addUntil - begin, 0, false);
  AccumulatePart<Value>(segment, first + addUntil, second + addUntil, end - addUntil,
                        addUntil - begin, true);
  *reached = std::max(*reached, end);
}

// One output value of a sum at 1/256 scale: bits 8 to 23, or the top 8 bits
// with the sign bit inverted.
inline void ConvertOneSum(int32_t sum, int bytes, uint8_t* out) {
  if (bytes == 2) {
    out[0] = static_cast<uint8_t>(sum >> 8);
    out[1] = static_cast<uint8_t>(sum >> 16);
  } else {
    out[0] = static_cast<uint8_t>((sum >> 16) ^ 0x80);
  }
}

void ConvertPlain(const int32_t* first, const int32_t* second, unsigned long begin,
                  unsigned long frames, int bytes, bool stereo, uint8_t* out) {
  const unsigned long width = static_cast<unsigned long>(bytes) * (stereo ? 2 : 1);
  for (unsigned long k = begin; k < frames; ++k) {
    ConvertOneSum(first[k], bytes, out + k * width);
    if (stereo) ConvertOneSum(second[k], bytes, out + k * width + bytes);
  }
}

}  // namespace

void AccumulateSegments(const MixSegment* segments, std::size_t count, int32_t* first,
                        int32_t* second, unsigned long frames, unsigned long* reached) {
  for (std::size_t i = 0; i < count; ++i) {
    const MixSegment& segment = segments[i];
    if (segment.frames == 0 || segment.firstFrame + segment.frames > frames) continue;
    if (segment.sixteenBit) {
      AccumulateSegment<int16_t>(segment, first, second, reached);
    } else {
      AccumulateSegment<uint8_t>(segment, first, second, reached);
    }
  }
}

void FinishAccumulation(int32_t* first, int32_t* second, unsigned long frames,
                        unsigned long reached) {
  ClearFrames(first, second, reached, frames);
}

// Output frame k takes at most the bytes of first[k] (four per frame at the
// widest), which have been read by then; `second` lies beyond the output.
void ConvertAccumulated(const int32_t* first, const int32_t* second, unsigned long frames, int bits,
                        bool stereo, uint8_t* out) {
  const int bytes = bits == 16 ? 2 : 1;
  unsigned long k = 0;
#if defined(__SSE2__)
  if (vectorMixingEnabled.load(std::memory_order_relaxed)) {
    const int shift = bytes == 2 ? 8 : 16;
    const __m128i flip = _mm_set1_epi8(static_cast<char>(0x80));
    for (; k + 8 <= frames; k += 8) {
      const __m128i a = _mm_packs_epi32(
          _mm_srai_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(first + k)), shift),
          _mm_srai_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(first + k + 4)), shift));
      __m128i low = a;
      __m128i high = a;
      if (stereo) {
        const __m128i b = _mm_packs_epi32(
            _mm_srai_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(second + k)), shift),
            _mm_srai_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(second + k + 4)),
                           shift));
        low = _mm_unpacklo_epi16(a, b);
        high = _mm_unpackhi_epi16(a, b);
      }
      if (bytes == 2 && stereo) {
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 4 * k), low);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 4 * k + 16), high);
      } else if (bytes == 2) {
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 2 * k), a);
      } else if (stereo) {
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 2 * k),
                         _mm_xor_si128(_mm_packs_epi16(low, high), flip));
      } else {
        _mm_storel_epi64(reinterpret_cast<__m128i*>(out + k),
                         _mm_xor_si128(_mm_packs_epi16(a, a), flip));
      }
    }
  }
#endif
  ConvertPlain(first, second, k, frames, bytes, stereo, out);
}

void UseVectorMixing(bool enabled) { vectorMixingEnabled.store(enabled); }

bool VectorMixingEnabled() { return vectorMixingEnabled.load(std::memory_order_relaxed); }

bool VectorMixingAvailable() { return ProcessorHasAvx2(); }

}  // namespace internal
}  // namespace bw
