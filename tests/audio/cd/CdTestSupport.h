// Shared helpers of the CD tests: putting the layer on a fresh simulated drive
// (never a real one) with a hand-driven clock, and reading the command log.
#ifndef BW_TESTS_AUDIO_CD_CDTESTSUPPORT_H
#define BW_TESTS_AUDIO_CD_CDTESTSUPPORT_H

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "platform/mci/Drive.h"
#include "platform/mci/Mci.h"
#include "platform/mci/SimulatedDrive.h"

namespace bw {
namespace mci {
namespace testing {

// Names a drive by the setting and forgets any drive kept from an earlier one.
inline void ConfigureDrive(const std::string& setting) {
  ::setenv("BW_CD_DEVICE", setting.c_str(), 1);
  ForgetConfiguredDrive();
}

// Null when `setting` names no simulated drive.
inline std::shared_ptr<SimulatedDrive> UseSimulatedDrive(const std::string& setting) {
  ConfigureDrive(setting);
  auto drive = std::dynamic_pointer_cast<SimulatedDrive>(ConfiguredDrive());
  if (drive) drive->UseManualClock();
  return drive;
}

// A path that cannot exist, so the Linux drive is tried without touching a device.
constexpr const char* kAbsentDevicePath = "/nonexistent-bw-cd-test-directory/cdrom";

inline std::vector<std::uint32_t> CommandSequence(const std::vector<CommandRecord>& log) {
  std::vector<std::uint32_t> commands;
  for (const CommandRecord& record : log) commands.push_back(record.command);
  return commands;
}

inline std::vector<CommandRecord> RecordsOf(const std::vector<CommandRecord>& log,
                                            std::uint32_t command) {
  std::vector<CommandRecord> matching;
  for (const CommandRecord& record : log) {
    if (record.command == command) matching.push_back(record);
  }
  return matching;
}

inline std::int64_t TrackStartFrame(std::uint32_t track, std::uint32_t secondsPerTrack) {
  return SimulatedDrive::kFirstTrackStart +
         static_cast<std::int64_t>(track - 1) * secondsPerTrack * kFramesPerSecond;
}

}  // namespace testing
}  // namespace mci
}  // namespace bw

#endif
