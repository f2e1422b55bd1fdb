// AU (".snd") reader and writer, and headerless mu-law files.
//
//   0  ".snd", then big-endian u32: data offset, data size, encoding, rate,
//      channel count; an annotation up to the data offset; the sample data.
// Encodings: 1 mu-law, 2 signed 8-bit, 3 signed 16-bit big-endian, 27 A-law.
// A file that does not start with ".snd" is mu-law at 8000 Hz from byte 0.
// The writer produces encoding 2 or 3, one channel, a four-space annotation.
#include <algorithm>
#include <cstring>
#include <string>

#include "foundation/Diagnostics.h"
#include "sample/SampleCodecs.h"
#include "sample/SampleFile.h"

namespace bw {
namespace internal {
namespace {

constexpr uint32_t kEncodingMuLaw = 1;
constexpr uint32_t kEncodingLinear8 = 2;
constexpr uint32_t kEncodingLinear16 = 3;
constexpr uint32_t kEncodingALaw = 27;
constexpr uint32_t kHeaderlessRate = 8000;
constexpr uint32_t kWrittenDataOffset = 28;

// What a refusal names; null for a number no AU writer uses.
const char* AuEncodingName(uint32_t encoding) {
  switch (encoding) {
    case kEncodingMuLaw:
      return "mu-law";
    case kEncodingLinear8:
      return "8-bit PCM";
    case kEncodingLinear16:
      return "16-bit PCM";
    case 4:
      return "24-bit PCM";
    case 5:
      return "32-bit PCM";
    case 6:
      return "32-bit float";
    case 7:
      return "64-bit float";
    case 23:
      return "G.721 ADPCM";
    case 24:
      return "G.722 ADPCM";
    case 25:
      return "G.723 3-bit ADPCM";
    case 26:
      return "G.723 5-bit ADPCM";
    case kEncodingALaw:
      return "A-law";
    default:
      return nullptr;
  }
}

// Reads `byteCount` companded bytes and expands them into one or two channels.
void ReadCompanded(ByteSource& file, Sample& target, uint64_t byteCount, const int16_t* table,
                   int channels) {
  const uint64_t frames = byteCount / channels;
  if (frames * 2 > kLargestSampleBytes) Throw<EUnsupported>("Sample too large");
  std::unique_ptr<unsigned char[]> left = TryAllocate(frames * 2);
  std::unique_ptr<unsigned char[]> right = channels == 2 ? TryAllocate(frames * 2) : nullptr;
  if (!left || (channels == 2 && !right)) throw std::bad_alloc();
  int16_t* leftValues = reinterpret_cast<int16_t*>(left.get());
  int16_t* rightValues = reinterpret_cast<int16_t*>(right.get());
  size_t framesDone = 0;
  const uint64_t wanted = frames * channels;
  const uint64_t got =
      ReadInPieces(file, wanted, channels, [&](const unsigned char* piece, size_t size) {
        const size_t pieceFrames = size / channels;
        if (channels == 1) {
          unsigned char* out = left.get() + 2 * framesDone;
          if (table == MuLawTable()) {
            ConvertMuLaw(piece, &out, pieceFrames);
          } else {
            ConvertALaw(piece, &out, pieceFrames);
          }
        } else {
          ExpandStereo(piece, table, leftValues + framesDone, rightValues + framesDone,
                       pieceFrames);
        }
        framesDone += pieceFrames;
      });
  if (got != wanted) Throw<EAccessFailure>("read error");
  SampleFields::SetBits(target, 16);
  if (channels == 1) {
    SampleFields::SetMonoData(target, std::move(left), static_cast<uint32_t>(frames * 2));
  } else {
    SampleFields::SetStereoData(target, std::move(left), std::move(right),
                                static_cast<uint32_t>(frames * 2));
  }
}

// Reads linear data, converts it to the in-memory form and splits stereo.
void ReadLinear(ByteSource& file, Sample& target, uint64_t byteCount, int bytesPerValue,
                int channels) {
  if (byteCount > kLargestSampleBytes) Throw<EUnsupported>("Sample too large");
  const size_t count = static_cast<size_t>(byteCount);
  // Signed 8-bit values become the unsigned form, big-endian 16-bit values host order.
  auto toMemoryForm = [bytesPerValue](unsigned char* piece, size_t size) {
    if (bytesPerValue == 1) {
      FlipSignBits(piece, piece, size);
    } else {
      BigEndian16ToHost(piece, piece, size / 2);
    }
  };
  if (channels == 1) {
    std::unique_ptr<unsigned char[]> values = TryAllocate(byteCount);
    if (!values) throw std::bad_alloc();
    // Pieces are whole values (an even size) except possibly the last.
    if (ReadConverting(file, values.get(), count, toMemoryForm) != count) {
      Throw<EAccessFailure>("read error");
    }
    SampleFields::SetBits(target, 8 * bytesPerValue);
    SampleFields::SetMonoData(target, std::move(values), static_cast<uint32_t>(count));
    return;
  }
  // Interleaved stereo: each piece is converted and split into the channels
  // while it is in the cache.
  const size_t frameBytes = 2 * static_cast<size_t>(bytesPerValue);
  const size_t frames = count / frameBytes;
  const size_t channelBytes = frames * bytesPerValue;
  std::unique_ptr<unsigned char[]> left = TryAllocate(channelBytes);
  std::unique_ptr<unsigned char[]> right = TryAllocate(channelBytes);
  if (!left || !right) throw std::bad_alloc();
  size_t framesDone = 0;
  const uint64_t got =
      ReadInPieces(file, count, frameBytes, [&](unsigned char* piece, size_t size) {
        const size_t pieceFrames = size / frameBytes;
        toMemoryForm(piece, pieceFrames * frameBytes);
        if (bytesPerValue == 1) {
          SplitStereo8(piece, left.get() + framesDone, right.get() + framesDone, pieceFrames);
        } else {
          SplitStereo16(piece, left.get() + 2 * framesDone, right.get() + 2 * framesDone,
                        pieceFrames);
        }
        framesDone += pieceFrames;
      });
  if (got != count) Throw<EAccessFailure>("read error");
  SampleFields::SetBits(target, 8 * bytesPerValue);
  SampleFields::SetStereoData(target, std::move(left), std::move(right),
                              static_cast<uint32_t>(channelBytes));
}

void ReadAu(ByteSource& file, Sample& target) {
  const uint64_t fileSize = file.Size();
  SampleFields::SetLength(target, static_cast<uint32_t>(std::min(fileSize, kLargestSampleBytes)));
  unsigned char magic[4];
  if (!file.ReadExactly(magic, 4)) Throw<EAccessFailure>("read error");
  target.SetMono();

  if (std::memcmp(magic, ".snd", 4) != 0) {
    target.SetFrequency(kHeaderlessRate);
    if (!file.Seek(0)) Throw<EAccessFailure>("read error");
    SampleFields::SetCodec(target, SampleCodecMuLaw);
    ReadCompanded(file, target, fileSize, MuLawTable(), 1);
    return;
  }

  unsigned char header[20];
  if (!file.ReadExactly(header, sizeof header)) Throw<EAccessFailure>("read error");
  const uint32_t dataOffset = ReadBig32(header);
  const uint32_t encoding = ReadBig32(header + 8);
  const uint32_t rate = ReadBig32(header + 12);
  const uint32_t channelCount = ReadBig32(header + 16);
  target.SetFrequency(static_cast<int>(rate));
  // An offset past the end would otherwise make the length wrap to ~4 GB.
  if (dataOffset > fileSize) Throw<EInvalidData>("AU data offset beyond the end of the file");
  // Bytes after the declared data (trailing metadata) are not sound; a size
  // of ~0 (or 0, from some writers) means the writer did not know it.
  const uint32_t dataSize = ReadBig32(header + 4);
  const uint64_t byteCount =
      dataSize != 0xFFFFFFFFu && dataSize != 0 && dataSize < fileSize - dataOffset
          ? dataSize
          : fileSize - dataOffset;
  SampleFields::SetLength(target, static_cast<uint32_t>(std::min(byteCount, kLargestSampleBytes)));
  const bool readable = encoding == kEncodingMuLaw || encoding == kEncodingLinear8 ||
                        encoding == kEncodingLinear16 || encoding == kEncodingALaw;
  const char* encodingName = AuEncodingName(encoding);
  if (encodingName == nullptr) Throw<EUnsupported>("Unknown AU format");
  // The in-memory form holds one or two channels; interleaved stereo is split.
  if (!readable || channelCount > 2) {
    std::string message = std::string("unsupported AU encoding: ") + encodingName;
    if (channelCount > 2) message += ", " + std::to_string(channelCount) + " channels";
    Throw<EUnsupported>(message);
  }
  const int channels = channelCount == 2 ? 2 : 1;
  if (!file.Seek(dataOffset)) Throw<EAccessFailure>("read error");
  SampleFields::SetCodec(target, encoding == kEncodingMuLaw  ? SampleCodecMuLaw
                                 : encoding == kEncodingALaw ? SampleCodecALaw
                                                             : SampleCodecPcm);
  switch (encoding) {
    case kEncodingMuLaw:
      ReadCompanded(file, target, byteCount, MuLawTable(), channels);
      break;
    case kEncodingALaw:
      ReadCompanded(file, target, byteCount, ALawTable(), channels);
      break;
    case kEncodingLinear8:
      ReadLinear(file, target, byteCount, 1, channels);
      break;
    default:
      ReadLinear(file, target, byteCount, 2, channels);
      break;
  }
}

void WriteAu(ByteSink& file, const Sample& sample) {
  const uint32_t length = static_cast<uint32_t>(sample.GetLength());
  const unsigned char* data = sample.GetData0();
  if (length != 0 && data == nullptr) Throw<EInvalidParameter>("No Sample data to save");
  const bool sixteenBit = sample.Is16Bit();
  unsigned char header[kWrittenDataOffset] = {'.', 's', 'n', 'd'};
  WriteBig32(header + 4, kWrittenDataOffset);
  WriteBig32(header + 8, length);
  WriteBig32(header + 12, sixteenBit ? kEncodingLinear16 : kEncodingLinear8);
  // The rate field is 32 bits wide: the whole rate is stored.
  WriteBig32(header + 16, static_cast<uint32_t>(sample.GetFrequency()));
  WriteBig32(header + 20, 1);
  std::memcpy(header + 24, "    ", 4);
  if (!file.Write(header, sizeof header)) Throw<EAccessFailure>("write error");

  WriteSignedBigEndian(file, data, length, sixteenBit);
  if (!file.Commit()) Throw<EAccessFailure>("write error");
}

}  // namespace

bool SampleAu::Load(const char* path) {
  try {
    std::unique_ptr<ByteSource> file = OpenByteSource(path);
    if (!file) Throw<EAccessFailure>("error opening file");
    ReadAu(*file, *this);
    return true;
  } catch (Exception& exception) {
    NoteFailure(exception);
  } catch (...) {
  }
  return false;
}

bool SampleAu::Save(const char* path, const Sample& sample) const {
  std::unique_ptr<ByteSink> file = OpenByteSink(path);
  if (!file) {
    std::perror("fopen");
    BW_WARNING("error opening file");
    return false;
  }
  try {
    WriteAu(*file, sample);
    return true;
  } catch (Exception& exception) {
    NoteFailure(exception);
  } catch (...) {
  }
  return false;
}

}  // namespace internal
}  // namespace bw
