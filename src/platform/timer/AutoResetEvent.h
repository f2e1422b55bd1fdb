// An auto-reset event: Set() signals it, and one completed Wait() consumes the
// signal. Setting an already signalled event changes nothing.
#ifndef BW_PLATFORM_TIMER_AUTORESETEVENT_H
#define BW_PLATFORM_TIMER_AUTORESETEVENT_H

#include <condition_variable>
#include <mutex>

namespace bw {
namespace timer {

class AutoResetEvent {
 public:
  void Set();
  void Wait();
  // True when the event was signalled (the signal is then consumed).
  bool TryWait();

#ifdef _WIN32
  // A kernel event object on Windows, which system services (DirectSound's
  // notifications) set themselves.
  AutoResetEvent();
  AutoResetEvent(const AutoResetEvent&) = delete;
  AutoResetEvent& operator=(const AutoResetEvent&) = delete;
  ~AutoResetEvent();
  void* NativeHandle() const { return handle; }

 private:
  void* handle;
#else
 private:
  std::mutex lock;
  std::condition_variable signalled;
  bool isSet = false;
#endif
};

}  // namespace timer
}  // namespace bw

#endif
