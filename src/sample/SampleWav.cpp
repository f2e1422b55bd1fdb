// RIFF WAVE reader.
//
//   0  "RIFF", u32 size of what follows, "WAVE"
//   12 chunks: 4-byte id, u32 size, data, a pad byte when the size is odd
// Chunks read: "fmt " (tag, channels, rate, block alignment, bits), "data",
// "fact" (IMA value count), "LIST"/"INFO" texts (INAM names the sample), "DISP".
// Decoded: PCM 8/16-bit, A-law (6), mu-law (7) and IMA ADPCM (17), mono or
// stereo; stereo goes to two channel buffers. All numbers are little-endian.
#include <algorithm>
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
};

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
  WaveReader(Sample& target, HostFile& file) : target(target), file(file) {}

  bool Read() {
    unsigned char header[12];
    if (!file.ReadExactly(header, 8) || !IdIs(header, "RIFF")) return false;
    const uint64_t walkEnd = static_cast<uint64_t>(ReadLittle32(header + 4)) + 8;
    if (!file.ReadExactly(header + 8, 4) || !IdIs(header + 8, "WAVE")) return false;

    uint64_t position = 12;
    while (position < walkEnd) {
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
    // Fields beyond the first 18 bytes (extensible formats) are not used.
    unsigned char record[18] = {};
    if (file.BytesFrom(file.Tell()) < size) return false;
    if (!file.ReadExactly(record, std::min<size_t>(size, sizeof record))) return false;
    format.formatTag = ReadLittle16(record);
    format.channelCount = ReadLittle16(record + 2);
    format.samplesPerSecond = ReadLittle32(record + 4);
    format.averageBytesPerSecond = ReadLittle32(record + 8);
    format.blockAlignment = ReadLittle16(record + 12);
    format.bitsPerSample = ReadLittle16(record + 14);
    format.extraSize = ReadLittle16(record + 16);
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
    // The pad byte of an odd chunk is read as part of the data.
    const uint64_t paddedSize = static_cast<uint64_t>(size) + (size & 1);
    if (!haveFormat) return true;
    // A size that claims more than the file holds is bounded by the file.
    const uint64_t byteCount = std::min(paddedSize, file.BytesFrom(dataStart));
    switch (format.formatTag) {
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
  HostFile& file;
  uint32_t factCount = 0;
  bool haveFormat = false;
  WaveFormat format;
};

}  // namespace

bool SampleWav::Load(const char* path) {
  HostFile file;
  if (!file.Open(path, "rb")) return false;
  try {
    SetName(path);
    WaveReader reader(*this, file);
    return reader.Read();
  } catch (const std::bad_alloc&) {
    return false;
  }
}

bool SampleWav::Save(const char*, const Sample&) const { return false; }

}  // namespace internal
}  // namespace bw
