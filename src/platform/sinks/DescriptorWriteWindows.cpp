// Whole-buffer writes through the Windows runtime's descriptor calls. There
// is no SIGPIPE to hold back: a write to a pipe whose reader has gone fails,
// reported as EPIPE as on the other host.
#include <errno.h>
#include <io.h>
#include <windows.h>

#include "platform/sinks/DescriptorWrite.h"

namespace bw {
namespace sinks {

bool DescriptorWritable(int descriptor) {
  const intptr_t handle = _get_osfhandle(descriptor);
  if (handle == -1) return false;
  // A write of no bytes still has the handle's access checked. A pipe whose
  // reader has gone is writable as far as opening goes: its writes fail later.
  DWORD written = 0;
  if (WriteFile(reinterpret_cast<HANDLE>(handle), "", 0, &written, nullptr)) return true;
  const DWORD reason = GetLastError();
  return reason != ERROR_ACCESS_DENIED && reason != ERROR_INVALID_HANDLE;
}

bool WriteAllToDescriptor(int descriptor, const void* bytes, std::size_t byteCount,
                          std::size_t* written) {
  const unsigned char* next = static_cast<const unsigned char*>(bytes);
  std::size_t taken = 0;
  while (byteCount > 0) {
    const unsigned part = byteCount > 0x40000000u ? 0x40000000u : static_cast<unsigned>(byteCount);
    const int result = _write(descriptor, next, part);
    if (result < 0) {
      if (errno == EINTR) continue;
      // The runtime reports a pipe whose reader has gone as EINVAL.
      const DWORD reason = GetLastError();
      if (reason == ERROR_NO_DATA || reason == ERROR_BROKEN_PIPE) errno = EPIPE;
      if (written != nullptr) *written = taken;
      return false;
    }
    next += result;
    taken += static_cast<std::size_t>(result);
    byteCount -= static_cast<std::size_t>(result);
  }
  if (written != nullptr) *written = taken;
  return true;
}

}  // namespace sinks
}  // namespace bw
