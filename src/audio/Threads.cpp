// Timeout: a one-shot millisecond timer signalling an auto-reset event, over
// platform/timer (the multimedia timer and a kernel event on Windows, our own
// layer elsewhere). Thread and Mutex are the host's, in platform/threads.
#include "audio/TimeoutTimer.h"
#include "brindlewick/audio.h"
#include "foundation/Diagnostics.h"

namespace bw {
namespace internal {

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
