// The sinks behind the mixer's device: which names open which sink, the WAV
// sink's header, the relay that puts a sink behind a pipe (whole frames, a
// failing sink reported to the writer), and the ALSA path on its "null" PCM
// when this build has ALSA.
#include <errno.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <ostream>
#include <string>
#include <vector>

#include "MixerTestSupport.h"
#include "platform/sinks/DescriptorWrite.h"
#include "platform/sinks/FramePacer.h"
#include "platform/sinks/Sink.h"
#include "platform/sinks/SinkRelay.h"

namespace bw {
namespace testing {
namespace {

using sinks::OpenSink;
using sinks::SinkFormat;
using sinks::SinkOpenStatus;

// The fields are assigned by name, so the result does not depend on the order in which SinkFormat
// declares them.
SinkFormat Format(long rate, int bits, bool stereo) {
  SinkFormat format;
  format.rate = rate;
  format.bits = bits;
  format.stereo = stereo;
  return format;
}

TEST(SinkTable, NullOpensAndNeedsPacing) {
  sinks::SinkOpenResult opened = OpenSink("null", Format(44100, 16, true));
  ASSERT_EQ(opened.status, SinkOpenStatus::Opened);
  EXPECT_FALSE(opened.sink->Blocks());
  EXPECT_EQ(opened.sink->TakeDescriptor(), -1);
  // One whole frame: two channels of 2 bytes.
  const unsigned char frame[4] = {};
  EXPECT_TRUE(opened.sink->Write(frame, sizeof frame));
  opened.sink->Close();
  // Close is final: the same frame that was accepted above is now refused.
  EXPECT_FALSE(opened.sink->Write(frame, sizeof frame));
}

// The file is raw: what is read back at the end is exactly the bytes written, with no header in
// front.
TEST(SinkTable, APathOpensAFileThatHandsOverItsDescriptor) {
  TemporaryFile file;
  sinks::SinkOpenResult opened = OpenSink(file.path.c_str(), Format(8000, 8, false));
  ASSERT_EQ(opened.status, SinkOpenStatus::Opened);
  EXPECT_TRUE(opened.sink->Blocks());
  EXPECT_TRUE(opened.sink->Write("\x80\x81", 2));
  // Taking the descriptor moves its ownership to the caller. A second call gets -1, and the test
  // must close the descriptor itself.
  const int descriptor = opened.sink->TakeDescriptor();
  ASSERT_GE(descriptor, 0);
  EXPECT_EQ(opened.sink->TakeDescriptor(), -1);
  // The file position travels with the descriptor, so this byte lands after the sink's two instead
  // of overwriting them.
  EXPECT_EQ(write(descriptor, "\x82", 1), 1);
  close(descriptor);
  EXPECT_EQ(file.Bytes(), (std::vector<uint8_t>{0x80, 0x81, 0x82}));
}

struct RefusedNameCase {
  std::string name;
  std::string device;
};

// PrintToStringParamName builds the test's suffix from what this prints. It must therefore print
// the plain name, unique in the suite: a device such as "fd:-1" holds characters that a test name
// may not have.
void PrintTo(const RefusedNameCase& row, std::ostream* out) { *out << row.name; }

class SinkTableRefuses : public ::testing::TestWithParam<RefusedNameCase> {};

// Unavailable is the answer for a sink this build lacks, as the ALSA test below shows; a malformed
// name or an unopenable path must answer Failed instead.
TEST_P(SinkTableRefuses, AsFailedNotUnavailable) {
  EXPECT_EQ(OpenSink(GetParam().device.c_str(), Format(44100, 16, true)).status,
            SinkOpenStatus::Failed);
}

// "fd:3x" must not pass as descriptor 3, and twenty nines, about 1e20, exceed even an unsigned
// 64-bit integer (about 1.8e19), so the number's range has to be checked as well as its digits.
INSTANTIATE_TEST_SUITE_P(
    Names, SinkTableRefuses,
    ::testing::Values(RefusedNameCase{"Empty", ""}, RefusedNameCase{"DescriptorEmpty", "fd:"},
                      RefusedNameCase{"DescriptorSigned", "fd:-1"},
                      RefusedNameCase{"DescriptorTrailingText", "fd:3x"},
                      RefusedNameCase{"DescriptorTooLarge", "fd:99999999999999999999"},
                      RefusedNameCase{"WavWithoutPath", "wav:"},
                      RefusedNameCase{"WavInMissingDirectory", "wav:/nonexistent-dir/a.wav"},
                      RefusedNameCase{"PathInMissingDirectory", "/nonexistent-dir/a.raw"}),
    ::testing::PrintToStringParamName());

TEST(SinkTable, AlsaIsEitherOpenedOrReportedUnavailable) {
  sinks::SinkOpenResult opened = OpenSink("alsa:null", Format(44100, 16, true));
  // The build is asked by the bare prefix, without the colon. The status is checked before the
  // skip because GTEST_SKIP returns from the test.
  if (!sinks::SinkAvailable("alsa")) {
    EXPECT_EQ(opened.status, SinkOpenStatus::Unavailable);
    GTEST_SKIP() << "built without ALSA";
  }
  ASSERT_EQ(opened.status, SinkOpenStatus::Opened);
  // The null PCM takes frames at once: its driver keeps the clock.
  EXPECT_FALSE(opened.sink->Blocks());
  EXPECT_FALSE(opened.sink->PlaysInRealTime());
  // 441 frames of 4 bytes, which is 10 ms at 44100 Hz.
  std::vector<unsigned char> frames(441 * 4, 0);
  EXPECT_TRUE(opened.sink->Write(frames.data(), frames.size()));
  EXPECT_EQ(opened.sink->QueuedFrames(), 0);
  EXPECT_EQ(opened.sink->UnderrunCount(), 0u);
  opened.sink->Close();
  EXPECT_FALSE(opened.sink->Write(frames.data(), frames.size()));
}

TEST(SinkTable, AlsaWithAnUnknownPcmFails) {
  if (!sinks::SinkAvailable("alsa")) GTEST_SKIP() << "built without ALSA";
  EXPECT_EQ(OpenSink("alsa:no-such-pcm-here", Format(44100, 16, true)).status,
            SinkOpenStatus::Failed);
}

TEST(WavSink, WritesACompleteRiffHeaderOnClose) {
  TemporaryFile file;
  const std::string name = "wav:" + file.path;
  sinks::SinkOpenResult opened = OpenSink(name.c_str(), Format(8000, 16, true));
  ASSERT_EQ(opened.status, SinkOpenStatus::Opened);
  EXPECT_TRUE(opened.sink->Blocks());
  const unsigned char frames[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  ASSERT_TRUE(opened.sink->Write(frames, sizeof frames));
  opened.sink->Close();
  // Numbers are little-endian: 8000 is 0x1F40, stored as 40 1F. Block align is 2 channels * 2
  // bytes = 4, and 8000 * 4 = 32000 = 0x7D00. The RIFF size leaves out its own first 8 bytes, so a
  // 52-byte file gives 44, while the data size counts the 8 bytes of frames.
  const std::vector<uint8_t> expected = {'R',  'I',  'F', 'F', 44,  0,   0,  0, 'W', 'A',
                                         'V',  'E',  'f', 'm', 't', ' ', 16, 0, 0,   0,  // fmt size
                                         1,    0,    2,   0,  // PCM, two channels
                                         0x40, 0x1F, 0,   0,  // 8000 Hz
                                         0x00, 0x7D, 0,   0,  // 32000 bytes per second
                                         4,    0,    16,  0,  // block align, bits
                                         'd',  'a',  't', 'a', 8,   0,   0,  0, 1,   2,
                                         3,    4,    5,   6,   7,   8};
  // The sink object still exists here, so Close itself must have put the sizes and frames into the
  // file.
  EXPECT_EQ(file.Bytes(), expected);
}

TEST(WavSink, EightBitMonoHeaderDescribesOneByteFrames) {
  TemporaryFile file;
  const std::string name = "wav:" + file.path;
  {
    sinks::SinkOpenResult opened = OpenSink(name.c_str(), Format(11025, 8, false));
    ASSERT_EQ(opened.status, SinkOpenStatus::Opened);
    ASSERT_TRUE(opened.sink->Write("\x80\x80\x80", 3));
  }  // closed by its destructor
  const std::vector<uint8_t> bytes = file.Bytes();
  // 44 header bytes and 3 of data: no padding byte follows the odd-sized data.
  ASSERT_EQ(bytes.size(), 47u);
  EXPECT_EQ(bytes[22], 1);     // channels
  // 11025 is 0x2B11, low byte first. At one byte per frame the byte rate equals the sample rate.
  EXPECT_EQ(bytes[28], 0x11);  // 11025 bytes per second
  EXPECT_EQ(bytes[29], 0x2B);
  EXPECT_EQ(bytes[32], 1);  // block align
  EXPECT_EQ(bytes[34], 8);  // bits
  EXPECT_EQ(bytes[40], 3);  // data size
}

// ---- The relay -------------------------------------------------------------------
// What the relay handed to its sink, kept by the test: the sink itself
// belongs to the relay.
struct Recording {
  std::vector<unsigned char> received;
  // The size of each accepted write, which the joined bytes in `received` no longer show.
  std::vector<std::size_t> writes;
  bool closed = false;
};

// Borrows the Recording, which must outlive the sink. In the fixture it does: the recording is a
// member, while the tests hold the relay, and with it the sink, in a local variable.
class RecordingSink : public sinks::Sink {
 public:
  RecordingSink(Recording* recording, int acceptWrites)
      : recording(recording), acceptWrites(acceptWrites) {}
  bool Write(const void* frames, std::size_t byteCount) override {
    // The comparison comes before the decrement, so a count of 0 refuses the very first write, and
    // nothing of it is recorded.
    if (acceptWrites-- == 0) return false;
    const unsigned char* bytes = static_cast<const unsigned char*>(frames);
    recording->received.insert(recording->received.end(), bytes, bytes + byteCount);
    recording->writes.push_back(byteCount);
    return true;
  }
  void Close() override { recording->closed = true; }
  bool Blocks() const override { return true; }

 private:
  Recording* recording;
  int acceptWrites;
};

class SinkRelayTest : public ::testing::Test {
 protected:
  // A relay into a sink that takes `acceptWrites` writes and refuses the rest;
  // the test writes into `writeEnd`.
  std::unique_ptr<sinks::SinkRelay> StartRelay(int acceptWrites, const sinks::SinkFormat& format) {
    // The sink is moved into the relay, so the test can follow it through `recording` alone. Start
    // also stores the pipe's write end in `writeEnd`, which the test has to close.
    return sinks::SinkRelay::Start(std::make_unique<RecordingSink>(&recording, acceptWrites),
                                   format, &writeEnd);
  }

  Recording recording;
  int writeEnd = -1;
};

TEST_F(SinkRelayTest, PassesOnEveryByteInWholeFramesAndClosesTheSink) {
  {
    auto relay = StartRelay(1000, Format(100, 16, true));
    ASSERT_NE(relay, nullptr);
    std::vector<unsigned char> sent;
    // The low byte of i * 7 repeats only after 256 steps, so a short loss, repeat or swap of bytes
    // shows up in the comparison.
    for (int i = 0; i < 10001; ++i) sent.push_back(static_cast<unsigned char>(i * 7));
    // Odd pieces: frames of 4 bytes arrive split across writes.
    std::size_t offset = 0;
    // The pieces add up to 10001 bytes, or 2500 frames and one byte. After the first piece no
    // frame is complete, after the second there are two, and after the third 1025 and one byte
    // over.
    for (std::size_t piece : {3u, 5u, 4093u, 5900u}) {
      ASSERT_TRUE(sinks::WriteAllToDescriptor(writeEnd, sent.data() + offset, piece));
      offset += piece;
    }
    // Closing the write end is what gives the reading side its end of file, so it comes before the
    // relay is destroyed. The recording is read without a lock right after the reset, which relies
    // on the relay having finished by then.
    close(writeEnd);
    relay.reset();
    sent.resize(10000);  // the incomplete last frame is not passed on
    EXPECT_EQ(recording.received, sent);
  }
  // Whole frames in total would not prove whole frames per write, so the sizes are checked one by
  // one.
  for (std::size_t size : recording.writes) EXPECT_EQ(size % 4, 0u);
  EXPECT_TRUE(recording.closed);
}

TEST_F(SinkRelayTest, AFailingSinkMakesTheWriterFailWithoutASignal) {
  auto relay = StartRelay(0, Format(100, 8, false));
  ASSERT_NE(relay, nullptr);
  std::vector<unsigned char> block(4096, 0x80);
  bool failed = false;
  int error = 0;
  // The pipe buffers data, so early writes can succeed before the sink's refusal reaches the
  // writer. The loop allows up to 1000 blocks of 4096 bytes for that and ends at the first
  // failure.
  for (int attempt = 0; attempt < 1000 && !failed; ++attempt) {
    if (!sinks::WriteAllToDescriptor(writeEnd, block.data(), block.size())) {
      failed = true;
      // Saved at once, as later calls may overwrite errno.
      error = errno;
    }
  }
  EXPECT_TRUE(failed);
  // EPIPE means that the pipe has no reader left. Such a write normally raises SIGPIPE too, whose
  // default action ends the process, so reaching this line shows that it did not.
  EXPECT_EQ(error, EPIPE);
  close(writeEnd);
  relay.reset();
  EXPECT_TRUE(recording.closed);
}

TEST(FramePacer, CountsTheFramesItReleases) {
  // 1000 frames per second with a lead of 100: the first two calls total 90 and stay within the
  // lead.
  sinks::FramePacer pacer(1000, 100);
  pacer.WaitUntilDue(40);
  pacer.WaitUntilDue(50);
  EXPECT_EQ(pacer.FramesReleased(), 90u);
  pacer.WaitUntilDue(20);  // 10 frames past the lead: due 10 ms after the start
  EXPECT_EQ(pacer.FramesReleased(), 110u);
}

// ---- A sample through ALSA --------------------------------------------------------
TEST(MixerThroughAlsa, PlaysASampleOnTheNullPcm) {
  if (!sinks::SinkAvailable("alsa")) GTEST_SKIP() << "built without ALSA";
  MemorySample sample = MemorySample::Ramp8(2205, 22050);  // 0.1 s
  InspectableMixer mixer(true);
  // The device runs at twice the sample's rate, so its 2205 frames last as long as 4410 device
  // frames.
  ASSERT_TRUE(mixer.OpenDevice("alsa:null", 44100, 16, true, 4096));
  EXPECT_EQ(mixer.Play(sample), internal::AudioToFile::Ok);
}

TEST(MixerThroughWav, WritesTheRenderedFramesIntoAWavFile) {
  MemorySample sample = MemorySample::Ramp8(4, 100);
  TemporaryFile file;
  {
    internal::AudioToFile mixer(false);
    // The device has the sample's own rate, so 4 source frames give 4 output frames of 2 bytes:
    // the 8 data bytes expected below.
    ASSERT_TRUE(mixer.OpenDevice(("wav:" + file.path).c_str(), 100, 16, false, 40));
    ASSERT_EQ(mixer.Play(sample), internal::AudioToFile::Ok);
  }
  // Read after the mixer's scope has ended: the device is never closed explicitly, so its
  // destruction has to complete the file.
  const std::vector<uint8_t> bytes = file.Bytes();
  ASSERT_EQ(bytes.size(), 44u + 8u);
  EXPECT_EQ(bytes[40], 8);
  const std::vector<uint8_t> data(bytes.begin() + 44, bytes.end());
  EXPECT_EQ(Values16(data), (std::vector<int16_t>{64, 128, 192, 256}));
}

}  // namespace
}  // namespace testing
}  // namespace bw
