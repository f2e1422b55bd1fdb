// The one seam between the sample readers and writers and the files they
// read and write: a byte source and a byte sink. A plain host name is served
// by the host's stdio; a URL of the virtual tree (a file of a mounted
// archive) by the bwf stream functions. The formats never know which.
#ifndef BW_SAMPLE_SAMPLESTREAM_H
#define BW_SAMPLE_SAMPLESTREAM_H

#include <cstddef>
#include <cstdint>
#include <memory>

namespace bw {
namespace internal {

class ByteSource {
 public:
  virtual ~ByteSource() = default;
  // Up to byteCount bytes; fewer at the end of the file or after an error.
  virtual size_t Read(void* buffer, size_t byteCount) = 0;
  virtual bool Seek(uint64_t position) = 0;
  virtual uint64_t Tell() const = 0;
  // The file's size in bytes, taken when it was opened.
  virtual uint64_t Size() const = 0;
  // Whether a read stopped short for another reason than the end of the file.
  virtual bool HasError() const = 0;

  bool ReadExactly(void* buffer, size_t byteCount) { return Read(buffer, byteCount) == byteCount; }
  // Bytes from `position` to the end of the file.
  uint64_t BytesFrom(uint64_t position) const {
    const uint64_t size = Size();
    return position < size ? size - position : 0;
  }
};

// The reading and seeking of both sides: small reads (the headers and chunk
// walks of the formats) are served from a read-ahead buffer, and a seek within
// it costs nothing; large reads go straight to the caller's buffer. The sides
// supply a positioned read of the file.
class ReadAheadSource : public ByteSource {
 public:
  size_t Read(void* buffer, size_t byteCount) override;
  bool Seek(uint64_t position) override;
  uint64_t Tell() const override { return bufferStart + bufferOffset; }
  uint64_t Size() const override { return size; }
  bool HasError() const override { return failed; }

 protected:
  // Up to byteCount bytes of the file from `position`; fewer only at its end
  // or when reading failed (then `failed` is set).
  virtual size_t ReadAt(uint64_t position, unsigned char* out, size_t byteCount) = 0;

  uint64_t size = 0;
  bool failed = false;

 private:
  static constexpr size_t kReadAhead = 4096;
  size_t TakeBuffered(unsigned char* out, size_t byteCount);

  // readAhead holds the file's bytes from bufferStart on; the next read
  // starts at bufferStart + bufferOffset.
  unsigned char readAhead[kReadAhead];
  uint64_t bufferStart = 0;
  size_t bufferedBytes = 0;
  size_t bufferOffset = 0;
};

// A file being written. Nothing appears under the file's name until Commit
// succeeds; a sink destroyed without it leaves the name as it was.
class ByteSink {
 public:
  virtual ~ByteSink() = default;
  virtual bool Write(const void* buffer, size_t byteCount) = 0;
  // The file is whole: give it its name. False when that failed (and then
  // nothing is left behind).
  virtual bool Commit() = 0;
};

// Null when the file cannot be opened. A name without a scheme is tried on
// the host first, then, like every URL of the bwf API, through bwfOpen.
std::unique_ptr<ByteSource> OpenByteSource(const char* name);

// Null when the file cannot be created. A host name (a plain URL, or a name
// without a scheme whose directory the host has) is written beside its target
// and renamed over it; a name in the virtual tree becomes a new entry of a
// writable mount (an existing entry is never replaced).
std::unique_ptr<ByteSink> OpenByteSink(const char* name);

// The two kinds, for the selection above and for tests.
std::unique_ptr<ByteSource> OpenHostSource(const char* hostPath);
std::unique_ptr<ByteSource> OpenTreeSource(const char* url);
std::unique_ptr<ByteSink> OpenHostSink(const char* hostPath);
std::unique_ptr<ByteSink> OpenTreeSink(const char* url);

}  // namespace internal
}  // namespace bw

#endif
