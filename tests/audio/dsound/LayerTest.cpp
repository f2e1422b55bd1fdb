// The software DirectSound layer through its own interfaces, on a device
// without render thread whose frames the test renders into a capturing sink:
// description and format validation, the primary buffer and cooperative
// level, lock regions, volume and frequency ranges, duplicates, reference
// counts, positions and notifications following the rendered frames, and the
// device creation that BW_AUDIO_SINK steers.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "DsoundTestSupport.h"
#include "platform/dsound/DirectSoundApi.h"
#include "platform/dsound/SoundDevice.h"
#include "platform/timer/AutoResetEvent.h"

namespace bw {
namespace dsound {
namespace {

using dsoundtest::CaptureRecord;
using dsoundtest::CaptureSink;
using dsoundtest::ScopedSinkSetting;

// Derives the two dependent fields so that a row can vary one property and stay consistent
// otherwise. Pcm(2, 22050, 16) gives a block of 4 bytes and 88200 bytes per second. The division
// truncates: 12 bits mono gives a block of 1, and no channels gives 0, so such rows are refused
// for the bits or channels themselves.
WaveFormat Pcm(std::uint16_t channels, std::uint32_t rate, std::uint16_t bits) {
  const std::uint16_t blockAlign = static_cast<std::uint16_t>(channels * bits / 8);
  return WaveFormat{WAVE_FORMAT_PCM, channels, rate, rate * blockAlign, blockAlign, bits, 0};
}

// The control flags decide what a buffer answers later: volume, frequency and the notify interface
// are refused on a buffer created with DSBCAPS_STATIC alone. Helpers that call SetVolume,
// SetFrequency or NotifyOf therefore rely on this set.
constexpr std::uint32_t kVoiceFlags = DSBCAPS_STATIC | DSBCAPS_CTRLFREQUENCY | DSBCAPS_CTRLPAN |
                                      DSBCAPS_CTRLVOLUME | DSBCAPS_CTRLPOSITIONNOTIFY |
                                      DSBCAPS_GLOBALFOCUS | DSBCAPS_LOCDEFER;

// Each test gets its own device and its own record. With no render thread, positions, stops and
// notifications move only when the test calls RenderFrames, which makes exact frame counts
// testable without waiting.
class LayerTest : public testing::Test {
 protected:
  void SetUp() override {
    record = std::make_shared<CaptureRecord>();
    // The factory below and the sinks it makes share ownership of the record through this copy, so
    // the record stays alive as long as any of them does, whatever happens to the fixture's
    // member.
    std::shared_ptr<CaptureRecord> captured = record;
    DeviceOptions options;
    options.renderThread = false;
    // The factory runs once for each opening of the sink, not once per device: a change of the
    // primary format calls it again. formatsOpened therefore lists the openings in order, the
    // first being the one made here.
    ASSERT_EQ(CreateSoundDevice(
                  [captured](const sinks::SinkFormat& format) {
                    {
                      // The inner scope ends the lock before the sink is built, so nothing done
                      // while constructing the sink runs with the record's mutex held.
                      std::lock_guard<std::mutex> lock(captured->mutex);
                      captured->formatsOpened.push_back(format);
                    }
                    return std::make_unique<CaptureSink>(captured);
                  },
                  options, &directSound),
              DS_OK);
    device = DeviceOf(directSound);
    ASSERT_NE(device, nullptr);
  }
  void TearDown() override {
    // The pointer is null when SetUp failed early or when a test gave up the device itself; such a
    // test must clear the pointer, or the reference would be released twice.
    if (directSound != nullptr) directSound->Release();
  }

  // Returns a buffer whose one reference belongs to the caller. A failed creation is recorded by
  // EXPECT and does not end the test, so the result can be null.
  IDirectSoundBuffer* Create(WaveFormat format, std::uint32_t bytes,
                             std::uint32_t flags = kVoiceFlags) {
    // The description points at the by-value parameter `format`, which lives just until this
    // function returns; it may serve this one creation call and nothing later.
    BufferDescription description = {sizeof(BufferDescription), flags, bytes, 0, &format, {}};
    IDirectSoundBuffer* buffer = nullptr;
    EXPECT_EQ(directSound->CreateSoundBuffer(&description, &buffer, nullptr), DS_OK);
    return buffer;
  }

  // The device's one primary buffer; each call adds a reference to it.
  void CreatePrimary(IDirectSoundBuffer** primary) {
    BufferDescription description = {
        sizeof(BufferDescription), DSBCAPS_PRIMARYBUFFER, 0, 0, nullptr, {}};
    // ASSERT_EQ returns from the enclosing function, so it needs a void one; hence the result goes
    // out through a parameter. The ASSERT leaves just this helper, and callers wrap the call in
    // ASSERT_NO_FATAL_FAILURE to stop as well.
    ASSERT_EQ(directSound->CreateSoundBuffer(&description, primary, nullptr), DS_OK);
  }

  // A 16-bit mono buffer at the output rate holding `values`.
  IDirectSoundBuffer* CreateHolding(const std::vector<std::int16_t>& values,
                                    std::uint32_t rate = 44100) {
    // The size is the value count times two, since a frame of 16-bit mono is 2 bytes: five values
    // make a 10-byte buffer. Creation refuses fewer than 4 bytes, so at least two values are
    // needed.
    IDirectSoundBuffer* buffer =
        Create(Pcm(1, rate, 16), static_cast<std::uint32_t>(values.size() * 2));
    if (buffer == nullptr) return nullptr;
    void* region = nullptr;
    std::uint32_t regionBytes = 0;
    // DSBLOCK_ENTIREBUFFER makes the byte count of 0 irrelevant. Starting at offset 0 the region
    // cannot wrap, so one pointer covers the whole buffer and the second pair may be null.
    EXPECT_EQ(buffer->Lock(0, 0, &region, &regionBytes, nullptr, nullptr, DSBLOCK_ENTIREBUFFER),
              DS_OK);
    std::memcpy(region, values.data(), regionBytes);
    EXPECT_EQ(buffer->Unlock(region, regionBytes, nullptr, 0), DS_OK);
    return buffer;
  }

  // Renders `frames` frames and answers the left channel of what they gave.
  std::vector<std::int16_t> RenderLeft(std::uint32_t frames) {
    // The record keeps growing over the test, so the samples already there are counted first and
    // skipped. After 8 earlier stereo frames the record holds 32 bytes, `before` is 16, and
    // indexes 16, 18, 20 are the new left samples. This holds for 16-bit stereo output only; a
    // test with another primary format must read the bytes itself.
    const std::size_t before = record->ByteCount() / 2;
    device->RenderFrames(frames);
    const std::vector<std::int16_t> all = record->Values16();
    std::vector<std::int16_t> left;
    for (std::size_t index = before; index < all.size(); index += 2) left.push_back(all[index]);
    return left;
  }

  // Answers a byte offset, not a frame number: after 300 frames of 16-bit mono it is 600. The
  // expectations have to be scaled by the frame size of the buffer.
  std::uint32_t PlayPosition(IDirectSoundBuffer* buffer) {
    std::uint32_t play = 0;
    std::uint32_t write = 0;
    EXPECT_EQ(buffer->GetCurrentPosition(&play, &write), DS_OK);
    return play;
  }

  // Masks the one bit because a looping buffer carries DSBSTATUS_LOOPING beside it, and a lost one
  // reports a different bit altogether.
  bool Playing(IDirectSoundBuffer* buffer) {
    std::uint32_t status = 0;
    EXPECT_EQ(buffer->GetStatus(&status), DS_OK);
    return (status & DSBSTATUS_PLAYING) != 0;
  }

  // The query adds a reference to the object shared by both interfaces, so the caller owes a
  // Release on the returned pointer besides the one on the buffer.
  IDirectSoundNotify* NotifyOf(IDirectSoundBuffer* buffer) {
    void* object = nullptr;
    EXPECT_EQ(buffer->QueryInterface(IID_IDirectSoundNotify, &object), DS_OK);
    return static_cast<IDirectSoundNotify*>(object);
  }

  // A buffer of 100 frames whose one registration sets `event` at `offset`
  // (a byte offset or DSBPN_OFFSETSTOP).
  void CreateNotifying(std::uint32_t offset, timer::AutoResetEvent* event,
                       IDirectSoundBuffer** buffer, IDirectSoundNotify** notify) {
    *buffer = CreateHolding(dsoundtest::Constant16(1, 100));
    *notify = NotifyOf(*buffer);
    // This entry is a local and gone when the function returns, while the tests expect signals
    // afterwards: the layer has to copy entries during the call. The event is passed by pointer
    // and must outlive its registration.
    const PositionNotify position = {offset, event};
    ASSERT_EQ((*notify)->SetNotificationPositions(1, &position), DS_OK);
  }

  // Written by the sink and read by the test. Direct access to its fields goes under its mutex.
  std::shared_ptr<CaptureRecord> record;
  IDirectSound* directSound = nullptr;
  // Obtained from directSound, not a reference of its own, so TearDown releases just directSound.
  // It gives the tests RenderFrames and PrimaryFormat, which they do not reach through the
  // interface.
  SoundDevice* device = nullptr;
};

// ---- Buffer creation ------------------------------------------------------

TEST(BufferDescriptionTest, HasTheWindowsLayoutWithPointerSizedFormatMember) {
  // 36 bytes with 32-bit Windows' 4-byte pointers: four 32-bit fields, the
  // format pointer, a 16-byte identifier.
  EXPECT_EQ(offsetof(BufferDescription, format), 16u);
  // Rounds the sum of the members up to the pointer's alignment. With 4-byte pointers that is (16
  // + 4 + 16 + 3) / 4 * 4 = 36; with 8-byte pointers (16 + 8 + 16 + 7) / 8 * 8 = 40, so the
  // identifier ends flush in both.
  EXPECT_EQ(sizeof(BufferDescription),
            (16 + sizeof(void*) + 16 + alignof(void*) - 1) / alignof(void*) * alignof(void*));
}

struct CreationCase {
  const char* name;
  std::uint32_t flags;
  std::uint32_t bytes;
  WaveFormat format;
  // When false the description gets a null format pointer and the row's `format` goes unused, as
  // in the rows for a primary buffer.
  bool withFormat;
  // Added to the true structure size, so that a row can claim a wrong size whatever the pointer
  // width: -4 claims 36 where the structure has 40 bytes.
  int sizeAdjustment;
  bool aggregated;
  DsResult expected;
};

// PrintToStringParamName builds the test names from this text, so each row's name has to be unique
// and made of letters, digits and underscores.
void PrintTo(const CreationCase& row, std::ostream* out) { *out << row.name; }

class BufferCreationTest : public LayerTest, public testing::WithParamInterface<CreationCase> {};

TEST_P(BufferCreationTest, AnswersTheResultOfItsValidation) {
  const CreationCase& row = GetParam();
  // The row is const and shared by the suite, while the description wants the address of a format;
  // the copy gives it a local one.
  WaveFormat format = row.format;
  BufferDescription description = {
      static_cast<std::uint32_t>(static_cast<int>(sizeof(BufferDescription)) + row.sizeAdjustment),
      row.flags,
      row.bytes,
      0,
      row.withFormat ? &format : nullptr,
      {}};
  int outer = 0;
  // Starts as a non-null address that is never dereferenced. A failed creation must overwrite it
  // with null; starting from null, a layer that forgot to clear the result would pass unnoticed.
  IDirectSoundBuffer* buffer = reinterpret_cast<IDirectSoundBuffer*>(&outer);
  EXPECT_EQ(
      directSound->CreateSoundBuffer(&description, &buffer, row.aggregated ? &outer : nullptr),
      row.expected);
  if (row.expected == DS_OK) {
    ASSERT_NE(buffer, nullptr);
    buffer->Release();
  } else {
    EXPECT_EQ(buffer, nullptr);
  }
}

// Replaces the derived fields and leaves rate, channels and bits valid, so a refusal can come only
// from the contradiction. These rows expect DSERR_INVALIDPARAM, whereas unsupported values expect
// DSERR_BADFORMAT.
WaveFormat Inconsistent(WaveFormat format, std::uint16_t blockAlign, std::uint32_t average) {
  format.blockAlign = blockAlign;
  format.averageBytesPerSecond = average;
  return format;
}

// Everything but the tag stays a valid 16-bit mono format, which ties the DSERR_BADFORMAT to the
// tag.
WaveFormat Tagged(std::uint16_t tag) {
  WaveFormat format = Pcm(1, 22050, 16);
  format.formatTag = tag;
  return format;
}

// Consistent values are a block of 2 bytes and 44100 bytes per second; the rows with wrong fields
// below deviate from these two numbers.
const WaveFormat kMono16 = Pcm(1, 22050, 16);

// Each refused row aims at one rule, so its other values are chosen to be harmless. SizeTooSmall
// uses 8-bit mono, where 3 bytes are whole frames, and ThreeChannels uses 1200 bytes, a multiple
// of its 6-byte frame. BlockAlignWrong pairs a block of 4 with 88200 bytes per second, which agree
// with each other but not with 16-bit mono. Size and rate limits are tried on both sides: 3 and 4
// bytes, 99 and 100, 200000 and 200001.
INSTANTIATE_TEST_SUITE_P(
    Descriptions, BufferCreationTest,
    testing::Values(
        CreationCase{"Mono16", kVoiceFlags, 1000, kMono16, true, 0, false, DS_OK},
        CreationCase{"Stereo8", kVoiceFlags, 1000, Pcm(2, 8000, 8), true, 0, false, DS_OK},
        CreationCase{"LowestRate", kVoiceFlags, 1000, Pcm(1, 100, 8), true, 0, false, DS_OK},
        CreationCase{"HighestRate", kVoiceFlags, 1000, Pcm(1, 200000, 8), true, 0, false, DS_OK},
        CreationCase{"SmallestSize", kVoiceFlags, 4, kMono16, true, 0, false, DS_OK},
        CreationCase{"SizeTooSmall", kVoiceFlags, 3, Pcm(1, 8000, 8), true, 0, false,
                     DSERR_INVALIDPARAM},
        CreationCase{"SizeZero", kVoiceFlags, 0, kMono16, true, 0, false, DSERR_INVALIDPARAM},
        CreationCase{"SizeTooLarge", kVoiceFlags, DSBSIZE_MAX + 1, kMono16, true, 0, false,
                     DSERR_INVALIDPARAM},
        CreationCase{"DescriptionSizeWrong", kVoiceFlags, 1000, kMono16, true, -4, false,
                     DSERR_INVALIDPARAM},
        CreationCase{"NoFormat", kVoiceFlags, 1000, kMono16, false, 0, false, DSERR_INVALIDPARAM},
        CreationCase{"NotPcm", kVoiceFlags, 1000, Tagged(2), true, 0, false, DSERR_BADFORMAT},
        CreationCase{"NoChannels", kVoiceFlags, 1000, Pcm(0, 22050, 16), true, 0, false,
                     DSERR_BADFORMAT},
        CreationCase{"ThreeChannels", kVoiceFlags, 1200, Pcm(3, 22050, 16), true, 0, false,
                     DSERR_BADFORMAT},
        CreationCase{"TwelveBits", kVoiceFlags, 1000, Pcm(1, 22050, 12), true, 0, false,
                     DSERR_BADFORMAT},
        CreationCase{"RateZero", kVoiceFlags, 1000, Pcm(1, 0, 16), true, 0, false, DSERR_BADFORMAT},
        CreationCase{"RateTooLow", kVoiceFlags, 1000, Pcm(1, 99, 16), true, 0, false,
                     DSERR_BADFORMAT},
        CreationCase{"RateTooHigh", kVoiceFlags, 1000, Pcm(1, 200001, 16), true, 0, false,
                     DSERR_BADFORMAT},
        CreationCase{"BlockAlignWrong", kVoiceFlags, 1000, Inconsistent(kMono16, 4, 88200), true, 0,
                     false, DSERR_INVALIDPARAM},
        CreationCase{"AverageBytesWrong", kVoiceFlags, 1000, Inconsistent(kMono16, 2, 22050), true,
                     0, false, DSERR_INVALIDPARAM},
        CreationCase{"UnknownFlag", kVoiceFlags | 0x80000000u, 1000, kMono16, true, 0, false,
                     DSERR_INVALIDPARAM},
        CreationCase{"ThreeDimensional", kVoiceFlags | DSBCAPS_CTRL3D, 1000, kMono16, true, 0,
                     false, DSERR_UNSUPPORTED},
        CreationCase{"Hardware", kVoiceFlags | DSBCAPS_LOCHARDWARE, 1000, kMono16, true, 0, false,
                     DSERR_UNSUPPORTED},
        CreationCase{"HardwareAndSoftware", kVoiceFlags | DSBCAPS_LOCHARDWARE | DSBCAPS_LOCSOFTWARE,
                     1000, kMono16, true, 0, false, DSERR_INVALIDPARAM},
        CreationCase{"Aggregated", kVoiceFlags, 1000, kMono16, true, 0, true, DSERR_NOAGGREGATION},
        CreationCase{"Primary", DSBCAPS_PRIMARYBUFFER, 0, kMono16, false, 0, false, DS_OK},
        CreationCase{"PrimaryWithSize", DSBCAPS_PRIMARYBUFFER, 1000, kMono16, false, 0, false,
                     DSERR_INVALIDPARAM},
        CreationCase{"PrimaryWithFormat", DSBCAPS_PRIMARYBUFFER, 0, kMono16, true, 0, false,
                     DSERR_INVALIDPARAM},
        CreationCase{"PrimaryStatic", DSBCAPS_PRIMARYBUFFER | DSBCAPS_STATIC, 0, kMono16, false, 0,
                     false, DSERR_INVALIDPARAM}),
    ::testing::PrintToStringParamName());

TEST_F(LayerTest, RefusesANullDescriptionOrResultPointer) {
  IDirectSoundBuffer* buffer = nullptr;
  EXPECT_EQ(directSound->CreateSoundBuffer(nullptr, &buffer, nullptr), DSERR_INVALIDPARAM);
  WaveFormat format = kMono16;
  // A description that would succeed, so that the refusal in the next call is due to the null
  // result pointer alone.
  BufferDescription description = {sizeof(BufferDescription), kVoiceFlags, 100, 0, &format, {}};
  EXPECT_EQ(directSound->CreateSoundBuffer(&description, nullptr, nullptr), DSERR_INVALIDPARAM);
}

TEST_F(LayerTest, FreshBuffersHoldSilenceOfTheirFormat) {
  IDirectSoundBuffer* eightBit = Create(Pcm(1, 8000, 8), 16);
  IDirectSoundBuffer* sixteenBit = Create(Pcm(1, 8000, 16), 16);
  for (IDirectSoundBuffer* buffer : {eightBit, sixteenBit}) {
    void* region = nullptr;
    std::uint32_t bytes = 0;
    ASSERT_EQ(buffer->Lock(0, 16, &region, &bytes, nullptr, nullptr, 0), DS_OK);
    // Eight-bit PCM is unsigned with its zero level at 0x80, sixteen-bit is signed with zero at 0.
    // Clearing both kinds of buffer to zero bytes would leave the 8-bit one at full negative
    // deflection.
    const std::uint8_t expected = buffer == eightBit ? 0x80 : 0x00;
    for (std::uint32_t index = 0; index < bytes; ++index) {
      EXPECT_EQ(static_cast<std::uint8_t*>(region)[index], expected);
    }
    buffer->Unlock(region, bytes, nullptr, 0);
  }
}

// ---- Primary buffer and cooperative level --------------------------------

TEST_F(LayerTest, HandsOutOnePrimaryBufferPerDevice) {
  IDirectSoundBuffer* first = nullptr;
  IDirectSoundBuffer* second = nullptr;
  ASSERT_NO_FATAL_FAILURE(CreatePrimary(&first));
  ASSERT_NO_FATAL_FAILURE(CreatePrimary(&second));
  EXPECT_EQ(first, second);
  // Both pointers name one object with a count of two, so the first Release leaves 1 and the
  // second 0. A caller that creates the primary twice must release it twice.
  EXPECT_EQ(first->Release(), 1u);
  EXPECT_EQ(second->Release(), 0u);
}

TEST_F(LayerTest, SetsThePrimaryFormatOnlyAtPriorityLevelAndReopensTheSinkWithIt) {
  IDirectSoundBuffer* primary = nullptr;
  ASSERT_NO_FATAL_FAILURE(CreatePrimary(&primary));
  const WaveFormat wanted = Pcm(1, 22050, 8);
  // A fresh device has no cooperative level that permits this. The same call succeeds below once
  // DSSCL_PRIORITY is set, so the level has to come first.
  EXPECT_EQ(primary->SetFormat(&wanted), DSERR_PRIOLEVELNEEDED);

  ASSERT_EQ(directSound->SetCooperativeLevel(GetForegroundWindow(), DSSCL_PRIORITY), DS_OK);
  ASSERT_EQ(primary->SetFormat(&wanted), DS_OK);

  std::uint32_t size = 0;
  // A null destination asks for the size needed; the second call then passes that size along with
  // real storage.
  ASSERT_EQ(primary->GetFormat(nullptr, 0, &size), DS_OK);
  EXPECT_EQ(size, sizeof(WaveFormat));
  WaveFormat readBack = {};
  ASSERT_EQ(primary->GetFormat(&readBack, size, nullptr), DS_OK);
  EXPECT_EQ(readBack.samplesPerSecond, 22050u);
  EXPECT_EQ(readBack.channels, 1);
  EXPECT_EQ(readBack.bitsPerSample, 8);

  // Opening one came from SetUp, opening two from SetFormat, and the one close belongs to the
  // first sink. No frame was rendered in between, so the sink is exchanged within SetFormat itself
  // and not at the next rendering.
  std::lock_guard<std::mutex> lock(record->mutex);
  ASSERT_EQ(record->formatsOpened.size(), 2u);
  EXPECT_EQ(record->formatsOpened[0].rate, 44100);
  EXPECT_EQ(record->formatsOpened[1].rate, 22050);
  EXPECT_EQ(record->formatsOpened[1].bits, 8);
  EXPECT_FALSE(record->formatsOpened[1].stereo);
  EXPECT_EQ(record->closes, 1);
}

TEST_F(LayerTest, KeepsThePrimaryFormatWhenTheNewOneIsBad) {
  ASSERT_EQ(directSound->SetCooperativeLevel(GetForegroundWindow(), DSSCL_PRIORITY), DS_OK);
  IDirectSoundBuffer* primary = nullptr;
  ASSERT_NO_FATAL_FAILURE(CreatePrimary(&primary));
  // Pcm gives consistent derived fields for 24 bits (a block of 6), so the sample size is what
  // gets refused. The device must keep its 16-bit format and not be left half changed.
  const WaveFormat bad = Pcm(2, 44100, 24);
  EXPECT_EQ(primary->SetFormat(&bad), DSERR_BADFORMAT);
  EXPECT_EQ(device->PrimaryFormat().bitsPerSample, 16);
  // The primary buffer can be played only as looping; without the flag the call is refused and
  // changes nothing the test relies on.
  EXPECT_EQ(primary->Play(0), DSERR_INVALIDPARAM);
  EXPECT_EQ(primary->Play(DSBPLAY_LOOPING), DS_OK);
  primary->Release();
}

struct LevelCase {
  bool foregroundWindow;
  std::uint32_t level;
  DsResult expected;
};

// The text contains spaces, so it serves failure messages only; this suite keeps the default
// numbered names in place of PrintToStringParamName.
void PrintTo(const LevelCase& row, std::ostream* out) {
  *out << "level " << row.level << (row.foregroundWindow ? " with" : " without") << " a window";
}

class CooperativeLevelTest : public LayerTest, public testing::WithParamInterface<LevelCase> {};

TEST_P(CooperativeLevelTest, AcceptsThePseudoWindowAndKnownLevels) {
  int notAWindow = 0;
  // The refused handle is non-null but not the one GetForegroundWindow answers, which shows that
  // the layer compares the handle instead of merely testing it for null. The null case has its own
  // test.
  const WindowHandle window = GetParam().foregroundWindow
                                  ? GetForegroundWindow()
                                  : reinterpret_cast<WindowHandle>(&notAWindow);
  EXPECT_EQ(directSound->SetCooperativeLevel(window, GetParam().level), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(Levels, CooperativeLevelTest,
                         testing::Values(LevelCase{true, DSSCL_NORMAL, DS_OK},
                                         LevelCase{true, DSSCL_PRIORITY, DS_OK},
                                         LevelCase{true, DSSCL_WRITEPRIMARY, DS_OK},
                                         LevelCase{true, 0, DSERR_INVALIDPARAM},
                                         LevelCase{true, 5, DSERR_INVALIDPARAM},
                                         LevelCase{false, DSSCL_PRIORITY, DSERR_INVALIDPARAM}));

TEST_F(LayerTest, RefusesANullWindow) {
  EXPECT_EQ(directSound->SetCooperativeLevel(nullptr, DSSCL_PRIORITY), DSERR_INVALIDPARAM);
}

// ---- Lock and unlock --------------------------------------------------------

struct LockCase {
  std::uint32_t offset;
  std::uint32_t bytes;
  std::uint32_t flags;
  DsResult expected;
  // Expected position of the first region, counted from the start of the buffer. No offset for the
  // second is needed: when there is one, it starts at byte 0. The three last fields are not looked
  // at in refused rows.
  std::uint32_t firstOffset;
  std::uint32_t firstBytes;
  std::uint32_t secondBytes;
};

void PrintTo(const LockCase& row, std::ostream* out) {
  *out << row.bytes << " bytes at " << row.offset << ", flags " << row.flags;
}

class LockTest : public LayerTest, public testing::WithParamInterface<LockCase> {};

TEST_P(LockTest, HandsOutTheRegionsOfAWrapAround) {
  const LockCase& row = GetParam();
  IDirectSoundBuffer* buffer = Create(Pcm(1, 8000, 8), 100);
  void* first = nullptr;
  void* second = nullptr;
  // An odd starting value, so that a length the layer never wrote shows up. This matters above all
  // for the second region, whose length must be set to 0 when nothing wraps.
  std::uint32_t firstBytes = 12345;
  std::uint32_t secondBytes = 12345;
  ASSERT_EQ(
      buffer->Lock(row.offset, row.bytes, &first, &firstBytes, &second, &secondBytes, row.flags),
      row.expected);
  if (row.expected != DS_OK) return;
  void* start = nullptr;
  std::uint32_t whole = 0;
  // Taken while the first lock is still open, merely to learn the address of byte 0; the pointers
  // of the first lock are then checked as distances from it.
  ASSERT_EQ(buffer->Lock(0, 100, &start, &whole, nullptr, nullptr, 0), DS_OK);
  EXPECT_EQ(static_cast<std::uint8_t*>(first) - static_cast<std::uint8_t*>(start),
            static_cast<std::ptrdiff_t>(row.firstOffset));
  EXPECT_EQ(firstBytes, row.firstBytes);
  EXPECT_EQ(secondBytes, row.secondBytes);
  EXPECT_EQ(second, row.secondBytes > 0 ? start : nullptr);
  EXPECT_EQ(buffer->Unlock(first, firstBytes, second, secondBytes), DS_OK);
}

// The buffer has 100 bytes. 80 bytes from 60 wrap into 40 up to the end and 40 from the start; 100
// bytes from 99 into 1 and 99. With DSBLOCK_ENTIREBUFFER the count of 0 is ignored and 30 splits
// into 70 and 30. With DSBLOCK_FROMWRITECURSOR the offset 77 is ignored: the buffer never played,
// so its cursor is at 0. An offset equal to the size, a count above it, a count of 0 and an
// unknown flag are refused.
INSTANTIATE_TEST_SUITE_P(Regions, LockTest,
                         testing::Values(LockCase{0, 100, 0, DS_OK, 0, 100, 0},
                                         LockCase{10, 20, 0, DS_OK, 10, 20, 0},
                                         LockCase{60, 80, 0, DS_OK, 60, 40, 40},
                                         LockCase{99, 100, 0, DS_OK, 99, 1, 99},
                                         LockCase{30, 0, DSBLOCK_ENTIREBUFFER, DS_OK, 30, 70, 30},
                                         LockCase{77, 10, DSBLOCK_FROMWRITECURSOR, DS_OK, 0, 10, 0},
                                         LockCase{0, 0, 0, DSERR_INVALIDPARAM, 0, 0, 0},
                                         LockCase{100, 1, 0, DSERR_INVALIDPARAM, 0, 0, 0},
                                         LockCase{0, 101, 0, DSERR_INVALIDPARAM, 0, 0, 0},
                                         LockCase{0, 10, 0x10, DSERR_INVALIDPARAM, 0, 0, 0}));

TEST_F(LayerTest, RefusesToUnlockRegionsItDidNotHandOut) {
  IDirectSoundBuffer* buffer = Create(Pcm(1, 8000, 8), 100);
  void* region = nullptr;
  std::uint32_t bytes = 0;
  ASSERT_EQ(buffer->Lock(50, 10, &region, &bytes, nullptr, nullptr, 0), DS_OK);
  std::uint8_t foreign[10];
  EXPECT_EQ(buffer->Unlock(foreign, 10, nullptr, 0), DSERR_INVALIDPARAM);
  // The region starts at byte 50, so 51 bytes would end at 101, one past the buffer.
  EXPECT_EQ(buffer->Unlock(region, 51, nullptr, 0), DSERR_INVALIDPARAM);
  // A length for a second region needs a pointer to go with it; null with 5 bytes is a
  // contradiction.
  EXPECT_EQ(buffer->Unlock(region, bytes, nullptr, 5), DSERR_INVALIDPARAM);
  // The refused attempts before must not have used up the lock: the correct call still succeeds.
  EXPECT_EQ(buffer->Unlock(region, bytes, nullptr, 0), DS_OK);
}

// ---- Volume, frequency, position ------------------------------------------

struct RangeCase {
  // The two halves of a row are independent: each has its own expected result, and a refused
  // volume does not keep the frequency from being set.
  std::int32_t volume;
  DsResult volumeResult;
  std::uint32_t frequency;
  DsResult frequencyResult;
};

void PrintTo(const RangeCase& row, std::ostream* out) {
  *out << "volume " << row.volume << ", frequency " << row.frequency;
}

class ControlRangeTest : public LayerTest, public testing::WithParamInterface<RangeCase> {};

TEST_P(ControlRangeTest, AcceptsOnlyValuesInTheRange) {
  IDirectSoundBuffer* buffer = Create(Pcm(1, 22050, 16), 1000);
  EXPECT_EQ(buffer->SetVolume(GetParam().volume), GetParam().volumeResult);
  EXPECT_EQ(buffer->SetFrequency(GetParam().frequency), GetParam().frequencyResult);
  // Both variables start at values no row expects back, so a getter that writes nothing is caught.
  std::int32_t volume = 1;
  std::uint32_t frequency = 0;
  ASSERT_EQ(buffer->GetVolume(&volume), DS_OK);
  ASSERT_EQ(buffer->GetFrequency(&frequency), DS_OK);
  // A refused volume must leave the creation value, which is 0, the loudest setting.
  EXPECT_EQ(volume, GetParam().volumeResult == DS_OK ? GetParam().volume : 0);
  // Two cases lead back to the format's own 22050: a refused frequency changes nothing, and the
  // accepted frequency 0 means the rate the buffer was created with.
  const std::uint32_t expectedFrequency =
      GetParam().frequencyResult != DS_OK || GetParam().frequency == 0 ? 22050
                                                                       : GetParam().frequency;
  EXPECT_EQ(frequency, expectedFrequency);
}

// Pairs the ends of both ranges with their nearest neighbours outside: -10000 and 0 against -10001
// and 1, 100 and 200000 against 99 and 200001. Frequency 0 lies below the range but is accepted as
// a special value.
INSTANTIATE_TEST_SUITE_P(
    Controls, ControlRangeTest,
    testing::Values(RangeCase{0, DS_OK, 100, DS_OK}, RangeCase{-10000, DS_OK, 200000, DS_OK},
                    RangeCase{-5000, DS_OK, 0, DS_OK},
                    RangeCase{-10001, DSERR_INVALIDPARAM, 99, DSERR_INVALIDPARAM},
                    RangeCase{1, DSERR_INVALIDPARAM, 200001, DSERR_INVALIDPARAM}));

TEST_F(LayerTest, ControlsABufferWasNotCreatedWithAreUnavailable) {
  // DSBCAPS_STATIC alone, without the control flags of kVoiceFlags. Getters are refused like
  // setters, so a caller cannot even read the default volume or rate.
  IDirectSoundBuffer* buffer = Create(Pcm(1, 22050, 16), 1000, DSBCAPS_STATIC);
  std::int32_t volume = 0;
  std::uint32_t frequency = 0;
  EXPECT_EQ(buffer->SetVolume(-100), DSERR_CONTROLUNAVAIL);
  EXPECT_EQ(buffer->GetVolume(&volume), DSERR_CONTROLUNAVAIL);
  EXPECT_EQ(buffer->SetFrequency(8000), DSERR_CONTROLUNAVAIL);
  EXPECT_EQ(buffer->GetFrequency(&frequency), DSERR_CONTROLUNAVAIL);
  void* notify = nullptr;
  EXPECT_EQ(buffer->QueryInterface(IID_IDirectSoundNotify, &notify), DSERR_NOINTERFACE);
  EXPECT_EQ(notify, nullptr);
}

struct PositionCase {
  std::uint32_t requested;
  DsResult expected;
  // The position read back afterwards. For refused rows it is 0, the position of a fresh buffer.
  std::uint32_t stored;
};

void PrintTo(const PositionCase& row, std::ostream* out) { *out << "position " << row.requested; }

class SetPositionTest : public LayerTest, public testing::WithParamInterface<PositionCase> {};

TEST_P(SetPositionTest, StoresWholeFramesInsideTheBuffer) {
  // Stereo 16-bit makes frames of 4 bytes and 100 frames in all. A request inside a frame is
  // rounded down to its start: 10 becomes 8 and 399 becomes 396. Rounding matters because a cursor
  // between frames would swap or split samples. 400 is the size itself and already outside.
  IDirectSoundBuffer* buffer = Create(Pcm(2, 22050, 16), 400);
  EXPECT_EQ(buffer->SetCurrentPosition(GetParam().requested), GetParam().expected);
  EXPECT_EQ(PlayPosition(buffer), GetParam().stored);
}

INSTANTIATE_TEST_SUITE_P(Positions, SetPositionTest,
                         testing::Values(PositionCase{0, DS_OK, 0}, PositionCase{8, DS_OK, 8},
                                         PositionCase{10, DS_OK, 8}, PositionCase{396, DS_OK, 396},
                                         PositionCase{399, DS_OK, 396},
                                         PositionCase{400, DSERR_INVALIDPARAM, 0},
                                         PositionCase{0xFFFFFFFF, DSERR_INVALIDPARAM, 0}));

// ---- Rendering ------------------------------------------------------------

TEST_F(LayerTest, RendersAPlayingBufferExactlyAndSilenceAfterItsEnd) {
  const std::vector<std::int16_t> values = {100, -200, 300, -400, 500};
  IDirectSoundBuffer* buffer = CreateHolding(values);
  ASSERT_EQ(buffer->Play(0), DS_OK);
  // The buffer has the output rate and full volume, so the samples must come through unchanged,
  // and the three frames past the end must be zero and not a repeat.
  EXPECT_EQ(RenderLeft(8), (std::vector<std::int16_t>{100, -200, 300, -400, 500, 0, 0, 0}));
  const std::vector<std::int16_t> all = record->Values16();
  // A mono buffer feeds both channels alike; this is also why looking at the left one suffices in
  // the other tests.
  EXPECT_EQ(dsoundtest::ChannelOf(all, 2, 1), dsoundtest::ChannelOf(all, 2, 0));
  EXPECT_FALSE(Playing(buffer));
}

TEST_F(LayerTest, SumsBuffersWithSaturationInsteadOfWrapAround) {
  IDirectSoundBuffer* first = CreateHolding(dsoundtest::Constant16(25000, 4));
  IDirectSoundBuffer* second = CreateHolding(dsoundtest::Constant16(25000, 4));
  IDirectSoundBuffer* third = CreateHolding(dsoundtest::Constant16(-30000, 2));
  for (IDirectSoundBuffer* buffer : {first, second, third}) ASSERT_EQ(buffer->Play(0), DS_OK);
  // Two frames are 25000 + 25000 - 30000 = 20000, and after the third buffer has ended the sum
  // 50000 is limited to 32767. The first two frames also show that limiting comes after the whole
  // sum: limiting the first pair early would give 32767 - 30000 = 2767.
  EXPECT_EQ(RenderLeft(4), (std::vector<std::int16_t>{20000, 20000, 32767, 32767}));
}

TEST_F(LayerTest, AppliesTheVolumeAsAGain) {
  IDirectSoundBuffer* buffer = CreateHolding(dsoundtest::Constant16(20000, 2));
  // Volume counts in hundredths of a decibel, so this is -6 dB, close to half the amplitude.
  ASSERT_EQ(buffer->SetVolume(-600), DS_OK);
  ASSERT_EQ(buffer->Play(0), DS_OK);
  // 20000 x 10^(-600 / 2000) = 10023.7, with the gain in 16.16 fixed point
  // (32846) and the product truncated: 10023.
  EXPECT_EQ(RenderLeft(2), (std::vector<std::int16_t>{10023, 10023}));
}

TEST_F(LayerTest, SilencesABufferAtTheLowestVolume) {
  IDirectSoundBuffer* buffer = CreateHolding(dsoundtest::Constant16(32767, 4));
  ASSERT_EQ(buffer->SetVolume(DSBVOLUME_MIN), DS_OK);
  ASSERT_EQ(buffer->Play(0), DS_OK);
  EXPECT_EQ(RenderLeft(4), (std::vector<std::int16_t>{0, 0, 0, 0}));
  // A silent buffer is still advanced: its four frames are used up and it ends. Leaving it out of
  // the mix altogether would keep it playing, and its stop would never come.
  EXPECT_FALSE(Playing(buffer));
}

TEST_F(LayerTest, ResamplesToTheSetFrequency) {
  IDirectSoundBuffer* buffer = CreateHolding({0, 1000, 2000, 3000});
  ASSERT_EQ(buffer->SetFrequency(22050), DS_OK);
  ASSERT_EQ(buffer->Play(0), DS_OK);
  // 22050 against an output rate of 44100 advances half a source frame per output frame, and the
  // odd outputs are the means of their neighbours: between 0 and 1000 lies 500.
  EXPECT_EQ(RenderLeft(6), (std::vector<std::int16_t>{0, 500, 1000, 1500, 2000, 2500}));
  EXPECT_TRUE(Playing(buffer));
  // Six output frames used three source frames, that is 6 bytes; the fourth is still to come, so
  // the buffer goes on playing.
  EXPECT_EQ(PlayPosition(buffer), 6u);
}

TEST_F(LayerTest, KeepsALoopingBufferPlayingPastItsEnd) {
  IDirectSoundBuffer* buffer = CreateHolding({1, 2, 3});
  ASSERT_EQ(buffer->Play(DSBPLAY_LOOPING), DS_OK);
  std::uint32_t status = 0;
  ASSERT_EQ(buffer->GetStatus(&status), DS_OK);
  // Compares the whole status, not one bit: looping is reported in addition to playing.
  EXPECT_EQ(status, DSBSTATUS_PLAYING | DSBSTATUS_LOOPING);
  EXPECT_EQ(RenderLeft(7), (std::vector<std::int16_t>{1, 2, 3, 1, 2, 3, 1}));
  EXPECT_TRUE(Playing(buffer));
  // Seven frames over a buffer of three leave the cursor at 7 mod 3 = 1 frame, byte 2. The
  // position wraps and does not count up across rounds.
  EXPECT_EQ(PlayPosition(buffer), 2u);
}

TEST_F(LayerTest, ConvertsToAnEightBitMonoPrimaryFormat) {
  ASSERT_EQ(directSound->SetCooperativeLevel(GetForegroundWindow(), DSSCL_PRIORITY), DS_OK);
  IDirectSoundBuffer* primary = nullptr;
  ASSERT_NO_FATAL_FAILURE(CreatePrimary(&primary));
  const WaveFormat eightBitMono = Pcm(1, 44100, 8);
  ASSERT_EQ(primary->SetFormat(&eightBitMono), DS_OK);
  IDirectSoundBuffer* buffer = CreateHolding({256, -256, 32767, -32768});
  ASSERT_EQ(buffer->Play(0), DS_OK);
  // RenderLeft assumes 16-bit stereo, so this test counts bytes itself: four frames of 8-bit mono
  // are four bytes.
  const std::size_t before = record->ByteCount();
  device->RenderFrames(4);
  // Taken only after RenderFrames has returned, because rendering writes to the same record on
  // this thread.
  std::lock_guard<std::mutex> lock(record->mutex);
  // The upper byte of each sample is moved to the unsigned range by adding 128: 256 gives 1 + 128
  // = 129, -256 gives 127, 32767 gives 255 and -32768 gives 0.
  EXPECT_EQ(std::vector<std::uint8_t>(record->bytes.begin() + before, record->bytes.end()),
            (std::vector<std::uint8_t>{129, 127, 255, 0}));
}

TEST_F(LayerTest, MovesPositionsWithTheRenderedFramesAndRewindsAtTheEnd) {
  IDirectSoundBuffer* buffer = CreateHolding(dsoundtest::Constant16(1, 1000));
  ASSERT_EQ(buffer->Play(0), DS_OK);
  EXPECT_EQ(PlayPosition(buffer), 0u);
  device->RenderFrames(300);
  EXPECT_EQ(PlayPosition(buffer), 600u);
  EXPECT_TRUE(Playing(buffer));
  device->RenderFrames(699);
  // 300 + 699 = 999 frames are 1998 bytes, one frame short of the end. The frame after that both
  // stops the buffer and puts the cursor back to 0, so a later Play starts from the beginning.
  EXPECT_EQ(PlayPosition(buffer), 1998u);
  device->RenderFrames(1);
  EXPECT_FALSE(Playing(buffer));
  EXPECT_EQ(PlayPosition(buffer), 0u);
}

TEST_F(LayerTest, StopKeepsThePositionSoThatPlayResumesThere) {
  IDirectSoundBuffer* buffer = CreateHolding({1, 2, 3, 4, 5, 6});
  ASSERT_EQ(buffer->Play(0), DS_OK);
  RenderLeft(2);
  ASSERT_EQ(buffer->Stop(), DS_OK);
  // Rendering goes on while the buffer is stopped, giving silence; those two frames must not move
  // its cursor, which stays at 2 frames or 4 bytes.
  EXPECT_EQ(RenderLeft(2), (std::vector<std::int16_t>{0, 0}));
  EXPECT_EQ(PlayPosition(buffer), 4u);
  ASSERT_EQ(buffer->Play(0), DS_OK);
  EXPECT_EQ(RenderLeft(4), (std::vector<std::int16_t>{3, 4, 5, 6}));
}

// ---- Duplicates and references --------------------------------------------

TEST_F(LayerTest, DuplicatesShareTheSampleMemoryButNotThePlayState) {
  IDirectSoundBuffer* original = CreateHolding({10, 20, 30, 40});
  ASSERT_EQ(original->SetVolume(-600), DS_OK);
  ASSERT_EQ(original->SetFrequency(11025), DS_OK);
  // A position other than 0, so that the duplicate's starting position can be told from a copied
  // one: volume and frequency are taken over, the cursor is not.
  ASSERT_EQ(original->SetCurrentPosition(4), DS_OK);
  IDirectSoundBuffer* duplicate = nullptr;
  ASSERT_EQ(directSound->DuplicateSoundBuffer(original, &duplicate), DS_OK);
  ASSERT_NE(duplicate, original);

  std::int32_t volume = 0;
  std::uint32_t frequency = 0;
  ASSERT_EQ(duplicate->GetVolume(&volume), DS_OK);
  ASSERT_EQ(duplicate->GetFrequency(&frequency), DS_OK);
  EXPECT_EQ(volume, -600);
  EXPECT_EQ(frequency, 11025u);
  EXPECT_EQ(PlayPosition(duplicate), 0u);

  // Later settings of the source buffer leave the duplicate alone.
  ASSERT_EQ(original->SetVolume(0), DS_OK);
  ASSERT_EQ(duplicate->GetVolume(&volume), DS_OK);
  EXPECT_EQ(volume, -600);

  // Bytes written through the source buffer are heard through the duplicate.
  void* region = nullptr;
  std::uint32_t bytes = 0;
  ASSERT_EQ(original->Lock(0, 2, &region, &bytes, nullptr, nullptr, 0), DS_OK);
  const std::int16_t loud = 20000;
  std::memcpy(region, &loud, 2);
  original->Unlock(region, bytes, nullptr, 0);
  // Undoes the copied volume and rate, so that the shared samples are heard exactly: full level,
  // and 0 for the buffer's own 44100.
  ASSERT_EQ(duplicate->SetVolume(0), DS_OK);
  ASSERT_EQ(duplicate->SetFrequency(0), DS_OK);
  ASSERT_EQ(duplicate->Play(0), DS_OK);
  EXPECT_FALSE(Playing(original));
  EXPECT_EQ(RenderLeft(4), (std::vector<std::int16_t>{20000, 20, 30, 40}));

  // The duplicate has a count of its own: it drops to 0 although the original, which shares the
  // samples, is still held.
  EXPECT_EQ(duplicate->Release(), 0u);
  // The source buffer still owns the memory after the duplicate is gone.
  ASSERT_EQ(original->SetFrequency(0), DS_OK);
  // The original still stands at byte 4 from the start of the test; without this it would resume
  // at the third sample.
  ASSERT_EQ(original->SetCurrentPosition(0), DS_OK);
  ASSERT_EQ(original->Play(0), DS_OK);
  EXPECT_EQ(RenderLeft(2), (std::vector<std::int16_t>{20000, 20}));
}

TEST_F(LayerTest, DuplicatesOnlyItsOwnSecondaryBuffers) {
  IDirectSoundBuffer* duplicate = nullptr;
  EXPECT_EQ(directSound->DuplicateSoundBuffer(nullptr, &duplicate), DSERR_INVALIDPARAM);
  IDirectSoundBuffer* primary = nullptr;
  ASSERT_NO_FATAL_FAILURE(CreatePrimary(&primary));
  // The primary gets a different error from null or foreign buffers: it belongs to this device but
  // is the wrong kind of buffer.
  EXPECT_EQ(directSound->DuplicateSoundBuffer(primary, &duplicate), DSERR_INVALIDCALL);
  EXPECT_EQ(duplicate, nullptr);

  IDirectSound* other = nullptr;
  DeviceOptions options;
  // The second device has its own record, so nothing it writes could mix with what the fixture's
  // device captured.
  options.renderThread = false;
  std::shared_ptr<CaptureRecord> otherRecord = std::make_shared<CaptureRecord>();
  ASSERT_EQ(CreateSoundDevice(
                [otherRecord](const sinks::SinkFormat&) {
                  return std::make_unique<CaptureSink>(otherRecord);
                },
                options, &other),
            DS_OK);
  IDirectSoundBuffer* foreign = CreateHolding({1, 2});
  EXPECT_EQ(other->DuplicateSoundBuffer(foreign, &duplicate), DSERR_INVALIDPARAM);
  other->Release();
}

TEST_F(LayerTest, CountsReferencesAcrossTheBufferAndItsNotifyInterface) {
  IDirectSoundBuffer* buffer = CreateHolding(dsoundtest::Constant16(5000, 100));
  // The count goes 1 on creation, 2 here, 3 with the notify interface, then down to 2, 1 and 0.
  // Either interface releases from the same count, so the object lives until the last of both is
  // gone.
  EXPECT_EQ(buffer->AddRef(), 2u);
  IDirectSoundNotify* notify = NotifyOf(buffer);
  ASSERT_NE(notify, nullptr);
  EXPECT_EQ(buffer->Release(), 2u);
  EXPECT_EQ(notify->Release(), 1u);
  ASSERT_EQ(buffer->Play(0), DS_OK);
  // Released while playing and with loud samples, so the zeros rendered next can come only from
  // its removal from the mix.
  EXPECT_EQ(buffer->Release(), 0u);
  // A released buffer is no longer mixed.
  EXPECT_EQ(RenderLeft(3), (std::vector<std::int16_t>{0, 0, 0}));
}

// A caller may hold buffers past the last reference to their device: the
// device then stops and closes its sink, and the buffers stay valid until
// they are released (the primary one too).
TEST_F(LayerTest, BuffersHeldPastTheirDeviceStayValidUntilReleased) {
  IDirectSoundBuffer* buffer = CreateHolding(dsoundtest::Constant16(5000, 100));
  ASSERT_NE(buffer, nullptr);
  IDirectSoundBuffer* primary = nullptr;
  CreatePrimary(&primary);
  ASSERT_EQ(buffer->Play(DSBPLAY_LOOPING), DS_OK);
  EXPECT_EQ(directSound->Release(), 0u);
  // Keeps TearDown from releasing a reference that is already given back.
  directSound = nullptr;
  {
    std::lock_guard<std::mutex> lock(record->mutex);
    EXPECT_EQ(record->closes, 1);
  }
  // Starts as playing, so the 0 expected below must have been written by the call. The loop would
  // never have ended by itself: it was the device's end that stopped it.
  std::uint32_t status = DSBSTATUS_PLAYING;
  ASSERT_EQ(buffer->GetStatus(&status), DS_OK);
  EXPECT_EQ(status, 0u);
  // Starting sound needs the device and is refused, while settings stored in the buffer can still
  // be read, as the frequency shows next.
  EXPECT_EQ(buffer->Play(0), DSERR_UNINITIALIZED);
  std::uint32_t frequency = 0;
  EXPECT_EQ(buffer->GetFrequency(&frequency), DS_OK);
  EXPECT_EQ(frequency, 44100u);
  EXPECT_EQ(primary->Release(), 0u);
  EXPECT_EQ(buffer->Release(), 0u);
}

// ---- Notifications ----------------------------------------------------------

TEST_F(LayerTest, SignalsTheStopEventWhenTheBufferRunsOut) {
  timer::AutoResetEvent stopped;
  IDirectSoundBuffer* buffer = nullptr;
  IDirectSoundNotify* notify = nullptr;
  ASSERT_NO_FATAL_FAILURE(CreateNotifying(DSBPN_OFFSETSTOP, &stopped, &buffer, &notify));
  ASSERT_EQ(buffer->Play(0), DS_OK);
  // One frame short of the end nothing may be signalled; the last frame triggers the event in the
  // very call that renders it.
  device->RenderFrames(99);
  EXPECT_FALSE(stopped.TryWait());
  device->RenderFrames(1);
  EXPECT_TRUE(stopped.TryWait());
  notify->Release();
}

TEST_F(LayerTest, SignalsTheStopEventOnStopButNotForABufferAlreadyStopped) {
  timer::AutoResetEvent stopped;
  IDirectSoundBuffer* buffer = nullptr;
  IDirectSoundNotify* notify = nullptr;
  ASSERT_NO_FATAL_FAILURE(CreateNotifying(DSBPN_OFFSETSTOP, &stopped, &buffer, &notify));
  // Nothing was playing, so there is no stop to report. Had this signalled, the event would stay
  // set and the check after the real stop would prove nothing.
  ASSERT_EQ(buffer->Stop(), DS_OK);
  EXPECT_FALSE(stopped.TryWait());
  ASSERT_EQ(buffer->Play(0), DS_OK);
  ASSERT_EQ(buffer->Stop(), DS_OK);
  EXPECT_TRUE(stopped.TryWait());
  notify->Release();
}

TEST_F(LayerTest, SignalsAnOffsetEventWhenThePlayCursorPassesIt) {
  timer::AutoResetEvent atHalf;
  IDirectSoundBuffer* buffer = nullptr;
  IDirectSoundNotify* notify = nullptr;
  ASSERT_NO_FATAL_FAILURE(CreateNotifying(100, &atHalf, &buffer, &notify));  // byte 100: frame 50
  ASSERT_EQ(buffer->Play(0), DS_OK);
  device->RenderFrames(50);
  // After 50 frames the cursor stands exactly at byte 100 but has not passed it. The event comes
  // with the next frame, the one that starts at that byte.
  EXPECT_FALSE(atHalf.TryWait());
  device->RenderFrames(1);
  EXPECT_TRUE(atHalf.TryWait());
  // Renders the rest, 50 + 1 + 49 = 100 frames, up to the end: the offset signals once per pass,
  // and the end of the buffer does not set it again.
  device->RenderFrames(49);
  EXPECT_FALSE(atHalf.TryWait());
  notify->Release();
}

// A sink like a sound device: it says how many frames it still holds after
// each write, and refuses writes once told to (the device went away).
struct DeviceSinkState {
  // A fixed answer chosen by the test; writing frames does not change it. Zero means that what was
  // written counts as heard at once.
  std::atomic<long> queued{0};
  std::atomic<bool> refuse{false};
};

class DeviceLikeSink : public sinks::Sink {
 public:
  explicit DeviceLikeSink(std::shared_ptr<DeviceSinkState> state) : state(std::move(state)) {}
  // Drops the samples and reports only success or failure, so tests with this sink can look at
  // positions and events but not at sound.
  bool Write(const void*, std::size_t) override { return !state->refuse; }
  void Close() override {}
  bool Blocks() const override { return true; }
  bool PlaysInRealTime() const override { return true; }
  long QueuedFrames() const override { return state->queued; }

 private:
  std::shared_ptr<DeviceSinkState> state;
};

// Replaces the base SetUp without calling it, so `record` stays null and RenderLeft, which reads
// it, must not be used here. TearDown and the buffer helpers work as before.
class LayerOnADevice : public LayerTest {
 protected:
  void SetUp() override {
    state = std::make_shared<DeviceSinkState>();
    // Shared with the sink, so a test can change the queue or begin refusing writes while the
    // device is running.
    std::shared_ptr<DeviceSinkState> shared = state;
    DeviceOptions options;
    options.renderThread = false;
    ASSERT_EQ(
        CreateSoundDevice(
            [shared](const sinks::SinkFormat&) { return std::make_unique<DeviceLikeSink>(shared); },
            options, &directSound),
        DS_OK);
    device = DeviceOf(directSound);
    ASSERT_NE(device, nullptr);
  }

  std::shared_ptr<DeviceSinkState> state;
};

// The end of a buffer is mixed a queue's length before it is heard; the stop
// is notified when it is heard (a blocking Play waits for that).
TEST_F(LayerOnADevice, NotifiesTheStopOnceTheEndHasBeenHeard) {
  state->queued = 300;
  timer::AutoResetEvent stopped;
  IDirectSoundBuffer* buffer = nullptr;
  IDirectSoundNotify* notify = nullptr;
  ASSERT_NO_FATAL_FAILURE(CreateNotifying(DSBPN_OFFSETSTOP, &stopped, &buffer, &notify));
  ASSERT_EQ(buffer->Play(0), DS_OK);
  // Mixes the whole buffer: it no longer counts as playing, yet its last frame still has the queue
  // of 300 ahead of it, so the event has to wait.
  device->RenderFrames(100);
  EXPECT_FALSE(Playing(buffer));
  EXPECT_FALSE(stopped.TryWait());
  device->RenderFrames(299);
  EXPECT_FALSE(stopped.TryWait());
  // The 400th frame: 100 of the buffer plus the 300 queued ones. One frame earlier, at 399, the
  // event must still be unset.
  device->RenderFrames(1);
  EXPECT_TRUE(stopped.TryWait());
  notify->Release();
}

// A sink that refuses frames has lost its device: every buffer stops (and
// says so, so that no wait is left hanging), reports the loss and plays no more.
TEST_F(LayerOnADevice, ASinkThatFailsLosesTheDevice) {
  timer::AutoResetEvent stopped;
  IDirectSoundBuffer* buffer = nullptr;
  IDirectSoundNotify* notify = nullptr;
  ASSERT_NO_FATAL_FAILURE(CreateNotifying(DSBPN_OFFSETSTOP, &stopped, &buffer, &notify));
  ASSERT_EQ(buffer->Play(0), DS_OK);
  device->RenderFrames(10);
  // Ten of 100 frames are out, so the signal expected after the refusal cannot come from the
  // buffer's normal end.
  EXPECT_FALSE(stopped.TryWait());
  state->refuse = true;
  device->RenderFrames(10);
  EXPECT_TRUE(stopped.TryWait());
  std::uint32_t status = 0;
  ASSERT_EQ(buffer->GetStatus(&status), DS_OK);
  // The whole status is compared: lost replaces playing and does not stand beside it.
  EXPECT_EQ(status, DSBSTATUS_BUFFERLOST);
  EXPECT_EQ(buffer->Play(0), DSERR_BUFFERLOST);
  EXPECT_FALSE(Playing(buffer));
  notify->Release();
}

TEST_F(LayerTest, ValidatesNotificationPositions) {
  IDirectSoundBuffer* buffer = CreateHolding(dsoundtest::Constant16(1, 100));
  IDirectSoundNotify* notify = NotifyOf(buffer);
  timer::AutoResetEvent event;
  // The buffer has 200 bytes, so 199 is the last valid offset and 200 the first refused one.
  const PositionNotify beyond = {200, &event};
  const PositionNotify noEvent = {DSBPN_OFFSETSTOP, nullptr};
  const PositionNotify atStop = {DSBPN_OFFSETSTOP, &event};
  EXPECT_EQ(notify->SetNotificationPositions(1, &beyond), DSERR_INVALIDPARAM);
  EXPECT_EQ(notify->SetNotificationPositions(1, &noEvent), DSERR_INVALIDPARAM);
  EXPECT_EQ(notify->SetNotificationPositions(1, nullptr), DSERR_INVALIDPARAM);
  // Just one entry stands behind the pointer, so the count itself must be refused before the
  // entries are read.
  EXPECT_EQ(notify->SetNotificationPositions(1000, &atStop), DSERR_INVALIDPARAM);
  ASSERT_EQ(buffer->Play(0), DS_OK);
  // Positions can be changed only while the buffer is stopped; the same call succeeds after Stop.
  EXPECT_EQ(notify->SetNotificationPositions(1, &atStop), DSERR_INVALIDCALL);
  ASSERT_EQ(buffer->Stop(), DS_OK);
  EXPECT_EQ(notify->SetNotificationPositions(1, &atStop), DS_OK);
  // Cleared registrations are not signalled any more.
  EXPECT_EQ(notify->SetNotificationPositions(0, nullptr), DS_OK);
  // Plays and stops once more after clearing. The earlier Stop came before the event was
  // registered, so the event can be set here only by a registration that survived.
  ASSERT_EQ(buffer->Play(0), DS_OK);
  ASSERT_EQ(buffer->Stop(), DS_OK);
  EXPECT_FALSE(event.TryWait());
  notify->Release();
}

// ---- DirectSoundCreate and the render thread --------------------------------

// A voice buffer of `bytes` bytes on a device made by DirectSoundCreate, and
// the notify interface of the same object.
void CreateNotifyingVoice(IDirectSound* directSound, WaveFormat format, std::uint32_t bytes,
                          IDirectSoundBuffer** buffer, IDirectSoundNotify** notify) {
  // The notify interface is available because kVoiceFlags asks for it. Samples are never written,
  // so these voices play the silence of a fresh buffer; the tests look at time and state only.
  BufferDescription description = {sizeof(BufferDescription), kVoiceFlags, bytes, 0, &format, {}};
  ASSERT_EQ(directSound->CreateSoundBuffer(&description, buffer, nullptr), DS_OK);
  void* notifyObject = nullptr;
  // Leaves the object with two references, one per returned pointer, and both must be released.
  ASSERT_EQ((*buffer)->QueryInterface(IID_IDirectSoundNotify, &notifyObject), DS_OK);
  *notify = static_cast<IDirectSoundNotify*>(notifyObject);
}

TEST(DirectSoundCreateTest, FailsWhenTheNamedSinkCannotBeOpened) {
  ScopedSinkSetting setting("wav:/nonexistent-directory/for/sure/out.wav");
  // A non-null address that is never dereferenced, so the test sees whether the failed call clears
  // the result.
  IDirectSound* directSound = reinterpret_cast<IDirectSound*>(&setting);
  EXPECT_EQ(DirectSoundCreate(nullptr, &directSound, nullptr), DSERR_NODRIVER);
  EXPECT_EQ(directSound, nullptr);
}

TEST(DirectSoundCreateTest, KnowsOnlyTheDefaultDeviceAndNoAggregation) {
  ScopedSinkSetting setting("null");
  IDirectSound* directSound = nullptr;
  // Arbitrary contents: a non-null identifier is what the call turns down, since null selects the
  // default device.
  const InterfaceId someDevice = {1, 2, 3, {4, 5, 6, 7, 8, 9, 10, 11}};
  EXPECT_EQ(DirectSoundCreate(&someDevice, &directSound, nullptr), DSERR_NODRIVER);
  int outer = 0;
  EXPECT_EQ(DirectSoundCreate(nullptr, &directSound, &outer), DSERR_NOAGGREGATION);
  EXPECT_EQ(DirectSoundCreate(nullptr, nullptr, nullptr), DSERR_INVALIDPARAM);
}

TEST(DirectSoundCreateTest, PlaysOnTheNullSinkAtThePaceOfTheClock) {
  ScopedSinkSetting setting("null");
  IDirectSound* directSound = nullptr;
  ASSERT_EQ(DirectSoundCreate(nullptr, &directSound, nullptr), DS_OK);
  constexpr std::uint32_t kSeconds = 20;
  IDirectSoundBuffer* buffer = nullptr;
  IDirectSoundNotify* notify = nullptr;
  ASSERT_NO_FATAL_FAILURE(
      CreateNotifyingVoice(directSound, Pcm(1, 44100, 16), 44100 * 2 * kSeconds, &buffer, &notify));
  timer::AutoResetEvent passed;
  timer::AutoResetEvent stopped;
  // Byte 882 is frame 441, which at 44100 frames per second is 10 ms into the sound.
  const PositionNotify positions[] = {{2 * 441, &passed}, {DSBPN_OFFSETSTOP, &stopped}};
  ASSERT_EQ(notify->SetNotificationPositions(2, positions), DS_OK);
  // Read before Play, and the end time after the position is read. The measured span is thus
  // longer than the real playing time, which can only loosen the bound.
  const auto started = std::chrono::steady_clock::now();
  ASSERT_EQ(buffer->Play(0), DS_OK);
  // The thread renders without anyone asking: the cursor passes 10 ms.
  passed.Wait();
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  std::uint32_t play = 0;
  ASSERT_EQ(buffer->GetCurrentPosition(&play, nullptr), DS_OK);
  std::uint32_t status = 0;
  ASSERT_EQ(buffer->GetStatus(&status), DS_OK);
  const double elapsed =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  // The cursor never runs ahead of the clock by more than the render lead
  // (a slow machine only widens the bound); unpaced, the sink would have
  // taken all twenty seconds at once.
  if (elapsed < kSeconds - 1) {
    EXPECT_EQ(status & DSBSTATUS_PLAYING, DSBSTATUS_PLAYING);
    EXPECT_FALSE(stopped.TryWait());
    // Halving turns bytes into frames. With 0.06 s elapsed the limit is 0.16 * 44100 = 7056
    // frames, far below the 882000 of the whole buffer.
    EXPECT_LE(play / 2, (elapsed + 0.1) * 44100);
  }
  ASSERT_EQ(buffer->Stop(), DS_OK);
  // If the machine stalled for about the buffer's length, the sound may have ended by itself, so
  // the event is demanded only below that time.
  EXPECT_TRUE(stopped.TryWait() || elapsed >= kSeconds - 1);
  // The entries point at events local to this test; they are taken back while those still exist.
  ASSERT_EQ(notify->SetNotificationPositions(0, nullptr), DS_OK);
  notify->Release();
  buffer->Release();
  EXPECT_EQ(directSound->Release(), 0u);
}

TEST(DirectSoundCreateTest, EndsABufferOnTheRenderThreadAndSignalsItsStop) {
  ScopedSinkSetting setting("null");
  IDirectSound* directSound = nullptr;
  ASSERT_EQ(DirectSoundCreate(nullptr, &directSound, nullptr), DS_OK);
  IDirectSoundBuffer* buffer = nullptr;
  IDirectSoundNotify* notify = nullptr;
  ASSERT_NO_FATAL_FAILURE(
      CreateNotifyingVoice(directSound, Pcm(2, 22050, 8), 2 * 2205, &buffer, &notify));
  timer::AutoResetEvent stopped;
  const PositionNotify position = {DSBPN_OFFSETSTOP, &stopped};
  ASSERT_EQ(notify->SetNotificationPositions(1, &position), DS_OK);
  ASSERT_EQ(buffer->Play(0), DS_OK);
  stopped.Wait();
  // Status and position start at 1 so that the zeros must come from the calls. Both are read right
  // after the signal, so the render thread has to stop and rewind the buffer before it sets the
  // event.
  std::uint32_t status = 1;
  ASSERT_EQ(buffer->GetStatus(&status), DS_OK);
  EXPECT_EQ(status, 0u);
  std::uint32_t play = 1;
  ASSERT_EQ(buffer->GetCurrentPosition(&play, nullptr), DS_OK);
  EXPECT_EQ(play, 0u);
  notify->SetNotificationPositions(0, nullptr);
  notify->Release();
  EXPECT_EQ(directSound->Release(), 0u);
}

TEST(DirectSoundCreateTest, PlaysThroughAlsasNullDeviceOnTheLayersOwnClock) {
  // ALSA's "null" PCM is no sound card: it takes frames and never blocks.
  if (!sinks::SinkAvailable("alsa")) GTEST_SKIP() << "this build has no ALSA sink";
  ScopedSinkSetting setting("alsa:null");
  IDirectSound* directSound = nullptr;
  // A failed opening skips the test instead of failing it, since it depends on the ALSA setup of
  // the machine.
  if (DirectSoundCreate(nullptr, &directSound, nullptr) != DS_OK) {
    GTEST_SKIP() << "ALSA's null PCM cannot be opened here";
  }
  IDirectSoundBuffer* buffer = nullptr;
  IDirectSoundNotify* notify = nullptr;
  ASSERT_NO_FATAL_FAILURE(
      CreateNotifyingVoice(directSound, Pcm(1, 44100, 16), 2 * 4410, &buffer, &notify));
  timer::AutoResetEvent stopped;
  const PositionNotify position = {DSBPN_OFFSETSTOP, &stopped};
  ASSERT_EQ(notify->SetNotificationPositions(1, &position), DS_OK);
  const auto started = std::chrono::steady_clock::now();
  ASSERT_EQ(buffer->Play(0), DS_OK);
  stopped.Wait();
  const double elapsed =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  // One-sided, so a slow machine cannot fail it: a tenth of a second of sound
  // cannot end sooner than the clock allows, less the render lead (30 ms)
  // and a period.
  EXPECT_GE(elapsed, 0.05);
  notify->SetNotificationPositions(0, nullptr);
  notify->Release();
  EXPECT_EQ(directSound->Release(), 0u);
}

TEST(DirectSoundCreateTest, ReleasingTheDeviceWhileABufferPlaysEndsTheRenderThread) {
  ScopedSinkSetting setting("null");
  IDirectSound* directSound = nullptr;
  ASSERT_EQ(DirectSoundCreate(nullptr, &directSound, nullptr), DS_OK);
  IDirectSoundBuffer* buffer = nullptr;
  IDirectSoundNotify* notify = nullptr;
  ASSERT_NO_FATAL_FAILURE(
      CreateNotifyingVoice(directSound, Pcm(1, 22050, 16), 2 * 22050, &buffer, &notify));
  timer::AutoResetEvent stopped;
  const PositionNotify position = {DSBPN_OFFSETSTOP, &stopped};
  ASSERT_EQ(notify->SetNotificationPositions(1, &position), DS_OK);
  // Looping, so the buffer never reaches an end of its own and the stop awaited below can come
  // only from the release of the device.
  ASSERT_EQ(buffer->Play(DSBPLAY_LOOPING), DS_OK);
  // The count reaches 0 although the buffer and its notify interface are still held: buffers do
  // not count as references to the device.
  EXPECT_EQ(directSound->Release(), 0u);
  // The device stopped the buffer and said so; nothing renders any more.
  stopped.Wait();
  std::uint32_t status = DSBSTATUS_PLAYING;
  ASSERT_EQ(buffer->GetStatus(&status), DS_OK);
  EXPECT_EQ(status, 0u);
  notify->SetNotificationPositions(0, nullptr);
  // The buffer's own count is untouched by the end of the device: the notify reference goes first
  // and leaves 1, then the buffer's leaves 0.
  EXPECT_EQ(notify->Release(), 1u);
  EXPECT_EQ(buffer->Release(), 0u);
}

}  // namespace
}  // namespace dsound
}  // namespace bw
