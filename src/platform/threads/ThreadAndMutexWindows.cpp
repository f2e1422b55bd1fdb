// Thread and Mutex on Windows kernel objects: threads from the runtime's
// _beginthreadex (CreateThread with the runtime's per-thread set-up), joined
// by waiting on their handle; an unnamed kernel mutex, recursive for its owner.
#include <process.h>
#include <windows.h>

#include "brindlewick/audio.h"
#include "foundation/Diagnostics.h"

namespace bw {
namespace internal {

struct ThreadHandle {
  Thread* owner;
  HANDLE handle;  // null when none has been started or it has been waited for
  unsigned id;
};

struct MutexRecord {
  HANDLE mutex;
};

namespace {

unsigned __stdcall RunOwner(void* owner) {
  try {
    static_cast<Thread*>(owner)->Run();
  } catch (...) {
    // An exception leaving a thread would end the process.
    BW_WARNING("Exception Caught!");
  }
  return 0;
}

}  // namespace

// ---- Thread ----------------------------------------------------------------
Thread::Thread() : record(new ThreadHandle{this, nullptr, 0}) {}

Thread::Thread(const Thread&) : record(new ThreadHandle{this, nullptr, 0}) {}

Thread& Thread::operator=(const Thread&) { return *this; }

Thread::~Thread() {
  if (record == nullptr) return;
  if (record->handle != nullptr) {
    if (record->id != GetCurrentThreadId()) WaitForSingleObject(record->handle, INFINITE);
    CloseHandle(record->handle);
    record->handle = nullptr;
    record->owner = nullptr;
  }
  delete record;
}

bool Thread::Start() {
  if (record->handle != nullptr) return false;
  const uintptr_t handle = _beginthreadex(nullptr, 0, RunOwner, record->owner, 0, &record->id);
  record->handle = reinterpret_cast<HANDLE>(handle);
  return record->handle != nullptr;
}

bool Thread::WaitForExit() {
  if (record->handle == nullptr) return false;
  // A thread cannot wait for its own end.
  if (record->id == GetCurrentThreadId()) return false;
  const bool ended = WaitForSingleObject(record->handle, INFINITE) == WAIT_OBJECT_0;
  CloseHandle(record->handle);
  record->handle = nullptr;
  return ended;
}

// ---- Mutex -----------------------------------------------------------------
Mutex::Mutex() : record(new MutexRecord{CreateMutexA(nullptr, FALSE, nullptr)}) {}

Mutex::~Mutex() {
  if (record->mutex != nullptr) CloseHandle(record->mutex);
  delete record;
}

// An abandoned mutex (its owner ended holding it) is granted, but reported.
bool Mutex::Lock() { return WaitForSingleObject(record->mutex, INFINITE) == WAIT_OBJECT_0; }

bool Mutex::Unlock() {
  if (!ReleaseMutex(record->mutex)) {
    BW_WARNING("Mutex unlocked by a thread that does not own it");
    return false;
  }
  return true;
}

}  // namespace internal
}  // namespace bw
