// Internal helpers of the sample readers and writers: little/big-endian field
// reads, piecewise reads through the byte seam, and the door through which
// readers install decoded buffers into a Sample.
#ifndef BW_SAMPLE_SAMPLEFILE_H
#define BW_SAMPLE_SAMPLEFILE_H

#include <cstdint>
#include <cstdio>
#include <memory>
#include <new>

#include "brindlewick/sample.h"
#include "foundation/Diagnostics.h"
#include "sample/SampleCodecs.h"
#include "sample/SampleStream.h"

namespace bw {
namespace internal {

inline uint16_t ReadLittle16(const unsigned char* bytes) {
  return static_cast<uint16_t>(bytes[0] | (bytes[1] << 8));
}
inline uint32_t ReadLittle32(const unsigned char* bytes) {
  return static_cast<uint32_t>(bytes[0]) | (static_cast<uint32_t>(bytes[1]) << 8) |
         (static_cast<uint32_t>(bytes[2]) << 16) | (static_cast<uint32_t>(bytes[3]) << 24);
}
inline uint16_t ReadBig16(const unsigned char* bytes) {
  return static_cast<uint16_t>((bytes[0] << 8) | bytes[1]);
}
inline uint32_t ReadBig32(const unsigned char* bytes) {
  return (static_cast<uint32_t>(bytes[0]) << 24) | (static_cast<uint32_t>(bytes[1]) << 16) |
         (static_cast<uint32_t>(bytes[2]) << 8) | static_cast<uint32_t>(bytes[3]);
}
inline void WriteBig32(unsigned char* bytes, uint32_t value) {
  bytes[0] = static_cast<unsigned char>(value >> 24);
  bytes[1] = static_cast<unsigned char>(value >> 16);
  bytes[2] = static_cast<unsigned char>(value >> 8);
  bytes[3] = static_cast<unsigned char>(value);
}
inline void WriteLittle16(unsigned char* bytes, uint32_t value) {
  bytes[0] = static_cast<unsigned char>(value);
  bytes[1] = static_cast<unsigned char>(value >> 8);
}
inline void WriteLittle32(unsigned char* bytes, uint32_t value) {
  WriteLittle16(bytes, value & 0xFFFF);
  WriteLittle16(bytes + 2, value >> 16);
}
inline void WriteBig16(unsigned char* bytes, uint32_t value) {
  bytes[0] = static_cast<unsigned char>(value >> 8);
  bytes[1] = static_cast<unsigned char>(value);
}

// Data is read in pieces of this size and converted while a piece is still
// in the second-level cache, with room there for what it is converted into;
// a piece as large as that cache sends the second pass to memory. Each read
// call has a fixed cost of microseconds, which 64 KB pieces would make as
// large as the copying itself; at this size it is a few per cent.
constexpr size_t kPieceBytes = 256 << 10;

// Reads up to `byteCount` bytes into `destination` piece by piece and runs
// `convert(piece, size)` on each piece in place. Returns the bytes read.
template <class Convert>
size_t ReadConverting(ByteSource& file, unsigned char* destination, size_t byteCount,
                      Convert convert) {
  size_t done = 0;
  while (done < byteCount) {
    const size_t wanted = byteCount - done < kPieceBytes ? byteCount - done : kPieceBytes;
    const size_t got = file.Read(destination + done, wanted);
    convert(destination + done, got);
    done += got;
    if (got < wanted) break;
  }
  return done;
}

// Uncleared byte buffer from the free store; null when the heap refuses.
inline std::unique_ptr<unsigned char[]> TryAllocate(uint64_t byteCount) {
  if (byteCount > SIZE_MAX) return nullptr;
  return std::unique_ptr<unsigned char[]>(
      new (std::nothrow) unsigned char[static_cast<size_t>(byteCount)]);
}

// Reads up to `byteCount` bytes through one reusable buffer, in pieces of
// whole `unitBytes` units (frames, blocks), and hands each piece to
// `consume(piece, size)`, which splits or decodes it into the channel buffers.
// Only the last piece, after a short read, may end in a partial unit. The
// buffer is never larger than the data. Returns the bytes read; throws
// std::bad_alloc when no buffer can be had.
template <class Consume>
uint64_t ReadInPieces(ByteSource& file, uint64_t byteCount, size_t unitBytes, Consume consume) {
  const size_t unitsPerPiece = kPieceBytes / unitBytes > 0 ? kPieceBytes / unitBytes : 1;
  const uint64_t largestPiece = static_cast<uint64_t>(unitsPerPiece) * unitBytes;
  const size_t pieceBytes = static_cast<size_t>(
      byteCount < largestPiece ? (byteCount > 0 ? byteCount : 1) : largestPiece);
  std::unique_ptr<unsigned char[]> piece = TryAllocate(pieceBytes);
  if (!piece) throw std::bad_alloc();
  uint64_t done = 0;
  while (done < byteCount) {
    const size_t wanted = static_cast<size_t>(
        byteCount - done < pieceBytes ? byteCount - done : static_cast<uint64_t>(pieceBytes));
    const size_t got = file.Read(piece.get(), wanted);
    consume(piece.get(), got);
    done += got;
    if (got < wanted) break;
  }
  return done;
}

// Keeps why a load or save failed, for Sample::GetFailureReason, when the
// reader or writer reports the failure as false rather than letting the
// exception reach the factory functions.
void NoteFailure(const Exception& exception);

// Readers' access to the members of the Sample they fill.
class SampleFields {
 public:
  // Install a buffer made with new[] (or drop it, for null) as the sample's
  // channel, shared with its later copies, keeping data0/data1 in step.
  static void AdoptData0(Sample& sample, unsigned char* buffer);
  static void AdoptData1(Sample& sample, unsigned char* buffer);
  static void ReleaseData(Sample& sample);

  static void SetData0(Sample& sample, std::unique_ptr<unsigned char[]> buffer) {
    AdoptData0(sample, buffer.release());
  }
  static void SetData1(Sample& sample, std::unique_ptr<unsigned char[]> buffer) {
    AdoptData1(sample, buffer.release());
  }
  static void SetLength(Sample& sample, uint32_t length) { sample.length = length; }
  static void SetBits(Sample& sample, int bits) { sample.bits = bits; }
  static void SetCodec(Sample& sample, SampleCodec codec) { sample.codec = codec; }
  // The buffers and length as one mono channel, dropping any right channel.
  static void SetMonoData(Sample& sample, std::unique_ptr<unsigned char[]> buffer,
                          uint32_t length) {
    SetData0(sample, std::move(buffer));
    AdoptData1(sample, nullptr);
    sample.length = length;
    sample.SetMono();
  }
  static void SetStereoData(Sample& sample, std::unique_ptr<unsigned char[]> left,
                            std::unique_ptr<unsigned char[]> right, uint32_t length) {
    SetData0(sample, std::move(left));
    SetData1(sample, std::move(right));
    sample.length = length;
    sample.SetStereo();
  }
  static void SetLoop(Sample& sample, uint32_t start, uint32_t end) {
    sample.loopStart = start;
    sample.loopEnd = end;
  }
};

// The in-memory length field is 32 bits; larger bodies are refused.
constexpr uint64_t kLargestSampleBytes = 0xFFFFFFFFull;

// Writes a sample's data as the signed big-endian values of the AU and IFF
// bodies. The data is converted through a scratch buffer so the sample itself
// is never modified (another thread may be playing it); an odd last byte of
// 16-bit data goes out as it stands. Throws std::bad_alloc without a buffer.
inline void WriteSignedBigEndian(ByteSink& file, const unsigned char* data, size_t length,
                                 bool sixteenBit) {
  constexpr size_t kScratchBytes = 1 << 16;
  std::unique_ptr<unsigned char[]> scratch = TryAllocate(kScratchBytes);
  if (!scratch) throw std::bad_alloc();
  for (size_t done = 0; done < length;) {
    const size_t piece = length - done < kScratchBytes ? length - done : kScratchBytes;
    if (sixteenBit) {
      HostToBigEndian16(data + done, scratch.get(), piece / 2);
      if (piece % 2) scratch[piece - 1] = data[done + piece - 1];
    } else {
      FlipSignBits(data + done, scratch.get(), piece);
    }
    if (!file.Write(scratch.get(), piece)) Throw<EAccessFailure>("write error");
    done += piece;
  }
}

}  // namespace internal
}  // namespace bw

#endif
