// bwfCopy: copies a file or a directory tree from anything the stream and
// directory functions can read to host files and directories or into a
// writable mounted pak. Data moves in 8192-byte blocks through one buffer on
// the stack; each file's streams are opened once.
#include <sys/stat.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <new>
#include <string>

#include "BrindleFile/DirEntry.h"
#include "BrindleFile/DirectoryApi.h"
#include "BrindleFile/ExportGuard.h"
#include "BrindleFile/FileGlobalData.h"
#include "BrindleFile/URLInfo.h"
#include "BrindleFile/VFSInterface.h"
#include "brindlewick/file.h"
#include "foundation/Diagnostics.h"

namespace bw {
namespace internal {

namespace {

constexpr std::size_t kCopyBlockSize = 8192;
constexpr int kNoTarget = 0;
constexpr int kNewDirectoryMode = bwfOM_dir | bwfOM_write | bwfOM_read;

// bwfStat into a record whose owned name is released with it.
class StatRecord {
 public:
  StatRecord() { std::memset(&Info, 0, sizeof Info); }
  ~StatRecord() { ReleaseName(); }
  StatRecord(const StatRecord&) = delete;
  StatRecord& operator=(const StatRecord&) = delete;

  // The entry's type, or kNoTarget when there is none.
  int Query(const char* url) {
    ReleaseName();
    return StatOrThrow(url, &Info) == 0 ? Info.Type : kNoTarget;
  }
  bwfStatInfo Info;

 private:
  void ReleaseName() {
    if (Info.NameOwned) ::operator delete(Info.Name);
    Info.Name = nullptr;
    Info.NameOwned = 0;
  }
};

class ListingCloser {
 public:
  explicit ListingCloser(bwfDIR* listing) : Listing(listing) {}
  ~ListingCloser() {
    if (Listing) bwfCloseDir(Listing);
  }
  ListingCloser(const ListingCloser&) = delete;
  ListingCloser& operator=(const ListingCloser&) = delete;

 private:
  bwfDIR* Listing;
};

// A name read from a listing becomes part of a target path only when it
// names one entry inside the directory: never empty, ".", ".." or with '/'.
bool IsSafeEntryName(const char* name) {
  if (!name || !*name) return false;
  if (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0) return false;
  return std::strchr(name, '/') == nullptr;
}

bool IsDotName(const char* name) {
  return std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0;
}

// directory + "/" + name, refused (empty result) when the URL could not hold
// every part: past the part limit the name would be cut off and the text
// would name another entry.
std::string JoinInside(const char* directory, const char* name) {
  std::string joined = std::string(directory) + "/" + name;
  URLInfo parsed(joined.c_str());
  const char* lastPart = parsed.GetLastPart();
  if (!lastPart || std::strcmp(lastPart, name) != 0) return std::string();
  return joined;
}

// The source has run out exactly when a short read left it at its end; a
// short read anywhere else is a read failure, not the end of the file.
bool ReachedEnd(bwfFILE* source) { return bwfEof(source) != 0; }

// Closing flushes a host stream's last block; a failure there loses data. A
// plain record whose close failed has no host stream left and is released here.
bool ClosePlainTarget(bwfFILE* target) {
  if (bwfClose(target) == 0) return true;
  if (target->FS == kFSTypePlain) delete target;
  return false;
}

int CopyDir(const char* source, const char* target, int targetType, int flags);

int CopyStream(const char* source, const char* target) {
  bwfFILE* input = bwfOpen(source, "rb");
  if (!input) {
    BW_WARNING("Could not open %s for reading", source);
    return -10;
  }
  bwfFILE* output = bwfOpen(target, "wb");
  if (!output) {
    BW_WARNING("Could not open %s for writing", target);
    bwfClose(input);
    return -11;
  }
  unsigned char block[kCopyBlockSize];
  bool complete = true;
  for (;;) {
    const std::size_t read = bwfRead(block, 1, kCopyBlockSize, input);
    const std::size_t written = bwfWrite(block, 1, read, output);
    if (written < read) {
      complete = false;
      break;
    }
    if (read < kCopyBlockSize) {
      complete = ReachedEnd(input);
      break;
    }
  }
  bwfClose(input);
  if (!ClosePlainTarget(output)) complete = false;
  if (!complete) {
    BW_WARNING("Could not complete writing %s", target);
    return -13;
  }
  return 0;
}

int CopyIntoPakFile(const char* source, File* file) {
  bwfFILE* input = bwfOpen(source, "rb");
  if (!input) return -20;
  bwfFILE* output = file->Open(bwfOM_write);
  if (!output) {
    bwfClose(input);
    return -21;
  }
  unsigned char block[kCopyBlockSize];
  int result = 0;
  for (;;) {
    const std::size_t read = bwfRead(block, 1, kCopyBlockSize, input);
    const std::size_t written = bwfWrite(block, 1, read, output);
    if (written < read) {
      result = -22;
      break;
    }
    if (written < kCopyBlockSize) {
      result = ReachedEnd(input) ? 0 : -22;
      break;
    }
  }
  bwfClose(input);
  // The copy keeps the source's modification time, as the host's copies do.
  // Without memory to ask for the time the copy is incomplete, and the
  // writing stream must still be closed below.
  StatRecord sourceInfo;
  try {
    if (result == 0 && sourceInfo.Query(source) == kEntryTypeFile) {
      try {
        file->SetMTime(sourceInfo.Info.MTime);
      } catch (const Exception&) {
        // A file system without the operation keeps the time of the writing.
      }
    }
  } catch (const std::bad_alloc&) {
    result = -22;
  }
  // Closing pushes the file's bytes to the disk and says when they did not get there.
  if (file->Close(output) != 0 && result == 0) result = -22;
  delete output;
  return result;
}

// A host file larger than a stream's 32-bit signed sizes can address, which
// no file of the tree can hold; such a copy is refused before anything is
// written. (bwfStat cannot tell: its sizes are of that width too.)
bool HostFileTooLarge(const char* source) {
  URLInfo parsed(source);
  if (parsed.FSType != kFSTypePlain && parsed.FSType != kFSTypeFile) return false;
  parsed.MakeAbsolute();
  parsed.MakeOwnCopy();
  parsed.ToNative(true);
  struct stat info;
  return parsed.Path != nullptr && ::stat(parsed.Path, &info) == 0 && info.st_size > INT32_MAX;
}

int CopyToPak(const char* source, URLInfo& target) {
  FileGlobalData* state = FileGlobalData::Instance();
  try {
    if (HostFileTooLarge(source)) {
      BW_WARNING("\"%s\" is larger than the 2147483647 bytes a file of the tree can hold", source);
      return -14;
    }
  } catch (const std::bad_alloc&) {
    BW_WARNING("Out of Memory");
    return -10;
  }
  Directory* directory = nullptr;
  File* file = nullptr;
  try {
    const char* lastPart = target.GetLastPart();
    std::string name = lastPart ? lastPart : "";
    URLInfo directoryUrl;
    directoryUrl.CopyFrom(target);
    directoryUrl.DropLast();
    if (!directoryUrl.Absolute && (!state->VirtCwdValid || !state->CwdDir)) return -10;
    Directory* start = state->StartDirectory(directoryUrl);
    if (!start) return -10;
    directory = start->FindDir(directoryUrl);
    if (!directory || directory->GetFSType() != target.FSType) {
      BW_WARNING("Destination dir \"%s\" does not exist or is of the wrong type",
                 directoryUrl.Path ? directoryUrl.Path : "");
      return -11;
    }
    if (name.empty() || IsDotName(name.c_str())) {
      BW_WARNING("Could not add target file \"%s\"", name.c_str());
      return -13;
    }
    // Checked before the entry is made, so a refused copy leaves the tree,
    // and the archive on disk, as they were.
    StatRecord sourceInfo;
    VFSInterface* fileSystem = directory->GetVFS();
    if (fileSystem != nullptr && sourceInfo.Query(source) == kEntryTypeFile &&
        sourceInfo.Info.Size >= 0 &&
        !fileSystem->HasRoomForFile(static_cast<std::uint64_t>(sourceInfo.Info.Size),
                                    name.size())) {
      BW_WARNING("\"%s\" (%d bytes) would take the archive past the 4 GiB its offsets can address",
                 source, sourceInfo.Info.Size);
      return -23;
    }
    CreateRefusal refusal = CreateRefusal::None;
    file = directory->CreateFile(name.c_str(), &refusal);
    switch (refusal) {
      case CreateRefusal::None:
        break;
      case CreateRefusal::NotOffered:
        BW_WARNING("Destination dir \"%s\" does not exist or is of the wrong type",
                   directoryUrl.Path ? directoryUrl.Path : "");
        return -11;
      case CreateRefusal::ReadOnly:
        return -21;
      case CreateRefusal::Failed:
        return -12;
      default:
        return -13;
    }
  } catch (const std::bad_alloc&) {
    BW_WARNING("Out of Memory");
    return -10;
  }
  if (!file) return -12;
  const int result = CopyIntoPakFile(source, file);
  if (result != 0) {
    // Nothing, or only part of the source, was written: the file must not
    // stay behind in the tree looking whole (or, empty, in a read-only mount
    // listing a file it can never hold).
    directory->Files->Remove(file->GetName());
    delete file;
  }
  return result;
}

int CopyFileTo(const char* source, const char* target, int targetType, int flags) {
  if (targetType == kEntryTypeFile && !(flags & bwfGF_overwrite)) {
    BW_WARNING("Destination file \"%s\" already exists", target);
    return -10;
  }
  int targetFileSystem = 0;
  try {
    URLInfo parsed(target);
    targetFileSystem = parsed.FSType;
  } catch (const std::bad_alloc&) {
    return -11;
  }
  if (targetFileSystem == kFSTypePlain) return CopyStream(source, target);
  if (targetFileSystem == kFSTypePak) {
    URLInfo pakTarget;
    try {
      pakTarget.Set(target);
    } catch (const std::bad_alloc&) {
      BW_WARNING("Error parsing URL \"%s\"", target);
      return -12;
    }
    return CopyToPak(source, pakTarget);
  }
  BW_WARNING("Target FS type not supported or not explicitly stated");
  return -13;
}

int CopyFileIntoDir(const char* source, const char* directory, int flags) {
  std::string target;
  try {
    URLInfo parsed(source);
    const char* lastPart = parsed.GetLastPart();
    if (!lastPart) return -11;
    target = JoinInside(directory, lastPart);
  } catch (const std::bad_alloc&) {
    BW_WARNING("Out of Memory");
    return -10;
  }
  if (target.empty()) return -11;
  return CopyFileTo(source, target.c_str(), kNoTarget, flags);
}

int CopyDirContents(const char* source, const char* target, int flags) {
  bwfDIR* listing = bwfOpenDir(source);
  if (!listing) {
    BW_WARNING("Could not open source directory \"%s\"", source);
    return -20;
  }
  ListingCloser closer(listing);
  // A host listing reports the real "." and ".."; a virtual directory has no
  // such entries, so one there is a damaged name like any other.
  const bool hostListing = listing->FS == kFSTypePlain;
  while (bwfStatInfo* entry = ReadDirOrThrow(listing)) {
    const char* name = entry->Name ? entry->Name : "";
    if (hostListing && IsDotName(name)) continue;
    const int type = entry->Type;
    std::string entryUrl;
    bool failed = false;
    if (!IsSafeEntryName(name)) {
      failed = true;
    } else {
      try {
        entryUrl = JoinInside(source, name);
      } catch (const std::bad_alloc&) {
        return -21;
      }
      if (entryUrl.empty()) {
        failed = true;
      } else if (type == kEntryTypeFile) {
        failed = CopyFileIntoDir(entryUrl.c_str(), target, flags) != 0;
      } else if (type == kEntryTypeDirectory) {
        failed = CopyDir(entryUrl.c_str(), target, kEntryTypeDirectory, flags) != 0;
      } else {
        BW_WARNING("Type of source entry \"%s\" unknown - can't process it", entryUrl.c_str());
        failed = true;
      }
    }
    if (failed) {
      if (flags & bwfGF_continue) {
        BW_WARNING("Could not copy \"%s\" to \"%s\" - continuing nevertheless", name, target);
      } else {
        BW_WARNING("Could not copy \"%s\" to \"%s\" - aborting", name, target);
        return -22;
      }
    }
  }
  return 0;
}

int CopyDir(const char* source, const char* target, int targetType, int flags) {
  if (targetType == kNoTarget) {
    if (bwfMkdir(target, kNewDirectoryMode) != 0) {
      BW_WARNING("Could not create target dir \"%s\"", target);
      return -10;
    }
    return (flags & bwfGF_recursive) ? CopyDirContents(source, target, flags) : 0;
  }
  if (targetType == kEntryTypeDirectory) {
    std::string newDirectory;
    try {
      URLInfo parsed(source);
      const char* lastPart = parsed.GetLastPart();
      if (!lastPart) {
        BW_WARNING("Unable to determine last part of \"%s\"", source);
        return -12;
      }
      newDirectory = JoinInside(target, lastPart);
    } catch (const std::bad_alloc&) {
      BW_WARNING("Out of Memory");
      return -11;
    }
    if (newDirectory.empty()) return -13;
    const int made = bwfMkdir(newDirectory.c_str(), kNewDirectoryMode);
    if (made != 0) {
      BW_WARNING("Could not create target dir \"%s\" (Code %d)", newDirectory.c_str(), made);
      return -14;
    }
    return (flags & bwfGF_recursive) ? CopyDirContents(source, newDirectory.c_str(), flags) : 0;
  }
  BW_WARNING(
      "Cannot copy directory - destination \"%s\" already exists and is of incompatible type",
      target);
  return -15;
}

int Copy(const char* source, const char* target, int flags) {
  if (!source || !target) return -1;
  StatRecord sourceInfo;
  const int sourceType = sourceInfo.Query(source);
  if (sourceType == kNoTarget) {
    BW_WARNING("Source file does not exist");
    return -1;
  }
  StatRecord targetInfo;
  const int targetType = targetInfo.Query(target);
  if (sourceType == kEntryTypeFile) {
    if (targetType == kNoTarget || targetType == kEntryTypeFile) {
      return CopyFileTo(source, target, targetType, flags);
    }
    if (targetType == kEntryTypeDirectory) return CopyFileIntoDir(source, target, flags);
  }
  if (sourceType == kEntryTypeDirectory) return CopyDir(source, target, targetType, flags);
  BW_WARNING("Source \"%s\" is of invalid type and can't be processed", source);
  return -2;
}

}  // namespace

}  // namespace internal
}  // namespace bw

extern "C" BW_API int bwfCopy(const char* source, const char* target, int flags) {
  return bw::internal::GuardExport(-1, [&] { return bw::internal::Copy(source, target, flags); });
}
