// Whole-buffer writes through the Windows runtime's descriptor calls. There
// is no SIGPIPE to hold back: a write to a pipe whose reader has gone fails
// with EPIPE.
#include <errno.h>
#include <io.h>

#include "platform/sinks/DescriptorWrite.h"

namespace bw {
namespace sinks {

bool WriteAllToDescriptor(int descriptor, const void* bytes, std::size_t byteCount,
                          std::size_t* written) {
  const unsigned char* next = static_cast<const unsigned char*>(bytes);
  std::size_t taken = 0;
  while (byteCount > 0) {
    const unsigned part = byteCount > 0x40000000u ? 0x40000000u : static_cast<unsigned>(byteCount);
    const int result = _write(descriptor, next, part);
    if (result < 0) {
      if (errno == EINTR) continue;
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
