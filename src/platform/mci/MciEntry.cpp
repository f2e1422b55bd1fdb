// The MCI calls on Linux: our command layer is the CD service.
#include "platform/mci/Mci.h"

namespace bw {
namespace mci {

MciError mciSendCommandA(DeviceId device, std::uint32_t command, std::uintptr_t flags,
                         std::uintptr_t parameters) {
  return LayerSendCommand(device, command, flags, parameters);
}

bool mciGetErrorStringA(MciError error, char* text, std::uint32_t capacity) {
  return LayerGetErrorString(error, text, capacity);
}

}  // namespace mci
}  // namespace bw
