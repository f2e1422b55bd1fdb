// Thread, Mutex and Timeout: the small wrappers over the host's threads, a
// recursive mutex and a one-shot millisecond timer signalling an auto-reset
// event (our own layer in platform/timer stands in for the Windows services).
#include <atomic>
#include <mutex>
#include <system_error>
#include <thread>

#include "brindlewick/audio.h"
#include "foundation/Diagnostics.h"
#include "platform/timer/AutoResetEvent.h"
#include "platform/timer/OneShotTimer.h"

namespace bw {
namespace internal {

struct ThreadHandle {
  Thread* owner;
  std::thread* handle;  // null when none has been started or it has been joined
};

struct MutexRecord {
  std::recursive_mutex mutex;
  // Who holds it and how often, so that an unlock by a thread that does not
  // own it is refused instead of corrupting the mutex.
  std::atomic<std::thread::id> owner{};
  int depth = 0;
};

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

namespace {

void RunOwner(Thread* owner) {
  try {
    owner->Run();
  } catch (...) {
    // An exception leaving a thread would end the process.
    BW_WARNING("Exception Caught!");
  }
}

}  // namespace

// ---- Thread ----------------------------------------------------------------
Thread::Thread() : record(new ThreadHandle{this, nullptr}) {}

Thread::Thread(const Thread&) : record(new ThreadHandle{this, nullptr}) {}

Thread& Thread::operator=(const Thread&) { return *this; }

Thread::~Thread() {
  if (record == nullptr) return;
  try {
    if (record->handle != nullptr) {
      if (record->handle->joinable()) record->handle->join();
      delete record->handle;
      record->handle = nullptr;
      record->owner = nullptr;
    }
  } catch (...) {
    BW_WARNING("Exception Caught!");
  }
  delete record;
}

bool Thread::Start() {
  if (record->handle != nullptr) return false;
  try {
    record->handle = new std::thread(RunOwner, record->owner);
  } catch (const std::exception&) {
    record->handle = nullptr;
  }
  return record->handle != nullptr;
}

bool Thread::WaitForExit() {
  std::thread* handle = record->handle;
  if (handle == nullptr) return false;
  // A thread cannot wait for its own end.
  if (handle->get_id() == std::this_thread::get_id()) return false;
  bool ended = false;
  try {
    handle->join();
    ended = true;
  } catch (const std::system_error&) {
  }
  delete handle;
  record->handle = nullptr;
  return ended;
}

// ---- Mutex -----------------------------------------------------------------
Mutex::Mutex() : record(new MutexRecord) {}

Mutex::~Mutex() { delete record; }

bool Mutex::Lock() {
  record->mutex.lock();
  record->owner.store(std::this_thread::get_id(), std::memory_order_relaxed);
  ++record->depth;
  return true;
}

bool Mutex::Unlock() {
  if (record->owner.load(std::memory_order_relaxed) != std::this_thread::get_id()) {
    BW_WARNING("Mutex unlocked by a thread that does not own it");
    return false;
  }
  if (--record->depth == 0) record->owner.store(std::thread::id(), std::memory_order_relaxed);
  record->mutex.unlock();
  return true;
}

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
