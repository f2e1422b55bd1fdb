// The software mixer's tables and the mixing of one channel: voices and
// channels, the setters and getters, Play, and the fixed-point arithmetic that
// adds a channel's frames to the 32-bit accumulators (positions and steps in
// 10-bit fixed point, panning split into shares a and b, segment lengths to
// each loop boundary, loop wrap and turn).
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <limits>
#include <thread>

#include "audio/AudioToFileInternals.h"
#include "audio/MixKernels.h"
#include "brindlewick/audio.h"
#include "brindlewick/sample.h"
#include "foundation/Diagnostics.h"

namespace bw {
namespace internal {

namespace {

// Positions hold value indices in 21 bits; longer samples are mixed up to there.
constexpr int64_t kMaximumValueCount = (int64_t{1} << 21) - 1;
constexpr int64_t kShareClamp = int64_t{1} << 24;

int64_t ValueCount(const Sample& sample) {
  return std::min<int64_t>(static_cast<int64_t>(sample.GetSamples()), kMaximumValueCount);
}

// Positions move in 32-bit arithmetic that wraps, as the fixed-point format does.
int32_t Wrap32(int64_t value) { return static_cast<int32_t>(static_cast<uint32_t>(value)); }

int32_t Saturate32(int64_t value) {
  return static_cast<int32_t>(std::clamp<int64_t>(value, std::numeric_limits<int32_t>::min(),
                                                  std::numeric_limits<int32_t>::max()));
}

// Loop points as the mixer uses them: value indices, the end clamped to the
// values the sample has. A loop that is empty after that plays as a one-shot.
struct LoopPoints {
  int64_t start;
  int64_t end;
};

bool UsableLoop(const Sample& sample, LoopPoints* loop) {
  loop->start = static_cast<int64_t>(sample.GetLoopStart());
  loop->end = std::min<int64_t>(static_cast<int64_t>(sample.GetLoopEnd()), ValueCount(sample));
  return loop->start < loop->end;
}

// Adds frames [0, frames) of one channel, reading the value at position >> 10
// and moving by `step` (negative in the backward half of a bidirectional loop).
// kChecked skips the frames whose index lies outside the sample's values.
template <typename Value, bool kChecked>
int64_t AddFrames(int32_t* accumulators, const Value* values, int64_t valueCount, int64_t position,
                  int64_t step, int64_t shareA, int64_t shareB, unsigned long frames, int bias) {
  for (unsigned long k = 0; k < frames; ++k) {
    const int64_t index = position >> 10;
    if (!kChecked || (index >= 0 && index < valueCount)) {
      const int64_t value = static_cast<int64_t>(values[index]) - bias;
      accumulators[2 * k] = Saturate32(accumulators[2 * k] + shareA * value);
      accumulators[2 * k + 1] = Saturate32(accumulators[2 * k + 1] + shareB * value);
    }
    position += step;
  }
  return position;
}

template <typename Value>
int64_t AddSegment(int32_t* accumulators, const Value* values, int64_t valueCount, int64_t position,
                   int64_t step, int64_t shareA, int64_t shareB, unsigned long frames, int bias,
                   int64_t shareLimit) {
  if (frames == 0) return position;
  const int64_t end = position + static_cast<int64_t>(frames) * step;
  const int64_t firstIndex = position >> 10;
  const int64_t lastIndex = (end - step) >> 10;
  const bool inside =
      firstIndex >= 0 && firstIndex < valueCount && lastIndex >= 0 && lastIndex < valueCount;
  const bool sharesInScale = shareA >= -shareLimit && shareA <= shareLimit &&
                             shareB >= -shareLimit && shareB <= shareLimit;
  // The common case, kept free of per-frame tests: every index lies inside
  // the data and each product fits in 32 bits (at most 2^30).
  if (inside && sharesInScale) {
    const uint32_t count = static_cast<uint32_t>(valueCount);
    if constexpr (sizeof(Value) == 2) {
      AddFramesInside16(accumulators, values, count, static_cast<uint32_t>(position),
                        static_cast<uint32_t>(step), static_cast<int32_t>(shareA),
                        static_cast<int32_t>(shareB), frames);
    } else {
      AddFramesInside8(accumulators, values, count, static_cast<uint32_t>(position),
                       static_cast<uint32_t>(step), static_cast<int32_t>(shareA),
                       static_cast<int32_t>(shareB), frames);
    }
    return end;
  }
  return AddFrames<Value, true>(accumulators, values, valueCount, position, step, shareA, shareB,
                                frames, bias);
}

}  // namespace

// ---- Construction ----------------------------------------------------------
AudioToFile::AudioToFile(bool threaded) : threaded(threaded), internals(new Internals(*this)) {
  try {
    if (threaded) thread = new ThreadV<AudioToFile>(this);
  } catch (...) {
    delete internals;
    throw;
  }
}

AudioToFile::AudioToFile(const AudioToFile& other)
    : Audio(other), threaded(other.threaded), internals(new Internals(*this)) {
  try {
    internals->CopyStateFrom(other);
    if (threaded) thread = new ThreadV<AudioToFile>(this);
  } catch (...) {
    // Nothing of the source was taken over; only what this object made goes.
    delete[] mixBuffer;
    delete internals;
    throw;
  }
}

AudioToFile& AudioToFile::operator=(const AudioToFile& other) {
  if (this != &other) internals->CopyStateFrom(other);
  return *this;
}

// The tables and settings come across; the buffer is this object's own (same
// size, cleared) and the device is not taken over: a device opened for another
// format must not receive these frames, and no descriptor is closed twice.
// The timer's delay follows at the next SetTimeout.
void AudioToFile::Internals::CopyStateFrom(const AudioToFile& other) {
  std::map<int, Status> otherChannels;
  std::map<int, const Sample*> otherVoices;
  long otherTimeoutLength, otherRate;
  unsigned long otherMixFrames, otherBufferSize;
  int otherPlayingCount, otherBits;
  bool otherStereo;
  {
    AudioToFile& source = const_cast<AudioToFile&>(other);
    std::unique_lock<std::mutex> passLock = source.internals->TakePassTurn();
    source.mutex.Lock();
    MutexGuard guard(&source.mutex);
    otherChannels = other.channels;
    otherVoices = other.voices;
    otherTimeoutLength = other.timeoutLength;
    otherRate = other.rate;
    otherMixFrames = other.mixFrames;
    otherBufferSize = other.bufferSize;
    otherPlayingCount = other.playingCount;
    otherBits = other.bits;
    otherStereo = other.stereo;
  }
  int32_t* ownBuffer = nullptr;
  if (otherBufferSize > 0) ownBuffer = new int32_t[otherBufferSize / 4]();
  std::unique_lock<std::mutex> passLock = TakePassTurn();
  mixer.mutex.Lock();
  MutexGuard guard(&mixer.mutex);
  ReleaseDevice();
  mixer.channels = std::move(otherChannels);
  mixer.voices = std::move(otherVoices);
  mixer.timeoutLength = otherTimeoutLength;
  mixer.rate = otherRate;
  mixer.mixFrames = otherMixFrames;
  mixer.bits = otherBits;
  mixer.stereo = otherStereo;
  mixer.playingCount = otherPlayingCount;
  delete[] mixer.mixBuffer;
  mixer.mixBuffer = ownBuffer;
  mixer.bufferSize = otherBufferSize;
  mixedButNotOutput = false;
  ForgetPendingOutput();
}

// ---- Tables ----------------------------------------------------------------
int AudioToFile::AllocateVoice(const Sample& sample, int voice) {
  mutex.Lock();
  MutexGuard guard(&mutex);
  if (voice == -1) voice = VoicesAllocated() + 1;
  voices[voice] = &sample;
  return voice;
}

int AudioToFile::VoicesAllocated() const {
  // Taken although a plain count would do: another thread may be inserting.
  Mutex& tableMutex = const_cast<Mutex&>(mutex);
  tableMutex.Lock();
  MutexGuard guard(&tableMutex);
  return static_cast<int>(voices.size());
}

Channel* AudioToFile::AllocateChannel() {
  Channel* channel = new Channel(*this, -1);
  mutex.Lock();
  MutexGuard guard(&mutex);
  channels[channel->GetID()].voice = -1;
  return channel;
}

void AudioToFile::DeleteChannel(Channel*& channel) {
  delete channel;
  channel = nullptr;
}

int AudioToFile::NextChannel() {
  mutex.Lock();
  MutexGuard guard(&mutex);
  return static_cast<int>(channels.size()) + 1;
}

Audio::Result AudioToFile::SetLocation(int x, int y, int z, int channel) {
  return Audio::SetLocation(x, y, z, channel);
}

#define BW_MIXER_FIELD_ACCESS(Setter, Getter, field)          \
  Audio::Result AudioToFile::Setter(int value, int channel) { \
    mutex.Lock();                                             \
    MutexGuard guard(&mutex);                                 \
    channels[channel].field = value;                          \
    return Ok;                                                \
  }                                                           \
  int AudioToFile::Getter(int channel) {                      \
    mutex.Lock();                                             \
    MutexGuard guard(&mutex);                                 \
    return channels[channel].field;                           \
  }

BW_MIXER_FIELD_ACCESS(SetX, GetX, x)
BW_MIXER_FIELD_ACCESS(SetY, GetY, y)
BW_MIXER_FIELD_ACCESS(SetZ, GetZ, z)
BW_MIXER_FIELD_ACCESS(SetVolume, GetVolume, volume)
BW_MIXER_FIELD_ACCESS(SetVelocity, GetVelocity, velocity)

#undef BW_MIXER_FIELD_ACCESS

Audio::Result AudioToFile::SetFrequency(int frequency, int channel) {
  mutex.Lock();
  MutexGuard guard(&mutex);
  Status& status = channels[channel];
  // Without an output rate there is no step; a step beyond 32 bits is refused.
  if (rate <= 0) return Failed;
  const double step = static_cast<double>(frequency) / static_cast<double>(rate) * 1024.0;
  if (!(step > -2147483648.0 && step < 2147483648.0)) return Failed;
  status.frequency = frequency;
  status.step = static_cast<int32_t>(step);
  return Ok;
}

int AudioToFile::GetFrequency(int channel) {
  mutex.Lock();
  MutexGuard guard(&mutex);
  return channels[channel].frequency;
}

Audio::Result AudioToFile::SetPosition(unsigned long position, int channel) {
  mutex.Lock();
  MutexGuard guard(&mutex);
  Status& status = channels[channel];
  if (status.sample == nullptr || position >= status.sample->GetSamples()) return Failed;
  // Not representable in the fixed-point position.
  if (position > static_cast<unsigned long>(kMaximumValueCount)) return Failed;
  status.position = static_cast<int32_t>(position * 1024);
  return Ok;
}

unsigned long AudioToFile::GetPosition(int channel) {
  mutex.Lock();
  MutexGuard guard(&mutex);
  return static_cast<unsigned long>(static_cast<long>(channels[channel].position >> 10));
}

Audio::Result AudioToFile::SetVoice(int voice, int channel) {
  mutex.Lock();
  MutexGuard guard(&mutex);
  Status& status = channels[channel];
  status.voice = voice;
  status.sample = voices[voice];
  return Ok;
}

int AudioToFile::GetVoice(int channel) {
  mutex.Lock();
  MutexGuard guard(&mutex);
  return channels[channel].voice;
}

void AudioToFile::Start(int channel) {
  mutex.Lock();
  MutexGuard guard(&mutex);
  Status& status = channels[channel];
  if (!status.playing) {
    status.playing = true;
    ++playingCount;
  }
  if (threaded && !threadRunning && thread != nullptr) {
    // An ended mixer thread still holds its handle until it is joined. It has
    // cleared threadRunning as its last locked act, so the join is short.
    thread->WaitForExit();
    if (thread->Start()) {
      threadRunning = true;
    } else {
      BW_WARNING("The mixer thread could not be started");
    }
  }
}

void AudioToFile::Stop(int channel) {
  mutex.Lock();
  MutexGuard guard(&mutex);
  Status& status = channels[channel];
  if (status.playing) {
    status.playing = false;
    --playingCount;
  }
}

// ---- Play ------------------------------------------------------------------
// Renders the whole sample and waits for it: without the mixer thread, as many
// passes as the sample's frames need (rounded up); with it, the sample's
// length on the clock and then until the pass that mixed its end is written.
Audio::Result AudioToFile::Play(Sample& sample) {
  if (sample.GetFrequency() <= 0 || sample.GetData0() == nullptr || sample.GetSamples() == 0) {
    return Failed;
  }
  {
    std::unique_lock<std::mutex> passLock = internals->TakePassTurn();
    if (mixBuffer == nullptr || rate <= 0) return Failed;
  }
  const int voice = AllocateVoice(sample, -1);
  Channel* channel = AllocateChannel();
  channel->SetVoice(voice);
  if (channel->SetFrequency(sample.GetFrequency()) != Ok) {
    DeleteChannel(channel);
    return Failed;
  }
  {
    mutex.Lock();
    MutexGuard guard(&mutex);
    Status& status = channels[channel->GetID()];
    status.position = 0;  // "from its start", also on a reused channel entry
    status.backwards = false;
  }
  // In 64 bits: above 42.9 million values the product leaves 32 bits.
  const uint64_t hundredths = static_cast<uint64_t>(sample.GetSamples()) * 100u /
                              static_cast<uint64_t>(sample.GetFrequency());
  const unsigned long passesBefore = internals->passesCompleted.load();
  channel->Start();
  SetTimeout(static_cast<long>(
      std::min<uint64_t>(hundredths, static_cast<uint64_t>(std::numeric_limits<long>::max()))));
  StartTimeout();
  try {
    if (threaded) {
      WaitForTimeout();
      internals->WaitForChannelRendered(channel->GetID(), passesBefore);
      internals->WaitUntilHeard();
      if (internals->deviceFailed) Throw<EAccessFailure>("Error writing to audio device file");
    } else {
      int32_t step;
      {
        mutex.Lock();
        MutexGuard guard(&mutex);
        step = channels[channel->GetID()].step;
      }
      unsigned long framesPerPass;
      {
        std::unique_lock<std::mutex> passLock = internals->TakePassTurn();
        framesPerPass = mixFrames;
      }
      const int64_t frames = step > 0 ? ValueCount(sample) * 1024 / step : 0;
      const int64_t passes = framesPerPass > 0 ? (frames + framesPerPass - 1) / framesPerPass : 1;
      internals->RunPasses(static_cast<unsigned long>(std::max<int64_t>(passes, 1)));
      // Nothing is written after Play until the caller comes back: the pause
      // is not an underrun, and Play returns once the device has played
      // what it holds.
      {
        std::unique_lock<std::mutex> passLock = internals->TakePassTurn();
        if (internals->sinkRelay) internals->sinkRelay->Pause();
      }
      internals->WaitUntilHeard();
    }
  } catch (...) {
    channel->Stop();
    DeleteChannel(channel);
    throw;
  }
  channel->Stop();
  DeleteChannel(channel);
  return Ok;
}

// A one-shot channel is rendered when no further frame of it can be mixed; a
// looped one when its time is up (the caller has waited for that already).
bool AudioToFile::Internals::ChannelRendered(int channel) {
  mixer.mutex.Lock();
  MutexGuard guard(&mixer.mutex);
  if (!mixer.threadRunning) return true;
  Status& status = mixer.channels[channel];
  if (!status.playing || status.sample == nullptr || status.sample->GetData0() == nullptr ||
      status.frequency == 0 || status.volume == 0 || status.step <= 0) {
    return true;
  }
  if (status.sample->IsLooped()) return true;
  const int64_t remaining = ValueCount(*status.sample) * 1024 - status.position;
  return remaining < status.step;
}

void AudioToFile::Internals::WaitForChannelRendered(int channel, unsigned long passesBefore) {
  while (!ChannelRendered(channel)) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  // The pass that mixed the end may still be writing; wait for one more to end.
  const unsigned long seen = std::max(passesCompleted.load(), passesBefore);
  for (;;) {
    {
      mixer.mutex.Lock();
      MutexGuard guard(&mixer.mutex);
      if (!mixer.threadRunning) return;
    }
    if (passesCompleted.load() > seen) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

// A real-time device still holds what has been written; the sound has not
// been heard before it has played that out. Bounded, in case the device stops
// playing without failing a write.
void AudioToFile::Internals::WaitUntilHeard() {
  const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(2);
  uint64_t target = 0;
  {
    std::unique_lock<std::mutex> passLock = TakePassTurn();
    if (!sinkRelay) return;
    target = sinkRelay->FramesWritten();
  }
  while (std::chrono::steady_clock::now() < giveUp && !deviceFailed) {
    {
      std::unique_lock<std::mutex> passLock = TakePassTurn();
      if (!sinkRelay || sinkRelay->FramesHeard() >= target) return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

// ---- Mixing one channel ----------------------------------------------------
void AudioToFile::MixChannel(Status& status) {
  internals->segmentFrame = 0;
  if (!status.playing || status.sample == nullptr || status.sample->GetData0() == nullptr ||
      status.frequency == 0 || status.volume == 0 || status.step == 0) {
    return;
  }
  LoopPoints loop;
  if (status.sample->IsLooped() && UsableLoop(*status.sample, &loop)) {
    MixLoopedChannel(status);
  } else {
    MixOneShotChannel(status);
  }
}

void AudioToFile::MixOneShotChannel(Status& status) {
  const int64_t valueCount = ValueCount(*status.sample);
  const int64_t index = status.position >> 10;
  if (index > valueCount) {
    status.frequency = 0;
    status.position = 0;
    return;
  }
  const int64_t distance = valueCount * 1024 - status.position;
  // A backward step would walk off the start of the data: it plays nothing.
  int64_t frames = (distance > 0 && status.step > 0) ? distance / status.step : 0;
  frames = std::min<int64_t>(frames, static_cast<int64_t>(mixFrames));
  MixBuffer(status, static_cast<unsigned long>(frames));
}

void AudioToFile::MixLoopedChannel(Status& status) {
  const Sample& sample = *status.sample;
  LoopPoints loop;
  if (!UsableLoop(sample, &loop)) return;
  const uint32_t loopLength = static_cast<uint32_t>(loop.end - loop.start);
  unsigned long remaining = mixFrames;
  while (remaining > 0) {
    const int64_t index = status.position >> 10;
    const int64_t distance = status.backwards ? index - loop.start : loop.end - index;
    const int64_t d = distance * 1024;
    if (status.step < 0) {
      status.step = status.step == std::numeric_limits<int32_t>::min()
                        ? std::numeric_limits<int32_t>::max()
                        : -status.step;
    }
    unsigned long frames =
        status.step >= d ? 1 : static_cast<unsigned long>(d / static_cast<int64_t>(status.step));
    bool boundaryReached = true;
    if (frames > remaining) {
      frames = remaining;
      remaining = 0;
      boundaryReached = false;
    } else {
      remaining -= frames;
    }
    MixBuffer(status, frames);
    if (!boundaryReached) break;
    if (sample.IsBIDI()) {
      // A bidirectional loop turns round at either end.
      status.backwards = !status.backwards;
      if (status.backwards) {
        status.position = Wrap32((2 * loop.end - 2) * 1024 - status.position);
      } else {
        const int64_t turnIndex = status.position >> 10;
        if (turnIndex > loop.end || turnIndex < loop.start) {
          status.position = Wrap32(2 * loop.start * 1024 - status.position);
        }
      }
    } else {
      // A forward loop wraps to its start; the comparisons are unsigned.
      const uint32_t stepIndex = static_cast<uint32_t>(status.step >> 10);
      const uint32_t positionIndex = static_cast<uint32_t>(status.position >> 10);
      if (stepIndex > loopLength) {
        status.position =
            Wrap32(int64_t{positionIndex % (loopLength + 1)} * 1024 + (status.position & 1023));
      } else if (positionIndex > loopLength) {
        status.position = Wrap32(int64_t{status.position} - int64_t{loopLength} * 1024);
      } else {
        status.position = Wrap32(loop.start * 1024);
      }
    }
  }
}

// 8-bit values enter at a x 65536 (a full-scale value at a share of 128 reaches
// 2^30); 16-bit values at a x 256, so that full scale reaches the same 2^30.
// Sums saturate instead of wrapping to the opposite sign.
void AudioToFile::MixBuffer(Status& status, unsigned long frames) {
  if (mixBuffer == nullptr || status.sample == nullptr || status.sample->GetData0() == nullptr) {
    return;
  }
  unsigned long& segmentFrame = internals->segmentFrame;
  const unsigned long framesLeft = mixFrames > segmentFrame ? mixFrames - segmentFrame : 0;
  frames = std::min(frames, framesLeft);
  if (frames == 0) return;
  // Beyond 2^24 every non-zero value saturates in one addition, so clamping
  // there keeps the result and keeps the products inside 64 bits.
  const int64_t unclampedA = (int64_t{status.x} + 128) * int64_t{status.volume} >> 8;
  const int64_t shareA = std::clamp<int64_t>(unclampedA, -kShareClamp, kShareClamp);
  const int64_t shareB =
      std::clamp<int64_t>(int64_t{status.volume} - unclampedA, -kShareClamp, kShareClamp);
  const int64_t step = status.backwards ? -int64_t{status.step} : int64_t{status.step};
  const Sample& sample = *status.sample;
  if (internals->planning) {
    // The fused pass adds the segment later, with every other channel's.
    internals->plan.push_back(MixSegment{sample.GetData0(), sample.Is16Bit(), ValueCount(sample),
                                         status.position, step, shareA, shareB, segmentFrame,
                                         frames});
    if (internals->plan.size() >= Internals::kPlanLimit) internals->AccumulatePlan();
    status.position = Wrap32(status.position + static_cast<int64_t>(frames) * step);
    segmentFrame += frames;
    return;
  }
  int32_t* accumulators = mixBuffer + 2 * segmentFrame;
  int64_t position;
  if (sample.Is16Bit()) {
    position = AddSegment(accumulators, reinterpret_cast<const int16_t*>(sample.GetData0()),
                          ValueCount(sample), status.position, step, shareA * 256, shareB * 256,
                          frames, 0, int64_t{128} * 256);
  } else {
    position = AddSegment(accumulators, sample.GetData0(), ValueCount(sample), status.position,
                          step, shareA * 65536, shareB * 65536, frames, 128, int64_t{128} * 65536);
  }
  status.position = Wrap32(position);
  segmentFrame += frames;
}

}  // namespace internal
}  // namespace bw
