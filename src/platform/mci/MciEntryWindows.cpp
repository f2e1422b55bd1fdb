// The MCI calls on Windows: the system's MCI (winmm.dll), except for the
// simulated drive ("sim:..." in BW_CD_DEVICE), which our own command layer
// serves so that the CD tests run the same on both hosts. The parameter
// blocks of Mci.h have the system's layout on 32-bit Windows, so they are
// handed over as they are.
//
// <mmsystem.h> spells the MCI constants as macros, which would rewrite those
// of Mci.h: this file therefore declares the few names of ours it needs
// instead of including Mci.h (a mismatch would fail to link).
#include <windows.h>
// after windows.h, which it builds on
#include <mmsystem.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

namespace bw {
namespace mci {

using MciError = std::uint32_t;
using DeviceId = std::uint32_t;
class Drive;

MciError LayerSendCommand(DeviceId device, std::uint32_t command, std::uintptr_t flags,
                          std::uintptr_t parameters);
bool LayerGetErrorString(MciError error, char* text, std::uint32_t capacity);

namespace {

bool SimulatedDriveChosen() {
  const char* setting = std::getenv("BW_CD_DEVICE");
  return setting != nullptr && std::strncmp(setting, "sim:", 4) == 0;
}

}  // namespace

MciError mciSendCommandA(DeviceId device, std::uint32_t command, std::uintptr_t flags,
                         std::uintptr_t parameters) {
  if (SimulatedDriveChosen()) return LayerSendCommand(device, command, flags, parameters);
  const MCIERROR error =
      ::mciSendCommandA(static_cast<MCIDEVICEID>(device), command, static_cast<DWORD_PTR>(flags),
                        static_cast<DWORD_PTR>(parameters));
  // A refused open names no device, as with our own layer (Wine fills in an id).
  if (error != 0 && command == MCI_OPEN && parameters != 0) {
    reinterpret_cast<MCI_OPEN_PARMSA*>(parameters)->wDeviceID = 0;
  }
  return static_cast<MciError>(error);
}

bool mciGetErrorStringA(MciError error, char* text, std::uint32_t capacity) {
  if (SimulatedDriveChosen()) return LayerGetErrorString(error, text, capacity);
  if (text == nullptr || capacity == 0) return false;
  text[0] = '\0';
  return ::mciGetErrorStringA(static_cast<MCIERROR>(error), text, capacity) != FALSE;
}

// Every other setting is the system's MCI, reached above without the layer.
std::shared_ptr<Drive> MakeDeviceDrive(const std::string&) { return nullptr; }

}  // namespace mci
}  // namespace bw
