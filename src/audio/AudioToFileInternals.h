// What the software mixer keeps besides the fields of its public class: the
// lock of whole passes, the state of a pass whose write is to be retried, the
// count of completed passes and the relay to a sink that is not a plain
// descriptor. Kept here so that none of it is part of the exported class.
#ifndef BW_AUDIO_AUDIOTOFILEINTERNALS_H
#define BW_AUDIO_AUDIOTOFILEINTERNALS_H

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "audio/MixKernels.h"
#include "brindlewick/audio.h"
#include "platform/sinks/SinkRelay.h"

namespace bw {
namespace internal {

struct AudioToFile::Internals {
  explicit Internals(AudioToFile& mixer) : mixer(mixer) {}
  Internals(const Internals&) = delete;
  Internals& operator=(const Internals&) = delete;

  // Converts `count` accumulators, every `stride`-th, into output values
  // written from the start of the mix buffer.
  using Conversion = void (*)(int32_t* buffer, unsigned long count, unsigned long stride);

  // The first call of a pass converts and writes `byteCount` bytes; after a
  // failure, the next call writes only the bytes the device has not taken.
  void ConvertAndWrite(Conversion convert, unsigned long count, unsigned long stride,
                       unsigned long byteCount);
  // The pass's output is complete: the next pass mixes anew.
  void ForgetPendingOutput();

  void RunPasses(unsigned long passCount);
  void WaitForChannelRendered(int channel, unsigned long passesBefore);
  bool ChannelRendered(int channel);
  void CopyStateFrom(const AudioToFile& other);
  Timeout* CurrentTimeout();
  void ReleaseDevice();
  // passMutex for a caller other than the mixer thread, which lets such
  // callers in before its next pass, so that none waits longer than a pass.
  std::unique_lock<std::mutex> TakePassTurn();
  void LetWaitingCallersIn();
  // Until a real-time device has played out what has been written.
  void WaitUntilHeard();

  AudioToFile& mixer;
  // Serialises whole passes (mixing and writing) and the changes of the pass
  // size and device between them; taken before `mixer.mutex`, never after it.
  std::mutex passMutex;
  std::atomic<int> passWaiters{0};
  // The mixer thread ended on a failed write; threaded Play reports it.
  std::atomic<bool> deviceFailed{false};
  // Mixed data not yet written: the next pass writes it instead of mixing
  // anew, so a failed write is retried with the same frames.
  bool mixedButNotOutput = false;
  // The mix buffer's start holds `pendingBytes` converted bytes, of which the
  // device has taken `bytesWritten`. Converting twice would garble them.
  bool converted = false;
  unsigned long pendingBytes = 0;
  unsigned long bytesWritten = 0;
  // The mixing half of a pass as one accumulation over all channels (only
  // for the class itself: a derived class may replace PrepareBuffer,
  // MixBuffer or Output and gets them called one after the other). MixBuffer
  // then notes its segments in `plan` instead of adding them at once.
  bool FusedPassPossible() const;
  void MixFused();
  // Adds the segments noted so far; MixBuffer calls it when `plan` is full,
  // so that channels of many short loop segments need no more memory.
  void AccumulatePlan();
  static constexpr std::size_t kPlanLimit = 512;
  bool planning = false;
  std::vector<MixSegment> plan;
  unsigned long planReached = 0;
  // Frames the current pass has added for the channel being mixed, so that
  // the segments of a looped channel follow one another in the buffer.
  unsigned long segmentFrame = 0;
  // Completed passes; threaded Play waits for the pass that rendered its end.
  std::atomic<unsigned long> passesCompleted{0};
  // Relays the frames written to `mixer.device` into a sink that is not a
  // plain descriptor (ALSA, WAV, null), pacing them where the sink does not
  // block.
  std::unique_ptr<sinks::SinkRelay> sinkRelay;
};

}  // namespace internal
}  // namespace bw

#endif
