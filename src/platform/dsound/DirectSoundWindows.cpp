// The DirectSound call surface on Windows: the system's own DirectSound
// (dsound.dll). Each interface of DirectSoundApi.h is a thin object holding one
// reference to the system's interface and handing every call through with the
// system's types; results, flags and limits have the same values on both
// sides. The cooperative level is set for the foreground window, or for the
// desktop window when there is none (a console program under Wine has none).
#include <windows.h>
// after windows.h, which they build on
#include <dsound.h>
#include <mmsystem.h>

#include <atomic>
#include <cstring>
#include <new>

// <dsound.h> spells the constants of DirectSoundApi.h as macros; ours are
// typed constants of the same values.
#undef DS_OK
#undef DSERR_ALLOCATED
#undef DSERR_CONTROLUNAVAIL
#undef DSERR_INVALIDPARAM
#undef DSERR_INVALIDCALL
#undef DSERR_GENERIC
#undef DSERR_PRIOLEVELNEEDED
#undef DSERR_OUTOFMEMORY
#undef DSERR_BADFORMAT
#undef DSERR_UNSUPPORTED
#undef DSERR_NODRIVER
#undef DSERR_NOAGGREGATION
#undef DSERR_BUFFERLOST
#undef DSERR_UNINITIALIZED
#undef DSERR_NOINTERFACE
#undef DSSCL_NORMAL
#undef DSSCL_PRIORITY
#undef DSSCL_EXCLUSIVE
#undef DSSCL_WRITEPRIMARY
#undef DSBCAPS_PRIMARYBUFFER
#undef DSBCAPS_STATIC
#undef DSBCAPS_LOCHARDWARE
#undef DSBCAPS_LOCSOFTWARE
#undef DSBCAPS_CTRL3D
#undef DSBCAPS_CTRLFREQUENCY
#undef DSBCAPS_CTRLPAN
#undef DSBCAPS_CTRLVOLUME
#undef DSBCAPS_CTRLPOSITIONNOTIFY
#undef DSBCAPS_STICKYFOCUS
#undef DSBCAPS_GLOBALFOCUS
#undef DSBCAPS_GETCURRENTPOSITION2
#undef DSBCAPS_LOCDEFER
#undef DSBPLAY_LOOPING
#undef DSBSTATUS_PLAYING
#undef DSBSTATUS_BUFFERLOST
#undef DSBSTATUS_LOOPING
#undef DSBLOCK_FROMWRITECURSOR
#undef DSBLOCK_ENTIREBUFFER
#undef DSBVOLUME_MIN
#undef DSBVOLUME_MAX
#undef DSBFREQUENCY_ORIGINAL
#undef DSBFREQUENCY_MIN
#undef DSBFREQUENCY_MAX
#undef DSBSIZE_MIN
#undef DSBSIZE_MAX
#undef DSBPN_OFFSETSTOP
#undef WAVE_FORMAT_PCM

#include "platform/dsound/DirectSoundApi.h"
#include "platform/timer/AutoResetEvent.h"

namespace bw {
namespace dsound {

// Only the total sizes are compared, not the order of the fields, so the code below still copies
// both records member by member. A field added to one side alone stops the build here.
static_assert(sizeof(BufferDescription) == sizeof(DSBUFFERDESC), "buffer description");
static_assert(sizeof(PositionNotify) == sizeof(DSBPOSITIONNOTIFY), "position notification");

// Completes the type named by the shared interface. No object of it is made here: a WindowHandle
// carries the bits of an HWND, so it must not be dereferenced.
struct PseudoWindow {
  int unused;
};

// The leading :: matters: an unqualified call would find this very function and recurse.
// SetCooperativeLevel turns the returned handle back into an HWND with the opposite cast.
WindowHandle GetForegroundWindow() {
  HWND window = ::GetForegroundWindow();
  if (window == nullptr) window = ::GetDesktopWindow();
  return reinterpret_cast<WindowHandle>(window);
}

namespace {

constexpr std::size_t kLargestFormat = 64;  // WAVEFORMATEXTENSIBLE is 40

// Wine's DirectSound takes PCM rates any Windows DirectSound refuses; refused
// here, a game sees the same answer on both builds.
bool RateOutOfRange(const WaveFormat& format) {
  // WAVE_FORMAT_PCM and the limits are the typed constants of DirectSoundApi.h, as the macros were
  // undefined above. Both limits are themselves accepted, and formats with another tag are left
  // for the system to judge.
  return format.formatTag == WAVE_FORMAT_PCM &&
         (format.samplesPerSecond < DSBFREQUENCY_MIN || format.samplesPerSecond > DSBFREQUENCY_MAX);
}

// Returns a copy, so a caller that hands the system a pointer to it must keep that copy in a local
// until the call is over.
WAVEFORMATEX SystemFormat(const WaveFormat& format) {
  WAVEFORMATEX system = {};
  system.wFormatTag = format.formatTag;
  system.nChannels = format.channels;
  system.nSamplesPerSec = format.samplesPerSecond;
  system.nAvgBytesPerSec = format.averageBytesPerSecond;
  system.nBlockAlign = format.blockAlign;
  system.wBitsPerSample = format.bitsPerSample;
  system.cbSize = format.extraSize;
  return system;
}

// One reference to a system interface, released with the last of ours.
template <class Ours, class System>
class Holder : public Ours {
 public:
  // Takes over the reference the caller already holds and adds none. If allocating the holder
  // fails, that reference still belongs to the caller, who must release it; Wrap and
  // DirectSoundCreate do so.
  explicit Holder(System* system) : system(system) {}
  std::uint32_t AddRef() override { return ++references; }
  std::uint32_t Release() override {
    // The count is kept in a local because the member is gone after delete this. The atomic
    // decrement gives zero to exactly one thread, so the system's interface is released once.
    const std::uint32_t left = --references;
    if (left == 0) {
      system->Release();
      delete this;
    }
    return left;
  }
  // Public because DuplicateSoundBuffer needs the system's buffer behind one of ours. Borrowed
  // from there, it stays valid only while this holder lives.
  System* const system;

 protected:
  // Virtual so that delete this in Release destroys the whole derived object.
  virtual ~Holder() = default;

 private:
  // Starts at one: the creator's reference, which is handed to the caller without a further
  // AddRef.
  std::atomic<std::uint32_t> references{1};
};

// A separate object with its own count and its own system reference, so it can outlive the
// SystemBuffer it was asked from.
class SystemNotify final : public Holder<IDirectSoundNotify, ::IDirectSoundNotify> {
 public:
  using Holder::Holder;
  // Every identifier is refused, so there is no way back from here to the buffer; a caller that
  // needs both keeps both pointers.
  DsResult QueryInterface(const InterfaceId&, void** object) override {
    if (object) *object = nullptr;
    return DSERR_NOINTERFACE;
  }
  DsResult SetNotificationPositions(std::uint32_t count, const PositionNotify* positions) override {
    if (count > 0 && positions == nullptr) return DSERR_INVALIDPARAM;
    // At least one element is allocated, so a count of zero still passes a valid array along with
    // the zero. The nothrow form turns a failed allocation into a result code rather than an
    // exception.
    DSBPOSITIONNOTIFY* notes = new (std::nothrow) DSBPOSITIONNOTIFY[count ? count : 1];
    if (notes == nullptr) return DSERR_OUTOFMEMORY;
    for (std::uint32_t index = 0; index < count; ++index) {
      notes[index].dwOffset = positions[index].offset;
      // The system waits on Win32 handles, so each of our events is replaced by the handle beneath
      // it. Offsets go through unchanged, the stop marker included, since it has the same value on
      // both sides.
      notes[index].hEventNotify = positions[index].event->NativeHandle();
    }
    const HRESULT result = system->SetNotificationPositions(count, notes);
    delete[] notes;
    return static_cast<DsResult>(result);
  }
};

class SystemBuffer final : public Holder<IDirectSoundBuffer, ::IDirectSoundBuffer> {
 public:
  using Holder::Holder;

  // Answers for the buffer itself with one more reference on this object, and for notifications
  // with a new holder. Two requests for notifications therefore give two different pointers, each
  // to be released on its own.
  DsResult QueryInterface(const InterfaceId& id, void** object) override {
    if (object == nullptr) return DSERR_INVALIDPARAM;
    *object = nullptr;
    if (id == IID_IDirectSoundBuffer) {
      AddRef();
      *object = static_cast<IDirectSoundBuffer*>(this);
      return DS_OK;
    }
    if (!(id == IID_IDirectSoundNotify)) return DSERR_NOINTERFACE;
    void* notify = nullptr;
    // The system decides whether this buffer offers notifications; its refusal is passed on and
    // *object stays null. On success the new reference belongs to this function until SystemNotify
    // takes it.
    const HRESULT result = system->QueryInterface(::IID_IDirectSoundNotify, &notify);
    if (FAILED(result)) return static_cast<DsResult>(result);
    SystemNotify* ours =
        new (std::nothrow) SystemNotify(static_cast<::IDirectSoundNotify*>(notify));
    if (ours == nullptr) {
      static_cast<::IDirectSoundNotify*>(notify)->Release();
      return DSERR_OUTOFMEMORY;
    }
    *object = static_cast<IDirectSoundNotify*>(ours);
    return DS_OK;
  }

  // The DWORD locals are needed because DWORD is unsigned long on Windows, a different type from
  // std::uint32_t, so the pointers do not convert. They also let either output be null. Outputs
  // are written even when the call fails, so the result must be checked first. The other getters
  // work alike.
  DsResult GetCurrentPosition(std::uint32_t* playPosition, std::uint32_t* writePosition) override {
    DWORD play = 0;
    DWORD write = 0;
    const HRESULT result = system->GetCurrentPosition(&play, &write);
    if (playPosition) *playPosition = play;
    if (writePosition) *writePosition = write;
    return static_cast<DsResult>(result);
  }

  // The caller's record is ours; the system's may be longer (extensible).
  DsResult GetFormat(WaveFormat* format, std::uint32_t sizeAllocated,
                     std::uint32_t* sizeWritten) override {
    // A null format asks only for the size needed, which is that of our record whatever the
    // system's own format takes.
    if (format == nullptr) {
      if (sizeWritten == nullptr) return DSERR_INVALIDPARAM;
      *sizeWritten = sizeof(WaveFormat);
      return DS_OK;
    }
    if (sizeAllocated < sizeof(WaveFormat)) return DSERR_INVALIDPARAM;
    // Room for a longer record than ours, since the system may answer with an extensible format.
    // The alignment makes the cast to WAVEFORMATEX below valid.
    alignas(WAVEFORMATEX) unsigned char bytes[kLargestFormat] = {};
    DWORD written = 0;
    const HRESULT result =
        system->GetFormat(reinterpret_cast<WAVEFORMATEX*>(bytes), sizeof bytes, &written);
    if (FAILED(result)) return static_cast<DsResult>(result);
    // From here on this name hides the member holding the system's buffer.
    const WAVEFORMATEX& system = *reinterpret_cast<const WAVEFORMATEX*>(bytes);
    format->formatTag = system.wFormatTag;
    format->channels = system.nChannels;
    format->samplesPerSecond = system.nSamplesPerSec;
    format->averageBytesPerSecond = system.nAvgBytesPerSec;
    format->blockAlign = system.nBlockAlign;
    format->bitsPerSample = system.wBitsPerSample;
    // Only the basic fields are copied and nothing follows our record, so the extra size is zero
    // and the size reported is ours, not the system's count in written.
    format->extraSize = 0;
    if (sizeWritten) *sizeWritten = sizeof(WaveFormat);
    return DS_OK;
  }

  DsResult GetVolume(std::int32_t* volume) override {
    LONG value = 0;
    const HRESULT result = system->GetVolume(&value);
    if (volume) *volume = value;
    return static_cast<DsResult>(result);
  }
  DsResult GetFrequency(std::uint32_t* frequency) override {
    DWORD value = 0;
    const HRESULT result = system->GetFrequency(&value);
    if (frequency) *frequency = value;
    return static_cast<DsResult>(result);
  }
  DsResult GetStatus(std::uint32_t* status) override {
    DWORD value = 0;
    const HRESULT result = system->GetStatus(&value);
    if (status) *status = value;
    return static_cast<DsResult>(result);
  }
  DsResult Lock(std::uint32_t offset, std::uint32_t bytes, void** region1,
                std::uint32_t* region1Bytes, void** region2, std::uint32_t* region2Bytes,
                std::uint32_t flags) override {
    // Both start at zero, so a caller that passes no region2 reads zero in region2Bytes. In that
    // case the system gets a null size pointer as well, and a lock that wraps shows the caller
    // only its first part.
    DWORD first = 0;
    DWORD second = 0;
    const HRESULT result =
        system->Lock(offset, bytes, region1, &first, region2, region2 ? &second : nullptr, flags);
    if (region1Bytes) *region1Bytes = first;
    if (region2Bytes) *region2Bytes = second;
    return static_cast<DsResult>(result);
  }
  DsResult Play(std::uint32_t flags) override {
    // The first two arguments, a reserved value and a priority, have no counterpart in our
    // interface and are passed as zero.
    return static_cast<DsResult>(system->Play(0, 0, flags));
  }
  DsResult SetCurrentPosition(std::uint32_t position) override {
    return static_cast<DsResult>(system->SetCurrentPosition(position));
  }
  DsResult SetFormat(const WaveFormat* format) override {
    if (format == nullptr) return DSERR_INVALIDPARAM;
    // Checked before the system is asked, as in CreateSoundBuffer, so a primary buffer and a
    // secondary one refuse the same rates.
    if (RateOutOfRange(*format)) return DSERR_BADFORMAT;
    const WAVEFORMATEX system = SystemFormat(*format);
    // The converted format hides the member of the same name, hence this->system.
    return static_cast<DsResult>(this->system->SetFormat(&system));
  }
  DsResult SetVolume(std::int32_t volume) override {
    return static_cast<DsResult>(system->SetVolume(volume));
  }
  DsResult SetFrequency(std::uint32_t frequency) override {
    return static_cast<DsResult>(system->SetFrequency(frequency));
  }
  DsResult Stop() override { return static_cast<DsResult>(system->Stop()); }
  DsResult Unlock(void* region1, std::uint32_t region1Bytes, void* region2,
                  std::uint32_t region2Bytes) override {
    return static_cast<DsResult>(system->Unlock(region1, region1Bytes, region2, region2Bytes));
  }
  DsResult Restore() override { return static_cast<DsResult>(system->Restore()); }
};

// Consumes the reference in system either way: it moves into the new buffer, or is released when
// there is no memory. Callers have already set *buffer to null, so a failure leaves it null.
DsResult Wrap(::IDirectSoundBuffer* system, IDirectSoundBuffer** buffer) {
  SystemBuffer* ours = new (std::nothrow) SystemBuffer(system);
  if (ours == nullptr) {
    system->Release();
    return DSERR_OUTOFMEMORY;
  }
  *buffer = ours;
  return DS_OK;
}

class SystemDevice final : public Holder<IDirectSound, ::IDirectSound> {
 public:
  using Holder::Holder;

  DsResult QueryInterface(const InterfaceId&, void** object) override {
    if (object) *object = nullptr;
    return DSERR_NOINTERFACE;
  }

  DsResult CreateSoundBuffer(const BufferDescription* description, IDirectSoundBuffer** buffer,
                             void* outer) override {
    if (buffer == nullptr) return DSERR_INVALIDPARAM;
    *buffer = nullptr;
    if (outer != nullptr) return DSERR_NOAGGREGATION;
    // The size must match exactly; a shorter or longer description is refused before any other
    // field is read.
    if (description == nullptr || description->size != sizeof(BufferDescription)) {
      return DSERR_INVALIDPARAM;
    }
    // Declared outside the branch that fills it, because system.lpwfxFormat points at it until
    // CreateSoundBuffer has returned. Without a format the pointer stays null, which is what
    // DirectSound expects for a primary buffer.
    WAVEFORMATEX format = {};
    DSBUFFERDESC system = {};
    system.dwSize = sizeof system;
    system.dwFlags = description->flags;
    system.dwBufferBytes = description->bufferBytes;
    system.dwReserved = description->reserved;
    if (description->format != nullptr) {
      if (RateOutOfRange(*description->format)) return DSERR_BADFORMAT;
      format = SystemFormat(*description->format);
      system.lpwfxFormat = &format;
    }
    // The two identifier types are unrelated, so the bytes are copied rather than assigned.
    std::memcpy(&system.guid3DAlgorithm, &description->algorithm3D, sizeof(GUID));
    ::IDirectSoundBuffer* created = nullptr;
    const HRESULT result = this->system->CreateSoundBuffer(&system, &created, nullptr);
    if (FAILED(result)) return static_cast<DsResult>(result);
    return Wrap(created, buffer);
  }

  DsResult DuplicateSoundBuffer(IDirectSoundBuffer* original,
                                IDirectSoundBuffer** duplicate) override {
    if (original == nullptr || duplicate == nullptr) return DSERR_INVALIDPARAM;
    *duplicate = nullptr;
    ::IDirectSoundBuffer* made = nullptr;
    // The cast holds only for buffers made by Wrap, so original must come from this layer. The
    // duplicate gets a holder and count of its own.
    const HRESULT result =
        system->DuplicateSoundBuffer(static_cast<SystemBuffer*>(original)->system, &made);
    if (FAILED(result)) return static_cast<DsResult>(result);
    return Wrap(made, duplicate);
  }

  // Expects a handle carrying an HWND, such as GetForegroundWindow above returns; the level needs
  // no translation.
  DsResult SetCooperativeLevel(WindowHandle window, std::uint32_t level) override {
    return static_cast<DsResult>(
        system->SetCooperativeLevel(reinterpret_cast<HWND>(window), level));
  }
};

}  // namespace

DsResult DirectSoundCreate(const InterfaceId* device, IDirectSound** directSound, void* outer) {
  // The output pointer is checked first and cleared next, so every later failure leaves the caller
  // with null.
  if (directSound == nullptr) return DSERR_INVALIDPARAM;
  *directSound = nullptr;
  if (device != nullptr) return DSERR_INVALIDPARAM;  // only the default device is offered
  if (outer != nullptr) return DSERR_NOAGGREGATION;
  ::IDirectSound* system = nullptr;
  // The leading :: selects the system's function instead of this one. The null device means the
  // default one.
  const HRESULT result = ::DirectSoundCreate(nullptr, &system, nullptr);
  if (FAILED(result)) return static_cast<DsResult>(result);
  SystemDevice* ours = new (std::nothrow) SystemDevice(system);
  if (ours == nullptr) {
    // No holder exists to release the system's device, so it is done here.
    system->Release();
    return DSERR_OUTOFMEMORY;
  }
  *directSound = ours;
  return DS_OK;
}

}  // namespace dsound
}  // namespace bw
