#include "BrindleFile/StreamRecord.h"

#include <new>

#include "foundation/AddressSanitizer.h"

namespace bw {
namespace internal {

namespace {

// Under AddressSanitizer each record goes back to the heap at once, so a use
// after close is still caught.
constexpr int kKeptPerThread = kAddressSanitizer ? 0 : 4;

struct KeptRecords {
  bwfFILE* Records[kKeptPerThread > 0 ? kKeptPerThread : 1] = {};
  // -1 once the thread's records are gone: what is given back later (by
  // another thread-exit destructor) goes straight to the heap.
  int Count = 0;
  ~KeptRecords() {
    while (Count > 0) delete Records[--Count];
    Count = -1;
  }
};

thread_local KeptRecords tKept;

}  // namespace

bwfFILE* NewStreamRecord() noexcept {
  bwfFILE* record;
  if (kKeptPerThread > 0 && tKept.Count > 0) {
    record = tKept.Records[--tKept.Count];
  } else {
    record = new (std::nothrow) bwfFILE;
    if (record == nullptr) return nullptr;
  }
  *record = bwfFILE();
  return record;
}

void ReleaseStreamRecord(bwfFILE* record) noexcept {
  if (record == nullptr) return;
  if (tKept.Count >= 0 && tKept.Count < kKeptPerThread) {
    tKept.Records[tKept.Count++] = record;
    return;
  }
  delete record;
}

}  // namespace internal
}  // namespace bw
