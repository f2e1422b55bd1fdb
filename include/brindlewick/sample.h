// Samples: the in-memory form of one sound (`Sample`) and the file format
// classes that read and write it, chosen by extension through
// Sample::LoadByFactory / Sample::SaveByFactory.
//
// In-memory form: 8-bit values are unsigned (128 is silence); 16-bit values are
// signed and in host byte order. A stereo sample keeps its left channel in
// GetData0() and its right channel in GetData1(), GetLength() bytes each.
//
// Threads: a sample is used by one thread at a time; a mixer thread reads the
// values of a playing sample, so it is not changed while it plays.
#ifndef BRINDLEWICK_SAMPLE_H
#define BRINDLEWICK_SAMPLE_H

#include <cstdint>
#include <memory>
#include <string>

#include "brindlewick/export.h"
#include "brindlewick/foundation.h"

namespace bw {
namespace internal {

// How the values were stored in the file a reader loaded (the data in memory
// is always linear PCM); GetCodec tells it, for instance to describe a file.
enum SampleCodec : int32_t {
  SampleCodecPcm = 0,
  SampleCodecMuLaw = 1,
  SampleCodecALaw = 2,
  SampleCodecImaAdpcm = 3,
  SampleCodecFibonacciDelta = 4,
  SampleCodecExponentialDelta = 5,
};

class BW_API Sample {
 public:
  enum Flags : uint8_t {
    FlagLooped = 0x01,
    FlagBidirectional = 0x02,
    FlagStereo = 0x04,
    FlagSigned = 0x08,
  };

  Sample();
  Sample(const Sample& other);
  Sample& operator=(const Sample& other);
  virtual ~Sample();

  // Reads the file at `path` into this object.
  virtual bool Load(const char* path) = 0;
  // Writes `sample` (not *this) to `path` in this class's format.
  virtual bool Save(const char* path, const Sample& sample) const = 0;

  bool Is8Bit() const { return bits == 8; }
  bool Is16Bit() const { return bits == 16; }
  void Set8Bit() { bits = 8; }
  void Set16Bit() { bits = 16; }

  bool IsLooped() const { return (flags & FlagLooped) != 0; }
  bool IsBIDI() const { return (flags & FlagBidirectional) != 0; }
  bool IsStereo() const { return (flags & FlagStereo) != 0; }
  bool IsSigned() const { return (flags & FlagSigned) != 0; }
  void SetLooped() { flags |= FlagLooped; }
  void SetBIDI() { flags |= FlagBidirectional; }
  void SetStereo() { flags |= FlagStereo; }
  void SetSigned() { flags |= FlagSigned; }
  void SetMono() { flags &= static_cast<uint8_t>(~FlagStereo); }

  // Bytes in each channel buffer.
  unsigned long GetLength() const { return length; }
  // Changes only the recorded length; no buffer is touched.
  void SetLength(unsigned long newLength) { length = static_cast<uint32_t>(newLength); }
  // Values per channel.
  unsigned long GetSamples() const { return bits == 16 ? length / 2 : length; }

  unsigned long GetLoopStart() const { return loopStart; }
  unsigned long GetLoopEnd() const { return loopEnd; }
  // Unsigned 32-bit difference; an end before the start wraps around.
  unsigned long GetLoopLength() const { return static_cast<uint32_t>(loopEnd - loopStart); }
  bool SetLoopStart(unsigned long value);
  bool SetLoopEnd(unsigned long value);

  SampleCodec GetCodec() const { return codec; }
  int GetFrequency() const { return frequency; }
  void SetFrequency(int value) { frequency = value; }
  int GetFineTune() const { return fineTune; }
  void SetFineTune(int value) { fineTune = value; }
  int GetRelativeNote() const { return relativeNote; }
  void SetRelativeNote(int value) { relativeNote = value; }
  int GetVolume() const { return volume; }
  void SetVolume(int value) { volume = value; }

  // The X position doubles as the panning.
  int GetX() const { return x; }
  int GetPanning() const { return x; }
  void SetX(int value) { x = value; }
  void SetPanning(int value) { x = value; }
  int GetY() const { return y; }
  void SetY(int value) { y = value; }
  int GetZ() const { return z; }
  void SetZ(int value) { z = value; }
  void SetXYZ(int newX, int newY, int newZ) {
    x = newX;
    y = newY;
    z = newZ;
  }

  const std::string& GetName() const { return name; }
  void SetName(std::string newName) { name = std::move(newName); }

  unsigned char* GetData() const { return data0; }
  unsigned char* GetData0() const { return data0; }
  unsigned char* GetData1() const { return data1; }

  // Replaces data0 by a fresh, uncleared buffer of `byteCount` bytes and sets
  // the length. On failure data0 is null and the length 0.
  bool AllocateDataLengthMono(int byteCount);
  // Replaces data1, then data0, by fresh buffers of `byteCount` bytes each.
  // When data1 cannot be had, data0 and the length are left as they were.
  bool AllocateDataLength(int byteCount);

  // Kept for callers that still swap after a load; the data is already in host order.
  void SwapBytes() {}

  // Loads `path` with the format class its extension selects; null on failure.
  // `path` is a host file name or any URL of the file API (a file of a
  // mounted archive, "pak:///game/boom.wav"). The caller owns the result.
  static Sample* LoadByFactory(const char* path);
  // Writes `sample` to `path` in the format its extension selects. A file
  // that cannot be written whole leaves no file that looks complete.
  static bool SaveByFactory(const char* path, const Sample& sample);
  // Why the last LoadByFactory or SaveByFactory of this thread failed, for
  // example "unsupported WAV encoding: 24-bit PCM"; empty after a success.
  static std::string GetFailureReason();

 protected:
  unsigned char* data0;
  unsigned char* data1;
  int32_t bits;
  SampleCodec codec;
  int32_t frequency;
  uint32_t length;
  std::string name;
  uint32_t loopStart;
  uint32_t loopEnd;
  int32_t fineTune;
  int32_t volume;
  int32_t relativeNote;
  int32_t x;
  int32_t y;
  int32_t z;
  uint8_t flags;

 private:
  // The readers' internal door to the members above and to the buffers' owners.
  friend class SampleFields;

  // Channel buffers are shared by a sample and its copies; the last one that
  // refers to a buffer releases it. The owners are the library's own, held
  // behind one pointer so that this class's layout does not depend on them.
  class BufferOwners {
   public:
    BufferOwners() = default;
    BufferOwners(const BufferOwners& other);
    BufferOwners& operator=(const BufferOwners& other);
    ~BufferOwners();
    struct Shared;
    Shared* shared = nullptr;  // null until a buffer is installed
  };
  BufferOwners bufferOwners;
};

// RIFF WAVE: reads PCM 8/16-bit, A-law, mu-law and IMA ADPCM, mono or stereo;
// writes 8/16-bit PCM. Failures return false.
class BW_API SampleWav : public Sample {
 public:
  SampleWav() = default;
  bool Load(const char* path) override;
  bool Save(const char* path, const Sample& sample) const override;
};

// Creative Voice: 8- and 16-bit PCM, A-law and mu-law, mono or stereo. Read
// only; Load throws on failure.
class BW_API SampleVoc : public Sample {
 public:
  SampleVoc() = default;
  bool Load(const char* path) override;
  bool Save(const char* path, const Sample& sample) const override;
};

// AU (".snd") and headerless mu-law. Read and written; failures return false.
class BW_API SampleAu : public Sample {
 public:
  SampleAu() = default;
  bool Load(const char* path) override;
  bool Save(const char* path, const Sample& sample) const override;
};

// IFF 8SVX and 16SV, mono or stereo, with their loop. Read and written;
// failures throw.
class BW_API SampleIff : public Sample {
 public:
  SampleIff() = default;
  bool Load(const char* path) override;
  bool Save(const char* path, const Sample& sample) const override;
};

// Headerless bytes, loaded as 8-bit mono at 11024 Hz.
class BW_API SampleRaw : public Sample {
 public:
  SampleRaw() = default;
  SampleRaw(const SampleRaw& other) = default;
  SampleRaw& operator=(const SampleRaw& other) = default;
  ~SampleRaw() override;
  bool Load(const char* path) override;
  bool Save(const char* path, const Sample& sample) const override;
};

// Placeholder for an audio-file library this build does not include: its
// constructor throws EUnsupportedEnvironment.
class BW_API SampleAF : public Sample {
 public:
  SampleAF();
  bool Load(const char* path) override;
  bool Save(const char* path, const Sample& sample) const override;
};

}  // namespace internal
}  // namespace bw

#endif
