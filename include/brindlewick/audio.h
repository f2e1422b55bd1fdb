// Audio output: the `Audio` interface every sound output implements, `Channel`
// handles, the thread, mutex and timeout wrappers the outputs use, and
// `AudioToFile`, the software mixer that renders all channels into 8- or
// 16-bit PCM frames written to a device file.
//
// Threads: an `AudioToFile` may be used from any number of threads at once
// (its tables and passes are locked inside). A `DirectSound` object is used by
// one thread at a time, as are the samples it and the mixer play (sample.h)
// and the CD player (cd.h).
#ifndef BRINDLEWICK_AUDIO_H
#define BRINDLEWICK_AUDIO_H

#include <cstdint>
#include <map>

#include "brindlewick/export.h"
#include "brindlewick/foundation.h"

namespace bw {
namespace internal {

class Sample;
class Channel;

// ---- Audio interface -------------------------------------------------------
class BW_API Audio {
 public:
  enum Result { Ok = 0, Failed = 1, Unsupported = 2 };

  Audio() = default;
  Audio(const Audio&) = default;
  Audio& operator=(const Audio&) = default;
  virtual ~Audio();

  // Neither output records; the sample is left untouched.
  virtual Result Record(Sample& sample);
  // Plays the sample once from its start to its end; returns when it is done.
  virtual Result Play(Sample& sample) = 0;
  // -1 asks for VoicesAllocated() + 1; returns the number used.
  virtual int AllocateVoice(const Sample& sample, int voice) = 0;
  virtual int VoicesAllocated() const = 0;
  // The caller owns the handle.
  virtual Channel* AllocateChannel() = 0;
  virtual void DeleteChannel(Channel*& channel) = 0;
  // SetX, SetY, SetZ in that order, stopping at the first result that is not
  // Ok. The definition below is what every output's override calls.
  virtual Result SetLocation(int x, int y, int z, int channel) = 0;
  virtual Result SetX(int x, int channel) = 0;
  virtual Result SetY(int y, int channel) = 0;
  virtual Result SetZ(int z, int channel) = 0;
  virtual int GetX(int channel) = 0;
  virtual int GetY(int channel) = 0;
  virtual int GetZ(int channel) = 0;
  virtual Result SetVolume(int volume, int channel) = 0;
  virtual int GetVolume(int channel) = 0;
  virtual Result SetVelocity(int velocity, int channel) = 0;
  virtual int GetVelocity(int channel) = 0;
  virtual Result SetFrequency(int frequency, int channel) = 0;
  virtual int GetFrequency(int channel) = 0;
  virtual Result SetPosition(unsigned long position, int channel) = 0;
  virtual unsigned long GetPosition(int channel) = 0;
  virtual Result SetVoice(int voice, int channel) = 0;
  virtual int GetVoice(int channel) = 0;
  virtual int NextChannel() = 0;
  virtual void Start(int channel) = 0;
  virtual void Stop(int channel) = 0;
  virtual long GetPlaybackRate() = 0;
  virtual void SetTimeout(long length) = 0;
  virtual void StartTimeout() = 0;
  virtual void StopTimeout() = 0;
  virtual void WaitForTimeout() = 0;

  // SetTimeout, StartTimeout, WaitForTimeout, StopTimeout.
  void Wait(long length);

  // The backend registry: a new output from the backend
  // numbered `backend` (-1: the first that can be created), or null. The
  // caller owns it. The last three arguments are accepted and ignored.
  static Audio* Create(int backend, int, int, bool);
};

// A small handle naming one channel of one output; it owns nothing.
class BW_API Channel {
 public:
  // -1 takes the number from audio.NextChannel().
  Channel(Audio& audio, int id);

  int GetID() const { return id; }

  Audio::Result SetVolume(int volume) { return audio->SetVolume(volume, id); }
  int GetVolume() { return audio->GetVolume(id); }
  Audio::Result SetVelocity(int velocity) { return audio->SetVelocity(velocity, id); }
  int GetVelocity() { return audio->GetVelocity(id); }
  Audio::Result SetFrequency(int frequency) { return audio->SetFrequency(frequency, id); }
  int GetFrequency() { return audio->GetFrequency(id); }
  Audio::Result SetPosition(unsigned long position) { return audio->SetPosition(position, id); }
  unsigned long GetPosition() { return audio->GetPosition(id); }
  Audio::Result SetVoice(int voice) { return audio->SetVoice(voice, id); }
  int GetVoice() { return audio->GetVoice(id); }
  void Start() { audio->Start(id); }
  void Stop() { audio->Stop(id); }
  Audio::Result SetLocation(int x, int y, int z) { return audio->SetLocation(x, y, z, id); }
  Audio::Result SetX(int x) { return audio->SetX(x, id); }
  Audio::Result SetY(int y) { return audio->SetY(y, id); }
  Audio::Result SetZ(int z) { return audio->SetZ(z, id); }
  int GetX() { return audio->GetX(id); }
  int GetY() { return audio->GetY(id); }
  int GetZ() { return audio->GetZ(id); }

 private:
  int id;
  Audio* audio;
};

// ---- Threads, mutexes and timeouts ---------------------------------------
struct ThreadHandle;
struct MutexRecord;
struct TimeoutTimer;

// Runs Run() on a thread of its own. A copy is a separate, unstarted thread
// object: copies never share (and so never join or release twice) a thread.
class BW_API Thread {
 public:
  Thread();
  Thread(const Thread& other);
  Thread& operator=(const Thread& other);
  virtual ~Thread();

  virtual void Run() = 0;

  // False when a thread is already held (until WaitForExit) or none could be made.
  bool Start();
  // Joins the thread and releases it; false when there was none to join.
  bool WaitForExit();

 private:
  ThreadHandle* record;
};

// Runs object->Run() on the thread; the object is not owned.
template <class T>
class ThreadV : public Thread {
 public:
  explicit ThreadV(T* object) : object(object) {}
  // Joins here, while this object is still whole, so the running thread never
  // sees a half-destroyed object.
  ~ThreadV() override { WaitForExit(); }

  void Run() override { object->Run(); }

 private:
  T* object;
};

// Recursive: the owning thread may lock again and unlocks as often.
class BW_API Mutex {
 public:
  Mutex();
  Mutex(const Mutex&) = delete;
  Mutex& operator=(const Mutex&) = delete;
  ~Mutex();

  bool Lock();
  bool Unlock();

 private:
  MutexRecord* record;
};

// Unlocks its mutex when the scope ends, normally or by an exception. The
// mutex must already be locked by the constructing thread.
class BW_API MutexGuard {
 public:
  explicit MutexGuard(Mutex* mutex) : mutex(mutex) {}
  MutexGuard(const MutexGuard&) = delete;
  MutexGuard& operator=(const MutexGuard&) = delete;
  ~MutexGuard() { mutex->Unlock(); }

 private:
  Mutex* mutex;
};

// A one-shot millisecond timer a thread can wait for: Start arms it, the timer
// sets an auto-reset event after the delay, and one Wait consumes one signal.
// A timer that cannot be armed (a negative delay, no timer thread) is reported
// and sets the event at once, so that no Wait is left blocked. A copy has its
// own timer and event with the same delay.
class BW_API Timeout {
 public:
  explicit Timeout(long delay);
  Timeout(const Timeout& other);
  Timeout& operator=(const Timeout& other);
  ~Timeout();

  // An armed timer keeps its old delay.
  void Set(long delay);
  void Start();
  // Cancels the last armed timer if it has not fired.
  void Stop();
  // Returns at once when the delay is 0; else waits until the event is set.
  void Wait();

 private:
  TimeoutTimer* timer;
};

// ---- Software mixer ------------------------------------------------------
// Mixes every playing channel in 10-bit fixed point into two 32-bit
// accumulators per frame, converts them to 8- or 16-bit frames and writes
// those to `device`. With `threaded` a mixer thread runs passes while a
// channel plays; without it passes run inside WaitForTimeout (and Play).
//
// Timeout lengths are hundredths of a second everywhere, also with the mixer
// thread (whose timer then runs length x 10 milliseconds).
//
// How it differs from DirectSound (Audio::Create's output), as a game sees
// it: timeouts in hundredths of a second, not milliseconds; volume linear
// with 128 as the reference (a 16-bit value v is heard as v x share / 256,
// the shares a = ((x + 128) x volume) >> 8 and b = volume - a), not 1 to 64;
// SetX pans (-128 all to the second, right channel; 127 nearly all to the
// first, left one) and SetY, SetZ, SetVelocity store their values, where
// DirectSound answers Unsupported; positions count values, not bytes; channel
// numbers start at 1, not 0; a device that fails throws EAccessFailure (from
// a threaded Play too), where DirectSound's Play throws EMethodFailure
// "DSERR_BUFFERLOST".
//
// Any thread may call any member at any time, also while the mixer thread runs.
class BW_API AudioToFile : public Audio {
 public:
  struct Status {
    int32_t position = 0;  // value index << 10
    int32_t step = 0;      // advance of position per output frame
    const Sample* sample = nullptr;
    int voice = 0;
    int x = 0;  // panning: -128 all to the second output channel, 127 nearly all to the first
    int y = 0;
    int z = 0;
    int volume = 128;
    int velocity = 0;
    int frequency = 44100;  // 0 marks a one-shot channel that ran past its end
    bool playing = false;
    bool backwards = false;
  };

  explicit AudioToFile(bool threaded = true);
  // A copy (made or assigned) has the tables and the settings but its own
  // mutex, thread, timeout and mix buffer, and no device: OpenDevice it before
  // rendering.
  AudioToFile(const AudioToFile& other);
  AudioToFile& operator=(const AudioToFile& other);
  ~AudioToFile() override;

  // Sets up the output: `name` is a path (raw frames written as fast as they
  // are mixed), "fd:N" (an open descriptor this object then owns), "alsa" or
  // "alsa:PCM", "wav:PATH" or "null" (paced at the rate of playback). False,
  // with the object unchanged, when it cannot.
  bool OpenDevice(const char* name, long rate = 44100, int bits = 16, bool stereo = true,
                  unsigned long bufferSize = DEFAULT_BUFFER_SIZE);

  // Times the device ran dry while this mixer was feeding it and had to be
  // restarted, since OpenDevice (0 for devices that cannot run dry: files).
  unsigned long GetUnderrunCount();

  Result Play(Sample& sample) override;
  int AllocateVoice(const Sample& sample, int voice) override;
  int VoicesAllocated() const override;
  Channel* AllocateChannel() override;
  void DeleteChannel(Channel*& channel) override;
  Result SetLocation(int x, int y, int z, int channel) override;
  Result SetX(int x, int channel) override;
  Result SetY(int y, int channel) override;
  Result SetZ(int z, int channel) override;
  int GetX(int channel) override;
  int GetY(int channel) override;
  int GetZ(int channel) override;
  Result SetVolume(int volume, int channel) override;
  int GetVolume(int channel) override;
  Result SetVelocity(int velocity, int channel) override;
  int GetVelocity(int channel) override;
  Result SetFrequency(int frequency, int channel) override;
  int GetFrequency(int channel) override;
  Result SetPosition(unsigned long position, int channel) override;
  unsigned long GetPosition(int channel) override;
  Result SetVoice(int voice, int channel) override;
  int GetVoice(int channel) override;
  int NextChannel() override;
  void Start(int channel) override;
  void Stop(int channel) override;
  long GetPlaybackRate() override;
  void SetTimeout(long length) override;
  void StartTimeout() override;
  void StopTimeout() override;
  void WaitForTimeout() override;

 protected:
  static constexpr int DEFAULT_BUFFER_SIZE = 32768;

  // Extension points for a device of its own: buffer handling, conversion and
  // writing, and the mixing of one channel segment. A derived class's passes
  // call them in turn; the mixer itself mixes all channels in one fused pass
  // that writes the same bytes.
  virtual void PrepareBuffer();
  virtual void Output();
  virtual void MixBuffer(Status& status, unsigned long frames);

  // Ends the mixer thread after its current pass (no channel plays afterwards).
  // A class that overrides PrepareBuffer, Output or MixBuffer calls this in its
  // own destructor: by the time ~AudioToFile runs, the overrides are gone.
  void EndMixerThread();

  void MixChannel(Status& status);
  void MixLoopedChannel(Status& status);
  void MixOneShotChannel(Status& status);

  bool Mix();
  bool KeepMixing();
  void MixerThread();
  void Run();
  void Output32_16stereo();
  void Output32_16mono();
  void Output32_8stereo();
  void Output32_8mono();
  static void* thread_callback(void* object);

  ThreadV<AudioToFile>* thread = nullptr;
  Mutex mutex;
  bool threaded;
  Timeout* timeout = nullptr;
  std::map<int, Status> channels;
  std::map<int, const Sample*> voices;
  long timeoutLength = 0;
  unsigned long mixFrames = 0;
  unsigned long bufferSize = 0;
  int32_t* mixBuffer = nullptr;
  int playingCount = 0;
  int device = -1;
  int bits = 16;
  long rate = 0;
  bool stereo = true;
  bool threadRunning = false;

 private:
  friend class ThreadV<AudioToFile>;

  // The pass lock, the state of a write to be retried, the pass count and the
  // relay to a sink that is not a plain descriptor, kept out of this header.
  struct Internals;
  Internals* internals;
};

}  // namespace internal
}  // namespace bw

// ---- DirectSound output and the backend registry ---------------------------

namespace bw {
namespace dsound {
class IDirectSound;
class IDirectSoundBuffer;
}  // namespace dsound
namespace internal {

// Plays through DirectSound (on Linux, the library's own software layer of the
// same shape, writing to the sink that BW_AUDIO_SINK names). Each voice is one
// static sound buffer holding the sample's bytes; a channel plays its voice's
// buffer, or a duplicate of it when that buffer is already playing.
//
// Units: channel volume 1 to 64 (64 is full volume; 0 or less is silence;
// v attenuates by 10000 x ln(v) / ln(64) - 10000 hundredths of a decibel),
// frequency in Hz, positions in bytes of the channel's buffer, timeouts in
// milliseconds. 3D position, panning and velocity are not offered (SetX,
// SetY, SetZ and SetVelocity answer Unsupported); AudioToFile's comment lists
// what differs there. A device that fails while Play waits (a sound server
// that went away) makes Play throw EMethodFailure "DSERR_BUFFERLOST". A stereo sample
// with two channel buffers is interleaved into a buffer of twice GetLength()
// bytes. Copies share the device and buffers, each holding its own
// references, so none is released twice.
//
// One thread at a time: the object has no lock of its own.
class BW_API DirectSound : public Audio {
 public:
  DirectSound(int rate = 44100, int bits = 16, bool stereo = true);
  DirectSound(const DirectSound& other);
  DirectSound& operator=(const DirectSound& other);
  ~DirectSound() override;

  Result Play(Sample& sample) override;
  int AllocateVoice(const Sample& sample, int voice) override;
  int VoicesAllocated() const override;
  Channel* AllocateChannel() override;
  void DeleteChannel(Channel*& channel) override;
  Result SetLocation(int x, int y, int z, int channel) override;
  Result SetX(int x, int channel) override;
  Result SetY(int y, int channel) override;
  Result SetZ(int z, int channel) override;
  int GetX(int channel) override;
  int GetY(int channel) override;
  int GetZ(int channel) override;
  Result SetVolume(int volume, int channel) override;
  int GetVolume(int channel) override;
  Result SetVelocity(int velocity, int channel) override;
  int GetVelocity(int channel) override;
  Result SetFrequency(int frequency, int channel) override;
  int GetFrequency(int channel) override;
  Result SetPosition(unsigned long position, int channel) override;
  unsigned long GetPosition(int channel) override;
  Result SetVoice(int voice, int channel) override;
  int GetVoice(int channel) override;
  int NextChannel() override;
  void Start(int channel) override;
  void Stop(int channel) override;
  long GetPlaybackRate() override;
  void SetTimeout(long length) override;
  void StartTimeout() override;
  void StopTimeout() override;
  void WaitForTimeout() override;

  // Whether the buffer reports the playing bit.
  bool IsPlaying(dsound::IDirectSoundBuffer* buffer);

 private:
  struct ChannelBuffer {
    dsound::IDirectSoundBuffer* buffer = nullptr;
    bool duplicated = false;  // `buffer` is this channel's own duplicate
    int voice = -1;
  };

  void Create(int rate, int bits, int stereo);
  void Destroy();
  int CreateWritePrimaryBuffer(dsound::IDirectSoundBuffer** buffer, int rate, int bits, int stereo);
  bool WriteSampleToBuffer(dsound::IDirectSoundBuffer* buffer, const unsigned char* data,
                           unsigned long length, unsigned long offset);

  std::map<int, dsound::IDirectSoundBuffer*> voices;
  std::map<int, ChannelBuffer> channels;
  dsound::IDirectSound* directSound;
  dsound::IDirectSoundBuffer* primaryBuffer;
  Timeout timeout;
  long playbackRate;

  // Duplicates whose channel went away while they played, and the helpers
  // that look after them (defined in DirectSound.cpp).
  struct Internals;
  Internals* internals;
};

}  // namespace internal
}  // namespace bw

#endif
