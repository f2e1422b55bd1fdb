// IFF 8SVX / 16SV reader and writer.
//
//   0  "FORM", u32 size of what follows, "8SVX" or "16SV"
//   12 chunks: 4-byte id, u32 size, data, a pad byte when the size is odd
// "VHDR" (20 bytes): u32 one-shot length, u32 repeat length, u32 samples per
// high cycle, u16 rate, u8 octaves, u8 compression (0 none, 1 Fibonacci-delta,
// 2 exponential-delta), u32 volume (16.16). "NAME": the name. "BODY": signed
// 8-bit values, or signed 16-bit big-endian values for 16SV; with "CHAN" 6 the
// left channel's values, then the right's. All numbers are big-endian. The
// loop is the repeat part after the one-shot part. A form without VHDR
// before its BODY, or without BODY, is refused. The writer emits FORM,
// NAME (22 bytes), VHDR (with the loop), CHAN for stereo and an uncompressed BODY.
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

// CHAN values: 2 left only, 4 right only, 6 both (left body, then right body).
constexpr uint32_t kChannelsStereo = 6;

class IffReader {
 public:
  IffReader(Sample& target, ByteSource& file) : target(target), file(file) {}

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
      // The pad byte after an odd chunk is not part of it: it only aligns the next one.
      const uint64_t size = ReadBig32(chunkHeader + 4);
      const uint64_t dataStart = position + 8;
      if (std::memcmp(chunkHeader, "NAME", 4) == 0) {
        ReadName(size, dataStart);
      } else if (std::memcmp(chunkHeader, "VHDR", 4) == 0) {
        ReadVoiceHeader();
        haveHeader = true;
      } else if (std::memcmp(chunkHeader, "CHAN", 4) == 0) {
        unsigned char value[4];
        if (size >= 4 && file.ReadExactly(value, 4)) stereo = ReadBig32(value) == kChannelsStereo;
      } else if (std::memcmp(chunkHeader, "BODY", 4) == 0) {
        // Without the header the body's compression and rate are unknown.
        if (!haveHeader) Throw<EInvalidData>("VHDR not found.");
        ReadBody(size, dataStart);
        haveBody = true;
      } else {
        BW_DEBUG("  Unknown Chunk : %4s 0x%lX\n",
                 std::string(reinterpret_cast<const char*>(chunkHeader), 4).c_str(),
                 static_cast<unsigned long>(ReadBig32(chunkHeader)));
      }
      position = dataStart + size + (size & 1);
    }
    // A form with no sound in it is no empty sound: a BODY of size 0 is.
    if (!haveHeader) Throw<EInvalidData>("VHDR not found.");
    if (!haveBody) Throw<EInvalidData>("BODY not found.");

    if (header.volume != 0) target.SetVolume(static_cast<int>(header.volume >> 10));
    if (header.samplesPerSecond != 0) {
      target.SetFrequency(header.samplesPerSecond);
    } else {
      target.SetFrequency(target.Is16Bit() ? kDefaultRate16Bit : kDefaultRate8Bit);
    }
    // The repeat part follows the one-shot part: that is the loop, in values.
    const uint64_t loopEnd =
        static_cast<uint64_t>(header.oneShotLength) + static_cast<uint64_t>(header.repeatLength);
    if (header.repeatLength != 0 && loopEnd <= target.GetSamples()) {
      SampleFields::SetLoop(target, header.oneShotLength, static_cast<uint32_t>(loopEnd));
      target.SetLooped();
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
    // A size that claims more than the file holds is bounded by the file.
    // A delta-coded body is read for half its size (the decoders double it).
    const uint64_t wanted = compression == 0 ? size : size / 2;
    const uint64_t stored = std::min(wanted, file.BytesFrom(dataStart));
    const int channels = stereo ? 2 : 1;
    // A stereo body is the whole left channel, then the whole right one.
    uint64_t channelBytes = stored / channels;
    if (target.Is16Bit() && compression == 0) channelBytes -= channelBytes % 2;
    const uint64_t decodedBytes = compression == 0 ? channelBytes : 2 * channelBytes;
    if (decodedBytes > kLargestSampleBytes) Throw<EUnsupported>("Sample too large");
    SampleFields::SetCodec(target, compression == 1   ? SampleCodecFibonacciDelta
                                   : compression == 2 ? SampleCodecExponentialDelta
                                                      : SampleCodecPcm);
    std::unique_ptr<unsigned char[]> left = ReadChannel(channelBytes, compression);
    if (!stereo) {
      SampleFields::SetMonoData(target, std::move(left), static_cast<uint32_t>(decodedBytes));
      return;
    }
    if (!file.Seek(dataStart + channelBytes)) Throw<EAccessFailure>("seek error");
    std::unique_ptr<unsigned char[]> right = ReadChannel(channelBytes, compression);
    SampleFields::SetStereoData(target, std::move(left), std::move(right),
                                static_cast<uint32_t>(decodedBytes));
  }

  // Reads one channel's `byteCount` stored bytes and returns them decoded
  // into the in-memory form.
  std::unique_ptr<unsigned char[]> ReadChannel(uint64_t byteCount, uint8_t compression) {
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
      if (file.HasError() || got != byteCount) Throw<EAccessFailure>("read error");
      return body;
    }
    const size_t got = file.Read(body.get(), static_cast<size_t>(byteCount));
    if (file.HasError() || got != byteCount) Throw<EAccessFailure>("read error");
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
    return decoded;
  }

  Sample& target;
  ByteSource& file;
  VoiceHeader header;
  bool haveHeader = false;
  bool haveBody = false;
  bool stereo = false;
};

void WriteIff(ByteSink& file, const Sample& sample) {
  const uint32_t length = static_cast<uint32_t>(sample.GetLength());
  const unsigned char* data = sample.GetData0();
  if (length != 0 && data == nullptr) Throw<EInvalidParameter>("No Sample data to save");
  const bool stereo = sample.IsStereo() && sample.GetData1() != nullptr;
  const int channels = stereo ? 2 : 1;
  const bool isSixteen = sample.Is16Bit();
  // The file's sizes are 32-bit.
  const uint64_t bodyBytes = static_cast<uint64_t>(length) * channels;
  if (bodyBytes + 100 > 0xFFFFFFFFull) Throw<EUnsupported>("Sample too large for an IFF file");

  const uint32_t values = static_cast<uint32_t>(sample.GetSamples());
  uint32_t oneShot = values;
  uint32_t repeat = 0;
  if (sample.IsLooped() && sample.GetLoopEnd() > sample.GetLoopStart() &&
      sample.GetLoopEnd() <= values) {
    oneShot = static_cast<uint32_t>(sample.GetLoopStart());
    repeat = static_cast<uint32_t>(sample.GetLoopEnd() - sample.GetLoopStart());
  }

  unsigned char head[12 + 8 + kWrittenNameBytes + 8 + 20 + 12 + 8] = {};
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
  unsigned char* formSize = cursor;
  put32(0);
  put(isSixteen ? "16SV" : "8SVX", 4);
  put("NAME", 4);
  put32(kWrittenNameBytes);
  const std::string& name = sample.GetName();
  std::memcpy(cursor, name.data(), std::min(name.size(), kWrittenNameBytes));
  cursor += kWrittenNameBytes;
  put("VHDR", 4);
  put32(20);
  put32(oneShot);
  put32(repeat);
  put32(0);
  WriteBig16(cursor, static_cast<uint32_t>(sample.GetFrequency()) & 0xFFFF);
  cursor += 2;
  *cursor++ = 0;  // octave count
  *cursor++ = 0;  // compression
  put32(0xFFFF);
  if (stereo) {
    put("CHAN", 4);
    put32(4);
    put32(kChannelsStereo);
  }
  put("BODY", 4);
  put32(static_cast<uint32_t>(bodyBytes));
  const size_t headBytes = static_cast<size_t>(cursor - head);
  // The FORM size counts every byte after its own field, the pad byte too.
  WriteBig32(formSize, static_cast<uint32_t>(headBytes - 8 + bodyBytes + (bodyBytes & 1)));
  if (!file.Write(head, headBytes)) Throw<EAccessFailure>("write error");

  WriteSignedBigEndian(file, data, length, isSixteen);
  if (stereo) WriteSignedBigEndian(file, sample.GetData1(), length, isSixteen);
  if ((bodyBytes & 1) != 0 && !file.Write("", 1)) Throw<EAccessFailure>("write error");
  if (!file.Commit()) Throw<EAccessFailure>("write error");
}

}  // namespace

bool SampleIff::Load(const char* path) {
  std::unique_ptr<ByteSource> file = OpenByteSource(path);
  if (!file) Throw<EAccessFailure>(std::string("Error opening ") + path);
  // Whatever is thrown, the stream is closed before it reaches the caller.
  IffReader reader(*this, *file);
  reader.Read();
  return true;
}

bool SampleIff::Save(const char* path, const Sample& sample) const {
  std::unique_ptr<ByteSink> file = OpenByteSink(path);
  if (!file) Throw<EAccessFailure>(std::string("Couldn't open ") + path);
  WriteIff(*file, sample);
  return true;
}

}  // namespace internal
}  // namespace bw
