// RIFF WAVE reader.
//
//   0  "RIFF", u32 size of what follows, "WAVE"
//   12 chunks: 4-byte id, u32 size, data, a pad byte when the size is odd
// Chunks read: "fmt " (tag, channels, rate, block alignment, bits), "data",
// "fact" (IMA value count), "LIST"/"INFO" texts (INAM names the sample), "DISP".
// Decoded: PCM 8/16-bit, A-law (6), mu-law (7) and IMA ADPCM (17), mono or
// stereo, also as the sub-format of WAVE_FORMAT_EXTENSIBLE (0xFFFE); stereo
// goes to two channel buffers. Other encodings are refused by name, and a
// file without a whole fmt chunk and a data chunk after it is refused. All
// numbers are little-endian. The writer emits canonical 8/16-bit PCM files.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

#include "foundation/Diagnostics.h"
#include "sample/SampleCodecs.h"
#include "sample/SampleFile.h"

namespace bw {
namespace internal {
namespace {

constexpr uint16_t kTagPcm = 1;
constexpr uint16_t kTagALaw = 6;
constexpr uint16_t kTagMuLaw = 7;
constexpr uint16_t kTagImaAdpcm = 17;

struct WaveFormat {
  uint16_t formatTag = 0;
  uint16_t channelCount = 0;
  uint32_t samplesPerSecond = 0;
  uint32_t averageBytesPerSecond = 0;
  uint16_t blockAlignment = 0;
  uint16_t bitsPerSample = 0;
  uint16_t extraSize = 0;
  // WAVE_FORMAT_EXTENSIBLE: the tag its sub-format GUID carries, 0 for none.
  uint16_t subFormatTag = 0;
};

constexpr uint16_t kTagExtensible = 0xFFFE;
// The sub-format GUIDs of the extensible format: a format tag in the first
// two bytes, then this fixed tail.
constexpr unsigned char kSubFormatTail[14] = {0x00, 0x00, 0x00, 0x00, 0x10, 0x00, 0x80,
                                              0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};

// What a refusal names: "24-bit PCM", "MS ADPCM", "format 0x0055".
std::string EncodingName(uint16_t tag, unsigned bits) {
  switch (tag) {
    case kTagPcm:
      return std::to_string(bits) + "-bit PCM";
    case 2:
      return "MS ADPCM";
    case 3:
      return std::to_string(bits) + "-bit float";
    case kTagALaw:
      return "A-law";
    case kTagMuLaw:
      return "mu-law";
    case kTagImaAdpcm:
      return "IMA ADPCM";
    case 0x31:
      return "GSM 6.10";
    case 0x50:
      return "MPEG";
    case 0x55:
      return "MPEG layer 3";
    default: {
      char text[32];
      std::snprintf(text, sizeof text, "format 0x%04X", tag);
      return text;
    }
  }
}

struct InfoLabel {
  char id[5];
  const char* format;
};

// The INFO entries whose text is reported; INAM also names the sample.
constexpr InfoLabel kInfoLabels[] = {
    {"ICMT", "Comment       : %s"}, {"IKEY", "Keywords      : %s"}, {"ISFT", "Software      : %s"},
    {"IGNR", "Genre         : %s"}, {"ICOP", "Copyright     : %s"}, {"INAM", "Name       : %s"},
    {"ISBJ", "Subject       : %s"}, {"ITCH", "Technician    : %s"}, {"ISRF", "Src Reference : %s"},
    {"IPRD", "Product       : %s"}, {"ICRD", "Creation Date : %s"}, {"IENG", "Engineer      : %s"},
    {"IMED", "Medium        : %s"}, {"ISRC", "Source        : %s"},
};

bool IdIs(const unsigned char* id, const char* text) { return std::memcmp(id, text, 4) == 0; }

class WaveReader {
 public:
  WaveReader(Sample& target, ByteSource& file) : target(target), file(file) {}

  bool Read() {
    unsigned char header[12];
    if (!file.ReadExactly(header, 8) || !IdIs(header, "RIFF")) {
      Throw<EInvalidData>("not a RIFF WAVE file");
    }
    const uint64_t walkEnd = static_cast<uint64_t>(ReadLittle32(header + 4)) + 8;
    if (!file.ReadExactly(header + 8, 4) || !IdIs(header + 8, "WAVE")) {
      Throw<EInvalidData>("not a RIFF WAVE file");
    }

    uint64_t position = 12;
    // Writers that could not seek back leave the RIFF size 0 or too small:
    // until the sound is found the walk goes on to the end of the file.
    while (position < walkEnd || (!haveData && position < file.Size())) {
      if (!file.Seek(position)) BW_WARNING("seek error");
      unsigned char chunkHeader[8];
      // A file shorter than its RIFF size keeps the chunks read so far.
      if (!file.ReadExactly(chunkHeader, 4)) break;
      if (!file.ReadExactly(chunkHeader + 4, 4)) return false;
      const uint32_t size = ReadLittle32(chunkHeader + 4);
      BW_DEBUG("CHUNK %.4s length %d", reinterpret_cast<const char*>(chunkHeader),
               static_cast<int>(size));
      const uint64_t dataStart = position + 8;
      if (!HandleChunk(chunkHeader, size, dataStart)) return false;
      position = dataStart + size + (size & 1);
    }
    // Without both there is no sound to speak of, not an empty one: a data
    // chunk of size 0 after a whole fmt chunk is the empty sound.
    if (!haveFormat) Throw<EInvalidData>("no fmt chunk");
    if (!haveData) Throw<EInvalidData>("no data chunk after the fmt chunk");
    return true;
  }

 private:
  bool HandleChunk(const unsigned char* id, uint32_t size, uint64_t dataStart) {
    if (IdIs(id, "fmt ")) return ReadFormat(size);
    if (IdIs(id, "data")) return ReadData(size, dataStart);
    if (IdIs(id, "fact")) {
      unsigned char count[4];
      if (!file.ReadExactly(count, 4)) return false;
      factCount = ReadLittle32(count);
      BW_DEBUG("FACT FileSize %d", static_cast<int>(factCount));
      return true;
    }
    if (IdIs(id, "LIST")) return ReadList(size, dataStart);
    if (IdIs(id, "DISP")) {
      // Its bytes are of no use here; only their presence is checked.
      if (file.BytesFrom(dataStart) < static_cast<uint64_t>(size) + (size & 1)) {
        std::perror("fread");
        return false;
      }
      return true;
    }
    BW_WARNING("Unknown Chunk : %4s  0x%X",
               std::string(reinterpret_cast<const char*>(id), 4).c_str(), ReadLittle32(id));
    return true;
  }

  bool ReadFormat(uint32_t size) {
    // Beyond the first 18 bytes only the extensible format's sub-format is used.
    unsigned char record[40] = {};
    // Shorter than the PCM record, the rate or the bits would be guessed.
    if (size < 16) Throw<EInvalidData>("fmt chunk too short");
    if (file.BytesFrom(file.Tell()) < size) return false;
    if (!file.ReadExactly(record, std::min<size_t>(size, sizeof record))) return false;
    format.formatTag = ReadLittle16(record);
    format.channelCount = ReadLittle16(record + 2);
    format.samplesPerSecond = ReadLittle32(record + 4);
    format.averageBytesPerSecond = ReadLittle32(record + 8);
    format.blockAlignment = ReadLittle16(record + 12);
    format.bitsPerSample = ReadLittle16(record + 14);
    format.extraSize = ReadLittle16(record + 16);
    format.subFormatTag = 0;
    if (format.formatTag == kTagExtensible && size >= 40 &&
        std::memcmp(record + 26, kSubFormatTail, sizeof kSubFormatTail) == 0) {
      format.subFormatTag = ReadLittle16(record + 24);
    }
    haveFormat = true;
    target.SetFrequency(static_cast<int>(format.samplesPerSecond));
    BW_DEBUG(
        "\nFormat ID     0x%x\nChannels      0x%x\nSamplesPerSec %d\nBlockAlign    0x%x\n"
        "BitsPerSample %d\n",
        format.formatTag, format.channelCount, static_cast<int>(format.samplesPerSecond),
        format.blockAlignment, format.bitsPerSample);
    return true;
  }

  bool ReadList(uint32_t size, uint64_t dataStart) {
    unsigned char listType[4];
    if (!file.ReadExactly(listType, 4)) return false;
    if (!IdIs(listType, "INFO")) {
      BW_DEBUG("Unknown LIST type");
      return true;
    }
    const uint64_t entriesEnd = dataStart + size;
    uint64_t entry = dataStart + 4;
    while (entry < entriesEnd) {
      if (!file.Seek(entry)) return false;
      unsigned char entryHeader[8];
      if (!file.ReadExactly(entryHeader, 8)) return false;
      const uint32_t entrySize = ReadLittle32(entryHeader + 4);
      const uint64_t wanted = static_cast<uint64_t>(entrySize) + (entrySize & 1);
      // A damaged size is bounded by what the file holds before anything is allocated.
      const uint64_t available = std::min(wanted, file.BytesFrom(entry + 8));
      std::unique_ptr<unsigned char[]> text = TryAllocate(available + 1);
      if (!text) return false;
      const size_t got = file.Read(text.get(), static_cast<size_t>(available));
      text[got] = 0;
      HandleInfoEntry(entryHeader, reinterpret_cast<const char*>(text.get()),
                      std::min<size_t>(got, entrySize));
      entry += 8 + wanted;
    }
    return true;
  }

  void HandleInfoEntry(const unsigned char* id, const char* text, size_t textLimit) {
    for (const InfoLabel& label : kInfoLabels) {
      if (!IdIs(id, label.id)) continue;
      BW_DEBUG(label.format, text);
      if (IdIs(id, "INAM")) target.SetName(std::string(text, strnlen(text, textLimit)));
      return;
    }
    BW_DEBUG("Unknown INFO chunk 0x%X", ReadLittle32(id));
  }

  bool ReadData(uint32_t size, uint64_t dataStart) {
    if (!haveFormat) return true;
    haveData = true;
    // The pad byte after an odd chunk is not sound: read as one more value it
    // would end the sound with a click. A size that claims more than the file
    // holds is bounded by the file.
    const uint64_t byteCount = std::min(static_cast<uint64_t>(size), file.BytesFrom(dataStart));
    // An extensible format whose sub-format we know is that plain format.
    const uint16_t tag = format.formatTag == kTagExtensible && format.subFormatTag != 0
                             ? format.subFormatTag
                             : format.formatTag;
    const bool readable =
        (tag == kTagPcm && (format.bitsPerSample == 8 || format.bitsPerSample == 16)) ||
        tag == kTagALaw || tag == kTagMuLaw || tag == kTagImaAdpcm;
    if (!readable || format.channelCount > 2) {
      std::string name = format.formatTag == kTagExtensible && format.subFormatTag == 0
                             ? std::string("extensible format of unknown sub-format")
                             : EncodingName(tag, format.bitsPerSample);
      if (format.channelCount > 2) name += ", " + std::to_string(format.channelCount) + " channels";
      Throw<EUnsupported>("unsupported WAV encoding: " + name);
    }
    SampleFields::SetCodec(target, tag == kTagALaw       ? SampleCodecALaw
                                   : tag == kTagMuLaw    ? SampleCodecMuLaw
                                   : tag == kTagImaAdpcm ? SampleCodecImaAdpcm
                                                         : SampleCodecPcm);
    switch (tag) {
      case kTagPcm:
        return ReadPcm(byteCount);
      case kTagALaw:
        return ReadCompanded(byteCount, ALawTable());
      case kTagMuLaw:
        return ReadCompanded(byteCount, MuLawTable());
      case kTagImaAdpcm:
        return ReadImaAdpcm(byteCount);
      default:
        // MS ADPCM (2) and everything else is not decoded.
        return false;
    }
  }

  bool ReadPcm(uint64_t byteCount) {
    // The in-memory form holds 8- and 16-bit values of one or two channels only.
    if (format.bitsPerSample != 8 && format.bitsPerSample != 16) return false;
    if (format.channelCount != 1 && format.channelCount != 2) return false;
    if (byteCount > kLargestSampleBytes) return false;
    const size_t bytesPerValue = format.bitsPerSample / 8;
    SampleFields::SetBits(target, format.bitsPerSample);

    if (format.channelCount == 1) {
      std::unique_ptr<unsigned char[]> values = TryAllocate(byteCount);
      if (!values) return false;
      const size_t got = file.Read(values.get(), static_cast<size_t>(byteCount));
      if (file.HasError()) return false;
      const size_t kept = got - got % bytesPerValue;
      LittleEndian16ToHost(values.get(), bytesPerValue == 2 ? kept / 2 : 0);
      SampleFields::SetMonoData(target, std::move(values), static_cast<uint32_t>(kept));
      return true;
    }

    const size_t frameBytes = 2 * bytesPerValue;
    const size_t framesWanted = static_cast<size_t>(byteCount / frameBytes);
    std::unique_ptr<unsigned char[]> left = TryAllocate(framesWanted * bytesPerValue);
    std::unique_ptr<unsigned char[]> right = TryAllocate(framesWanted * bytesPerValue);
    if (!left || !right) return false;
    // Each piece is split straight into the channels while it is in the cache.
    size_t framesDone = 0;
    ReadInPieces(
        file, framesWanted * frameBytes, frameBytes, [&](unsigned char* piece, size_t size) {
          const size_t frames = size / frameBytes;
          if (bytesPerValue == 1) {
            SplitStereo8(piece, left.get() + framesDone, right.get() + framesDone, frames);
          } else {
            LittleEndian16ToHost(piece, 2 * frames);
            SplitStereo16(piece, left.get() + 2 * framesDone, right.get() + 2 * framesDone, frames);
          }
          framesDone += frames;
        });
    if (file.HasError()) return false;
    SampleFields::SetStereoData(target, std::move(left), std::move(right),
                                static_cast<uint32_t>(framesDone * bytesPerValue));
    return true;
  }

  // A-law and mu-law: one byte per value, expanded to 16 bits.
  bool ReadCompanded(uint64_t byteCount, const int16_t* table) {
    if (format.channelCount != 1 && format.channelCount != 2) return false;
    const size_t channels = format.channelCount;
    const uint64_t framesWanted64 = byteCount / channels;
    if (framesWanted64 * 2 > kLargestSampleBytes) return false;
    const size_t framesWanted = static_cast<size_t>(framesWanted64);
    std::unique_ptr<unsigned char[]> left = TryAllocate(framesWanted * 2);
    std::unique_ptr<unsigned char[]> right =
        channels == 2 ? TryAllocate(framesWanted * 2) : nullptr;
    if (!left || (channels == 2 && !right)) return false;
    int16_t* leftValues = reinterpret_cast<int16_t*>(left.get());
    int16_t* rightValues = reinterpret_cast<int16_t*>(right.get());
    size_t framesDone = 0;
    ReadInPieces(file, framesWanted * channels, channels, [&](unsigned char* piece, size_t size) {
      const size_t frames = size / channels;
      if (channels == 1) {
        unsigned char* out = left.get() + 2 * framesDone;
        ConvertMuLawOrALaw(piece, out, frames, table);
      } else {
        ExpandStereo(piece, table, leftValues + framesDone, rightValues + framesDone, frames);
      }
      framesDone += frames;
    });
    if (file.HasError()) return false;
    SampleFields::SetBits(target, 16);
    if (channels == 1) {
      SampleFields::SetMonoData(target, std::move(left), static_cast<uint32_t>(framesDone * 2));
    } else {
      SampleFields::SetStereoData(target, std::move(left), std::move(right),
                                  static_cast<uint32_t>(framesDone * 2));
    }
    return true;
  }

  static void ConvertMuLawOrALaw(const unsigned char* input, unsigned char* output, size_t count,
                                 const int16_t* table) {
    if (table == MuLawTable()) {
      ConvertMuLaw(input, &output, count);
    } else {
      ConvertALaw(input, &output, count);
    }
  }

  bool ReadImaAdpcm(uint64_t byteCount) {
    const int channels = format.channelCount;
    if (channels != 1 && channels != 2) return false;
    const size_t blockSize = format.blockAlignment;
    const size_t valuesPerBlock = ImaValuesPerBlock(blockSize, channels);
    // A block too small for its headers would never advance through the data.
    if (valuesPerBlock == 0) return false;
    const uint64_t fullBlocks = byteCount / blockSize;
    const size_t lastBlockSize = static_cast<size_t>(byteCount % blockSize);
    const uint64_t capacity =
        fullBlocks * valuesPerBlock + ImaValuesPerBlock(lastBlockSize, channels);
    if (capacity * 2 > kLargestSampleBytes) return false;

    std::unique_ptr<unsigned char[]> left = TryAllocate(capacity * 2);
    std::unique_ptr<unsigned char[]> right = channels == 2 ? TryAllocate(capacity * 2) : nullptr;
    if (!left || (channels == 2 && !right)) return false;

    int16_t* leftValues = reinterpret_cast<int16_t*>(left.get());
    int16_t* rightValues = reinterpret_cast<int16_t*>(right.get());
    size_t valuesDone = 0;
    ReadInPieces(file, byteCount, blockSize, [&](const unsigned char* piece, size_t size) {
      size_t offset = 0;
      if (channels == 1) {
        for (; offset + 2 * blockSize <= size; offset += 2 * blockSize) {
          const unsigned char* first = piece + offset;
          DecodeImaMonoBlockPair(first, first + blockSize, blockSize, leftValues + valuesDone,
                                 leftValues + valuesDone + valuesPerBlock);
          valuesDone += 2 * valuesPerBlock;
        }
      }
      for (; offset < size; offset += blockSize) {
        const size_t thisBlock = std::min(blockSize, size - offset);
        if (channels == 1) {
          valuesDone += DecodeImaMonoBlock(piece + offset, thisBlock, leftValues + valuesDone);
        } else {
          valuesDone += DecodeImaStereoBlock(piece + offset, thisBlock, leftValues + valuesDone,
                                             rightValues + valuesDone);
        }
      }
    });
    if (file.HasError()) {
      std::perror("fread");
      return false;
    }
    // The fact count tells how many values the padded last block really holds.
    if (factCount != 0 && factCount < valuesDone) valuesDone = factCount;
    SampleFields::SetBits(target, 16);
    if (channels == 1) {
      SampleFields::SetMonoData(target, std::move(left), static_cast<uint32_t>(valuesDone * 2));
    } else {
      SampleFields::SetStereoData(target, std::move(left), std::move(right),
                                  static_cast<uint32_t>(valuesDone * 2));
    }
    return true;
  }

  Sample& target;
  ByteSource& file;
  uint32_t factCount = 0;
  bool haveFormat = false;
  bool haveData = false;
  WaveFormat format;
};

// Writes a canonical file: "RIFF", "WAVE", a 16-byte "fmt " (PCM) and "data",
// 8-bit unsigned or 16-bit signed little-endian values, stereo interleaved
// from the two channel buffers.
void WriteWave(ByteSink& file, const Sample& sample) {
  const unsigned char* left = sample.GetData0();
  const unsigned char* right = sample.IsStereo() ? sample.GetData1() : nullptr;
  if (sample.GetLength() != 0 && left == nullptr) {
    Throw<EInvalidParameter>("No Sample data to save");
  }
  const size_t valueBytes = sample.Is16Bit() ? 2 : 1;
  const size_t channels = right != nullptr ? 2 : 1;
  const uint64_t values = sample.GetLength() / valueBytes;
  const uint64_t dataBytes = values * valueBytes * channels;
  if (dataBytes + 44 + 1 > 0xFFFFFFFFull) Throw<EUnsupported>("Sample too large for a WAV file");
  if (sample.GetFrequency() <= 0) Throw<EInvalidParameter>("Sample rate must be positive");

  const uint32_t rate = static_cast<uint32_t>(sample.GetFrequency());
  const uint32_t blockAlign = static_cast<uint32_t>(valueBytes * channels);
  unsigned char header[44];
  std::memcpy(header, "RIFF", 4);
  WriteLittle32(header + 4, static_cast<uint32_t>(36 + dataBytes + (dataBytes & 1)));
  std::memcpy(header + 8, "WAVEfmt ", 8);
  WriteLittle32(header + 16, 16);
  WriteLittle16(header + 20, kTagPcm);
  WriteLittle16(header + 22, static_cast<uint16_t>(channels));
  WriteLittle32(header + 24, rate);
  WriteLittle32(header + 28, rate * blockAlign);
  WriteLittle16(header + 32, static_cast<uint16_t>(blockAlign));
  WriteLittle16(header + 34, static_cast<uint16_t>(8 * valueBytes));
  std::memcpy(header + 36, "data", 4);
  WriteLittle32(header + 40, static_cast<uint32_t>(dataBytes));
  if (!file.Write(header, sizeof header)) Throw<EAccessFailure>("write error");

  // Through a scratch buffer: the sample is never modified (it may be playing).
  constexpr size_t kScratchFrames = 1 << 14;
  std::unique_ptr<unsigned char[]> scratch = TryAllocate(kScratchFrames * blockAlign);
  if (!scratch) throw std::bad_alloc();
  for (uint64_t done = 0; done < values;) {
    const size_t frames = static_cast<size_t>(std::min<uint64_t>(values - done, kScratchFrames));
    const size_t offset = static_cast<size_t>(done * valueBytes);
    if (channels == 1) {
      std::memcpy(scratch.get(), left + offset, frames * valueBytes);
    } else if (valueBytes == 1) {
      InterleaveStereo8(left + offset, right + offset, scratch.get(), frames);
    } else {
      InterleaveStereo16(left + offset, right + offset, scratch.get(), frames);
    }
    if (valueBytes == 2) LittleEndian16ToHost(scratch.get(), frames * channels);
    if (!file.Write(scratch.get(), frames * blockAlign)) Throw<EAccessFailure>("write error");
    done += frames;
  }
  if ((dataBytes & 1) != 0 && !file.Write("", 1)) Throw<EAccessFailure>("write error");
  if (!file.Commit()) Throw<EAccessFailure>("write error");
}

}  // namespace

bool SampleWav::Load(const char* path) {
  try {
    std::unique_ptr<ByteSource> file = OpenByteSource(path);
    if (!file) Throw<EAccessFailure>("error opening file");
    SetName(path);
    WaveReader reader(*this, *file);
    return reader.Read();
  } catch (Exception& exception) {
    NoteFailure(exception);
  } catch (const std::bad_alloc&) {
  }
  return false;
}

bool SampleWav::Save(const char* path, const Sample& sample) const {
  try {
    std::unique_ptr<ByteSink> file = OpenByteSink(path);
    if (!file) Throw<EAccessFailure>("error opening file");
    WriteWave(*file, sample);
    return true;
  } catch (Exception& exception) {
    NoteFailure(exception);
  } catch (const std::bad_alloc&) {
  }
  return false;
}

}  // namespace internal
}  // namespace bw
