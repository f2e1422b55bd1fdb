// The MCI command layer of our CD service: the table of open devices, one
// literal table of the commands with the flags each accepts, the translation
// of time-formatted positions into disc frames, and the error texts.
//
// Every command is first shown to the configured drive (Drive::Screen), then
// carried out on the drive its device was opened on.
#include <strings.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <map>
#include <mutex>
#include <new>

#include "platform/mci/Drive.h"

namespace bw {
namespace mci {

namespace {

// A command enters at LayerSendCommand, which has the configured drive screen it, finds its row in
// kCommands, checks the flags and calls the row's handler with a Request. The open handler puts an
// OpenDevice in the shared table under a new id; the other handlers look that id up and work on
// the drive stored there. That drive may no longer be the configured one if the setting changed
// after the open. An OpenDevice is shared, so a command that already holds one keeps it alive
// while another thread closes the id.
struct OpenDevice {
  explicit OpenDevice(std::shared_ptr<Drive> openedDrive) : drive(std::move(openedDrive)) {}
  std::shared_ptr<Drive> drive;
  // Atomic because MCI_SET may store it while a play on another thread reads it, and neither holds
  // the table lock at that point.
  std::atomic<std::uint32_t> timeFormat{MCI_FORMAT_MSF};
};

// Guards the table only: commands run on the drive outside it.
std::mutex openDevicesMutex;
std::map<DeviceId, std::shared_ptr<OpenDevice>> openDevices;
// Changed only under openDevicesMutex, like the table. The first device gets id 1.
DeviceId lastIssuedId = 0;

// What a handler receives. The parameters are still an untyped address, 0 when no block was given,
// so a handler must test them before calling BlockOf. Only RunOpen uses configuredDrive, which may
// be null; the other handlers use the drive of the device they look up.
struct Request {
  DeviceId deviceId;
  std::uint32_t flags;
  std::uintptr_t parameters;
  std::shared_ptr<Drive> configuredDrive;
};

template <class Block>
Block* BlockOf(const Request& request) {
  return reinterpret_cast<Block*>(request.parameters);
}

// Hands back a shared reference rather than an iterator or plain pointer, because the lock ends
// here and a concurrent close may erase the entry while the caller still works on it. Null for an
// unknown id.
std::shared_ptr<OpenDevice> FindDevice(DeviceId id) {
  std::lock_guard<std::mutex> lock(openDevicesMutex);
  auto found = openDevices.find(id);
  return found == openDevices.end() ? nullptr : found->second;
}

// Ids are not handed out again soon, so a stale id names no device rather
// than somebody else's.
DeviceId RegisterDevice(std::shared_ptr<Drive> drive) {
  // Allocated before the lock is taken, so the table is held only for the search and the
  // insertion.
  auto device = std::make_shared<OpenDevice>(std::move(drive));
  std::lock_guard<std::mutex> lock(openDevicesMutex);
  // Skips 0, the id MCI_OPEN is sent to, and ids still open. After 0xFFFFFFFF the counter wraps to
  // 0, which is passed over, and if 1 is still open the next device gets 2.
  do {
    ++lastIssuedId;
  } while (lastIssuedId == 0 || openDevices.count(lastIssuedId) != 0);
  openDevices.emplace(lastIssuedId, std::move(device));
  return lastIssuedId;
}

// Removes the entry and passes its reference to the caller in one locked step. Of two threads
// closing the same id, one gets the device and the other null, so the drive is closed once per
// open.
std::shared_ptr<OpenDevice> UnregisterDevice(DeviceId id) {
  std::lock_guard<std::mutex> lock(openDevicesMutex);
  auto found = openDevices.find(id);
  if (found == openDevices.end()) return nullptr;
  std::shared_ptr<OpenDevice> device = std::move(found->second);
  openDevices.erase(found);
  return device;
}

CommandRecord Describe(DeviceId device, std::uint32_t command, std::uint32_t flags,
                       std::uintptr_t parameters) {
  CommandRecord record;
  record.deviceId = device;
  record.command = command;
  record.flags = flags;
  record.hasParameters = parameters != 0;
  if (!parameters) return record;
  // Each parameter block begins with the callback member, so the generic block can read it before
  // the command is examined.
  record.callback = reinterpret_cast<const MciGenericParameters*>(parameters)->callback;
  switch (command) {
    case MCI_OPEN:
      if (flags & MCI_OPEN_TYPE_ID) {
        // With MCI_OPEN_TYPE_ID the pointer member carries a number, not an address, so it is
        // converted and never dereferenced.
        record.deviceType = static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(
            reinterpret_cast<const MciOpenParameters*>(parameters)->deviceType));
      }
      break;
    case MCI_STATUS: {
      auto block = reinterpret_cast<const MciStatusParameters*>(parameters);
      record.item = block->item;
      record.track = block->track;
      break;
    }
    case MCI_SET:
      if (flags & MCI_SET_TIME_FORMAT) {
        record.timeFormat = reinterpret_cast<const MciSetParameters*>(parameters)->timeFormat;
      }
      break;
    case MCI_PLAY: {
      auto block = reinterpret_cast<const MciPlayParameters*>(parameters);
      if (flags & MCI_FROM) record.from = block->from;
      if (flags & MCI_TO) record.to = block->to;
      break;
    }
    default:
      break;
  }
  return record;
}

// ---- Positions ------------------------------------------------------------

MciError OffsetInFrames(std::uint32_t minutes, std::uint32_t seconds, std::uint32_t frames,
                        std::int64_t& offset) {
  // Minutes have no limit here; a position too far out is caught later against the lead-out. On
  // refusal the offset is left untouched.
  if (seconds >= 60 || frames >= kFramesPerSecond) return MCIERR_OUTOFRANGE;
  offset = (static_cast<std::int64_t>(minutes) * 60 + seconds) * kFramesPerSecond + frames;
  return 0;
}

struct DiscLayout {
  std::uint32_t firstTrack = 0;
  std::uint32_t lastTrack = 0;
  std::int64_t firstTrackStart = 0;
  std::int64_t leadOut = 0;
};

// Fills the layout in steps, so after an error it may be partly set and must not be used. The
// lead-out is read as the start of the track after the last, which Drive::ReadTrackStart allows.
MciError ReadLayout(Drive& drive, DiscLayout& layout) {
  if (MciError error = drive.ReadTrackRange(layout.firstTrack, layout.lastTrack)) return error;
  if (layout.lastTrack < layout.firstTrack) return MCIERR_DEVICE_NOT_READY;
  if (MciError error = drive.ReadTrackStart(layout.firstTrack, layout.firstTrackStart)) {
    return error;
  }
  return drive.ReadTrackStart(layout.lastTrack + 1, layout.leadOut);
}

enum class PositionRole { Start, End };

// A track position counts from the start of its track. An end position with
// no offset names the whole track: "from track 3 to track 3" plays track 3,
// which is what the CD player's Play(track) means.
MciError FrameOfTrackPosition(Drive& drive, const DiscLayout& layout, std::uint32_t position,
                              PositionRole role, std::int64_t& frame) {
  // The track is the lowest byte, followed by minutes, seconds and frames. For example 0x0F1E0103
  // is track 3 at 01:30:15, an offset of (1 * 60 + 30) * 75 + 15 = 6765 frames.
  const std::uint32_t track = position & 0xFF;
  std::int64_t offset = 0;
  if (MciError error =
          OffsetInFrames(position >> 8 & 0xFF, position >> 16 & 0xFF, position >> 24, offset)) {
    return error;
  }
  if (track < layout.firstTrack || track > layout.lastTrack) return MCIERR_OUTOFRANGE;
  std::int64_t trackStart = 0;
  if (MciError error = drive.ReadTrackStart(track, trackStart)) return error;
  // For the last track, track + 1 is the lead-out, so playing "to" that track runs to the end of
  // the disc.
  if (role == PositionRole::End && offset == 0) return drive.ReadTrackStart(track + 1, frame);
  // The offset is not compared with the length of the track, so a long one reaches into later
  // tracks. Only the disc bounds in FrameOfPosition limit it.
  frame = trackStart + offset;
  return 0;
}

MciError FrameOfDiscPosition(std::uint32_t position, std::int64_t& frame) {
  // Minutes are lowest here and the top byte is ignored. 0x0A1E02 is 02:30:10, or (2 * 60 + 30) *
  // 75 + 10 = 11260.
  return OffsetInFrames(position & 0xFF, position >> 8 & 0xFF, position >> 16 & 0xFF, frame);
}

MciError FrameOfPosition(Drive& drive, const DiscLayout& layout, std::uint32_t timeFormat,
                         std::uint32_t position, PositionRole role, std::int64_t& frame) {
  MciError error = timeFormat == MCI_FORMAT_TMSF
                       ? FrameOfTrackPosition(drive, layout, position, role, frame)
                       : FrameOfDiscPosition(position, frame);
  if (error) return error;
  // Play takes a half-open range, so the two ends have different limits. With the first track at
  // 150 and the lead-out at 20000, a start may be 150 but not 20000, and an end may be 20000 but
  // not 150.
  const bool insideDisc = role == PositionRole::Start
                              ? frame >= layout.firstTrackStart && frame < layout.leadOut
                              : frame > layout.firstTrackStart && frame <= layout.leadOut;
  return insideDisc ? 0 : MCIERR_OUTOFRANGE;
}

// ---- Commands -------------------------------------------------------------

MciError RunOpen(const Request& request) {
  // Everything that can be refused without the drive is checked first, so these early returns have
  // no Open to undo.
  if (!request.parameters) return MCIERR_NULL_PARAMETER_BLOCK;
  if (!(request.flags & MCI_OPEN_TYPE)) return MCIERR_MISSING_PARAMETER;
  auto block = BlockOf<MciOpenParameters>(request);
  if (request.flags & MCI_OPEN_TYPE_ID) {
    // The high word would pick among several drives of the type; there is one.
    if (reinterpret_cast<std::uintptr_t>(block->deviceType) != MCI_DEVTYPE_CD_AUDIO) {
      return MCIERR_INVALID_DEVICE_NAME;
    }
  } else if (!block->deviceType || strcasecmp(block->deviceType, "cdaudio") != 0) {
    return MCIERR_INVALID_DEVICE_NAME;
  }
  if (!request.configuredDrive) return MCIERR_INVALID_DEVICE_NAME;
  if (MciError error = request.configuredDrive->Open()) return error;
  // Registering allocates memory. If that fails, the Open just counted must be given back here,
  // since no id exists through which a caller could close it.
  try {
    block->deviceId = RegisterDevice(request.configuredDrive);
  } catch (const std::bad_alloc&) {
    request.configuredDrive->Close();
    return MCIERR_OUT_OF_MEMORY;
  }
  return 0;
}

MciError RunClose(const Request& request) {
  // The id leaves the table before the drive is closed, so no new command can find the device from
  // here on.
  std::shared_ptr<OpenDevice> device = UnregisterDevice(request.deviceId);
  if (!device) return MCIERR_INVALID_DEVICE_ID;
  device->drive->Close();
  return 0;
}

MciError RunStatus(const Request& request) {
  std::shared_ptr<OpenDevice> device = FindDevice(request.deviceId);
  if (!device) return MCIERR_INVALID_DEVICE_ID;
  if (!request.parameters) return MCIERR_NULL_PARAMETER_BLOCK;
  if (!(request.flags & MCI_STATUS_ITEM)) return MCIERR_MISSING_PARAMETER;
  auto block = BlockOf<MciStatusParameters>(request);
  switch (block->item) {
    case MCI_STATUS_NUMBER_OF_TRACKS: {
      std::uint32_t firstTrack = 0, lastTrack = 0;
      if (MciError error = device->drive->ReadTrackRange(firstTrack, lastTrack)) return error;
      // The range is inclusive, so tracks 1 to 12 count as 12. The comparison keeps a reversed
      // range from wrapping the unsigned subtraction.
      block->returnedValue = lastTrack >= firstTrack ? lastTrack - firstTrack + 1 : 0;
      return 0;
    }
    case MCI_STATUS_CURRENT_TRACK: {
      DrivePosition position;
      if (MciError error = device->drive->ReadPosition(position)) return error;
      block->returnedValue = position.track;
      return 0;
    }
    default:
      return MCIERR_UNSUPPORTED_FUNCTION;
  }
}

MciError RunSet(const Request& request) {
  std::shared_ptr<OpenDevice> device = FindDevice(request.deviceId);
  if (!device) return MCIERR_INVALID_DEVICE_ID;
  // Door and time format may be set in one command. The format is validated and stored first, so a
  // bad format leaves the tray alone, while a failing tray operation leaves the new format in
  // place.
  const std::uint32_t door = request.flags & (MCI_SET_DOOR_OPEN | MCI_SET_DOOR_CLOSED);
  if (door == (MCI_SET_DOOR_OPEN | MCI_SET_DOOR_CLOSED)) return MCIERR_FLAGS_NOT_COMPATIBLE;
  const bool setsTimeFormat = (request.flags & MCI_SET_TIME_FORMAT) != 0;
  if (!door && !setsTimeFormat) return MCIERR_MISSING_PARAMETER;
  if (setsTimeFormat) {
    if (!request.parameters) return MCIERR_NULL_PARAMETER_BLOCK;
    const std::uint32_t format = BlockOf<MciSetParameters>(request)->timeFormat;
    if (format != MCI_FORMAT_MSF && format != MCI_FORMAT_TMSF) return MCIERR_BAD_TIME_FORMAT;
    device->timeFormat = format;
  }
  if (door == MCI_SET_DOOR_OPEN) return device->drive->OpenTray();
  if (door == MCI_SET_DOOR_CLOSED) return device->drive->CloseTray();
  return 0;
}

MciError RunPlay(const Request& request) {
  std::shared_ptr<OpenDevice> device = FindDevice(request.deviceId);
  if (!device) return MCIERR_INVALID_DEVICE_ID;
  const bool hasFrom = (request.flags & MCI_FROM) != 0;
  const bool hasTo = (request.flags & MCI_TO) != 0;
  // The block is needed only for the positions it carries. Without either flag, play runs from the
  // current position to the lead-out.
  if ((hasFrom || hasTo) && !request.parameters) return MCIERR_NULL_PARAMETER_BLOCK;
  Drive& drive = *device->drive;
  DiscLayout layout;
  if (MciError error = ReadLayout(drive, layout)) return error;
  // Read once, so both positions are decoded in the same format even if another thread changes it
  // meanwhile.
  const std::uint32_t timeFormat = device->timeFormat;
  std::int64_t startFrame = 0;
  std::int64_t endFrame = layout.leadOut;
  if (hasFrom) {
    if (MciError error =
            FrameOfPosition(drive, layout, timeFormat, BlockOf<MciPlayParameters>(request)->from,
                            PositionRole::Start, startFrame)) {
      return error;
    }
  } else {
    DrivePosition position;
    if (MciError error = drive.ReadPosition(position)) return error;
    startFrame = position.frame;
  }
  if (hasTo) {
    if (MciError error =
            FrameOfPosition(drive, layout, timeFormat, BlockOf<MciPlayParameters>(request)->to,
                            PositionRole::End, endFrame)) {
      return error;
    }
  }
  // Each position was checked only against the disc, not against the other. From track 5 to track
  // 3 ends at the start of track 4, before the start, and is refused here.
  if (startFrame >= endFrame) return MCIERR_OUTOFRANGE;
  return drive.Play(startFrame, endFrame);
}

// Taking the member as a template argument gives each drive operation a plain function that fits
// CommandEntry::run. The call is still virtual, so the opened drive's own override runs.
template <MciError (Drive::*Operation)()>
MciError RunDriveOperation(const Request& request) {
  std::shared_ptr<OpenDevice> device = FindDevice(request.deviceId);
  if (!device) return MCIERR_INVALID_DEVICE_ID;
  return ((*device->drive).*Operation)();
}

struct CommandEntry {
  std::uint32_t command;
  std::uint32_t acceptedFlags;
  MciError (*run)(const Request&);
};

// A play only starts (no MCI_WAIT): there is no one to tell when it ends.
constexpr CommandEntry kCommands[] = {
    {MCI_OPEN, MCI_OPEN_TYPE | MCI_OPEN_TYPE_ID | MCI_OPEN_SHAREABLE | MCI_WAIT, RunOpen},
    {MCI_CLOSE, MCI_WAIT, RunClose},
    {MCI_PLAY, MCI_FROM | MCI_TO, RunPlay},
    {MCI_STOP, MCI_WAIT, RunDriveOperation<&Drive::Stop>},
    {MCI_PAUSE, MCI_WAIT, RunDriveOperation<&Drive::Pause>},
    {MCI_SET, MCI_SET_DOOR_OPEN | MCI_SET_DOOR_CLOSED | MCI_SET_TIME_FORMAT | MCI_WAIT, RunSet},
    {MCI_STATUS, MCI_STATUS_ITEM | MCI_WAIT, RunStatus},
    {MCI_RESUME, MCI_WAIT, RunDriveOperation<&Drive::Resume>},
};

struct ErrorText {
  MciError error;
  const char* text;
};

// Every MCIERR_ code needs a row here, or LayerGetErrorString answers false for it.
constexpr ErrorText kErrorTexts[] = {
    {MCIERR_INVALID_DEVICE_ID, "The device identifier does not name an open device."},
    {MCIERR_UNRECOGNIZED_KEYWORD, "The command was given a flag it does not know."},
    {MCIERR_UNRECOGNIZED_COMMAND, "The command is not known to the CD service."},
    {MCIERR_HARDWARE, "The CD drive reported a hardware error."},
    {MCIERR_INVALID_DEVICE_NAME, "No CD drive answers to the configured device."},
    {MCIERR_OUT_OF_MEMORY, "There is not enough memory to carry out the command."},
    {MCIERR_MISSING_PARAMETER, "The command lacks a parameter it needs."},
    {MCIERR_UNSUPPORTED_FUNCTION, "The CD drive does not support this function."},
    {MCIERR_DEVICE_NOT_READY,
     "The CD drive is not ready: its tray is open or holds no audio disc."},
    {MCIERR_OUTOFRANGE, "The position or track lies outside the disc."},
    {MCIERR_FLAGS_NOT_COMPATIBLE, "The flags given cannot be used together."},
    {MCIERR_BAD_TIME_FORMAT, "The time format is not one the CD service knows."},
    {MCIERR_NULL_PARAMETER_BLOCK, "The command needs a parameter block and none was given."},
};

}  // namespace

MciError LayerSendCommand(DeviceId device, std::uint32_t command, std::uintptr_t flags,
                          std::uintptr_t parameters) {
  try {
    const auto narrowFlags = static_cast<std::uint32_t>(flags);
    std::shared_ptr<Drive> configuredDrive = ConfiguredDrive();
    // Without a configured drive there is no screening, yet devices already open still work on
    // their own drive. Only a new open fails, in RunOpen.
    if (configuredDrive) {
      if (MciError refused =
              configuredDrive->Screen(Describe(device, command, narrowFlags, parameters))) {
        return refused;
      }
    }
    for (const CommandEntry& entry : kCommands) {
      if (entry.command != command) continue;
      // Tested at full pointer width rather than on narrowFlags, so a stray bit above the low 32
      // is refused instead of being dropped.
      if (flags & ~static_cast<std::uintptr_t>(entry.acceptedFlags)) {
        return MCIERR_UNRECOGNIZED_KEYWORD;
      }
      return entry.run(Request{device, narrowFlags, parameters, std::move(configuredDrive)});
    }
    return MCIERR_UNRECOGNIZED_COMMAND;
  } catch (const std::bad_alloc&) {
    return MCIERR_OUT_OF_MEMORY;
  }
}

// A null buffer or zero capacity is refused before anything is written, which also keeps capacity
// - 1 from wrapping below.
bool LayerGetErrorString(MciError error, char* text, std::uint32_t capacity) {
  if (!text || capacity == 0) return false;
  text[0] = '\0';
  for (const ErrorText& entry : kErrorTexts) {
    if (entry.error != error) continue;
    // A longer text is cut to leave room for the zero: with a capacity of 10, nine characters are
    // copied and the call still answers true.
    const std::size_t length = std::min<std::size_t>(std::strlen(entry.text), capacity - 1);
    std::memcpy(text, entry.text, length);
    text[length] = '\0';
    return true;
  }
  return false;
}

}  // namespace mci
}  // namespace bw
