// Null sink: accepts every frame and discards it. Its writes never block, so
// whoever drives it paces it by the clock.
#include <memory>

#include "platform/sinks/SinkOpeners.h"

namespace bw {
namespace sinks {

namespace {

class NullSink : public Sink {
 public:
  bool Write(const void*, std::size_t) override { return open; }
  void Close() override { open = false; }
  bool Blocks() const override { return false; }

 private:
  bool open = true;
};

}  // namespace

SinkOpenResult OpenNullSink(const char*, const SinkFormat&) {
  return OpenedSink(std::make_unique<NullSink>());
}

}  // namespace sinks
}  // namespace bw
