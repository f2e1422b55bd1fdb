// WAV sink: a RIFF WAVE file of PCM frames. The header is written first with
// sizes of 0 and completed when the sink closes:
//   "RIFF" size "WAVE" "fmt " 16 format=1 channels rate byteRate blockAlign
//   bits "data" size, then the frames (8-bit unsigned or 16-bit signed LE).
#include <errno.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <memory>

#include "foundation/Diagnostics.h"
#include "platform/sinks/DescriptorWrite.h"
#include "platform/sinks/SinkOpeners.h"

namespace bw {
namespace sinks {

namespace {

// Streams PCM frames into a file whose length is unknown until the end. OpenWavSink creates or
// truncates the file and writes a provisional header, which leaves the file offset where the
// frames begin. Each Write then appends and adds to a running byte count, from which Close builds
// the final header over the first one. The descriptor belongs to the sink from construction on,
// and -1 in its place marks the sink as closed.
constexpr std::size_t kHeaderSize = 44;
// RIFF sizes are 32 bits; frames beyond that are dropped rather than wrapped.
constexpr std::uint64_t kMaximumDataSize = 0xffffffffULL - (kHeaderSize - 8);

// Lowest byte first, whatever the host's order: 44100 (0xAC44) in 4 bytes becomes 44 AC 00 00.
void PutLittleEndian(unsigned char* at, std::uint32_t value, int byteCount) {
  for (int i = 0; i < byteCount; ++i) at[i] = static_cast<unsigned char>(value >> (8 * i));
}

void BuildHeader(unsigned char* header, const SinkFormat& format, std::uint32_t dataSize) {
  const std::uint32_t channels = format.stereo ? 2 : 1;
  const std::uint32_t blockAlign = format.BytesPerFrame();
  const std::uint32_t bitsPerValue = format.bits == 16 ? 16 : 8;
  const unsigned char tags[] = "RIFF....WAVEfmt ";
  for (int i = 0; i < 16; ++i) header[i] = tags[i];
  // Counts all that follows this field, so 1000 data bytes give 1036. kMaximumDataSize is chosen
  // so that this sum still fits 32 bits.
  PutLittleEndian(header + 4, dataSize + static_cast<std::uint32_t>(kHeaderSize - 8), 4);
  PutLittleEndian(header + 16, 16, 4);
  PutLittleEndian(header + 20, 1, 2);
  PutLittleEndian(header + 22, channels, 2);
  PutLittleEndian(header + 24, static_cast<std::uint32_t>(format.rate), 4);
  // Bytes per second: 44100 frames of 4 bytes give 176400.
  PutLittleEndian(header + 28, static_cast<std::uint32_t>(format.rate) * blockAlign, 4);
  PutLittleEndian(header + 32, blockAlign, 2);
  PutLittleEndian(header + 34, bitsPerValue, 2);
  header[36] = 'd';
  header[37] = 'a';
  header[38] = 't';
  header[39] = 'a';
  PutLittleEndian(header + 40, dataSize, 4);
}

class WavSink : public Sink {
 public:
  WavSink(int descriptor, const SinkFormat& format) : descriptor(descriptor), format(format) {}
  ~WavSink() override { Close(); }

  bool Write(const void* frames, std::size_t byteCount) override {
    if (descriptor < 0) return false;
    // dataSize never passes the limit, so the subtraction cannot wrap. Only whole frames are kept:
    // with 59 bytes left and 4-byte frames, 56 are written.
    if (dataSize + byteCount > kMaximumDataSize) {
      byteCount = static_cast<std::size_t>(kMaximumDataSize - dataSize);
      byteCount -= byteCount % format.BytesPerFrame();
    }
    if (!WriteAllToDescriptor(descriptor, frames, byteCount)) return false;
    dataSize += byteCount;
    return true;
  }

  void Close() override {
    // Makes the destructor's call harmless after an explicit Close.
    if (descriptor < 0) return;
    unsigned char header[kHeaderSize];
    BuildHeader(header, format, static_cast<std::uint32_t>(dataSize));
    // Written at offset 0 whatever the current file offset. This needs a seekable file; on a pipe
    // it fails, and the descriptor is still closed.
    if (pwrite(descriptor, header, kHeaderSize, 0) != static_cast<ssize_t>(kHeaderSize)) {
      BW_WARNING("Cannot complete the WAV header (errno %d)", errno);
    }
    close(descriptor);
    descriptor = -1;
  }

  // Keeps SinkRelay from pacing the writes, so a file fills as fast as frames arrive.
  bool Blocks() const override { return true; }

 private:
  int descriptor;
  SinkFormat format;
  std::uint64_t dataSize = 0;
};

}  // namespace

SinkOpenResult OpenWavSink(const char* path, const SinkFormat& format) {
  const int descriptor = open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (descriptor < 0) {
    BW_WARNING("Cannot open %s for writing (errno %d)", path, errno);
    return SinkOpenResult{};
  }
  unsigned char header[kHeaderSize];
  BuildHeader(header, format, 0);
  if (!WriteAllToDescriptor(descriptor, header, kHeaderSize)) {
    // No WavSink owns the descriptor yet, so it has to be closed here.
    close(descriptor);
    return SinkOpenResult{};
  }
  return OpenedSink(std::make_unique<WavSink>(descriptor, format));
}

}  // namespace sinks
}  // namespace bw
