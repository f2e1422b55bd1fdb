// The simulated CD drive of the settings "sim:N" and "sim:N:SECONDS": a disc of
// N tracks of SECONDS each (180 when not given), a tray, a play state and a
// current position that advances with a clock. Tests and headless machines use
// it; tests also read the log of the commands the layer received, inject
// faults and drive the clock by hand.
#ifndef BW_PLATFORM_MCI_SIMULATEDDRIVE_H
#define BW_PLATFORM_MCI_SIMULATEDDRIVE_H

#include <chrono>
#include <cstdint>
#include <deque>
#include <mutex>
#include <vector>

#include "platform/mci/Drive.h"

namespace bw {
namespace mci {

class SimulatedDrive : public Drive {
 public:
  enum class PlayState { Stopped, Playing, Paused };

  // Refuses matching commands with `error`, `remaining` times (-1: always).
  // A zero `item` matches any status item.
  struct Fault {
    std::uint32_t command = 0;
    std::uint32_t requiredFlags = 0;
    std::uint32_t item = 0;
    MciError error = MCIERR_HARDWARE;
    int remaining = -1;
  };

  static constexpr std::uint32_t kDefaultSecondsPerTrack = 180;
  static constexpr std::uint32_t kMaximumTrackCount = 99999;
  static constexpr std::uint32_t kMaximumSecondsPerTrack = 3600;
  // Like a pressed disc, track 1 starts after a two-second pause.
  static constexpr std::int64_t kFirstTrackStart = 2 * kFramesPerSecond;
  // The log keeps the most recent commands only.
  static constexpr std::size_t kLogCapacity = 1024;

  SimulatedDrive(std::uint32_t trackCount, std::uint32_t secondsPerTrack);

  MciError Open() override;
  void Close() override;
  MciError ReadTrackRange(std::uint32_t& firstTrack, std::uint32_t& lastTrack) override;
  MciError ReadTrackStart(std::uint32_t track, std::int64_t& frame) override;
  MciError ReadPosition(DrivePosition& position) override;
  MciError Play(std::int64_t startFrame, std::int64_t endFrame) override;
  MciError Stop() override;
  MciError Pause() override;
  MciError Resume() override;
  MciError OpenTray() override;
  MciError CloseTray() override;
  MciError Screen(const CommandRecord& command) override;

  // ---- For tests ----
  // A disc change: the new disc lies in the closed tray, stopped at track 1.
  void LoadDisc(std::uint32_t trackCount, std::uint32_t secondsPerTrack);
  // From now on the clock moves only through AdvanceClock.
  void UseManualClock();
  void AdvanceClock(std::chrono::milliseconds step);
  void InjectFault(const Fault& fault);
  void ClearFaults();
  std::vector<CommandRecord> Log() const;
  void ClearLog();
  PlayState State();
  DrivePosition Position();
  bool TrayIsOpen() const;
  int OpenCount() const;

 private:
  std::int64_t NowInMilliseconds() const;
  // Brings the position up to the clock; a play that reached its end stops on
  // its last frame.
  void CatchUp();
  std::uint32_t TrackAt(std::int64_t frame) const;
  std::int64_t FramesPerTrack() const;

  mutable std::mutex mutex;
  std::uint32_t trackCount;
  std::uint32_t secondsPerTrack;
  bool trayOpen = false;
  PlayState state = PlayState::Stopped;
  std::int64_t positionFrame = kFirstTrackStart;
  std::int64_t playEndFrame = 0;
  std::int64_t playAnchorFrame = 0;
  std::int64_t playAnchorTime = 0;
  bool manualClock = false;
  std::int64_t manualTime = 0;
  int openCount = 0;
  std::deque<CommandRecord> log;
  std::vector<Fault> faults;
};

}  // namespace mci
}  // namespace bw

#endif
