// The mixer's output half: the four conversions of accumulators to frames,
// the pass size and pass count of a timeout, the device setup and its
// refusals, failed writes and their retry (per mixer), Play rendering a whole
// sample, and copies that own what they release.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <climits>
#include <cstring>
#include <ostream>
#include <string>
#include <vector>

#include "MixerTestSupport.h"

namespace bw {
namespace testing {
namespace {

using internal::AudioToFile;

// ---- Conversions ------------------------------------------------------------
struct ConversionCase {
  std::string name;
  int bits;
  bool stereo;
  std::vector<int32_t> accumulators;  // two per frame
  std::vector<uint8_t> bytes;
};

// GoogleTest finds this overload by argument-dependent lookup. PrintToStringParamName turns its
// output into the test's name, so a row's name must be unique and hold just letters, digits and
// underscores.
void PrintTo(const ConversionCase& row, std::ostream* out) { *out << row.name; }

class MixerConverts : public ::testing::TestWithParam<ConversionCase> {};

// Fills the mix buffer by hand and calls Output directly, so no voice, channel or mixing step has
// a part in the result.
TEST_P(MixerConverts, AccumulatorsToOutputBytes) {
  const ConversionCase& row = GetParam();
  TemporaryFile file;
  InspectableMixer mixer(false);
  const unsigned long frames = row.accumulators.size() / 2;
  // A frame takes 8 bytes of buffer, two 32-bit accumulators, whatever the output format. One
  // spare frame keeps the buffer from limiting the pass, and at rate 100 a hundredth of a second
  // is one frame, so a timeout of `frames` gives just that many.
  ASSERT_TRUE(mixer.OpenDevice(file.path.c_str(), 100, row.bits, row.stereo, 8 * (frames + 1)));
  mixer.SetTimeout(static_cast<long>(frames));
  ASSERT_EQ(mixer.mixFrames, frames);
  // The assertion on mixFrames comes first because Output converts that many frames: with a larger
  // count it would also convert accumulators this copy did not set.
  std::memcpy(mixer.mixBuffer, row.accumulators.data(), row.accumulators.size() * 4);
  mixer.Output();
  EXPECT_EQ(file.Bytes(), row.bytes);
}

// In 16 bits, 0x12345678 keeps 0x1234 and is stored as 34 12. In 8 bits, 0x1FC00000 keeps 0x1F,
// and inverting the sign bit gives 0x9F, so silence is 0x80. The mono rows put other values in the
// second accumulators, so taking the wrong one of a pair shows up.
INSTANTIATE_TEST_SUITE_P(
    Formats, MixerConverts,
    ::testing::Values(
        ConversionCase{"SixteenBitStereoTakesBitsSixteenToThirtyOneLittleEndian",
                       16,
                       true,
                       {0x12345678, -1, INT32_MIN, 0x7FFFFFFF},
                       {0x34, 0x12, 0xFF, 0xFF, 0x00, 0x80, 0xFF, 0x7F}},
        ConversionCase{"SixteenBitMonoTakesTheFirstOfEachFrame",
                       16,
                       false,
                       {0x12345678, 0x11110000, 0x00010000, 0x22220000, -65536, 0},
                       {0x34, 0x12, 0x01, 0x00, 0xFF, 0xFF}},
        ConversionCase{"EightBitStereoTakesTheTopByteWithTheSignInverted",
                       8,
                       true,
                       {0, 0x1FC00000, -1, INT32_MIN},
                       {0x80, 0x9F, 0x7F, 0x00}},
        // Longer than a block of eight values: block and tail agree.
        ConversionCase{"EightBitMonoLongerThanABlock",
                       8,
                       false,
                       {0,       5, 1 << 24, 5, 2 << 24, 5, 3 << 24, 5, 4 << 24,    5,
                        5 << 24, 5, 6 << 24, 5, 7 << 24, 5, 8 << 24, 5, -(1 << 24), 5},
                       {0x80, 0x81, 0x82, 0x83, 0x84, 0x85, 0x86, 0x87, 0x88, 0x7F}},
        ConversionCase{"SixteenBitStereoLongerThanABlock",
                       16,
                       true,
                       {0x10000, 0x20000, 0x30000, 0x40000, 0x50000, 0x60000, 0x70000, 0x80000,
                        0x90000, -0x10000},
                       {1, 0, 2, 0, 3, 0, 4, 0, 5, 0, 6, 0, 7, 0, 8, 0, 9, 0, 0xFF, 0xFF}},
        ConversionCase{"EightBitMonoTakesTheFirstOfEachFrame",
                       8,
                       false,
                       {0x7FFFFFFF, 5, 0x1FC00000, 5, -1, 5},
                       {0xFF, 0x9F, 0x7F}}),
    ::testing::PrintToStringParamName());

// ---- Pass size and pass count ----------------------------------------------
struct PassSizeCase {
  long timeout;
  unsigned long mixFrames;
};

void PrintTo(const PassSizeCase& row, std::ostream* out) { *out << "timeout " << row.timeout; }

class MixerPassSize : public ::testing::TestWithParam<PassSizeCase> {};

// The buffer holds 32768 / 8 = 4096 frames. A timeout of 9 needs 44100 x 9 / 100 = 3969 and fits,
// while 10 needs 4410 and is cut to 4096. The limit applies to the frames of a pass alone:
// timeoutLength keeps the value it was given, even -1 or 0.
TEST_P(MixerPassSize, IsTheTimeoutInHundredthsLimitedByTheBuffer) {
  TemporaryFile file;
  InspectableMixer mixer(false);
  ASSERT_TRUE(mixer.OpenDevice(file.path.c_str(), 44100, 16, true, 32768));
  mixer.SetTimeout(GetParam().timeout);
  EXPECT_EQ(mixer.mixFrames, GetParam().mixFrames);
  EXPECT_EQ(mixer.timeoutLength, GetParam().timeout);
}

INSTANTIATE_TEST_SUITE_P(Timeouts, MixerPassSize,
                         ::testing::Values(PassSizeCase{5, 2205}, PassSizeCase{10, 4096},
                                           PassSizeCase{9, 3969}, PassSizeCase{1000, 4096},
                                           // negative lengths take the whole buffer
                                           PassSizeCase{-1, 4096},
                                           // a pass is never empty
                                           PassSizeCase{0, 1}));

struct PassCountCase {
  long timeout;
  // Counts whole passes: time left over that does not fill another pass is not rendered.
  unsigned long bytes;  // 16-bit stereo: 4 per frame
};

void PrintTo(const PassCountCase& row, std::ostream* out) { *out << "timeout " << row.timeout; }

class MixerPassCount : public ::testing::TestWithParam<PassCountCase> {};

// The mixer is built with false, so Wait itself mixes and writes before it returns and the file
// can be read at once. No voice is playing, but silent passes are written too, which makes the
// file's size a measure of the passes.
TEST_P(MixerPassCount, WithoutTheThreadTheWaitRunsWholePasses) {
  TemporaryFile file;
  AudioToFile mixer(false);
  ASSERT_TRUE(mixer.OpenDevice(file.path.c_str(), 44100, 16, true, 32768));
  mixer.Wait(GetParam().timeout);
  EXPECT_EQ(file.Bytes().size(), GetParam().bytes);
}

INSTANTIATE_TEST_SUITE_P(Timeouts, MixerPassCount,
                         ::testing::Values(PassCountCase{10, 1 * 4096 * 4},
                                           // 4410000 / 409600 = 10.77: 10 passes
                                           PassCountCase{100, 10 * 4096 * 4},
                                           PassCountCase{5, 1 * 2205 * 4},
                                           PassCountCase{-7, 1 * 4096 * 4}));

// No device was opened, so there is no mix buffer. Wait has to report that with an exception of
// its own type, distinct from the EAccessFailure of a failed write.
TEST(MixerPass, WithoutAMixBufferThrowsInsteadOfWriting) {
  AudioToFile mixer(false);
  EXPECT_THROW(mixer.Wait(10), ENullPointer);
}

// ---- Device setup -----------------------------------------------------------
TEST(MixerOpenDevice, SetsTheFormatAndAClearedBuffer) {
  TemporaryFile file;
  InspectableMixer mixer(false);
  // Each argument differs from its default, so a setting that OpenDevice failed to store could not
  // pass unnoticed.
  ASSERT_TRUE(mixer.OpenDevice(file.path.c_str(), 22050, 8, false, 1024));
  EXPECT_EQ(mixer.GetPlaybackRate(), 22050);
  EXPECT_EQ(mixer.bits, 8);
  EXPECT_FALSE(mixer.stereo);
  EXPECT_EQ(mixer.bufferSize, 1024u);
  EXPECT_NE(mixer.device, -1);
  ASSERT_NE(mixer.mixBuffer, nullptr);
  // 1024 bytes are 256 accumulators of 4 bytes, so the loop covers the whole buffer.
  for (int i = 0; i < 256; ++i) EXPECT_EQ(mixer.mixBuffer[i], 0);
}

TEST(MixerOpenDevice, DefaultsAreStereoSixteenBitAt44100) {
  TemporaryFile file;
  InspectableMixer mixer(false);
  ASSERT_TRUE(mixer.OpenDevice(file.path.c_str()));
  EXPECT_EQ(mixer.GetPlaybackRate(), 44100);
  EXPECT_EQ(mixer.bits, 16);
  EXPECT_TRUE(mixer.stereo);
  EXPECT_EQ(mixer.bufferSize, static_cast<unsigned long>(InspectableMixer::DEFAULT_BUFFER_SIZE));
  EXPECT_EQ(InspectableMixer::DEFAULT_BUFFER_SIZE, 32768);
}

struct RefusedDeviceCase {
  std::string name;
  std::string device;
  long rate;
  int bits;
  unsigned long bufferSize;
};

void PrintTo(const RefusedDeviceCase& row, std::ostream* out) { *out << row.name; }

class MixerOpenDeviceRefuses : public ::testing::TestWithParam<RefusedDeviceCase> {};

// OpenDevice must be all or nothing: a refusal on an open mixer leaves the old format, descriptor
// and buffer in use, so playback could go on.
TEST_P(MixerOpenDeviceRefuses, AndLeavesTheMixerAsItWas) {
  const RefusedDeviceCase& row = GetParam();
  TemporaryFile file;
  InspectableMixer mixer(false);
  // This first setup differs from the refused one in rate, bits, stereo and buffer size in each
  // row, so a partly applied setup would be seen.
  ASSERT_TRUE(mixer.OpenDevice(file.path.c_str(), 8000, 8, false, 64));
  const int device = mixer.device;
  int32_t* buffer = mixer.mixBuffer;
  std::string name = row.device == "<file>" ? file.path : row.device;
  EXPECT_FALSE(mixer.OpenDevice(name.c_str(), row.rate, row.bits, true, row.bufferSize));
  EXPECT_EQ(mixer.GetPlaybackRate(), 8000);
  EXPECT_EQ(mixer.bits, 8);
  EXPECT_FALSE(mixer.stereo);
  EXPECT_EQ(mixer.bufferSize, 64u);
  EXPECT_EQ(mixer.device, device);
  EXPECT_EQ(mixer.mixBuffer, buffer);
}

// Each row has one bad argument. A buffer of 12 bytes would be one and a half frames. ULONG_MAX -
// 7 is a multiple of 8, so that rule lets it through and its sheer size has to be what is refused.
INSTANTIATE_TEST_SUITE_P(
    BadSetups, MixerOpenDeviceRefuses,
    ::testing::Values(
        RefusedDeviceCase{"EmptyName", "", 44100, 16, 32768},
        RefusedDeviceCase{"MissingDirectory", "/nonexistent-dir/out.raw", 44100, 16, 32768},
        RefusedDeviceCase{"TwelveBits", "<file>", 44100, 12, 32768},
        RefusedDeviceCase{"ZeroRate", "<file>", 0, 16, 32768},
        RefusedDeviceCase{"NegativeRate", "<file>", -44100, 16, 32768},
        RefusedDeviceCase{"AbsurdRate", "<file>", LONG_MAX, 16, 32768},
        // Where long has 64 bits: cut to 32 bits this rate would be 0.
        RefusedDeviceCase{"RateOfZeroLow32Bits", "<file>",
                          sizeof(long) > 4 ? static_cast<long>(1LL << 40) : LONG_MAX, 16, 32768},
        RefusedDeviceCase{"EmptyBuffer", "<file>", 44100, 16, 0},
        RefusedDeviceCase{"BufferNotAMultipleOfEight", "<file>", 44100, 16, 12},
        RefusedDeviceCase{"HugeBuffer", "<file>", 44100, 16, ULONG_MAX - 7},
        RefusedDeviceCase{"DescriptorNotANumber", "fd:x", 44100, 16, 32768},
        RefusedDeviceCase{"DescriptorMissing", "fd:", 44100, 16, 32768},
        RefusedDeviceCase{"DescriptorNotOpen", "fd:999999", 44100, 16, 32768},
        RefusedDeviceCase{"WavWithoutPath", "wav:", 44100, 16, 32768}),
    ::testing::PrintToStringParamName());

TEST(MixerOpenDevice, NullNameIsRefused) {
  AudioToFile mixer(false);
  EXPECT_FALSE(mixer.OpenDevice(nullptr));
}

// With "fd:" and a number the mixer writes to a descriptor that is already open and takes it over,
// closing it when the mixer is destroyed. The inner scope forces that destruction before the pipe
// is read.
TEST(MixerOpenDevice, ADescriptorIsOwnedAndWrittenTo) {
  int ends[2];
  ASSERT_EQ(pipe(ends), 0);
  {
    AudioToFile mixer(false);
    ASSERT_TRUE(mixer.OpenDevice(("fd:" + std::to_string(ends[1])).c_str(), 100, 8, false, 64));
    mixer.Wait(3);  // three frames of 8-bit silence
  }
  // The mixer closed the write end: reading meets the end after the frames.
  unsigned char bytes[8];
  // Asks for more than is expected, so surplus bytes would show in the count. At rate 100, three
  // hundredths are three frames, and a mono 8-bit frame is one byte.
  EXPECT_EQ(read(ends[0], bytes, sizeof bytes), 3);
  EXPECT_EQ(bytes[0], 0x80);
  // A read returns 0 when the pipe is empty and no write end is open. If the mixer had left its
  // end open, this call would block instead.
  EXPECT_EQ(read(ends[0], bytes, sizeof bytes), 0);
  close(ends[0]);
}

TEST(MixerOpenDevice, AReadOnlyDescriptorIsRefused) {
  int ends[2];
  ASSERT_EQ(pipe(ends), 0);
  AudioToFile mixer(false);
  EXPECT_FALSE(mixer.OpenDevice(("fd:" + std::to_string(ends[0])).c_str()));
  close(ends[0]);
  close(ends[1]);
}

// ---- Failed writes ------------------------------------------------------------
// Its output fails as often as asked and records what each successful output
// wrote (the first mixFrames accumulators of each frame, before conversion).
class FlakyOutputMixer : public InspectableMixer {
 public:
  using InspectableMixer::InspectableMixer;
  // The thread has to end before this class's part is destroyed: it could otherwise call Output
  // after `written` is gone, or reach the base class's version. Base destructors run too late for
  // that.
  ~FlakyOutputMixer() override { EndMixerThread(); }
  int failuresLeft = 0;
  std::vector<std::vector<int32_t>> written;

 protected:
  // Throws before recording, so `written` holds successful passes only and its size tells how many
  // there were.
  void Output() override {
    if (failuresLeft > 0) {
      --failuresLeft;
      throw EAccessFailure("Unknown Function", "Error writing to audio device file", "", 0);
    }
    // A frame has two accumulators, so a pass is 2 x mixFrames values. They are copied, which
    // keeps them unchanged when a later pass reuses the mix buffer.
    written.emplace_back(mixBuffer, mixBuffer + 2 * mixFrames);
  }
};

// Sets up channel 1 so that one frame advances one value: the sample's frequency and the output
// rate are both 100. The buffer holds four frames, so Wait(3) is a single pass of three.
void PlayRamp(InspectableMixer& mixer, MemorySample& sample, TemporaryFile& file) {
  ASSERT_TRUE(mixer.OpenDevice(file.path.c_str(), 100, 16, true, 8 * 4));
  mixer.SetVoice(mixer.AllocateVoice(sample, -1), 1);
  mixer.SetFrequency(100, 1);
  mixer.Start(1);
}

// The first Wait mixes values 0 to 2 and fails to write them, the second writes that same pass,
// and the third mixes values 3 to 5. Mixing again on the retry would lose the first three values.
TEST(MixerFailedWrite, IsRetriedWithTheSameDataBeforeMixingAgain) {
  MemorySample sample = MemorySample::Ramp8(50, 100);
  TemporaryFile file;
  FlakyOutputMixer mixer(false);
  PlayRamp(mixer, sample, file);
  mixer.failuresLeft = 1;
  EXPECT_THROW(mixer.Wait(3), EAccessFailure);
  // Mixing has already moved the position to 3 when the write fails, which is why the mixed data
  // must be kept: the channel will not produce it again.
  EXPECT_EQ(mixer.GetPosition(1), 3u);
  mixer.Wait(3);
  // The retry wrote frames 0..2 and mixed nothing new.
  EXPECT_EQ(mixer.GetPosition(1), 3u);
  mixer.Wait(3);
  EXPECT_EQ(mixer.GetPosition(1), 6u);
  ASSERT_EQ(mixer.written.size(), 2u);
  // Value k of the ramp enters as k + 1, so the first pass holds 1, 2 and 3 units and the second
  // 4, 5 and 6, each in both accumulators.
  const int32_t unit = 64 * 65536;  // a = b = 64
  EXPECT_EQ(mixer.written[0],
            (std::vector<int32_t>{unit, unit, 2 * unit, 2 * unit, 3 * unit, 3 * unit}));
  EXPECT_EQ(mixer.written[1],
            (std::vector<int32_t>{4 * unit, 4 * unit, 5 * unit, 5 * unit, 6 * unit, 6 * unit}));
}

// The note that a pass still waits to be written belongs to one mixer. If it were shared, the
// second mixer would take its first Wait for a retry and write a buffer it had not mixed, with its
// position still at 0.
TEST(MixerFailedWrite, InOneMixerDoesNotMakeAnotherSkipMixing) {
  MemorySample sample = MemorySample::Ramp8(50, 100);
  TemporaryFile firstFile, secondFile;
  FlakyOutputMixer first(false);
  FlakyOutputMixer second(false);
  PlayRamp(first, sample, firstFile);
  PlayRamp(second, sample, secondFile);
  first.failuresLeft = 1;
  EXPECT_THROW(first.Wait(3), EAccessFailure);
  second.Wait(3);
  ASSERT_EQ(second.written.size(), 1u);
  EXPECT_EQ(second.written[0][0], 64 * 65536);
  EXPECT_EQ(second.GetPosition(1), 3u);
}

// Opening succeeds although the reader is gone, so the failure appears at the first write. Such a
// write also raises SIGPIPE, which by default ends the process; the exception can be seen only
// where that signal is ignored, blocked or handled.
TEST(MixerFailedWrite, ToADeviceWhoseReaderIsGoneThrowsAccessFailure) {
  int ends[2];
  ASSERT_EQ(pipe(ends), 0);
  close(ends[0]);
  AudioToFile mixer(false);
  ASSERT_TRUE(mixer.OpenDevice(("fd:" + std::to_string(ends[1])).c_str(), 100, 16, true, 64));
  try {
    mixer.Wait(3);
    FAIL() << "the write to a pipe without reader succeeded";
  } catch (const EAccessFailure& failure) {
    EXPECT_STREQ(failure.Message, "Error writing to audio device file");
  }
}

// ---- Retried writes through the real output ---------------------------------
// A two-page non-blocking pipe that the test fills and drains: while it holds
// `junk` bytes a write is refused (both pages full) or taken in part (the
// tail of the write, under a page, fits beside the junk; then EAGAIN).
class RefusingPipe {
 public:
  RefusingPipe() {
    int ends[2];
    // On failure the members stay at -1, and the test's check of writeEnd stops it before the pipe
    // is used.
    if (pipe2(ends, O_NONBLOCK) != 0) return;
    readEnd = ends[0];
    writeEnd = ends[1];
    // On success the call returns the size really set, which the kernel may round up, and -1 on
    // failure. The test compares it with 8192 because its byte counts hold for two pages of 4096
    // only.
    capacity = fcntl(writeEnd, F_SETPIPE_SZ, 8192);
  }
  // Closes the read end alone. The write end belongs to the mixer once OpenDevice has accepted it,
  // and closing it here as well could hit a descriptor number that had been reused.
  ~RefusingPipe() {
    if (readEnd >= 0) close(readEnd);
  }
  // The write end, for the mixer to own.
  std::string DeviceName() const { return "fd:" + std::to_string(writeEnd); }

  void Fill(std::size_t junk) {
    const std::vector<uint8_t> bytes(junk, 0xEE);
    ASSERT_EQ(write(writeEnd, bytes.data(), bytes.size()), static_cast<ssize_t>(junk));
  }
  // Empties the pipe, making room for the next write. The loop ends because the read end is
  // non-blocking: on an empty pipe read returns -1 rather than waiting.
  std::vector<uint8_t> Drain() {
    std::vector<uint8_t> all;
    uint8_t bytes[8192];
    ssize_t got;
    while ((got = read(readEnd, bytes, sizeof bytes)) > 0)
      all.insert(all.end(), bytes, bytes + got);
    return all;
  }

  int readEnd = -1;
  int writeEnd = -1;
  int capacity = -1;
};

struct RetryCase {
  std::string name;
  std::size_t junk;            // bytes in the pipe when the first pass writes
  std::size_t takenAtFailure;  // bytes of that pass the pipe took before refusing
};

void PrintTo(const RetryCase& row, std::ostream* out) { *out << row.name; }

class MixerRetriedWrite : public ::testing::TestWithParam<RetryCase> {};

// 1274 stereo 16-bit frames a pass (5096 bytes, one page and 1000 bytes) of a
// ramp whose values enter as 1, 2, 3, ...: the output is 64 64 128 128 ...
void StartRamp(AudioToFile& mixer, MemorySample& sample, const std::string& device) {
  // Ten hundredths at 12740 frames a second are 1274 frames. The buffer holds 10200 / 8 = 1275, so
  // Wait(10) is one pass that the buffer does not cut short.
  ASSERT_TRUE(mixer.OpenDevice(device.c_str(), 12740, 16, true, 10200));
  mixer.SetVoice(mixer.AllocateVoice(sample, -1), 1);
  mixer.SetFrequency(12740, 1);
  mixer.Start(1);
}

// Renders two passes to a file as the reference, then the same two through a pipe that refuses
// part or all of the first. Joined together, the pieces taken from the pipe must equal the
// reference, with no byte lost or repeated.
TEST_P(MixerRetriedWrite, WritesExactlyTheBytesNotYetWritten) {
#ifdef _WIN32
  GTEST_SKIP() << "no non-blocking pipes on this host";
#endif
  const RetryCase& row = GetParam();
  MemorySample sample = MemorySample::Ramp8(3000, 12740);

  TemporaryFile reference;
  {
    AudioToFile mixer(false);
    StartRamp(mixer, sample, reference.path);
    mixer.Wait(10);
    mixer.Wait(10);
  }
  const std::vector<uint8_t> expected = reference.Bytes();
  ASSERT_EQ(expected.size(), 2u * 5096u);

  RefusingPipe pipe;
  ASSERT_GE(pipe.writeEnd, 0);
  ASSERT_EQ(pipe.capacity, 8192) << "the pipe cannot be made two pages long";
  AudioToFile mixer(false);
  StartRamp(mixer, sample, pipe.DeviceName());
  // The junk goes in before the first Wait, so that the very first write meets the full or nearly
  // full pipe.
  pipe.Fill(row.junk);
  EXPECT_THROW(mixer.Wait(10), EAccessFailure);
  std::vector<uint8_t> received = pipe.Drain();
  ASSERT_EQ(received.size(), row.junk + row.takenAtFailure);
  // Drops the junk at the front, which leaves the bytes of the first pass that were accepted
  // before the failure.
  received.erase(received.begin(), received.begin() + static_cast<std::ptrdiff_t>(row.junk));
  // The retry finishes the first pass; the next Wait mixes and writes the second.
  mixer.Wait(10);
  const std::vector<uint8_t> rest = pipe.Drain();
  received.insert(received.end(), rest.begin(), rest.end());
  // A retry that started the pass over would give 1000 + 5096 = 6096 bytes in the TakenInPart
  // case. The expected total means that it went on from byte 1000 and wrote the other 4096.
  ASSERT_EQ(received.size(), 5096u);
  mixer.Wait(10);
  // The pipe is drained after each pass because two passes are 10192 bytes and would not fit in
  // its 8192.
  const std::vector<uint8_t> second = pipe.Drain();
  received.insert(received.end(), second.begin(), second.end());
  EXPECT_EQ(Values16(received), Values16(expected));
}

// With 6096 bytes of junk the second page holds 2000. A pass of 5096 bytes has a tail of 5096 -
// 4096 = 1000, which fits beside them, but the remaining 4096 need a page of their own and are
// refused.
INSTANTIATE_TEST_SUITE_P(FullOrNearlyFullPipe, MixerRetriedWrite,
                         ::testing::Values(RetryCase{"RefusedWhole", 8192, 0},
                                           RetryCase{"TakenInPart", 6096, 1000}),
                         [](const auto& info) { return info.param.name; });

// ---- Play -----------------------------------------------------------------------
TEST(MixerPlay, WithoutTheThreadRendersEveryValueOfTheSample) {
  // 44100 values at 22050 Hz on a 44100 Hz output: 88200 frames, 21.5 passes
  // of 4096; the last pass is rendered too.
  std::vector<uint8_t> values(44100);
  // The values run from 129 to 248 and enter as 1 to 120. None is silent, so a frame that was
  // skipped or never rendered cannot pass for a correct one.
  for (std::size_t k = 0; k < values.size(); ++k) values[k] = static_cast<uint8_t>(129 + k % 120);
  MemorySample sample = MemorySample::EightBit(values, 22050);
  TemporaryFile file;
  AudioToFile mixer(false);
  ASSERT_TRUE(mixer.OpenDevice(file.path.c_str(), 44100, 16, false, 32768));
  EXPECT_EQ(mixer.Play(sample), AudioToFile::Ok);
  const std::vector<int16_t> out = Values16(file.Bytes());
  // 88200 / 4096 is rounded up to 22 passes, or 90112 frames. The 1912 frames after the sample's
  // end must be silence.
  ASSERT_EQ(out.size(), 22u * 4096u);
  for (std::size_t frame = 0; frame < 88200; ++frame) {
    // a = 64: 64 x 65536 x v has the top 16 bits 64 x v
    ASSERT_EQ(out[frame], 64 * (1 + static_cast<int>((frame / 2) % 120))) << "frame " << frame;
  }
  for (std::size_t frame = 88200; frame < out.size(); ++frame) ASSERT_EQ(out[frame], 0);
  // Play leaves its voice allocated, while its channel does not stay in use: number 2 is the next
  // to be given out.
  EXPECT_EQ(mixer.VoicesAllocated(), 1);
  EXPECT_EQ(mixer.NextChannel(), 2);
}

// 42,949,673 values at 44100 Hz last 97,391 hundredths; in 32 bits the
// product of values and 100 wraps to 4, which gave a timeout of 0. (An
// output of 1 frame a second keeps the rendering to a few frames.)
TEST(MixerPlay, TimesALongSampleWithoutWrapping) {
  MemorySample sample;
  sample.AllocateDataLengthMono(42949673);
  ASSERT_NE(sample.GetData0(), nullptr);
  std::memset(sample.GetData0(), 0x80, sample.GetLength());
  sample.SetFrequency(44100);
  TemporaryFile file;
  InspectableMixer mixer(false);
  // At one frame a second the timeout of 97391 hundredths comes to 973 frames, which fit in one
  // pass of this 1024-frame buffer.
  ASSERT_TRUE(mixer.OpenDevice(file.path.c_str(), 1, 8, false, 8 * 1024));
  ASSERT_EQ(mixer.Play(sample), AudioToFile::Ok);
  // 4294967300 / 44100 is 97391.5, rounded down.
  EXPECT_EQ(mixer.timeoutLength, 97391);
}

// If Play kept the old position of 60, it would start beyond the sample's four values and render
// silence. It has to reset the entry before it starts.
TEST(MixerPlay, StartsFromTheBeginningOnAReusedChannelEntry) {
  MemorySample other = MemorySample::Ramp8(100, 100);
  MemorySample sample = MemorySample::Ramp8(4, 100);
  TemporaryFile file;
  AudioToFile mixer(false);
  ASSERT_TRUE(mixer.OpenDevice(file.path.c_str(), 100, 16, false, 8 * 5));
  // Entry 2 exists with a position of 60; Play's channel will be number 2.
  mixer.SetVoice(mixer.AllocateVoice(other, 5), 2);
  ASSERT_EQ(mixer.SetPosition(60, 2), AudioToFile::Ok);
  ASSERT_EQ(mixer.NextChannel(), 2);
  ASSERT_EQ(mixer.Play(sample), AudioToFile::Ok);
  EXPECT_EQ(Values16(file.Bytes()), (std::vector<int16_t>{64, 128, 192, 256}));
}

struct RefusedPlayCase {
  std::string name;
  // A plain function pointer is enough because the lambdas in the rows capture nothing. The sample
  // is built inside the test, not when the rows are registered.
  MemorySample (*make)();
  bool openDevice;
};

void PrintTo(const RefusedPlayCase& row, std::ostream* out) { *out << row.name; }

class MixerPlayRefuses : public ::testing::TestWithParam<RefusedPlayCase> {};

// Play reports these cases through its return value, not an exception, and must decide before
// anything is written, so the file stays empty.
TEST_P(MixerPlayRefuses, WithFailedAndRendersNothing) {
  TemporaryFile file;
  AudioToFile mixer(false);
  if (GetParam().openDevice) {
    ASSERT_TRUE(mixer.OpenDevice(file.path.c_str(), 100));
  }
  MemorySample sample = GetParam().make();
  EXPECT_EQ(mixer.Play(sample), AudioToFile::Failed);
  EXPECT_TRUE(file.Bytes().empty());
}

INSTANTIATE_TEST_SUITE_P(
    BadInput, MixerPlayRefuses,
    ::testing::Values(
        RefusedPlayCase{"ZeroFrequency", [] { return MemorySample::Ramp8(10, 0); }, true},
        RefusedPlayCase{"NegativeFrequency", [] { return MemorySample::Ramp8(10, -8000); }, true},
        RefusedPlayCase{"NoData", [] { return MemorySample(); }, true},
        RefusedPlayCase{"NoDevice", [] { return MemorySample::Ramp8(10, 100); }, false}),
    ::testing::PrintToStringParamName());

// ---- Copies -------------------------------------------------------------------
TEST(MixerCopy, HasTheTablesButItsOwnBufferAndNoDevice) {
  MemorySample sample = MemorySample::Ramp8(10, 100);
  TemporaryFile file;
  InspectableMixer original(false);
  ASSERT_TRUE(original.OpenDevice(file.path.c_str(), 100, 16, true, 64));
  original.SetVoice(original.AllocateVoice(sample, -1), 3);
  original.SetVolume(99, 3);
  {
    // The copy and the original are both alive during the comparison, so different pointers prove
    // separate buffers.
    InspectableMixer copy(original);
    EXPECT_EQ(copy.GetVolume(3), 99);
    EXPECT_EQ(copy.VoicesAllocated(), 1);
    EXPECT_EQ(copy.GetPlaybackRate(), 100);
    EXPECT_NE(copy.mixBuffer, original.mixBuffer);
    EXPECT_EQ(copy.device, -1);
    // The copy has a buffer, so Wait gets past the check for a missing one and fails on the
    // missing device instead.
    EXPECT_THROW(copy.Wait(3), EAccessFailure);
    TemporaryFile otherFile;
    InspectableMixer assigned(false);
    ASSERT_TRUE(assigned.OpenDevice(otherFile.path.c_str(), 8000, 8, false, 32));
    // The target already has a device, a buffer and another format. Assignment replaces them all:
    // it takes the tables and format of the source, a buffer of its own and no device.
    assigned = original;
    EXPECT_EQ(assigned.GetVolume(3), 99);
    EXPECT_EQ(assigned.bits, 16);
    EXPECT_NE(assigned.mixBuffer, original.mixBuffer);
    EXPECT_EQ(assigned.device, -1);
  }
  // The copied mixer still has its device and buffer.
  original.Wait(3);
  // Both copies have been destroyed by now. Had they shared the descriptor or buffer, their
  // destructors would have released what this pass of three 4-byte frames needs.
  EXPECT_EQ(file.Bytes().size(), 3u * 4u);
}

}  // namespace
}  // namespace testing
}  // namespace bw
