// The vector mixing loops against the plain ones: the same scene rendered both
// ways must give the same bytes, over forward and backward motion, steps below,
// at and above one value per frame, loud scenes that saturate, and samples
// whose ends fall inside a chunk of eight frames (where the vector loops must
// not read past the data).
#include <gtest/gtest.h>

#include <cmath>
#include <ostream>
#include <string>
#include <vector>

#include "MixerTestSupport.h"
#include "audio/MixKernels.h"

namespace bw {
namespace testing {
namespace {

using internal::AudioToFile;

struct VectorCase {
  std::string name;
  int bits;
  unsigned values;
  int loop;  // 0 none, 1 plain, 2 bidirectional
  int frequency;
  int channels;
  int volume;
  unsigned long startPosition;
};

void PrintTo(const VectorCase& row, std::ostream* out) { *out << row.name; }

MemorySample Noise(int bits, unsigned values) {
  std::vector<uint8_t> bytes(values);
  std::vector<int16_t> words(values);
  uint32_t state = 12345;
  for (unsigned k = 0; k < values; ++k) {
    state = state * 1103515245u + 12345u;
    bytes[k] = static_cast<uint8_t>(state >> 24);
    words[k] = static_cast<int16_t>(state >> 16);
  }
  return bits == 16 ? MemorySample::SixteenBit(words, 8000) : MemorySample::EightBit(bytes, 8000);
}

std::vector<uint8_t> RenderScene(const VectorCase& row, bool vector) {
  internal::UseVectorMixing(vector);
  MemorySample sample = Noise(row.bits, row.values);
  if (row.loop != 0) sample.Loop(row.values / 5, row.values - row.values / 7, row.loop == 2);
  TemporaryFile file;
  AudioToFile mixer(false);
  EXPECT_TRUE(mixer.OpenDevice(file.path.c_str(), 10000, 16, true, 8 * 1000));
  const int voice = mixer.AllocateVoice(sample, -1);
  for (int c = 1; c <= row.channels; ++c) {
    mixer.SetVoice(voice, c);
    mixer.SetFrequency(row.frequency + 37 * (c - 1), c);
    mixer.SetX(c * 61 % 256 - 128, c);
    mixer.SetVolume(row.volume, c);
    mixer.SetPosition(row.startPosition + static_cast<unsigned long>(c - 1), c);
    mixer.Start(c);
  }
  for (int pass = 0; pass < 6; ++pass) mixer.Wait(5);  // passes of 500 frames
  internal::UseVectorMixing(true);
  return file.Bytes();
}

class VectorMixing : public ::testing::TestWithParam<VectorCase> {};

TEST_P(VectorMixing, GivesTheSameBytesAsThePlainLoop) {
  if (!internal::VectorMixingAvailable()) GTEST_SKIP() << "no vector loops on this processor";
  const std::vector<uint8_t> plain = RenderScene(GetParam(), false);
  const std::vector<uint8_t> vector = RenderScene(GetParam(), true);
  ASSERT_EQ(plain.size(), 6u * 500u * 4u);
  EXPECT_EQ(plain, vector);
}

const VectorCase kVectorCases[] = {
    {"EightBitSlowerThanTheOutput", 8, 4000, 0, 7430, 1, 128, 0},
    {"SixteenBitSlowerThanTheOutput", 16, 4000, 0, 7430, 1, 128, 0},
    {"EightBitAtOneValuePerFrame", 8, 4000, 1, 10000, 1, 128, 0},
    {"SixteenBitFasterThanTheOutputGathers", 16, 9000, 1, 15000, 1, 128, 0},
    {"EightBitMuchFasterThanTheOutputGathers", 8, 9000, 1, 47000, 1, 128, 0},
    {"EightBitBidirectionalRunsBackward", 8, 700, 2, 9100, 2, 128, 0},
    {"SixteenBitBidirectionalRunsBackward", 16, 700, 2, 13000, 2, 128, 0},
    {"LoudEightBitSceneSaturates", 8, 3000, 1, 8000, 9, 128, 0},
    {"LoudSixteenBitSceneSaturates", 16, 3000, 1, 12500, 9, 128, 0},
    {"OneShotEndsInsideAChunk", 8, 1003, 0, 10000, 3, 100, 990},
    {"SixteenBitOneShotEndsInsideAChunk", 16, 1001, 0, 9990, 3, 100, 985},
    {"TinyLoopShorterThanAChunk", 8, 9, 1, 10000, 2, 128, 0},
    {"TinySixteenBitBidirectionalLoop", 16, 12, 2, 6000, 2, 128, 0},
    {"VolumeBeyondTheScaleTakesTheWideLoop", 8, 3000, 1, 8000, 2, 900, 0},
};

INSTANTIATE_TEST_SUITE_P(Scenes, VectorMixing, ::testing::ValuesIn(kVectorCases),
                         ::testing::PrintToStringParamName());

}  // namespace
}  // namespace testing
}  // namespace bw
