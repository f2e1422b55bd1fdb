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

 private:
  std::mutex lock;
  std::condition_variable signalled;
  bool isSet = false;
};

}  // namespace timer
}  // namespace bw

#endif
