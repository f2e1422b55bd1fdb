// The device of the software layer: buffer creation and validation (the
// description and PCM format checks a caller's error table relies on),
// duplicates over shared memory, the cooperative level, and the render thread
// that mixes every playing buffer into the primary format and writes it to
// the sink.
//
// Positions and the playing bit follow the frames rendered; the stop
// notification follows the frames heard (rendered, less what the sink still
// holds). Rendering is paced by the sink's blocking writes where it has them
// (a real-time device), else by the clock: a file or the null sink takes
// frames at once, so without it a one-second buffer would end in a moment.
#include "platform/dsound/SoundDevice.h"

#include <algorithm>
#include <new>

#include "foundation/Diagnostics.h"
#include "platform/dsound/Mixer.h"
#include "platform/sinks/FramePacer.h"
#include "platform/timer/AutoResetEvent.h"

namespace bw {
namespace dsound {
namespace {

// A bit outside this set is refused as DSERR_INVALIDPARAM, while a known bit the layer cannot
// serve gets DSERR_UNSUPPORTED. A new capability therefore has to be listed here before any later
// check sees it.
constexpr std::uint32_t kKnownBufferFlags =
    DSBCAPS_PRIMARYBUFFER | DSBCAPS_STATIC | DSBCAPS_LOCHARDWARE | DSBCAPS_LOCSOFTWARE |
    DSBCAPS_CTRL3D | DSBCAPS_CTRLFREQUENCY | DSBCAPS_CTRLPAN | DSBCAPS_CTRLVOLUME |
    DSBCAPS_CTRLPOSITIONNOTIFY | DSBCAPS_STICKYFOCUS | DSBCAPS_GLOBALFOCUS |
    DSBCAPS_GETCURRENTPOSITION2 | DSBCAPS_LOCDEFER;

// Capabilities a primary buffer cannot have: it is the output, not a sound.
constexpr std::uint32_t kSecondaryOnlyFlags =
    DSBCAPS_STATIC | DSBCAPS_CTRLFREQUENCY | DSBCAPS_CTRLPOSITIONNOTIFY | DSBCAPS_LOCDEFER;

// What the layer does not offer: no 3D processing, no hardware mixing.
constexpr std::uint32_t kUnsupportedFlags = DSBCAPS_CTRL3D | DSBCAPS_LOCHARDWARE;

const InterfaceId kIdDirectSound = {
    0x42570003, 0x4453, 0x0003, {'B', 'W', 'd', 's', 'd', 'e', 'v', 0}};

// Unsupported content is a bad format; an inconsistent record is a bad parameter.
DsResult ValidateFormat(const WaveFormat& format) {
  // The unsupported cases come first, so a record that is both unsupported and inconsistent
  // answers DSERR_BADFORMAT.
  if (format.formatTag != WAVE_FORMAT_PCM) return DSERR_BADFORMAT;
  if (format.channels != 1 && format.channels != 2) return DSERR_BADFORMAT;
  if (format.bitsPerSample != 8 && format.bitsPerSample != 16) return DSERR_BADFORMAT;
  if (format.samplesPerSecond < DSBFREQUENCY_MIN || format.samplesPerSecond > DSBFREQUENCY_MAX) {
    return DSERR_BADFORMAT;
  }
  // For 16-bit stereo this is 2 * 16 / 8 = 4. A format that passes has a frame size of 1 to 4
  // bytes, so later divisions by blockAlign cannot meet a zero.
  if (format.blockAlign != format.channels * format.bitsPerSample / 8) return DSERR_INVALIDPARAM;
  if (format.averageBytesPerSecond != format.samplesPerSecond * format.blockAlign) {
    return DSERR_INVALIDPARAM;
  }
  return DS_OK;
}

// For formats that passed ValidateFormat these three fields settle the rest: the tag is PCM, and
// the frame size and byte rate follow from them.
bool SameFormat(const WaveFormat& left, const WaveFormat& right) {
  return left.channels == right.channels && left.samplesPerSecond == right.samplesPerSecond &&
         left.bitsPerSample == right.bitsPerSample;
}

sinks::SinkFormat SinkFormatOf(const WaveFormat& format) {
  sinks::SinkFormat sinkFormat;
  sinkFormat.rate = static_cast<long>(format.samplesPerSecond);
  sinkFormat.bits = format.bitsPerSample;
  sinkFormat.stereo = format.channels == 2;
  return sinkFormat;
}

// At 44100 Hz and 5 ms this is 220500 / 1000 = 220 frames, the half frame being cut off. The
// product is formed in 64 bits so that a long period cannot overflow it.
std::uint32_t PeriodFrames(const WaveFormat& format, const DeviceOptions& options) {
  const std::uint64_t frames =
      std::uint64_t{format.samplesPerSecond} * options.periodMilliseconds / 1000;
  // A period of 0 ms would otherwise give no frames, and the render loop would turn without moving
  // any position on.
  return static_cast<std::uint32_t>(std::max<std::uint64_t>(frames, 1));
}

}  // namespace

DsResult CreateSoundDevice(SinkOpener openSink, const DeviceOptions& options,
                           IDirectSound** directSound) {
  if (directSound == nullptr || !openSink) return DSERR_INVALIDPARAM;
  *directSound = nullptr;
  auto* device = new (std::nothrow) SoundDevice(std::move(openSink), options);
  if (device == nullptr) return DSERR_OUTOFMEMORY;
  DsResult result = DS_OK;
  // No other thread knows the device yet, so the sink and its flag are set without locks. The
  // render thread starts last because it relies on both.
  device->sink = device->openSink(SinkFormatOf(device->primaryFormat));
  if (device->sink) device->sinkPlaysInRealTime = device->sink->PlaysInRealTime();
  if (!device->sink) {
    result = DSERR_NODRIVER;
  } else if (options.renderThread && !device->StartRenderThread()) {
    result = DSERR_GENERIC;
  }
  if (Failed(result)) {
    // The destructor runs End, which closes a sink that did open, so a failed thread start leaves
    // nothing behind.
    delete device;
    return result;
  }
  *directSound = device;
  return DS_OK;
}

SoundDevice* DeviceOf(IDirectSound* directSound) { return dynamic_cast<SoundDevice*>(directSound); }

SoundDevice::SoundDevice(SinkOpener openSink, const DeviceOptions& options)
    : openSink(std::move(openSink)), options(options), primaryGain(kUnityGain) {}

namespace {

// Guards the list head and the links of every device on it, since unlinking one device writes into
// its neighbours. It is taken before a device's own mutex, in Release and RemoveBuffer alike.
std::mutex endedDevicesMutex;
SoundDevice* endedDevices = nullptr;

}  // namespace

// Only a device that has no buffers left, or that never got as far as one, is
// deleted.
SoundDevice::~SoundDevice() {
  // The render thread must be joined before the buffers go, because it walks the same list. For a
  // device that was released normally this is the second call of End.
  End();
  for (SoundBuffer* buffer : buffers) delete buffer;
  buffers.clear();
}

void SoundDevice::End() {
  {
    // Set under the mutex so that the render thread cannot check the flag, miss the wake and then
    // sleep for good.
    std::lock_guard<std::mutex> lock(mutex);
    quitting = true;
  }
  wake.notify_all();
  // Joined with no lock held: the thread needs both mutexes to finish its period and see
  // `quitting`.
  if (renderThread.joinable()) renderThread.join();
  std::lock_guard<std::mutex> sinkLock(sinkMutex);
  if (sink) sink->Close();
  sink.reset();
  std::lock_guard<std::mutex> lock(mutex);
  ++sinkGeneration;
  for (SoundBuffer* buffer : buffers) {
    if (buffer->playing) {
      buffer->playing = false;
      buffer->SignalStop();
    }
  }
}

DsResult SoundDevice::QueryInterface(const InterfaceId& id, void** object) {
  if (object == nullptr) return DSERR_INVALIDPARAM;
  *object = nullptr;
  if (!(id == kIdDirectSound)) return DSERR_NOINTERFACE;
  // AddRef locks the mutex, which is not recursive, so this must not run with the mutex held.
  AddRef();
  *object = static_cast<IDirectSound*>(this);
  return DS_OK;
}

std::uint32_t SoundDevice::AddRef() {
  std::lock_guard<std::mutex> lock(mutex);
  return ++referenceCount;
}

std::uint32_t SoundDevice::Release() {
  {
    std::lock_guard<std::mutex> lock(mutex);
    if (--referenceCount > 0) return referenceCount;
  }
  // End takes both mutexes and joins the thread, so it runs after the count's lock is gone.
  End();
  {
    // Setting `ended` and looking at the buffer list form one step, so exactly one side deletes
    // the device. If the last buffer went earlier, the list is empty and Release deletes; if it
    // goes later, RemoveBuffer finds `ended` set and does it.
    std::lock_guard<std::mutex> endedLock(endedDevicesMutex);
    std::lock_guard<std::mutex> lock(mutex);
    ended = true;
    if (!buffers.empty()) {
      nextEnded = endedDevices;
      if (endedDevices != nullptr) endedDevices->previousEnded = this;
      endedDevices = this;
      return 0;
    }
  }
  // Both locks are out of scope by now; a mutex must not be destroyed while it is held.
  delete this;
  return 0;
}

DsResult SoundDevice::SetCooperativeLevel(WindowHandle window, std::uint32_t level) {
  // The null test stands on its own so that a null handle cannot pass by matching a null
  // foreground window.
  if (window == nullptr || window != GetForegroundWindow()) return DSERR_INVALIDPARAM;
  if (level < DSSCL_NORMAL || level > DSSCL_WRITEPRIMARY) return DSERR_INVALIDPARAM;
  std::lock_guard<std::mutex> lock(mutex);
  cooperativeLevel = level;
  return DS_OK;
}

DsResult SoundDevice::CreateSoundBuffer(const BufferDescription* description,
                                        IDirectSoundBuffer** buffer, void* outer) {
  if (buffer == nullptr) return DSERR_INVALIDPARAM;
  *buffer = nullptr;
  if (outer != nullptr) return DSERR_NOAGGREGATION;
  if (description == nullptr || description->size != sizeof(BufferDescription)) {
    return DSERR_INVALIDPARAM;
  }
  const std::uint32_t flags = description->flags;
  if ((flags & ~kKnownBufferFlags) != 0) return DSERR_INVALIDPARAM;
  // Asking for both locations is a contradiction and a bad parameter; hardware alone is merely
  // unsupported, which is why this test precedes the next.
  if ((flags & DSBCAPS_LOCHARDWARE) != 0 && (flags & DSBCAPS_LOCSOFTWARE) != 0) {
    return DSERR_INVALIDPARAM;
  }
  if ((flags & kUnsupportedFlags) != 0) return DSERR_UNSUPPORTED;

  if ((flags & DSBCAPS_PRIMARYBUFFER) != 0) {
    // The primary buffer takes its format from the device and has no size of its own, so the
    // description must give neither.
    if (description->bufferBytes != 0 || description->format != nullptr) return DSERR_INVALIDPARAM;
    if ((flags & kSecondaryOnlyFlags) != 0) return DSERR_INVALIDPARAM;
    std::lock_guard<std::mutex> lock(mutex);
    // One primary buffer per device: asking again hands out the same one.
    if (primary == nullptr) {
      primary = new (std::nothrow) SoundBuffer(*this, flags);
      if (primary == nullptr) return DSERR_OUTOFMEMORY;
      buffers.push_back(primary);
    } else {
      // The flags of the first request stay in force, since a buffer's flags are constant; those
      // of this request are checked but not applied.
      ++primary->referenceCount;
    }
    *buffer = primary;
    return DS_OK;
  }

  if (description->format == nullptr) return DSERR_INVALIDPARAM;
  const WaveFormat format = *description->format;
  const DsResult formatResult = ValidateFormat(format);
  if (Failed(formatResult)) return formatResult;
  // At least one whole frame has to fit. A size that is no multiple of the frame is accepted and
  // Frames() rounds down: 1001 bytes of 4-byte frames play as 250 frames.
  if (description->bufferBytes < DSBSIZE_MIN || description->bufferBytes > DSBSIZE_MAX ||
      description->bufferBytes < format.blockAlign) {
    return DSERR_INVALIDPARAM;
  }
  try {
    // Fresh memory holds silence of its format, so an unwritten buffer is quiet.
    const std::uint8_t silence = format.bitsPerSample == 8 ? 0x80 : 0x00;
    auto memory = std::make_shared<std::vector<std::uint8_t>>(description->bufferBytes, silence);
    auto* created = new SoundBuffer(*this, flags, format, std::move(memory));
    // Locked only to list the buffer, so allocating and filling a large one does not hold up the
    // mixing.
    std::lock_guard<std::mutex> lock(mutex);
    AdoptBuffer(created);
    *buffer = created;
  } catch (const std::bad_alloc&) {
    return DSERR_OUTOFMEMORY;
  }
  return DS_OK;
}

DsResult SoundDevice::DuplicateSoundBuffer(IDirectSoundBuffer* original,
                                           IDirectSoundBuffer** duplicate) {
  if (duplicate == nullptr) return DSERR_INVALIDPARAM;
  *duplicate = nullptr;
  if (original == nullptr) return DSERR_INVALIDPARAM;
  std::lock_guard<std::mutex> lock(mutex);
  // Owns compares addresses without following the pointer, so a foreign object is turned away
  // before the cast below relies on its type.
  if (!Owns(original)) return DSERR_INVALIDPARAM;
  auto* source = static_cast<SoundBuffer*>(original);
  if (source->isPrimary) return DSERR_INVALIDCALL;
  try {
    // The copy shares the sample memory, so a write through either is heard in both. Its position,
    // playing state and notifications are its own and start out empty.
    auto* copy = new SoundBuffer(*this, source->flags, source->format, source->memory);
    copy->volume = source->volume;
    copy->gain = source->gain;
    copy->frequency = source->frequency;
    AdoptBuffer(copy);
    *duplicate = copy;
  } catch (const std::bad_alloc&) {
    return DSERR_OUTOFMEMORY;
  }
  return DS_OK;
}

void SoundDevice::AdoptBuffer(SoundBuffer* buffer) {
  try {
    buffers.push_back(buffer);
  } catch (const std::bad_alloc&) {
    delete buffer;
    throw;
  }
}

bool SoundDevice::Owns(const IDirectSoundBuffer* buffer) const {
  return std::any_of(buffers.begin(), buffers.end(), [buffer](const SoundBuffer* candidate) {
    // SoundBuffer has two interface bases, so the candidate is converted to the same base before
    // the addresses are compared.
    return static_cast<const IDirectSoundBuffer*>(candidate) == buffer;
  });
}

// Call without the device mutex held: it is taken here, after the list mutex, and the device
// itself may be gone on return.
void SoundDevice::RemoveBuffer(SoundBuffer* buffer) {
  bool lastOfEnded;
  {
    std::lock_guard<std::mutex> endedLock(endedDevicesMutex);
    std::lock_guard<std::mutex> lock(mutex);
    buffers.erase(std::remove(buffers.begin(), buffers.end(), buffer), buffers.end());
    // Pending stops hold plain pointers, so an entry left behind would reach a deleted buffer. An
    // end not yet heard goes unsignalled.
    pendingStops.erase(
        std::remove_if(pendingStops.begin(), pendingStops.end(),
                       [buffer](const PendingStop& pending) { return pending.buffer == buffer; }),
        pendingStops.end());
    if (primary == buffer) primary = nullptr;
    lastOfEnded = ended && buffers.empty();
    if (lastOfEnded) {
      if (previousEnded != nullptr) previousEnded->nextEnded = nextEnded;
      if (nextEnded != nullptr) nextEnded->previousEnded = previousEnded;
      if (endedDevices == this) endedDevices = nextEnded;
    }
  }
  // The buffer goes first because it refers to the device. Its sample memory stays as long as a
  // duplicate shares it.
  delete buffer;
  if (lastOfEnded) delete this;
}

WaveFormat SoundDevice::PrimaryFormat() {
  std::lock_guard<std::mutex> lock(mutex);
  return primaryFormat;
}

DsResult SoundDevice::ChangePrimaryFormat(const WaveFormat& format) {
  const DsResult formatResult = ValidateFormat(format);
  if (Failed(formatResult)) return formatResult;
  // Held until the switch is complete, so no period is written to a half-changed sink. The device
  // mutex is free while sinks are closed and opened, so mixing and other calls can go on
  // meanwhile.
  std::lock_guard<std::mutex> sinkLock(sinkMutex);
  WaveFormat previous;
  {
    std::lock_guard<std::mutex> lock(mutex);
    // End sets `quitting` before it waits for the sink mutex. Either the change stops here, or End
    // closes the sink it opened.
    if (quitting) return DSERR_UNINITIALIZED;
    previous = primaryFormat;
    if (SameFormat(previous, format)) return DS_OK;
  }
  // Close first: a file sink reopens the same path.
  if (sink) sink->Close();
  sink.reset();
  std::unique_ptr<sinks::Sink> reopened = openSink(SinkFormatOf(format));
  DsResult result = DS_OK;
  WaveFormat inForce = format;
  // The caller gets DSERR_ALLOCATED even when the old format could be reopened; `inForce` records
  // the format the device really has.
  if (!reopened) {
    result = DSERR_ALLOCATED;
    inForce = previous;
    reopened = openSink(SinkFormatOf(previous));
    if (!reopened) BW_WARNING("The sound sink could not be reopened; output is discarded");
  }
  std::lock_guard<std::mutex> lock(mutex);
  sink = std::move(reopened);
  // Without a sink this is false, so the thread paces itself by the clock and positions still
  // advance at normal speed.
  sinkPlaysInRealTime = sink && sink->PlaysInRealTime();
  primaryFormat = inForce;
  if (primary != nullptr) primary->format = inForce;
  // Periods mixed before this point carry the old number, and WriteToSink drops them instead of
  // sending them in the wrong format.
  ++sinkGeneration;
  return result;
}

// A playing primary buffer counts too. MixPeriodLocked skips it, so alone it yields silence, which
// keeps the sink running.
bool SoundDevice::RenderingWanted() const {
  return std::any_of(buffers.begin(), buffers.end(),
                     [](const SoundBuffer* buffer) { return buffer->playing; });
}

std::uint64_t SoundDevice::MixPeriodLocked(std::uint32_t frames) {
  const int outputChannels = primaryFormat.channels;
  const std::size_t values = std::size_t{frames} * outputChannels;
  accumulator.assign(values, 0);
  // Mono buffers sound alike in both output channels: they are summed once,
  // into one value per frame, and spread at the end.
  const bool spreadMono = outputChannels == 2;
  bool anyMono = false;
  if (spreadMono) monoAccumulator.assign(frames, 0);
  for (SoundBuffer* buffer : buffers) {
    if (buffer->isPrimary || !buffer->playing) continue;
    const MixSource source = {buffer->memory->data(), buffer->Frames(), buffer->format.channels,
                              buffer->format.bitsPerSample};
    // The step is in the cursor's 32.32 units. A 22050 Hz buffer in a 44100 Hz mix moves half a
    // frame per output frame, so 220 output frames use up 110 of its own.
    MixCursor cursor = {buffer->cursor,
                        StepForRates(buffer->frequency, primaryFormat.samplesPerSecond),
                        buffer->looping};
    const std::uint64_t before = buffer->cursor;
    const bool intoMono = spreadMono && source.channels == 1;
    anyMono = anyMono || intoMono;
    const bool ended =
        intoMono
            ? MixInto(source, cursor, buffer->gain, monoAccumulator.data(), frames, 1)
            : MixInto(source, cursor, buffer->gain, accumulator.data(), frames, outputChannels);

    if (buffer->notifications.size() > 0 && source.frames > 0) {
      // The period covers `advanced` frames from `firstFrame`. With 100 frames, a start at 90 and
      // 20 advanced, a notification at frame 5 lies (5 + 100 - 90) % 100 = 15 ahead and is set;
      // one at frame 20 lies 30 ahead and waits.
      const std::uint64_t firstFrame = before >> 32;
      std::uint64_t advanced = ((before + cursor.step * frames) >> 32) - firstFrame;
      // A one-shot buffer does not wrap, so only the frames up to its end count; otherwise
      // positions near its start would be signalled as well.
      if (ended) advanced = source.frames - std::min<std::uint64_t>(firstFrame, source.frames);
      for (const PositionNotify& notification : buffer->notifications) {
        if (notification.offset == DSBPN_OFFSETSTOP) continue;
        // An offset inside a frame counts as that frame: byte 7 with 4-byte frames is frame 1.
        const std::uint64_t frame = notification.offset / buffer->format.blockAlign;
        const std::uint64_t distance =
            (frame + source.frames - firstFrame % source.frames) % source.frames;
        if (distance < advanced) notification.event->Set();
      }
    }
    if (ended) {
      // A one-shot buffer that ran out stops and rewinds, ready to play again.
      buffer->playing = false;
      buffer->cursor = 0;
      // `framesOut` does not include this period yet, so the end is set at the period's last
      // frame: 2200 frames out plus 220 gives 2420, even if the sound ended earlier within it.
      pendingStops.push_back({buffer, framesOut.load() + frames});
    } else {
      buffer->cursor = cursor.position;
    }
  }
  if (anyMono) {
    for (std::size_t frame = 0; frame < frames; ++frame) {
      accumulator[2 * frame] += monoAccumulator[frame];
      accumulator[2 * frame + 1] += monoAccumulator[frame];
    }
  }
  // The gain is 16.16, so 32768 halves a value: 1000 * 32768 >> 16 = 500. The product needs 64
  // bits, as a sum of 100000 at full gain already exceeds 32.
  if (primaryGain != kUnityGain) {
    for (std::int32_t& value : accumulator) {
      value = static_cast<std::int32_t>((static_cast<std::int64_t>(value) * primaryGain) >> 16);
    }
  }
  outputBytes.resize(values * (primaryFormat.bitsPerSample / 8));
  ConvertAccumulator(accumulator.data(), values, primaryFormat.bitsPerSample, outputBytes.data());
  return sinkGeneration;
}

void SoundDevice::WriteToSink(std::uint64_t generation) {
  std::uint64_t framesHeard;
  {
    std::lock_guard<std::mutex> sinkLock(sinkMutex);
    // The format changes only under both mutexes, so holding the sink mutex is enough to read it
    // here.
    const std::uint32_t frameBytes = primaryFormat.blockAlign > 0 ? primaryFormat.blockAlign : 1;
    const std::uint64_t frames = outputBytes.size() / frameBytes;
    // Frames mixed for a format the sink no longer has are dropped.
    if (sink && generation == sinkGeneration &&
        !sink->Write(outputBytes.data(), outputBytes.size())) {
      BW_WARNING("The sound sink refused %lu bytes; the device is lost",
                 static_cast<unsigned long>(outputBytes.size()));
      framesOut += frames;
      LoseDevice();
      return;
    }
    // Dropped frames count as well, so pending stops still fall due when there is no sink.
    framesOut += frames;
    const long queued = sink ? sink->QueuedFrames() : 0;
    const std::uint64_t out = framesOut.load();
    // With 2420 frames out and 600 queued, 1820 have been heard. The minimum keeps the unsigned
    // difference from wrapping when the sink reports more than was counted.
    framesHeard = queued > 0 ? out - std::min<std::uint64_t>(out, queued) : out;
  }
  // Called after the sink mutex is released, since it needs only the device mutex.
  SignalHeardStops(framesHeard);
}

void SoundDevice::SignalHeardStops(std::uint64_t framesHeard) {
  std::lock_guard<std::mutex> lock(mutex);
  // The predicate also sets the events; remove_if applies it exactly once to each entry, so no
  // stop is signalled twice.
  auto heard = std::remove_if(pendingStops.begin(), pendingStops.end(),
                              [framesHeard](const PendingStop& pending) {
                                if (pending.endFrame > framesHeard) return false;
                                pending.buffer->SignalStop();
                                return true;
                              });
  pendingStops.erase(heard, pendingStops.end());
}

// sinkMutex held; takes the device mutex after it, as ChangePrimaryFormat does.
void SoundDevice::LoseDevice() {
  std::lock_guard<std::mutex> lock(mutex);
  lost = true;
  for (SoundBuffer* buffer : buffers) {
    if (!buffer->playing) continue;
    buffer->playing = false;
    buffer->SignalStop();
  }
  // These buffers ended earlier and are no longer playing, so the loop above passed them by. Their
  // ends will not be heard now, and a waiting caller must still be woken.
  for (const PendingStop& pending : pendingStops) pending.buffer->SignalStop();
  pendingStops.clear();
}

void SoundDevice::PauseSink() {
  std::lock_guard<std::mutex> sinkLock(sinkMutex);
  if (sink) sink->Pause();
}

// One turn of the render thread's loop without the pacing. The device mutex is let go before the
// write because the sink mutex is never taken under it.
void SoundDevice::RenderFrames(std::uint32_t frames) {
  std::uint64_t generation;
  {
    std::lock_guard<std::mutex> lock(mutex);
    generation = MixPeriodLocked(frames);
  }
  WriteToSink(generation);
}

bool SoundDevice::StartRenderThread() {
  try {
    renderThread = std::thread(&SoundDevice::RenderThreadMain, this);
  } catch (const std::exception&) {
    return false;
  }
  return true;
}

void SoundDevice::RenderThreadMain() {
  std::unique_lock<std::mutex> lock(mutex);
  // Until the last end that was mixed has been heard, silence keeps the
  // sink's queue moving.
  const auto wanted = [this] { return RenderingWanted() || !pendingStops.empty(); };
  // Starts true so that a sink that has played nothing is not paused.
  bool drained = true;
  while (!quitting) {
    if (!wanted()) {
      if (!drained) {
        lock.unlock();
        PauseSink();
        lock.lock();
        drained = true;
        // The lock was released for the pause, so a buffer may have started meanwhile; the
        // conditions are tested again before sleeping.
        continue;
      }
      wake.wait(lock, [this, &wanted] { return quitting || wanted(); });
      continue;
    }
    drained = false;
    // A fresh clock for every stretch of playing: idle time is not made up.
    const WaveFormat format = primaryFormat;
    const std::uint32_t frames = PeriodFrames(format, options);
    // With 220-frame periods and 6 lead periods the thread may run 1320 frames ahead, about 30 ms
    // at 44100 Hz.
    sinks::FramePacer pacer(static_cast<long>(format.samplesPerSecond),
                            std::uint64_t{frames} * options.leadPeriods);
    // A changed format ends the stretch, because both the period length and the pacer were worked
    // out for the old rate.
    while (!quitting && wanted() && SameFormat(primaryFormat, format)) {
      const bool paceByClock = !sinkPlaysInRealTime;
      const std::uint64_t generation = MixPeriodLocked(frames);
      lock.unlock();
      WriteToSink(generation);
      // Waits with no lock held, so calls on the buffers are not blocked until the next period is
      // due.
      if (paceByClock) pacer.WaitUntilDue(frames);
      lock.lock();
    }
  }
}

}  // namespace dsound
}  // namespace bw
