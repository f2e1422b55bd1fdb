// Sinks: where rendered PCM frames go on Linux. A sink is opened by name
// ("alsa", "alsa:PCM", "wav:PATH", "null", "fd:N" or a plain path), takes
// whole interleaved frames (8-bit unsigned or 16-bit signed little-endian,
// mono or stereo) and is closed by its destructor or Close().
//
// Sinks do no timing of their own. A sink whose writes do not hold the writer
// to the pace of playback (Blocks() false) is paced by whoever drives it, with
// the shared FramePacer (FramePacer.h).
#ifndef BW_PLATFORM_SINKS_SINK_H
#define BW_PLATFORM_SINKS_SINK_H

#include <cstddef>
#include <memory>

namespace bw {
namespace sinks {

struct SinkFormat {
  long rate = 44100;  // frames per second
  int bits = 16;      // 8 (unsigned) or 16 (signed little-endian)
  bool stereo = true;

  unsigned BytesPerFrame() const { return (bits == 16 ? 2u : 1u) * (stereo ? 2u : 1u); }
};

class Sink {
 public:
  virtual ~Sink() = default;

  // Writes `byteCount` bytes of whole frames; false when the sink refused them.
  virtual bool Write(const void* frames, std::size_t byteCount) = 0;

  // Flushes what the sink holds and releases its resources; later writes fail.
  // Safe to call twice.
  virtual void Close() = 0;

  // True when a write returns only as fast as the sink consumes frames (a file
  // takes them at once, a blocking device at its rate); false when the driver
  // must release frames at real-time deadlines itself.
  virtual bool Blocks() const = 0;

  // True when writes are held to the device's own clock (a card, a sound
  // server): a writer that renders in real time needs no clock of its own.
  virtual bool PlaysInRealTime() const { return false; }

  // A sink that is nothing but a descriptor hands it over (the caller then owns
  // it and may write to it directly); every other sink answers -1.
  virtual int TakeDescriptor() { return -1; }

  // Frames written but not yet heard (the device's queue); 0 where the sink
  // cannot tell. Safe to call while another thread writes.
  virtual long QueuedFrames() const { return 0; }

  // Times the device ran dry while frames were being written, and was restarted.
  virtual unsigned long UnderrunCount() const { return 0; }

  // The writer pauses (it has nothing to write for now): what was written
  // plays out, and when the device runs dry meanwhile, the next write starts
  // it afresh without counting an underrun. Returns at once.
  virtual void Pause() {}
};

// What opening a name can answer: "not available" (a sink this build lacks)
// is kept apart from "failed" (the sink exists but refused to open).
enum class SinkOpenStatus { Opened, Unavailable, Failed };

struct SinkOpenResult {
  SinkOpenStatus status = SinkOpenStatus::Failed;
  std::unique_ptr<Sink> sink;  // set only when status is Opened
};

// Opens the sink that `name` selects (see the table in SinkTable.cpp). Any
// name no table entry claims is a path to a file that receives raw frames.
SinkOpenResult OpenSink(const char* name, const SinkFormat& format);

// Whether this build offers the sink that `name` selects (false for "alsa"
// when the library was built without ALSA).
bool SinkAvailable(const char* name);

}  // namespace sinks
}  // namespace bw

#endif
