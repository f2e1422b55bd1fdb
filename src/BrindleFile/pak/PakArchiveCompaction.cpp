// Compaction: every writing mount leaves the tree it read behind as dead
// space (the header must point at a whole tree until the new one is on the
// disk). A compaction writes the live files and the tree into a new file
// beside the archive, makes it durable and renames it over the archive, so
// the file at the archive's name is at every moment the old archive or the
// new one, each whole. Also the exported bwfCompactPak.
#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>
#ifndef _WIN32
#include <sys/file.h>
#endif

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "BrindleFile/ExportGuard.h"
#include "BrindleFile/FileGlobalData.h"
#include "BrindleFile/pak/PakArchive.h"
#include "BrindleFile/pak/PakDirectory.h"
#include "BrindleFile/pak/PakFile.h"
#include "brindlewick/file.h"
#include "foundation/Diagnostics.h"
#include "platform/host/DirectorySearch.h"

namespace bw {
namespace internal {

namespace {

constexpr std::size_t kCopyBlock = 1 << 16;

// rename(), replacing an existing target on every host.
int RenameOver(const char* from, const char* to) {
#ifdef _WIN32
  return RenameReplacing(from, to);
#else
  return std::rename(from, to);
#endif
}

void CollectFiles(PakDirectory* directory, const PakArchive* archive,
                  std::vector<PakFile*>& files) {
  // The walks are owned here: a full vector may throw out of the loop.
  if (directory->FileTable != nullptr) {
    std::unique_ptr<Iterator<File>> walk(directory->FileTable->NewIterator());
    for (walk->Reset(); !walk->AtEnd(); walk->Next()) {
      PakFile* file = dynamic_cast<PakFile*>(walk->Get());
      if (file != nullptr && file->GetArchive() == archive) files.push_back(file);
    }
  }
  if (directory->DirTable != nullptr) {
    std::unique_ptr<Iterator<Directory>> walk(directory->DirTable->NewIterator());
    for (walk->Reset(); !walk->AtEnd(); walk->Next()) {
      PakDirectory* child = dynamic_cast<PakDirectory*>(walk->Get());
      if (child != nullptr && child->Archive == archive) CollectFiles(child, archive, files);
    }
  }
}

// The size of the DirBlock WriteBlock writes for directory, its subtree
// included; entries of other file systems cannot be written and add nothing.
std::uint64_t DirBlockBytes(const PakDirectory* directory, const PakArchive* archive) {
  using namespace pakformat;
  std::uint64_t nameLength = directory->GetNameLength();
  if (nameLength > kMaxNameLength) nameLength = 0;  // only a root: stored empty
  std::uint64_t bytes = kDirBlockFixedSize + nameLength + 2 * kTableHeaderSize;
  if (directory->FileTable != nullptr && directory->FileTable->GetSlots() != nullptr) {
    const auto* slots = directory->FileTable->GetSlots();
    for (std::uint32_t slot = 1; slot <= directory->FileTable->GetCapacity(); ++slot) {
      if (slots[slot].Empty) continue;
      const PakFile* file = dynamic_cast<const PakFile*>(slots[slot].Object);
      if (file != nullptr && file->GetArchive() == archive)
        bytes += kEntryHeaderSize + kFileBlockFixedSize + file->GetNameLength();
    }
  }
  if (directory->DirTable != nullptr && directory->DirTable->GetSlots() != nullptr) {
    const auto* slots = directory->DirTable->GetSlots();
    for (std::uint32_t slot = 1; slot <= directory->DirTable->GetCapacity(); ++slot) {
      if (slots[slot].Empty) continue;
      const PakDirectory* child = dynamic_cast<const PakDirectory*>(slots[slot].Object);
      if (child != nullptr && child->Archive == archive)
        bytes += kEntryHeaderSize + DirBlockBytes(child, archive);
    }
  }
  return bytes;
}

// The separators of the host's paths: Windows takes '\\' and '/'.
#ifdef _WIN32
constexpr char kSeparators[] = "\\/";
#else
constexpr char kSeparators[] = "/";
#endif

std::string ParentDirectory(const std::string& path) {
  const std::size_t slash = path.find_last_of(kSeparators);
  if (slash == std::string::npos) return ".";
  return slash == 0 ? std::string("/") : path.substr(0, slash);
}

bool SyncDirectory(const std::string& directory) {
#ifdef _WIN32
  // No directory to open there; the rename itself was written through.
  (void)directory;
  return true;
#else
  const int descriptor = open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (descriptor < 0) return false;
  const bool synced = fsync(descriptor) == 0;
  close(descriptor);
  return synced;
#endif
}

bool ReadAt(int descriptor, char* buffer, std::size_t size, std::uint64_t offset) {
  while (size > 0) {
    const ssize_t part = pread(descriptor, buffer, size, static_cast<off_t>(offset));
    if (part < 0 && errno == EINTR) continue;
    if (part <= 0) return false;
    buffer += part;
    size -= static_cast<std::size_t>(part);
    offset += static_cast<std::uint64_t>(part);
  }
  return true;
}

// The new file under construction, removed again unless it was renamed. It
// is locked until then, so a compaction in another process can tell it from
// one left by a compaction that was killed.
struct CompactionFile {
  std::string Path;
  std::FILE* Stream = nullptr;
  int Lock = -1;
  bool Renamed = false;
  ~CompactionFile() {
    if (Stream != nullptr) std::fclose(Stream);
    if (!Renamed && !Path.empty()) unlink(Path.c_str());
    if (Lock >= 0) close(Lock);
  }
};

// The temporary name of a compaction of the archive at path, before mkstemp
// replaces the six X's.
std::string CompactionPrefix(const std::string& path) {
  const std::size_t slash = path.find_last_of(kSeparators);
  return path.substr(0, slash + 1) + "." + path.substr(slash + 1) + ".compact-";
}

constexpr std::size_t kUniqueLength = 6;

// Exactly what mkstemp makes of the prefix: six letters or digits after it.
bool IsCompactionName(const std::string& name, const std::string& prefix) {
  if (name.size() != prefix.size() + kUniqueLength || name.compare(0, prefix.size(), prefix) != 0)
    return false;
  for (std::size_t at = prefix.size(); at < name.size(); ++at) {
    const char c = name[at];
    if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'))) return false;
  }
  return true;
}

#ifndef _WIN32
// Whether path still names the file open at descriptor.
// (A plain text: making a string here could fail with the file just made.)
bool StillNames(const char* path, int descriptor) {
  struct stat named;
  struct stat open;
  return lstat(path, &named) == 0 && fstat(descriptor, &open) == 0 && named.st_dev == open.st_dev &&
         named.st_ino == open.st_ino;
}
#endif

// Removes the temporary files that earlier compactions of this archive left
// when they were killed: those of its name pattern whose lock nobody holds.
// A live compaction holds its lock from before the file can be seen as
// unlocked-and-named until its rename. (On Windows an open file cannot be
// removed at all, which keeps a live one.)
void RemoveStaleCompactionFiles(const std::string& archivePath) {
  const std::string prefixPath = CompactionPrefix(archivePath);
  const std::size_t slash = prefixPath.find_last_of(kSeparators);
  // With its separator: "d:" alone would be the drive's current directory.
  const std::string directory = prefixPath.substr(0, slash + 1);
  const std::string prefix = prefixPath.substr(slash + 1);
  std::unique_ptr<DIR, int (*)(DIR*)> listing(opendir(directory.c_str()), closedir);
  if (!listing) return;
  std::vector<std::string> stale;
  while (dirent* entry = readdir(listing.get()))
    if (IsCompactionName(entry->d_name, prefix))
      stale.push_back(prefixPath.substr(0, slash + 1) + entry->d_name);
  listing.reset();
  for (const std::string& path : stale) {
#ifdef _WIN32
    unlink(path.c_str());
#else
    const int descriptor = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    if (descriptor < 0) continue;
    struct stat info;
    if (fstat(descriptor, &info) == 0 && S_ISREG(info.st_mode) &&
        flock(descriptor, LOCK_EX | LOCK_NB) == 0 && StillNames(path.c_str(), descriptor)) {
      if (unlink(path.c_str()) == 0)
        BW_WARNING("Removed %s, left by a compaction that did not finish", path.c_str());
    }
    close(descriptor);
#endif
  }
}

// A new temporary file for the compaction of the archive at path, locked
// (see RemoveStaleCompactionFiles). False when none could be made.
bool MakeCompactionFile(const std::string& path, CompactionFile& output) {
  const std::string pattern = CompactionPrefix(path) + std::string(kUniqueLength, 'X');
  // Another compaction's clean-up may take a new file for a stale one in the
  // moment before it is locked; then it is gone and another is made.
  for (int attempt = 0; attempt < 8; ++attempt) {
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    const int descriptor = mkstemp(name.data());
    if (descriptor < 0) {
      BW_WARNING("PakArchive %s: no temporary file for compaction (errno %d)", path.c_str(), errno);
      return false;
    }
#ifndef _WIN32
    const int lock = dup(descriptor);
    if (lock < 0 || flock(lock, LOCK_EX) != 0 || !StillNames(name.data(), lock)) {
      if (lock >= 0) close(lock);
      close(descriptor);
      continue;
    }
    output.Lock = lock;
#endif
    try {
      output.Path = name.data();
    } catch (...) {
      // Out of memory: the new file must not outlive the attempt, nor its
      // descriptor hold the lock for the rest of the process.
      unlink(name.data());
      close(descriptor);
      throw;
    }
    output.Stream = fdopen(descriptor, "w+b");
    if (output.Stream == nullptr) {
      close(descriptor);
      return false;
    }
    return true;
  }
  return false;
}

struct Descriptor {
  int Value = -1;
  ~Descriptor() {
    if (Value >= 0) close(Value);
  }
};

}  // namespace

std::uint64_t PakArchive::LiveDataBytes() {
  std::vector<PakFile*> files;
  if (Root != nullptr) CollectFiles(Root, this, files);
  std::uint64_t bytes = 0;
  for (const PakFile* file : files) bytes += file->FileSize;
  return bytes;
}

std::uint64_t PakArchive::TreeBytes() { return Root != nullptr ? DirBlockBytes(Root, this) : 0; }

bool PakArchive::HasRoomForFile(std::uint64_t bytes, std::size_t nameLength) {
  // A read-only archive takes no file at all; its creation says so.
  if (!Writable) return true;
  if (bytes > UINT32_MAX) return false;
  const std::uint64_t record = pakformat::kEntryHeaderSize + pakformat::kFileBlockFixedSize +
                               static_cast<std::uint64_t>(nameLength);
  const std::uint64_t dataEnd = static_cast<std::uint64_t>(DataStart) + DataSize;
  // Walking the tree for every file of a large copy would make it quadratic:
  // the bound decides, and only a copy it refuses is measured exactly.
  if (!TreeBoundKnown) {
    TreeBytesBound = TreeBytes();
    TreeBoundKnown = true;
  }
  if (dataEnd + bytes + TreeBytesBound + record <= UINT32_MAX) return true;
  TreeBytesBound = TreeBytes();
  return dataEnd + bytes + TreeBytesBound + record <= UINT32_MAX;
}

bool PakArchive::Compact() {
  if (!Mounted || !Writable || Root == nullptr || Location.Path == nullptr) return false;
  if (OpenFiles > 0) {
    BW_WARNING("PakArchive %s: cannot compact with files still open", Location.Path);
    return false;
  }
  // Bytes still in the stream's buffer must be in the file that is copied.
  if (!FlushData()) return false;
  // Through a symbolic link the file it names is replaced; the link stays.
  std::string path = Location.Path;
#ifndef _WIN32
  struct stat link;
  if (lstat(path.c_str(), &link) == 0 && S_ISLNK(link.st_mode)) {
    std::vector<char> resolved(PATH_MAX + 1, '\0');
    if (realpath(path.c_str(), resolved.data()) == nullptr) return false;
    path = resolved.data();
  }
#endif
  std::vector<PakFile*> files;
  CollectFiles(Root, this, files);
  // Copied in the order they lie in, so the old file is read front to back.
  std::stable_sort(files.begin(), files.end(), [](const PakFile* a, const PakFile* b) {
    return a->DataOffset < b->DataOffset;
  });

  struct stat old;
  if (stat(path.c_str(), &old) != 0) return false;
  Descriptor input;
  input.Value = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (input.Value < 0) return false;

  // What killed compactions left beside the archive goes first: nothing else
  // would ever remove it.
  RemoveStaleCompactionFiles(path);
  CompactionFile output;
  if (!MakeCompactionFile(path, output)) return false;
  chmod(output.Path.c_str(), old.st_mode & 07777);

  std::vector<std::uint32_t> oldOffsets;
  oldOffsets.reserve(files.size());
  for (const PakFile* file : files) oldOffsets.push_back(file->DataOffset);
  auto restoreOffsets = [&] {
    for (std::size_t index = 0; index < files.size(); ++index)
      files[index]->DataOffset = oldOffsets[index];
  };

  bool written = true;
  std::uint64_t newDataSize = 0;
  std::uint64_t newTreeEnd = 0;
  try {
    // The header goes last, once the tree's place is known.
    std::vector<char> block(kCopyBlock, 0);
    pakformat::WriteExactly(output.Stream, block.data(), pakformat::kNewDataStart,
                            "fwrite () failed");
    for (PakFile* file : files) {
      std::uint64_t left = file->FileSize;
      std::uint64_t from = static_cast<std::uint64_t>(DataStart) + file->DataOffset;
      while (left > 0) {
        const std::size_t part =
            static_cast<std::size_t>(std::min<std::uint64_t>(left, kCopyBlock));
        if (!ReadAt(input.Value, block.data(), part, from))
          Throw<EAccessFailure>("Could not read a file's data for compaction");
        pakformat::WriteExactly(output.Stream, block.data(), part, "fwrite () failed");
        from += part;
        left -= part;
      }
      file->DataOffset = static_cast<std::uint32_t>(newDataSize);
      newDataSize += file->FileSize;
    }
    if (pakformat::kNewDataStart + newDataSize > UINT32_MAX)
      Throw<EAccessFailure>("Compacted archive passes 4 GiB");
    Root->WriteBlock(output.Stream);
    const long long end = ftello(output.Stream);
    if (end < 0) Throw<EAccessFailure>("ftell () failed");
    newTreeEnd = static_cast<std::uint64_t>(end);

    pakformat::MainHeader header;
    header.Format = static_cast<std::int8_t>(Format);
    header.HeaderFlag = HeaderFlag;
    header.HeaderParam = static_cast<std::int8_t>(HeaderParam);
    header.MajorVersion = static_cast<std::int8_t>(MajorVersion);
    header.MinorVersion = static_cast<std::int8_t>(MinorVersion);
    std::memcpy(header.GameName, GameName, pakformat::kNameFieldSize);
    std::memcpy(header.VendorName, VendorName, pakformat::kNameFieldSize);
    header.UserData1 = UserData1;
    header.UserData2 = UserData2;
    header.CreationTime = CreationTime;
    header.TreeOffset = static_cast<std::uint32_t>(pakformat::kNewDataStart + newDataSize);
    header.ExtHeaderSize = pakformat::kExtHeaderSize;
    unsigned char bytes[pakformat::kMainHeaderSize];
    pakformat::EncodeMainHeader(header, bytes);
    if (fseeko(output.Stream, 0, SEEK_SET) != 0) Throw<EAccessFailure>("fseek () failed");
    pakformat::WriteExactly(output.Stream, bytes, sizeof bytes, "fwrite () failed");
    pakformat::WriteExactly(output.Stream, pakformat::kExtHeaderMarker, pakformat::kExtHeaderSize,
                            "fwrite () failed");
    // Whole and on the disk before it takes the archive's name.
    if (std::fflush(output.Stream) != 0 || fsync(fileno(output.Stream)) != 0)
      Throw<EAccessFailure>("Could not write the compacted archive");
    std::FILE* stream = output.Stream;
    output.Stream = nullptr;
    if (std::fclose(stream) != 0) Throw<EAccessFailure>("Could not write the compacted archive");
  } catch (const Exception& exception) {
    BW_WARNING("PakArchive %s: compaction failed: %s", path.c_str(), exception.Message);
    written = false;
  } catch (const std::bad_alloc&) {
    BW_WARNING("PakArchive %s: compaction failed: out of memory", path.c_str());
    written = false;
  }
  // Windows replaces no file that is open, so the old one is let go first;
  // should the rename fail, the archive opens it again on its next use.
  close(input.Value);
  input.Value = -1;
  if (written) CloseHost();
  if (!written || RenameOver(output.Path.c_str(), path.c_str()) != 0) {
    restoreOffsets();
    return false;
  }
  output.Renamed = true;
  // A crash after this leaves either name pointing at a whole archive; the
  // sync makes the new one the one that stays.
  if (!SyncDirectory(ParentDirectory(path)))
    BW_WARNING("PakArchive %s: could not sync its directory", path.c_str());

  // The archive is now the compacted file: go on writing in it.
  CloseHost();
  TreeBoundKnown = false;
  ExtHeaderSize = pakformat::kExtHeaderSize;
  DataStart = pakformat::kNewDataStart;
  HeaderTreeOffset = static_cast<std::uint32_t>(pakformat::kNewDataStart + newDataSize);
  TreeOffset = static_cast<std::uint32_t>(newTreeEnd);
  DataSize = TreeOffset - DataStart;
  GrowthStart = DataSize;
  Modified = false;
  if (!OpenHostFor(kMountWritable, false)) {
    BW_WARNING("PakArchive %s: compacted but could not be opened again", path.c_str());
  }
  return true;
}

bool PakArchive::IsMountedElsewhere(const char* hostPath) {
  if (hostPath == nullptr) return false;
  FileGlobalData* state = FileGlobalData::Instance();
  for (int slot = 0; slot < kMaxMounts; ++slot) {
    PakArchive* mounted = dynamic_cast<PakArchive*>(state->MountedFS[slot]);
    if (mounted != nullptr && IsSameHostEntry(mounted->Location.Path, hostPath)) return true;
  }
  return false;
}

}  // namespace internal
}  // namespace bw

using bw::internal::PakArchive;
using bw::internal::URLInfo;

extern "C" BW_API int bwfCompactPak(const char* url) {
  return bw::internal::GuardExport(-2, [&]() -> int {
    URLInfo location;
    location.Set(url, false, 0);
    try {
      PakArchive archive(location);
      if (PakArchive::IsMountedElsewhere(archive.GetHostPath())) {
        BW_WARNING("PakArchive %s is mounted: unmount it before compacting", archive.GetHostPath());
        return -4;
      }
      URLInfo point("/compact");
      if (!archive.Mount(point, 1)) return -3;
      const bool compacted = archive.Compact();
      if (!archive.Umount(0) || !compacted) return -5;
      return 0;
    } catch (const Exception& exception) {
      // The archive could not be read or written as an archive; memory
      // failures go on to the guard.
      BW_REPORT_CAUGHT(exception);
      return -3;
    }
  });
}
