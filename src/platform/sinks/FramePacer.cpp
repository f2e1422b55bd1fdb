// Real-time release of frames for sinks that do not block.
#include "platform/sinks/FramePacer.h"

#include <thread>

namespace bw {
namespace sinks {

// A rate of zero or less becomes 1, so DurationOf never divides by zero.
FramePacer::FramePacer(long rate, unsigned long leadFrames)
    : rate(rate > 0 ? rate : 1), leadFrames(leadFrames) {}

std::chrono::steady_clock::duration FramePacer::DurationOf(std::uint64_t frames) const {
  return std::chrono::duration_cast<std::chrono::steady_clock::duration>(
      std::chrono::duration<double>(static_cast<double>(frames) / static_cast<double>(rate)));
}

void FramePacer::WaitUntilDue(unsigned long frames) {
  const auto now = std::chrono::steady_clock::now();
  if (!started) {
    start = now;
    started = true;
  } else if (now > start + DurationOf(released + leadFrames)) {
    // Shifts the start so that the frames released so far end exactly now, dropping the lost time.
    start = now - DurationOf(released);
  }
  const std::uint64_t last = released + frames;
  // At rate 1000 with a lead of 100, a first call for 300 frames sleeps until 200 ms after the
  // start.
  if (last > leadFrames) std::this_thread::sleep_until(start + DurationOf(last - leadFrames));
  released = last;
}

}  // namespace sinks
}  // namespace bw
