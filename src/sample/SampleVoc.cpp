// Creative Voice (VOC) reader.
//
//   0  "Creative Voice File" 0x1A, u16 offset of the first block, u16 version
//      (at most 0x0114), u16 check = 0x1234 + ~version
//   blocks: u8 type (0 ends), u24 body length, body
//     type 1: u8 time constant, u8 packing (0 only), 8-bit unsigned samples
//     type 2: samples continuing the sound in its encoding
//     type 8: rate, packing and channel count for the type 1 block after it
//     type 9: u32 rate, u8 bits, u8 channels, u16 codec (8-bit unsigned or
//             16-bit signed PCM, A-law, mu-law), 4 reserved bytes, samples
// Stereo values are interleaved. Other block types are skipped; a file
// without a type 1 or 9 block is refused. All numbers
// are little-endian.
#include <algorithm>
#include <cstring>
#include <string>

#include "foundation/Diagnostics.h"
#include "sample/SampleCodecs.h"
#include "sample/SampleFile.h"

namespace bw {
namespace internal {
namespace {

constexpr char kSignature[20] = {'C', 'r', 'e', 'a', 't', 'i', 'v', 'e', ' ', 'V',
                                 'o', 'i', 'c', 'e', ' ', 'F', 'i', 'l', 'e', 0x1A};
// Version 0x0114 introduced type 9 blocks; sox also writes them in 0x010A files.
constexpr uint16_t kNewestVersion = 0x0114;
constexpr int kBlockEnd = 0;
constexpr int kBlockSoundData = 1;
constexpr int kBlockSoundContinuation = 2;
constexpr int kBlockExtended = 8;
constexpr int kBlockNewSoundData = 9;

// The codes of a type 9 block that name an encoding.
enum VocCodec : uint16_t {
  kCodecPcm8 = 0x0000,
  kCodecPcm16 = 0x0004,
  kCodecALaw = 0x0006,
  kCodecMuLaw = 0x0007,
};

const char* VocCodecName(uint16_t codec) {
  switch (codec) {
    case 0x0001:
      return "Creative 4-bit ADPCM";
    case 0x0002:
      return "Creative 2.6-bit ADPCM";
    case 0x0003:
      return "Creative 2-bit ADPCM";
    case 0x0200:
      return "Creative 16-bit ADPCM";
    default:
      return nullptr;
  }
}

// How the gathered sound bytes are stored; every sound block of a file must agree.
struct SoundEncoding {
  uint16_t codec = kCodecPcm8;
  int channels = 1;
  bool operator!=(const SoundEncoding& other) const {
    return codec != other.codec || channels != other.channels;
  }
};

class VocReader {
 public:
  VocReader(Sample& target, ByteSource& file) : target(target), file(file) {}

  // Sound bytes gathered so far; installed into the sample whether or not the
  // walk completes, so a failure leaves what was read in place. The buffer
  // grows geometrically: many small continuation blocks must not cost a copy each.
  std::unique_ptr<unsigned char[]> sound;
  size_t soundSize = 0;
  size_t soundCapacity = 0;
  SoundEncoding encoding;

  void Read() {
    unsigned char header[26] = {};
    file.Read(header, sizeof header);
    if (std::memcmp(header, kSignature, sizeof kSignature) != 0) {
      Throw<EInvalidData>("Not a valid .VOC file!");
    }
    const uint16_t blockOffset = ReadLittle16(header + 20);
    const uint16_t version = ReadLittle16(header + 22);
    if (version > kNewestVersion) Throw<EUnsupported>("Unsupported .VOC file version!");
    const uint16_t expectedCheck = static_cast<uint16_t>(0x1234 + static_cast<uint16_t>(~version));
    if (ReadLittle16(header + 24) != expectedCheck) Throw<EInvalidData>("Not a valid .VOC file!");
    file.Seek(blockOffset);

    for (;;) {
      unsigned char blockHeader[4];
      if (!file.ReadExactly(blockHeader, 1) || blockHeader[0] == kBlockEnd) break;
      if (!file.ReadExactly(blockHeader + 1, 3)) break;
      const uint32_t bodyLength = static_cast<uint32_t>(blockHeader[1]) |
                                  (static_cast<uint32_t>(blockHeader[2]) << 8) |
                                  (static_cast<uint32_t>(blockHeader[3]) << 16);
      const uint64_t nextBlock = file.Tell() + bodyLength;
      switch (blockHeader[0]) {
        case kBlockSoundData:
          ReadSoundData(bodyLength);
          break;
        case kBlockSoundContinuation:
          AppendSound(bodyLength);
          break;
        case kBlockExtended:
          ReadExtended(bodyLength);
          break;
        case kBlockNewSoundData:
          ReadNewSoundData(bodyLength);
          break;
        default:
          break;
      }
      if (!file.Seek(nextBlock)) break;
    }
    // Without a block giving its rate and encoding there is no sound (a
    // sound block of no values is the empty sound).
    if (!haveSoundBlock) Throw<EInvalidData>("No sound data in .VOC file!");
  }

  // The gathered bytes in the in-memory form: unsigned 8-bit or host-order
  // 16-bit values, two channel buffers for stereo.
  void Install() {
    if (!sound) return;
    SampleFields::SetCodec(target, encoding.codec == kCodecALaw    ? SampleCodecALaw
                                   : encoding.codec == kCodecMuLaw ? SampleCodecMuLaw
                                                                   : SampleCodecPcm);
    const size_t channels = static_cast<size_t>(encoding.channels);
    if (encoding.codec == kCodecPcm8 || encoding.codec == kCodecPcm16) {
      const size_t valueBytes = encoding.codec == kCodecPcm16 ? 2 : 1;
      const size_t frames = soundSize / (valueBytes * channels);
      SampleFields::SetBits(target, static_cast<int>(8 * valueBytes));
      if (valueBytes == 2) LittleEndian16ToHost(sound.get(), frames * channels);
      if (channels == 1) {
        SampleFields::SetMonoData(target, std::move(sound),
                                  static_cast<uint32_t>(frames * valueBytes));
        return;
      }
      std::unique_ptr<unsigned char[]> left(new unsigned char[frames * valueBytes + 1]);
      std::unique_ptr<unsigned char[]> right(new unsigned char[frames * valueBytes + 1]);
      if (valueBytes == 1) {
        SplitStereo8(sound.get(), left.get(), right.get(), frames);
      } else {
        SplitStereo16(sound.get(), left.get(), right.get(), frames);
      }
      sound.reset();
      SampleFields::SetStereoData(target, std::move(left), std::move(right),
                                  static_cast<uint32_t>(frames * valueBytes));
      return;
    }
    // A-law and mu-law: one byte per value, expanded to 16 bits.
    const int16_t* table = encoding.codec == kCodecALaw ? ALawTable() : MuLawTable();
    const size_t frames = soundSize / channels;
    if (frames * 2 > kLargestSampleBytes) Throw<EUnsupported>("Sample too large");
    std::unique_ptr<unsigned char[]> left(new unsigned char[frames * 2 + 1]);
    std::unique_ptr<unsigned char[]> right(channels == 2 ? new unsigned char[frames * 2 + 1]
                                                         : nullptr);
    ExpandChannels(sound.get(), table, reinterpret_cast<int16_t*>(left.get()),
                   reinterpret_cast<int16_t*>(right.get()), frames);
    sound.reset();
    SampleFields::SetBits(target, 16);
    if (channels == 1) {
      SampleFields::SetMonoData(target, std::move(left), static_cast<uint32_t>(frames * 2));
    } else {
      SampleFields::SetStereoData(target, std::move(left), std::move(right),
                                  static_cast<uint32_t>(frames * 2));
    }
  }

 private:
  static void ExpandChannels(const unsigned char* input, const int16_t* table, int16_t* left,
                             int16_t* right, size_t frames) {
    if (right != nullptr) {
      ExpandStereo(input, table, left, right, frames);
      return;
    }
    for (size_t index = 0; index < frames; ++index) left[index] = table[input[index]];
  }

  void UseEncoding(const SoundEncoding& blockEncoding) {
    // One sample holds one encoding; a file that changes it midway is refused
    // rather than played as noise.
    if (haveEncoding && blockEncoding != encoding) {
      Throw<EUnsupported>("unsupported VOC file: sound blocks of different encodings");
    }
    encoding = blockEncoding;
    haveEncoding = true;
  }

  void ReadSoundData(uint32_t bodyLength) {
    unsigned char description[2];
    // The time constant and packing byte are part of the body.
    if (bodyLength < 2 || !file.ReadExactly(description, 2)) {
      Throw<EInvalidData>("Not a valid .VOC file!");
    }
    SoundEncoding blockEncoding;
    if (haveExtended) {
      // A type 8 block describes the type 1 block after it, whose own
      // description is then ignored.
      haveExtended = false;
      if (extendedPacking != 0) Throw<EUnsupported>("Unknown sample encoding");
      blockEncoding.channels = extendedChannels;
      target.SetFrequency(extendedRate);
    } else {
      target.SetFrequency(1000000 / (256 - description[0]));
      if (description[1] != 0) Throw<EUnsupported>("Unknown sample encoding");
    }
    UseEncoding(blockEncoding);
    haveSoundBlock = true;
    target.Set8Bit();
    AppendSound(bodyLength - 2);
  }

  //   u16 time constant = 65536 - 256000000 / (channels * rate), u8 packing,
  //   u8 mode (0 mono, 1 stereo)
  void ReadExtended(uint32_t bodyLength) {
    unsigned char body[4];
    if (bodyLength < 4 || !file.ReadExactly(body, 4)) Throw<EInvalidData>("Not a valid .VOC file!");
    const uint32_t timeConstant = ReadLittle16(body);
    extendedChannels = body[3] == 1 ? 2 : 1;
    extendedPacking = body[2];
    // Rounded: the time constant was itself rounded from the rate.
    const uint32_t divisor = static_cast<uint32_t>(extendedChannels) * (65536 - timeConstant);
    extendedRate = static_cast<int>((256000000u + divisor / 2) / divisor);
    haveExtended = true;
  }

  //   u32 rate, u8 bits per value, u8 channels, u16 codec, 4 reserved bytes, data
  void ReadNewSoundData(uint32_t bodyLength) {
    unsigned char body[12];
    if (bodyLength < 12 || !file.ReadExactly(body, 12)) {
      Throw<EInvalidData>("Not a valid .VOC file!");
    }
    const uint32_t rate = ReadLittle32(body);
    const unsigned bits = body[4];
    const unsigned channels = body[5];
    const uint16_t codec = ReadLittle16(body + 6);
    SoundEncoding blockEncoding;
    blockEncoding.codec = codec;
    blockEncoding.channels = static_cast<int>(channels);
    const bool known = (codec == kCodecPcm8 && bits == 8) || (codec == kCodecPcm16 && bits == 16) ||
                       ((codec == kCodecALaw || codec == kCodecMuLaw) && bits == 8);
    if (!known) {
      const char* name = VocCodecName(codec);
      Throw<EUnsupported>(name != nullptr
                              ? std::string("unsupported VOC encoding: ") + name
                              : "unsupported VOC encoding: codec " + std::to_string(codec) + ", " +
                                    std::to_string(bits) + "-bit");
    }
    if (channels != 1 && channels != 2) {
      Throw<EUnsupported>("unsupported VOC encoding: " + std::to_string(channels) + " channels");
    }
    if (rate == 0 || rate > 0x7FFFFFFF) Throw<EInvalidData>("Not a valid .VOC file!");
    UseEncoding(blockEncoding);
    haveSoundBlock = true;
    target.SetFrequency(static_cast<int>(rate));
    AppendSound(bodyLength - 12);
  }

  // A body length that claims more than the file holds is bounded by the file,
  // so a short file never makes the buffer grow beyond its own size.
  void AppendSound(uint32_t byteCount) {
    const size_t wanted =
        static_cast<size_t>(std::min<uint64_t>(byteCount, file.BytesFrom(file.Tell())));
    if (soundSize + wanted > kLargestSampleBytes) Throw<EUnsupported>("Sample too large");
    if (soundSize + wanted > soundCapacity) {
      const size_t capacity =
          soundCapacity == 0 ? wanted : std::max(soundSize + wanted, 2 * soundCapacity);
      std::unique_ptr<unsigned char[]> larger(new unsigned char[std::max<size_t>(capacity, 1)]);
      if (soundSize != 0) std::memcpy(larger.get(), sound.get(), soundSize);
      sound = std::move(larger);
      soundCapacity = capacity;
    }
    soundSize += file.Read(sound.get() + soundSize, wanted);
  }

  Sample& target;
  ByteSource& file;
  bool haveEncoding = false;
  bool haveSoundBlock = false;
  bool haveExtended = false;
  int extendedChannels = 1;
  int extendedPacking = 0;
  int extendedRate = 0;
};

}  // namespace

bool SampleVoc::Load(const char* path) {
  SampleFields::SetLength(*this, 0);
  std::unique_ptr<ByteSource> file = OpenByteSource(path);
  if (!file) Throw<EAccessFailure>("Couldn't open file");
  VocReader reader(*this, *file);
  // Without sound blocks data0 stays as it was and the length 0.
  try {
    reader.Read();
  } catch (Exception&) {
    reader.Install();
    throw;
  }
  reader.Install();
  SetName(path);
  return true;
}

bool SampleVoc::Save(const char*, const Sample&) const { return false; }

}  // namespace internal
}  // namespace bw
