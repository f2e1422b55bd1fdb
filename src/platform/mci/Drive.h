// The one small interface between the MCI command layer and a CD drive, the
// record of a command as the layer received it, and the choice of the drive
// by the BW_CD_DEVICE setting: "sim:N" or "sim:N:SECONDS" for the simulated
// drive, otherwise a device path (default /dev/cdrom) for the Linux drive.
//
// Disc addresses are frame numbers counted from 00:00:00 at 75 frames a
// second, as in minute-second-frame addressing (track 1 usually starts at
// frame 150).
#ifndef BW_PLATFORM_MCI_DRIVE_H
#define BW_PLATFORM_MCI_DRIVE_H

#include <cstdint>
#include <memory>
#include <string>

#include "platform/mci/Mci.h"

namespace bw {
namespace mci {

constexpr std::int64_t kFramesPerSecond = 75;

// What the layer read from a command: the block members its flags name, 0
// where a member was not given.
struct CommandRecord {
  DeviceId deviceId = 0;
  std::uint32_t command = 0;
  std::uint32_t flags = 0;
  bool hasParameters = false;
  std::uintptr_t callback = 0;
  std::uint32_t deviceType = 0;  // MCI_OPEN by type id
  std::uint32_t item = 0;        // MCI_STATUS
  std::uint32_t track = 0;       // MCI_STATUS
  std::uint32_t timeFormat = 0;  // MCI_SET with MCI_SET_TIME_FORMAT
  std::uint32_t from = 0;        // MCI_PLAY with MCI_FROM
  std::uint32_t to = 0;          // MCI_PLAY with MCI_TO
};

struct DrivePosition {
  std::uint32_t track = 0;
  std::int64_t frame = 0;
};

// A CD drive. Every open, command and close of an MCI device reaches it; each
// operation answers 0 or an MCIERR_ code.
class Drive {
 public:
  virtual ~Drive() = default;

  // Opens are counted: a shareable device may be open several times at once.
  virtual MciError Open() = 0;
  virtual void Close() = 0;

  virtual MciError ReadTrackRange(std::uint32_t& firstTrack, std::uint32_t& lastTrack) = 0;
  // The start of `track`; the track after the last gives the lead-out.
  virtual MciError ReadTrackStart(std::uint32_t track, std::int64_t& frame) = 0;
  virtual MciError ReadPosition(DrivePosition& position) = 0;
  // Starts playing [startFrame, endFrame) and returns at once.
  virtual MciError Play(std::int64_t startFrame, std::int64_t endFrame) = 0;
  virtual MciError Stop() = 0;
  virtual MciError Pause() = 0;
  virtual MciError Resume() = 0;
  virtual MciError OpenTray() = 0;
  virtual MciError CloseTray() = 0;

  // Sees every command the layer receives while this drive is the configured
  // one, before it is carried out; a non-zero answer refuses the command with
  // that code. The simulated drive logs here and injects its faults.
  virtual MciError Screen(const CommandRecord&) { return 0; }
};

// The drive the setting names now, kept while the setting stays the same (so
// the simulated drive keeps its state across opens); null when the setting
// names no usable drive.
std::shared_ptr<Drive> ConfiguredDrive();

// Forgets the kept drive, so that the next command builds it afresh from the
// setting, as if the drive had been replugged.
void ForgetConfiguredDrive();

// The drives, one file each.
// The host's own drive at a device path; null where the host's CD service
// is reached without this layer (the system MCI on Windows).
std::shared_ptr<Drive> MakeDeviceDrive(const std::string& devicePath);
// Null when the text after "sim:" is not N or N:SECONDS.
std::shared_ptr<Drive> MakeSimulatedDrive(const std::string& description);

}  // namespace mci
}  // namespace bw

#endif
