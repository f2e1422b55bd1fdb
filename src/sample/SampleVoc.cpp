// Creative Voice (VOC) reader.
//
//   0  "Creative Voice File" 0x1A, u16 offset of the first block, u16 version
//      (at most 0x010A), u16 check = 0x1234 + ~version
//   blocks: u8 type (0 ends), u24 body length, body
//     type 1: u8 time constant, u8 packing (0 only), 8-bit unsigned samples
//     type 2: 8-bit unsigned samples continuing the sound
// Other block types are skipped. All numbers are little-endian.
#include <algorithm>
#include <cstring>

#include "foundation/Diagnostics.h"
#include "sample/SampleFile.h"

namespace bw {
namespace internal {
namespace {

constexpr char kSignature[20] = {'C', 'r', 'e', 'a', 't', 'i', 'v', 'e', ' ', 'V',
                                 'o', 'i', 'c', 'e', ' ', 'F', 'i', 'l', 'e', 0x1A};
constexpr uint16_t kNewestVersion = 0x010A;
constexpr int kBlockEnd = 0;
constexpr int kBlockSoundData = 1;
constexpr int kBlockSoundContinuation = 2;

class VocReader {
 public:
  VocReader(Sample& target, HostFile& file) : target(target), file(file) {}

  // Sound bytes gathered so far; installed into the sample whether or not the
  // walk completes, so a failure leaves what was read in place. The buffer
  // grows geometrically: many small continuation blocks must not cost a copy each.
  std::unique_ptr<unsigned char[]> sound;
  size_t soundSize = 0;
  size_t soundCapacity = 0;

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
      switch (blockHeader[0]) {
        case kBlockSoundData:
          ReadSoundData(bodyLength);
          break;
        case kBlockSoundContinuation:
          AppendSound(bodyLength);
          break;
        default:
          if (!file.Seek(file.Tell() + bodyLength)) return;
          break;
      }
    }
  }

 private:
  void ReadSoundData(uint32_t bodyLength) {
    unsigned char description[2];
    // The time constant and packing byte are part of the body.
    if (bodyLength < 2 || !file.ReadExactly(description, 2)) {
      Throw<EInvalidData>("Not a valid .VOC file!");
    }
    target.SetFrequency(1000000 / (256 - description[0]));
    if (description[1] != 0) Throw<EUnsupported>("Unknown sample encoding");
    target.Set8Bit();
    AppendSound(bodyLength - 2);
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
  HostFile& file;
};

}  // namespace

bool SampleVoc::Load(const char* path) {
  SampleFields::SetLength(*this, 0);
  HostFile file;
  if (!file.Open(path, "rb")) Throw<EAccessFailure>("Couldn't open file");
  VocReader reader(*this, file);
  // Without sound blocks data0 stays as it was and the length 0.
  auto installSound = [&]() {
    if (!reader.sound) return;
    SampleFields::SetMonoData(*this, std::move(reader.sound),
                              static_cast<uint32_t>(reader.soundSize));
  };
  try {
    reader.Read();
  } catch (Exception&) {
    installSound();
    file.Close();
    throw;
  }
  installSound();
  SetName(path);
  file.Close();
  return true;
}

bool SampleVoc::Save(const char*, const Sample&) const { return false; }

}  // namespace internal
}  // namespace bw
