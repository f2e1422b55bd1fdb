// Auto-reset event over a Windows kernel event object.
#include <windows.h>

#include <system_error>

#include "platform/timer/AutoResetEvent.h"

namespace bw {
namespace timer {

// Leaves both the signal and its reset to a kernel event, created auto-reset and unsignalled, so a
// satisfied wait clears it by itself. Construction throws when the event cannot be created.
AutoResetEvent::AutoResetEvent() : handle(CreateEventA(nullptr, FALSE, FALSE, nullptr)) {
  if (handle == nullptr) {
    throw std::system_error(static_cast<int>(GetLastError()), std::system_category(),
                            "CreateEvent");
  }
}

AutoResetEvent::~AutoResetEvent() { CloseHandle(handle); }

void AutoResetEvent::Set() { SetEvent(handle); }

void AutoResetEvent::Wait() { WaitForSingleObject(handle, INFINITE); }

// A zero timeout polls without blocking.
bool AutoResetEvent::TryWait() { return WaitForSingleObject(handle, 0) == WAIT_OBJECT_0; }

}  // namespace timer
}  // namespace bw
