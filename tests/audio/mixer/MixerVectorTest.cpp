// The fast mixing paths against the plain loops: the same scene rendered by
// the plain loops (vector mixing off), by the fused pass (the mixer itself)
// and by the per-channel pass with its vector loops (a derived mixer) must
// give the same bytes. Over 8- and 16-bit samples (also mixed in one scene),
// 8- and 16-bit, mono and stereo output, forward and backward motion, steps
// below, at and above one and two values per frame, volumes and pans inside
// and beyond their scales, loops, loud scenes that saturate, channels that
// end at different frames, passes of many short loop segments, and samples
// whose ends fall inside a chunk of eight frames (where the vector loops must
// not read past the data).
#include <gtest/gtest.h>

#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "MixerTestSupport.h"
#include "audio/MixKernels.h"

namespace bw {
namespace testing {
namespace {

using internal::AudioToFile;

enum class Bits { Eight, Sixteen, Both };
enum class Loop { None, Plain, Bidirectional };

struct VectorCase {
  std::string name;
  Bits bits;
  unsigned values;
  Loop loop;
  int frequency;  // of the first channel; each further one 37 Hz higher
  int channels;
  int volume;
  int pan;              // of the first channel; 0 spreads them over the range
  unsigned long start;  // first channel's position; each further one `spread` later
  unsigned long spread;
  int outputBits = 16;
  bool stereo = true;
  bool loopToTheLastValue = false;
};

void PrintTo(const VectorCase& row, std::ostream* out) { *out << row.name; }

MemorySample Noise(bool sixteen, unsigned values, uint32_t seed) {
  std::vector<uint8_t> bytes(values);
  std::vector<int16_t> words(values);
  uint32_t state = seed;
  for (unsigned k = 0; k < values; ++k) {
    state = state * 1103515245u + 12345u;
    bytes[k] = static_cast<uint8_t>(state >> 24);
    words[k] = static_cast<int16_t>(state >> 16);
  }
  return sixteen ? MemorySample::SixteenBit(words, 8000) : MemorySample::EightBit(bytes, 8000);
}

enum class Path { Plain, Fused, PerChannelVector };

std::vector<uint8_t> RenderScene(const VectorCase& row, Path path) {
  internal::UseVectorMixing(path != Path::Plain);
  std::vector<MemorySample> samples;
  for (int c = 0; c < row.channels; ++c) {
    const bool sixteen = row.bits == Bits::Sixteen || (row.bits == Bits::Both && c % 2 == 1);
    samples.push_back(Noise(sixteen, row.values, 12345u + 977u * static_cast<uint32_t>(c)));
    if (row.loop != Loop::None) {
      samples.back().Loop(row.values / 5,
                          row.loopToTheLastValue ? row.values : row.values - row.values / 7,
                          row.loop == Loop::Bidirectional);
    }
  }
  TemporaryFile file;
  std::unique_ptr<AudioToFile> mixer;
  if (path == Path::PerChannelVector) {
    mixer = std::make_unique<InspectableMixer>(false);
  } else {
    mixer = std::make_unique<AudioToFile>(false);
  }
  EXPECT_TRUE(mixer->OpenDevice(file.path.c_str(), 10000, row.outputBits, row.stereo, 8 * 1000));
  for (int c = 1; c <= row.channels; ++c) {
    mixer->SetVoice(mixer->AllocateVoice(samples[static_cast<std::size_t>(c - 1)], -1), c);
    mixer->SetFrequency(row.frequency + 37 * (c - 1), c);
    mixer->SetX(row.pan != 0 ? row.pan : c * 61 % 256 - 128, c);
    mixer->SetVolume(row.volume, c);
    mixer->SetPosition(row.start + row.spread * static_cast<unsigned long>(c - 1), c);
    mixer->Start(c);
  }
  for (int pass = 0; pass < 6; ++pass) mixer->Wait(5);  // passes of 500 frames
  mixer.reset();
  internal::UseVectorMixing(true);
  return file.Bytes();
}

class VectorMixing : public ::testing::TestWithParam<VectorCase> {};

TEST_P(VectorMixing, GivesTheSameBytesAsThePlainLoops) {
  const VectorCase& row = GetParam();
  const std::vector<uint8_t> plain = RenderScene(row, Path::Plain);
  ASSERT_EQ(plain.size(), 6u * 500u * (row.outputBits / 8) * (row.stereo ? 2 : 1));
  EXPECT_EQ(plain, RenderScene(row, Path::Fused)) << "fused pass";
  EXPECT_EQ(plain, RenderScene(row, Path::PerChannelVector)) << "per-channel vector loops";
}

const VectorCase kVectorCases[] = {
    {"EightBitSlowerThanTheOutput", Bits::Eight, 4000, Loop::None, 7430, 1, 128, 0, 0, 1},
    {"SixteenBitSlowerThanTheOutput", Bits::Sixteen, 4000, Loop::None, 7430, 1, 128, 0, 0, 1},
    {"EightBitAtOneValuePerFrame", Bits::Eight, 4000, Loop::Plain, 10000, 1, 128, 0, 0, 1},
    {"SixteenBitUpToTwoValuesPerFrame", Bits::Sixteen, 9000, Loop::Plain, 15000, 1, 128, 0, 0, 1},
    {"EightBitAtExactlyTwoValuesPerFrame", Bits::Eight, 9000, Loop::Plain, 20000, 1, 128, 0, 0, 1},
    {"SixteenBitJustAboveTwoValuesPerFrame", Bits::Sixteen, 9000, Loop::Plain, 20010, 1, 128, 0, 0,
     1},
    {"EightBitMuchFasterThanTheOutput", Bits::Eight, 9000, Loop::Plain, 47000, 1, 128, 0, 0, 1},
    {"EightBitBidirectionalRunsBackward", Bits::Eight, 700, Loop::Bidirectional, 9100, 2, 128, 0, 0,
     1},
    {"SixteenBitBidirectionalRunsBackwardSlowly", Bits::Sixteen, 700, Loop::Bidirectional, 8700, 2,
     128, 0, 0, 1},
    {"EightBitBidirectionalRunsBackwardFast", Bits::Eight, 900, Loop::Bidirectional, 17000, 2, 128,
     0, 0, 1},
    {"BidirectionalLoopToTheLastValue", Bits::Both, 901, Loop::Bidirectional, 15300, 4, 128, 0, 0,
     1, 16, true, true},
    {"LoopToTheLastValue", Bits::Both, 903, Loop::Plain, 9700, 4, 128, 0, 0, 1, 16, true, true},
    {"SixteenBitBidirectionalRunsBackward", Bits::Sixteen, 700, Loop::Bidirectional, 13000, 2, 128,
     0, 0, 1},
    {"LoudEightBitSceneSaturates", Bits::Eight, 3000, Loop::Plain, 8000, 9, 128, 0, 0, 1},
    {"LoudSixteenBitSceneSaturates", Bits::Sixteen, 3000, Loop::Plain, 12500, 9, 128, 0, 0, 1},
    {"LoudMixedSceneSaturatesBothWays", Bits::Both, 3000, Loop::Plain, 9000, 16, 128, 0, 0, 1},
    {"OneShotEndsInsideAChunk", Bits::Eight, 1003, Loop::None, 10000, 3, 100, 0, 990, 1},
    {"SixteenBitOneShotEndsInsideAChunk", Bits::Sixteen, 1001, Loop::None, 9990, 3, 100, 0, 985, 1},
    {"ChannelsEndingAtDifferentFrames", Bits::Both, 2000, Loop::None, 11000, 5, 128, 0, 0, 300},
    {"TinyLoopShorterThanAChunk", Bits::Eight, 9, Loop::Plain, 10000, 2, 128, 0, 0, 1},
    // About 70 segments per channel and pass: more than are noted at once.
    {"ManyTinyLoopSegmentsInOnePass", Bits::Both, 9, Loop::Plain, 10000, 12, 128, 0, 0, 1},
    {"TinySixteenBitBidirectionalLoop", Bits::Sixteen, 12, Loop::Bidirectional, 6000, 2, 128, 0, 0,
     1},
    {"VolumeBeyondTheScaleTakesTheWideLoop", Bits::Eight, 3000, Loop::Plain, 8000, 2, 900, 0, 0, 1},
    {"NegativeVolume", Bits::Both, 3000, Loop::Plain, 8800, 4, -77, 0, 0, 1},
    {"PanBeyondItsRange", Bits::Sixteen, 3000, Loop::Plain, 8800, 3, 128, 300, 0, 1},
    {"FullyToTheSecondChannel", Bits::Eight, 3000, Loop::Plain, 8800, 2, 128, -128, 0, 1},
    {"EightBitStereoOutput", Bits::Both, 3000, Loop::Plain, 12000, 6, 128, 0, 0, 1, 8, true},
    {"EightBitMonoOutput", Bits::Both, 3000, Loop::Plain, 12000, 6, 128, 0, 0, 1, 8, false},
    {"SixteenBitMonoOutput", Bits::Both, 3000, Loop::Plain, 12000, 6, 128, 0, 0, 1, 16, false},
};

INSTANTIATE_TEST_SUITE_P(Scenes, VectorMixing, ::testing::ValuesIn(kVectorCases),
                         ::testing::PrintToStringParamName());

}  // namespace
}  // namespace testing
}  // namespace bw
