// The Audio interface's own behaviour (Record, SetLocation, Wait) and the
// Channel handle that forwards to its output.
#include "brindlewick/audio.h"

namespace bw {
namespace internal {

Audio::~Audio() = default;

Audio::Result Audio::Record(Sample&) { return Unsupported; }

Audio::Result Audio::SetLocation(int x, int y, int z, int channel) {
  Result result = SetX(x, channel);
  if (result != Ok) return result;
  result = SetY(y, channel);
  if (result != Ok) return result;
  return SetZ(z, channel);
}

void Audio::Wait(long length) {
  SetTimeout(length);
  StartTimeout();
  WaitForTimeout();
  StopTimeout();
}

Channel::Channel(Audio& audio, int id) : id(id == -1 ? audio.NextChannel() : id), audio(&audio) {}

}  // namespace internal
}  // namespace bw
