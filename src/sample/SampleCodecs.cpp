// Codecs shared by the sample readers and writers (see SampleCodecs.h).
// 16-bit outputs are written through memcpy so any buffer alignment works and
// the compiler still emits plain stores.
#include "sample/SampleCodecs.h"

#include <array>
#include <cstring>

// The splits and conversions below run over every byte of a loaded sound, at
// about the speed a plain read copies it. Where the loader can pick among
// builds of a function (glibc hosts), an AVX2 build of each is chosen at start
// on processors that have it: twice the bytes per instruction.
#if defined(__x86_64__) && defined(__GLIBC__) && defined(__GNUC__)
#define BW_WHOLE_SOUND_PASS __attribute__((target_clones("avx2", "default")))
#else
#define BW_WHOLE_SOUND_PASS
#endif

namespace bw {
namespace internal {
namespace {

// Expands mu-law, A-law, delta-coded and IMA ADPCM bytes to PCM, and does the sign, byte-order and
// channel-layout passes that go with loading and saving. The companding functions look values up
// in 256-entry tables built on first use. The IMA block decoders start afresh from each block's
// header and walk a table of precomputed transitions, while ImaStep computes a single step
// directly; both must give the same values. Apart from those tables nothing is remembered between
// calls, and the caller supplies output buffers of the full decoded size.
constexpr int8_t kFibonacciDeltas[16] = {-34, -21, -13, -8, -5, -3, -2, -1,
                                         0,   1,   2,   3,  5,  8,  13, 21};
// Code 8 adds nothing in both delta tables. The negative half reaches one step further than the
// positive: here code 0 is -128, which still fits int8_t, and code 15 is 64.
constexpr int8_t kExponentialDeltas[16] = {-128, -64, -32, -16, -8, -4, -2, -1,
                                           0,    1,   2,   4,   8,  16, 32, 64};

// Each step is roughly a tenth larger than the one before, once the small values are past. The
// size must stay at kImaLastIndex + 1, because the clamps rely on that constant and not on the
// array.
constexpr int kImaStepTable[89] = {
    7,     8,     9,     10,    11,    12,    13,    14,    16,    17,    19,   21,    23,
    25,    28,    31,    34,    37,    41,    45,    50,    55,    60,    66,   73,    80,
    88,    97,    107,   118,   130,   143,   157,   173,   190,   209,   230,  253,   279,
    307,   337,   371,   408,   449,   494,   544,   598,   658,   724,   796,  876,   963,
    1060,  1166,  1282,  1411,  1552,  1707,  1878,  2066,  2272,  2499,  2749, 3024,  3327,
    3660,  4026,  4428,  4871,  5358,  5894,  6484,  7132,  7845,  8630,  9493, 10442, 11487,
    12635, 13899, 15289, 16818, 18500, 20350, 22385, 24623, 27086, 29794, 32767};
// Bit 3 of a code is the sign, so the second half repeats the first. Small changes (0 to 3) lower
// the step index by one, larger ones raise it by up to 8.
constexpr int kImaIndexTable[16] = {-1, -1, -1, -1, 2, 4, 6, 8, -1, -1, -1, -1, 2, 4, 6, 8};
constexpr int kImaLastIndex = 88;

// The stored byte is complemented; it then holds a sign bit, a three-bit shift and four bits of
// fraction. The bias 0x84 is added before the shift and taken off after it, which makes the
// segments join up. For 0x00 the complement is 0xFF: (120 + 132) << 7 is 32256, less 132 is 32124,
// and the set sign bit makes it -32124. 0xFF gives 0.
int16_t ExpandMuLaw(unsigned char encoded) {
  const unsigned complemented = static_cast<unsigned char>(~encoded);
  int magnitude = (static_cast<int>(complemented & 0x0F) << 3) + 0x84;
  magnitude <<= (complemented & 0x70) >> 4;
  return static_cast<int16_t>((complemented & 0x80) ? 0x84 - magnitude : magnitude - 0x84);
}

// Here a set sign bit means positive, the reverse of the mu-law test. Values sit in the middle of
// their interval, so there is no zero: 0xD5 toggles to 0x80 and gives 8, 0x55 gives -8. Segments 0
// and 1 share a spacing of 16, and from segment 2 on it doubles each time. 0xAA toggles to 0xFF
// and gives (240 + 264) << 6, or 32256.
int16_t ExpandALaw(unsigned char encoded) {
  const unsigned toggled = encoded ^ 0x55u;
  int magnitude = static_cast<int>(toggled & 0x0F) << 4;
  const int segment = static_cast<int>((toggled & 0x70) >> 4);
  if (segment == 0) {
    magnitude += 8;
  } else if (segment == 1) {
    magnitude += 0x108;
  } else {
    magnitude = (magnitude + 0x108) << (segment - 1);
  }
  return static_cast<int16_t>((toggled & 0x80) ? magnitude : -magnitude);
}

using ExpansionTable = std::array<int16_t, 256>;

template <int16_t (*Expand)(unsigned char)>
ExpansionTable BuildTable() {
  ExpansionTable table{};
  // The counter is an int because an unsigned char would wrap to 0 before reaching 256 and the
  // loop would not end.
  for (int encoded = 0; encoded < 256; ++encoded) {
    table[encoded] = Expand(static_cast<unsigned char>(encoded));
  }
  return table;
}

inline void Store16(unsigned char* destination, int16_t value) {
  std::memcpy(destination, &value, sizeof value);
}

// The hot loops below take restrict-qualified typed pointers: without them the
// compiler must assume every store may change the input or the table.
void ExpandAligned(const unsigned char* __restrict input, const int16_t* __restrict table,
                   int16_t* __restrict output, size_t count) {
  // A byte can only index 0 to 255, so the 256-entry table needs no range check.
  for (size_t index = 0; index < count; ++index) output[index] = table[input[index]];
}

void ExpandByTable(const unsigned char* input, const int16_t* table, unsigned char* output,
                   unsigned long count) {
  // Only the output can be misaligned for its type here: the input is read by bytes and the table
  // is already typed. The output takes 2 * count bytes on either path.
  if (reinterpret_cast<uintptr_t>(output) % alignof(int16_t) == 0) {
    ExpandAligned(input, table, reinterpret_cast<int16_t*>(output), count);
    return;
  }
  for (unsigned long index = 0; index < count; ++index) {
    Store16(output + 2 * index, table[input[index]]);
  }
}

// count is in input bytes. The first byte is the signed starting value and is not output itself
// when codes follow; every later byte yields two values, 2 * (count - 1) in all. With the
// Fibonacci table, 0x10 0x9F starts at 16, adds 1 and then 21, and writes 17 and 38 as unsigned
// 145 and 166. The output outruns the input, so decoding in place would overwrite codes not yet
// read.
bool DecodeDelta(const unsigned char* input, unsigned char* output, unsigned long count,
                 const int8_t* deltas) {
  if (count == 0) return true;
  // 8-bit arithmetic that wraps, as the format's encoders assume.
  uint8_t value = input[0];
  // With no codes to apply, the starting value is itself the one output byte.
  if (count == 1) {
    output[0] = value ^ 0x80;
    return true;
  }
  for (unsigned long index = 1; index < count; ++index) {
    const unsigned char codes = input[index];
    // The high four bits come first, unlike in the IMA decoders below, which take the low four
    // first.
    value = static_cast<uint8_t>(value + deltas[codes >> 4]);
    *output++ = value ^ 0x80;
    value = static_cast<uint8_t>(value + deltas[codes & 0x0F]);
    *output++ = value ^ 0x80;
  }
  return true;
}

// Needs a code of 0 to 15 and a step index of 0 to 88. The difference is a sum of separately
// truncated shifts, and one multiplication would round differently: at step 7, code 7 gives 0 + 1
// + 3 + 7 = 11, where 7.5 * 7 / 4 is about 13.
inline int ImaStepInline(int code, int& predictor, int& stepIndex) {
  const int step = kImaStepTable[stepIndex];
  int difference = step >> 3;
  if (code & 1) difference += step >> 2;
  if (code & 2) difference += step >> 1;
  if (code & 4) difference += step;
  predictor += (code & 8) ? -difference : difference;
  if (predictor > 32767) predictor = 32767;
  if (predictor < -32768) predictor = -32768;
  // The index moves only after the current step has been used; it sets the step for the next code.
  stepIndex += kImaIndexTable[code];
  if (stepIndex < 0) stepIndex = 0;
  if (stepIndex > kImaLastIndex) stepIndex = kImaLastIndex;
  return predictor;
}

// The block decoders run the same step from a table of every (step index,
// code) pair: the signed difference and the next index, so that a value costs
// one lookup, one add and a clamp.
struct ImaTransition {
  // Wider than a sample: at the largest step, code 7 gives 4095 + 8191 + 16383 + 32767 = 61436.
  int32_t difference;
  // Holds the next step index already multiplied by 16, the start of that index's row.
  int32_t nextIndex;
};

// Holds 89 * 16 = 1424 entries. The arithmetic repeats ImaStepInline, so a change to one has to be
// made in the other or block decoding and ImaStep will disagree.
struct ImaTransitionTable {
  ImaTransition entries[(kImaLastIndex + 1) * 16];
  ImaTransitionTable() {
    for (int index = 0; index <= kImaLastIndex; ++index) {
      for (int code = 0; code < 16; ++code) {
        int nextIndex = index;
        const int step = kImaStepTable[index];
        int difference = step >> 3;
        if (code & 1) difference += step >> 2;
        if (code & 2) difference += step >> 1;
        if (code & 4) difference += step;
        nextIndex += kImaIndexTable[code];
        if (nextIndex < 0) nextIndex = 0;
        if (nextIndex > kImaLastIndex) nextIndex = kImaLastIndex;
        // From index 0, code 7 stores a difference of 11 and a next row of 8 * 16 = 128.
        entries[index * 16 + code] = {(code & 8) ? -difference : difference, nextIndex * 16};
      }
    }
  }
};

// Built on the first call. The decoders fetch the pointer once per block, which keeps the check
// for first use out of their inner loops.
const ImaTransition* ImaTransitions() {
  static const ImaTransitionTable table;
  return table.entries;
}

// `row` is the step index times 16, so that adding the code finds the entry.
inline int16_t FastImaStep(const ImaTransition* transitions, int code, int& predictor, int& row) {
  // The highest row is 88 * 16 = 1408, so with code 15 the lookup ends at 1423, the last entry.
  // Callers must pass a four-bit code and a row that is a multiple of 16.
  const ImaTransition& transition = transitions[row + code];
  predictor += transition.difference;
  predictor = predictor > 32767 ? 32767 : predictor;
  predictor = predictor < -32768 ? -32768 : predictor;
  row = transition.nextIndex;
  return static_cast<int16_t>(predictor);
}

// The two buffers must not overlap at all. Flipping the top bit adds 128 modulo 256, so it maps
// signed to unsigned and back again: -128 becomes 0 and 0 becomes 128.
BW_WHOLE_SOUND_PASS void FlipSignBitsCopying(const unsigned char* __restrict input,
                                             unsigned char* __restrict output, size_t count) {
  for (size_t index = 0; index < count; ++index) output[index] = input[index] ^ 0x80;
}

// Swaps whatever the host order is; the callers decide whether a swap is needed.
inline int16_t SwappedValue16(const unsigned char* bytes) {
  uint16_t value;
  std::memcpy(&value, bytes, sizeof value);
  return static_cast<int16_t>(__builtin_bswap16(value));
}

BW_WHOLE_SOUND_PASS void BigEndian16ToHostCopying(const unsigned char* __restrict input,
                                                  unsigned char* __restrict output,
                                                  size_t valueCount) {
  for (size_t index = 0; index < valueCount; ++index) {
    Store16(output + 2 * index, SwappedValue16(input + 2 * index));
  }
}

// Block header: signed 16-bit predictor, step index, one reserved byte. A
// step index outside the table comes only from a damaged file; it is clamped
// so that the table is never read past its end.
inline void ReadImaHeader(const unsigned char* header, int& predictor, int& stepIndex) {
  // The pair is narrowed to 16 bits before it is taken as signed, so FF FF becomes -1 and not
  // 65535.
  predictor = static_cast<int16_t>(static_cast<uint16_t>(header[0] | (header[1] << 8)));
  stepIndex = header[2];
  if (stepIndex > kImaLastIndex) stepIndex = kImaLastIndex;
}

}  // namespace

// Reverses the four bytes: 0x11223344 becomes 0x44332211.
uint32_t SwapUint32Inner(uint32_t value) {
  return (value >> 24) | ((value >> 8) & 0x0000FF00u) | ((value << 8) & 0x00FF0000u) |
         (value << 24);
}
uint32_t SwapUint32(uint32_t value) { return SwapUint32Inner(value); }

// The upper half of the argument is dropped: 0xABCD1234 gives 0x3412.
uint32_t SwapUint16Inner(uint32_t value) { return ((value & 0xFFu) << 8) | ((value >> 8) & 0xFFu); }
uint32_t SwapUint16(uint32_t value) { return SwapUint16Inner(value); }

// The same address comes back on every call. The AU reader depends on that when it compares its
// table pointer with this one to choose a converter.
const int16_t* MuLawTable() {
  static const ExpansionTable table = BuildTable<ExpandMuLaw>();
  return table.data();
}

const int16_t* ALawTable() {
  static const ExpansionTable table = BuildTable<ExpandALaw>();
  return table.data();
}

// *output is read but not advanced, so a caller converting in pieces must work out the next
// position itself. It needs room for 2 * count bytes.
bool ConvertMuLaw(const unsigned char* input, unsigned char** output, unsigned long count) {
  ExpandByTable(input, MuLawTable(), *output, count);
  return true;
}

bool ConvertALaw(const unsigned char* input, unsigned char** output, unsigned long count) {
  ExpandByTable(input, ALawTable(), *output, count);
  return true;
}

// Takes 2 * frameCount input bytes, left first, and writes frameCount values to each side. Both
// outputs must be aligned for int16_t and overlap neither each other nor the input.
void ExpandStereo(const unsigned char* input, const int16_t* table, int16_t* left, int16_t* right,
                  size_t frameCount) {
  const unsigned char* __restrict in = input;
  const int16_t* __restrict lookup = table;
  int16_t* __restrict outLeft = left;
  int16_t* __restrict outRight = right;
  for (size_t frame = 0; frame < frameCount; ++frame) {
    outLeft[frame] = lookup[in[2 * frame]];
    outRight[frame] = lookup[in[2 * frame + 1]];
  }
}

// The output needs 2 * (count - 1) bytes, or one byte when count is 1.
bool DecodeFibonacciDelta(const unsigned char* input, unsigned char** output, unsigned long count) {
  return DecodeDelta(input, *output, count, kFibonacciDeltas);
}

bool DecodeExponentialDelta(const unsigned char* input, unsigned char** output,
                            unsigned long count) {
  return DecodeDelta(input, *output, count, kExponentialDeltas);
}

// Updates the caller's predictor and index in place, so successive calls decode a stream. Only the
// low four bits of the code count: 0x1F acts as 15.
int16_t ImaStep(int code, int* predictor, int* stepIndex) {
  // Callers outside the block decoders may hand in any index; keep it in the table.
  if (*stepIndex < 0) *stepIndex = 0;
  if (*stepIndex > kImaLastIndex) *stepIndex = kImaLastIndex;
  return static_cast<int16_t>(ImaStepInline(code & 0x0F, *predictor, *stepIndex));
}

// The result is per channel and is what the block decoders write for the same block size, so it
// can size their outputs. The 1 is the header's predictor. A mono block of 256 bytes gives 1 + 2 *
// 252 = 505 values; a stereo block of 20 bytes has one full group after its headers and gives 9,
// the last 4 bytes being ignored. Blocks shorter than their headers give 0.
size_t ImaValuesPerBlock(size_t blockSize, int channelCount) {
  if (channelCount == 1) return blockSize < 4 ? 0 : 1 + 2 * (blockSize - 4);
  if (channelCount == 2) return blockSize < 8 ? 0 : 1 + 8 * ((blockSize - 8) / 8);
  return 0;
}

size_t DecodeImaMonoBlock(const unsigned char* block, size_t blockSize, int16_t* output) {
  if (blockSize < 4) return 0;
  const ImaTransition* transitions = ImaTransitions();
  int predictor;
  int row;
  ReadImaHeader(block, predictor, row);
  // ReadImaHeader returns a plain step index; FastImaStep expects a row.
  row *= 16;
  // The header's predictor is the first sample of the block, not just a starting point.
  output[0] = static_cast<int16_t>(predictor);
  int16_t* out = output + 1;
  for (size_t index = 4; index < blockSize; ++index) {
    const unsigned char codes = block[index];
    *out++ = FastImaStep(transitions, codes & 0x0F, predictor, row);
    *out++ = FastImaStep(transitions, codes >> 4, predictor, row);
  }
  return static_cast<size_t>(out - output);
}

// Gives the same values as two calls of DecodeImaMonoBlock. Both blocks must have the same size,
// and the result is the count for each output, not the sum.
size_t DecodeImaMonoBlockPair(const unsigned char* first, const unsigned char* second,
                              size_t blockSize, int16_t* firstOutput, int16_t* secondOutput) {
  if (blockSize < 4) return 0;
  // Two independent blocks in one loop: their step chains overlap in the CPU.
  const ImaTransition* transitions = ImaTransitions();
  int predictorA, rowA, predictorB, rowB;
  ReadImaHeader(first, predictorA, rowA);
  ReadImaHeader(second, predictorB, rowB);
  rowA *= 16;
  rowB *= 16;
  firstOutput[0] = static_cast<int16_t>(predictorA);
  secondOutput[0] = static_cast<int16_t>(predictorB);
  int16_t* outA = firstOutput + 1;
  int16_t* outB = secondOutput + 1;
  for (size_t index = 4; index < blockSize; ++index) {
    const unsigned char codesA = first[index];
    const unsigned char codesB = second[index];
    outA[0] = FastImaStep(transitions, codesA & 0x0F, predictorA, rowA);
    outB[0] = FastImaStep(transitions, codesB & 0x0F, predictorB, rowB);
    outA[1] = FastImaStep(transitions, codesA >> 4, predictorA, rowA);
    outB[1] = FastImaStep(transitions, codesB >> 4, predictorB, rowB);
    outA += 2;
    outB += 2;
  }
  return 1 + 2 * (blockSize - 4);
}

size_t DecodeImaStereoBlock(const unsigned char* block, size_t blockSize, int16_t* left,
                            int16_t* right) {
  if (blockSize < 8) return 0;
  const ImaTransition* transitions = ImaTransitions();
  int predictorLeft, rowLeft, predictorRight, rowRight;
  ReadImaHeader(block, predictorLeft, rowLeft);
  // Each channel has a four-byte header of its own, the right one directly after the left.
  ReadImaHeader(block + 4, predictorRight, rowRight);
  rowLeft *= 16;
  rowRight *= 16;
  left[0] = static_cast<int16_t>(predictorLeft);
  right[0] = static_cast<int16_t>(predictorRight);
  int16_t* outLeft = left + 1;
  int16_t* outRight = right + 1;
  // After the headers: 4 bytes (8 codes) of the left channel, then 4 of the
  // right, repeated. Both channels are stepped side by side.
  const size_t groupCount = (blockSize - 8) / 8;
  const unsigned char* codes = block + 8;
  // Bytes after the last full group of 8 are left undecoded, since they could not supply both
  // channels equally.
  for (size_t group = 0; group < groupCount; ++group, codes += 8) {
    for (int byte = 0; byte < 4; ++byte) {
      const unsigned char leftCodes = codes[byte];
      const unsigned char rightCodes = codes[4 + byte];
      outLeft[0] = FastImaStep(transitions, leftCodes & 0x0F, predictorLeft, rowLeft);
      outRight[0] = FastImaStep(transitions, rightCodes & 0x0F, predictorRight, rowRight);
      outLeft[1] = FastImaStep(transitions, leftCodes >> 4, predictorLeft, rowLeft);
      outRight[1] = FastImaStep(transitions, rightCodes >> 4, predictorRight, rowRight);
      outLeft += 2;
      outRight += 2;
    }
  }
  return 1 + 8 * groupCount;
}

// Each output receives frameCount bytes from 2 * frameCount of input, and none of the three
// buffers may overlap.
BW_WHOLE_SOUND_PASS void SplitStereo8(const unsigned char* input, unsigned char* left,
                                      unsigned char* right, size_t frameCount) {
  const unsigned char* __restrict in = input;
  unsigned char* __restrict outLeft = left;
  unsigned char* __restrict outRight = right;
  for (size_t frame = 0; frame < frameCount; ++frame) {
    outLeft[frame] = in[2 * frame];
    outRight[frame] = in[2 * frame + 1];
  }
}

BW_WHOLE_SOUND_PASS void SplitStereo16(const unsigned char* input, unsigned char* left,
                                       unsigned char* right, size_t frameCount) {
  const unsigned char* __restrict in = input;
  unsigned char* __restrict outLeft = left;
  unsigned char* __restrict outRight = right;
  // Whole 16-bit values moved at once; the compiler turns this into shuffles.
  for (size_t frame = 0; frame < frameCount; ++frame) {
    // Byte order within a value is kept, so the split works before or after a byte swap. None of
    // the buffers needs 16-bit alignment.
    std::memcpy(outLeft + 2 * frame, in + 4 * frame, 2);
    std::memcpy(outRight + 2 * frame, in + 4 * frame + 2, 2);
  }
}

// The inverse of SplitStereo8: left goes first in each frame, and the output must be separate from
// both inputs.
void InterleaveStereo8(const unsigned char* left, const unsigned char* right, unsigned char* output,
                       size_t frameCount) {
  const unsigned char* __restrict inLeft = left;
  const unsigned char* __restrict inRight = right;
  unsigned char* __restrict out = output;
  for (size_t frame = 0; frame < frameCount; ++frame) {
    out[2 * frame] = inLeft[frame];
    out[2 * frame + 1] = inRight[frame];
  }
}

void InterleaveStereo16(const unsigned char* left, const unsigned char* right,
                        unsigned char* output, size_t frameCount) {
  const unsigned char* __restrict inLeft = left;
  const unsigned char* __restrict inRight = right;
  unsigned char* __restrict out = output;
  // A frame takes 4 bytes, left value then right, each in the byte order it had.
  for (size_t frame = 0; frame < frameCount; ++frame) {
    std::memcpy(out + 4 * frame, inLeft + 2 * frame, 2);
    std::memcpy(out + 4 * frame + 2, inRight + 2 * frame, 2);
  }
}

// The in-place transforms get loops of their own: given two pointers that may
// be equal, the compiler's overlap check fails for in == out and the copying
// loop would run one value at a time.
BW_WHOLE_SOUND_PASS void FlipSignBits(const unsigned char* input, unsigned char* output,
                                      size_t count) {
  if (input == output) {
    for (size_t index = 0; index < count; ++index) output[index] ^= 0x80;
    return;
  }
  // Reached with different pointers, which must then name fully separate buffers; a partial
  // overlap would break the restrict promise.
  FlipSignBitsCopying(input, output, count);
}

// valueCount is in 16-bit values, so a caller with an odd number of bytes leaves the last one
// unconverted. On a little-endian host the bytes 12 34 become 34 12, which reads as 0x1234. As
// with FlipSignBits, the buffers must be identical or separate.
BW_WHOLE_SOUND_PASS void BigEndian16ToHost(const unsigned char* input, unsigned char* output,
                                           size_t valueCount) {
#if !defined(__BYTE_ORDER__) || __BYTE_ORDER__ != __ORDER_BIG_ENDIAN__
  if (input == output) {
    for (size_t index = 0; index < valueCount; ++index) {
      // Both bytes are loaded before either is stored, which is what allows the same place to be
      // read and written.
      Store16(output + 2 * index, SwappedValue16(output + 2 * index));
    }
    return;
  }
  BigEndian16ToHostCopying(input, output, valueCount);
#else
  // The values are already in host order here, so only a separate output needs any work.
  if (input != output) std::memcpy(output, input, 2 * valueCount);
#endif
}

// Works in place, and changes the data only on a big-endian host.
void LittleEndian16ToHost(unsigned char* data, size_t valueCount) {
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
  for (size_t index = 0; index < valueCount; ++index) {
    const unsigned char low = data[2 * index];
    data[2 * index] = data[2 * index + 1];
    data[2 * index + 1] = low;
  }
#else
  (void)data;
  (void)valueCount;
#endif
}

}  // namespace internal
}  // namespace bw
