// Which side of the byte seam a name goes to. A plain host name is read and
// written exactly as the host's stdio would; every other URL the bwf API
// takes reaches the virtual tree.
#include "sample/SampleStream.h"

#include <cerrno>
#include <cstring>
#include <new>
#include <string>

#include "BrindleFile/URLInfo.h"

namespace bw {
namespace internal {

namespace {

bool HasScheme(const char* name) {
  const char* colon = std::strstr(name, "://");
  if (colon == nullptr) return false;
  for (const char* letter = name; letter < colon; ++letter) {
    if (!((*letter >= 'a' && *letter <= 'z') || (*letter >= 'A' && *letter <= 'Z'))) return false;
  }
  return colon > name;
}

// The host path a plain or file URL names.
std::string NativePathOf(const char* url) {
  URLInfo location(url);
  location.ToNative(false);
  return std::string(location.Path ? location.Path : "",
                     static_cast<size_t>(location.PathTextLength()));
}

}  // namespace

size_t ReadAheadSource::TakeBuffered(unsigned char* out, size_t byteCount) {
  const size_t available = bufferedBytes - bufferOffset;
  const size_t taken = byteCount < available ? byteCount : available;
  if (taken != 0) std::memcpy(out, readAhead + bufferOffset, taken);
  bufferOffset += taken;
  return taken;
}

size_t ReadAheadSource::Read(void* buffer, size_t byteCount) {
  unsigned char* out = static_cast<unsigned char*>(buffer);
  size_t done = TakeBuffered(out, byteCount);
  if (done == byteCount) return done;
  const uint64_t position = bufferStart + bufferOffset;
  if (position >= size) return done;
  if (byteCount - done < kReadAhead) {
    bufferStart = position;
    bufferOffset = 0;
    bufferedBytes = ReadAt(position, readAhead, kReadAhead);
    return done + TakeBuffered(out + done, byteCount - done);
  }
  const size_t got = ReadAt(position, out + done, byteCount - done);
  bufferStart = position + got;
  bufferedBytes = 0;
  bufferOffset = 0;
  return done + got;
}

// A position past the end is taken as the host's streams take it: reads
// there find nothing (a tree stream would refuse the seek itself).
bool ReadAheadSource::Seek(uint64_t position) {
  if (position >= bufferStart && position <= bufferStart + bufferedBytes) {
    bufferOffset = static_cast<size_t>(position - bufferStart);
  } else {
    bufferStart = position;
    bufferedBytes = 0;
    bufferOffset = 0;
  }
  return true;
}

std::unique_ptr<ByteSource> OpenByteSource(const char* name) {
  if (!HasScheme(name)) {
    std::unique_ptr<ByteSource> host = OpenHostSource(name);
    if (host) return host;
  }
  return OpenTreeSource(name);
}

std::unique_ptr<ByteSink> OpenByteSink(const char* name) {
  try {
    if (!HasScheme(name)) {
      errno = 0;
      std::unique_ptr<ByteSink> host = OpenHostSink(name);
      // Only a name whose directory the host lacks may name the tree.
      if (host || errno != ENOENT) return host;
      return OpenTreeSink(name);
    }
    URLInfo location(name);
    switch (location.FSType) {
      case kFSTypePlain:
        return OpenHostSink(NativePathOf(name).c_str());
      case kFSTypeFile: {
        errno = 0;
        std::unique_ptr<ByteSink> host = OpenHostSink(NativePathOf(name).c_str());
        if (host || errno != ENOENT) return host;
        return OpenTreeSink(name);
      }
      case kFSTypePak:
      case kFSTypeVirt:
        return OpenTreeSink(name);
      default:
        return nullptr;
    }
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}

}  // namespace internal
}  // namespace bw
