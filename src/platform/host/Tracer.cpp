// The debugger stop on Linux: a SIGTRAP, but only while a tracer is attached
// (TracerPid in /proc/self/status), since an untraced SIGTRAP kills the process.
#include <csignal>
#include <cstdio>
#include <cstring>

#include "foundation/Diagnostics.h"

namespace bw {
namespace internal {

namespace {
bool TracerAttached() {
  std::FILE* status = std::fopen("/proc/self/status", "r");
  if (!status) return false;
  char line[256];
  bool attached = false;
  while (std::fgets(line, sizeof line, status)) {
    if (std::strncmp(line, "TracerPid:", 10) == 0) {
      attached = std::atoi(line + 10) != 0;
      break;
    }
  }
  std::fclose(status);
  return attached;
}
}  // namespace

void BreakIntoDebugger() {
  if (TracerAttached()) std::raise(SIGTRAP);
}

}  // namespace internal
}  // namespace bw
