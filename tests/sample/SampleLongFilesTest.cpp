// Files longer than one read piece: every reader that streams its data in
// pieces must give the same values as a direct decode of the whole file,
// across piece boundaries and with a partial frame at the end.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "brindlewick/sample.h"
#include "sample/SampleCodecs.h"
#include "sample/SampleFile.h"
#include "sample/SampleTestSupport.h"

namespace {

using bw::internal::kPieceBytes;
using bw::internal::Sample;
using namespace sampletest;

// Pseudo-random bytes, so that a value taken from the wrong place shows.
Bytes Noise(size_t count, uint32_t seed) {
  Bytes bytes(count);
  for (unsigned char& byte : bytes) {
    seed = seed * 1664525u + 1013904223u;
    byte = static_cast<unsigned char>(seed >> 24);
  }
  return bytes;
}

Bytes Wave(unsigned tag, unsigned channels, unsigned blockAlign, unsigned bits, const Bytes& data,
           const Bytes& extraChunk = {}) {
  ByteBuilder format;
  format.Le16(tag).Le16(channels).Le32(44100).Le32(44100 * blockAlign).Le16(blockAlign).Le16(bits);
  ByteBuilder file;
  file.Text("RIFF").Le32(0).Text("WAVE");
  file.Append(RiffChunk("fmt ", format.bytes)).Append(extraChunk).Append(RiffChunk("data", data));
  file.PatchLe32(4, static_cast<uint32_t>(file.Size() - 8));
  return file.bytes;
}

Bytes Au(uint32_t encoding, uint32_t channels, const Bytes& data) {
  ByteBuilder file;
  file.Text(".snd").Be32(24).Be32(static_cast<uint32_t>(data.size())).Be32(encoding);
  file.Be32(8000).Be32(channels).Append(data);
  return file.bytes;
}

Bytes Iff8svx(const Bytes& body) {
  ByteBuilder header;
  header.Be32(static_cast<uint32_t>(body.size())).Be32(0).Be32(0).Be16(8000).U8(1).U8(0);
  header.Be32(0x10000);
  ByteBuilder file;
  file.Text("FORM").Be32(0).Text("8SVX");
  file.Append(RiffChunk("VHDR", header.bytes, true)).Append(RiffChunk("BODY", body, true));
  file.PatchBe32(4, static_cast<uint32_t>(file.Size() - 8));
  return file.bytes;
}

Bytes Le16Bytes(const std::vector<int16_t>& values) {
  Bytes bytes(2 * values.size());
  if (!values.empty()) std::memcpy(bytes.data(), values.data(), bytes.size());
  return bytes;
}

// What a correct reader leaves in the two channels (right empty for mono).
struct Expected {
  Bytes left;
  Bytes right;
};

struct LongFileCase {
  const char* name;
  const char* extension;
  // Builds the file from `data` and states the channels it must load as.
  Bytes (*make)(const Bytes& data);
  Expected (*expect)(const Bytes& data);
  size_t dataBytes;
};

// One and a half pieces, ending in a partial stereo 16-bit frame. Even, since
// the WAV reader keeps the pad byte of an odd chunk as data.
constexpr size_t kLongBytes = kPieceBytes + kPieceBytes / 2 + 4 * 37 + 2;

Expected SplitFrames(const Bytes& data, size_t valueBytes, bool flip, bool swap) {
  Expected channels;
  const size_t frameBytes = 2 * valueBytes;
  channels.left.reserve(data.size() / 2);
  channels.right.reserve(data.size() / 2);
  for (size_t frame = 0; frame + frameBytes <= data.size(); frame += frameBytes) {
    for (int channel = 0; channel < 2; ++channel) {
      Bytes& out = channel == 0 ? channels.left : channels.right;
      const unsigned char* value = &data[frame + channel * valueBytes];
      if (valueBytes == 1) {
        out.push_back(flip ? value[0] ^ 0x80 : value[0]);
      } else {
        const int16_t host = swap ? static_cast<int16_t>((value[0] << 8) | value[1])
                                  : static_cast<int16_t>(value[0] | (value[1] << 8));
        out.insert(out.end(), {0, 0});
        std::memcpy(&out[out.size() - 2], &host, 2);
      }
    }
  }
  return channels;
}

Expected ExpandedMuLaw(const Bytes& data, int channels) {
  std::vector<int16_t> values[2];
  for (size_t index = 0; index + channels <= data.size(); index += channels) {
    for (int channel = 0; channel < channels; ++channel) {
      values[channel].push_back(bw::internal::MuLawTable()[data[index + channel]]);
    }
  }
  return {Le16Bytes(values[0]), Le16Bytes(values[1])};
}

constexpr size_t kImaBlock = 256;

Bytes ImaData(const Bytes& data) {
  Bytes blocks = data;
  for (size_t block = 0; block < blocks.size(); block += kImaBlock) {
    blocks[block + 2] %= 89;  // a valid step index
  }
  return blocks;
}

Expected ImaValues(const Bytes& data) {
  const Bytes blocks = ImaData(data);
  std::vector<int16_t> values;
  for (size_t block = 0; block < blocks.size(); block += kImaBlock) {
    const std::vector<unsigned char> one(
        blocks.begin() + block, blocks.begin() + std::min(blocks.size(), block + kImaBlock));
    // The block decoder alone, on whole blocks: the reader must agree with it
    // across its read pieces.
    std::vector<int16_t> decoded(bw::internal::ImaValuesPerBlock(one.size(), 1));
    decoded.resize(bw::internal::DecodeImaMonoBlock(one.data(), one.size(), decoded.data()));
    values.insert(values.end(), decoded.begin(), decoded.end());
  }
  return {Le16Bytes(values), {}};
}

const LongFileCase kLongFiles[] = {
    {"WavPcm8Stereo", "wav", [](const Bytes& d) { return Wave(1, 2, 2, 8, d); },
     [](const Bytes& d) { return SplitFrames(d, 1, false, false); }, kLongBytes},
    {"WavPcm16Stereo", "wav", [](const Bytes& d) { return Wave(1, 2, 4, 16, d); },
     [](const Bytes& d) { return SplitFrames(d, 2, false, false); }, kLongBytes},
    {"WavMuLawMono", "wav", [](const Bytes& d) { return Wave(7, 1, 1, 8, d); },
     [](const Bytes& d) { return ExpandedMuLaw(d, 1); }, kLongBytes},
    {"WavMuLawStereo", "wav", [](const Bytes& d) { return Wave(7, 2, 2, 8, d); },
     [](const Bytes& d) { return ExpandedMuLaw(d, 2); }, kLongBytes},
    // Whole blocks but the last, which is cut short; the fact count is left 0.
    {"WavImaMono", "wav", [](const Bytes& d) { return Wave(17, 1, kImaBlock, 4, ImaData(d)); },
     ImaValues, kPieceBytes + 100 * kImaBlock + 186},
    {"Au16Mono", "au", [](const Bytes& d) { return Au(3, 1, d); },
     [](const Bytes& d) {
       Bytes values;
       for (size_t index = 0; index + 1 < d.size(); index += 2) {
         values.insert(values.end(), {d[index + 1], d[index]});
       }
       return Expected{values, {}};
     },
     kLongBytes - 2},
    {"Au16Stereo", "au", [](const Bytes& d) { return Au(3, 2, d); },
     [](const Bytes& d) { return SplitFrames(d, 2, false, true); }, kLongBytes - 2},
    {"Au8Stereo", "au", [](const Bytes& d) { return Au(2, 2, d); },
     [](const Bytes& d) { return SplitFrames(d, 1, true, false); }, kLongBytes},
    {"Iff8svx", "iff", Iff8svx,
     [](const Bytes& d) {
       Bytes values(d);
       for (unsigned char& value : values) value ^= 0x80;
       return Expected{values, {}};
     },
     kLongBytes},
};

class LongFiles : public ::testing::TestWithParam<LongFileCase> {};

TEST_P(LongFiles, DecodeAcrossPieceBoundariesAsAWholeDecodeWould) {
  const LongFileCase& row = GetParam();
  const Bytes data = Noise(row.dataBytes, 0x2468ACE1u);
  ScratchDirectory scratch;
  const std::string path = scratch.File(std::string("long.") + row.extension);
  WriteFile(path, row.make(data));
  std::unique_ptr<Sample> sample(Sample::LoadByFactory(path.c_str()));
  ASSERT_NE(sample, nullptr);
  const Expected expected = row.expect(data);
  ASSERT_EQ(sample->GetLength(), expected.left.size());
  EXPECT_EQ(sample->IsStereo(), !expected.right.empty());
  EXPECT_TRUE(std::equal(expected.left.begin(), expected.left.end(), sample->GetData0()));
  if (!expected.right.empty()) {
    ASSERT_NE(sample->GetData1(), nullptr);
    EXPECT_TRUE(std::equal(expected.right.begin(), expected.right.end(), sample->GetData1()));
  }
}

INSTANTIATE_TEST_SUITE_P(Encodings, LongFiles, ::testing::ValuesIn(kLongFiles),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
