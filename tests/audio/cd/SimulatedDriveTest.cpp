// The simulated drive itself: the settings it accepts, its disc layout, the
// play state against a hand-driven clock, the tray, and its bounded log.
#include <gtest/gtest.h>

#include <chrono>
#include <ostream>
#include <string>

#include "CdTestSupport.h"

namespace bw {
namespace mci {
namespace {

using namespace std::chrono_literals;
using testing::TrackStartFrame;
using PlayState = SimulatedDrive::PlayState;

// Builds simulated drives from short text settings and checks their answers directly, with no
// player above them. The parameterized tests take one row at a time: a setting row gives the disc
// to expect, an elapsed row the time to let pass and the state it must lead to. The clock fixture
// hands its tests a fresh drive of five 60-second tracks whose time moves when a test advances it,
// so positions can be compared to the exact frame. Positions count frames across the whole disc,
// and a play range excludes its end frame.
struct SettingCase {
  const char* description;
  std::uint32_t trackCount;
  std::uint32_t secondsPerTrack;
};

// GoogleTest finds this by argument type and uses it to show the row in messages; without it a
// failing row would appear as raw bytes.
void PrintTo(const SettingCase& row, std::ostream* out) { *out << '"' << row.description << '"'; }

class SimulatedDriveSetting : public ::testing::TestWithParam<SettingCase> {};

TEST_P(SimulatedDriveSetting, GivesTheDiscItDescribes) {
  const SettingCase& row = GetParam();
  std::shared_ptr<Drive> drive = MakeSimulatedDrive(row.description);
  ASSERT_NE(drive, nullptr);
  std::uint32_t first = 0, last = 0;
  ASSERT_EQ(drive->ReadTrackRange(first, last), 0u);
  EXPECT_EQ(first, 1u);
  EXPECT_EQ(last, row.trackCount);
  std::int64_t start = 0, leadOut = 0;
  ASSERT_EQ(drive->ReadTrackStart(1, start), 0u);
  EXPECT_EQ(start, SimulatedDrive::kFirstTrackStart);
  // One past the last track is a valid question and answers with the lead-out, the frame where the
  // last track ends. Two past it, like track 0, is out of range.
  ASSERT_EQ(drive->ReadTrackStart(row.trackCount + 1, leadOut), 0u);
  // Widening the first factor makes the whole product 64-bit. The 99999:3600 row needs that:
  // 359,996,400 seconds of CD frames, at 75 a second, do not fit in 32 bits.
  EXPECT_EQ(leadOut, SimulatedDrive::kFirstTrackStart +
                         std::int64_t{row.trackCount} * row.secondsPerTrack * kFramesPerSecond);
  EXPECT_EQ(drive->ReadTrackStart(row.trackCount + 2, leadOut), MCIERR_OUTOFRANGE);
  EXPECT_EQ(drive->ReadTrackStart(0, start), MCIERR_OUTOFRANGE);
}

// A setting is a track count, optionally followed by a colon and the seconds per track; without
// the second part the default length applies. Leading zeros are plain decimal, so 007:030 is 7
// tracks of 30 seconds.
INSTANTIATE_TEST_SUITE_P(
    Descriptions, SimulatedDriveSetting,
    ::testing::Values(SettingCase{"1", 1, SimulatedDrive::kDefaultSecondsPerTrack},
                      SettingCase{"12", 12, SimulatedDrive::kDefaultSecondsPerTrack},
                      SettingCase{"120", 120, SimulatedDrive::kDefaultSecondsPerTrack},
                      SettingCase{"99999:3600", 99999, 3600}, SettingCase{"5:1", 5, 1},
                      SettingCase{"007:030", 7, 30}));

TEST(SimulatedDriveSettings, KeepTheSameDriveWhileTheSettingStays) {
  testing::ConfigureDrive("sim:4");
  std::shared_ptr<Drive> first = ConfiguredDrive();
  EXPECT_EQ(ConfiguredDrive(), first);
  testing::ConfigureDrive("sim:5");
  std::shared_ptr<Drive> second = ConfiguredDrive();
  // The first drive is still held here, so the new one cannot reuse its address and the comparison
  // really tells two objects apart.
  EXPECT_NE(second, first);
  std::uint32_t firstTrack = 0, lastTrack = 0;
  ASSERT_EQ(second->ReadTrackRange(firstTrack, lastTrack), 0u);
  EXPECT_EQ(lastTrack, 5u);
}

// A failed assertion in SetUp keeps the test body from running, so the bodies can use the drive
// without a null check of their own.
class SimulatedDriveClock : public ::testing::Test {
 protected:
  void SetUp() override {
    drive = std::dynamic_pointer_cast<SimulatedDrive>(MakeSimulatedDrive("5:60"));
    ASSERT_NE(drive, nullptr);
    drive->UseManualClock();
  }
  std::shared_ptr<SimulatedDrive> drive;
};

struct ElapsedCase {
  std::int64_t milliseconds;
  std::uint32_t track;
  PlayState state;
};

void PrintTo(const ElapsedCase& row, std::ostream* out) { *out << row.milliseconds << " ms"; }

// WithParamInterface adds the rows to the existing fixture; TestWithParam would bring in a second
// Test base.
class SimulatedDrivePlaying : public SimulatedDriveClock,
                              public ::testing::WithParamInterface<ElapsedCase> {};

// Tracks 2 to 4 of 60 seconds each are played.
TEST_P(SimulatedDrivePlaying, PositionAdvancesWithTheClockAndStopsAtTheEnd) {
  const ElapsedCase& row = GetParam();
  // The end is the first frame of track 5, which is itself not played: three tracks of 60 seconds
  // give 180,000 ms of play.
  ASSERT_EQ(drive->Play(TrackStartFrame(2, 60), TrackStartFrame(5, 60)), 0u);
  drive->AdvanceClock(std::chrono::milliseconds(row.milliseconds));
  DrivePosition position;
  ASSERT_EQ(drive->ReadPosition(position), 0u);
  EXPECT_EQ(position.track, row.track);
  EXPECT_EQ(drive->State(), row.state);
  // While playing, the frame is the start plus the elapsed time, rounded down to a whole frame.
  // After the end it rests one frame before the end, which is why the position still reads track 4
  // and not 5, however much later it is asked for.
  const std::int64_t expectedFrame =
      row.state == PlayState::Playing
          ? TrackStartFrame(2, 60) + row.milliseconds * kFramesPerSecond / 1000
          : TrackStartFrame(5, 60) - 1;
  EXPECT_EQ(position.frame, expectedFrame);
}

// The rows sit on both sides of each change: 59999 ms is still track 2 and 60000 ms is track 3;
// 179986 ms still plays and 180000 ms has stopped.
INSTANTIATE_TEST_SUITE_P(Elapsed, SimulatedDrivePlaying,
                         ::testing::Values(ElapsedCase{0, 2, PlayState::Playing},
                                           ElapsedCase{59999, 2, PlayState::Playing},
                                           ElapsedCase{60000, 3, PlayState::Playing},
                                           ElapsedCase{179986, 4, PlayState::Playing},
                                           ElapsedCase{180000, 4, PlayState::Stopped},
                                           ElapsedCase{3600000, 4, PlayState::Stopped}));

// The range lasts 60 seconds. 30 are played, the 100 paused ones do not count, then 10 and 20 more
// reach the end exactly. Had the pause counted, the drive would have stopped long before the
// resume.
TEST_F(SimulatedDriveClock, PauseHoldsThePositionAndResumeGoesOnToTheSameEnd) {
  ASSERT_EQ(drive->Play(TrackStartFrame(2, 60), TrackStartFrame(3, 60)), 0u);
  drive->AdvanceClock(30s);
  ASSERT_EQ(drive->Pause(), 0u);
  const std::int64_t pausedAt = drive->Position().frame;
  EXPECT_EQ(pausedAt, TrackStartFrame(2, 60) + 30 * kFramesPerSecond);
  drive->AdvanceClock(100s);
  EXPECT_EQ(drive->State(), PlayState::Paused);
  EXPECT_EQ(drive->Position().frame, pausedAt);

  ASSERT_EQ(drive->Resume(), 0u);
  drive->AdvanceClock(10s);
  EXPECT_EQ(drive->State(), PlayState::Playing);
  EXPECT_EQ(drive->Position().frame, pausedAt + 10 * kFramesPerSecond);
  drive->AdvanceClock(20s);
  EXPECT_EQ(drive->State(), PlayState::Stopped);
  EXPECT_EQ(drive->Position().track, 2u);
}

TEST_F(SimulatedDriveClock, ResumeWithoutPauseDoesNotRestartAStoppedDrive) {
  ASSERT_EQ(drive->Play(TrackStartFrame(2, 60), TrackStartFrame(3, 60)), 0u);
  drive->AdvanceClock(5s);
  ASSERT_EQ(drive->Stop(), 0u);
  // Resume reports success on a stopped drive but changes nothing: the position stays 5 seconds
  // into track 2 while the clock runs on.
  ASSERT_EQ(drive->Resume(), 0u);
  drive->AdvanceClock(5s);
  EXPECT_EQ(drive->State(), PlayState::Stopped);
  EXPECT_EQ(drive->Position().frame, TrackStartFrame(2, 60) + 5 * kFramesPerSecond);
}

// Play starts in track 4 so that the return to track 1 after closing the tray can be seen. While
// the tray is open, position, play and pause are refused as not ready, yet the state can still be
// read.
TEST_F(SimulatedDriveClock, EjectStopsAndRetractReturnsToTheFirstTrack) {
  ASSERT_EQ(drive->Play(TrackStartFrame(4, 60), TrackStartFrame(5, 60)), 0u);
  ASSERT_EQ(drive->OpenTray(), 0u);
  EXPECT_TRUE(drive->TrayIsOpen());
  EXPECT_EQ(drive->State(), PlayState::Stopped);
  DrivePosition position;
  EXPECT_EQ(drive->ReadPosition(position), MCIERR_DEVICE_NOT_READY);
  EXPECT_EQ(drive->Play(TrackStartFrame(1, 60), TrackStartFrame(2, 60)), MCIERR_DEVICE_NOT_READY);
  EXPECT_EQ(drive->Pause(), MCIERR_DEVICE_NOT_READY);

  ASSERT_EQ(drive->CloseTray(), 0u);
  EXPECT_FALSE(drive->TrayIsOpen());
  ASSERT_EQ(drive->ReadPosition(position), 0u);
  EXPECT_EQ(position.track, 1u);
  EXPECT_EQ(position.frame, SimulatedDrive::kFirstTrackStart);
}

// On five tracks, the start of track 6 is the lead-out. The first two ranges miss the disc by a
// single frame at either end; the third lies on the disc but is empty, as its start equals its
// end. None of them may leave the drive playing.
TEST_F(SimulatedDriveClock, RefusesRangesOutsideTheDisc) {
  const std::int64_t leadOut = TrackStartFrame(6, 60);
  EXPECT_EQ(drive->Play(SimulatedDrive::kFirstTrackStart - 1, leadOut), MCIERR_OUTOFRANGE);
  EXPECT_EQ(drive->Play(SimulatedDrive::kFirstTrackStart, leadOut + 1), MCIERR_OUTOFRANGE);
  EXPECT_EQ(drive->Play(leadOut - 10, leadOut - 10), MCIERR_OUTOFRANGE);
  EXPECT_EQ(drive->State(), PlayState::Stopped);
}

TEST_F(SimulatedDriveClock, LoadedDiscReplacesTheLayoutAndStopsPlay) {
  ASSERT_EQ(drive->Play(TrackStartFrame(2, 60), TrackStartFrame(3, 60)), 0u);
  // The disc is changed during play, so the old range must not go on over the new layout. Track 2
  // now starts after 30 seconds instead of 60.
  drive->LoadDisc(9, 30);
  EXPECT_EQ(drive->State(), PlayState::Stopped);
  std::uint32_t first = 0, last = 0;
  ASSERT_EQ(drive->ReadTrackRange(first, last), 0u);
  EXPECT_EQ(last, 9u);
  std::int64_t start = 0;
  ASSERT_EQ(drive->ReadTrackStart(2, start), 0u);
  EXPECT_EQ(start, TrackStartFrame(2, 30));
}

TEST_F(SimulatedDriveClock, LogKeepsOnlyTheMostRecentCommands) {
  const std::size_t sent = SimulatedDrive::kLogCapacity + 100;
  for (std::size_t index = 0; index < sent; ++index) {
    CommandRecord record;
    record.command = MCI_STOP;
    // The device id serves as a serial number, showing which records survive. With 100 more than
    // the capacity, ids 0 to 99 drop out and the oldest one left is 100.
    record.deviceId = static_cast<DeviceId>(index);
    drive->Screen(record);
  }
  const std::vector<CommandRecord> log = drive->Log();
  ASSERT_EQ(log.size(), SimulatedDrive::kLogCapacity);
  EXPECT_EQ(log.front().deviceId, 100u);
  EXPECT_EQ(log.back().deviceId, sent - 1);
  drive->ClearLog();
  EXPECT_TRUE(drive->Log().empty());
}

TEST_F(SimulatedDriveClock, OpensAreCountedAndClosesNeverGoBelowZero) {
  ASSERT_EQ(drive->Open(), 0u);
  ASSERT_EQ(drive->Open(), 0u);
  EXPECT_EQ(drive->OpenCount(), 2);
  drive->Close();
  drive->Close();
  // One close more than there were opens: the count goes 2, 1, 0 and then stays at 0.
  drive->Close();
  EXPECT_EQ(drive->OpenCount(), 0);
}

}  // namespace
}  // namespace mci
}  // namespace bw
