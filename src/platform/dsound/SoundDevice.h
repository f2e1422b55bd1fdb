// The device and buffer objects behind the DirectSound-like interfaces, and
// the ways to make a device other than DirectSoundCreate: on a sink chosen by
// the caller, and without a render thread (frames are then rendered only by
// RenderFrames, which tests and benchmarks call).
//
// One mutex per device guards every buffer's state and the buffer list; the
// render thread holds it while it mixes one period and sets notification
// events under it, so an event is never set after its registration was
// cleared. Sink writes happen outside it, under a second mutex that is never
// taken while the first is held by the same thread.
//
// Lifetime: every buffer keeps its device's object alive. When the last
// reference to the device goes, it stops rendering, stops every buffer and
// closes its sink; the object itself goes with the last of its buffers, so a
// buffer released (or used) after its device is still valid.
#ifndef BW_PLATFORM_DSOUND_SOUNDDEVICE_H
#define BW_PLATFORM_DSOUND_SOUNDDEVICE_H

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/dsound/DirectSoundApi.h"
#include "platform/sinks/Sink.h"

namespace bw {
namespace dsound {

class SoundDevice;

// Opens a sink for a format; null when it cannot.
using SinkOpener = std::function<std::unique_ptr<sinks::Sink>(const sinks::SinkFormat&)>;

struct DeviceOptions {
  // Without it nothing plays on its own: RenderFrames drives the device.
  bool renderThread = true;
  // Frames per render period of the thread: a sound started is mixed from
  // the next period on, so this much adds to the time until it is heard.
  std::uint32_t periodMilliseconds = 5;
  // Periods the thread renders ahead of the clock (on a sink that does not
  // keep time itself), so that it does not run dry between periods.
  std::uint32_t leadPeriods = 6;
};

// The primary format a device starts with, until SetFormat changes it.
constexpr WaveFormat kDefaultPrimaryFormat = {WAVE_FORMAT_PCM, 2, 44100, 44100 * 4, 4, 16, 0};

// Creates a device whose sink comes from `openSink`; the sink is opened at
// once with the default primary format and again whenever the primary format
// changes. DSERR_NODRIVER when the first open fails.
DsResult CreateSoundDevice(SinkOpener openSink, const DeviceOptions& options,
                           IDirectSound** directSound);

// The device behind an IDirectSound made by this layer; null for any other.
SoundDevice* DeviceOf(IDirectSound* directSound);

class SoundBuffer final : public IDirectSoundBuffer, public IDirectSoundNotify {
 public:
  // IDirectSoundBuffer and IDirectSoundNotify share one reference count.
  DsResult QueryInterface(const InterfaceId& id, void** object) override;
  std::uint32_t AddRef() override;
  std::uint32_t Release() override;

  DsResult GetCurrentPosition(std::uint32_t* playPosition, std::uint32_t* writePosition) override;
  DsResult GetFormat(WaveFormat* format, std::uint32_t sizeAllocated,
                     std::uint32_t* sizeWritten) override;
  DsResult GetVolume(std::int32_t* volume) override;
  DsResult GetFrequency(std::uint32_t* frequency) override;
  DsResult GetStatus(std::uint32_t* status) override;
  DsResult Lock(std::uint32_t offset, std::uint32_t bytes, void** region1,
                std::uint32_t* region1Bytes, void** region2, std::uint32_t* region2Bytes,
                std::uint32_t flags) override;
  DsResult Play(std::uint32_t flags) override;
  DsResult SetCurrentPosition(std::uint32_t position) override;
  DsResult SetFormat(const WaveFormat* format) override;
  DsResult SetVolume(std::int32_t volume) override;
  DsResult SetFrequency(std::uint32_t frequency) override;
  DsResult Stop() override;
  DsResult Unlock(void* region1, std::uint32_t region1Bytes, void* region2,
                  std::uint32_t region2Bytes) override;
  DsResult Restore() override;

  DsResult SetNotificationPositions(std::uint32_t count, const PositionNotify* positions) override;

 private:
  friend class SoundDevice;

  // Primary buffer.
  SoundBuffer(SoundDevice& device, std::uint32_t flags);
  // Secondary buffer over `memory`.
  SoundBuffer(SoundDevice& device, std::uint32_t flags, const WaveFormat& format,
              std::shared_ptr<std::vector<std::uint8_t>> memory);
  ~SoundBuffer() = default;

  std::uint32_t Size() const { return static_cast<std::uint32_t>(memory->size()); }
  std::uint32_t Frames() const { return Size() / format.blockAlign; }
  std::uint32_t PlayPositionBytes() const;
  std::uint32_t WritePositionBytes() const;
  // Sets the events registered for DSBPN_OFFSETSTOP; device mutex held.
  void SignalStop();

  SoundDevice& device;
  const bool isPrimary;
  const std::uint32_t flags;
  WaveFormat format;
  std::shared_ptr<std::vector<std::uint8_t>> memory;  // shared with duplicates
  std::uint32_t referenceCount = 1;
  bool playing = false;
  bool looping = false;
  std::uint64_t cursor = 0;  // frame index << 32 | fraction
  std::int32_t volume = DSBVOLUME_MAX;
  std::int32_t gain = 65536;  // `volume` as a 16.16 gain, kept for the render thread
  std::uint32_t frequency;    // current playback rate in Hz
  std::vector<PositionNotify> notifications;
};

class SoundDevice final : public IDirectSound {
 public:
  DsResult QueryInterface(const InterfaceId& id, void** object) override;
  std::uint32_t AddRef() override;
  std::uint32_t Release() override;
  DsResult CreateSoundBuffer(const BufferDescription* description, IDirectSoundBuffer** buffer,
                             void* outer) override;
  DsResult DuplicateSoundBuffer(IDirectSoundBuffer* original,
                                IDirectSoundBuffer** duplicate) override;
  DsResult SetCooperativeLevel(WindowHandle window, std::uint32_t level) override;

  // Mixes `frames` frames of every playing buffer at the primary format,
  // moves positions and notifications on and writes the frames to the sink.
  // Meant for devices made without a render thread.
  void RenderFrames(std::uint32_t frames);

  // The primary format in force.
  WaveFormat PrimaryFormat();

 private:
  friend class SoundBuffer;
  friend DsResult CreateSoundDevice(SinkOpener, const DeviceOptions&, IDirectSound**);

  SoundDevice(SinkOpener openSink, const DeviceOptions& options);
  ~SoundDevice();

  // The last reference is gone: no more rendering, no sink, nothing playing.
  // Safe to call again.
  void End();

  bool StartRenderThread();
  void RenderThreadMain();
  // Whether the render thread has work: the primary or any buffer plays.
  bool RenderingWanted() const;
  // Mixes one period into `outputBytes`; mutex held. Answers the sink
  // generation the bytes are meant for.
  std::uint64_t MixPeriodLocked(std::uint32_t frames);
  // Writes the period and then sets the stop notifications of the buffers
  // whose end has been heard by now; a sink that fails loses the device.
  void WriteToSink(std::uint64_t generation);
  void SignalHeardStops(std::uint64_t framesHeard);
  void LoseDevice();
  // Between stretches of playing; see Sink::Pause.
  void PauseSink();
  DsResult ChangePrimaryFormat(const WaveFormat& format);
  // Lists a new secondary buffer (mutex held); a buffer the list has no room
  // for is deleted and the std::bad_alloc passed on.
  void AdoptBuffer(SoundBuffer* buffer);
  void RemoveBuffer(SoundBuffer* buffer);
  bool Owns(const IDirectSoundBuffer* buffer) const;
  void WakeRenderThread() { wake.notify_all(); }

  const SinkOpener openSink;
  const DeviceOptions options;
  std::uint32_t referenceCount = 1;

  std::mutex mutex;
  std::condition_variable wake;
  std::vector<SoundBuffer*> buffers;  // every live buffer, the primary among them
  SoundBuffer* primary = nullptr;
  WaveFormat primaryFormat = kDefaultPrimaryFormat;
  std::uint32_t cooperativeLevel = 0;
  std::int32_t primaryGain;
  bool quitting = false;
  // The last reference has gone; the object lives on only for the buffers
  // still held. (`quitting` is set earlier, when the rendering stops.)
  bool ended = false;
  // Ended devices whose buffers are still held, linked from a process-wide
  // list: they belong to those buffers, not to a caller.
  SoundDevice* nextEnded = nullptr;
  SoundDevice* previousEnded = nullptr;
  std::vector<std::int32_t> accumulator;
  std::vector<std::int32_t> monoAccumulator;
  std::vector<std::uint8_t> outputBytes;
  // A one-shot buffer's stop is notified once its end has been heard, not
  // when it is mixed: until then the end is still in the sink's queue.
  struct PendingStop {
    SoundBuffer* buffer;
    std::uint64_t endFrame;  // in frames handed to the sink
  };
  std::vector<PendingStop> pendingStops;
  // Frames mixed for the sink so far (written or dropped), read by the mixing
  // thread while another may write.
  std::atomic<std::uint64_t> framesOut{0};
  // The sink failed: every buffer stopped, and none plays again.
  bool lost = false;
  // The sink in force holds its writer to the pace of playback.
  bool sinkPlaysInRealTime = false;

  std::mutex sinkMutex;  // never taken by a thread that holds `mutex`
  std::unique_ptr<sinks::Sink> sink;
  std::uint64_t sinkGeneration = 0;  // changes with every reopened sink (under both mutexes)

  std::thread renderThread;
};

}  // namespace dsound
}  // namespace bw

#endif
