// Mixing loops: a plain one, and an AVX2 one (chosen at run time) that takes
// eight frames at a time with a gather of their values. The vector loop runs
// only over frames whose gather stays inside the data (it reads four bytes
// per index); the plain loop does the rest.
#include "audio/MixKernels.h"

#include <immintrin.h>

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
unsigned long VectorChunks(uint32_t valueCount, uint32_t position, uint32_t step,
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

template <bool kSixteen, typename Value, int kBias>
void AddFrames(int32_t* accumulators, const Value* values, uint32_t valueCount, uint32_t position,
               uint32_t step, int32_t shareA, int32_t shareB, unsigned long frames) {
  unsigned long chunks = 0;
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

void UseVectorMixing(bool enabled) { vectorMixingEnabled.store(enabled); }

bool VectorMixingAvailable() { return ProcessorHasAvx2(); }

}  // namespace internal
}  // namespace bw
