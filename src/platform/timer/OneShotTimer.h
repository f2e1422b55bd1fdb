// One-shot millisecond timers: Arm() schedules one call of the callback after
// a delay and answers an id (0 when the timer cannot be armed); Cancel() drops
// a timer that has not fired. Several timers may be armed at once. The
// callback runs on the service's own thread, started on the first Arm.
#ifndef BW_PLATFORM_TIMER_ONESHOTTIMER_H
#define BW_PLATFORM_TIMER_ONESHOTTIMER_H

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <thread>

namespace bw {
namespace timer {

class OneShotTimer {
 public:
  // The finest period the service resolves, in milliseconds.
  static constexpr unsigned kMinimumPeriodMilliseconds = 1;
#ifdef _WIN32
  // The multimedia timer's longest delay under Wine (Windows allows more),
  // less the period added to every delay.
  static constexpr long kMaximumDelayMilliseconds = 65535 - 1;
#else
  // Longer delays are refused, like those of the multimedia timer they replace.
  static constexpr long kMaximumDelayMilliseconds = 0x7fffffffL;
#endif

  explicit OneShotTimer(std::function<void()> onFire);
  OneShotTimer(const OneShotTimer&) = delete;
  OneShotTimer& operator=(const OneShotTimer&) = delete;
  // Cancels every armed timer and ends the service thread.
  ~OneShotTimer();

  unsigned Arm(long delayMilliseconds);
  void Cancel(unsigned id);

  // The resolution timers are armed with, in milliseconds: on Windows the
  // timer's finest period, raised for this object's lifetime (0 when it could
  // not be raised); elsewhere kMinimumPeriodMilliseconds.
#ifdef _WIN32
  unsigned Period() const { return period; }
#else
  unsigned Period() const { return kMinimumPeriodMilliseconds; }
#endif

 private:
#ifdef _WIN32
  // On Windows: the system's multimedia timer, whose thread calls Fire.
  static void __stdcall Fire(unsigned id, unsigned, std::uintptr_t owner, std::uintptr_t,
                             std::uintptr_t);
  void Fired(unsigned id);

  std::function<void()> onFire;
  unsigned period = 0;  // the resolution requested for our lifetime; 0 when none
  std::mutex lock;
  std::condition_variable changed;
  std::map<unsigned, bool> armed;  // ids not yet fired nor cancelled
  int firing = 0;                  // callbacks running onFire now
#else
  void Serve();

  std::function<void()> onFire;
  std::mutex lock;
  std::condition_variable changed;
  std::map<unsigned, std::chrono::steady_clock::time_point> armed;
  unsigned lastId = 0;
  bool stopping = false;
  std::thread service;
#endif
};

}  // namespace timer
}  // namespace bw

#endif
