// The software mixer's output: the device setup, the mixing pass (clear, mix
// every channel, convert, write), the four conversions from 32-bit
// accumulators to 8- or 16-bit frames, the mixer thread, the timeout
// operations and the destruction of the mixer.
//
// Locking: a pass holds `passMutex` from start to end and `mutex` only while it
// mixes, so the table operations wait for a mix but never for a blocking write.
// The mixer thread lets every caller waiting for `passMutex` in before it
// starts its next pass (TakePassTurn), so none of them waits longer than a pass.
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <limits>
#include <new>
#include <thread>
#include <typeinfo>

#include "audio/AudioToFileInternals.h"
#include "brindlewick/audio.h"
#include "brindlewick/sample.h"
#include "foundation/Diagnostics.h"
#include "platform/sinks/DescriptorWrite.h"
#include "platform/sinks/Sink.h"

namespace bw {
namespace internal {

namespace {

constexpr long kMaximumRate = 768000;
// Far above any useful pass (the default holds 4096 frames).
constexpr unsigned long kMaximumBufferSize = 1ul << 24;
// On a device that plays in real time the mixer thread mixes in passes this
// short, so that a channel started while others play is mixed within this
// time, not after a whole buffer; what is heard is the same.
constexpr long kRealTimePassMilliseconds = 5;

// The threaded timer counts milliseconds; timeout lengths are hundredths.
long MillisecondsOf(long hundredths) {
  if (hundredths > std::numeric_limits<long>::max() / 10) return std::numeric_limits<long>::max();
  if (hundredths < std::numeric_limits<long>::min() / 10) return std::numeric_limits<long>::min();
  return hundredths * 10;
}

// One accumulator as output bytes: bits 16 to 31 little-endian, or the top
// byte with its sign bit inverted (unsigned 8-bit).
template <int kBytes>
inline void ConvertOne(int32_t accumulator, unsigned char* out) {
  if (kBytes == 2) {
    out[0] = static_cast<unsigned char>(accumulator >> 16);
    out[1] = static_cast<unsigned char>(accumulator >> 24);
  } else {
    out[0] = static_cast<unsigned char>((accumulator >> 24) ^ 0x80);
  }
}

// Converts `count` accumulators, every `stride`-th, into values written from
// the start of the same buffer. Blocks of eight pass through local copies so
// that they can be vectorised; a block's output never reaches an accumulator
// not yet read (an output value is at most half an accumulator).
template <int kBytes>
void ConvertInPlace(int32_t* buffer, unsigned long count, unsigned long stride) {
  unsigned char* out = reinterpret_cast<unsigned char*>(buffer);
  unsigned long i = 0;
  for (; i + 8 <= count; i += 8) {
    int32_t block[8];
    for (int k = 0; k < 8; ++k) block[k] = buffer[(i + k) * stride];
    unsigned char bytes[8 * kBytes];
    for (int k = 0; k < 8; ++k) ConvertOne<kBytes>(block[k], bytes + k * kBytes);
    std::memcpy(out + i * kBytes, bytes, sizeof bytes);
  }
  for (; i < count; ++i) {
    unsigned char bytes[kBytes];
    ConvertOne<kBytes>(buffer[i * stride], bytes);
    std::memcpy(out + i * kBytes, bytes, kBytes);
  }
}

}  // namespace

// ---- Device setup ----------------------------------------------------------
bool AudioToFile::OpenDevice(const char* name, long newRate, int newBits, bool newStereo,
                             unsigned long newBufferSize) {
  if (name == nullptr || *name == '\0') return false;
  if (newRate <= 0 || newRate > kMaximumRate) return false;
  if (newBits != 8 && newBits != 16) return false;
  if (newBufferSize < 8 || newBufferSize % 8 != 0 || newBufferSize > kMaximumBufferSize) {
    return false;
  }
  std::unique_ptr<int32_t[]> newBuffer(new (std::nothrow) int32_t[newBufferSize / 4]());
  if (!newBuffer) return false;

  sinks::SinkFormat format;
  format.rate = newRate;
  format.bits = newBits;
  format.stereo = newStereo;
  sinks::SinkOpenResult opened = sinks::OpenSink(name, format);
  if (opened.status != sinks::SinkOpenStatus::Opened) return false;
  int newDevice = opened.sink->TakeDescriptor();
  std::unique_ptr<sinks::SinkRelay> newRelay;
  if (newDevice < 0) {
    newRelay = sinks::SinkRelay::Start(std::move(opened.sink), format, &newDevice);
    if (!newRelay) return false;
  }

  std::unique_lock<std::mutex> passLock = internals->TakePassTurn();
  mutex.Lock();
  MutexGuard guard(&mutex);
  internals->ReleaseDevice();
  internals->deviceFailed = false;
  delete[] mixBuffer;
  mixBuffer = newBuffer.release();
  bufferSize = newBufferSize;
  device = newDevice;
  internals->sinkRelay = std::move(newRelay);
  rate = newRate;
  bits = newBits;
  stereo = newStereo;
  internals->mixedButNotOutput = false;
  internals->ForgetPendingOutput();
  // A pass is never empty and never larger than the buffer.
  if (mixFrames == 0 || mixFrames > bufferSize / 8) mixFrames = bufferSize / 8;
  return true;
}

// The relay ends when it sees the end of the pipe, so the write end goes first.
void AudioToFile::Internals::ReleaseDevice() {
  if (mixer.device != -1) close(mixer.device);
  mixer.device = -1;
  sinkRelay.reset();
}

// ---- Timeouts --------------------------------------------------------------
void AudioToFile::SetTimeout(long length) {
  std::unique_lock<std::mutex> passLock = internals->TakePassTurn();
  mutex.Lock();
  MutexGuard guard(&mutex);
  timeoutLength = length;
  if (timeout == nullptr) {
    timeout = new Timeout(MillisecondsOf(length));
  } else {
    timeout->Set(MillisecondsOf(length));
  }
  const int64_t frames = static_cast<int64_t>(rate) * length / 100;
  if (frames >= 0 && static_cast<uint64_t>(frames) * 8 < bufferSize) {
    mixFrames = static_cast<unsigned long>(frames);
  } else {
    mixFrames = bufferSize / 8;
  }
  // An empty pass writes nothing and so would never be held back by the device.
  if (mixFrames == 0 && bufferSize >= 8) mixFrames = 1;
}

// SetTimeout may be creating the timer on another thread.
Timeout* AudioToFile::Internals::CurrentTimeout() {
  mixer.mutex.Lock();
  MutexGuard guard(&mixer.mutex);
  return mixer.timeout;
}

void AudioToFile::StartTimeout() {
  if (!threaded) return;
  if (Timeout* current = internals->CurrentTimeout()) current->Start();
}

void AudioToFile::StopTimeout() {
  if (Timeout* current = internals->CurrentTimeout()) current->Stop();
}

void AudioToFile::WaitForTimeout() {
  if (threaded) {
    if (Timeout* current = internals->CurrentTimeout()) current->Wait();
    return;
  }
  long length;
  long currentRate;
  unsigned long frames;
  {
    std::unique_lock<std::mutex> passLock = internals->TakePassTurn();
    length = timeoutLength;
    currentRate = rate;
    frames = mixFrames;
  }
  // A negative length renders one pass, not the wrapped-around billions.
  const uint64_t wanted =
      length > 0 && currentRate > 0 ? static_cast<uint64_t>(length) * currentRate : 0;
  const uint64_t perPass = static_cast<uint64_t>(frames) * 100;
  uint64_t passes = perPass > 0 ? wanted / perPass : 1;
  if (passes == 0) passes = 1;
  internals->RunPasses(static_cast<unsigned long>(passes));
}

long AudioToFile::GetPlaybackRate() {
  mutex.Lock();
  MutexGuard guard(&mutex);
  return rate;
}

unsigned long AudioToFile::GetUnderrunCount() {
  std::unique_lock<std::mutex> passLock = internals->TakePassTurn();
  return internals->sinkRelay ? internals->sinkRelay->UnderrunCount() : 0;
}

// ---- Passes ----------------------------------------------------------------
std::unique_lock<std::mutex> AudioToFile::Internals::TakePassTurn() {
  passWaiters.fetch_add(1);
  std::unique_lock<std::mutex> passLock(passMutex);
  passWaiters.fetch_sub(1);
  return passLock;
}

void AudioToFile::Internals::LetWaitingCallersIn() {
  while (passWaiters.load() > 0) std::this_thread::yield();
}

void AudioToFile::Internals::RunPasses(unsigned long passCount) {
  for (unsigned long pass = 0; pass < passCount; ++pass) mixer.Mix();
}

bool AudioToFile::Mix() {
  std::lock_guard<std::mutex> passLock(internals->passMutex);
  if (mixBuffer == nullptr) Throw<ENullPointer>("No mix buffer allocated!");
  // Short passes on a real-time device; the pass size is put back afterwards,
  // whatever happens.
  struct PassSize {
    unsigned long& frames;
    const unsigned long full;
    ~PassSize() { frames = full; }
  } passSize{mixFrames, mixFrames};
  if (threaded && internals->sinkRelay) {
    const long shortPass = std::max(1l, rate * kRealTimePassMilliseconds / 1000);
    mixFrames = std::min(mixFrames, static_cast<unsigned long>(shortPass));
  }
  if (!internals->mixedButNotOutput) {
    mutex.Lock();
    MutexGuard guard(&mutex);
    if (internals->FusedPassPossible()) {
      internals->MixFused();
    } else {
      PrepareBuffer();
      for (auto& entry : channels) MixChannel(entry.second);
    }
    internals->mixedButNotOutput = true;
  }
  Output();
  internals->mixedButNotOutput = false;
  internals->ForgetPendingOutput();
  internals->passesCompleted.fetch_add(1);
  return true;
}

bool AudioToFile::Internals::FusedPassPossible() const {
  return typeid(mixer) == typeid(AudioToFile) && VectorMixingEnabled();
}

// Every channel's segments first (which moves the channels on as mixing
// does), then all of them added at once and converted: the buffer needs no
// clearing and holds output bytes afterwards, ready for Output to write.
void AudioToFile::Internals::MixFused() {
  plan.clear();
  plan.reserve(kPlanLimit);
  planReached = 0;
  planning = true;
  try {
    for (auto& entry : mixer.channels) mixer.MixChannel(entry.second);
  } catch (...) {
    planning = false;
    throw;
  }
  planning = false;
  AccumulatePlan();
  const unsigned long frames = mixer.mixFrames;
  int32_t* first = mixer.mixBuffer;
  int32_t* second = mixer.mixBuffer + frames;
  FinishAccumulation(first, second, frames, planReached);
  ConvertAccumulated(first, second, frames, mixer.bits, mixer.stereo,
                     reinterpret_cast<uint8_t*>(mixer.mixBuffer));
  converted = true;
  pendingBytes = frames * (mixer.bits == 16 ? 2 : 1) * (mixer.stereo ? 2 : 1);
  bytesWritten = 0;
}

void AudioToFile::Internals::AccumulatePlan() {
  const unsigned long frames = mixer.mixFrames;
  AccumulateSegments(plan.data(), plan.size(), mixer.mixBuffer, mixer.mixBuffer + frames, frames,
                     &planReached);
  plan.clear();
}

void AudioToFile::PrepareBuffer() {
  if (mixBuffer != nullptr) std::memset(mixBuffer, 0, bufferSize);
}

void AudioToFile::Output() {
  if (bits == 16) {
    if (stereo) {
      Output32_16stereo();
    } else {
      Output32_16mono();
    }
  } else if (stereo) {
    Output32_8stereo();
  } else {
    Output32_8mono();
  }
}

// The conversions write their bytes over the accumulators already read, from
// the start of the buffer, so no second buffer is needed.
void AudioToFile::Output32_16stereo() {
  internals->ConvertAndWrite(ConvertInPlace<2>, mixFrames * 2, 1, mixFrames * 4);
}

void AudioToFile::Output32_16mono() {
  internals->ConvertAndWrite(ConvertInPlace<2>, mixFrames, 2, mixFrames * 2);
}

void AudioToFile::Output32_8stereo() {
  internals->ConvertAndWrite(ConvertInPlace<1>, mixFrames * 2, 1, mixFrames * 2);
}

void AudioToFile::Output32_8mono() {
  internals->ConvertAndWrite(ConvertInPlace<1>, mixFrames, 2, mixFrames);
}

// The whole of the pass or an exception; a short write is continued. Once
// converted, the bytes stay as they are until the device has taken them all,
// however many passes that takes.
void AudioToFile::Internals::ConvertAndWrite(Conversion convert, unsigned long count,
                                             unsigned long stride, unsigned long byteCount) {
  if (!converted) {
    convert(mixer.mixBuffer, count, stride);
    converted = true;
    pendingBytes = byteCount;
    bytesWritten = 0;
  }
  const unsigned char* bytes = reinterpret_cast<const unsigned char*>(mixer.mixBuffer);
  std::size_t written = 0;
  bool whole;
  if (sinkRelay) {
    // Straight into the sink: the relay's pipe would only add to the delay.
    whole = sinkRelay->Write(bytes + bytesWritten, pendingBytes - bytesWritten);
    if (whole) written = pendingBytes - bytesWritten;
  } else {
    whole = sinks::WriteAllToDescriptor(mixer.device, bytes + bytesWritten,
                                        pendingBytes - bytesWritten, &written);
  }
  bytesWritten += static_cast<unsigned long>(written);
  if (!whole) Throw<EAccessFailure>("Error writing to audio device file");
}

void AudioToFile::Internals::ForgetPendingOutput() {
  converted = false;
  pendingBytes = 0;
  bytesWritten = 0;
}

// ---- Mixer thread ----------------------------------------------------------
bool AudioToFile::KeepMixing() {
  mutex.Lock();
  MutexGuard guard(&mutex);
  return playingCount > 0;
}

void AudioToFile::MixerThread() {
  try {
    {
      std::lock_guard<std::mutex> passLock(internals->passMutex);
      if (mixBuffer == nullptr) Throw<ENullPointer>("No mix buffer allocated!");
    }
    for (;;) {
      while (KeepMixing()) {
        Mix();
        internals->LetWaitingCallersIn();
      }
      {
        std::lock_guard<std::mutex> passLock(internals->passMutex);
        PrepareBuffer();
        // Nothing more to write for now: the device plays out what it has,
        // and the pause is not taken for an underrun.
        if (internals->sinkRelay) internals->sinkRelay->Pause();
      }
      // A Start between the last KeepMixing and here found threadRunning set
      // and started nothing: keep mixing for it. Otherwise this is the last
      // locked act of the thread, and Start may join it from now on.
      mutex.Lock();
      MutexGuard guard(&mutex);
      if (playingCount > 0) continue;
      threadRunning = false;
      return;
    }
  } catch (const EAccessFailure&) {
    internals->deviceFailed = true;
    BW_WARNING("Exception caught in AudioToFile::MixerThread()");
  } catch (...) {
    BW_WARNING("Exception caught in AudioToFile::MixerThread()");
  }
  mutex.Lock();
  MutexGuard guard(&mutex);
  threadRunning = false;
}

void AudioToFile::Run() { MixerThread(); }

void* AudioToFile::thread_callback(void* object) {
  static_cast<AudioToFile*>(object)->MixerThread();
  return nullptr;
}

// ---- Destruction -----------------------------------------------------------
void AudioToFile::EndMixerThread() {
  {
    mutex.Lock();
    MutexGuard guard(&mutex);
    playingCount = 0;
  }
  // KeepMixing now answers false: the thread leaves after its current pass.
  if (thread != nullptr) thread->WaitForExit();
}

AudioToFile::~AudioToFile() {
  try {
    EndMixerThread();
    delete thread;
  } catch (...) {
  }
  thread = nullptr;
  try {
    channels.clear();
    voices.clear();
  } catch (...) {
  }
  try {
    internals->ReleaseDevice();
  } catch (...) {
  }
  delete[] mixBuffer;
  mixBuffer = nullptr;
  delete timeout;
  timeout = nullptr;
  delete internals;
  internals = nullptr;
}

}  // namespace internal
}  // namespace bw
