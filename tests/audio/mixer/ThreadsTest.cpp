// Thread, Mutex, MutexGuard and Timeout, and the event and one-shot timer
// beneath Timeout. Times are checked from below only (a timer never fires
// early); ordering is shown by timers that must fire one after the other.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <stdexcept>
#include <thread>

#include "audio/TimeoutTimer.h"
#include "brindlewick/audio.h"
#include "platform/timer/AutoResetEvent.h"
#include "platform/timer/OneShotTimer.h"

#ifdef _WIN32
#include <windows.h>
// after windows.h, which it builds on
#include <mmsystem.h>
#endif

namespace bw {
namespace testing {
namespace {

using internal::Mutex;
using internal::MutexGuard;
using internal::Thread;
using internal::Timeout;

// Runs until released, counting its runs.
class GatedThread : public Thread {
 public:
  GatedThread() = default;
  GatedThread(const GatedThread& other) : Thread(other) {}
  void Run() override {
    runs.fetch_add(1);
    while (!released.load()) std::this_thread::yield();
  }
  std::atomic<int> runs{0};
  std::atomic<bool> released{false};
};

TEST(ThreadObject, SecondStartWithoutWaitForExitIsRefused) {
  GatedThread thread;
  EXPECT_TRUE(thread.Start());
  EXPECT_FALSE(thread.Start());
  thread.released = true;
  EXPECT_TRUE(thread.WaitForExit());
  EXPECT_EQ(thread.runs.load(), 1);
}

TEST(ThreadObject, AfterWaitForExitItStartsANewThread) {
  GatedThread thread;
  thread.released = true;
  ASSERT_TRUE(thread.Start());
  EXPECT_TRUE(thread.WaitForExit());
  EXPECT_TRUE(thread.Start());
  EXPECT_TRUE(thread.WaitForExit());
  EXPECT_EQ(thread.runs.load(), 2);
}

TEST(ThreadObject, WaitForExitWithoutAThreadAnswersFalse) {
  GatedThread thread;
  EXPECT_FALSE(thread.WaitForExit());
}

std::atomic<bool> sleeperEntered{false};
std::atomic<int> sleeperFinished{0};

// Touches nothing of its own object, so the base destructor may join it.
class Sleeper : public Thread {
 public:
  void Run() override {
    sleeperEntered = true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    sleeperFinished.fetch_add(1);
  }
};

TEST(ThreadObject, DestructorJoinsTheRunningThread) {
  sleeperEntered = false;
  sleeperFinished = 0;
  {
    Sleeper thread;
    ASSERT_TRUE(thread.Start());
    while (!sleeperEntered.load()) std::this_thread::yield();
  }
  EXPECT_EQ(sleeperFinished.load(), 1);
}

TEST(ThreadObject, ACopyIsASeparateUnstartedThread) {
  GatedThread original;
  ASSERT_TRUE(original.Start());
  GatedThread copy(original);
  EXPECT_FALSE(copy.WaitForExit());
  copy.released = true;
  EXPECT_TRUE(copy.Start());
  EXPECT_TRUE(copy.WaitForExit());
  original.released = true;
  EXPECT_TRUE(original.WaitForExit());
}

TEST(ThreadObject, AnExceptionLeavingRunDoesNotEndTheProcess) {
  struct Throwing : Thread {
    void Run() override { throw std::runtime_error("from the thread"); }
  } thread;
  ASSERT_TRUE(thread.Start());
  EXPECT_TRUE(thread.WaitForExit());
}

TEST(ThreadV, RunsTheMemberOfItsObject) {
  struct Worker {
    void Run() { ++runs; }
    int runs = 0;
  } worker;
  internal::ThreadV<Worker> thread(&worker);
  ASSERT_TRUE(thread.Start());
  ASSERT_TRUE(thread.WaitForExit());
  EXPECT_EQ(worker.runs, 1);
}

TEST(MutexObject, IsRecursiveForItsOwner) {
  Mutex mutex;
  EXPECT_TRUE(mutex.Lock());
  EXPECT_TRUE(mutex.Lock());
  EXPECT_TRUE(mutex.Unlock());
  // Still held once: another thread cannot take it until the last unlock.
  std::atomic<bool> taken{false};
  std::thread other([&] {
    mutex.Lock();
    taken = true;
    mutex.Unlock();
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_FALSE(taken.load());
  EXPECT_TRUE(mutex.Unlock());
  other.join();
  EXPECT_TRUE(taken.load());
}

TEST(MutexObject, AnUnlockByAThreadThatDoesNotOwnItIsRefused) {
  Mutex mutex;
  mutex.Lock();
  bool unlocked = true;
  std::thread other([&] { unlocked = mutex.Unlock(); });
  other.join();
  EXPECT_FALSE(unlocked);
  EXPECT_TRUE(mutex.Unlock());
}

TEST(MutexGuardObject, UnlocksWhenAnExceptionLeavesItsScope) {
  Mutex mutex;
  try {
    mutex.Lock();
    MutexGuard guard(&mutex);
    throw std::runtime_error("leaving");
  } catch (const std::runtime_error&) {
  }
  bool lockedElsewhere = false;
  std::thread other([&] {
    lockedElsewhere = mutex.Lock();
    mutex.Unlock();
  });
  other.join();
  EXPECT_TRUE(lockedElsewhere);
}

// ---- Timeout -------------------------------------------------------------------
// Lower bounds only: a timer may fire late on a loaded machine, never early.
long MillisecondsSince(std::chrono::steady_clock::time_point start) {
  return static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(
                               std::chrono::steady_clock::now() - start)
                               .count());
}

// Waits for a timeout on a thread of its own, so the test can see whether the
// wait has returned.
class Waiter {
 public:
  explicit Waiter(Timeout& timeout)
      : thread([this, &timeout] {
          timeout.Wait();
          returned.store(true);
        }) {}
  ~Waiter() {
    if (thread.joinable()) thread.join();
  }
  bool Returned() const { return returned.load(); }
  void Join() { thread.join(); }

 private:
  std::atomic<bool> returned{false};
  std::thread thread;
};

// Whether a Wait returns within `limit`. The wait runs on a thread the test
// can give up on, so a wait that blocks fails the test instead of hanging it.
bool WaitReturnsWithin(const std::shared_ptr<Timeout>& timeout, std::chrono::milliseconds limit) {
  auto returned = std::make_shared<std::atomic<bool>>(false);
  std::thread([timeout, returned] {
    timeout->Wait();
    returned->store(true);
  }).detach();
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!returned->load() && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return returned->load();
}

TEST(TimeoutObject, ZeroDelayWaitReturnsAtOnceStartedOrNot) {
  auto timeout = std::make_shared<Timeout>(0);
  // Nothing was armed: a Wait with a delay would block here until a Start.
  EXPECT_TRUE(WaitReturnsWithin(timeout, std::chrono::seconds(5)));
  timeout->Start();
  EXPECT_TRUE(WaitReturnsWithin(timeout, std::chrono::seconds(5)));
  EXPECT_TRUE(WaitReturnsWithin(timeout, std::chrono::seconds(5)));
}

TEST(TimeoutObject, WaitReturnsAfterTheTimerFires) {
  Timeout timeout(20);
  for (int cycle = 0; cycle < 2; ++cycle) {
    const auto start = std::chrono::steady_clock::now();
    timeout.Start();
    timeout.Wait();
    EXPECT_GE(MillisecondsSince(start), 20) << "cycle " << cycle;
    timeout.Stop();
  }
}

TEST(TimeoutObject, SetWhileArmedLeavesTheArmedTimerItsDelay) {
  Timeout timeout(20);
  auto start = std::chrono::steady_clock::now();
  timeout.Start();
  timeout.Set(10000000);  // the next Start would wait hours; this Wait does not
  timeout.Wait();
  EXPECT_GE(MillisecondsSince(start), 20);
  timeout.Set(60);
  start = std::chrono::steady_clock::now();
  timeout.Start();
  timeout.Wait();
  EXPECT_GE(MillisecondsSince(start), 60);
}

TEST(TimeoutObject, StopBeforeTheTimerFiresLeavesTheWaiterWaiting) {
  Timeout timeout(20);
  timeout.Start();
  timeout.Stop();
  Waiter waiter(timeout);
  // Long past the cancelled timer's deadline.
  std::this_thread::sleep_for(std::chrono::milliseconds(80));
  EXPECT_FALSE(waiter.Returned());
  timeout.Start();
  waiter.Join();
  EXPECT_TRUE(waiter.Returned());
}

TEST(TimeoutObject, ATimerThatCannotBeArmedReleasesTheWaiter) {
  Timeout timeout(-5);
  timeout.Start();
  timeout.Wait();
  timeout.Set(timer::OneShotTimer::kMaximumDelayMilliseconds + 1);
  timeout.Start();
  timeout.Wait();
  // Released once per Start: without one, a Wait still blocks.
  Waiter waiter(timeout);
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_FALSE(waiter.Returned());
  timeout.Start();
  waiter.Join();
}

TEST(TimeoutObject, ACopyHasItsOwnTimerWithTheSameDelay) {
  Timeout original(10);
  Timeout copy(original);
  {
    Waiter copyWaiter(copy);
    original.Start();
    original.Wait();
    // The first timer's signal is its own: give a shared one time to arrive.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_FALSE(copyWaiter.Returned());
    const auto copyStart = std::chrono::steady_clock::now();
    copy.Start();
    copyWaiter.Join();
    EXPECT_TRUE(copyWaiter.Returned());
    EXPECT_GE(MillisecondsSince(copyStart), 10);
  }
  Timeout assigned(0);
  assigned = original;
  const auto start = std::chrono::steady_clock::now();
  assigned.Start();
  assigned.Wait();
  EXPECT_GE(MillisecondsSince(start), 10);
}

// Start and Stop from different threads, as a waiter and a canceller do:
// ThreadSanitizer shows a race on the armed timer's id here.
TEST(TimeoutObject, StartAndStopMayComeFromDifferentThreads) {
  Timeout timeout(1);
  std::atomic<bool> stopping{false};
  std::thread canceller([&] {
    while (!stopping.load()) timeout.Stop();
  });
  for (int round = 0; round < 200; ++round) timeout.Start();
  stopping.store(true);
  canceller.join();
  timeout.Stop();
  // Still a working timer afterwards.
  timeout.Start();
  timeout.Wait();
}

// The record keeps the period its timers are armed with: on Windows the
// multimedia timer's finest, as its capabilities give it.
TEST(TimeoutObject, KeepsThePeriodInForceForItsTimers) {
  internal::TimeoutTimer record(10);
#ifdef _WIN32
  TIMECAPS capabilities;
  ASSERT_EQ(timeGetDevCaps(&capabilities, sizeof capabilities),
            static_cast<MMRESULT>(TIMERR_NOERROR));
  EXPECT_EQ(record.period, capabilities.wPeriodMin);
#else
  EXPECT_EQ(record.period, timer::OneShotTimer::kMinimumPeriodMilliseconds);
#endif
  EXPECT_EQ(record.period, record.timer.Period());
}

// ---- The event and the timer service beneath Timeout ---------------------------
TEST(AutoResetEvent, OneWaitConsumesOneSignal) {
  timer::AutoResetEvent event;
  EXPECT_FALSE(event.TryWait());
  event.Set();
  event.Set();
  EXPECT_TRUE(event.TryWait());
  EXPECT_FALSE(event.TryWait());
  event.Set();
  event.Wait();
  EXPECT_FALSE(event.TryWait());
}

// A timer service whose callback counts its firings and signals each one.
class CountingOneShotTimer : public ::testing::Test {
 protected:
  timer::AutoResetEvent fired;
  std::atomic<int> count{0};
  // Declared last, so that its thread ends before what the callback touches.
  timer::OneShotTimer timers{[this] {
    count.fetch_add(1);
    fired.Set();
  }};
};

TEST_F(CountingOneShotTimer, ACancelledTimerNeverFires) {
  const unsigned early = timers.Arm(10);
  ASSERT_NE(early, 0u);
  timers.Cancel(early);
  ASSERT_NE(timers.Arm(60), 0u);
  fired.Wait();  // the later timer; the cancelled one was due before it
  EXPECT_EQ(count.load(), 1);
}

TEST_F(CountingOneShotTimer, AnArmedTimerKeepsItsDelayAndFiresOncePerArm) {
  ASSERT_NE(timers.Arm(5), 0u);
  fired.Wait();
  EXPECT_EQ(count.load(), 1);
  ASSERT_NE(timers.Arm(5), 0u);
  ASSERT_NE(timers.Arm(30), 0u);
  fired.Wait();
  fired.Wait();
  EXPECT_EQ(count.load(), 3);
}

TEST(OneShotTimer, RefusesDelaysItCannotHonour) {
  timer::OneShotTimer timers([] {});
  EXPECT_EQ(timers.Arm(-1), 0u);
  EXPECT_EQ(timers.Arm(timer::OneShotTimer::kMaximumDelayMilliseconds + 1), 0u);
  EXPECT_NE(timers.Arm(timer::OneShotTimer::kMaximumDelayMilliseconds), 0u);
}

}  // namespace
}  // namespace testing
}  // namespace bw
