// The MCI-like command surface of our CD service: the command function and the
// error-text function, the commands, flags, status items and time formats the
// CD player sends, the parameter blocks they carry, and the service's error
// codes. Behind it sits the drive the BW_CD_DEVICE setting names (Drive.h).
//
// Integer widths are those of 32-bit Windows: codes, flags, items and positions
// are 32 bits; callback and returned-value members are pointer-sized
// (sizeof(void*) bytes), as are the text members of the open block.
#ifndef BW_PLATFORM_MCI_MCI_H
#define BW_PLATFORM_MCI_MCI_H

#include <cstdint>

namespace bw {
namespace mci {

using MciError = std::uint32_t;
using DeviceId = std::uint32_t;

// Commands.
constexpr std::uint32_t MCI_OPEN = 0x0803;
constexpr std::uint32_t MCI_CLOSE = 0x0804;
constexpr std::uint32_t MCI_PLAY = 0x0806;
constexpr std::uint32_t MCI_STOP = 0x0808;
constexpr std::uint32_t MCI_PAUSE = 0x0809;
constexpr std::uint32_t MCI_SET = 0x080D;
constexpr std::uint32_t MCI_STATUS = 0x0814;
constexpr std::uint32_t MCI_RESUME = 0x0855;

// Flags every command accepts (MCI_WAIT) or that name play positions.
constexpr std::uint32_t MCI_WAIT = 0x00000002;
constexpr std::uint32_t MCI_FROM = 0x00000004;
constexpr std::uint32_t MCI_TO = 0x00000008;

// MCI_OPEN flags.
constexpr std::uint32_t MCI_OPEN_SHAREABLE = 0x00000100;
constexpr std::uint32_t MCI_OPEN_TYPE_ID = 0x00001000;
constexpr std::uint32_t MCI_OPEN_TYPE = 0x00002000;

// MCI_STATUS flags and items.
constexpr std::uint32_t MCI_STATUS_ITEM = 0x00000100;
constexpr std::uint32_t MCI_STATUS_NUMBER_OF_TRACKS = 3;
constexpr std::uint32_t MCI_STATUS_CURRENT_TRACK = 8;

// MCI_SET flags.
constexpr std::uint32_t MCI_SET_DOOR_OPEN = 0x00000100;
constexpr std::uint32_t MCI_SET_DOOR_CLOSED = 0x00000200;
constexpr std::uint32_t MCI_SET_TIME_FORMAT = 0x00000400;

// Time formats. A fresh device counts in minute-second-frame positions.
constexpr std::uint32_t MCI_FORMAT_MSF = 2;
constexpr std::uint32_t MCI_FORMAT_TMSF = 10;

// The device type of an open by type id.
constexpr std::uint32_t MCI_DEVTYPE_CD_AUDIO = 0x0204;

// Error codes of this service; 0 is success.
constexpr MciError MCIERR_BASE = 256;
constexpr MciError MCIERR_INVALID_DEVICE_ID = MCIERR_BASE + 1;
constexpr MciError MCIERR_UNRECOGNIZED_KEYWORD = MCIERR_BASE + 3;
constexpr MciError MCIERR_UNRECOGNIZED_COMMAND = MCIERR_BASE + 5;
constexpr MciError MCIERR_HARDWARE = MCIERR_BASE + 6;
constexpr MciError MCIERR_INVALID_DEVICE_NAME = MCIERR_BASE + 7;
constexpr MciError MCIERR_OUT_OF_MEMORY = MCIERR_BASE + 8;
constexpr MciError MCIERR_MISSING_PARAMETER = MCIERR_BASE + 17;
constexpr MciError MCIERR_UNSUPPORTED_FUNCTION = MCIERR_BASE + 18;
constexpr MciError MCIERR_DEVICE_NOT_READY = MCIERR_BASE + 20;
constexpr MciError MCIERR_OUTOFRANGE = MCIERR_BASE + 26;
constexpr MciError MCIERR_FLAGS_NOT_COMPATIBLE = MCIERR_BASE + 28;
constexpr MciError MCIERR_BAD_TIME_FORMAT = MCIERR_BASE + 37;
constexpr MciError MCIERR_NULL_PARAMETER_BLOCK = MCIERR_BASE + 41;

// Parameter blocks. The callback is kept for layout only: this service sends
// no notifications.
struct MciGenericParameters {
  std::uintptr_t callback;
};

struct MciOpenParameters {
  std::uintptr_t callback;
  DeviceId deviceId;       // filled by a successful open
  const char* deviceType;  // a type name, or with MCI_OPEN_TYPE_ID a type id in the low word
  const char* elementName;
  const char* alias;
};

struct MciStatusParameters {
  std::uintptr_t callback;
  std::uintptr_t returnedValue;
  std::uint32_t item;
  std::uint32_t track;
};

struct MciSetParameters {
  std::uintptr_t callback;
  std::uint32_t timeFormat;
  std::uint32_t audio;
};

struct MciPlayParameters {
  std::uintptr_t callback;
  std::uint32_t from;
  std::uint32_t to;
};

// Track-minute-second-frame positions: one byte each, the track lowest.
constexpr std::uint32_t MakeTmsf(std::uint32_t track, std::uint32_t minutes, std::uint32_t seconds,
                                 std::uint32_t frames) {
  return (track & 0xFF) | (minutes & 0xFF) << 8 | (seconds & 0xFF) << 16 | (frames & 0xFF) << 24;
}
// Minute-second-frame positions: minutes lowest.
constexpr std::uint32_t MakeMsf(std::uint32_t minutes, std::uint32_t seconds,
                                std::uint32_t frames) {
  return (minutes & 0xFF) | (seconds & 0xFF) << 8 | (frames & 0xFF) << 16;
}

// Sends `command` with `flags` and the address of its parameter block (0 for
// none) to an open device, or MCI_OPEN to device 0. Answers 0 or an error code.
// Every command is carried out before the call returns; a play only starts.
MciError mciSendCommandA(DeviceId device, std::uint32_t command, std::uintptr_t flags,
                         std::uintptr_t parameters);

// Copies the text of `error` into `text` (at most `capacity` bytes with the
// terminating zero). Answers false, with an empty text, for an unknown code.
bool mciGetErrorStringA(MciError error, char* text, std::uint32_t capacity);

// The two calls as our own command layer and its drives answer them. On
// Linux they are the calls above; on Windows the calls above reach them only
// for the simulated drive and otherwise the system's MCI.
MciError LayerSendCommand(DeviceId device, std::uint32_t command, std::uintptr_t flags,
                          std::uintptr_t parameters);
bool LayerGetErrorString(MciError error, char* text, std::uint32_t capacity);

}  // namespace mci
}  // namespace bw

#endif
