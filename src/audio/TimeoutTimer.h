// The record behind a Timeout (see Threads.cpp): its delay, event, armed
// timer's id and the period of the timer service that serves it.
#ifndef BW_AUDIO_TIMEOUTTIMER_H
#define BW_AUDIO_TIMEOUTTIMER_H

#include <atomic>

#include "platform/timer/AutoResetEvent.h"
#include "platform/timer/OneShotTimer.h"

namespace bw {
namespace internal {

struct TimeoutTimer {
  explicit TimeoutTimer(long delay) : delay(delay), timerId(0), timer([this] { event.Set(); }) {
    period = timer.Period();
  }

  std::atomic<long> delay;
  timer::AutoResetEvent event;
  // Start and Stop may come from different threads (a waiter and a canceller).
  std::atomic<unsigned> timerId;
  // The resolution in force for this record's timers (read from the timer's
  // capabilities on Windows).
  unsigned int period = 0;
  timer::OneShotTimer timer;  // last: destroyed first, so it never fires into a dead event
};

}  // namespace internal
}  // namespace bw

#endif
