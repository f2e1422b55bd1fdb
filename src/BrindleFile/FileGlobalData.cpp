// FileGlobalData: creation of the process-wide file-system state, the current
// directory, and the walks that create directories and mount points in the
// virtual tree. Mounting itself lives with the mount operations.
#include "BrindleFile/FileGlobalData.h"

#include <unistd.h>

#include <algorithm>
#include <climits>
#include <new>
#include <vector>

#include "BrindleFile/GenericDir.h"
#include "foundation/Diagnostics.h"

namespace bw {
namespace internal {

namespace {

FileGlobalData* instance = nullptr;

// Mount-point directories taken out of the tree that the current directory
// or an open listing may still point into.
std::vector<Directory*>& DetachedMountPoints() {
  static std::vector<Directory*>* detached = new std::vector<Directory*>();
  return *detached;
}

// Mount points taken out of the tree by a mount that has not ended yet.
std::vector<Directory*>& PreparedMountPoints() {
  static std::vector<Directory*>* prepared = new std::vector<Directory*>();
  return *prepared;
}

bool Contains(const Directory* ancestor, const Directory* directory) {
  for (; directory; directory = directory->Parent)
    if (directory == ancestor) return true;
  return false;
}

bool IsPart(const char* part, int length, char first, int wanted) {
  if (length != wanted) return false;
  for (int index = 0; index < length; ++index)
    if (part[index] != first) return false;
  return true;
}

}  // namespace

FileGlobalData* FileGlobalData::Instance() {
  if (!instance) {
    instance = new (std::nothrow) FileGlobalData();
    if (!instance) FatalOutOfMemory(__LINE__, __FILE__);
  }
  return instance;
}

FileGlobalData::FileGlobalData()
    : MountCount(0),
      Root(nullptr),
      CwdDir(nullptr),
      PlainCwdValid(false),
      VirtCwdValid(false),
      OpenVirtualListings(0) {
  for (int slot = 0; slot <= kMaxMounts; ++slot) {
    MountedFS[slot] = nullptr;
    MountSources[slot] = nullptr;
    MountPoints[slot] = nullptr;
  }
  try {
    Root = new GenericDir("/", 1);
  } catch (const std::bad_alloc&) {
    FatalOutOfMemory(__LINE__, __FILE__);
  }
  InitCWD();
  MountCount = 0;
}

bool FileGlobalData::InitCWD() {
  // POSIX paths are not limited to the 260 characters of drive-letter hosts.
  char hostDirectory[PATH_MAX];
  if (!getcwd(hostDirectory, sizeof hostDirectory)) return false;
  try {
    URLInfo url(hostDirectory, true, 0);
    url.ToVirtual();
    return SetCWD(url);
  } catch (const std::bad_alloc&) {
    BW_WARNING("Out of Memory");
    return false;
  }
}

bool FileGlobalData::SetCWD(const URLInfo& url) {
  try {
    URLInfo target;
    target.CopyFrom(url);
    target.ToVirtual();
    target.MakeOwnCopy();
    // A relative directory is resolved against the previous one here, so the
    // stored URL stays a valid base for MakeAbsolute and agrees with CwdDir.
    if (!target.Absolute && VirtCwdValid && CwdURL.Absolute) target.Canonicalize(CwdURL);

    CwdURL.CopyFrom(target);
    CwdURL.MakeOwnCopy();
    try {
      CwdDir = WalkOrCreateDir(CwdURL);
    } catch (const std::bad_alloc&) {
      // Reported as the memory failure it is, with no stale node for the new URL.
      CwdDir = nullptr;
      VirtCwdValid = false;
      throw;
    }
    ReleaseUnreachableMountPoints();
    if (!CwdDir) {
      BW_WARNING("Could not go to new CWD\n!! THIS SHOULD NEVER HAPPEN. PLEASE REPORT IT !!");
      VirtCwdValid = false;
    } else {
      VirtCwdValid = true;
    }

    URLInfo hostTarget;
    hostTarget.CopyFrom(target);
    hostTarget.ToNative(false);
    hostTarget.MakeOwnCopy();
    PlainCwdValid = hostTarget.Path && chdir(hostTarget.Path) == 0;
    return true;
  } catch (const std::bad_alloc&) {
    return false;
  }
}

bool FileGlobalData::Chdir(const char* text) {
  try {
    URLInfo url(text);
    return SetCWD(url);
  } catch (const std::bad_alloc&) {
    return false;
  }
}

Directory* FileGlobalData::StartDirectory(const URLInfo& url) const {
  return url.Absolute ? Root : CwdDir;
}

Directory* FileGlobalData::FindOrCreateDir(const URLInfo& url) {
  try {
    return WalkOrCreateDir(url);
  } catch (const std::bad_alloc&) {
    BW_WARNING("Out of memory");
    return nullptr;
  }
}

Directory* FileGlobalData::WalkOrCreateDir(const URLInfo& url) {
  Directory* current = StartDirectory(url);
  if (!current) return nullptr;
  for (int index = 0; index < url.PartCount; ++index) {
    const char* name = url.Parts[index];
    int length = url.PartLens[index];
    if (IsPart(name, length, '.', 1)) continue;
    if (IsPart(name, length, '.', 2)) {
      if (current->Parent) current = current->Parent;
      continue;
    }
    Directory* found = current->Subdirs ? current->Subdirs->Find(name, length) : nullptr;
    if (found) {
      current = found;
      continue;
    }
    GenericDir* created = new GenericDir(name, length);
    if (current->Files && current->Files->Find(name, length)) {
      delete created;
      return nullptr;
    }
    created->Parent = current;
    if (!current->Subdirs || !current->Subdirs->Insert(created, length)) {
      delete created;
      // A generic directory refuses a name it does not hold only when its
      // array cannot grow; other file systems may refuse new entries.
      if (current->Subdirs && current->GetFSType() == kFSTypeVirt) throw std::bad_alloc();
      return nullptr;
    }
    current = created;
  }
  return current;
}

Directory* FileGlobalData::PrepareMountPoint(const URLInfo& url) {
  Directory* mountPoint = FindOrCreateDir(url);
  if (!mountPoint) {
    BW_WARNING(
        "Could not create subdir in VFS tree\n!! THIS SHOULD NEVER HAPPEN - PLEASE REPORT IT !!");
    return nullptr;
  }
  GenericDir* generic =
      mountPoint->GetFSType() == kFSTypeVirt ? dynamic_cast<GenericDir*>(mountPoint) : nullptr;
  if (!generic || !generic->IsFree() || !mountPoint->Parent) {
    BW_WARNING("Mount point is already in use");
    return nullptr;
  }
  try {
    PreparedMountPoints().push_back(mountPoint);
  } catch (const std::bad_alloc&) {
    BW_WARNING("Out of memory");
    return nullptr;
  }
  Directory* parent = mountPoint->Parent;
  parent->Subdirs->Remove(mountPoint->Name, mountPoint->NameLen);
  mountPoint->Parent = nullptr;
  return parent;
}

void FileGlobalData::MountPointSettled(Directory* mountPoint, bool inTree) {
  if (!mountPoint) return;
  std::vector<Directory*>& prepared = PreparedMountPoints();
  prepared.erase(std::remove(prepared.begin(), prepared.end(), mountPoint), prepared.end());
  if (inTree) return;
  if (OpenVirtualListings == 0 && !Contains(mountPoint, CwdDir)) {
    delete mountPoint;
  } else {
    try {
      DetachedMountPoints().push_back(mountPoint);
    } catch (const std::bad_alloc&) {
      // Kept without a record: a few bytes lost beat a dangling directory.
      BW_WARNING("Out of memory");
    }
  }
  ReleaseUnreachableMountPoints();
}

void FileGlobalData::ReleaseUnreachableMountPoints() {
  if (OpenVirtualListings != 0) return;
  std::vector<Directory*>& detached = DetachedMountPoints();
  auto kept = detached.begin();
  for (Directory* mountPoint : detached) {
    if (Contains(mountPoint, CwdDir)) {
      *kept++ = mountPoint;
    } else {
      delete mountPoint;
    }
  }
  detached.erase(kept, detached.end());
}

}  // namespace internal
}  // namespace bw
