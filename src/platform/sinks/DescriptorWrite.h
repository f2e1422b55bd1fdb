// Writing whole buffers to a descriptor: short writes are continued and
// interrupted ones retried, and a reader that went away is reported as a
// failed write (EPIPE) instead of killing the process with SIGPIPE.
#ifndef BW_PLATFORM_SINKS_DESCRIPTORWRITE_H
#define BW_PLATFORM_SINKS_DESCRIPTORWRITE_H

#include <cstddef>

namespace bw {
namespace sinks {

// True when all `byteCount` bytes were written; false (errno set) otherwise.
// `*written`, when given, receives the bytes the descriptor took either way.
bool WriteAllToDescriptor(int descriptor, const void* bytes, std::size_t byteCount,
                          std::size_t* written = nullptr);

// Whether `descriptor` is open and may be written to.
bool DescriptorWritable(int descriptor);

}  // namespace sinks
}  // namespace bw

#endif
