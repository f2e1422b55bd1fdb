// The host path style of drive-letter hosts (chosen by the build).
#include "BrindleFile/HostPathStyle.h"

namespace bw {
namespace internal {

const HostPathStyle& HostDefaultPathStyle() { return DriveLetterPathStyle(); }

}  // namespace internal
}  // namespace bw
