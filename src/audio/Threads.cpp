// Timeout: a one-shot millisecond timer signalling an auto-reset event, over
// platform/timer (the multimedia timer and a kernel event on Windows, our own
// layer elsewhere). Thread and Mutex are the host's, in platform/threads.
#include <atomic>

#include "brindlewick/audio.h"
#include "foundation/Diagnostics.h"
#include "platform/timer/AutoResetEvent.h"
#include "platform/timer/OneShotTimer.h"

namespace bw {
namespace internal {

struct TimeoutTimer {
  explicit TimeoutTimer(long delay)
      : delay(delay),
        timerId(0),
        period(timer::OneShotTimer::kMinimumPeriodMilliseconds),
        timer([this] { event.Set(); }) {}

  std::atomic<long> delay;
  timer::AutoResetEvent event;
  // Start and Stop may come from different threads (a waiter and a canceller).
  std::atomic<unsigned> timerId;
  unsigned int period;
  timer::OneShotTimer timer;  // last: destroyed first, so it never fires into a dead event
};

// ---- Timeout ---------------------------------------------------------------
Timeout::Timeout(long delay) : timer(new TimeoutTimer(delay)) {}

Timeout::Timeout(const Timeout& other) : timer(new TimeoutTimer(other.timer->delay.load())) {}

Timeout& Timeout::operator=(const Timeout& other) {
  if (this != &other) timer->delay.store(other.timer->delay.load());
  return *this;
}

Timeout::~Timeout() {
  Stop();
  delete timer;
}

void Timeout::Set(long delay) { timer->delay.store(delay); }

void Timeout::Start() {
  const long delay = timer->delay.load();
  const unsigned armed = timer->timer.Arm(delay);
  timer->timerId.store(armed);
  if (armed == 0) {
    // Nothing will fire: release the waiter now rather than leave it blocked.
    BW_WARNING("Timer of %ld ms could not be armed; the wait ends at once", delay);
    timer->event.Set();
  }
}

void Timeout::Stop() {
  const unsigned armed = timer->timerId.load();
  if (armed != 0) timer->timer.Cancel(armed);
}

void Timeout::Wait() {
  if (timer->delay.load() == 0) return;
  timer->event.Wait();
}

}  // namespace internal
}  // namespace bw
