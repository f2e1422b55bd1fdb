// Puts a sink behind a descriptor: frames written to the write end of a pipe
// are read by a relay thread and handed to the sink in whole frames, paced by
// a FramePacer when the sink does not block. The writer is thus held to the
// pace of playback by its own blocking writes. When the sink fails, the relay
// closes its end, so the writer's next write fails (EPIPE).
//
// A writer that knows the relay writes through Write instead: straight into
// the sink, without the pipe's buffer adding to the time until frames are heard.
#ifndef BW_PLATFORM_SINKS_SINKRELAY_H
#define BW_PLATFORM_SINKS_SINKRELAY_H

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>

#include "platform/sinks/FramePacer.h"
#include "platform/sinks/Sink.h"

namespace bw {
namespace sinks {

class SinkRelay {
 public:
  // Frames a non-blocking sink may receive ahead of the clock.
  static constexpr long kLeadMilliseconds = 50;

  // Starts relaying into `sink`; answers null when no pipe or thread can be
  // had. `*writeDescriptor` receives the write end, which the caller owns and
  // must close before destroying the relay.
  static std::unique_ptr<SinkRelay> Start(std::unique_ptr<Sink> sink, const SinkFormat& format,
                                          int* writeDescriptor);

  SinkRelay(const SinkRelay&) = delete;
  SinkRelay& operator=(const SinkRelay&) = delete;
  // Waits until the relay has passed on what was written and closed the sink.
  ~SinkRelay();

  // Whole frames into the sink, paced like those from the pipe; false when the
  // sink refused them.
  bool Write(const void* frames, std::size_t byteCount);
  // Frames handed to the sink, and of those the ones it has played (as far as
  // it can tell).
  std::uint64_t FramesWritten() const { return framesWritten.load(); }
  std::uint64_t FramesHeard() const;
  unsigned long UnderrunCount() const { return sink->UnderrunCount(); }
  bool Blocks() const { return sink->Blocks(); }
  // The writer pauses; see Sink::Pause.
  void Pause();

 private:
  SinkRelay(std::unique_ptr<Sink> sink, const SinkFormat& format, int readDescriptor);
  void Relay();

  std::unique_ptr<Sink> sink;
  SinkFormat format;
  int readDescriptor;
  // Serialises the two ways into the sink and guards the pacer.
  std::mutex writeMutex;
  FramePacer pacer;
  std::atomic<std::uint64_t> framesWritten{0};
  std::thread relay;
};

}  // namespace sinks
}  // namespace bw

#endif
