// One-shot timers served by one thread that sleeps until the earliest deadline.
#include "platform/timer/OneShotTimer.h"

#include <system_error>

namespace bw {
namespace timer {

// Arm files a deadline under a new id, and the service thread sleeps until the nearest one,
// removes it and runs the callback. Both sides share the deadlines under one mutex, and Arm and
// Cancel notify the thread so that it works out its sleep afresh.
OneShotTimer::OneShotTimer(std::function<void()> onFire) : onFire(std::move(onFire)) {}

OneShotTimer::~OneShotTimer() {
  {
    std::lock_guard<std::mutex> guard(lock);
    stopping = true;
    armed.clear();
  }
  changed.notify_all();
  if (service.joinable()) service.join();
}

unsigned OneShotTimer::Arm(long delayMilliseconds) {
  if (delayMilliseconds < 0 || delayMilliseconds > kMaximumDelayMilliseconds) return 0;
  std::lock_guard<std::mutex> guard(lock);
  if (stopping) return 0;
  if (!service.joinable()) {
    try {
      service = std::thread(&OneShotTimer::Serve, this);
    } catch (const std::system_error&) {
      return 0;
    }
  }
  // After 4294967295 the counter wraps to 0 and moves on to 1.
  if (++lastId == 0) ++lastId;  // 0 means "not armed"
  armed[lastId] = std::chrono::steady_clock::now() + std::chrono::milliseconds(delayMilliseconds);
  changed.notify_all();
  return lastId;
}

void OneShotTimer::Cancel(unsigned id) {
  std::lock_guard<std::mutex> guard(lock);
  armed.erase(id);
  changed.notify_all();
}

void OneShotTimer::Serve() {
  std::unique_lock<std::mutex> guard(lock);
  while (!stopping) {
    if (armed.empty()) {
      changed.wait(guard);
      continue;
    }
    auto earliest = armed.begin();
    for (auto it = armed.begin(); it != armed.end(); ++it) {
      if (it->second < earliest->second) earliest = it;
    }
    // Copied because Cancel may erase the entry while the wait has released the lock.
    const auto deadline = earliest->second;
    if (std::chrono::steady_clock::now() < deadline) {
      changed.wait_until(guard, deadline);
      // Looks again after any wake-up: a 20 ms timer armed during a 500 ms sleep becomes the new
      // earliest.
      continue;
    }
    // Erased first, so it fires once. The lock stays held through onFire, so Cancel waits for a
    // running callback.
    armed.erase(earliest);
    // The callback only signals an event; it never calls back into the timer.
    onFire();
  }
}

}  // namespace timer
}  // namespace bw
