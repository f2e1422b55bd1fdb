// The host path style of POSIX hosts (chosen by the build).
#include "BrindleFile/HostPathStyle.h"

namespace bw {
namespace internal {

const HostPathStyle& HostDefaultPathStyle() { return PosixPathStyle(); }

}  // namespace internal
}  // namespace bw
