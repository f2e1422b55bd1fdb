// The Sample object: defaults, flags, loop bounds, buffer allocation and
// the sharing of channel buffers between a sample and its copies.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <ostream>

#include "brindlewick/sample.h"

namespace {

using bw::internal::Sample;
using bw::internal::SampleRaw;
using bw::internal::SampleWav;

// No setter or allocation runs before these reads, so the test pins what the constructor alone
// leaves behind. Both buffer pointers are null until a buffer is allocated, so code handed a new
// object must not read through them.
TEST(SampleModel, NewFormatObjectIsEmpty8BitMonoAtDefaultVolume) {
  SampleWav sample;
  EXPECT_TRUE(sample.Is8Bit());
  EXPECT_FALSE(sample.Is16Bit());
  EXPECT_FALSE(sample.IsStereo());
  EXPECT_FALSE(sample.IsLooped());
  EXPECT_FALSE(sample.IsBIDI());
  EXPECT_FALSE(sample.IsSigned());
  EXPECT_EQ(sample.GetLength(), 0u);
  EXPECT_EQ(sample.GetVolume(), 128);
  EXPECT_EQ(sample.GetX(), 0);
  EXPECT_EQ(sample.GetY(), 0);
  EXPECT_EQ(sample.GetZ(), 0);
  EXPECT_TRUE(sample.GetName().empty());
  EXPECT_EQ(sample.GetData0(), nullptr);
  EXPECT_EQ(sample.GetData1(), nullptr);
  EXPECT_EQ(sample.GetCodec(), bw::internal::SampleCodecPcm);
}

TEST(SampleModel, LoopBoundsAcceptTheLengthAndRefuseBeyondIt) {
  SampleWav sample;
  ASSERT_TRUE(sample.AllocateDataLengthMono(50));
  // Two values other than the length go in first, so the later read of 50 proves that the accepted
  // calls stored their argument.
  ASSERT_TRUE(sample.SetLoopStart(7));
  ASSERT_TRUE(sample.SetLoopEnd(9));
  EXPECT_TRUE(sample.SetLoopStart(sample.GetLength()));
  EXPECT_TRUE(sample.SetLoopEnd(sample.GetLength()));
  // The length itself is a valid bound, 50 here, and 51 is the first value refused. A refused call
  // must leave the bound as it was, which the two reads below check.
  EXPECT_FALSE(sample.SetLoopStart(sample.GetLength() + 1));
  EXPECT_FALSE(sample.SetLoopEnd(sample.GetLength() + 1));
  EXPECT_EQ(sample.GetLoopStart(), 50u);
  EXPECT_EQ(sample.GetLoopEnd(), 50u);
  // Beyond 32 bits must not wrap into an accepted value (where unsigned long
  // has more than 32 bits; on 32-bit Windows the constant itself wraps).
  if (sizeof(unsigned long) > 4) {
    // The sum is 0x100000003. Cut to 32 bits before the check it would be 3, which is below 50 and
    // would be accepted.
    EXPECT_FALSE(sample.SetLoopStart(static_cast<unsigned long>(0xFFFFFFFFul) + 4));
    EXPECT_EQ(sample.GetLoopStart(), 50u);
  }
}

TEST(SampleModel, LoopLengthWrapsInUnsigned32Bits) {
  SampleWav sample;
  // No buffer is allocated here: the bounds are checked against the stated length alone.
  sample.SetLength(20);
  ASSERT_TRUE(sample.SetLoopStart(10));
  // An end before the start is accepted, because each bound is held against the length and not
  // against the other bound.
  ASSERT_TRUE(sample.SetLoopEnd(4));
  // 4 - 10 is -6, which in unsigned 32 bits is 4294967296 - 6 = 4294967290. The result must stay
  // the same where unsigned long has 64 bits.
  EXPECT_EQ(sample.GetLoopLength(), 4294967290ul);
  ASSERT_TRUE(sample.SetLoopEnd(15));
  EXPECT_EQ(sample.GetLoopLength(), 5ul);
}

// Each name is written once and read back through the other, so separate storage for the two would
// fail in one direction or the other.
TEST(SampleModel, PanningAndXAreOneValue) {
  SampleWav sample;
  sample.SetPanning(5);
  EXPECT_EQ(sample.GetX(), 5);
  sample.SetX(7);
  EXPECT_EQ(sample.GetPanning(), 7);
  sample.SetXYZ(1, 2, 3);
  EXPECT_EQ(sample.GetX(), 1);
  EXPECT_EQ(sample.GetY(), 2);
  EXPECT_EQ(sample.GetZ(), 3);
}

// The length is in bytes per channel, and samples is the count of values expected from it.
struct SamplesCase {
  bool sixteenBit;
  unsigned long length;
  unsigned long samples;
};

// GoogleTest finds this by argument-dependent lookup and prints it for a failing row; without it
// the row would appear as raw bytes.
void PrintTo(const SamplesCase& value, std::ostream* out) {
  *out << (value.sixteenBit ? "16-bit" : "8-bit") << " length " << value.length;
}

class SampleCount : public ::testing::TestWithParam<SamplesCase> {};

// A 16-bit value takes two bytes, so the count is the length halved and rounded down: 1001 bytes
// give 500 values and the odd last byte is not counted.
TEST_P(SampleCount, CountsValuesPerChannelByWidth) {
  SampleWav sample;
  if (GetParam().sixteenBit) sample.Set16Bit();
  sample.SetLength(GetParam().length);
  EXPECT_EQ(sample.GetSamples(), GetParam().samples);
}

INSTANTIATE_TEST_SUITE_P(Widths, SampleCount,
                         ::testing::Values(SamplesCase{true, 1000, 500},
                                           SamplesCase{false, 1000, 1000},
                                           SamplesCase{true, 1001, 500}, SamplesCase{true, 0, 0}),
                         [](const auto& info) {
                           // GoogleTest needs a distinct name of letters and digits for each row,
                           // so the width and length are joined, as in Bits16Length1001.
                           return std::string(info.param.sixteenBit ? "Bits16" : "Bits8") +
                                  "Length" + std::to_string(info.param.length);
                         });

// The three other flags are set first, so a SetMono that reset all the flags together would fail
// the last checks.
TEST(SampleModel, SetMonoClearsOnlyTheStereoBit) {
  SampleWav sample;
  sample.SetLooped();
  sample.SetBIDI();
  sample.SetSigned();
  sample.SetStereo();
  EXPECT_TRUE(sample.IsStereo());
  sample.SetMono();
  EXPECT_FALSE(sample.IsStereo());
  EXPECT_TRUE(sample.IsLooped());
  EXPECT_TRUE(sample.IsBIDI());
  EXPECT_TRUE(sample.IsSigned());
}

TEST(SampleModel, AllocateDataLengthGivesTwoDistinctBuffersAndReplacesThem) {
  SampleWav sample;
  ASSERT_TRUE(sample.AllocateDataLength(100));
  EXPECT_EQ(sample.GetLength(), 100u);
  ASSERT_NE(sample.GetData0(), nullptr);
  ASSERT_NE(sample.GetData1(), nullptr);
  EXPECT_NE(sample.GetData0(), sample.GetData1());
  // Both are writable over their whole length (the sanitizers check the bounds).
  std::memset(sample.GetData0(), 1, 100);
  std::memset(sample.GetData1(), 2, 100);
  // A second allocation on the same object must replace both buffers and the length, not keep the
  // larger ones.
  ASSERT_TRUE(sample.AllocateDataLength(30));
  EXPECT_EQ(sample.GetLength(), 30u);
  std::memset(sample.GetData0(), 3, 30);
  std::memset(sample.GetData1(), 4, 30);
}

// The object holds a good 10-byte buffer before the failing call. Afterwards pointer and length
// are both cleared, so the length never describes a buffer that is gone.
TEST(SampleModel, FailedMonoAllocationLeavesNoBufferAndNoLength) {
  SampleWav sample;
  ASSERT_TRUE(sample.AllocateDataLengthMono(10));
  EXPECT_FALSE(sample.AllocateDataLengthMono(-1));
  EXPECT_EQ(sample.GetData0(), nullptr);
  EXPECT_EQ(sample.GetLength(), 0u);
}

// Unlike the mono call, a failed two-channel allocation leaves the earlier state alone: same first
// pointer, same length of 10, no second buffer. Callers must therefore take the return value as
// the sign of failure, not a null first channel.
TEST(SampleModel, FailedSecondChannelAllocationKeepsTheFirst) {
  SampleWav sample;
  ASSERT_TRUE(sample.AllocateDataLengthMono(10));
  unsigned char* first = sample.GetData0();
  EXPECT_FALSE(sample.AllocateDataLength(-1));
  EXPECT_EQ(sample.GetData0(), first);
  EXPECT_EQ(sample.GetData1(), nullptr);
  EXPECT_EQ(sample.GetLength(), 10u);
}

TEST(SampleModel, CopiesShareTheChannelBuffersAndOutliveTheirSource) {
  auto source = std::make_unique<SampleWav>();
  ASSERT_TRUE(source->AllocateDataLength(16));
  std::memset(source->GetData0(), 0x11, 16);
  std::memset(source->GetData1(), 0x22, 16);
  source->SetName("kick");
  SampleWav copy(*source);
  // Equal pointers mean that a copy duplicates no sound data, so a write through one object is
  // seen by the others.
  EXPECT_EQ(copy.GetData0(), source->GetData0());
  EXPECT_EQ(copy.GetData1(), source->GetData1());
  EXPECT_EQ(copy.GetName(), "kick");
  // Assignment is checked apart from the copy constructor, since each has to take its own share in
  // the buffers.
  SampleWav assigned;
  assigned = *source;
  EXPECT_EQ(assigned.GetData0(), source->GetData0());
  source.reset();
  // The buffers stay alive while a copy refers to them (ASan reports a use after release).
  EXPECT_EQ(copy.GetData0()[15], 0x11);
  EXPECT_EQ(assigned.GetData1()[0], 0x22);
}

// The source goes first and the copy second, so the buffer must survive the first destructor and
// be released by the second.
TEST(SampleModel, RawCopiesDoNotReleaseTheSameBufferTwice) {
  auto first = std::make_unique<SampleRaw>();
  ASSERT_TRUE(first->AllocateDataLengthMono(8));
  std::memset(first->GetData0(), 7, 8);
  auto second = std::make_unique<SampleRaw>(*first);
  first.reset();
  EXPECT_EQ(second->GetData0()[7], 7);
  second.reset();  // a double release would be reported by the sanitizers
}

TEST(SampleModel, SwapBytesLeavesTheDataUnchanged) {
  SampleWav sample;
  ASSERT_TRUE(sample.AllocateDataLengthMono(4));
  const unsigned char values[4] = {1, 2, 3, 4};
  std::memcpy(sample.GetData0(), values, 4);
  // With 16-bit values a real swap would give 2, 1, 4, 3, so this width makes the unchanged bytes
  // meaningful.
  sample.Set16Bit();
  sample.SwapBytes();
  EXPECT_EQ(std::memcmp(sample.GetData0(), values, 4), 0);
}

TEST(SampleModel, AccessorsStoreWhatTheyAreGiven) {
  SampleWav sample;
  sample.SetFrequency(44100);
  // A negative value shows that the sign survives storage.
  sample.SetFineTune(-3);
  sample.SetRelativeNote(12);
  sample.SetVolume(64);
  sample.SetName("snare");
  sample.Set16Bit();
  EXPECT_EQ(sample.GetFrequency(), 44100);
  EXPECT_EQ(sample.GetFineTune(), -3);
  EXPECT_EQ(sample.GetRelativeNote(), 12);
  EXPECT_EQ(sample.GetVolume(), 64);
  EXPECT_EQ(sample.GetName(), "snare");
  EXPECT_TRUE(sample.Is16Bit());
  // Going back to 8 bits after Set16Bit shows that the width can be changed both ways.
  sample.Set8Bit();
  EXPECT_TRUE(sample.Is8Bit());
}

}  // namespace
