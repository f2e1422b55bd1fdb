// ALSA sink of a build without ALSA: the sink exists by name but reports
// itself unavailable, so "alsa" fails as "not available", not as "failed".
#include "platform/sinks/SinkOpeners.h"

namespace bw {
namespace sinks {

bool AlsaSinkAvailable() { return false; }

SinkOpenResult OpenAlsaSink(const char*, const SinkFormat&) {
  SinkOpenResult result;
  result.status = SinkOpenStatus::Unavailable;
  return result;
}

}  // namespace sinks
}  // namespace bw
