// The simulated CD drive: disc layout arithmetic, the play state against the
// clock, the command log and the injected faults. See SimulatedDrive.h.
#include "platform/mci/SimulatedDrive.h"

#include <algorithm>
#include <cctype>

namespace bw {
namespace mci {

namespace {
// Digits only, no sign, within [1, maximum].
bool ParseCount(const std::string& text, std::uint32_t maximum, std::uint32_t& value) {
  // Nine digits at most keep the sum at or below 999999999, so the 32-bit arithmetic below cannot
  // wrap. Leading zeros count towards the nine.
  if (text.empty() || text.size() > 9) return false;
  std::uint32_t parsed = 0;
  for (char digit : text) {
    if (!std::isdigit(static_cast<unsigned char>(digit))) return false;
    parsed = parsed * 10 + static_cast<std::uint32_t>(digit - '0');
  }
  // `value` is written only on success, so a caller's default survives a refusal.
  if (parsed < 1 || parsed > maximum) return false;
  value = parsed;
  return true;
}
}  // namespace

std::shared_ptr<Drive> MakeSimulatedDrive(const std::string& description) {
  const std::size_t colon = description.find(':');
  std::uint32_t trackCount = 0;
  std::uint32_t secondsPerTrack = SimulatedDrive::kDefaultSecondsPerTrack;
  // Without a colon, substr(0, npos) yields the whole text: "12" gives 12 tracks of the default
  // length and "12:60" gives 12 of 60 seconds. "12:" is refused, since the empty remainder fails
  // ParseCount, and so is "12:60:5", whose second colon is no digit.
  if (!ParseCount(description.substr(0, colon), SimulatedDrive::kMaximumTrackCount, trackCount)) {
    return nullptr;
  }
  if (colon != std::string::npos &&
      !ParseCount(description.substr(colon + 1), SimulatedDrive::kMaximumSecondsPerTrack,
                  secondsPerTrack)) {
    return nullptr;
  }
  return std::make_shared<SimulatedDrive>(trackCount, secondsPerTrack);
}

SimulatedDrive::SimulatedDrive(std::uint32_t trackCount, std::uint32_t secondsPerTrack)
    : trackCount(trackCount), secondsPerTrack(secondsPerTrack) {}

std::int64_t SimulatedDrive::NowInMilliseconds() const {
  // The two time bases have unrelated origins, so only differences between readings of the same
  // one mean anything.
  if (manualClock) return manualTime;
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

std::int64_t SimulatedDrive::FramesPerTrack() const {
  return static_cast<std::int64_t>(secondsPerTrack) * kFramesPerSecond;
}

// Frames in the pause before track 1 count as track 1, and frames at or past the end of the disc
// count as the last track.
std::uint32_t SimulatedDrive::TrackAt(std::int64_t frame) const {
  if (frame < kFirstTrackStart) return 1;
  const std::int64_t track = (frame - kFirstTrackStart) / FramesPerTrack() + 1;
  return static_cast<std::uint32_t>(std::min<std::int64_t>(track, trackCount));
}

// Expects the caller to hold the mutex, which is not recursive. The position is worked out from
// the anchor rather than added to the previous one, so rounding does not build up however often it
// is called: 1500 ms after the anchor it lies one and a half seconds of frames further on.
void SimulatedDrive::CatchUp() {
  if (state != PlayState::Playing) return;
  const std::int64_t elapsed = NowInMilliseconds() - playAnchorTime;
  const std::int64_t frame = playAnchorFrame + elapsed * kFramesPerSecond / 1000;
  // The end frame is exclusive, so the last frame played is the one before it.
  if (frame >= playEndFrame) {
    positionFrame = playEndFrame - 1;
    state = PlayState::Stopped;
  } else {
    positionFrame = frame;
  }
}

MciError SimulatedDrive::Open() {
  std::lock_guard<std::mutex> lock(mutex);
  ++openCount;
  return 0;
}

void SimulatedDrive::Close() {
  std::lock_guard<std::mutex> lock(mutex);
  // A surplus Close leaves the count at zero instead of driving it negative.
  if (openCount > 0) --openCount;
}

MciError SimulatedDrive::ReadTrackRange(std::uint32_t& firstTrack, std::uint32_t& lastTrack) {
  std::lock_guard<std::mutex> lock(mutex);
  if (trayOpen) return MCIERR_DEVICE_NOT_READY;
  firstTrack = 1;
  lastTrack = trackCount;
  return 0;
}

MciError SimulatedDrive::ReadTrackStart(std::uint32_t track, std::int64_t& frame) {
  std::lock_guard<std::mutex> lock(mutex);
  if (trayOpen) return MCIERR_DEVICE_NOT_READY;
  // One track past the last is accepted and yields the end of the disc: with 3 tracks, asking for
  // track 4 gives the frame where track 3 ends, which Play accepts as its end frame.
  if (track < 1 || track > trackCount + 1) return MCIERR_OUTOFRANGE;
  frame = kFirstTrackStart + (static_cast<std::int64_t>(track) - 1) * FramesPerTrack();
  return 0;
}

MciError SimulatedDrive::ReadPosition(DrivePosition& position) {
  std::lock_guard<std::mutex> lock(mutex);
  if (trayOpen) return MCIERR_DEVICE_NOT_READY;
  CatchUp();
  position.frame = positionFrame;
  position.track = TrackAt(positionFrame);
  return 0;
}

MciError SimulatedDrive::Play(std::int64_t startFrame, std::int64_t endFrame) {
  std::lock_guard<std::mutex> lock(mutex);
  if (trayOpen) return MCIERR_DEVICE_NOT_READY;
  const std::int64_t leadOut = kFirstTrackStart + trackCount * FramesPerTrack();
  // Refused before any state changes, so a bad range leaves a running play undisturbed.
  if (startFrame < kFirstTrackStart || endFrame > leadOut || startFrame >= endFrame) {
    return MCIERR_OUTOFRANGE;
  }
  state = PlayState::Playing;
  positionFrame = startFrame;
  // The anchor pairs a frame with the time it was reached; CatchUp needs both from the same
  // moment.
  playAnchorFrame = startFrame;
  playAnchorTime = NowInMilliseconds();
  playEndFrame = endFrame;
  return 0;
}

MciError SimulatedDrive::Stop() {
  std::lock_guard<std::mutex> lock(mutex);
  // Must come before the state changes: CatchUp does nothing unless playing, so the position would
  // otherwise stay at its last reading.
  CatchUp();
  state = PlayState::Stopped;
  return 0;
}

MciError SimulatedDrive::Pause() {
  std::lock_guard<std::mutex> lock(mutex);
  if (trayOpen) return MCIERR_DEVICE_NOT_READY;
  CatchUp();
  // CatchUp may just have stopped a play that reached its end; such a play is not paused, so
  // Resume cannot revive it.
  if (state == PlayState::Playing) state = PlayState::Paused;
  return 0;
}

MciError SimulatedDrive::Resume() {
  std::lock_guard<std::mutex> lock(mutex);
  if (trayOpen) return MCIERR_DEVICE_NOT_READY;
  if (state == PlayState::Paused) {
    state = PlayState::Playing;
    // A fresh anchor keeps the time spent paused from counting as played. The end frame of the
    // original Play still holds.
    playAnchorFrame = positionFrame;
    playAnchorTime = NowInMilliseconds();
  }
  return 0;
}

MciError SimulatedDrive::OpenTray() {
  std::lock_guard<std::mutex> lock(mutex);
  state = PlayState::Stopped;
  trayOpen = true;
  return 0;
}

MciError SimulatedDrive::CloseTray() {
  std::lock_guard<std::mutex> lock(mutex);
  // Closing a tray that is already closed leaves the play state and position alone.
  if (trayOpen) {
    trayOpen = false;
    positionFrame = kFirstTrackStart;
  }
  return 0;
}

// Logs the command before looking for a fault, so refused commands appear in the log too. The
// earliest injected fault that matches decides the result.
MciError SimulatedDrive::Screen(const CommandRecord& command) {
  std::lock_guard<std::mutex> lock(mutex);
  if (log.size() == kLogCapacity) log.pop_front();
  log.push_back(command);
  for (Fault& fault : faults) {
    if (fault.remaining == 0 || fault.command != command.command) continue;
    if ((command.flags & fault.requiredFlags) != fault.requiredFlags) continue;
    if (fault.item != 0 && fault.item != command.item) continue;
    // A negative count never runs down. A count of 2 refuses two matching commands, after which
    // the fault stays in the list but is skipped.
    if (fault.remaining > 0) --fault.remaining;
    return fault.error;
  }
  return 0;
}

void SimulatedDrive::LoadDisc(std::uint32_t newTrackCount, std::uint32_t newSecondsPerTrack) {
  std::lock_guard<std::mutex> lock(mutex);
  // Out-of-range values are clamped here, whereas MakeSimulatedDrive refuses them.
  trackCount = std::clamp<std::uint32_t>(newTrackCount, 1, kMaximumTrackCount);
  secondsPerTrack = std::clamp<std::uint32_t>(newSecondsPerTrack, 1, kMaximumSecondsPerTrack);
  trayOpen = false;
  state = PlayState::Stopped;
  positionFrame = kFirstTrackStart;
}

void SimulatedDrive::UseManualClock() {
  std::lock_guard<std::mutex> lock(mutex);
  // A repeated call must not set the manual time back to zero under a running play.
  if (manualClock) return;
  // Keep the play anchor valid across the switch of time base.
  CatchUp();
  manualClock = true;
  manualTime = 0;
  playAnchorFrame = positionFrame;
  playAnchorTime = 0;
}

void SimulatedDrive::AdvanceClock(std::chrono::milliseconds step) {
  std::lock_guard<std::mutex> lock(mutex);
  // Steps that are zero or negative are ignored, so the manual clock never runs backwards.
  if (manualClock && step.count() > 0) manualTime += step.count();
}

void SimulatedDrive::InjectFault(const Fault& fault) {
  std::lock_guard<std::mutex> lock(mutex);
  faults.push_back(fault);
}

void SimulatedDrive::ClearFaults() {
  std::lock_guard<std::mutex> lock(mutex);
  faults.clear();
}

std::vector<CommandRecord> SimulatedDrive::Log() const {
  std::lock_guard<std::mutex> lock(mutex);
  return std::vector<CommandRecord>(log.begin(), log.end());
}

void SimulatedDrive::ClearLog() {
  std::lock_guard<std::mutex> lock(mutex);
  log.clear();
}

SimulatedDrive::PlayState SimulatedDrive::State() {
  std::lock_guard<std::mutex> lock(mutex);
  // Asking for the state may change it: a play whose end has passed becomes Stopped here.
  CatchUp();
  return state;
}

DrivePosition SimulatedDrive::Position() {
  std::lock_guard<std::mutex> lock(mutex);
  // Unlike ReadPosition, this answers with the tray open as well.
  CatchUp();
  return DrivePosition{TrackAt(positionFrame), positionFrame};
}

bool SimulatedDrive::TrayIsOpen() const {
  std::lock_guard<std::mutex> lock(mutex);
  return trayOpen;
}

int SimulatedDrive::OpenCount() const {
  std::lock_guard<std::mutex> lock(mutex);
  return openCount;
}

}  // namespace mci
}  // namespace bw
