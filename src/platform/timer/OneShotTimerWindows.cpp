// One-shot timers on the Windows multimedia timer: timeSetEvent with the
// finest period the timer's capabilities give, raised for the object's
// lifetime (timeBeginPeriod / timeEndPeriod), and timeKillEvent to cancel.
// Timers are armed to be killed synchronously, so no callback runs after the
// destructor has cancelled them.
#include <windows.h>
// after windows.h, which it builds on
#include <mmsystem.h>

#include <algorithm>

#include "platform/timer/OneShotTimer.h"

namespace bw {
namespace timer {

OneShotTimer::OneShotTimer(std::function<void()> onFire) : onFire(std::move(onFire)) {
  TIMECAPS capabilities;
  if (timeGetDevCaps(&capabilities, sizeof capabilities) == TIMERR_NOERROR &&
      timeBeginPeriod(capabilities.wPeriodMin) == TIMERR_NOERROR) {
    period = capabilities.wPeriodMin;
  }
}

OneShotTimer::~OneShotTimer() {
  std::map<unsigned, bool> pending;
  {
    std::lock_guard<std::mutex> guard(lock);
    pending.swap(armed);
  }
  // Outside the lock: a synchronous kill waits for a callback that wants it.
  for (const auto& entry : pending) timeKillEvent(entry.first);
  {
    std::unique_lock<std::mutex> guard(lock);
    changed.wait(guard, [this] { return firing == 0; });
  }
  if (period != 0) timeEndPeriod(period);
}

unsigned OneShotTimer::Arm(long delayMilliseconds) {
  if (delayMilliseconds < 0 || delayMilliseconds > kMaximumDelayMilliseconds) return 0;
  // The timer's clock and the steady clock tick apart by up to a period: one
  // period more keeps the signal from coming early by either.
  const UINT delay = static_cast<UINT>(delayMilliseconds) + std::max(period, 1u);
  std::lock_guard<std::mutex> guard(lock);
  const MMRESULT id =
      timeSetEvent(delay, period, reinterpret_cast<LPTIMECALLBACK>(&OneShotTimer::Fire),
                   reinterpret_cast<DWORD_PTR>(this),
                   TIME_ONESHOT | TIME_CALLBACK_FUNCTION | TIME_KILL_SYNCHRONOUS);
  // The lock held here keeps an early callback waiting until the id is known.
  if (id != 0) armed[id] = true;
  return id;
}

void OneShotTimer::Cancel(unsigned id) {
  {
    std::lock_guard<std::mutex> guard(lock);
    if (armed.erase(id) == 0) return;  // fired, cancelled, or never ours
  }
  timeKillEvent(id);
}

void __stdcall OneShotTimer::Fire(unsigned id, unsigned, std::uintptr_t owner, std::uintptr_t,
                                  std::uintptr_t) {
  reinterpret_cast<OneShotTimer*>(owner)->Fired(id);
}

void OneShotTimer::Fired(unsigned id) {
  {
    std::lock_guard<std::mutex> guard(lock);
    if (armed.erase(id) == 0) return;  // cancelled while it fired
    ++firing;
  }
  // The callback only signals an event; it never calls back into the timer.
  onFire();
  {
    std::lock_guard<std::mutex> guard(lock);
    --firing;
  }
  changed.notify_all();
}

}  // namespace timer
}  // namespace bw
