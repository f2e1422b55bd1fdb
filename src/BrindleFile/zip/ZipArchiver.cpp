// The zip archiver's row of the archiver table: a zip is recognised by its
// end-of-central-directory record; mounting one starts from a ZipArchive on
// the host file.
#include <cstdio>
#include <memory>

#include "BrindleFile/URLInfo.h"
#include "BrindleFile/zip/ZipArchive.h"
#include "BrindleFile/zip/ZipCatalog.h"
#include "foundation/Diagnostics.h"

namespace bw {
namespace internal {
namespace zip {

namespace {

// Reads the host stream the mount code opened.
class StreamSource : public ZipSource {
 public:
  explicit StreamSource(std::FILE* stream) : Stream(stream) {
    if (std::fseek(Stream, 0, SEEK_END) == 0) {
      long end = std::ftell(Stream);
      Bytes = end > 0 ? static_cast<std::uint64_t>(end) : 0;
    }
  }
  std::uint64_t Size() const override { return Bytes; }
  bool ReadAt(void* buffer, std::size_t length, std::uint64_t offset) override {
    return std::fseek(Stream, static_cast<long>(offset), SEEK_SET) == 0 &&
           std::fread(buffer, 1, length, Stream) == length;
  }

 private:
  std::FILE* Stream;
  std::uint64_t Bytes = 0;
};

}  // namespace

bool Recognises(std::FILE* host) {
  StreamSource source(host);
  return HasEndRecord(source);
}

VFSInterface* Create(const URLInfo& source) {
  URLInfo location;
  location.CopyFrom(source);
  location.MakeAbsolute();
  location.MakeOwnCopy();
  location.ToNative(true);
  std::unique_ptr<ZipSource> bytes = OpenFileSource(location.Path ? location.Path : "");
  if (!bytes) Throw<EAccessFailure>("Could not open the zip archive");
  return new ZipArchive(std::move(bytes));
}

}  // namespace zip
}  // namespace internal
}  // namespace bw
