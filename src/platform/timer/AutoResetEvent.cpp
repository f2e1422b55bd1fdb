// Auto-reset event over a mutex and a condition variable.
#include "platform/timer/AutoResetEvent.h"

namespace bw {
namespace timer {

void AutoResetEvent::Set() {
  {
    std::lock_guard<std::mutex> guard(lock);
    isSet = true;
  }
  signalled.notify_one();
}

void AutoResetEvent::Wait() {
  std::unique_lock<std::mutex> guard(lock);
  signalled.wait(guard, [this] { return isSet; });
  isSet = false;
}

bool AutoResetEvent::TryWait() {
  std::lock_guard<std::mutex> guard(lock);
  const bool wasSet = isSet;
  isSet = false;
  return wasSet;
}

}  // namespace timer
}  // namespace bw
