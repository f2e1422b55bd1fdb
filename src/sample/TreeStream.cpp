// The virtual-tree side of the byte seam: a bwf stream to read from (a file
// of a mounted archive, or any other URL bwfOpen takes), and a new entry of a
// writable mount to write to. The entry is made whole on the host first, in
// the temporary directory, and copied into the archive only then (bwfCopy
// creates the entry); an entry a failed copy left behind is removed again.
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <new>
#include <string>
#include <vector>

#include "BrindleFile/DirEntry.h"
#include "BrindleFile/FileGlobalData.h"
#include "BrindleFile/URLInfo.h"
#include "brindlewick/file.h"
#include "sample/SampleStream.h"

namespace bw {
namespace internal {

namespace {

class TreeSource : public ReadAheadSource {
 public:
  explicit TreeSource(bwfFILE* stream) : stream(stream) {
    if (stream->FS == kFSTypePlain && stream->HostStream != nullptr) {
      struct stat status;
      if (fstat(fileno(stream->HostStream), &status) == 0 && status.st_size > 0) {
        size = static_cast<uint64_t>(status.st_size);
      }
    } else if (stream->Size > 0) {
      size = static_cast<uint64_t>(stream->Size);
    }
  }
  ~TreeSource() override {
    // A stream whose close is refused would leave its record behind.
    if (bwfClose(stream) != 0 && stream->FS == kFSTypePlain) delete stream;
  }
  TreeSource(const TreeSource&) = delete;
  TreeSource& operator=(const TreeSource&) = delete;

 private:
  size_t ReadAt(uint64_t position, unsigned char* out, size_t byteCount) override {
    if (position != streamPosition) {
      if (position > 0x7FFFFFFFu ||
          bwfSeek(stream, static_cast<int32_t>(position), SEEK_SET) != 0) {
        failed = true;
        return 0;
      }
      streamPosition = position;
    }
    const size_t got = bwfRead(out, 1, byteCount, stream);
    streamPosition += got;
    // A tree stream notes EIO for a read at its end; only a short read
    // before the end is a failure.
    if (got < byteCount && bwfEof(stream) == 0) failed = true;
    return got;
  }

  bwfFILE* stream;
  uint64_t streamPosition = 0;
};

bool TreeEntryExists(const std::string& url) {
  bwfStatInfo info;
  std::memset(&info, 0, sizeof info);
  const bool exists = bwfStat(url.c_str(), &info) == 0;
  if (exists && info.NameOwned) ::operator delete(info.Name);
  return exists;
}

std::string ParentOf(const std::string& url) {
  const std::string::size_type slash = url.rfind('/');
  return slash == std::string::npos ? std::string() : url.substr(0, slash);
}

// Only a directory of a writable mount takes new entries.
bool IsWritableTreeDirectory(const std::string& url) {
  bwfStatInfo info;
  std::memset(&info, 0, sizeof info);
  if (bwfStat(url.c_str(), &info) != 0) return false;
  if (info.NameOwned) ::operator delete(info.Name);
  return info.Type == kEntryTypeDirectory && info.FSType != kFSTypePlain &&
         (info.Mode & bwfOM_write) != 0;
}

// Takes a file a failed copy left in the tree out again.
void RemoveTreeEntry(const std::string& url) {
  try {
    URLInfo location(url.c_str());
    Directory* start = FileGlobalData::Instance()->StartDirectory(location);
    File* file = start != nullptr ? start->FindFile(location) : nullptr;
    Directory* parent = file != nullptr ? file->GetParent() : nullptr;
    if (parent == nullptr || parent->Files == nullptr) return;
    if (parent->Files->Remove(file->GetName())) delete file;
  } catch (...) {
    // Nothing more can be done; the copy has already reported its failure.
  }
}

// A host path as a plain URL: "c:\\t\\x" is "plain:///c/t/x" on drive-letter
// hosts, a POSIX path stays as it is.
std::string PlainUrlOfHostPath(const std::string& hostPath) {
  URLInfo location(hostPath.c_str(), true, 0);
  location.ToVirtual();
  const std::string path =
      location.Path != nullptr ? std::string(location.Path, location.PathTextLength()) : "";
  return "plain://" +
         std::string(location.Absolute && (path.empty() || path[0] != '/') ? "/" : "") + path;
}

class TreeSink : public ByteSink {
 public:
  TreeSink(std::FILE* stream, std::string stagingPath, std::string targetUrl)
      : stream(stream), stagingPath(std::move(stagingPath)), targetUrl(std::move(targetUrl)) {}
  ~TreeSink() override {
    if (stream != nullptr) std::fclose(stream);
    unlink(stagingPath.c_str());
  }
  TreeSink(const TreeSink&) = delete;
  TreeSink& operator=(const TreeSink&) = delete;

  bool Write(const void* buffer, size_t byteCount) override {
    return stream != nullptr && std::fwrite(buffer, 1, byteCount, stream) == byteCount;
  }

  bool Commit() override {
    if (stream == nullptr) return false;
    const bool flushed = std::fflush(stream) == 0 && std::ferror(stream) == 0;
    const bool closed = std::fclose(stream) == 0;
    stream = nullptr;
    if (!flushed || !closed) return false;
    // Checked again: the entry may have appeared since the sink was opened.
    if (TreeEntryExists(targetUrl)) return false;
    std::string stagingUrl;
    try {
      stagingUrl = PlainUrlOfHostPath(stagingPath);
    } catch (const std::bad_alloc&) {
      return false;
    }
    if (bwfCopy(stagingUrl.c_str(), targetUrl.c_str(), 0) == 0) return true;
    if (TreeEntryExists(targetUrl)) RemoveTreeEntry(targetUrl);
    return false;
  }

 private:
  std::FILE* stream;
  std::string stagingPath;
  std::string targetUrl;
};

// bwfCopy creates archive entries only for a URL of the pak scheme.
std::string PakUrlOf(const char* url) {
  URLInfo location(url);
  if (location.FSType == kFSTypePak) return url;
  if (location.FSType != kFSTypeVirt && location.FSType != kFSTypeFile) return std::string();
  location.MakeAbsolute();
  location.ToVirtual();
  const std::string path(location.Path ? location.Path : "",
                         static_cast<size_t>(location.PathTextLength()));
  // The parsed path of an absolute URL may go without its leading '/'.
  return "pak://" + std::string(location.Absolute && (path.empty() || path[0] != '/') ? "/" : "") +
         path;
}

std::FILE* CreateStagingFile(std::string& path) {
  // TMPDIR, else the host's own (on Windows not /tmp, which is none of its).
  std::error_code unknown;
  const std::string hostTemporary = std::filesystem::temp_directory_path(unknown).string();
  const std::string base = unknown || hostTemporary.empty() ? "/tmp" : hostTemporary;
  std::string pattern = base + "/bw-save-XXXXXX";
  std::vector<char> buffer(pattern.begin(), pattern.end());
  buffer.push_back('\0');
  const int descriptor = mkstemp(buffer.data());
  if (descriptor < 0) return nullptr;
  std::FILE* stream = fdopen(descriptor, "wb");
  if (stream == nullptr) {
    close(descriptor);
    unlink(buffer.data());
    return nullptr;
  }
  path = buffer.data();
  return stream;
}

}  // namespace

std::unique_ptr<ByteSource> OpenTreeSource(const char* url) {
  bwfFILE* stream = bwfOpen(url, "rb");
  if (stream == nullptr) return nullptr;
  std::unique_ptr<ByteSource> source(new TreeSource(stream));
  // The host opens a directory for reading too; it holds no sound.
  struct stat status;
  if (stream->FS == kFSTypePlain && stream->HostStream != nullptr &&
      fstat(fileno(stream->HostStream), &status) == 0 && S_ISDIR(status.st_mode)) {
    return nullptr;
  }
  return source;
}

std::unique_ptr<ByteSink> OpenTreeSink(const char* url) {
  std::string target;
  try {
    target = PakUrlOf(url);
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
  if (target.empty() || TreeEntryExists(target) || !IsWritableTreeDirectory(ParentOf(target))) {
    return nullptr;
  }
  std::string stagingPath;
  std::FILE* stream = CreateStagingFile(stagingPath);
  if (stream == nullptr) return nullptr;
  return std::unique_ptr<ByteSink>(new TreeSink(stream, stagingPath, target));
}

}  // namespace internal
}  // namespace bw
