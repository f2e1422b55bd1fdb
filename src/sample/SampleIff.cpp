// IFF 8SVX / 16SV reader and writer.
//
//   0  "FORM", u32 size of what follows, "8SVX" or "16SV"
//   12 chunks: 4-byte id, u32 size, data, a pad byte when the size is odd
// "VHDR" (20 bytes): u32 one-shot length, u32 repeat length, u32 samples per
// high cycle, u16 rate, u8 octaves, u8 compression (0 none, 1 Fibonacci-delta,
// 2 exponential-delta), u32 volume (16.16). "NAME": the name. "BODY": signed
// 8-bit values, or signed 16-bit big-endian values for 16SV. All numbers are
// big-endian. The writer emits FORM, NAME (22 bytes), VHDR and an uncompressed BODY.
#include <algorithm>
#include <cstring>
#include <string>

#include "foundation/Diagnostics.h"
#include "sample/SampleCodecs.h"
#include "sample/SampleFile.h"

namespace bw {
namespace internal {
namespace {

constexpr int kDefaultRate16Bit = 22048;
constexpr int kDefaultRate8Bit = 11024;
constexpr size_t kWrittenNameBytes = 22;

struct VoiceHeader {
  uint32_t oneShotLength = 0;
  uint32_t repeatLength = 0;
  uint32_t samplesPerHighCycle = 0;
  uint16_t samplesPerSecond = 0;
  uint8_t octaveCount = 0;
  uint8_t compression = 0;
  uint32_t volume = 0;
};

class IffReader {
 public:
  IffReader(Sample& target, HostFile& file) : target(target), file(file) {}

  void Read() {
    unsigned char id[4];
    if (!file.ReadExactly(id, 4)) Throw<EAccessFailure>("read error");
    if (std::memcmp(id, "FORM", 4) != 0) Throw<EInvalidData>("FORM not found.");
    unsigned char formSize[4];
    if (!file.ReadExactly(formSize, 4)) Throw<EAccessFailure>("read error");
    if (!file.ReadExactly(id, 4)) Throw<EAccessFailure>("read error");
    if (std::memcmp(id, "8SVX", 4) == 0) {
      SampleFields::SetBits(target, 8);
    } else if (std::memcmp(id, "16SV", 4) == 0) {
      SampleFields::SetBits(target, 16);
      target.SetSigned();
    } else {
      Throw<EUnsupported>("Unknown IFF sample format");
    }

    const uint64_t fileSize = file.Size();
    uint64_t position = 12;
    while (position < fileSize) {
      if (!file.Seek(position)) Throw<EAccessFailure>("seek error");
      unsigned char chunkHeader[8];
      if (!file.ReadExactly(chunkHeader, 4)) Throw<EAccessFailure>("read error");
      if (!file.ReadExactly(chunkHeader + 4, 4)) Throw<EAccessFailure>("fread error");
      const uint64_t rawSize = ReadBig32(chunkHeader + 4);
      const uint64_t size = rawSize + (rawSize & 1);
      const uint64_t dataStart = position + 8;
      if (std::memcmp(chunkHeader, "NAME", 4) == 0) {
        ReadName(size, dataStart);
      } else if (std::memcmp(chunkHeader, "VHDR", 4) == 0) {
        ReadVoiceHeader();
      } else if (std::memcmp(chunkHeader, "BODY", 4) == 0) {
        ReadBody(size, dataStart);
      } else {
        BW_DEBUG("  Unknown Chunk : %4s 0x%lX\n",
                 std::string(reinterpret_cast<const char*>(chunkHeader), 4).c_str(),
                 static_cast<unsigned long>(ReadBig32(chunkHeader)));
      }
      position = dataStart + size;
    }

    if (header.volume != 0) target.SetVolume(static_cast<int>(header.volume >> 10));
    if (header.samplesPerSecond != 0) {
      target.SetFrequency(header.samplesPerSecond);
    } else {
      target.SetFrequency(target.Is16Bit() ? kDefaultRate16Bit : kDefaultRate8Bit);
    }
  }

 private:
  void ReadName(uint64_t size, uint64_t dataStart) {
    if (size > file.BytesFrom(dataStart)) Throw<EAccessFailure>("read error");
    std::string text(static_cast<size_t>(size), '\0');
    if (!file.ReadExactly(&text[0], text.size())) Throw<EAccessFailure>("read error");
    target.SetName(std::string(text.c_str()));
  }

  void ReadVoiceHeader() {
    unsigned char record[20];
    if (!file.ReadExactly(record, sizeof record)) Throw<EAccessFailure>("read error");
    header.oneShotLength = ReadBig32(record);
    header.repeatLength = ReadBig32(record + 4);
    header.samplesPerHighCycle = ReadBig32(record + 8);
    header.samplesPerSecond = ReadBig16(record + 12);
    header.octaveCount = record[14];
    header.compression = record[15];
    header.volume = ReadBig32(record + 16);
  }

  void ReadBody(uint64_t size, uint64_t dataStart) {
    const uint8_t compression = header.compression;
    // Only the two delta codings exist; a body of another is not half-kept.
    if (compression > 2) Throw<EUnsupported>("Unknown IFF compression");
    const uint64_t wanted = compression == 0 ? size : size / 2;
    // A size that claims more than the file holds is bounded by the file.
    const uint64_t byteCount = std::min(wanted, file.BytesFrom(dataStart));
    const uint64_t decodedBytes = compression == 0 ? byteCount : 2 * byteCount;
    if (decodedBytes > kLargestSampleBytes) Throw<EUnsupported>("Sample too large");
    std::unique_ptr<unsigned char[]> body(new unsigned char[static_cast<size_t>(byteCount) + 1]);

    if (compression == 0) {
      // Signed 8-bit values become the unsigned form, big-endian 16-bit values host order.
      const bool sixteenBit = target.Is16Bit();
      const size_t got = ReadConverting(file, body.get(), static_cast<size_t>(byteCount),
                                        [&](unsigned char* piece, size_t pieceSize) {
                                          if (sixteenBit) {
                                            BigEndian16ToHost(piece, piece, pieceSize / 2);
                                          } else {
                                            FlipSignBits(piece, piece, pieceSize);
                                          }
                                        });
      if (file.HasError()) Throw<EAccessFailure>("read error");
      SampleFields::SetMonoData(target, std::move(body), static_cast<uint32_t>(got));
      return;
    }
    const size_t got = file.Read(body.get(), static_cast<size_t>(byteCount));
    if (file.HasError()) Throw<EAccessFailure>("read error");
    std::unique_ptr<unsigned char[]> decoded(new unsigned char[2 * got + 1]);
    unsigned char* output = decoded.get();
    if (compression == 1) {
      DecodeFibonacciDelta(body.get(), &output, got);
    } else {
      DecodeExponentialDelta(body.get(), &output, got);
    }
    // The decoders fill 2 * (n - 1) values of the 2 * n; the last two repeat
    // the final value rather than leaving uninitialised bytes to be played.
    const size_t decodedCount = got == 0 ? 0 : (got == 1 ? 1 : 2 * (got - 1));
    const unsigned char last = decodedCount == 0 ? 0x80 : decoded[decodedCount - 1];
    for (size_t index = decodedCount; index < 2 * got; ++index) decoded[index] = last;
    SampleFields::SetMonoData(target, std::move(decoded), static_cast<uint32_t>(2 * got));
  }

  Sample& target;
  HostFile& file;
  VoiceHeader header;
};

void WriteIff(HostFile& file, const Sample& sample) {
  const uint32_t length = static_cast<uint32_t>(sample.GetLength());
  const unsigned char* data = sample.GetData0();
  if (length != 0 && data == nullptr) Throw<EInvalidParameter>("No Sample data to save");
  const bool isSixteen = sample.Is16Bit();

  unsigned char head[12 + 8 + kWrittenNameBytes + 8 + 20 + 8] = {};
  unsigned char* cursor = head;
  auto put = [&](const void* bytes, size_t count) {
    std::memcpy(cursor, bytes, count);
    cursor += count;
  };
  auto put32 = [&](uint32_t value) {
    WriteBig32(cursor, value);
    cursor += 4;
  };
  put("FORM", 4);
  put32(0);  // filled in at the end
  put(isSixteen ? "16SV" : "8SVX", 4);
  put("NAME", 4);
  put32(kWrittenNameBytes);
  const std::string& name = sample.GetName();
  std::memcpy(cursor, name.data(), std::min(name.size(), kWrittenNameBytes));
  cursor += kWrittenNameBytes;
  put("VHDR", 4);
  put32(20);
  put32(length);
  put32(0);
  put32(0);
  WriteBig16(cursor, static_cast<uint32_t>(sample.GetFrequency()) & 0xFFFF);
  cursor += 2;
  *cursor++ = 0;  // octave count
  *cursor++ = 0;  // compression
  put32(0xFFFF);
  put("BODY", 4);
  put32(length);
  if (!file.Write(head, sizeof head)) Throw<EAccessFailure>("write error");

  WriteSignedBigEndian(file, data, length, isSixteen);
  // The FORM size counts every byte after its own field.
  const uint64_t fileLength = sizeof head + static_cast<uint64_t>(length);
  unsigned char formSize[4];
  WriteBig32(formSize, static_cast<uint32_t>(fileLength - 8));
  if (file.Seek(4)) file.Write(formSize, 4);
  if (std::fflush(file.Stream()) != 0) Throw<EAccessFailure>("write error");
}

}  // namespace

bool SampleIff::Load(const char* path) {
  HostFile file;
  if (!file.Open(path, "rb")) Throw<EAccessFailure>(std::string("Error opening ") + path);
  // Whatever is thrown, the stream is closed before it reaches the caller.
  IffReader reader(*this, file);
  reader.Read();
  return true;
}

bool SampleIff::Save(const char* path, const Sample& sample) const {
  HostFile file;
  if (!file.Open(path, "wb")) Throw<EAccessFailure>(std::string("Couldn't open ") + path);
  WriteIff(file, sample);
  return true;
}

}  // namespace internal
}  // namespace bw
