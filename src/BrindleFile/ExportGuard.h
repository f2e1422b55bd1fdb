// The one conversion at the file API's C boundary: every exported function's
// body runs inside GuardExport, so whatever it throws (a library exception,
// an allocation failure, anything else) becomes that function's failure
// result and never crosses the extern "C" boundary.
#ifndef BW_BRINDLEFILE_EXPORTGUARD_H
#define BW_BRINDLEFILE_EXPORTGUARD_H

#include <new>

#include "foundation/Diagnostics.h"

namespace bw {
namespace internal {

inline void ReportEscapedException() noexcept {
  try {
    throw;
  } catch (const Exception& exception) {
    BW_REPORT_CAUGHT(exception);
  } catch (const std::bad_alloc&) {
    BW_WARNING("Out of Memory");
  } catch (...) {
    BW_WARNING("Unknown exception caught");
  }
}

template <class Result, class Body>
Result GuardExport(Result failure, Body body) noexcept {
  try {
    return body();
  } catch (...) {
    ReportEscapedException();
  }
  return failure;
}

template <class Body>
void GuardExport(Body body) noexcept {
  try {
    body();
  } catch (...) {
    ReportEscapedException();
  }
}

}  // namespace internal
}  // namespace bw

#endif
