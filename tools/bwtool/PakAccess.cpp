// Reaching pak archives through the bwf API (see PakAccess.h).
#include "PakAccess.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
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

// Built byte by byte, so the result does not depend on the host's byte order. Each byte is widened
// before its shift, which keeps a high last byte from running into a sign bit.
uint32_t LittleEndian32(const unsigned char* bytes) {
  return static_cast<uint32_t>(bytes[0]) | static_cast<uint32_t>(bytes[1]) << 8 |
         static_cast<uint32_t>(bytes[2]) << 16 | static_cast<uint32_t>(bytes[3]) << 24;
}

// The text ends at the first zero byte, or at `size` when it fills the whole field and has no
// terminator.
std::string FixedText(const unsigned char* bytes, size_t size) {
  size_t length = 0;
  while (length < size && bytes[length] != 0) ++length;
  return std::string(reinterpret_cast<const char*>(bytes), length);
}

// Lets a unique_ptr close the stream on every way out, including the many throws in
// ReadPakHeaderOrFail.
struct StreamCloser {
  void operator()(bwfFILE* stream) const { bwfClose(stream); }
};

struct ListingCloser {
  void operator()(bwfDIR* listing) const { bwfCloseDir(listing); }
};

// A bwfStatInfo whose owned name (plain entries) is released with it.
struct StatRecord {
  // Value-initialised so that the destructor finds no name to release when bwfStat fails without
  // filling the record.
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

// Appends the entries of one directory, then descends into its subdirectories. `path` is "" for
// the root, so that children become "/a" and not "//a"; messages show "/" in its place. The order
// of the result is left to the caller.
void ListDirectory(const std::string& url, const std::string& path, int depth,
                   std::vector<TreeEntry>& entries) {
  RequireShallowUrl(url);
  if (depth > kMaximumUrlParts) throw ToolFailure("directory tree too deep: " + path);
  std::unique_ptr<bwfDIR, ListingCloser> listing(bwfOpenDir(url.c_str()));
  if (!listing) throw ToolFailure("cannot list " + (path.empty() ? std::string("/") : path));
  std::vector<TreeEntry> directories;
  while (bwfStatInfo* record = bwfReadDir(listing.get())) {
    // A missing name becomes "", which RequireSafeName then refuses.
    const std::string name = record->Name ? record->Name : "";
    RequireSafeName(name, path.empty() ? "/" : path);
    TreeEntry entry;
    entry.path = path + "/" + name;
    entry.directory = record->Type == 2;
    entry.mode = record->Mode;
    entry.size = entry.directory ? 0 : record->Size;
    // Going through unsigned keeps a time with the top bit set positive where long has 64 bits.
    entry.mtime = static_cast<long>(static_cast<unsigned>(record->MTime));
    entries.push_back(entry);
    if (entry.directory) directories.push_back(entry);
  }
  // Closed before descending, so only one listing is open at a time however deep the tree is.
  listing.reset();
  for (const TreeEntry& directory : directories) {
    // RequireSafeName has ruled out "/" inside names, so the last path part is the complete entry
    // name.
    ListDirectory(url + "/" + LastPathPart(directory.path), directory.path, depth + 1, entries);
  }
}

// A walk of a host tree with POSIX calls: only they tell links, FIFOs and
// sockets apart, and a host path may be deeper than a library URL can be.
class HostWalk {
 public:
  // The walk appends to the caller's vector through a reference, so that vector must outlive it.
  HostWalk(const HostWalkOptions& options, const HostFileId& skip, std::vector<TreeEntry>& entries)
      : options_(options), skip_(skip), entries_(entries) {}

  // Reads one directory and hands each name to Entry, which calls back here for subdirectories.
  // `path` is the place in the archive: "" has depth 0 and "/a/b" depth 2. A directory at depth 30
  // is refused even when empty, so entries reach depth 30 at most; with the two parts of the
  // default mount point that makes 32.
  void Directory(const std::string& hostPath, const std::string& path, const struct stat& self) {
    // The archive's own URLs (mount point and path) are at most 32 parts.
    if (Depth(path) >= kMaximumUrlParts - 2) {
      throw ToolFailure("directory tree too deep for a pak archive (at most " +
                        std::to_string(kMaximumUrlParts - 2) + " levels): " + hostPath);
    }
    std::unique_ptr<DIR, int (*)(DIR*)> listing(opendir(hostPath.c_str()), closedir);
    if (!listing) {
      throw ToolFailure("cannot read directory " + hostPath + ": " + std::strerror(errno));
    }
    // Pushed before the entries are visited, so a link to this very directory is recognised too.
    // The pop at the end leaves only the current chain, so a link to a sibling directory is not
    // taken for a loop.
    ancestors_.push_back(HostFileIdOf(hostPath, self));
    std::vector<std::string> names;
    // readdir returns null both at the end and on an error; only errno tells them apart, so it
    // must be zero beforehand.
    errno = 0;
    while (struct dirent* item = readdir(listing.get())) {
      const std::string name = item->d_name;
      if (name != "." && name != "..") names.push_back(name);
    }
    if (errno != 0) {
      throw ToolFailure("cannot read directory " + hostPath + ": " + std::strerror(errno));
    }
    // All names are collected by now, so the handle is released before recursing and deep trees do
    // not pile up open directories.
    listing.reset();
    for (const std::string& name : names) Entry(hostPath + "/" + name, path + "/" + name);
    ancestors_.pop_back();
  }

 private:
  static int Depth(const std::string& path) {
    return static_cast<int>(std::count(path.begin(), path.end(), '/'));
  }

  // Under strict this throws; otherwise it warns and returns, so the caller must leave the entry
  // itself.
  void Skip(const std::string& hostPath, const std::string& why) {
    if (options_.strict) throw ToolFailure("refused (--strict): " + hostPath + ": " + why);
    std::fprintf(stderr, "bwtool: warning: skipping %s: %s\n", hostPath.c_str(), why.c_str());
  }

  // An id that is not known matches nothing, so a loop through such a directory goes unnoticed
  // here and ends at the depth limit instead.
  bool IsAncestor(const HostFileId& id) const {
    return std::find(ancestors_.begin(), ancestors_.end(), id) != ancestors_.end();
  }

  void Entry(const std::string& hostPath, const std::string& path) {
    struct stat info;
    // lstat describes the link itself; stat would hide that the entry is a link.
    if (::lstat(hostPath.c_str(), &info) != 0) {
      throw ToolFailure("cannot read " + hostPath + ": " + std::strerror(errno));
    }
    if (S_ISLNK(info.st_mode)) {
      if (!options_.followLinks) {
        Skip(hostPath, "symbolic link (not stored; --follow-links stores what it points at)");
        return;
      }
      // This overwrites `info` with the target's data, so all the checks below, and the stored
      // size and time, are those of the target.
      if (::stat(hostPath.c_str(), &info) != 0) {
        Skip(hostPath, errno == ELOOP ? "symbolic link loop" : "dangling symbolic link");
        return;
      }
      // Only a link can lead back up, for example "/a/b/up" pointing at "/a"; without this check
      // the walk would repeat the tree until the depth limit threw.
      if (S_ISDIR(info.st_mode) && IsAncestor(HostFileIdOf(hostPath, info))) {
        Skip(hostPath, "symbolic link loop (it leads back to a directory that holds it)");
        return;
      }
    }
    // Compared by file id and not by path, so the file is found under another spelling or hard
    // link as well. It is left out without a warning, and does not fail a strict walk.
    if (skip_.known && S_ISREG(info.st_mode) && HostFileIdOf(hostPath, info) == skip_) return;
    if (!S_ISREG(info.st_mode) && !S_ISDIR(info.st_mode)) {
      Skip(hostPath, S_ISFIFO(info.st_mode)   ? "a FIFO, not a regular file"
                     : S_ISSOCK(info.st_mode) ? "a socket, not a regular file"
                                              : "a device, not a regular file");
      return;
    }
    TreeEntry entry;
    entry.path = path;
    entry.hostPath = hostPath;
    entry.directory = S_ISDIR(info.st_mode);
    entry.mode = entry.directory ? 28 : 12;
    entry.size = entry.directory ? 0 : static_cast<long>(info.st_size);
    entry.mtime = static_cast<long>(info.st_mtime);
    // A directory is recorded before its contents, so an empty one still gets its entry.
    entries_.push_back(entry);
    if (entry.directory) Directory(hostPath, path, info);
  }

  HostWalkOptions options_;
  HostFileId skip_;
  std::vector<TreeEntry>& entries_;
  // Ids of the directories from the start of the walk down to the one being visited, outermost
  // first.
  std::vector<HostFileId> ancestors_;
};

// A directory comes before everything in it, because its path is a prefix of theirs. Its contents
// need not follow directly: "/a-b" sorts between "/a" and "/a/b", as '-' is less than '/'.
void SortByPath(std::vector<TreeEntry>& entries) {
  // std::string compares its chars as unsigned bytes.
  std::sort(entries.begin(), entries.end(),
            [](const TreeEntry& a, const TreeEntry& b) { return a.path < b.path; });
}

// Returns 0 when bwfStat fails, for whatever reason; 2 is a directory.
int StatType(const std::string& url) {
  StatRecord record;
  if (bwfStat(url.c_str(), &record.info) != 0) return 0;
  return record.info.Type;
}

// -1 marks failure, since 0 is a valid size and is also what directories report.
long StatSize(const std::string& url) {
  StatRecord record;
  if (bwfStat(url.c_str(), &record.info) != 0) return -1;
  return record.info.Type == 2 ? 0 : record.info.Size;
}

}  // namespace

// Checks the host file, then the header fields in turn, and throws at the first problem with a
// message of its own. MountedArchive calls this before mounting, because a failed bwfMount is
// reported there with one general message.
PakHeaderValues ReadPakHeaderOrFail(const std::string& archivePath) {
  struct stat hostInfo;
  if (::stat(archivePath.c_str(), &hostInfo) != 0) {
    throw ToolFailure("cannot open " + archivePath + ": " + std::strerror(errno));
  }
  if (!S_ISREG(hostInfo.st_mode)) throw ToolFailure("cannot open " + archivePath + ": not a file");
  std::unique_ptr<bwfFILE, StreamCloser> stream(bwfOpen(PlainUrl(archivePath).c_str(), "rb"));
  if (!stream) throw ToolFailure("cannot open " + archivePath);
  unsigned char header[kHeaderBytes];
  // With an element size of 1 the result counts bytes. Fewer than 109 means no complete main
  // header; 109 to 112 gets through to the extended header check, which refuses it.
  const size_t got = bwfRead(header, 1, sizeof header, stream.get());
  const std::string refused = "cannot read " + archivePath + ": ";
  if (got < 109) throw ToolFailure(refused + "Reading PakArchive header failed (file too small)");
  if (std::memcmp(header, "BPakArch", 8) != 0) {
    throw ToolFailure(refused + "Reading PakArchive header failed (not a pak archive)");
  }
  PakHeaderValues values;
  // The explicit signed char gives the same reading on hosts where plain char is unsigned: 0xFF is
  // -1.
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
  // Added in 64 bits, since 109 plus a 32-bit size near its maximum would wrap to a small number
  // and pass the check below.
  const uint64_t dataStart = 109 + static_cast<uint64_t>(extendedHeaderSize);
  // The tree may start right where the data starts, as in an archive without data, but it must
  // begin before the end of the file.
  if (values.treeOffset < dataStart ||
      values.treeOffset >= static_cast<uint64_t>(hostInfo.st_size)) {
    throw ToolFailure(refused + "the header points outside the file (tree offset " +
                      std::to_string(values.treeOffset) + ")");
  }
  // Cannot go negative after the check above. An extended header size of 4 puts the data at 113,
  // so a tree offset of 1113 means 1000 bytes.
  values.dataSize = static_cast<uint32_t>(values.treeOffset - dataStart);
  return values;
}

// The path is made absolute first, because the header check, the source URL and later messages all
// use the stored form. An empty `mountPoint` selects the default one.
MountedArchive::MountedArchive(const std::string& archivePath, bool writable,
                               const std::string& mountPoint)
    : archivePath_(AbsoluteHostPath(archivePath)),
      mountPoint_(mountPoint.empty() ? kMountPoint : mountPoint) {
  ReadPakHeaderOrFail(archivePath_);
  const std::string source = "pak://" + UrlPath(archivePath_);
  RequireShallowUrl(source);
  if (bwfMount(source.c_str(), mountPoint_.c_str(), writable ? 1 : 0) != 0) {
    throw ToolFailure("cannot read " + archivePath +
                      ": the library could not mount it"
                      " (its directory tree is damaged or cannot be opened" +
                      std::string(writable ? " for writing" : "") + ")");
  }
  // Set only after the mount has succeeded. If the constructor throws earlier, the destructor does
  // not run and nothing is unmounted.
  mounted_ = true;
}

MountedArchive::~MountedArchive() {
  // The result is ignored because a destructor should not throw. A caller that needs to know
  // whether changes were written has to call Unmount first.
  if (mounted_) bwfUmount(mountPoint_.c_str(), 0);
}

std::string MountedArchive::Url(const std::string& archivePath) const {
  // The root adds nothing, so the URL is the mount point without a trailing slash. Any other path
  // must begin with "/", as NormalizeArchivePath makes it.
  std::string url = "pak://" + mountPoint_ + (archivePath == "/" ? "" : archivePath);
  RequireShallowUrl(url);
  return url;
}

std::vector<TreeEntry> MountedArchive::ListTree() const {
  std::vector<TreeEntry> entries;
  ListDirectory(Url("/"), "", 0, entries);
  SortByPath(entries);
  return entries;
}

int MountedArchive::EntryType(const std::string& archivePath) const {
  return StatType(Url(archivePath));
}

long MountedArchive::EntrySize(const std::string& archivePath) const {
  return StatSize(Url(archivePath));
}

// A second call does nothing. After a failure mounted_ stays true, so the destructor tries to
// unmount once more.
void MountedArchive::Unmount() {
  if (!mounted_) return;
  if (bwfUmount(mountPoint_.c_str(), 0) != 0) {
    throw ToolFailure("the library could not write " + archivePath_ + " back");
  }
  mounted_ = false;
}

std::vector<TreeEntry> ListHostTree(const std::string& hostDirectory, const std::string& skipPath,
                                    const HostWalkOptions& options) {
  // Looked up once, before the walk. An empty or unreadable `skipPath` gives an id that is not
  // known, and then nothing is skipped.
  const HostFileId skip = skipPath.empty() ? HostFileId() : HostFileIdOf(skipPath);
  struct stat root;
  // stat follows links, so a starting directory that is itself a link is walked even when links
  // inside the tree are not followed.
  if (::stat(hostDirectory.c_str(), &root) != 0) {
    throw ToolFailure("cannot read " + hostDirectory + ": " + std::strerror(errno));
  }
  std::vector<TreeEntry> entries;
  // The root is passed as "", gets no entry of its own, and its children become "/name".
  HostWalk(options, skip, entries).Directory(hostDirectory, "", root);
  SortByPath(entries);
  return entries;
}

// Follows links, so a dangling link gives 0 like a missing path. 1 covers everything that is not a
// directory, devices and FIFOs included.
int HostEntryType(const std::string& hostPath) {
  struct stat info;
  if (::stat(hostPath.c_str(), &info) != 0) return 0;
  return S_ISDIR(info.st_mode) ? 2 : 1;
}

// Keeps a name on one line when shown. The backslash is doubled so that a name with a real newline
// and one with a backslash and an "n" look different. Bytes from 0x80 up pass unchanged, so UTF-8
// names stay readable.
std::string EscapedName(const std::string& name) {
  std::string shown;
  for (const char character : name) {
    const unsigned char byte = static_cast<unsigned char>(character);
    switch (byte) {
      case '\\':
        shown += "\\\\";
        break;
      case '\n':
        shown += "\\n";
        break;
      case '\t':
        shown += "\\t";
        break;
      case '\r':
        shown += "\\r";
        break;
      default:
        if (byte < 0x20 || byte == 0x7f) {
          // Room for the backslash, the "x", two hex digits and the terminator, as in "\x1b".
          char escape[5];
          std::snprintf(escape, sizeof escape, "\\x%02x", byte);
          shown += escape;
        } else {
          shown += character;
        }
    }
  }
  return shown;
}

// These codes belong to copying alone: -2 means something else in MkdirFailureMeaning and
// CreatePakFailureMeaning, so a code must go to the function for the call that returned it.
std::string CopyFailureMeaning(int code) {
  switch (code) {
    case -1:
      return "the source does not exist";
    case -2:
      return "the source is neither a file nor a directory";
    case -10:
      return "the target exists already, or the source could not be opened";
    case -11:
      return "the target could not be opened for writing";
    case -12:
      return "out of memory";
    case -13:
      return "the target exists already or cannot be written";
    case -20:
      return "the source could not be opened for reading";
    case -21:
      return "the archive is not writable";
    case -22:
      return "writing failed part-way (disk full, or a size limit of the archive)";
    case -14:
      return "the file is larger than the 2147483647 bytes an archive entry can hold";
    case -23:
      // 4294967295 is the largest 32-bit value, the same width as the tree offset in the header.
      return "the file would take the archive past the 4294967295 bytes (4 GiB) it can address";
    default:
      return "the copy failed (code " + std::to_string(code) + ")";
  }
}

std::string MkdirFailureMeaning(int code) {
  switch (code) {
    case -1:
      return "the host refused to create it";
    case -2:
    case -3:
      return "out of memory";
    case -5:
      return "its parent directory does not exist";
    case -6:
    case -8:
      return "its parent directory is not writable";
    case -13:
      return "an entry of that name exists already";
    default:
      // The number is kept in the text so that an unlisted code can still be told from others.
      return "it could not be created (code " + std::to_string(code) + ")";
  }
}

std::string CreatePakFailureMeaning(int code) {
  switch (code) {
    case -2:
      return "out of memory";
    case -3:
      return "the archive file could not be created or written";
    default:
      return "the archive could not be created (code " + std::to_string(code) + ")";
  }
}

}  // namespace bwtool
