// AudioCD on the simulated drive: the commands each member sends (read back
// from the drive's log), the track-count limit, the low byte of play
// positions, Next and Previous at the ends of the disc, the object without a
// drive, the exceptions with their messages, the retried set-up, and copies.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "CdTestSupport.h"
#include "PlayerWithoutDrive.h"
#include "brindlewick/cd.h"

namespace bw {
namespace internal {
namespace {

using mci::CommandRecord;
using mci::SimulatedDrive;
using mci::testing::CommandSequence;
using mci::testing::RecordsOf;
using mci::testing::TrackStartFrame;
using mci::testing::UseSimulatedDrive;
using namespace std::chrono_literals;

// Runs AudioCD against a simulated drive and judges it by two things: the commands in the drive's
// log and the state the drive ends up in. The fixture installs the drive before a test builds its
// AudioCD, because the constructor already sends the set-up commands. Most tests then clear the
// log, call a member and compare what was added. Injected faults make chosen commands fail, and
// their place before or after the construction decides whether the set-up or the later call is
// hit. Tables of rows feed the parameterized suites, and OpenCount shows that no device stays open
// between calls.
constexpr std::uint32_t kSecondsPerTrack = 60;
constexpr std::uint32_t kOpenFlags = 0x3100;
constexpr std::uint32_t kStatusFlags = 0x102;
constexpr std::uint32_t kPlayFlags = 0xC;

using Action = std::function<void(AudioCD&)>;

// A row for suites that only need a call and a readable test name.
struct NamedAction {
  const char* name;
  Action run;
};

// GoogleTest finds PrintTo by argument-dependent lookup and uses it for the parameter in its
// reports; without it the row would be printed as raw bytes.
void PrintTo(const NamedAction& row, std::ostream* out) { *out << row.name; }

class AudioCDTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Twelve tracks of 60 seconds. The length must agree with kSecondsPerTrack, from which the
    // expected start frames are computed.
    drive = UseSimulatedDrive("sim:12:60");
    ASSERT_NE(drive, nullptr);
  }

  // Leaves the drive's current track at `track`, stopped.
  void PutHeadOnTrack(std::uint32_t track) {
    // Talks to the drive directly, not through AudioCD, yet still leaves records in the log, so
    // callers clear the log afterwards. For track 12 the end is the frame where a track 13 would
    // start.
    ASSERT_EQ(drive->Play(TrackStartFrame(track, kSecondsPerTrack),
                          TrackStartFrame(track + 1, kSecondsPerTrack)),
              0u);
    ASSERT_EQ(drive->Stop(), 0u);
  }

  // Returns the positions as they were sent, packed and not as plain track numbers, so
  // expectations are built with Tmsf. A play the drive refuses is logged too and would be listed.
  std::vector<std::pair<std::uint32_t, std::uint32_t>> PlayedRanges() const {
    std::vector<std::pair<std::uint32_t, std::uint32_t>> ranges;
    for (const CommandRecord& play : RecordsOf(drive->Log(), mci::MCI_PLAY)) {
      ranges.emplace_back(play.from, play.to);
    }
    return ranges;
  }

  // Checks the three set-up records that start at index from and ignores what follows them, so a
  // member's own commands may come after. The size check returns early, before an index could run
  // past the log.
  void ExpectSetUpThen(const std::vector<CommandRecord>& log, std::size_t from) {
    ASSERT_GE(log.size(), from + 3);
    EXPECT_EQ(log[from].command, mci::MCI_OPEN);
    EXPECT_EQ(log[from + 1].command, mci::MCI_STATUS);
    EXPECT_EQ(log[from + 1].item, mci::MCI_STATUS_NUMBER_OF_TRACKS);
    EXPECT_EQ(log[from + 2].command, mci::MCI_CLOSE);
  }

  std::shared_ptr<SimulatedDrive> drive;
};

// Zero flags and item match a command whatever it carries; other values narrow the fault, for
// example to the one status query that asks for the current track. With times at 1 only the next
// matching command fails, while the default of -1 keeps refusing.
mci::SimulatedDrive::Fault Refuse(std::uint32_t command, std::uint32_t flags = 0,
                                  std::uint32_t item = 0, int times = -1) {
  return {command, flags, item, mci::MCIERR_HARDWARE, times};
}

// Matches no command: for rows where the drive itself refuses.
mci::SimulatedDrive::Fault NoFault() { return {}; }

// The start of a track: minute, second and frame are all zero.
std::uint32_t Tmsf(std::uint32_t track) { return mci::MakeTmsf(track, 0, 0, 0); }

TEST_F(AudioCDTest, SetUpOpensByTypeIdReadsTheTrackCountAndCloses) {
  AudioCD cd;
  // Copied while cd is still alive, because its destructor sends one more MCI_CLOSE.
  const std::vector<CommandRecord> log = drive->Log();
  ASSERT_EQ(CommandSequence(log),
            (std::vector<std::uint32_t>{mci::MCI_OPEN, mci::MCI_STATUS, mci::MCI_CLOSE}));
  // No device exists yet when the open is sent, so its id is 0; the status and close records must
  // then carry the same nonzero id.
  EXPECT_EQ(log[0].deviceId, 0u);
  EXPECT_EQ(log[0].flags, kOpenFlags);
  EXPECT_EQ(log[0].deviceType, 0x204u);
  EXPECT_EQ(log[1].flags, kStatusFlags);
  EXPECT_EQ(log[1].item, 3u);
  EXPECT_NE(log[1].deviceId, 0u);
  EXPECT_EQ(log[2].deviceId, log[1].deviceId);
  EXPECT_FALSE(log[2].hasParameters);
  EXPECT_EQ(drive->OpenCount(), 0);
  // Answered from the count read during set-up.
  EXPECT_EQ(cd.GetLastTrack(), 12);
}

// ---- Track count ------------------------------------------------------------------

struct TrackCountCase {
  const char* setting;
  int lastTrack;
};

void PrintTo(const TrackCountCase& row, std::ostream* out) { *out << row.setting; }

class AudioCDTrackCount : public ::testing::TestWithParam<TrackCountCase> {};

// Does not derive from AudioCDTest, since each row installs a disc of its own.
TEST_P(AudioCDTrackCount, IsTheReportedCountAsSixteenBitsLimitedToOneHundred) {
  ASSERT_NE(UseSimulatedDrive(GetParam().setting), nullptr);
  AudioCD cd;
  EXPECT_EQ(cd.GetLastTrack(), GetParam().lastTrack);
  EXPECT_EQ(cd.GetFirstTrack(), 1);
}

// The count is cut to 16 bits first and limited to 100 afterwards: 65541 is 65536 + 5 and gives 5,
// 65636 is 65536 + 100 and gives 100, and 101 and 120 both give 100.
INSTANTIATE_TEST_SUITE_P(
    Discs, AudioCDTrackCount,
    ::testing::Values(TrackCountCase{"sim:1", 1}, TrackCountCase{"sim:12", 12},
                      TrackCountCase{"sim:99", 99}, TrackCountCase{"sim:100", 100},
                      TrackCountCase{"sim:101", 100}, TrackCountCase{"sim:120", 100},
                      TrackCountCase{"sim:65541", 5}, TrackCountCase{"sim:65636", 100}));

// The count is read once, at set-up. The older object keeps 12 after the disc is swapped, and an
// object built later reads 5.
TEST_F(AudioCDTest, TrackCountStaysAsReadWhenTheDiscChanges) {
  AudioCD cd;
  drive->LoadDisc(5, kSecondsPerTrack);
  EXPECT_EQ(cd.GetLastTrack(), 12);
  AudioCD later;
  EXPECT_EQ(later.GetLastTrack(), 5);
}

// ---- Commands of each member -------------------------------------------------------

struct MemberCase {
  const char* name;
  Action run;
  // (command, flags) after the open, before the close; empty: the drive is not touched.
  std::vector<std::pair<std::uint32_t, std::uint32_t>> commands;
};

void PrintTo(const MemberCase& row, std::ostream* out) { *out << row.name; }

class AudioCDMember : public AudioCDTest, public ::testing::WithParamInterface<MemberCase> {};

// Each member that needs the drive opens and closes it within the call, so the log holds two
// records more than the row lists, and the row's command at index sits at index + 1 in the log.
TEST_P(AudioCDMember, OpensSendsItsCommandsAndClosesAgain) {
  const MemberCase& row = GetParam();
  AudioCD cd;
  // Drops the constructor's set-up commands, which would otherwise shift the comparison.
  drive->ClearLog();
  row.run(cd);
  const std::vector<CommandRecord> log = drive->Log();
  EXPECT_EQ(drive->OpenCount(), 0);
  if (row.commands.empty()) {
    EXPECT_TRUE(log.empty());
    return;
  }
  ASSERT_EQ(log.size(), row.commands.size() + 2);
  EXPECT_EQ(log.front().command, mci::MCI_OPEN);
  EXPECT_EQ(log.front().flags, kOpenFlags);
  EXPECT_EQ(log.back().command, mci::MCI_CLOSE);
  for (std::size_t index = 0; index < row.commands.size(); ++index) {
    const CommandRecord& sent = log[index + 1];
    EXPECT_EQ(sent.command, row.commands[index].first) << index;
    EXPECT_EQ(sent.flags, row.commands[index].second) << index;
  }
  const mci::DeviceId device = log[1].deviceId;
  EXPECT_NE(device, 0u);
  // Starts at 1 because the open record is logged before the device has an id.
  for (std::size_t index = 1; index < log.size(); ++index) EXPECT_EQ(log[index].deviceId, device);
}

// Eject and Retract send the same command and differ only in its flags. The last two rows are
// empty: GetLastTrack uses the stored count and GetFirstTrack needs no drive.
INSTANTIATE_TEST_SUITE_P(
    Members, AudioCDMember,
    ::testing::Values(
        MemberCase{"Stop", [](AudioCD& cd) { cd.Stop(); }, {{mci::MCI_STOP, 0}}},
        MemberCase{"Pause", [](AudioCD& cd) { cd.Pause(); }, {{mci::MCI_PAUSE, 0}}},
        MemberCase{"Resume", [](AudioCD& cd) { cd.Resume(); }, {{mci::MCI_RESUME, 0}}},
        MemberCase{"Eject", [](AudioCD& cd) { cd.Eject(); }, {{mci::MCI_SET, 0x100}}},
        MemberCase{"Retract", [](AudioCD& cd) { cd.Retract(); }, {{mci::MCI_SET, 0x200}}},
        MemberCase{"GetCurrentTrack",
                   [](AudioCD& cd) { cd.GetCurrentTrack(); },
                   {{mci::MCI_STATUS, kStatusFlags}}},
        MemberCase{"PlayTrack",
                   [](AudioCD& cd) { cd.Play(3); },
                   {{mci::MCI_SET, 0x400}, {mci::MCI_PLAY, kPlayFlags}}},
        MemberCase{"GetLastTrack", [](AudioCD& cd) { cd.GetLastTrack(); }, {}},
        MemberCase{"GetFirstTrack", [](AudioCD& cd) { cd.GetFirstTrack(); }, {}}),
    [](const ::testing::TestParamInfo<MemberCase>& info) { return info.param.name; });

TEST_F(AudioCDTest, SimpleCommandsCarryNoParameterBlock) {
  AudioCD cd;
  cd.Stop();
  cd.Pause();
  cd.Resume();
  cd.Eject();
  cd.Retract();
  for (const CommandRecord& record : drive->Log()) {
    // The log is not cleared here, so it still has the constructor's set-up. Its open and status
    // records are skipped, as are the opens of the later calls, while the closes are checked with
    // the rest.
    if (record.command != mci::MCI_OPEN && record.command != mci::MCI_STATUS) {
      EXPECT_FALSE(record.hasParameters) << record.command;
    }
  }
}

// The head is moved to track 7 so that the answer cannot be mistaken for the starting track. The
// zero checks would show fields of the status block left unset.
TEST_F(AudioCDTest, CurrentTrackAsksWithTrackAndCallbackCleared) {
  AudioCD cd;
  PutHeadOnTrack(7);
  drive->ClearLog();
  EXPECT_EQ(cd.GetCurrentTrack(), 7);
  const std::vector<CommandRecord> status = RecordsOf(drive->Log(), mci::MCI_STATUS);
  ASSERT_EQ(status.size(), 1u);
  EXPECT_EQ(status[0].item, 8u);
  EXPECT_EQ(status[0].track, 0u);
  EXPECT_EQ(status[0].callback, 0u);
}

// Checks the value and that it is sent once; the PlayTrack row of AudioCDMember covers its order
// before MCI_PLAY. The positions that follow are packed in this format, so the drive has to know
// it first.
TEST_F(AudioCDTest, PlaySetsTrackMinuteSecondFrameFormatBeforePlaying) {
  AudioCD cd;
  drive->ClearLog();
  cd.Play(5);
  const std::vector<CommandRecord> sets = RecordsOf(drive->Log(), mci::MCI_SET);
  ASSERT_EQ(sets.size(), 1u);
  EXPECT_EQ(sets[0].timeFormat, 10u);
}

// ---- Play positions -----------------------------------------------------------------

struct PlayCase {
  const char* name;
  Action run;
  std::uint32_t fromTrack;
  std::uint32_t toTrack;
};

void PrintTo(const PlayCase& row, std::ostream* out) { *out << row.name; }

class AudioCDPlay : public AudioCDTest, public ::testing::WithParamInterface<PlayCase> {};

// Play(260, 261) arrives as 4 and 5, because 260 is 256 + 4, and 0x10B arrives as 0x0B, which is
// 11. The position can be compared exactly because the simulated clock has not been advanced since
// the play began.
TEST_P(AudioCDPlay, SendsTheLowByteOfEachTrackAndTheDrivePlaysFromThere) {
  const PlayCase& row = GetParam();
  AudioCD cd;
  drive->ClearLog();
  row.run(cd);
  ASSERT_EQ(PlayedRanges(), (std::vector<std::pair<std::uint32_t, std::uint32_t>>{
                                {Tmsf(row.fromTrack), Tmsf(row.toTrack)}}));
  EXPECT_EQ(drive->State(), SimulatedDrive::PlayState::Playing);
  EXPECT_EQ(drive->Position().frame, TrackStartFrame(row.fromTrack, kSecondsPerTrack));
  EXPECT_EQ(drive->OpenCount(), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Calls, AudioCDPlay,
    ::testing::Values(PlayCase{"OneTrack", [](AudioCD& cd) { cd.Play(3); }, 3, 3},
                      PlayCase{"WholeDisc", [](AudioCD& cd) { cd.Play(); }, 1, 12},
                      PlayCase{"Range", [](AudioCD& cd) { cd.Play(2, 7); }, 2, 7},
                      PlayCase{"LowBytesOnly", [](AudioCD& cd) { cd.Play(260, 261); }, 4, 5},
                      PlayCase{"LowByteOfALargeTrack", [](AudioCD& cd) { cd.Play(0x10B); }, 11,
                               11}),
    [](const ::testing::TestParamInfo<PlayCase>& info) { return info.param.name; });

// A play from track 3 to track 3 covers the whole track. At 59 seconds it is still running; two
// seconds later the 60 are over and the drive has stopped, with track 3 still current.
TEST_F(AudioCDTest, PlayedTrackEndsAfterItsLastFrame) {
  AudioCD cd;
  cd.Play(3);
  drive->AdvanceClock(std::chrono::seconds(kSecondsPerTrack - 1));
  EXPECT_EQ(cd.GetCurrentTrack(), 3);
  drive->AdvanceClock(2s);
  EXPECT_EQ(drive->State(), SimulatedDrive::PlayState::Stopped);
  EXPECT_EQ(cd.GetCurrentTrack(), 3);
}

// A refused time format ends Play quietly, unlike a refused MCI_PLAY, which throws. The expected
// log has no MCI_PLAY but does end with the close.
TEST_F(AudioCDTest, FailingTimeFormatReturnsWithoutPlayingOrThrowing) {
  AudioCD cd;
  drive->InjectFault(Refuse(mci::MCI_SET, mci::MCI_SET_TIME_FORMAT));
  drive->ClearLog();
  EXPECT_NO_THROW(cd.Play(3));
  EXPECT_EQ(CommandSequence(drive->Log()),
            (std::vector<std::uint32_t>{mci::MCI_OPEN, mci::MCI_SET, mci::MCI_CLOSE}));
  EXPECT_NE(drive->State(), SimulatedDrive::PlayState::Playing);
  EXPECT_EQ(drive->OpenCount(), 0);
}

// ---- Next and Previous -----------------------------------------------------------

struct SkipCase {
  const char* name;
  std::uint32_t currentTrack;
  bool next;
  // Track numbers before packing; empty when no play may be sent.
  std::vector<std::pair<std::uint32_t, std::uint32_t>> played;  // tracks
};

void PrintTo(const SkipCase& row, std::ostream* out) { *out << row.name; }

class AudioCDSkip : public AudioCDTest, public ::testing::WithParamInterface<SkipCase> {};

TEST_P(AudioCDSkip, PlaysFromTheNeighbourToTheLastTrackOrDoesNothingAtTheEnd) {
  const SkipCase& row = GetParam();
  AudioCD cd;
  // A newly installed drive already stands on track 1, so that row needs no positioning.
  if (row.currentTrack != 1) PutHeadOnTrack(row.currentTrack);
  drive->ClearLog();
  if (row.next) {
    cd.Next();
  } else {
    cd.Previous();
  }
  std::vector<std::pair<std::uint32_t, std::uint32_t>> expected;
  for (const auto& tracks : row.played)
    expected.emplace_back(Tmsf(tracks.first), Tmsf(tracks.second));
  EXPECT_EQ(PlayedRanges(), expected);
  // Holds in both directions: the drive plays when a range is expected and stays stopped when none
  // is.
  EXPECT_EQ(drive->State() == SimulatedDrive::PlayState::Playing, !expected.empty());
  EXPECT_EQ(drive->OpenCount(), 0);
}

// Both directions play on to the end of the disc, so Previous from track 5 gives 4 to 12 and not
// just track 4. At track 12 Next has no neighbour, and at track 1 Previous has none.
INSTANTIATE_TEST_SUITE_P(
    Tracks, AudioCDSkip,
    ::testing::Values(SkipCase{"NextOnTheLastTrackDoesNothing", 12, true, {}},
                      SkipCase{"NextFromTheFirstTrack", 1, true, {{2, 12}}},
                      SkipCase{"NextFromAMiddleTrack", 5, true, {{6, 12}}},
                      SkipCase{"NextOntoTheLastTrack", 11, true, {{12, 12}}},
                      SkipCase{"PreviousOnTheFirstTrackDoesNothing", 1, false, {}},
                      SkipCase{"PreviousFromTheSecondTrack", 2, false, {{1, 12}}},
                      SkipCase{"PreviousFromAMiddleTrack", 5, false, {{4, 12}}},
                      SkipCase{"PreviousFromTheLastTrack", 12, false, {{11, 12}}}),
    [](const ::testing::TestParamInfo<SkipCase>& info) { return info.param.name; });

// After 61 seconds, a play that began at track 2 is one second into track 3, so Next starts at 4.
// It runs to 12, the last track of the disc, and not to 4, where the first play would have ended.
TEST_F(AudioCDTest, NextFollowsTheTrackThePlayHasReached) {
  AudioCD cd;
  cd.Play(2, 4);
  drive->AdvanceClock(std::chrono::seconds(kSecondsPerTrack + 1));
  EXPECT_EQ(cd.GetCurrentTrack(), 3);
  drive->ClearLog();
  cd.Next();
  EXPECT_EQ(PlayedRanges(),
            (std::vector<std::pair<std::uint32_t, std::uint32_t>>{{Tmsf(4), Tmsf(12)}}));
  EXPECT_EQ(cd.GetCurrentTrack(), 4);
}

// ---- Effects on the drive ------------------------------------------------------------

TEST_F(AudioCDTest, PlaysPausesResumesStopsEjectsAndRetractsTheDrive) {
  AudioCD cd;
  cd.Play(3);
  EXPECT_EQ(drive->State(), SimulatedDrive::PlayState::Playing);
  drive->AdvanceClock(10s);
  cd.Pause();
  EXPECT_EQ(drive->State(), SimulatedDrive::PlayState::Paused);
  // Ten seconds on the clock must not move this position while paused; one second after Resume it
  // has grown by exactly one second of frames.
  const std::int64_t pausedAt = drive->Position().frame;
  drive->AdvanceClock(10s);
  EXPECT_EQ(drive->Position().frame, pausedAt);
  cd.Resume();
  EXPECT_EQ(drive->State(), SimulatedDrive::PlayState::Playing);
  drive->AdvanceClock(1s);
  EXPECT_EQ(drive->Position().frame, pausedAt + mci::kFramesPerSecond);
  cd.Stop();
  EXPECT_EQ(drive->State(), SimulatedDrive::PlayState::Stopped);
  cd.Eject();
  EXPECT_TRUE(drive->TrayIsOpen());
  cd.Retract();
  EXPECT_FALSE(drive->TrayIsOpen());
  // Opening and closing the tray puts the head back on track 1, although track 3 was played
  // before.
  EXPECT_EQ(cd.GetCurrentTrack(), 1);
  EXPECT_EQ(drive->OpenCount(), 0);
}

TEST_F(AudioCDTest, SimpleCommandsReportNothingWhenTheDriveRefuses) {
  AudioCD cd;
  // Has to come before the faults, because Play sends MCI_SET as well and would not start with
  // that command refused.
  cd.Play(4);
  // The MCI_SET fault names no flags, so it catches both Eject and Retract.
  for (std::uint32_t command : {mci::MCI_STOP, mci::MCI_PAUSE, mci::MCI_RESUME, mci::MCI_SET}) {
    drive->InjectFault(Refuse(command));
  }
  EXPECT_NO_THROW(cd.Stop());
  EXPECT_NO_THROW(cd.Pause());
  EXPECT_NO_THROW(cd.Resume());
  EXPECT_NO_THROW(cd.Eject());
  EXPECT_NO_THROW(cd.Retract());
  EXPECT_FALSE(drive->TrayIsOpen());
  // Still playing, which shows that the refused stop and pause had no effect and that the failure
  // was simply not reported.
  EXPECT_EQ(drive->State(), SimulatedDrive::PlayState::Playing);
  EXPECT_EQ(drive->OpenCount(), 0);
}

TEST_F(AudioCDTest, SimpleCommandsWithAFailedOpenDoNotTouchTheDrive) {
  AudioCD cd;
  // Injected after construction, so the set-up has succeeded and only the open made by each member
  // fails. Play throws in the same situation.
  drive->InjectFault(Refuse(mci::MCI_OPEN));
  EXPECT_NO_THROW(cd.Eject());
  EXPECT_NO_THROW(cd.Stop());
  EXPECT_FALSE(drive->TrayIsOpen());
  EXPECT_EQ(drive->OpenCount(), 0);
}

// ---- Exceptions ------------------------------------------------------------------

enum class Thrown { AccessFailure, MethodFailure };

// A fault, the call that meets it, and the exception and commands expected from it.
struct FailureCase {
  const char* name;
  SimulatedDrive::Fault fault;
  Action run;
  Thrown thrown;
  const char* message;
  std::vector<std::uint32_t> commands;
};

void PrintTo(const FailureCase& row, std::ostream* out) { *out << row.name; }

class AudioCDFailure : public AudioCDTest, public ::testing::WithParamInterface<FailureCase> {};

TEST_P(AudioCDFailure, ThrowsTheExceptionWithItsMessageAndLeavesNoDeviceOpen) {
  const FailureCase& row = GetParam();
  AudioCD cd;
  drive->InjectFault(row.fault);
  drive->ClearLog();
  // Becomes true only if the exception has the type the row names; the other type is caught as
  // well but leaves it false.
  bool caught = false;
  // Both handlers copy into this common type, so the fields can be checked once for either
  // exception.
  Exception exception;
  try {
    row.run(cd);
  } catch (EAccessFailure& e) {
    caught = row.thrown == Thrown::AccessFailure;
    exception = e;
  } catch (EMethodFailure& e) {
    caught = row.thrown == Thrown::MethodFailure;
    exception = e;
  }
  ASSERT_TRUE(caught);
  EXPECT_STREQ(exception.Message, row.message);
  EXPECT_STREQ(exception.FunctionName, "Unknown Function");
  EXPECT_STREQ(exception.Description, row.thrown == Thrown::AccessFailure
                                          ? "Attempt to access resource failed"
                                          : "Method failed");
  EXPECT_STREQ(exception.SourceFile, "");
  EXPECT_EQ(exception.SourceLine, 0);
  EXPECT_EQ(CommandSequence(drive->Log()), row.commands);
  EXPECT_EQ(drive->OpenCount(), 0);
  EXPECT_NE(drive->State(), SimulatedDrive::PlayState::Playing);
}

// Wherever the open succeeds, the command list ends in MCI_CLOSE, so the device is released before
// the exception leaves the call. Play(13) needs no fault: AudioCD passes the track on and the
// drive with 12 tracks refuses it. Next and Previous stop at the failed status query and send no
// play. The whole-disc row shows one open, since the track count is already stored.
INSTANTIATE_TEST_SUITE_P(
    Faults, AudioCDFailure,
    ::testing::Values(
        FailureCase{"PlayWhenTheOpenFails",
                    Refuse(mci::MCI_OPEN),
                    [](AudioCD& cd) { cd.Play(3); },
                    Thrown::AccessFailure,
                    "Couldn't open CD player",
                    {mci::MCI_OPEN}},
        FailureCase{"WholeDiscPlayWhenTheOpenFails",
                    Refuse(mci::MCI_OPEN),
                    [](AudioCD& cd) { cd.Play(); },
                    Thrown::AccessFailure,
                    "Couldn't open CD player",
                    {mci::MCI_OPEN}},
        FailureCase{"PlayWhenTheDriveRefusesToPlay",
                    Refuse(mci::MCI_PLAY),
                    [](AudioCD& cd) { cd.Play(3); },
                    Thrown::MethodFailure,
                    "Error playing track",
                    {mci::MCI_OPEN, mci::MCI_SET, mci::MCI_PLAY, mci::MCI_CLOSE}},
        FailureCase{"PlayOfATrackBeyondTheDisc",
                    NoFault(),
                    [](AudioCD& cd) { cd.Play(13); },
                    Thrown::MethodFailure,
                    "Error playing track",
                    {mci::MCI_OPEN, mci::MCI_SET, mci::MCI_PLAY, mci::MCI_CLOSE}},
        FailureCase{"CurrentTrackWhenTheStatusFails",
                    Refuse(mci::MCI_STATUS, mci::MCI_STATUS_ITEM, mci::MCI_STATUS_CURRENT_TRACK),
                    [](AudioCD& cd) { cd.GetCurrentTrack(); },
                    Thrown::MethodFailure,
                    "Error getting the current position",
                    {mci::MCI_OPEN, mci::MCI_STATUS, mci::MCI_CLOSE}},
        FailureCase{"NextWhenTheStatusFails",
                    Refuse(mci::MCI_STATUS, mci::MCI_STATUS_ITEM, mci::MCI_STATUS_CURRENT_TRACK),
                    [](AudioCD& cd) { cd.Next(); },
                    Thrown::MethodFailure,
                    "Error getting the current position",
                    {mci::MCI_OPEN, mci::MCI_STATUS, mci::MCI_CLOSE}},
        FailureCase{"PreviousWhenTheStatusFails",
                    Refuse(mci::MCI_STATUS, mci::MCI_STATUS_ITEM, mci::MCI_STATUS_CURRENT_TRACK),
                    [](AudioCD& cd) { cd.Previous(); },
                    Thrown::MethodFailure,
                    "Error getting the current position",
                    {mci::MCI_OPEN, mci::MCI_STATUS, mci::MCI_CLOSE}}),
    [](const ::testing::TestParamInfo<FailureCase>& info) { return info.param.name; });

// With the tray open, the status query fails like the play does, and both calls must still close
// their device.
TEST_F(AudioCDTest, PlayWithTheTrayOpenThrowsPlayingError) {
  AudioCD cd;
  cd.Eject();
  EXPECT_THROW(cd.Play(2), EMethodFailure);
  EXPECT_THROW(cd.GetCurrentTrack(), EMethodFailure);
  EXPECT_EQ(drive->OpenCount(), 0);
}

// ---- Without a drive ---------------------------------------------------------------

class AudioCDWithoutDrive : public ::testing::TestWithParam<const char*> {};

// The answers are checked by a shared helper, so each setting has to behave as the same driveless
// player.
TEST_P(AudioCDWithoutDrive, AnswersMinusOneAndOneAndDoesNothingElse) {
  mci::testing::ConfigureDrive(GetParam());
  AudioCD cd;
  mci::testing::ExpectAPlayerWithoutADrive(cd);
}

// The rows are a device path that does not exist, a disc with no tracks, and a track count that is
// not a number.
INSTANTIATE_TEST_SUITE_P(Settings, AudioCDWithoutDrive,
                         ::testing::Values(mci::testing::kAbsentDevicePath, "sim:0", "sim:x"));

// The fault is in place before the constructor runs, so no set-up ever succeeds. Play(2, 3)
// returns without throwing here, unlike a Play whose open fails after a good set-up.
TEST_F(AudioCDTest, DriveRefusingEveryOpenSeesOnlyOpens) {
  drive->InjectFault(Refuse(mci::MCI_OPEN));
  AudioCD cd;
  EXPECT_EQ(cd.GetLastTrack(), -1);
  EXPECT_EQ(cd.GetCurrentTrack(), -1);
  cd.Play(2, 3);
  cd.Stop();
  cd.Eject();
  cd.Next();
  cd.Previous();
  for (const CommandRecord& record : drive->Log()) EXPECT_EQ(record.command, mci::MCI_OPEN);
  EXPECT_FALSE(drive->TrayIsOpen());
  EXPECT_EQ(drive->State(), SimulatedDrive::PlayState::Stopped);
}

TEST_F(AudioCDTest, WholeDiscPlayWithoutDriveTriesTheSetUpTwiceAndPlaysNothing) {
  drive->InjectFault(Refuse(mci::MCI_OPEN));
  AudioCD cd;
  // Removes the open tried by the constructor, leaving the two made by Play.
  drive->ClearLog();
  cd.Play();
  // Once for GetLastTrack, once more for Play(1, -1), which then returns.
  EXPECT_EQ(CommandSequence(drive->Log()),
            (std::vector<std::uint32_t>{mci::MCI_OPEN, mci::MCI_OPEN}));
}

struct SetUpFailureCase {
  const char* name;
  SimulatedDrive::Fault fault;
  // What a single attempt sends; the constructor and a later query must each produce exactly this.
  std::vector<std::uint32_t> commandsOfOneSetUp;
};

void PrintTo(const SetUpFailureCase& row, std::ostream* out) { *out << row.name; }

class AudioCDSetUpFailure : public AudioCDTest,
                            public ::testing::WithParamInterface<SetUpFailureCase> {};

// The failed constructor stores nothing, so GetLastTrack repeats the whole attempt and answers -1
// when it fails again. OpenCount confirms that a set-up which fails after its open still closes
// the device.
TEST_P(AudioCDSetUpFailure, ConstructorSwallowsItAndEveryQueryRetries) {
  const SetUpFailureCase& row = GetParam();
  drive->InjectFault(row.fault);
  std::unique_ptr<AudioCD> cd;
  ASSERT_NO_THROW(cd = std::make_unique<AudioCD>());
  EXPECT_EQ(CommandSequence(drive->Log()), row.commandsOfOneSetUp);
  drive->ClearLog();
  EXPECT_EQ(cd->GetLastTrack(), -1);
  EXPECT_EQ(CommandSequence(drive->Log()), row.commandsOfOneSetUp);
  EXPECT_EQ(drive->OpenCount(), 0);
  drive->ClearLog();
  cd.reset();
  // Without a record the destructor has no device to close.
  EXPECT_TRUE(drive->Log().empty());
}

// In the second row the open succeeds and only the track count is refused, so a close has to
// follow.
INSTANTIATE_TEST_SUITE_P(
    Steps, AudioCDSetUpFailure,
    ::testing::Values(SetUpFailureCase{"Open", Refuse(mci::MCI_OPEN), {mci::MCI_OPEN}},
                      SetUpFailureCase{"TrackCount",
                                       Refuse(mci::MCI_STATUS, mci::MCI_STATUS_ITEM,
                                              mci::MCI_STATUS_NUMBER_OF_TRACKS),
                                       {mci::MCI_OPEN, mci::MCI_STATUS, mci::MCI_CLOSE}}),
    [](const ::testing::TestParamInfo<SetUpFailureCase>& info) { return info.param.name; });

// ---- Retried set-up -------------------------------------------------------------------

class AudioCDRetry : public AudioCDTest, public ::testing::WithParamInterface<NamedAction> {};

// The single fault is used up by the constructor, so the member finds a working drive and performs
// the set-up before its own commands. The last query sends nothing, which shows that the result
// was stored.
TEST_P(AudioCDRetry, MemberSetsTheDriveUpFirstWhenTheConstructorCouldNot) {
  drive->InjectFault(Refuse(mci::MCI_OPEN, 0, 0, 1));
  AudioCD cd;
  drive->ClearLog();
  GetParam().run(cd);
  const std::vector<CommandRecord> log = drive->Log();
  ExpectSetUpThen(log, 0);
  drive->ClearLog();
  EXPECT_EQ(cd.GetLastTrack(), 12);
  EXPECT_TRUE(drive->Log().empty());
}

INSTANTIATE_TEST_SUITE_P(
    Members, AudioCDRetry,
    ::testing::Values(NamedAction{"Stop", [](AudioCD& cd) { cd.Stop(); }},
                      NamedAction{"Pause", [](AudioCD& cd) { cd.Pause(); }},
                      NamedAction{"Resume", [](AudioCD& cd) { cd.Resume(); }},
                      NamedAction{"Eject", [](AudioCD& cd) { cd.Eject(); }},
                      NamedAction{"Retract", [](AudioCD& cd) { cd.Retract(); }},
                      NamedAction{"GetCurrentTrack", [](AudioCD& cd) { cd.GetCurrentTrack(); }},
                      NamedAction{"GetLastTrack", [](AudioCD& cd) { cd.GetLastTrack(); }},
                      NamedAction{"Next", [](AudioCD& cd) { cd.Next(); }},
                      NamedAction{"Previous", [](AudioCD& cd) { cd.Previous(); }},
                      NamedAction{"PlayRange", [](AudioCD& cd) { cd.Play(1, 2); }},
                      NamedAction{"PlayTrack", [](AudioCD& cd) { cd.Play(2); }},
                      NamedAction{"PlayWholeDisc", [](AudioCD& cd) { cd.Play(); }}),
    [](const ::testing::TestParamInfo<NamedAction>& info) { return info.param.name; });

// GetLastTrack still has to do the set-up afterwards, which proves that GetFirstTrack did not do
// it silently.
TEST_F(AudioCDTest, FirstTrackNeverTouchesTheDriveNorSetsItUp) {
  drive->InjectFault(Refuse(mci::MCI_OPEN, 0, 0, 1));
  AudioCD cd;
  drive->ClearLog();
  EXPECT_EQ(cd.GetFirstTrack(), 1);
  EXPECT_TRUE(drive->Log().empty());
  EXPECT_EQ(cd.GetLastTrack(), 12);
  ExpectSetUpThen(drive->Log(), 0);
}

// ---- Copies and destruction --------------------------------------------------------------

TEST_F(AudioCDTest, DestructorClosesTheDeviceOnceAndSendsNothingElse) {
  // Held by pointer so that the destruction happens after the log is cleared and before it is
  // read. The one close has no open before it.
  auto cd = std::make_unique<AudioCD>();
  drive->ClearLog();
  cd.reset();
  EXPECT_EQ(CommandSequence(drive->Log()), (std::vector<std::uint32_t>{mci::MCI_CLOSE}));
}

// Destroying two of the three owners must send nothing, and the survivor must still know its track
// count and be able to play. The close comes when the last owner goes.
TEST_F(AudioCDTest, CopiesShareTheRecordAndOnlyTheLastReleasesIt) {
  auto original = std::make_unique<AudioCD>();
  auto copied = std::make_unique<AudioCD>(*original);
  auto assigned = std::make_unique<AudioCD>();
  *assigned = *original;  // releases the record assigned had of its own
  // Cleared after the assignment, whose release of the replaced record sends a close of its own.
  drive->ClearLog();

  original.reset();
  copied.reset();
  EXPECT_TRUE(drive->Log().empty());
  EXPECT_EQ(assigned->GetLastTrack(), 12);
  EXPECT_TRUE(drive->Log().empty());
  assigned->Play(2);
  EXPECT_EQ(drive->State(), SimulatedDrive::PlayState::Playing);
  drive->ClearLog();
  assigned.reset();
  EXPECT_EQ(CommandSequence(drive->Log()), (std::vector<std::uint32_t>{mci::MCI_CLOSE}));
}

TEST_F(AudioCDTest, AssignmentReleasesTheRecordItReplaces) {
  AudioCD withDrive;
  // Injected between the two constructions, so that withDrive has a record and withoutDrive has
  // none.
  drive->InjectFault(Refuse(mci::MCI_OPEN, 0, 0, 1));
  AudioCD withoutDrive;
  drive->ClearLog();
  withDrive = withoutDrive;
  EXPECT_EQ(CommandSequence(drive->Log()), (std::vector<std::uint32_t>{mci::MCI_CLOSE}));
  drive->ClearLog();
  // The assigned object took over the missing record, so this query sets the drive up anew.
  EXPECT_EQ(withDrive.GetLastTrack(), 12);
  ExpectSetUpThen(drive->Log(), 0);
}

// An assignment that released its record before taking the other's would send a close here and
// lose the track count.
TEST_F(AudioCDTest, SelfAssignmentKeepsTheRecord) {
  AudioCD cd;
  AudioCD& same = cd;
  drive->ClearLog();
  cd = same;
  EXPECT_TRUE(drive->Log().empty());
  EXPECT_EQ(cd.GetLastTrack(), 12);
  EXPECT_TRUE(drive->Log().empty());
}

// With no record to share, the copy is not linked to the original. Each query therefore runs its
// own set-up, seen as two status commands, one per object.
TEST_F(AudioCDTest, CopiesWithoutRecordSetUpEachOnItsOwn) {
  drive->InjectFault(Refuse(mci::MCI_OPEN, 0, 0, 1));
  AudioCD original;
  AudioCD copy(original);
  drive->ClearLog();
  EXPECT_EQ(copy.GetLastTrack(), 12);
  EXPECT_EQ(original.GetLastTrack(), 12);
  EXPECT_EQ(RecordsOf(drive->Log(), mci::MCI_STATUS).size(), 2u);
}

}  // namespace
}  // namespace internal
}  // namespace bw
