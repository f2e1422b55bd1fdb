// Thread and Mutex on the host's threads (std::thread, joined) and a recursive
// mutex that knows its owner.
#include <atomic>
#include <mutex>
#include <system_error>
#include <thread>

#include "brindlewick/audio.h"
#include "foundation/Diagnostics.h"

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

}  // namespace internal
}  // namespace bw
