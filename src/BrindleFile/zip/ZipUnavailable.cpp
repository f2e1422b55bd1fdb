// The zip archiver's row when the library is built without a zip reader:
// zip sources are refused, with the reason, instead of being unknown.
#include <cstdio>

#include "BrindleFile/URLInfo.h"
#include "BrindleFile/VFSInterface.h"
#include "foundation/Diagnostics.h"

namespace bw {
namespace internal {
namespace zip {

bool Recognises(std::FILE*) {
  BW_WARNING("This build of the library has no zip support");
  return false;
}

VFSInterface* Create(const URLInfo&) {
  Throw<EUnsupportedEnvironment>("This build of the library has no zip support");
}

}  // namespace zip
}  // namespace internal
}  // namespace bw
