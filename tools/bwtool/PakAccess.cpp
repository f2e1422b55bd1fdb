// Reaching pak archives through the bwf API (see PakAccess.h).
#include "PakAccess.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>

#include "HostPaths.h"
#include "ToolErrors.h"
#include "brindlewick/file.h"

namespace bwtool {

namespace {

// Where the tool hangs the archive in the virtual tree: a name no host
// directory on the way to the current directory is likely to share.
const char kMountPoint[] = "/.bwtool/archive";

constexpr size_t kHeaderBytes = 113;  // main header 109 + extended header 4

uint32_t LittleEndian32(const unsigned char* bytes) {
  return static_cast<uint32_t>(bytes[0]) | static_cast<uint32_t>(bytes[1]) << 8 |
         static_cast<uint32_t>(bytes[2]) << 16 | static_cast<uint32_t>(bytes[3]) << 24;
}

std::string FixedText(const unsigned char* bytes, size_t size) {
  size_t length = 0;
  while (length < size && bytes[length] != 0) ++length;
  return std::string(reinterpret_cast<const char*>(bytes), length);
}

struct StreamCloser {
  void operator()(bwfFILE* stream) const { bwfClose(stream); }
};

struct ListingCloser {
  void operator()(bwfDIR* listing) const { bwfCloseDir(listing); }
};

// A bwfStatInfo whose owned name (plain entries) is released with it.
struct StatRecord {
  bwfStatInfo info{};
  ~StatRecord() {
    if (info.NameOwned) ::operator delete(info.Name);
  }
};

// An entry name read from an archive becomes part of host paths on
// extraction, so one that could leave its directory is refused outright.
void RequireSafeName(const std::string& name, const std::string& directory) {
  if (name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos) {
    throw ToolFailure("unsafe entry name '" + name + "' in " + directory);
  }
}

void ListDirectory(const std::string& url, const std::string& path, bool fromArchive, int depth,
                   const struct stat* skip, std::vector<TreeEntry>& entries) {
  RequireShallowUrl(url);
  if (depth > kMaximumUrlParts) throw ToolFailure("directory tree too deep: " + path);
  // A host listing of a directory it may not read is just empty; say so
  // instead of leaving its contents out.
  if (!fromArchive) {
    const std::string hostPath = url.substr(std::strlen("plain://"));
    if (access(hostPath.c_str(), R_OK | X_OK) != 0) {
      throw ToolFailure("cannot read directory " + hostPath + ": " + std::strerror(errno));
    }
  }
  std::unique_ptr<bwfDIR, ListingCloser> listing(bwfOpenDir(url.c_str()));
  if (!listing) throw ToolFailure("cannot list " + (path.empty() ? std::string("/") : path));
  std::vector<TreeEntry> directories;
  while (bwfStatInfo* record = bwfReadDir(listing.get())) {
    const std::string name = record->Name ? record->Name : "";
    if (!fromArchive && (name == "." || name == "..")) continue;
    RequireSafeName(name, path.empty() ? "/" : path);
    TreeEntry entry;
    entry.path = path + "/" + name;
    entry.directory = record->Type == 2;
    entry.mode = record->Mode;
    entry.size = entry.directory ? 0 : record->Size;
    if (!fromArchive) {
      // A device or a pipe would block the copy for ever; only regular
      // files and directories are packed.
      struct stat info;
      const std::string hostPath = url.substr(std::strlen("plain://")) + "/" + name;
      if (::stat(hostPath.c_str(), &info) != 0) {
        throw ToolFailure("cannot read " + hostPath + ": " + std::strerror(errno));
      }
      if (!S_ISREG(info.st_mode) && !S_ISDIR(info.st_mode)) {
        throw ToolFailure("cannot pack " + hostPath + ": not a regular file or directory");
      }
      if (skip && info.st_dev == skip->st_dev && info.st_ino == skip->st_ino) continue;
    }
    entries.push_back(entry);
    if (entry.directory) directories.push_back(entry);
  }
  listing.reset();
  for (const TreeEntry& directory : directories) {
    ListDirectory(url + "/" + LastPathPart(directory.path), directory.path, fromArchive, depth + 1,
                  skip, entries);
  }
}

void SortByPath(std::vector<TreeEntry>& entries) {
  // std::string compares its chars as unsigned bytes.
  std::sort(entries.begin(), entries.end(),
            [](const TreeEntry& a, const TreeEntry& b) { return a.path < b.path; });
}

int StatType(const std::string& url) {
  StatRecord record;
  if (bwfStat(url.c_str(), &record.info) != 0) return 0;
  return record.info.Type;
}

long StatSize(const std::string& url) {
  StatRecord record;
  if (bwfStat(url.c_str(), &record.info) != 0) return -1;
  return record.info.Type == 2 ? 0 : record.info.Size;
}

}  // namespace

PakHeaderValues ReadPakHeaderOrFail(const std::string& archivePath) {
  struct stat hostInfo;
  if (::stat(archivePath.c_str(), &hostInfo) != 0) {
    throw ToolFailure("cannot open " + archivePath + ": " + std::strerror(errno));
  }
  if (!S_ISREG(hostInfo.st_mode)) throw ToolFailure("cannot open " + archivePath + ": not a file");
  std::unique_ptr<bwfFILE, StreamCloser> stream(bwfOpen(PlainUrl(archivePath).c_str(), "rb"));
  if (!stream) throw ToolFailure("cannot open " + archivePath);
  unsigned char header[kHeaderBytes];
  const size_t got = bwfRead(header, 1, sizeof header, stream.get());
  const std::string refused = "cannot read " + archivePath + ": ";
  if (got < 109) throw ToolFailure(refused + "Reading PakArchive header failed (file too small)");
  if (std::memcmp(header, "BPakArch", 8) != 0) {
    throw ToolFailure(refused + "Reading PakArchive header failed (not a pak archive)");
  }
  PakHeaderValues values;
  values.format = static_cast<signed char>(header[8]);
  values.major = static_cast<signed char>(header[11]);
  values.minor = static_cast<signed char>(header[12]);
  values.game = FixedText(header + 13, 32);
  values.vendor = FixedText(header + 45, 32);
  values.user1 = LittleEndian32(header + 77);
  values.user2 = LittleEndian32(header + 81);
  values.created = LittleEndian32(header + 85);
  values.treeOffset = LittleEndian32(header + 93);
  const uint32_t extendedHeaderSize = LittleEndian32(header + 101);
  // The order of the library's own checks: versions, then the format.
  if (values.major > 0 || values.minor > 0) {
    throw ToolFailure(refused + "PakArchive needs higher Brindlewick version");
  }
  if (values.format != 0) throw ToolFailure(refused + "PakArchive format not supported yet");
  if (got < kHeaderBytes || std::memcmp(header + 109, "xhdr", 4) != 0) {
    throw ToolFailure(refused + "Reading PakArchive header failed (extended header missing)");
  }
  const uint64_t dataStart = 109 + static_cast<uint64_t>(extendedHeaderSize);
  if (values.treeOffset < dataStart ||
      values.treeOffset >= static_cast<uint64_t>(hostInfo.st_size)) {
    throw ToolFailure(refused + "the header points outside the file (tree offset " +
                      std::to_string(values.treeOffset) + ")");
  }
  values.dataSize = static_cast<uint32_t>(values.treeOffset - dataStart);
  return values;
}

MountedArchive::MountedArchive(const std::string& archivePath, bool writable,
                               const std::string& mountPoint)
    : archivePath_(AbsoluteHostPath(archivePath)),
      mountPoint_(mountPoint.empty() ? kMountPoint : mountPoint) {
  ReadPakHeaderOrFail(archivePath_);
  const std::string source = "pak://" + archivePath_;
  RequireShallowUrl(source);
  if (bwfMount(source.c_str(), mountPoint_.c_str(), writable ? 1 : 0) != 0) {
    throw ToolFailure("cannot read " + archivePath +
                      ": the library could not mount it"
                      " (its directory tree is damaged or cannot be opened" +
                      std::string(writable ? " for writing" : "") + ")");
  }
  mounted_ = true;
}

MountedArchive::~MountedArchive() {
  if (mounted_) bwfUmount(mountPoint_.c_str(), 0);
}

std::string MountedArchive::Url(const std::string& archivePath) const {
  std::string url = "pak://" + mountPoint_ + (archivePath == "/" ? "" : archivePath);
  RequireShallowUrl(url);
  return url;
}

std::vector<TreeEntry> MountedArchive::ListTree() const {
  std::vector<TreeEntry> entries;
  ListDirectory(Url("/"), "", true, 0, nullptr, entries);
  SortByPath(entries);
  return entries;
}

int MountedArchive::EntryType(const std::string& archivePath) const {
  return StatType(Url(archivePath));
}

long MountedArchive::EntrySize(const std::string& archivePath) const {
  return StatSize(Url(archivePath));
}

void MountedArchive::Unmount() {
  if (!mounted_) return;
  if (bwfUmount(mountPoint_.c_str(), 0) != 0) {
    throw ToolFailure("the library could not write " + archivePath_ + " back");
  }
  mounted_ = false;
}

std::vector<TreeEntry> ListHostTree(const std::string& hostDirectory, const std::string& skipPath) {
  struct stat skip;
  const bool haveSkip = !skipPath.empty() && ::stat(skipPath.c_str(), &skip) == 0;
  std::vector<TreeEntry> entries;
  ListDirectory(PlainUrl(hostDirectory), "", false, 0, haveSkip ? &skip : nullptr, entries);
  SortByPath(entries);
  return entries;
}

int HostEntryType(const std::string& hostPath) { return StatType(PlainUrl(hostPath)); }

}  // namespace bwtool
