// The host side of the byte seam: a stdio stream to read from, and a file
// written under a temporary name beside its target and renamed over it once
// it is whole, so a failed save leaves the target as it was.
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <string>

#include "platform/host/HostReplace.h"
#include "sample/SampleStream.h"

namespace bw {
namespace internal {

namespace {

// Unbuffered: the read-ahead of the base serves the small reads, and large
// reads go from the file straight into the caller's buffer.
class HostSource : public ReadAheadSource {
 public:
  // `fileSize` as fstat gave it when the file was opened.
  HostSource(std::FILE* stream, uint64_t fileSize) : stream(stream) {
    std::setvbuf(stream, nullptr, _IONBF, 0);
    size = fileSize;
  }
  ~HostSource() override { std::fclose(stream); }
  HostSource(const HostSource&) = delete;
  HostSource& operator=(const HostSource&) = delete;

 private:
  size_t ReadAt(uint64_t position, unsigned char* out, size_t byteCount) override {
    if (position != streamPosition) {
      if (fseeko(stream, static_cast<off_t>(position), SEEK_SET) != 0) {
        failed = true;
        return 0;
      }
      streamPosition = position;
    }
    const size_t got = std::fread(out, 1, byteCount, stream);
    streamPosition += got;
    if (got < byteCount && std::ferror(stream) != 0) failed = true;
    return got;
  }

  std::FILE* stream;
  uint64_t streamPosition = 0;
};

class HostSink : public ByteSink {
 public:
  HostSink(std::FILE* stream, std::string temporaryPath, std::string finalPath)
      : stream(stream), temporaryPath(std::move(temporaryPath)), finalPath(std::move(finalPath)) {}
  ~HostSink() override {
    if (stream != nullptr) std::fclose(stream);
    if (!committed && !temporaryPath.empty()) RemoveHostFile(temporaryPath);
  }
  HostSink(const HostSink&) = delete;
  HostSink& operator=(const HostSink&) = delete;

  bool Write(const void* buffer, size_t byteCount) override {
    return stream != nullptr && std::fwrite(buffer, 1, byteCount, stream) == byteCount;
  }

  bool Commit() override {
    if (stream == nullptr) return false;
    // The last buffered block goes out in fclose: a full disk shows only there.
    const bool flushed = std::fflush(stream) == 0 && std::ferror(stream) == 0;
    const bool closed = std::fclose(stream) == 0;
    stream = nullptr;
    if (!flushed || !closed) return false;
    if (temporaryPath.empty()) return committed = true;
    committed = ReplaceHostFile(temporaryPath, finalPath);
    return committed;
  }

 private:
  std::FILE* stream;
  std::string temporaryPath;  // empty when the target is written in place
  std::string finalPath;
  bool committed = false;
};

}  // namespace

std::unique_ptr<ByteSource> OpenHostSource(const char* hostPath) {
  std::FILE* stream = std::fopen(hostPath, "rb");
  if (stream == nullptr) return nullptr;
  // The host opens a directory for reading too; it holds no sound.
  struct stat status;
  const bool known = fstat(fileno(stream), &status) == 0;
  if (known && S_ISDIR(status.st_mode)) {
    std::fclose(stream);
    errno = EISDIR;
    return nullptr;
  }
  const uint64_t size = known && status.st_size > 0 ? static_cast<uint64_t>(status.st_size) : 0;
  return std::unique_ptr<ByteSource>(new HostSource(stream, size));
}

std::unique_ptr<ByteSink> OpenHostSink(const char* hostPath) {
  const std::string target(hostPath);
  if (IsSpecialHostFile(target)) {
    std::FILE* stream = std::fopen(hostPath, "wb");
    if (stream == nullptr) return nullptr;
    return std::unique_ptr<ByteSink>(new HostSink(stream, std::string(), target));
  }
  std::string temporaryPath;
  std::string finalPath;
  std::FILE* stream = CreateFileBeside(target, temporaryPath, finalPath);
  if (stream == nullptr) return nullptr;
  return std::unique_ptr<ByteSink>(new HostSink(stream, temporaryPath, finalPath));
}

}  // namespace internal
}  // namespace bw
