// Paces frames for a sink whose writes do not block: frames are released at
// real-time deadlines at the playback rate, at most a fixed lead ahead of the
// clock. A driver that falls behind (nothing to write for a while) is not
// allowed to make up for it in a burst; the clock restarts from there.
#ifndef BW_PLATFORM_SINKS_FRAMEPACER_H
#define BW_PLATFORM_SINKS_FRAMEPACER_H

#include <chrono>
#include <cstdint>

namespace bw {
namespace sinks {

class FramePacer {
 public:
  // `rate` frames per second; `leadFrames` may be released ahead of the clock.
  FramePacer(long rate, unsigned long leadFrames);

  // Blocks until `frames` more frames are due, then counts them as released.
  void WaitUntilDue(unsigned long frames);

  std::uint64_t FramesReleased() const { return released; }

 private:
  std::chrono::steady_clock::duration DurationOf(std::uint64_t frames) const;

  long rate;
  std::uint64_t leadFrames;
  std::uint64_t released = 0;
  bool started = false;
  std::chrono::steady_clock::time_point start;
};

}  // namespace sinks
}  // namespace bw

#endif
