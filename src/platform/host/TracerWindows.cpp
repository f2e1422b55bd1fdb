// The debugger stop on Windows: a breakpoint, but only while a debugger is
// attached, since an unhandled breakpoint ends the process.
#include <windows.h>

#include "foundation/Diagnostics.h"

namespace bw {
namespace internal {

void BreakIntoDebugger() {
  if (IsDebuggerPresent()) DebugBreak();
}

}  // namespace internal
}  // namespace bw
