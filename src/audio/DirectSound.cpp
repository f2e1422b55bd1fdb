// The DirectSound output: voices as static secondary sound buffers, channels
// playing them (or duplicates of them when already playing), volume, frequency
// and position handed to the buffers, and a blocking Play that waits for the
// buffer's stop notification.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <vector>

#include "brindlewick/audio.h"
#include "brindlewick/sample.h"
#include "foundation/Diagnostics.h"
#include "platform/dsound/DirectSoundApi.h"
#include "platform/timer/AutoResetEvent.h"

namespace bw {
namespace internal {

using namespace bw::dsound;

namespace {

// Voices are static buffers whose volume, frequency and pan can be changed and
// that report their stop; they keep playing when another program has focus.
constexpr std::uint32_t kVoiceBufferFlags =
    DSBCAPS_STATIC | DSBCAPS_CTRLFREQUENCY | DSBCAPS_CTRLPAN | DSBCAPS_CTRLVOLUME |
    DSBCAPS_CTRLPOSITIONNOTIFY | DSBCAPS_GLOBALFOCUS | DSBCAPS_LOCDEFER;
// The assertion pins the combined value: a flag constant declared with another value in the API
// header stops the build here instead of changing how voice buffers behave.
static_assert(kVoiceBufferFlags == 0x481E2, "voice buffer flags");

// The volume that maps to 0, DirectSound's unattenuated level. SetVolume and GetVolume both use it
// as the base of their logarithmic scale.
constexpr double kFullVolume = 64.0;

// The derived fields must agree with the others, or DirectSound refuses the format. For 2 channels
// of 16 bits at 44100 Hz, blockAlign is 2 * 16 / 8 = 4 and averageBytesPerSecond is 176400.
WaveFormat PcmFormat(int channels, int rate, int bits) {
  WaveFormat format = {};
  format.formatTag = WAVE_FORMAT_PCM;
  format.channels = static_cast<std::uint16_t>(channels);
  format.samplesPerSecond = static_cast<std::uint32_t>(rate);
  format.bitsPerSample = static_cast<std::uint16_t>(bits);
  format.blockAlign = static_cast<std::uint16_t>((channels * bits) / 8);
  format.averageBytesPerSecond = format.samplesPerSecond * format.blockAlign;
  format.extraSize = 0;
  return format;
}

// Keeps the pointer to the format, not a copy, so the caller's WaveFormat must live until
// CreateSoundBuffer has returned. A primary buffer takes 0 bytes and a null format here, and gets
// its format through SetFormat.
BufferDescription Describe(std::uint32_t flags, std::uint32_t bytes, WaveFormat* format) {
  BufferDescription description = {};
  description.size = sizeof(BufferDescription);
  description.flags = flags;
  description.bufferBytes = bytes;
  description.format = format;
  return description;
}

// Each case ends in a throw, so no case runs into the next. Results without a case of their own,
// DSERR_GENERIC among them, become DSERR_UNKNOWN.
[[noreturn]] void ThrowForBufferCreation(DsResult result) {
  switch (result) {
    case DSERR_ALLOCATED:
      Throw<EMethodFailure>("DSERR_ALLOCATED");
    case DSERR_BADFORMAT:
      Throw<EMethodFailure>("DSERR_BADFORMAT");
    case DSERR_INVALIDPARAM:
      Throw<EInvalidParameter>("DSERR_INVALIDPARAM");
    case DSERR_NOAGGREGATION:
      Throw<EMethodFailure>("DSERR_NOAGGREGATION");
    case DSERR_OUTOFMEMORY:
      Throw<EMethodFailure>("DSERR_OUTOFMEMORY");
    case DSERR_UNINITIALIZED:
      Throw<EMethodFailure>("DSERR_UNINITIALIZED");
    case DSERR_UNSUPPORTED:
      Throw<EUnavailable>("DSERR_UNSUPPORTED");
    default:
      Throw<EMethodFailure>("DSERR_UNKNOWN");
  }
}

// Left value, right value, left value, ...: the frame order of a stereo buffer.
std::vector<unsigned char> InterleaveChannels(const unsigned char* left, const unsigned char* right,
                                              unsigned long length, int bytesPerValue) {
  // `length` counts the bytes of one channel, so the frames take twice that. With 5 bytes per
  // channel of 16-bit values, two whole values of each fill bytes 0 to 7, and the odd bytes go to
  // 8 (left) and 9 (right).
  std::vector<unsigned char> frames(2 * static_cast<std::size_t>(length));
  const std::size_t values = length / bytesPerValue;
  for (std::size_t value = 0; value < values; ++value) {
    std::memcpy(&frames[2 * value * bytesPerValue], left + value * bytesPerValue, bytesPerValue);
    std::memcpy(&frames[(2 * value + 1) * bytesPerValue], right + value * bytesPerValue,
                bytesPerValue);
  }
  // A trailing half value of a 16-bit channel has no partner; keep its bytes.
  for (std::size_t byte = values * bytesPerValue; byte < length; ++byte) {
    frames[2 * values * bytesPerValue + 2 * (byte - values * bytesPerValue)] = left[byte];
    frames[2 * values * bytesPerValue + 2 * (byte - values * bytesPerValue) + 1] = right[byte];
  }
  return frames;
}

}  // namespace

// The bookkeeping of one output that is not in its public class. A copied output gets a new one,
// so the orphans stay with the object that parked them and are not released twice.
struct DirectSound::Internals {
  explicit Internals(DirectSound& output) : output(output) {}
  Internals(const Internals&) = delete;
  Internals& operator=(const Internals&) = delete;

  // The voice's buffer of a channel, or null (no voice, or none for it).
  IDirectSoundBuffer* VoiceBuffer(int channel);
  // Keeps a duplicate whose channel entry goes away until it stops playing.
  void OrphanDuplicate(ChannelBuffer& entry);
  void ReleaseStoppedOrphans();
  void ReleaseOrphans();
  void TakeReferences();

  DirectSound& output;
  // Duplicates of deleted or taken-over channels, released once they stop.
  std::vector<IDirectSoundBuffer*> orphanedDuplicates;
};

DirectSound::DirectSound(int rate, int bits, bool stereo)
    : directSound(nullptr),
      primaryBuffer(nullptr),
      timeout(0),
      playbackRate(0),
      internals(new Internals(*this)) {
  // The destructor does not run when a constructor throws, so the raw `internals` pointer has to
  // be freed here before the exception goes on.
  try {
    Create(rate, bits, stereo ? 1 : 0);
  } catch (...) {
    delete internals;
    throw;
  }
}

// Copies share the device and every buffer; each copy holds references of its
// own to them, so each release is matched.
DirectSound::DirectSound(const DirectSound& other)
    : Audio(other),
      voices(other.voices),
      channels(other.channels),
      directSound(other.directSound),
      primaryBuffer(other.primaryBuffer),
      timeout(other.timeout),
      playbackRate(other.playbackRate),
      internals(new Internals(*this)) {
  internals->TakeReferences();
}

// Destroy gives up this object's references first. `other` holds its own to anything the two
// share, so those objects survive until TakeReferences adds new ones. Without the self-check,
// Destroy would empty the very object to be copied.
DirectSound& DirectSound::operator=(const DirectSound& other) {
  if (this == &other) return *this;
  Destroy();
  Audio::operator=(other);
  voices = other.voices;
  channels = other.channels;
  directSound = other.directSound;
  primaryBuffer = other.primaryBuffer;
  timeout = other.timeout;
  playbackRate = other.playbackRate;
  internals->TakeReferences();
  return *this;
}

// The counterpart of the releases in Destroy. A channel entry that is not a duplicate only borrows
// the voice's buffer and takes no reference; a change to what counts as owned has to be made in
// both places.
void DirectSound::Internals::TakeReferences() {
  if (output.directSound != nullptr) output.directSound->AddRef();
  if (output.primaryBuffer != nullptr) output.primaryBuffer->AddRef();
  for (auto& entry : output.voices) {
    if (entry.second != nullptr) entry.second->AddRef();
  }
  for (auto& entry : output.channels) {
    if (entry.second.duplicated && entry.second.buffer != nullptr) entry.second.buffer->AddRef();
  }
}

// An exception leaving a destructor would end the process, so it is swallowed. `internals` goes
// last because Destroy still releases the orphans through it.
DirectSound::~DirectSound() {
  try {
    Destroy();
  } catch (...) {
  }
  delete internals;
}

void DirectSound::Create(int rate, int bits, int stereo) {
  if (dsound::Failed(DirectSoundCreate(nullptr, &directSound, nullptr)) || directSound == nullptr) {
    directSound = nullptr;
    Throw<EConstructionFailed>("Can't create DirectSound object");
  }
  // The priority level is needed before the primary buffer is set up: at the normal level
  // DirectSound does not let a program change the primary format.
  if (dsound::Failed(directSound->SetCooperativeLevel(GetForegroundWindow(), DSSCL_PRIORITY))) {
    // The destructor will not run for an object that was never made.
    directSound->Release();
    directSound = nullptr;
    Throw<EUnsupportedEnvironment>("Can't set cooperative level");
  }
  // The result is not examined: an output whose primary buffer could not be set up still counts as
  // constructed, and its voices are created through the device alone.
  CreateWritePrimaryBuffer(&primaryBuffer, rate, bits, stereo);
}

// Leaves null pointers and no voices, so a second call releases nothing again. The channel entries
// stay, with their voice numbers but without buffers; entries that borrowed a voice's buffer are
// cleared before that voice is released.
void DirectSound::Destroy() {
  for (auto& entry : channels) {
    if (entry.second.duplicated && entry.second.buffer != nullptr) entry.second.buffer->Release();
    entry.second.buffer = nullptr;
    entry.second.duplicated = false;
  }
  internals->ReleaseOrphans();
  for (auto& entry : voices) {
    if (entry.second != nullptr) entry.second->Release();
  }
  voices.clear();
  // Each buffer keeps the device's object alive, the primary one too.
  if (primaryBuffer != nullptr) primaryBuffer->Release();
  primaryBuffer = nullptr;
  if (directSound != nullptr) directSound->Release();
  directSound = nullptr;
}

int DirectSound::CreateWritePrimaryBuffer(IDirectSoundBuffer** buffer, int rate, int bits,
                                          int stereo) {
  // `stereo` is 0 or 1 and so gives one or two channels. This is the format of the mixed output;
  // each voice brings its own format.
  WaveFormat format = PcmFormat(stereo + 1, rate, bits);
  BufferDescription description = Describe(DSBCAPS_PRIMARYBUFFER, 0, nullptr);
  if (dsound::Failed(directSound->CreateSoundBuffer(&description, buffer, nullptr))) return 0;
  if (dsound::Failed((*buffer)->SetFormat(&format))) return 0;

  // The first GetFormat asks only for the size, since a format may carry extra bytes after the
  // fixed fields. The rate is read back because the device may settle on another than the one
  // asked for; if that fails, playbackRate keeps its earlier value.
  std::uint32_t formatSize = 0;
  if (dsound::Succeeded((*buffer)->GetFormat(nullptr, 0, &formatSize)) &&
      formatSize >= sizeof(WaveFormat)) {
    std::unique_ptr<unsigned char[]> bytes(new unsigned char[formatSize]);
    auto* readBack = reinterpret_cast<WaveFormat*>(bytes.get());
    if (dsound::Succeeded((*buffer)->GetFormat(readBack, formatSize, nullptr))) {
      playbackRate = static_cast<long>(readBack->samplesPerSecond);
    }
  }
  (*buffer)->Play(DSBPLAY_LOOPING);
  return 1;
}

bool DirectSound::WriteSampleToBuffer(IDirectSoundBuffer* buffer, const unsigned char* data,
                                      unsigned long length, unsigned long offset) {
  // A sample that claims bytes it does not have leaves the buffer silent.
  if (data == nullptr || length > std::numeric_limits<std::uint32_t>::max() ||
      offset > std::numeric_limits<std::uint32_t>::max()) {
    return false;
  }
  // Lock may hand out the range in two pieces when it runs past the buffer's end and continues at
  // its start. The second pointer is null when one piece was enough.
  void* region1 = nullptr;
  void* region2 = nullptr;
  std::uint32_t region1Bytes = 0;
  std::uint32_t region2Bytes = 0;
  const auto lockBuffer = [&] {
    return buffer->Lock(static_cast<std::uint32_t>(offset), static_cast<std::uint32_t>(length),
                        &region1, &region1Bytes, &region2, &region2Bytes, 0);
  };
  DsResult result = lockBuffer();
  // A lost buffer has had its memory taken away and can't be locked until Restore brings it back.
  // One retry is made; if that fails too, nothing is written.
  if (result == DSERR_BUFFERLOST) {
    buffer->Restore();
    result = lockBuffer();
  }
  if (dsound::Failed(result)) return false;
  std::memcpy(region1, data, region1Bytes);
  if (region2 != nullptr) std::memcpy(region2, data + region1Bytes, region2Bytes);
  // Unlock needs the same pointers and sizes that Lock gave.
  return dsound::Succeeded(buffer->Unlock(region1, region1Bytes, region2, region2Bytes));
}

// A status that can't be read counts as not playing, so ReleaseStoppedOrphans releases such a
// buffer instead of keeping it.
bool DirectSound::IsPlaying(IDirectSoundBuffer* buffer) {
  std::uint32_t status = 0;
  if (dsound::Failed(buffer->GetStatus(&status))) return false;
  return (status & DSBSTATUS_PLAYING) != 0;
}

int DirectSound::AllocateVoice(const Sample& sample, int voice) {
  // The size plus one makes 1 the first number chosen in an empty map.
  if (voice == -1) voice = VoicesAllocated() + 1;
  const bool stereo = sample.IsStereo();
  const int bits = sample.Is16Bit() ? 16 : 8;
  WaveFormat format = PcmFormat(stereo ? 2 : 1, sample.GetFrequency(), bits);

  // Two channel buffers are laid side by side as frames: twice the bytes.
  const bool interleave = stereo && sample.GetData1() != nullptr;
  // Computed in 64 bits so that doubling can't wrap, then capped at what the description's 32-bit
  // field holds. Two channel buffers of 1000 bytes each give 2000.
  const std::uint64_t bytes = std::uint64_t{sample.GetLength()} * (interleave ? 2 : 1);
  const std::uint32_t bufferBytes = static_cast<std::uint32_t>(
      std::min<std::uint64_t>(bytes, std::numeric_limits<std::uint32_t>::max()));

  BufferDescription description = Describe(kVoiceBufferFlags, bufferBytes, &format);
  IDirectSoundBuffer* buffer = nullptr;
  // The old buffer of a replaced voice is still untouched here, so a creation that fails and
  // throws leaves that voice as it was.
  const DsResult result = directSound->CreateSoundBuffer(&description, &buffer, nullptr);
  if (dsound::Failed(result) || buffer == nullptr)
    ThrowForBufferCreation(dsound::Failed(result) ? result : DSERR_GENERIC);

  // Stereo data without a second channel buffer is copied as it lies, so it must already be in
  // frame order. The outcome of the write is not checked: the voice exists even if its data could
  // not be written.
  if (interleave && sample.GetData0() != nullptr) {
    const std::vector<unsigned char> frames =
        InterleaveChannels(sample.GetData0(), sample.GetData1(), sample.GetLength(), bits / 8);
    WriteSampleToBuffer(buffer, frames.data(), frames.size(), 0);
  } else {
    WriteSampleToBuffer(buffer, sample.GetData0(), sample.GetLength(), 0);
  }

  // A replaced buffer is released, and channels playing it directly let go of it.
  IDirectSoundBuffer*& slot = voices[voice];
  if (slot != nullptr) {
    // Only borrowed pointers are cleared. A duplicate has its own reference and goes on playing
    // the old sound after the voice is replaced.
    for (auto& entry : channels) {
      if (!entry.second.duplicated && entry.second.buffer == slot) entry.second.buffer = nullptr;
    }
    slot->Release();
  }
  slot = buffer;
  return voice;
}

int DirectSound::VoicesAllocated() const { return static_cast<int>(voices.size()); }

Channel* DirectSound::AllocateChannel() {
  const int number = static_cast<int>(channels.size());
  Channel* channel = new Channel(*this, number);
  ChannelBuffer& entry = channels[number];
  // The number comes from the map's size, so after deletions it can belong to an entry that still
  // exists. Its duplicate is parked before the fields are overwritten, or its reference would be
  // lost.
  internals->OrphanDuplicate(entry);
  entry.voice = -1;
  entry.duplicated = false;
  entry.buffer = nullptr;
  return channel;
}

// Takes the pointer by reference and nulls it, so a second call with the same variable does
// nothing. Deleting does not stop the sound: a duplicate plays on as an orphan, a borrowed buffer
// as the voice's.
void DirectSound::DeleteChannel(Channel*& channel) {
  if (channel == nullptr) return;
  const auto found = channels.find(channel->GetID());
  if (found != channels.end()) {
    internals->OrphanDuplicate(found->second);
    channels.erase(found);
  }
  delete channel;
  channel = nullptr;
}

void DirectSound::Internals::OrphanDuplicate(ChannelBuffer& entry) {
  // Sweeping before each addition keeps the list from growing with sounds that have ended. The
  // entry added below is first examined at the next sweep.
  ReleaseStoppedOrphans();
  if (entry.duplicated && entry.buffer != nullptr) {
    // It may still be playing: release it only once it has stopped.
    orphanedDuplicates.push_back(entry.buffer);
  }
  entry.buffer = nullptr;
  entry.duplicated = false;
}

void DirectSound::Internals::ReleaseStoppedOrphans() {
  // Compacts the list in place: `kept` never overtakes the element being read. With A playing, B
  // stopped and C playing, B is released, C moves to the second place and the tail is erased.
  auto kept = orphanedDuplicates.begin();
  for (IDirectSoundBuffer* orphan : orphanedDuplicates) {
    if (output.IsPlaying(orphan)) {
      *kept++ = orphan;
    } else {
      orphan->Release();
    }
  }
  orphanedDuplicates.erase(kept, orphanedDuplicates.end());
}

// Releases the duplicates even while they play, for Destroy, after which nobody would sweep the
// list.
void DirectSound::Internals::ReleaseOrphans() {
  for (IDirectSoundBuffer* orphan : orphanedDuplicates) orphan->Release();
  orphanedDuplicates.clear();
}

int DirectSound::NextChannel() { return static_cast<int>(channels.size()); }

Audio::Result DirectSound::SetLocation(int x, int y, int z, int channel) {
  return Audio::SetLocation(x, y, z, channel);
}

// The voice buffers are created without DirectSound's 3D control flag, so coordinates and velocity
// have nothing to act on.
Audio::Result DirectSound::SetX(int, int) { return Unsupported; }
Audio::Result DirectSound::SetY(int, int) { return Unsupported; }
Audio::Result DirectSound::SetZ(int, int) { return Unsupported; }
int DirectSound::GetX(int) { return -1; }
int DirectSound::GetY(int) { return -1; }
int DirectSound::GetZ(int) { return -1; }
Audio::Result DirectSound::SetVelocity(int, int) { return Unsupported; }
int DirectSound::GetVelocity(int) { return -1; }

// Finds the buffer through the voice number, not through the channel's own entry. Volume and
// frequency therefore apply to the voice, shared by the channels that use it, and can be set
// before Start; a duplicate already playing keeps the settings it began with.
IDirectSoundBuffer* DirectSound::Internals::VoiceBuffer(int channel) {
  const int voice = output.GetVoice(channel);
  if (voice == -1) return nullptr;
  return output.voices[voice];
}

Audio::Result DirectSound::SetVolume(int volume, int channel) {
  IDirectSoundBuffer* buffer = internals->VoiceBuffer(channel);
  if (buffer == nullptr) return Failed;
  // 0 and below have no logarithm: they mean silence, the end of the range.
  const double hundredths =
      volume <= 0
          ? DSBVOLUME_MIN
          : 10000.0 * std::log(static_cast<double>(volume)) / std::log(kFullVolume) - 10000.0;
  // Values the buffer refuses (above full volume) are dropped.
  buffer->SetVolume(static_cast<std::int32_t>(hundredths));
  return Ok;
}

int DirectSound::GetVolume(int channel) {
  IDirectSoundBuffer* buffer = internals->VoiceBuffer(channel);
  if (buffer == nullptr) return 0;
  std::int32_t hundredths = 0;
  buffer->GetVolume(&hundredths);
  // The inverse of SetVolume. Volume 32 was stored as -1666, cut towards zero from -1666.67, and
  // comes back as about 32.009, cut to 32. A buffer at -10000 reads as 1, and a failed query
  // leaves 0 hundredths, which reads as 64.
  return static_cast<int>(std::pow(kFullVolume, (hundredths + 10000) / 10000.0));
}

Audio::Result DirectSound::SetFrequency(int frequency, int channel) {
  IDirectSoundBuffer* buffer = internals->VoiceBuffer(channel);
  if (buffer == nullptr) return Failed;
  // DirectSound takes 0 as a request for the rate of the buffer's own format. A rate the buffer
  // refuses is dropped, and the call still returns Ok.
  buffer->SetFrequency(static_cast<std::uint32_t>(frequency));
  return Ok;
}

int DirectSound::GetFrequency(int channel) {
  IDirectSoundBuffer* buffer = internals->VoiceBuffer(channel);
  if (buffer == nullptr) return 0;
  std::uint32_t frequency = 0;
  buffer->GetFrequency(&frequency);
  return static_cast<int>(frequency);
}

Audio::Result DirectSound::SetPosition(unsigned long position, int channel) {
  // Position belongs to the buffer this channel plays, duplicate or not, unlike volume and
  // frequency. Before the first Start there is none, so the call fails. Positions are in bytes,
  // not frames.
  IDirectSoundBuffer* buffer = channels[channel].buffer;
  if (buffer == nullptr) return Failed;
  // Beyond 32 bits a position would wrap to a different, valid one.
  if (position > std::numeric_limits<std::uint32_t>::max()) return Failed;
  return dsound::Succeeded(buffer->SetCurrentPosition(static_cast<std::uint32_t>(position)))
             ? Ok
             : Failed;
}

unsigned long DirectSound::GetPosition(int channel) {
  IDirectSoundBuffer* buffer = channels[channel].buffer;
  if (buffer == nullptr) return 0;
  std::uint32_t playPosition = 0;
  std::uint32_t writePosition = 0;
  if (dsound::Failed(buffer->GetCurrentPosition(&playPosition, &writePosition))) {
    Throw<EMethodFailure>("Can't Get Current Position");
  }
  return playPosition;
}

Audio::Result DirectSound::SetVoice(int voice, int channel) {
  // Only notes the number, without checking that such a voice exists. The channel's current buffer
  // plays on, and the new voice is picked up by the next Start.
  channels[channel].voice = voice;
  return Ok;
}

int DirectSound::GetVoice(int channel) { return channels[channel].voice; }

void DirectSound::Start(int channel) {
  // Stopping first releases a duplicate this channel still holds, which the assignments below
  // would otherwise overwrite. It also frees the voice's buffer for reuse if this channel was
  // playing it directly.
  Stop(channel);
  ChannelBuffer& entry = channels[channel];
  if (entry.voice == -1) return;
  IDirectSoundBuffer* voiceBuffer = voices[entry.voice];
  if (voiceBuffer == nullptr) return;
  // A buffer has a single play position, so a voice that is already sounding needs a duplicate to
  // sound a second time. The duplicate shares the sample memory and has its own position.
  if (IsPlaying(voiceBuffer)) {
    internals->ReleaseStoppedOrphans();
    entry.duplicated = true;
    directSound->DuplicateSoundBuffer(voiceBuffer, &entry.buffer);
  } else {
    entry.duplicated = false;
    entry.buffer = voiceBuffer;
  }
  // Without the looping flag the buffer plays once and stops at its end.
  if (entry.buffer != nullptr) entry.buffer->Play(0);
}

void DirectSound::Stop(int channel) {
  ChannelBuffer& entry = channels[channel];
  if (entry.buffer == nullptr) return;
  entry.buffer->Stop();
  // A duplicate is given up at once. A borrowed buffer stays in the entry, so its position can
  // still be read or set after the stop; DirectSound's Stop does not rewind it.
  if (entry.duplicated) {
    entry.buffer->Release();
    entry.buffer = nullptr;
    entry.duplicated = false;
  }
}

Audio::Result DirectSound::Play(Sample& sample) {
  // A buffer played at 0 Hz never reaches its end, and the timed wait below
  // divides by the frequency.
  if (sample.GetFrequency() <= 0) return Failed;
  const int voice = AllocateVoice(sample, -1);
  Channel* channel = AllocateChannel();
  channel->SetVoice(voice);

  IDirectSoundBuffer* buffer = voices[voice];
  void* notifyInterface = nullptr;
  IDirectSoundNotify* notify = nullptr;
  // A successful query adds a reference, which each path below has to release. Without the
  // interface, Play falls back to a timed wait.
  if (dsound::Succeeded(buffer->QueryInterface(IID_IDirectSoundNotify, &notifyInterface))) {
    notify = static_cast<IDirectSoundNotify*>(notifyInterface);
  }
  timer::AutoResetEvent stopped;
  // DSBPN_OFFSETSTOP signals the event when the buffer stops, whether at its end or through Stop.
  // DirectSound accepts notification positions only while the buffer is stopped, so this comes
  // before Start.
  const PositionNotify position = {DSBPN_OFFSETSTOP, &stopped};
  // A buffer that took no stop notification would leave the wait without end.
  if (notify != nullptr && dsound::Failed(notify->SetNotificationPositions(1, &position))) {
    notify->Release();
    notify = nullptr;
  }
  // A device that is gone stops every buffer and plays none again.
  const auto lost = [buffer] {
    std::uint32_t status = 0;
    return dsound::Succeeded(buffer->GetStatus(&status)) && (status & DSBSTATUS_BUFFERLOST) != 0;
  };
  if (notify != nullptr) {
    channel->Start();
    // Checked after Start and before waiting: a buffer that was already lost does not play, so no
    // stop would ever signal the event.
    if (!lost()) stopped.Wait();
    // The registration must not outlive the event, nor the reference the buffer.
    notify->SetNotificationPositions(0, nullptr);
    notify->Release();
  } else {
    channel->Start();
    // The length of the sound: 22050 samples at 44100 Hz give 500 ms. The product is formed in 64
    // bits because 32 would overflow from 4294968 samples on.
    const std::uint64_t milliseconds = std::uint64_t{sample.GetSamples()} * 1000u /
                                       static_cast<std::uint64_t>(sample.GetFrequency());
    SetTimeout(static_cast<long>(std::min<std::uint64_t>(
        milliseconds, static_cast<std::uint64_t>(std::numeric_limits<long>::max()))));
    StartTimeout();
    WaitForTimeout();
    StopTimeout();
  }
  // After the timed wait the buffer may still be sounding, and DeleteChannel would not silence it.
  channel->Stop();
  DeleteChannel(channel);
  // Tested last, so that the channel and the notification are gone before the exception leaves.
  // `buffer` is still valid here because the voice keeps its reference.
  if (lost()) Throw<EMethodFailure>("DSERR_BUFFERLOST");
  return Ok;
}

// The rate read back when the primary buffer was set up, or 0 if it could not be read.
long DirectSound::GetPlaybackRate() { return playbackRate; }
// The four timeout calls share one `timeout` with the timed wait in Play, which replaces a length
// set here by the caller.
void DirectSound::SetTimeout(long length) { timeout.Set(length); }
void DirectSound::StartTimeout() { timeout.Start(); }
void DirectSound::StopTimeout() { timeout.Stop(); }
void DirectSound::WaitForTimeout() { timeout.Wait(); }

}  // namespace internal
}  // namespace bw
