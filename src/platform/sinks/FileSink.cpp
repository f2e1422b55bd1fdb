// File and descriptor sink: raw frames written to a path (created or
// truncated) or to a descriptor the caller opened ("fd:N"). Writes go as fast
// as the file takes them; a writer may also take the descriptor and write to
// it directly.
#include <errno.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <memory>

#include "foundation/Diagnostics.h"
#include "platform/sinks/DescriptorWrite.h"
#include "platform/sinks/SinkOpeners.h"

namespace bw {
namespace sinks {

namespace {

class FileSink : public Sink {
 public:
  explicit FileSink(int descriptor) : descriptor(descriptor) {}
  ~FileSink() override { Close(); }

  bool Write(const void* frames, std::size_t byteCount) override {
    return descriptor >= 0 && WriteAllToDescriptor(descriptor, frames, byteCount);
  }
  void Close() override {
    if (descriptor >= 0) close(descriptor);
    descriptor = -1;
  }
  bool Blocks() const override { return true; }
  int TakeDescriptor() override {
    const int taken = descriptor;
    descriptor = -1;
    return taken;
  }

 private:
  int descriptor;
};

}  // namespace

SinkOpenResult OpenFileSink(const char* path, const SinkFormat&) {
  const int descriptor = open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (descriptor < 0) {
    BW_WARNING("Cannot open %s for writing (errno %d)", path, errno);
    return SinkOpenResult{};
  }
  return OpenedSink(std::make_unique<FileSink>(descriptor));
}

SinkOpenResult OpenDescriptorSink(const char* number, const SinkFormat&) {
  char* end = nullptr;
  errno = 0;
  const long value = std::strtol(number, &end, 10);
  if (*number < '0' || *number > '9' || *end != '\0' || errno != 0 || value > 0x7fffffffL) {
    BW_WARNING("\"%s\" is not a descriptor number", number);
    return SinkOpenResult{};
  }
  const int descriptor = static_cast<int>(value);
  if (!DescriptorWritable(descriptor)) {
    BW_WARNING("Descriptor %d is not open for writing", descriptor);
    return SinkOpenResult{};
  }
  return OpenedSink(std::make_unique<FileSink>(descriptor));
}

}  // namespace sinks
}  // namespace bw
