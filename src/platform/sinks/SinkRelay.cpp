// The relay thread between a pipe and a sink.
#include "platform/sinks/SinkRelay.h"

#include <errno.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <system_error>
#include <vector>

#include "foundation/Diagnostics.h"

namespace bw {
namespace sinks {

namespace {

// A small pipe keeps the writer close to what the sink has been given.
constexpr int kPipeBytes = 4096;
constexpr std::size_t kReadBytes = 8192;

}  // namespace

SinkRelay::SinkRelay(std::unique_ptr<Sink> sink, const SinkFormat& format, int readDescriptor)
    : sink(std::move(sink)),
      format(format),
      readDescriptor(readDescriptor),
      pacer(format.rate, static_cast<unsigned long>(format.rate * kLeadMilliseconds / 1000)) {}

std::unique_ptr<SinkRelay> SinkRelay::Start(std::unique_ptr<Sink> sink, const SinkFormat& format,
                                            int* writeDescriptor) {
  int ends[2];
  if (pipe2(ends, O_CLOEXEC) != 0) {
    BW_WARNING("Cannot create the pipe to the sink (errno %d)", errno);
    return nullptr;
  }
  fcntl(ends[1], F_SETPIPE_SZ, kPipeBytes);  // best effort; the default size works too
  std::unique_ptr<SinkRelay> relay(new SinkRelay(std::move(sink), format, ends[0]));
  try {
    relay->relay = std::thread(&SinkRelay::Relay, relay.get());
  } catch (const std::system_error&) {
    BW_WARNING("Cannot start the relay to the sink");
    close(ends[1]);
    relay->sink->Close();
    return nullptr;  // the destructor closes the read end
  }
  *writeDescriptor = ends[1];
  return relay;
}

SinkRelay::~SinkRelay() {
  if (relay.joinable()) relay.join();
  if (readDescriptor >= 0) close(readDescriptor);
  if (sink) sink->Close();
}

void SinkRelay::Relay() {
  const std::size_t frameBytes = format.BytesPerFrame();
  std::vector<unsigned char> buffer(kReadBytes);
  std::size_t carried = 0;  // bytes of an incomplete frame kept for the next read
  for (;;) {
    const ssize_t got = read(readDescriptor, buffer.data() + carried, buffer.size() - carried);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;  // end of the writer, or a read error
    const std::size_t total = carried + static_cast<std::size_t>(got);
    const std::size_t whole = total - total % frameBytes;
    if (whole > 0 && !Write(buffer.data(), whole)) {
      BW_WARNING("The sink refused frames; the relay stops");
      break;
    }
    carried = total - whole;
    std::memmove(buffer.data(), buffer.data() + whole, carried);
  }
  {
    std::lock_guard<std::mutex> lock(writeMutex);
    sink->Close();
  }
  // Closing our end makes the writer's next write fail instead of block.
  close(readDescriptor);
  readDescriptor = -1;
}

bool SinkRelay::Write(const void* frames, std::size_t byteCount) {
  const std::size_t frameCount = byteCount / format.BytesPerFrame();
  std::lock_guard<std::mutex> lock(writeMutex);
  if (!sink->Blocks()) pacer.WaitUntilDue(static_cast<unsigned long>(frameCount));
  if (!sink->Write(frames, byteCount)) return false;
  framesWritten.fetch_add(frameCount);
  return true;
}

std::uint64_t SinkRelay::FramesHeard() const {
  const std::uint64_t written = framesWritten.load();
  const std::uint64_t queued = static_cast<std::uint64_t>(std::max(0l, sink->QueuedFrames()));
  return written - std::min(written, queued);
}

void SinkRelay::Pause() {
  std::lock_guard<std::mutex> lock(writeMutex);
  sink->Pause();
}

}  // namespace sinks
}  // namespace bw
