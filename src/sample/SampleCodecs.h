// Codecs shared by every sample reader and writer: byte-order swaps, G.711
// mu-law and A-law expansion, the two 8SVX delta decoders, the IMA ADPCM step
// and whole-block decoders, and the small buffer transforms (channel split,
// sign flip, big-endian 16-bit) the readers run in tight loops. Pure
// buffer-in/buffer-out; no I/O.
#ifndef BW_SAMPLE_SAMPLECODECS_H
#define BW_SAMPLE_SAMPLECODECS_H

#include <cstddef>
#include <cstdint>

namespace bw {
namespace internal {

uint32_t SwapUint32Inner(uint32_t value);
uint32_t SwapUint32(uint32_t value);
// Exchanges the two low bytes; the upper 16 bits of the result are 0.
uint32_t SwapUint16Inner(uint32_t value);
uint32_t SwapUint16(uint32_t value);

// Expand `count` encoded bytes into `count` host-order 16-bit values written to
// the buffer *output designates (2 * count bytes). False only when the
// expansion table cannot be had.
bool ConvertMuLaw(const unsigned char* input, unsigned char** output, unsigned long count);
bool ConvertALaw(const unsigned char* input, unsigned char** output, unsigned long count);

// The lazily built 256-entry expansion tables, indexed by the encoded byte.
const int16_t* MuLawTable();
const int16_t* ALawTable();

// Expands interleaved stereo bytes through `table` into two channel buffers.
void ExpandStereo(const unsigned char* input, const int16_t* table, int16_t* left, int16_t* right,
                  size_t frameCount);

// 8SVX delta decoding: `count` input bytes (a start value, then two 4-bit codes
// per byte) give 2 * (count - 1) unsigned 8-bit values (one value when count
// is 1, none when it is 0). Always true.
bool DecodeFibonacciDelta(const unsigned char* input, unsigned char** output, unsigned long count);
bool DecodeExponentialDelta(const unsigned char* input, unsigned char** output,
                            unsigned long count);

// One IMA ADPCM step: updates the predictor and step index (kept in range) and
// returns the new predictor.
int16_t ImaStep(int code, int* predictor, int* stepIndex);

// Values one IMA ADPCM block of `blockSize` bytes holds per channel (0 when the
// block cannot even hold its headers).
size_t ImaValuesPerBlock(size_t blockSize, int channelCount);
// Decode one block (which may be shorter than the file's block alignment when
// it is the last one); return the values written per channel.
size_t DecodeImaMonoBlock(const unsigned char* block, size_t blockSize, int16_t* output);
// Two whole mono blocks of the same size at once (faster than one by one).
size_t DecodeImaMonoBlockPair(const unsigned char* first, const unsigned char* second,
                              size_t blockSize, int16_t* firstOutput, int16_t* secondOutput);
size_t DecodeImaStereoBlock(const unsigned char* block, size_t blockSize, int16_t* left,
                            int16_t* right);

// Deinterleave stereo frames of one byte or two bytes per value.
void SplitStereo8(const unsigned char* input, unsigned char* left, unsigned char* right,
                  size_t frameCount);
void SplitStereo16(const unsigned char* input, unsigned char* left, unsigned char* right,
                   size_t frameCount);

// Interleave two channel buffers into stereo frames.
void InterleaveStereo8(const unsigned char* left, const unsigned char* right, unsigned char* output,
                       size_t frameCount);
void InterleaveStereo16(const unsigned char* left, const unsigned char* right,
                        unsigned char* output, size_t frameCount);

// XOR 0x80 on each byte: signed 8-bit <-> the unsigned in-memory form.
// `input` and `output` are the same buffer or do not overlap.
void FlipSignBits(const unsigned char* input, unsigned char* output, size_t count);

// Big-endian 16-bit values <-> host order (the same exchange both ways).
// `input` and `output` are the same buffer or do not overlap.
void BigEndian16ToHost(const unsigned char* input, unsigned char* output, size_t valueCount);
inline void HostToBigEndian16(const unsigned char* input, unsigned char* output,
                              size_t valueCount) {
  BigEndian16ToHost(input, output, valueCount);
}

// Little-endian 16-bit values (WAV) to host order, in place.
void LittleEndian16ToHost(unsigned char* data, size_t valueCount);

}  // namespace internal
}  // namespace bw

#endif
