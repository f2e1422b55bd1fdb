// The MCI command layer on the simulated drive: opening and closing devices,
// refusing malformed commands, turning time-formatted positions into the
// frames the drive plays, status answers, the tray, and the error texts.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <ostream>
#include <set>
#include <string>

#include "CdTestSupport.h"

namespace bw {
namespace mci {
namespace {

using testing::TrackStartFrame;
using testing::UseSimulatedDrive;
using namespace std::chrono_literals;

// Has to agree with the second number of the setting "sim:12:60" in SetUp, because expected frames
// are computed from it. Track() further down spells out the same length as 60 * 75, so a change of
// disc touches all three places.
constexpr std::uint32_t kSecondsPerTrack = 60;
constexpr std::uint32_t kOpenFlags = MCI_OPEN_TYPE | MCI_OPEN_TYPE_ID | MCI_OPEN_SHAREABLE;

// Widens a 32-bit type id to pointer width first, so that the reinterpret_cast to const char* at
// the call starts from an integer as wide as a pointer.
std::uintptr_t TypeId(std::uintptr_t value) { return value; }

// Commands carry their parameter block as an integer, so the compiler can't check that the block's
// type fits the command. The caller has to pair the two, and the block must outlive the call.
template <class Block>
std::uintptr_t AddressOf(Block& block) {
  return reinterpret_cast<std::uintptr_t>(&block);
}

// With MCI_OPEN_TYPE_ID among the flags, the deviceType field holds a number instead of pointing
// to a name. `id` is written on failure too: the block starts zeroed, so a refused open hands back
// 0 unless the layer stored something, which is what the failure tests check.
MciError OpenByTypeId(std::uintptr_t typeId, std::uint32_t flags, DeviceId& id) {
  MciOpenParameters open{};
  open.deviceType = reinterpret_cast<const char*>(TypeId(typeId));
  const MciError error = mciSendCommandA(0, MCI_OPEN, flags, AddressOf(open));
  id = open.deviceId;
  return error;
}

// The format belongs to an open device, so this comes after the open and before the play whose
// positions depend on it.
MciError SetTimeFormat(DeviceId id, std::uint32_t format) {
  MciSetParameters set{};
  set.timeFormat = format;
  return mciSendCommandA(id, MCI_SET, MCI_SET_TIME_FORMAT, AddressOf(set));
}

// `value` is overwritten even when the command fails, with whatever the zeroed block then holds.
// Callers that use the value therefore check the returned error first.
MciError Status(DeviceId id, std::uint32_t item, std::uintptr_t& value) {
  MciStatusParameters status{};
  status.item = item;
  const MciError error =
      mciSendCommandA(id, MCI_STATUS, MCI_STATUS_ITEM | MCI_WAIT, AddressOf(status));
  value = status.returnedValue;
  return error;
}

// Gives each test a new drive of 12 tracks of 60 seconds, so open counts, injected faults and the
// command log don't carry over from one test to the next.
class MciLayer : public ::testing::Test {
 protected:
  void SetUp() override {
    // The helper also switches the drive to the manual clock, so playback moves on only when a
    // test calls AdvanceClock and frame positions can be compared exactly.
    drive = UseSimulatedDrive("sim:12:60");
    // A fatal failure here makes googletest skip the test body, which is why the tests can
    // dereference `drive` without checking it.
    ASSERT_NE(drive, nullptr);
  }

  // Uses EXPECT because ASSERT returns without a value and so can't be used in a function that
  // returns one. After a failed open the test goes on with whatever id came back.
  DeviceId OpenCd() {
    DeviceId id = 0;
    EXPECT_EQ(OpenByTypeId(MCI_DEVTYPE_CD_AUDIO, kOpenFlags, id), 0u);
    return id;
  }

  // The same object that the layer's commands reach, so tests can look at the drive directly and
  // compare it with what the layer answers.
  std::shared_ptr<SimulatedDrive> drive;
};

TEST_F(MciLayer, OpensGiveDistinctIdsThatCloseRetiresForGood) {
  const DeviceId first = OpenCd();
  const DeviceId second = OpenCd();
  EXPECT_NE(first, 0u);
  EXPECT_NE(second, 0u);
  EXPECT_NE(first, second);
  // OpenCount is the number of devices open at the moment, not of opens ever made: it is 2 here
  // and back to 0 after both closes.
  EXPECT_EQ(drive->OpenCount(), 2);

  EXPECT_EQ(mciSendCommandA(first, MCI_CLOSE, 0, 0), 0u);
  std::uintptr_t value = 0;
  // Closing one of two shared opens must invalidate that id alone: the status through `first`
  // fails, while the same query through `second` still succeeds below.
  EXPECT_EQ(Status(first, MCI_STATUS_NUMBER_OF_TRACKS, value), MCIERR_INVALID_DEVICE_ID);
  EXPECT_EQ(mciSendCommandA(first, MCI_CLOSE, 0, 0), MCIERR_INVALID_DEVICE_ID);
  EXPECT_EQ(Status(second, MCI_STATUS_NUMBER_OF_TRACKS, value), 0u);
  EXPECT_EQ(mciSendCommandA(second, MCI_CLOSE, 0, 0), 0u);
  EXPECT_EQ(drive->OpenCount(), 0);

  // Opened after both earlier ids were closed, which is when a layer that recycles ids would hand
  // one of them out again.
  const DeviceId third = OpenCd();
  EXPECT_NE(third, first);
  EXPECT_NE(third, second);
  mciSendCommandA(third, MCI_CLOSE, 0, 0);
}

TEST_F(MciLayer, OpensByTypeNameAsWellAsById) {
  MciOpenParameters open{};
  open.deviceType = "CDAudio";
  ASSERT_EQ(mciSendCommandA(0, MCI_OPEN, MCI_OPEN_TYPE | MCI_OPEN_SHAREABLE, AddressOf(open)), 0u);
  EXPECT_NE(open.deviceId, 0u);
  EXPECT_EQ(mciSendCommandA(open.deviceId, MCI_CLOSE, 0, 0), 0u);
}

TEST_F(MciLayer, ReportsTrackCountAndCurrentTrackThatFollowsPlay) {
  const DeviceId id = OpenCd();
  std::uintptr_t value = 0;
  ASSERT_EQ(Status(id, MCI_STATUS_NUMBER_OF_TRACKS, value), 0u);
  EXPECT_EQ(value, 12u);
  // Nothing has played yet, so the position is at the start of the disc and the current track is
  // 1.
  ASSERT_EQ(Status(id, MCI_STATUS_CURRENT_TRACK, value), 0u);
  EXPECT_EQ(value, 1u);

  ASSERT_EQ(SetTimeFormat(id, MCI_FORMAT_TMSF), 0u);
  MciPlayParameters play{};
  // The play runs to the end of track 7, so it is still going when the clock has moved on by a
  // single track.
  play.from = MakeTmsf(5, 0, 0, 0);
  play.to = MakeTmsf(7, 0, 0, 0);
  ASSERT_EQ(mciSendCommandA(id, MCI_PLAY, MCI_FROM | MCI_TO, AddressOf(play)), 0u);
  ASSERT_EQ(Status(id, MCI_STATUS_CURRENT_TRACK, value), 0u);
  EXPECT_EQ(value, 5u);
  // One track is 60 * 75 = 4500 frames. Playback goes from frame 18150, the start of track 5, to
  // 22650, which is exactly the first frame of track 6.
  drive->AdvanceClock(std::chrono::seconds(kSecondsPerTrack));
  ASSERT_EQ(Status(id, MCI_STATUS_CURRENT_TRACK, value), 0u);
  EXPECT_EQ(value, 6u);
  mciSendCommandA(id, MCI_CLOSE, 0, 0);
}

TEST_F(MciLayer, OpenTrayMakesTheDiscUnreadableUntilTheTrayCloses) {
  const DeviceId id = OpenCd();
  // The door flags need no parameter block, so the address is 0.
  ASSERT_EQ(mciSendCommandA(id, MCI_SET, MCI_SET_DOOR_OPEN, 0), 0u);
  EXPECT_TRUE(drive->TrayIsOpen());
  std::uintptr_t value = 0;
  EXPECT_EQ(Status(id, MCI_STATUS_NUMBER_OF_TRACKS, value), MCIERR_DEVICE_NOT_READY);
  EXPECT_EQ(Status(id, MCI_STATUS_CURRENT_TRACK, value), MCIERR_DEVICE_NOT_READY);
  MciPlayParameters play{};
  // No time format was set, so this is a disc position: 2 seconds * 75 = frame 150, the first
  // frame of track 1. The position itself is valid, so the refusal can only come from the open
  // tray.
  play.from = MakeMsf(0, 2, 0);
  EXPECT_EQ(mciSendCommandA(id, MCI_PLAY, MCI_FROM, AddressOf(play)), MCIERR_DEVICE_NOT_READY);

  ASSERT_EQ(mciSendCommandA(id, MCI_SET, MCI_SET_DOOR_CLOSED, 0), 0u);
  EXPECT_FALSE(drive->TrayIsOpen());
  // The same device id works again once the tray is shut; no new open is needed.
  EXPECT_EQ(Status(id, MCI_STATUS_NUMBER_OF_TRACKS, value), 0u);
  EXPECT_EQ(value, 12u);
  mciSendCommandA(id, MCI_CLOSE, 0, 0);
}

TEST_F(MciLayer, PlayWithoutStartContinuesFromTheStoppedPosition) {
  const DeviceId id = OpenCd();
  ASSERT_EQ(SetTimeFormat(id, MCI_FORMAT_TMSF), 0u);
  MciPlayParameters play{};
  play.from = MakeTmsf(3, 0, 0, 0);
  ASSERT_EQ(mciSendCommandA(id, MCI_PLAY, MCI_FROM, AddressOf(play)), 0u);
  drive->AdvanceClock(10s);
  ASSERT_EQ(mciSendCommandA(id, MCI_STOP, 0, 0), 0u);
  // Track 3 starts at 150 + 2 * 4500 = 9150, and ten seconds add 750 frames, so the stop is at
  // frame 9900.
  const std::int64_t stoppedAt = drive->Position().frame;
  EXPECT_EQ(stoppedAt, TrackStartFrame(3, kSecondsPerTrack) + 10 * kFramesPerSecond);

  // Without MCI_FROM and MCI_TO there is nothing to read from a block, so a null address is
  // accepted here. The PlayWithoutBlock row below shows that MCI_FROM makes the block compulsory.
  ASSERT_EQ(mciSendCommandA(id, MCI_PLAY, 0, 0), 0u);
  EXPECT_EQ(drive->State(), SimulatedDrive::PlayState::Playing);
  // The manual clock has not moved since the stop, so the resumed play must still be on the very
  // frame it left.
  EXPECT_EQ(drive->Position().frame, stoppedAt);
  mciSendCommandA(id, MCI_CLOSE, 0, 0);
}

// ---- Malformed commands ------------------------------------------------------

enum class Block { None, OpenById, Status, Set, Play };

// One refused command: what to send, the state to send it in, and the error expected back.
struct MalformedCase {
  // Becomes part of the test's name, so it has to be unique within the suite and made of letters,
  // digits or underscores only.
  const char* name;
  std::uint32_t command;
  // Pointer-sized, unlike the flags in PlayCase, so that a row can set a bit above the low 32 and
  // show that it isn't cut off unnoticed.
  std::uintptr_t flags;
  // Selects which block is filled from `first` and `second`; None sends address 0.
  Block block;
  std::uint32_t first;   // type id, item, time format or from
  std::uint32_t second;  // to
  // False leaves the drive without any open device when the command is sent.
  bool onOpenDevice;
  // Needs onOpenDevice as well, since the format is set through the opened id. When false,
  // positions are read as minutes, seconds and frames of the disc.
  bool inTrackFormat;
  MciError expected;
};

// Googletest finds this by argument-dependent lookup and prints the row's name in messages,
// instead of a dump of the struct's bytes.
void PrintTo(const MalformedCase& row, std::ostream* out) { *out << row.name; }

class MciLayerRefuses : public MciLayer, public ::testing::WithParamInterface<MalformedCase> {};

// Sends one row's command and checks both the error and that the drive is left as it was: no
// device opened or closed, nothing playing, tray still shut.
TEST_P(MciLayerRefuses, MalformedCommandWithItsErrorAndWithoutEffect) {
  const MalformedCase& row = GetParam();
  // Stands for a device that was never opened. The drive is new for each row, so without the
  // OpenCd below no id is valid yet.
  DeviceId id = 0xFFFF0000u;
  if (row.onOpenDevice) id = OpenCd();
  if (row.inTrackFormat) {
    ASSERT_EQ(SetTimeFormat(id, MCI_FORMAT_TMSF), 0u);
  }
  // Either 0 or 1 depending on the row, so one comparison after the command covers refused opens
  // as well as commands refused on an open device.
  const int opensBefore = drive->OpenCount();

  MciOpenParameters open{};
  MciStatusParameters status{};
  MciSetParameters set{};
  MciPlayParameters play{};
  // Stays 0 for Block::None, which is how the rows named "WithoutBlock" send a null parameter
  // block.
  std::uintptr_t address = 0;
  switch (row.block) {
    case Block::None:
      break;
    case Block::OpenById:
      open.deviceType = reinterpret_cast<const char*>(TypeId(row.first));
      address = AddressOf(open);
      break;
    case Block::Status:
      status.item = row.first;
      address = AddressOf(status);
      break;
    case Block::Set:
      set.timeFormat = row.first;
      address = AddressOf(set);
      break;
    case Block::Play:
      play.from = row.first;
      // Filled in even for rows that leave out MCI_TO; the flags, not the value, decide whether an
      // end was given.
      play.to = row.second;
      address = AddressOf(play);
      break;
  }
  EXPECT_EQ(mciSendCommandA(id, row.command, row.flags, address), row.expected);
  EXPECT_EQ(drive->OpenCount(), opensBefore);
  // Matters for the open rows, where a refused open must not hand out an id. In the other rows
  // this block isn't sent, so the check holds by itself.
  EXPECT_EQ(open.deviceId, 0u);
  EXPECT_NE(drive->State(), SimulatedDrive::PlayState::Playing);
  // Important for the two rows that combine MCI_SET_DOOR_OPEN with something wrong: the whole
  // command has to be checked before the tray moves.
  EXPECT_FALSE(drive->TrayIsOpen());
  if (row.onOpenDevice) mciSendCommandA(id, MCI_CLOSE, 0, 0);
}

// Leaves out MCI_OPEN_SHAREABLE, unlike kOpenFlags, so the rows using it add one fault at a time
// to a minimal open.
constexpr std::uint32_t kOpenTypeFlags = MCI_OPEN_TYPE | MCI_OPEN_TYPE_ID;
constexpr std::uint32_t kStatusFlags = MCI_STATUS_ITEM | MCI_WAIT;
constexpr std::uint32_t kPlayFlags = MCI_FROM | MCI_TO;

// Several play rows sit right at a limit. The lead-out is at 150 + 12 * 4500 = 54150. Track 12
// starts at 49650, so an end of 1:00:01 into it is 54151, one frame too far. Disc position
// 12:02:00 is 54150 itself, which is refused as a start although the play rows below accept it as
// an end. 0:01:74 is frame 149, one before track 1.
INSTANTIATE_TEST_SUITE_P(
    Commands, MciLayerRefuses,
    ::testing::Values(
        MalformedCase{"OpenWithoutType", MCI_OPEN, MCI_OPEN_SHAREABLE, Block::OpenById,
                      MCI_DEVTYPE_CD_AUDIO, 0, false, false, MCIERR_MISSING_PARAMETER},
        MalformedCase{"OpenWithoutBlock", MCI_OPEN, kOpenTypeFlags, Block::None, 0, 0, false, false,
                      MCIERR_NULL_PARAMETER_BLOCK},
        MalformedCase{"OpenOfAnotherDeviceType", MCI_OPEN, kOpenTypeFlags, Block::OpenById, 0x0201,
                      0, false, false, MCIERR_INVALID_DEVICE_NAME},
        MalformedCase{"OpenOfASecondCdDrive", MCI_OPEN, kOpenTypeFlags, Block::OpenById, 0x00010204,
                      0, false, false, MCIERR_INVALID_DEVICE_NAME},
        MalformedCase{"OpenWithUnknownFlag", MCI_OPEN, kOpenTypeFlags | 0x00010000, Block::OpenById,
                      MCI_DEVTYPE_CD_AUDIO, 0, false, false, MCIERR_UNRECOGNIZED_KEYWORD},
        MalformedCase{
            "OpenWithFlagBeyond32Bits", MCI_OPEN,
            kOpenTypeFlags | (sizeof(std::uintptr_t) > 4 ? std::uintptr_t{1} << 40 : 0x10000u),
            Block::OpenById, MCI_DEVTYPE_CD_AUDIO, 0, false, false, MCIERR_UNRECOGNIZED_KEYWORD},
        MalformedCase{"StatusWithoutItemFlag", MCI_STATUS, MCI_WAIT, Block::Status,
                      MCI_STATUS_NUMBER_OF_TRACKS, 0, true, false, MCIERR_MISSING_PARAMETER},
        MalformedCase{"StatusWithoutBlock", MCI_STATUS, kStatusFlags, Block::None, 0, 0, true,
                      false, MCIERR_NULL_PARAMETER_BLOCK},
        MalformedCase{"StatusOfUnknownItem", MCI_STATUS, kStatusFlags, Block::Status, 99, 0, true,
                      false, MCIERR_UNSUPPORTED_FUNCTION},
        MalformedCase{"SetWithoutFlags", MCI_SET, 0, Block::Set, MCI_FORMAT_TMSF, 0, true, false,
                      MCIERR_MISSING_PARAMETER},
        MalformedCase{"SetBothDoorStates", MCI_SET, MCI_SET_DOOR_OPEN | MCI_SET_DOOR_CLOSED,
                      Block::None, 0, 0, true, false, MCIERR_FLAGS_NOT_COMPATIBLE},
        MalformedCase{"SetUnknownTimeFormat", MCI_SET, MCI_SET_TIME_FORMAT | MCI_SET_DOOR_OPEN,
                      Block::Set, 5, 0, true, false, MCIERR_BAD_TIME_FORMAT},
        MalformedCase{"SetTimeFormatWithoutBlock", MCI_SET, MCI_SET_TIME_FORMAT, Block::None, 0, 0,
                      true, false, MCIERR_NULL_PARAMETER_BLOCK},
        MalformedCase{"PlayWaitingForItsEnd", MCI_PLAY, kPlayFlags | MCI_WAIT, Block::Play,
                      MakeTmsf(1, 0, 0, 0), MakeTmsf(2, 0, 0, 0), true, true,
                      MCIERR_UNRECOGNIZED_KEYWORD},
        MalformedCase{"PlayWithoutBlock", MCI_PLAY, MCI_FROM, Block::None, 0, 0, true, true,
                      MCIERR_NULL_PARAMETER_BLOCK},
        MalformedCase{"PlayFromTrackZero", MCI_PLAY, kPlayFlags, Block::Play, MakeTmsf(0, 0, 0, 0),
                      MakeTmsf(2, 0, 0, 0), true, true, MCIERR_OUTOFRANGE},
        MalformedCase{"PlayPastTheLastTrack", MCI_PLAY, kPlayFlags, Block::Play,
                      MakeTmsf(13, 0, 0, 0), MakeTmsf(13, 0, 0, 0), true, true, MCIERR_OUTOFRANGE},
        MalformedCase{"PlayToTrackPastTheLast", MCI_PLAY, kPlayFlags, Block::Play,
                      MakeTmsf(12, 0, 0, 0), MakeTmsf(13, 0, 0, 0), true, true, MCIERR_OUTOFRANGE},
        MalformedCase{"PlayBackwards", MCI_PLAY, kPlayFlags, Block::Play, MakeTmsf(5, 0, 0, 0),
                      MakeTmsf(3, 0, 0, 0), true, true, MCIERR_OUTOFRANGE},
        MalformedCase{"PlayWithSixtySeconds", MCI_PLAY, MCI_FROM, Block::Play,
                      MakeTmsf(2, 0, 60, 0), 0, true, true, MCIERR_OUTOFRANGE},
        MalformedCase{"PlayWithSeventyFiveFrames", MCI_PLAY, MCI_FROM, Block::Play,
                      MakeTmsf(2, 0, 0, 75), 0, true, true, MCIERR_OUTOFRANGE},
        MalformedCase{"PlayToOffsetPastTheLeadOut", MCI_PLAY, kPlayFlags, Block::Play,
                      MakeTmsf(12, 0, 0, 0), MakeTmsf(12, 1, 0, 1), true, true, MCIERR_OUTOFRANGE},
        MalformedCase{"PlayFromTheLeadOutInMinutes", MCI_PLAY, MCI_FROM, Block::Play,
                      MakeMsf(12, 2, 0), 0, true, false, MCIERR_OUTOFRANGE},
        MalformedCase{"PlayFromBeforeTheFirstTrack", MCI_PLAY, MCI_FROM, Block::Play,
                      MakeMsf(0, 1, 74), 0, true, false, MCIERR_OUTOFRANGE},
        MalformedCase{"UnknownCommand", 0x0999, 0, Block::None, 0, 0, true, false,
                      MCIERR_UNRECOGNIZED_COMMAND},
        MalformedCase{"StopOfAnUnopenedDevice", MCI_STOP, 0, Block::None, 0, 0, false, false,
                      MCIERR_INVALID_DEVICE_ID},
        MalformedCase{"EjectOfAnUnopenedDevice", MCI_SET, MCI_SET_DOOR_OPEN, Block::None, 0, 0,
                      false, false, MCIERR_INVALID_DEVICE_ID},
        MalformedCase{"CloseOfDeviceZero", MCI_CLOSE, 0, Block::None, 0, 0, false, false,
                      MCIERR_INVALID_DEVICE_ID}),
    [](const ::testing::TestParamInfo<MalformedCase>& info) { return info.param.name; });

// ---- Play positions -------------------------------------------------------------

struct PlayCase {
  // Forms part of the test's name, under the same rules as the name in MalformedCase.
  const char* name;
  // False keeps the format a fresh open starts with, in which positions are read as MakeMsf
  // values.
  bool inTrackFormat;
  // Decides which of `from` and `to` count; the row without MCI_TO plays to the lead-out.
  std::uint32_t flags;
  std::uint32_t from;
  std::uint32_t to;
  // Absolute disc frame, on which the drive must stand as soon as the play command returns.
  std::int64_t expectedStart;
  std::int64_t expectedEnd;  // first frame not played
};

void PrintTo(const PlayCase& row, std::ostream* out) { *out << row.name; }

// Combines the fixture with the row parameter, so each row runs on its own new drive.
class MciLayerPlays : public MciLayer, public ::testing::WithParamInterface<PlayCase> {};

// Checks a range from both ends: the start directly after the command, and the end by letting the
// clock run until the drive stops by itself.
TEST_P(MciLayerPlays, FromAndToPositionsAsDiscFrames) {
  const PlayCase& row = GetParam();
  const DeviceId id = OpenCd();
  if (row.inTrackFormat) {
    ASSERT_EQ(SetTimeFormat(id, MCI_FORMAT_TMSF), 0u);
  }
  MciPlayParameters play{};
  play.from = row.from;
  play.to = row.to;
  ASSERT_EQ(mciSendCommandA(id, MCI_PLAY, row.flags, AddressOf(play)), 0u);
  EXPECT_EQ(drive->State(), SimulatedDrive::PlayState::Playing);
  EXPECT_EQ(drive->Position().frame, row.expectedStart);

  // Long enough for any range of the disc: the play stops on its last frame.
  drive->AdvanceClock(std::chrono::hours(24));
  EXPECT_EQ(drive->State(), SimulatedDrive::PlayState::Stopped);
  // The end is exclusive while the drive rests on the last frame it played. For OneWholeTrack the
  // end is Track(4) = 13650, so the drive stops on 13649.
  EXPECT_EQ(drive->Position().frame, row.expectedEnd - 1);
  mciSendCommandA(id, MCI_CLOSE, 0, 0);
}

// First frame of a track on the 12-track disc, counted from 1: Track(1) is 150 and Track(3) is
// 9150. Track(13) doesn't exist as a track but gives the lead-out, 54150.
constexpr std::int64_t Track(std::uint32_t track) { return 150 + (track - 1) * 60 * 75; }

// In track format an end with a zero offset includes the whole named track: 2 to 4 ends at
// Track(5). An end with an offset is taken exactly, so track 2 at 0:30:00 ends at 4650 + 2250 =
// 6900. An offset may run beyond its track: 1:00:01 into track 2 is 4650 + 4501 = 9151, one frame
// into track 3. Disc positions are exact ends too.
INSTANTIATE_TEST_SUITE_P(
    Positions, MciLayerPlays,
    ::testing::Values(PlayCase{"OneWholeTrack", true, kPlayFlags, MakeTmsf(3, 0, 0, 0),
                               MakeTmsf(3, 0, 0, 0), Track(3), Track(4)},
                      PlayCase{"ThroughTheLastNamedTrack", true, kPlayFlags, MakeTmsf(2, 0, 0, 0),
                               MakeTmsf(4, 0, 0, 0), Track(2), Track(5)},
                      PlayCase{"ThroughTheLastTrackOfTheDisc", true, kPlayFlags,
                               MakeTmsf(11, 0, 0, 0), MakeTmsf(12, 0, 0, 0), Track(11), Track(13)},
                      PlayCase{"OffsetsWithinTracks", true, kPlayFlags, MakeTmsf(2, 0, 10, 5),
                               MakeTmsf(2, 0, 30, 0), Track(2) + 10 * 75 + 5, Track(2) + 30 * 75},
                      PlayCase{"MinuteOffsetIntoTheNextTrack", true, kPlayFlags,
                               MakeTmsf(2, 0, 0, 0), MakeTmsf(2, 1, 0, 1), Track(2), Track(3) + 1},
                      PlayCase{"WithoutEndToTheLeadOut", true, MCI_FROM, MakeTmsf(12, 0, 0, 0), 0,
                               Track(12), Track(13)},
                      PlayCase{"DiscPositionsWhenNoFormatWasSet", false, kPlayFlags,
                               MakeMsf(0, 2, 0), MakeMsf(1, 0, 0), 150, 60 * 75},
                      PlayCase{"DiscPositionToTheLeadOut", false, kPlayFlags, MakeMsf(11, 0, 0),
                               MakeMsf(12, 2, 0), 11 * 60 * 75, Track(13)}),
    [](const ::testing::TestParamInfo<PlayCase>& info) { return info.param.name; });

// ---- Screening ------------------------------------------------------------------

TEST_F(MciLayer, ShowsEveryReceivedCommandToTheDriveWithItsParameters) {
  const DeviceId id = OpenCd();
  // The result goes unchecked here and in the commands below, because this test is about what
  // reaches the log, not about the answers.
  SetTimeFormat(id, MCI_FORMAT_TMSF);
  MciPlayParameters play{};
  play.from = MakeTmsf(4, 0, 0, 0);
  play.to = MakeTmsf(6, 0, 0, 0);
  mciSendCommandA(id, MCI_PLAY, kPlayFlags, AddressOf(play));
  // An unknown command is refused, yet it must still appear in the log.
  mciSendCommandA(id, 0x0999, 0, 0);
  mciSendCommandA(id, MCI_CLOSE, 0, 0);
  // Sent after the close on purpose: the id is no longer valid, but the command must be recorded
  // all the same.
  mciSendCommandA(id, MCI_STOP, 0, 0);

  const std::vector<CommandRecord> log = drive->Log();
  // Open, set, play, the unknown command, close and stop make six, in the order sent. The refused
  // ones count too, so the drive has to be shown a command before the layer validates it.
  ASSERT_EQ(log.size(), 6u);
  EXPECT_EQ(log[0].command, MCI_OPEN);
  EXPECT_EQ(log[0].deviceType, MCI_DEVTYPE_CD_AUDIO);
  EXPECT_EQ(log[0].flags, kOpenFlags);
  EXPECT_EQ(log[1].command, MCI_SET);
  EXPECT_EQ(log[1].timeFormat, MCI_FORMAT_TMSF);
  EXPECT_EQ(log[2].command, MCI_PLAY);
  EXPECT_EQ(log[2].from, MakeTmsf(4, 0, 0, 0));
  EXPECT_EQ(log[2].to, MakeTmsf(6, 0, 0, 0));
  EXPECT_EQ(log[3].command, 0x0999u);
  EXPECT_EQ(log[4].command, MCI_CLOSE);
  EXPECT_EQ(log[5].command, MCI_STOP);
  for (const CommandRecord& record : log) {
    // An open is sent before the device has an id, so it is left out of the comparison.
    if (record.command != MCI_OPEN) {
      EXPECT_EQ(record.deviceId, id);
    }
  }
}

TEST_F(MciLayer, InjectedFaultRefusesOnlyMatchingCommandsForItsCount) {
  // The fault is limited to status queries for the current track and lasts for two refusals. It is
  // set before the open, which doesn't match and so goes through.
  drive->InjectFault({MCI_STATUS, MCI_STATUS_ITEM, MCI_STATUS_CURRENT_TRACK, MCIERR_HARDWARE, 2});
  const DeviceId id = OpenCd();
  std::uintptr_t value = 0;
  // A query for another item succeeds and must not use up one of the two refusals.
  EXPECT_EQ(Status(id, MCI_STATUS_NUMBER_OF_TRACKS, value), 0u);
  EXPECT_EQ(Status(id, MCI_STATUS_CURRENT_TRACK, value), MCIERR_HARDWARE);
  EXPECT_EQ(Status(id, MCI_STATUS_CURRENT_TRACK, value), MCIERR_HARDWARE);
  // The count is spent, so the third matching query gets the real answer again.
  EXPECT_EQ(Status(id, MCI_STATUS_CURRENT_TRACK, value), 0u);
  EXPECT_EQ(value, 1u);
  mciSendCommandA(id, MCI_CLOSE, 0, 0);
}

TEST_F(MciLayer, RefusedOpenLeavesNoDeviceOpen) {
  // The zeros for flags and item don't narrow the match: the open below carries kOpenFlags and is
  // refused nonetheless.
  drive->InjectFault({MCI_OPEN, 0, 0, MCIERR_HARDWARE, 1});
  DeviceId id = 0;
  EXPECT_EQ(OpenByTypeId(MCI_DEVTYPE_CD_AUDIO, kOpenFlags, id), MCIERR_HARDWARE);
  EXPECT_EQ(id, 0u);
  // The refusal has to come before the drive counts the device as open, otherwise a failed open
  // would leave a device that no caller has an id to close.
  EXPECT_EQ(drive->OpenCount(), 0);
}

// ---- Drives the setting names ------------------------------------------------

class MciLayerWithoutDrive : public ::testing::TestWithParam<const char*> {};

// Does not build on MciLayer, whose SetUp requires a simulated drive, while these settings must
// not produce one.
TEST_P(MciLayerWithoutDrive, OpenFailsForASettingThatNamesNoDrive) {
  // Also drops the drive kept from an earlier test; without that the open could still reach a
  // working one.
  testing::ConfigureDrive(GetParam());
  DeviceId id = 0;
  const MciError error = OpenByTypeId(MCI_DEVTYPE_CD_AUDIO, kOpenFlags, id);
  EXPECT_EQ(id, 0u);
#ifdef _WIN32
  // A device path is the system's MCI there, which answers with its own code.
  if (std::strncmp(GetParam(), "sim:", 4) != 0) {
    EXPECT_NE(error, 0u);
    return;
  }
#endif
  EXPECT_EQ(error, MCIERR_INVALID_DEVICE_NAME);
}

// Covers missing, zero, non-numeric and signed numbers, trailing characters, a surplus third
// field, and values that are too large. The twenty nines exceed even 64 bits, so parsing must
// notice overflow instead of wrapping to a usable number. The last entry is a path and not a
// simulated drive.
INSTANTIATE_TEST_SUITE_P(Settings, MciLayerWithoutDrive,
                         ::testing::Values("sim:", "sim:0", "sim:abc", "sim:12:", "sim:12:0",
                                           "sim:-3", "sim:+3", "sim:12x", "sim:12:60:1",
                                           "sim:100000", "sim:12:3601", "sim:99999999999999999999",
                                           testing::kAbsentDevicePath));

// Complements the absent path above: here the file exists, so the refusal has to come from its not
// being a CD drive.
TEST(MciLayerOnAPath, OpenFailsForAFileThatIsNoCdDrive) {
  // A writable array, because mkstemp replaces the X characters in place with the name it chose.
  char path[] = "/tmp/bw-cd-not-a-drive-XXXXXX";
  const int descriptor = ::mkstemp(path);
  ASSERT_GE(descriptor, 0);
  testing::ConfigureDrive(path);
  DeviceId id = 0;
  const MciError error = OpenByTypeId(MCI_DEVTYPE_CD_AUDIO, kOpenFlags, id);
#ifdef _WIN32
  EXPECT_NE(error, 0u) << "the system's MCI has no drive there";
#else
  // The same code as for a path that doesn't exist, so a caller can't tell the two cases apart by
  // the error.
  EXPECT_EQ(error, MCIERR_INVALID_DEVICE_NAME);
#endif
  EXPECT_EQ(id, 0u);
  ::close(descriptor);
  // The checks after the file's creation are EXPECTs, so a failing one doesn't return early and
  // leave the file behind.
  std::remove(path);
}

// ---- Parameter blocks -------------------------------------------------------------

// Field order and widths as the CD player fills them: 32-bit ids, items,
// formats and positions; callback and returned value are pointer-sized, so
// their offsets are counted in sizeof(void*).
TEST(MciParameterBlocks, KeepTheirFieldOrderAndWidths) {
  // Each block starts with a pointer-sized callback, so the next field lies at this offset: 8 on a
  // 64-bit build, 4 on a 32-bit one.
  constexpr std::size_t kPointer = sizeof(void*);
  EXPECT_EQ(offsetof(MciOpenParameters, deviceId), kPointer);
  EXPECT_EQ(sizeof(MciOpenParameters::deviceId), 4u);
  // Only the order is checked from here on, since padding may follow the 4-byte id: with 8-byte
  // pointers deviceType moves from offset 12 to 16.
  EXPECT_LT(offsetof(MciOpenParameters, deviceId), offsetof(MciOpenParameters, deviceType));
  EXPECT_LT(offsetof(MciOpenParameters, deviceType), offsetof(MciOpenParameters, elementName));
  EXPECT_LT(offsetof(MciOpenParameters, elementName), offsetof(MciOpenParameters, alias));

  EXPECT_EQ(offsetof(MciStatusParameters, returnedValue), kPointer);
  // On a 64-bit build the item is at 16 and the track at 20, directly behind one another without
  // padding.
  EXPECT_EQ(offsetof(MciStatusParameters, item), 2 * kPointer);
  EXPECT_EQ(offsetof(MciStatusParameters, track), 2 * kPointer + 4);
  EXPECT_EQ(sizeof(MciStatusParameters::item), 4u);

  EXPECT_EQ(offsetof(MciSetParameters, timeFormat), kPointer);
  EXPECT_EQ(offsetof(MciSetParameters, audio), kPointer + 4);
  EXPECT_EQ(offsetof(MciPlayParameters, from), kPointer);
  EXPECT_EQ(offsetof(MciPlayParameters, to), kPointer + 4);
  // The generic block is the callback and nothing else.
  EXPECT_EQ(sizeof(MciGenericParameters), kPointer);
}

TEST(MciPositions, PackOneByteEachWithTheFirstFieldLowest) {
  EXPECT_EQ(MakeTmsf(3, 0, 0, 0), 3u);
  // A field wider than a byte is cut to its low 8 bits, so 0x104 becomes 4 and can't spill into
  // the minutes next to it.
  EXPECT_EQ(MakeTmsf(0x104, 0, 0, 0), 4u);
  EXPECT_EQ(MakeTmsf(1, 2, 3, 4), 0x04030201u);
  // Three fields fill the low three bytes and the top byte stays zero.
  EXPECT_EQ(MakeMsf(1, 2, 3), 0x030201u);
}

// ---- Error texts ----------------------------------------------------------------

class MciErrorText : public ::testing::TestWithParam<MciError> {};

TEST_P(MciErrorText, KnownCodeHasItsOwnText) {
  char text[128];
  // Fills the buffer with a non-zero byte, so the terminator that strlen finds must have been
  // written by the call.
  std::memset(text, 'x', sizeof text);
  ASSERT_TRUE(mciGetErrorStringA(GetParam(), text, sizeof text));
  const std::size_t length = std::strlen(text);
  EXPECT_GT(length, 0u);
  EXPECT_LT(length, sizeof text);
}

// The same codes are listed again in DifferFromCodeToCode; a new code belongs in both lists.
INSTANTIATE_TEST_SUITE_P(Codes, MciErrorText,
                         ::testing::Values(MCIERR_INVALID_DEVICE_ID, MCIERR_UNRECOGNIZED_KEYWORD,
                                           MCIERR_UNRECOGNIZED_COMMAND, MCIERR_HARDWARE,
                                           MCIERR_INVALID_DEVICE_NAME, MCIERR_OUT_OF_MEMORY,
                                           MCIERR_MISSING_PARAMETER, MCIERR_UNSUPPORTED_FUNCTION,
                                           MCIERR_DEVICE_NOT_READY, MCIERR_OUTOFRANGE,
                                           MCIERR_FLAGS_NOT_COMPATIBLE, MCIERR_BAD_TIME_FORMAT,
                                           MCIERR_NULL_PARAMETER_BLOCK));

// Collects the texts in a set, which drops duplicates: if two codes shared a text, the set would
// end up smaller than the list of codes.
TEST(MciErrorTexts, DifferFromCodeToCode) {
  std::set<std::string> texts;
  const MciError codes[] = {MCIERR_INVALID_DEVICE_ID,    MCIERR_UNRECOGNIZED_KEYWORD,
                            MCIERR_UNRECOGNIZED_COMMAND, MCIERR_HARDWARE,
                            MCIERR_INVALID_DEVICE_NAME,  MCIERR_OUT_OF_MEMORY,
                            MCIERR_MISSING_PARAMETER,    MCIERR_UNSUPPORTED_FUNCTION,
                            MCIERR_DEVICE_NOT_READY,     MCIERR_OUTOFRANGE,
                            MCIERR_FLAGS_NOT_COMPATIBLE, MCIERR_BAD_TIME_FORMAT,
                            MCIERR_NULL_PARAMETER_BLOCK};
  for (MciError code : codes) {
    char text[128];
    ASSERT_TRUE(mciGetErrorStringA(code, text, sizeof text));
    texts.insert(text);
  }
  EXPECT_EQ(texts.size(), std::size(codes));
}

TEST(MciErrorTexts, UnknownCodeGivesFalseAndAnEmptyText) {
  // Includes 0, the value that means success elsewhere in these tests; it has no text either.
  for (MciError code : {0u, 255u, 999u, 0xFFFFFFFFu}) {
    // Starts with visible content, so an empty string afterwards proves that the call cleared the
    // buffer.
    char text[16] = "unchanged";
    EXPECT_FALSE(mciGetErrorStringA(code, text, sizeof text)) << code;
    EXPECT_STREQ(text, "") << code;
  }
}

TEST(MciErrorTexts, TextIsCutToTheBufferAndStaysTerminated) {
  char full[128];
  ASSERT_TRUE(mciGetErrorStringA(MCIERR_HARDWARE, full, sizeof full));
  // Nine bytes leave room for eight characters and the terminator, hence the comparison with the
  // first eight of the full text. Cutting still counts as success, so the return value doesn't
  // tell a caller that text was lost.
  char shortText[9];
  std::memset(shortText, 'x', sizeof shortText);
  ASSERT_TRUE(mciGetErrorStringA(MCIERR_HARDWARE, shortText, sizeof shortText));
  EXPECT_EQ(std::string(shortText), std::string(full, 8));
}

// With a size of 0 there is no room even for a terminator, so the buffer must stay as it was,
// unlike the unknown-code case, which empties it. A null buffer has to be refused whatever size is
// claimed for it.
TEST(MciErrorTexts, NoBufferOrNoRoomGivesFalseWithoutWriting) {
  char text[4] = "abc";
  EXPECT_FALSE(mciGetErrorStringA(MCIERR_HARDWARE, text, 0));
  EXPECT_STREQ(text, "abc");
  EXPECT_FALSE(mciGetErrorStringA(MCIERR_HARDWARE, nullptr, 128));
}

}  // namespace
}  // namespace mci
}  // namespace bw
