// The opener each sink file defines, as the sink table (SinkTable.cpp) calls
// it. `argument` is the text after "name:" (empty when the name has none).
#ifndef BW_PLATFORM_SINKS_SINKOPENERS_H
#define BW_PLATFORM_SINKS_SINKOPENERS_H

#include <memory>
#include <utility>

#include "platform/sinks/Sink.h"

namespace bw {
namespace sinks {

SinkOpenResult OpenFileSink(const char* path, const SinkFormat& format);          // FileSink.cpp
SinkOpenResult OpenDescriptorSink(const char* number, const SinkFormat& format);  // FileSink.cpp
SinkOpenResult OpenAlsaSink(const char* pcmName, const SinkFormat& format);       // AlsaSink*.cpp
bool AlsaSinkAvailable();                                                         // AlsaSink*.cpp
SinkOpenResult OpenWavSink(const char* path, const SinkFormat& format);           // WavSink.cpp
SinkOpenResult OpenNullSink(const char* unused, const SinkFormat& format);        // NullSink.cpp

// The answer of an opener that succeeded.
inline SinkOpenResult OpenedSink(std::unique_ptr<Sink> sink) {
  SinkOpenResult result;
  result.status = SinkOpenStatus::Opened;
  result.sink = std::move(sink);
  return result;
}

}  // namespace sinks
}  // namespace bw

#endif
