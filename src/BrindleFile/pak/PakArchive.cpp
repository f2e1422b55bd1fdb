// PakArchive: construction, Mount, Umount and destruction of the pak file
// system, and the exported bwfCreatePak.
#include "BrindleFile/pak/PakArchive.h"

#include <cstring>
#include <new>

#include "BrindleFile/ExportGuard.h"
#include "BrindleFile/pak/PakDirectory.h"
#include "BrindleFile/pak/PakFile.h"
#include "brindlewick/file.h"
#include "foundation/Diagnostics.h"

namespace bw {
namespace internal {

namespace {
const char kDefaultGameName[] = "Brindlewick Game";
const char kConstructorVendorName[] = "Unknown Vendor";
const char kCreatePakVendorName[] = "Brindlewick default";

void CopyNameField(char* field, const char* text) {
  std::memset(field, 0, pakformat::kNameFieldSize);
  std::strncpy(field, text, pakformat::kNameFieldSize - 1);
}
}  // namespace

void PakArchive::InitialiseLocation(const URLInfo& location) {
  Location.CopyFrom(location);
  Location.MakeAbsolute();
  Location.MakeOwnCopy();
  Location.ToNative(true);
}

PakArchive::PakArchive(const URLInfo& location) {
  try {
    InitialiseLocation(location);
  } catch (const std::bad_alloc&) {
    BW_WARNING("Out of memory");
    Throw<EMethodFailure>("Out of Memory");
  }
  if (ReadHeader() != 0) Throw<EMethodFailure>("Reading PakArchive header failed");
  if (MajorVersion > 0 || MinorVersion > 0)
    Throw<EUnsupportedEnvironment>("PakArchive needs higher Brindlewick version");
  if (Format != 0) Throw<EUnsupportedEnvironment>("PakArchive format not supported yet");
}

PakArchive::PakArchive(const URLInfo& location, int format, const char* gameName,
                       const char* vendorName, std::uint32_t userData1, std::uint32_t userData2)
    : Mounted(true),
      Writable(true),
      Format(format),
      UserData1(userData1),
      UserData2(userData2),
      MajorVersion(0),
      MinorVersion(0) {
  try {
    InitialiseLocation(location);
  } catch (const std::bad_alloc&) {
    BW_WARNING("Out of memory");
    Throw<EAccessFailure>("Out of Memory");
  }
  CopyNameField(GameName, gameName ? gameName : kDefaultGameName);
  CopyNameField(VendorName, vendorName ? vendorName : kConstructorVendorName);
  CreationTime = pakformat::CurrentTime();
  DataStart = pakformat::kNewDataStart;
  ExtHeaderSize = pakformat::kExtHeaderSize;
  TreeOffset = DataSize + pakformat::kNewDataStart;
  GrowthStart = 0;
  if (WriteHeader() != 0) Throw<EAccessFailure>("Writing PakArchive header failed");
  Root = new PakDirectory(this, "", 0);
  Root->AnswersPaths = true;
  Modified = true;
}

PakArchive::~PakArchive() {
  // Writing the tree back may run out of memory; a destructor must not let
  // that out (the tree is then lost, as when the disk is full).
  try {
    if (Mounted && !Umount(kUmountForced))
      BW_WARNING("Destroying PakArchive with files still open");
  } catch (...) {
    BW_WARNING("Destroying PakArchive: writing it back failed");
  }
  if (Root != nullptr) {
    DetachTree();
    PathIndex.TreeReplaced();
    delete Root;
    Root = nullptr;
  }
  CloseHost();
  Mounted = false;
}

Directory* PakArchive::GetRoot() { return Root; }

void PakArchive::CheckLayout() const {
  // DataStart is 109 + ExtHeaderSize; in 32 bits a huge value would wrap it
  // below the header, so the comparison is made in 64 bits.
  std::uint64_t dataStart = pakformat::kMainHeaderSize + static_cast<std::uint64_t>(ExtHeaderSize);
  if (dataStart > TreeOffset) Throw<EInvalidData>("Tree offset lies before the data area");
}

bool PakArchive::Mount(URLInfo& mountPoint, int flags) {
  if (Mounted) {
    BW_WARNING("Already mounted");
    return true;
  }
  bool wasWritable = Writable;
  Writable = (flags & kMountWritable) != 0;
  // Mounting never creates or empties the file: a failed mount leaves it as it was.
  if (!OpenHostFor(flags, false)) {
    Writable = wasWritable;
    return false;
  }
  const char* rootName = nullptr;
  try {
    rootName = mountPoint.GetLastPart();
    Root = new PakDirectory(this);
    Root->AnswersPaths = true;
  } catch (const Exception&) {
    BW_WARNING("PakDirectory construction failed");
    Root = nullptr;
  } catch (const std::bad_alloc&) {
    BW_WARNING("Out of Memory");
    Root = nullptr;
  }
  if (Root == nullptr) {
    CloseHost();
    Writable = wasWritable;
    return false;
  }
  bool read = false;
  long long treeEnd = -1;
  try {
    TreeOffset = HeaderTreeOffset;
    DataSize = TreeOffset - DataStart;
    CheckLayout();
    ReadLimits = PakReadLimits();
    if (fseeko(HostFile, 0, SEEK_END) == 0) {
      long long size = ftello(HostFile);
      if (size > 0) ReadLimits.FileSize = static_cast<std::uint64_t>(size);
    }
    ReadLimits.MemoryLeft = PakReadLimits::MemoryFor(ReadLimits.FileSize);
    Root->Deserialize();
    treeEnd = ftello(HostFile);
    read = true;
  } catch (const Exception& exception) {
    BW_WARNING("Deserialization failed : %s (%s)", exception.Description, exception.Message);
  } catch (...) {
    BW_WARNING("Deserialization failed");
  }
  if (read && Writable && (treeEnd < 0 || static_cast<std::uint64_t>(treeEnd) > UINT32_MAX)) {
    BW_WARNING("PakArchive %s cannot grow", Location.Path);
    read = false;
  }
  if (read) {
    try {
      Root->SetName(rootName ? rootName : "", 0);
    } catch (const std::bad_alloc&) {
      BW_WARNING("Could not set root dir name");
      read = false;
    }
  }
  if (!read) {
    PathIndex.TreeReplaced();
    delete Root;
    Root = nullptr;
    CloseHost();
    Writable = wasWritable;
    return false;
  }
  // The tree in memory is the one on disk.
  Modified = false;
  PathIndex.TreeReplaced();
  if (Writable) {
    // New data goes after the tree just read, so the tree the header points
    // at stays intact until a new one and a new header replace it.
    TreeOffset = static_cast<std::uint32_t>(treeEnd);
    DataSize = TreeOffset - DataStart;
  }
  GrowthStart = DataSize;
  TreeBoundKnown = false;
  Mounted = true;
  return true;
}

bool PakArchive::Umount(int flags) {
  if (!Mounted) {
    BW_WARNING("Umount () called while not mounted");
    return true;
  }
  if (OpenFiles > 0 && (flags & kUmountForced) == 0) {
    BW_WARNING("Cannot Umount (non-forced) with files still open");
    return false;
  }
  if (SubMounts > 0) {
    BW_WARNING("Cannot Umount with other filesystems still mounted below");
    BW_WARNING("Forced Umount only partially supported yet");
    return false;
  }
  // A read-only mount is never written back, whatever changed in memory.
  if (Modified && Writable) {
    if (HostFile == nullptr && !OpenHostFor(kMountWritable, true)) {
      BW_WARNING(
          "Serialization of pak to storage could not be performed, as the target file \"%s\" "
          "could not be opened for writing",
          Location.Path);
      return false;
    }
    try {
      Root->Serialize();
    } catch (const EUnavailable&) {
      BW_WARNING(
          "Serialization of pak to storage attempted on a directory structure that contains a "
          "file or directory that does not support this operation.");
      return false;
    } catch (const Exception& exception) {
      BW_WARNING("Serialization of pak to storage failed: %s (%s)", exception.Description,
                 exception.Message);
      // A later try starts on a fresh stream, not behind the failed bytes.
      CloseHost();
      return false;
    } catch (...) {
      BW_WARNING("Serialization of pak to storage failed");
      CloseHost();
      return false;
    }
    const long long treeEnd = ftello(HostFile);
    // The header may only point at a tree that is on the disk.
    if (!FlushToDisk(HostFile)) {
      BW_WARNING("PakArchive %s could not be flushed to disk", Location.Path);
      CloseHost();
      return false;
    }
    if (WriteHeader() != 0) {
      BW_WARNING("Writing PakArchive Header failed");
      return false;
    }
    Modified = false;
    // The archive is whole now. When what it no longer uses (old trees, the
    // bytes of abandoned files) outweighs what it holds, it is rewritten
    // without them; a failure there leaves this archive as it is.
    if (treeEnd >= static_cast<long long>(TreeOffset)) {
      const std::uint64_t liveData = LiveDataBytes();
      const std::uint64_t dataArea = TreeOffset - DataStart;
      const std::uint64_t live = liveData + (static_cast<std::uint64_t>(treeEnd) - TreeOffset);
      if (dataArea > liveData && dataArea - liveData > live && !Compact())
        BW_WARNING("PakArchive %s could not be compacted", Location.Path);
    }
  }
  if (!CloseHost()) {
    BW_WARNING("PakArchive \"%s\" could not be closed successfully", Location.Path);
    return false;
  }
  if (Root != nullptr) {
    DetachTree();
    PathIndex.TreeReplaced();
    delete Root;
    Root = nullptr;
  }
  Mounted = false;
  return true;
}

namespace {

// Takes out of directory's subtree every directory that belongs to another
// file system. Allocates nothing (it runs in the destructor): a removal may
// move slots, so the scan of a table starts again after each one.
void DetachForeignDirectories(PakDirectory* directory, const PakArchive* archive) {
  if (directory->DirTable == nullptr) return;
  bool removed = true;
  while (removed) {
    removed = false;
    for (std::uint32_t slot = 1; slot <= directory->DirTable->SlotCount() && !removed; ++slot) {
      Directory* child = directory->DirTable->ObjectAt(slot);
      if (child == nullptr) continue;
      PakDirectory* own = dynamic_cast<PakDirectory*>(child);
      if (own != nullptr && own->Archive == archive) {
        DetachForeignDirectories(own, archive);
        continue;
      }
      directory->DirTable->Remove(child->GetName(), child->NameLen);
      child->Parent = nullptr;
      removed = true;
    }
  }
}

}  // namespace

void PakArchive::DetachTree() {
  if (Root == nullptr) return;
  if (Directory* parent = Root->Parent) {
    if (parent->Subdirs != nullptr) parent->Subdirs->Remove(Root->GetName(), Root->NameLen);
    if (VFSInterface* owner = parent->GetVFS()) owner->DecSubMounts();
    Root->Parent = nullptr;
  }
  // Directories of other file systems (roots mounted inside, generic
  // directories) belong to their owners: take them out before the tables
  // delete what they hold.
  DetachForeignDirectories(Root, this);
}

}  // namespace internal
}  // namespace bw

using bw::internal::PakArchive;
using bw::internal::URLInfo;

extern "C" BW_API int bwfCreatePak(const char* url, int format, const char* gameName,
                                   const char* vendorName, uint32_t userData1, uint32_t userData2) {
  return bw::internal::GuardExport(-3, [&]() -> int {
    URLInfo location;
    try {
      location.Set(url, false, 0);
    } catch (const std::bad_alloc&) {
      BW_WARNING("Error parsing URL \"%s\"", url ? url : "");
      return -2;
    }
    PakArchive* archive = nullptr;
    try {
      archive = new PakArchive(
          location, format, gameName ? gameName : bw::internal::kDefaultGameName,
          vendorName ? vendorName : bw::internal::kCreatePakVendorName, userData1, userData2);
    } catch (const Exception& exception) {
      BW_REPORT_CAUGHT(exception);
      return -3;
    } catch (const std::bad_alloc&) {
      BW_WARNING("Out of Memory");
      return -2;
    }
    // The empty tree is written by the unmount; an archive without it could
    // never be mounted, so a failure there is a failed create.
    bool written = false;
    try {
      written = archive->Umount(bw::internal::kUmountForced);
    } catch (...) {
      written = false;
    }
    delete archive;
    return written ? 0 : -3;
  });
}
