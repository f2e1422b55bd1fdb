// Sound buffers of the software layer: the primary buffer (no memory of its
// own; its format is the device's output format) and secondary buffers over
// sample memory that duplicates share. Every member takes the device mutex,
// because the render thread reads and moves the same state.
#include <algorithm>
#include <cstring>

#include "platform/dsound/Mixer.h"
#include "platform/dsound/SoundDevice.h"
#include "platform/timer/AutoResetEvent.h"

namespace bw {
namespace dsound {
namespace {

// Any flag bit outside these two sets makes Play or Lock fail with DSERR_INVALIDPARAM instead of
// being ignored.
constexpr std::uint32_t kKnownPlayFlags = DSBPLAY_LOOPING;
constexpr std::uint32_t kKnownLockFlags = DSBLOCK_FROMWRITECURSOR | DSBLOCK_ENTIREBUFFER;

// How far ahead of the play cursor a playing buffer may no longer be written:
// the frames the render thread may already have mixed.
constexpr std::uint32_t kWriteLeadMilliseconds = 40;

}  // namespace

// The memory is an empty vector, not a null pointer. The format is a copy taken at creation;
// GetFormat reads the device's current one instead, because the output format can change later.
SoundBuffer::SoundBuffer(SoundDevice& device, std::uint32_t flags)
    : device(device),
      isPrimary(true),
      flags(flags),
      format(device.primaryFormat),
      memory(std::make_shared<std::vector<std::uint8_t>>()),
      frequency(device.primaryFormat.samplesPerSecond) {}

// The sample memory may be shared with other buffers, while cursor, volume, frequency and
// notifications belong to this one. Playback starts out at the rate of the format.
SoundBuffer::SoundBuffer(SoundDevice& device, std::uint32_t flags, const WaveFormat& format,
                         std::shared_ptr<std::vector<std::uint8_t>> memory)
    : device(device),
      isPrimary(false),
      flags(flags),
      format(format),
      memory(std::move(memory)),
      frequency(format.samplesPerSecond) {}

// Both interfaces are faces of one object and share its count, unlike on a layer with a separate
// notification object. Notifications are offered only by a secondary buffer created with
// DSBCAPS_CTRLPOSITIONNOTIFY.
DsResult SoundBuffer::QueryInterface(const InterfaceId& id, void** object) {
  if (object == nullptr) return DSERR_INVALIDPARAM;
  *object = nullptr;
  std::lock_guard<std::mutex> lock(device.mutex);
  if (id == IID_IDirectSoundBuffer) {
    *object = static_cast<IDirectSoundBuffer*>(this);
  } else if (id == IID_IDirectSoundNotify && !isPrimary &&
             (flags & DSBCAPS_CTRLPOSITIONNOTIFY) != 0) {
    *object = static_cast<IDirectSoundNotify*>(this);
  } else {
    return DSERR_NOINTERFACE;
  }
  // Counted directly, not through AddRef: that would lock the device mutex again, and a std::mutex
  // already held by this thread must not be locked twice.
  ++referenceCount;
  return DS_OK;
}

std::uint32_t SoundBuffer::AddRef() {
  std::lock_guard<std::mutex> lock(device.mutex);
  return ++referenceCount;
}

std::uint32_t SoundBuffer::Release() {
  {
    // The inner scope ends the lock before RemoveBuffer is called. After that call no member is
    // touched, which is why a plain 0 is returned.
    std::lock_guard<std::mutex> lock(device.mutex);
    if (--referenceCount > 0) return referenceCount;
  }
  device.RemoveBuffer(this);
  return 0;
}

// The high 32 bits of the cursor are the frame and the low 32 bits the fraction, which is dropped.
// At frame 5.5 with 4-byte frames the answer is 20. The caller must hold the device mutex.
std::uint32_t SoundBuffer::PlayPositionBytes() const {
  return static_cast<std::uint32_t>(cursor >> 32) * format.blockAlign;
}

std::uint32_t SoundBuffer::WritePositionBytes() const {
  const std::uint32_t play = PlayPositionBytes();
  if (!playing) return play;
  // Dividing before multiplying by blockAlign keeps the lead at whole frames. At 22050 Hz in
  // 16-bit mono it is 882 frames, or 1764 bytes.
  std::uint64_t lead = std::uint64_t{frequency} * kWriteLeadMilliseconds / 1000 * format.blockAlign;
  // A short buffer caps the lead at one frame less than its size, so the write cursor cannot wrap
  // round onto the play cursor. With 1000 bytes and 2-byte frames the lead above becomes 998.
  lead = std::min<std::uint64_t>(lead, Size() - format.blockAlign);
  return static_cast<std::uint32_t>((play + lead) % Size());
}

// Takes no lock itself; Stop calls it with the device mutex held, which keeps the list from being
// replaced during the loop.
void SoundBuffer::SignalStop() {
  for (const PositionNotify& notification : notifications) {
    if (notification.offset == DSBPN_OFFSETSTOP) notification.event->Set();
  }
}

DsResult SoundBuffer::GetCurrentPosition(std::uint32_t* playPosition,
                                         std::uint32_t* writePosition) {
  // The primary buffer has no memory of its own here, so no cursor either.
  if (isPrimary) return DSERR_INVALIDCALL;
  if (playPosition == nullptr && writePosition == nullptr) return DSERR_INVALIDPARAM;
  // One lock covers both reads, so the two positions belong to the same moment.
  std::lock_guard<std::mutex> lock(device.mutex);
  if (playPosition != nullptr) *playPosition = PlayPositionBytes();
  if (writePosition != nullptr) *writePosition = WritePositionBytes();
  return DS_OK;
}

DsResult SoundBuffer::GetFormat(WaveFormat* formatOut, std::uint32_t sizeAllocated,
                                std::uint32_t* sizeWritten) {
  if (formatOut == nullptr) {
    if (sizeWritten == nullptr) return DSERR_INVALIDPARAM;
    *sizeWritten = sizeof(WaveFormat);
    return DS_OK;
  }
  if (sizeAllocated < sizeof(WaveFormat)) return DSERR_INVALIDPARAM;
  std::lock_guard<std::mutex> lock(device.mutex);
  *formatOut = isPrimary ? device.primaryFormat : format;
  if (sizeWritten != nullptr) *sizeWritten = sizeof(WaveFormat);
  return DS_OK;
}

DsResult SoundBuffer::GetVolume(std::int32_t* volumeOut) {
  if (volumeOut == nullptr) return DSERR_INVALIDPARAM;
  // The control flags are fixed at creation. Unlike the frequency, the volume may also be
  // controlled on a primary buffer.
  if ((flags & DSBCAPS_CTRLVOLUME) == 0) return DSERR_CONTROLUNAVAIL;
  std::lock_guard<std::mutex> lock(device.mutex);
  *volumeOut = volume;
  return DS_OK;
}

DsResult SoundBuffer::GetFrequency(std::uint32_t* frequencyOut) {
  if (frequencyOut == nullptr) return DSERR_INVALIDPARAM;
  if (isPrimary || (flags & DSBCAPS_CTRLFREQUENCY) == 0) return DSERR_CONTROLUNAVAIL;
  std::lock_guard<std::mutex> lock(device.mutex);
  *frequencyOut = frequency;
  return DS_OK;
}

DsResult SoundBuffer::GetStatus(std::uint32_t* status) {
  if (status == nullptr) return DSERR_INVALIDPARAM;
  std::lock_guard<std::mutex> lock(device.mutex);
  *status = 0;
  if (playing) *status |= DSBSTATUS_PLAYING;
  // The looping member keeps its last value after a stop, so it counts only while the buffer
  // plays.
  if (playing && looping) *status |= DSBSTATUS_LOOPING;
  // Loss is a state of the whole device, so its buffers all report it together.
  if (device.lost) *status |= DSBSTATUS_BUFFERLOST;
  return DS_OK;
}

DsResult SoundBuffer::Lock(std::uint32_t offset, std::uint32_t bytes, void** region1,
                           std::uint32_t* region1Bytes, void** region2, std::uint32_t* region2Bytes,
                           std::uint32_t lockFlags) {
  if (region1 == nullptr || region1Bytes == nullptr) return DSERR_INVALIDPARAM;
  if ((lockFlags & ~kKnownLockFlags) != 0) return DSERR_INVALIDPARAM;
  // Writing the output directly is not offered: the render thread owns it.
  if (isPrimary) {
    return device.cooperativeLevel < DSSCL_WRITEPRIMARY ? DSERR_PRIOLEVELNEEDED : DSERR_UNSUPPORTED;
  }
  std::lock_guard<std::mutex> lock(device.mutex);
  const std::uint32_t size = Size();
  // Each flag replaces the caller's argument before the range check, so a zero size is fine with
  // DSBLOCK_ENTIREBUFFER and any offset is fine with DSBLOCK_FROMWRITECURSOR.
  if ((lockFlags & DSBLOCK_FROMWRITECURSOR) != 0) offset = WritePositionBytes();
  if ((lockFlags & DSBLOCK_ENTIREBUFFER) != 0) bytes = size;
  if (bytes == 0 || bytes > size || offset >= size) return DSERR_INVALIDPARAM;
  std::uint8_t* start = memory->data();
  // A range past the end continues at the start. With 1000 bytes, offset 900 and 300 bytes, the
  // first region has 100 bytes and the second 200. Without region2 the caller gets only the first.
  const std::uint32_t first = std::min(bytes, size - offset);
  *region1 = start + offset;
  *region1Bytes = first;
  if (region2 != nullptr) {
    const std::uint32_t second = bytes - first;
    *region2 = second > 0 ? start : nullptr;
    if (region2Bytes != nullptr) *region2Bytes = second;
  } else if (region2Bytes != nullptr) {
    *region2Bytes = 0;
  }
  // The mutex is released on return, so rendering goes on while the caller writes. Staying out of
  // the span between the play and write cursors is up to the caller.
  return DS_OK;
}

DsResult SoundBuffer::Unlock(void* region1, std::uint32_t region1Bytes, void* region2,
                             std::uint32_t region2Bytes) {
  if (isPrimary) return DSERR_INVALIDCALL;
  // The caller wrote straight into the sample memory, so there is nothing to copy back; the rest
  // only checks that the regions could have come from Lock.
  std::lock_guard<std::mutex> lock(device.mutex);
  const std::uint8_t* start = memory->data();
  const std::uint8_t* end = start + Size();
  const auto* first = static_cast<const std::uint8_t*>(region1);
  // Compare as addresses: a foreign pointer must be refused, not trusted.
  const auto address = reinterpret_cast<std::uintptr_t>(first);
  const auto startAddress = reinterpret_cast<std::uintptr_t>(start);
  const auto endAddress = reinterpret_cast<std::uintptr_t>(end);
  // The length is compared with the room left after the address, since adding it to the address
  // could overflow.
  if (first == nullptr || address < startAddress || address >= endAddress ||
      region1Bytes > endAddress - address) {
    return DSERR_INVALIDPARAM;
  }
  // A second region exists only after a wrap, so it must begin at the start of the memory and end
  // no later than where the first begins. With the first at 900, up to 900 bytes are accepted.
  if (region2 != nullptr && (region2 != start || region2Bytes > address - startAddress)) {
    return DSERR_INVALIDPARAM;
  }
  if (region2 == nullptr && region2Bytes != 0) return DSERR_INVALIDPARAM;
  return DS_OK;
}

DsResult SoundBuffer::Play(std::uint32_t playFlags) {
  if ((playFlags & ~kKnownPlayFlags) != 0) return DSERR_INVALIDPARAM;
  // The primary buffer only plays as a loop: it is the output itself.
  if (isPrimary && (playFlags & DSBPLAY_LOOPING) == 0) return DSERR_INVALIDPARAM;
  {
    std::lock_guard<std::mutex> lock(device.mutex);
    // Nothing renders for a device whose last reference has gone.
    if (device.quitting) return DSERR_UNINITIALIZED;
    if (device.lost) return DSERR_BUFFERLOST;
    // The cursor is left alone, so a stopped buffer resumes where it was, and playing one that
    // already plays changes only its looping.
    playing = true;
    looping = (playFlags & DSBPLAY_LOOPING) != 0;
  }
  // Called after the lock is released, once the new state is in place for the render thread to
  // see.
  device.WakeRenderThread();
  return DS_OK;
}

DsResult SoundBuffer::Stop() {
  std::lock_guard<std::mutex> lock(device.mutex);
  // Stop events are set only when the buffer was really playing; a second Stop signals nothing.
  if (playing) {
    playing = false;
    SignalStop();
  }
  return DS_OK;
}

DsResult SoundBuffer::SetCurrentPosition(std::uint32_t position) {
  if (isPrimary) return DSERR_INVALIDCALL;
  std::lock_guard<std::mutex> lock(device.mutex);
  if (position >= Size()) return DSERR_INVALIDPARAM;
  // Rounds down to a whole frame and clears the fraction: position 10 with 4-byte frames becomes
  // frame 2, reported as byte 8.
  cursor = static_cast<std::uint64_t>(position / format.blockAlign) << 32;
  return DS_OK;
}

DsResult SoundBuffer::SetFormat(const WaveFormat* newFormat) {
  if (!isPrimary) return DSERR_INVALIDCALL;
  if (newFormat == nullptr) return DSERR_INVALIDPARAM;
  {
    // The lock covers just the level check and is released before ChangePrimaryFormat runs.
    std::lock_guard<std::mutex> lock(device.mutex);
    if (device.cooperativeLevel < DSSCL_PRIORITY) return DSERR_PRIOLEVELNEEDED;
  }
  return device.ChangePrimaryFormat(*newFormat);
}

DsResult SoundBuffer::SetVolume(std::int32_t newVolume) {
  if ((flags & DSBCAPS_CTRLVOLUME) == 0) return DSERR_CONTROLUNAVAIL;
  if (newVolume < DSBVOLUME_MIN || newVolume > DSBVOLUME_MAX) return DSERR_INVALIDPARAM;
  std::lock_guard<std::mutex> lock(device.mutex);
  volume = newVolume;
  // The gain is computed here once, so mixing needs no power function. A volume of -600 gives
  // 65536 * 10^-0.3, which rounds to 32846, about half.
  gain = GainFromVolume(newVolume);
  // The primary buffer's volume scales the whole output, so the device keeps a copy of its gain.
  if (isPrimary) device.primaryGain = gain;
  return DS_OK;
}

DsResult SoundBuffer::SetFrequency(std::uint32_t newFrequency) {
  if (isPrimary || (flags & DSBCAPS_CTRLFREQUENCY) == 0) return DSERR_CONTROLUNAVAIL;
  // DSBFREQUENCY_ORIGINAL is a marker, not a rate, so it is exempt from the limits; below it
  // becomes the rate of the format.
  if (newFrequency != DSBFREQUENCY_ORIGINAL &&
      (newFrequency < DSBFREQUENCY_MIN || newFrequency > DSBFREQUENCY_MAX)) {
    return DSERR_INVALIDPARAM;
  }
  std::lock_guard<std::mutex> lock(device.mutex);
  frequency = newFrequency == DSBFREQUENCY_ORIGINAL ? format.samplesPerSecond : newFrequency;
  return DS_OK;
}

// Buffers live in ordinary memory and are never lost.
DsResult SoundBuffer::Restore() { return DS_OK; }

DsResult SoundBuffer::SetNotificationPositions(std::uint32_t count,
                                               const PositionNotify* positions) {
  if (count > 0 && positions == nullptr) return DSERR_INVALIDPARAM;
  std::lock_guard<std::mutex> lock(device.mutex);
  // The list can be replaced only while the buffer is stopped.
  if (playing) return DSERR_INVALIDCALL;
  // Each position names a distinct frame or the stop, so more than that is bad input.
  if (count > Frames() + 1) return DSERR_INVALIDPARAM;
  // All entries are checked before the list is touched, so a bad one leaves the earlier
  // notifications in force.
  for (std::uint32_t index = 0; index < count; ++index) {
    const PositionNotify& notification = positions[index];
    if (notification.event == nullptr) return DSERR_INVALIDPARAM;
    if (notification.offset != DSBPN_OFFSETSTOP && notification.offset >= Size()) {
      return DSERR_INVALIDPARAM;
    }
  }
  // Replaces the whole list and adds nothing to the old one; a count of zero clears it. The
  // records are copied, so the caller's array may go afterwards.
  notifications.assign(positions, positions + count);
  return DS_OK;
}

}  // namespace dsound
}  // namespace bw
