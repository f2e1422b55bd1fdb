// The DirectSound-like call surface of our software sound layer: result codes,
// the PCM format and buffer description records, the device, buffer and
// notification interfaces, and the two entry points (DirectSoundCreate,
// GetForegroundWindow). Everything behind it is ours: buffers live in memory
// and a render thread mixes them into a sink (ALSA, a WAV file, null).
//
// Integer widths are those of 32-bit Windows: results, flags, sizes and
// positions are 32 bits; pointer members take sizeof(void*) bytes.
#ifndef BW_PLATFORM_DSOUND_DIRECTSOUNDAPI_H
#define BW_PLATFORM_DSOUND_DIRECTSOUNDAPI_H

#include <cstdint>

namespace bw {
namespace timer {
class AutoResetEvent;
}
namespace dsound {

// Negative values are failures.
using DsResult = std::int32_t;

constexpr DsResult ResultFromCode(std::uint32_t code) { return static_cast<DsResult>(code); }
constexpr bool Succeeded(DsResult result) { return result >= 0; }
constexpr bool Failed(DsResult result) { return result < 0; }

constexpr DsResult DS_OK = 0;
constexpr DsResult DSERR_ALLOCATED = ResultFromCode(0x8878000A);
constexpr DsResult DSERR_CONTROLUNAVAIL = ResultFromCode(0x8878001E);
constexpr DsResult DSERR_INVALIDPARAM = ResultFromCode(0x80070057);
constexpr DsResult DSERR_INVALIDCALL = ResultFromCode(0x88780032);
constexpr DsResult DSERR_GENERIC = ResultFromCode(0x80004005);
constexpr DsResult DSERR_PRIOLEVELNEEDED = ResultFromCode(0x88780046);
constexpr DsResult DSERR_OUTOFMEMORY = ResultFromCode(0x8007000E);
constexpr DsResult DSERR_BADFORMAT = ResultFromCode(0x88780064);
constexpr DsResult DSERR_UNSUPPORTED = ResultFromCode(0x80004001);
constexpr DsResult DSERR_NODRIVER = ResultFromCode(0x88780078);
constexpr DsResult DSERR_NOAGGREGATION = ResultFromCode(0x80040110);
constexpr DsResult DSERR_BUFFERLOST = ResultFromCode(0x88780096);
constexpr DsResult DSERR_UNINITIALIZED = ResultFromCode(0x887800AA);
constexpr DsResult DSERR_NOINTERFACE = ResultFromCode(0x80004002);

// Cooperative levels.
constexpr std::uint32_t DSSCL_NORMAL = 1;
constexpr std::uint32_t DSSCL_PRIORITY = 2;
constexpr std::uint32_t DSSCL_EXCLUSIVE = 3;
constexpr std::uint32_t DSSCL_WRITEPRIMARY = 4;

// Buffer capabilities.
constexpr std::uint32_t DSBCAPS_PRIMARYBUFFER = 0x00000001;
constexpr std::uint32_t DSBCAPS_STATIC = 0x00000002;
constexpr std::uint32_t DSBCAPS_LOCHARDWARE = 0x00000004;
constexpr std::uint32_t DSBCAPS_LOCSOFTWARE = 0x00000008;
constexpr std::uint32_t DSBCAPS_CTRL3D = 0x00000010;
constexpr std::uint32_t DSBCAPS_CTRLFREQUENCY = 0x00000020;
constexpr std::uint32_t DSBCAPS_CTRLPAN = 0x00000040;
constexpr std::uint32_t DSBCAPS_CTRLVOLUME = 0x00000080;
constexpr std::uint32_t DSBCAPS_CTRLPOSITIONNOTIFY = 0x00000100;
constexpr std::uint32_t DSBCAPS_STICKYFOCUS = 0x00004000;
constexpr std::uint32_t DSBCAPS_GLOBALFOCUS = 0x00008000;
constexpr std::uint32_t DSBCAPS_GETCURRENTPOSITION2 = 0x00010000;
constexpr std::uint32_t DSBCAPS_LOCDEFER = 0x00040000;

// Play, status and lock flags.
constexpr std::uint32_t DSBPLAY_LOOPING = 0x00000001;
constexpr std::uint32_t DSBSTATUS_PLAYING = 0x00000001;
constexpr std::uint32_t DSBSTATUS_BUFFERLOST = 0x00000002;
constexpr std::uint32_t DSBSTATUS_LOOPING = 0x00000004;
constexpr std::uint32_t DSBLOCK_FROMWRITECURSOR = 0x00000001;
constexpr std::uint32_t DSBLOCK_ENTIREBUFFER = 0x00000002;

// Ranges. Volumes are hundredths of a decibel; the minimum is silence.
constexpr std::int32_t DSBVOLUME_MIN = -10000;
constexpr std::int32_t DSBVOLUME_MAX = 0;
constexpr std::uint32_t DSBFREQUENCY_ORIGINAL = 0;
constexpr std::uint32_t DSBFREQUENCY_MIN = 100;
constexpr std::uint32_t DSBFREQUENCY_MAX = 200000;
constexpr std::uint32_t DSBSIZE_MIN = 4;
constexpr std::uint32_t DSBSIZE_MAX = 0x0FFFFFFF;

// Notification offset meaning "when the buffer stops".
constexpr std::uint32_t DSBPN_OFFSETSTOP = 0xFFFFFFFF;

constexpr std::uint16_t WAVE_FORMAT_PCM = 1;

// PCM format record, laid out as a WAV "fmt " chunk body plus the extra size.
struct WaveFormat {
  std::uint16_t formatTag;
  std::uint16_t channels;
  std::uint32_t samplesPerSecond;
  std::uint32_t averageBytesPerSecond;
  std::uint16_t blockAlign;
  std::uint16_t bitsPerSample;
  std::uint16_t extraSize;
};

struct InterfaceId {
  std::uint32_t data1;
  std::uint16_t data2;
  std::uint16_t data3;
  std::uint8_t data4[8];
};

inline bool operator==(const InterfaceId& left, const InterfaceId& right) {
  if (left.data1 != right.data1 || left.data2 != right.data2 || left.data3 != right.data3) {
    return false;
  }
  for (int index = 0; index < 8; ++index) {
    if (left.data4[index] != right.data4[index]) return false;
  }
  return true;
}

// Our own identifiers; they only need to differ from each other.
constexpr InterfaceId IID_IDirectSoundBuffer = {
    0x42570001, 0x4453, 0x0001, {'B', 'W', 'd', 's', 'b', 'u', 'f', 0}};
constexpr InterfaceId IID_IDirectSoundNotify = {
    0x42570002, 0x4453, 0x0002, {'B', 'W', 'd', 's', 'n', 't', 'f', 0}};

// Buffer description. `size` must be sizeof(BufferDescription): 36 bytes with
// 32-bit Windows' 4-byte pointers, 32 + sizeof(void*) rounded to alignment here.
struct BufferDescription {
  std::uint32_t size;
  std::uint32_t flags;
  std::uint32_t bufferBytes;
  std::uint32_t reserved;
  WaveFormat* format;
  InterfaceId algorithm3D;
};

// One notification: `event` is set when the play cursor passes `offset`, or
// when the buffer stops for DSBPN_OFFSETSTOP. The caller keeps the event
// alive while it is registered.
struct PositionNotify {
  std::uint32_t offset;
  timer::AutoResetEvent* event;
};

// The window a cooperative level is set for. Linux has no windows: the layer
// knows one pseudo-window, the one GetForegroundWindow answers.
struct PseudoWindow;
using WindowHandle = PseudoWindow*;

WindowHandle GetForegroundWindow();

// Reference-counted interfaces. Every pointer handed out carries one
// reference; Release gives it back and answers the remaining count.
class IDirectSoundNotify {
 public:
  virtual DsResult QueryInterface(const InterfaceId& id, void** object) = 0;
  virtual std::uint32_t AddRef() = 0;
  virtual std::uint32_t Release() = 0;
  // Replaces the buffer's notifications; a count of 0 clears them. Refused
  // while the buffer plays.
  virtual DsResult SetNotificationPositions(std::uint32_t count,
                                            const PositionNotify* positions) = 0;

 protected:
  ~IDirectSoundNotify() = default;
};

class IDirectSoundBuffer {
 public:
  virtual DsResult QueryInterface(const InterfaceId& id, void** object) = 0;
  virtual std::uint32_t AddRef() = 0;
  virtual std::uint32_t Release() = 0;

  virtual DsResult GetCurrentPosition(std::uint32_t* playPosition,
                                      std::uint32_t* writePosition) = 0;
  // With a null `format`, only `sizeWritten` is filled (the bytes needed).
  virtual DsResult GetFormat(WaveFormat* format, std::uint32_t sizeAllocated,
                             std::uint32_t* sizeWritten) = 0;
  virtual DsResult GetVolume(std::int32_t* volume) = 0;
  virtual DsResult GetFrequency(std::uint32_t* frequency) = 0;
  virtual DsResult GetStatus(std::uint32_t* status) = 0;
  // Up to two regions: from `offset` to the end, then from the start.
  virtual DsResult Lock(std::uint32_t offset, std::uint32_t bytes, void** region1,
                        std::uint32_t* region1Bytes, void** region2, std::uint32_t* region2Bytes,
                        std::uint32_t flags) = 0;
  virtual DsResult Play(std::uint32_t flags) = 0;
  virtual DsResult SetCurrentPosition(std::uint32_t position) = 0;
  virtual DsResult SetFormat(const WaveFormat* format) = 0;
  virtual DsResult SetVolume(std::int32_t volume) = 0;
  virtual DsResult SetFrequency(std::uint32_t frequency) = 0;
  virtual DsResult Stop() = 0;
  virtual DsResult Unlock(void* region1, std::uint32_t region1Bytes, void* region2,
                          std::uint32_t region2Bytes) = 0;
  virtual DsResult Restore() = 0;

 protected:
  ~IDirectSoundBuffer() = default;
};

class IDirectSound {
 public:
  virtual DsResult QueryInterface(const InterfaceId& id, void** object) = 0;
  virtual std::uint32_t AddRef() = 0;
  // The last release stops the render thread, closes the sink and ends every
  // buffer still alive, the primary buffer among them.
  virtual std::uint32_t Release() = 0;

  // `outer` must be null: buffers cannot be aggregated.
  virtual DsResult CreateSoundBuffer(const BufferDescription* description,
                                     IDirectSoundBuffer** buffer, void* outer) = 0;
  // The duplicate shares the sample memory and starts stopped at position 0
  // with the source buffer's volume and frequency.
  virtual DsResult DuplicateSoundBuffer(IDirectSoundBuffer* original,
                                        IDirectSoundBuffer** duplicate) = 0;
  virtual DsResult SetCooperativeLevel(WindowHandle window, std::uint32_t level) = 0;

 protected:
  ~IDirectSound() = default;
};

// Opens the default device: the sink named by BW_AUDIO_SINK ("alsa",
// "alsa:PCM", "wav:PATH", "null"); unset means ALSA when available, else null.
// `device` must be null (the default device); `outer` must be null.
DsResult DirectSoundCreate(const InterfaceId* device, IDirectSound** directSound, void* outer);

}  // namespace dsound
}  // namespace bw

#endif
