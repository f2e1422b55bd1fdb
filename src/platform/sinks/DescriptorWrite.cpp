// Whole-buffer writes with SIGPIPE held back for the writing thread only, so
// no process-wide signal disposition is changed.
#include "platform/sinks/DescriptorWrite.h"

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <time.h>
#include <unistd.h>

namespace bw {
namespace sinks {

namespace {

// Blocks SIGPIPE on this thread for one write and consumes a SIGPIPE that the
// write raised, leaving one that was already pending for its owner.
class SigpipeHeldBack {
 public:
  SigpipeHeldBack() {
    sigemptyset(&pipeSignal);
    sigaddset(&pipeSignal, SIGPIPE);
    sigset_t pending;
    sigpending(&pending);
    wasPending = sigismember(&pending, SIGPIPE) == 1;
    pthread_sigmask(SIG_BLOCK, &pipeSignal, &previousMask);
  }
  ~SigpipeHeldBack() {
    const int writeError = errno;
    if (raised && !wasPending) {
      const timespec noWait{0, 0};
      while (sigtimedwait(&pipeSignal, nullptr, &noWait) == -1 && errno == EINTR) {
      }
    }
    pthread_sigmask(SIG_SETMASK, &previousMask, nullptr);
    errno = writeError;
  }
  void NoteBrokenPipe() { raised = true; }

 private:
  sigset_t pipeSignal;
  sigset_t previousMask;
  bool wasPending = false;
  bool raised = false;
};

}  // namespace

bool DescriptorWritable(int descriptor) {
  const int flags = fcntl(descriptor, F_GETFL);
  return flags >= 0 && (flags & O_ACCMODE) != O_RDONLY;
}

bool WriteAllToDescriptor(int descriptor, const void* bytes, std::size_t byteCount,
                          std::size_t* written) {
  SigpipeHeldBack heldBack;
  const unsigned char* next = static_cast<const unsigned char*>(bytes);
  std::size_t taken = 0;
  while (byteCount > 0) {
    const ssize_t result = write(descriptor, next, byteCount);
    if (result < 0) {
      if (errno == EINTR) continue;
      const int writeError = errno;
      if (writeError == EPIPE) heldBack.NoteBrokenPipe();
      if (written != nullptr) *written = taken;
      errno = writeError;
      return false;
    }
    next += result;
    taken += static_cast<std::size_t>(result);
    byteCount -= static_cast<std::size_t>(result);
  }
  if (written != nullptr) *written = taken;
  return true;
}

}  // namespace sinks
}  // namespace bw
