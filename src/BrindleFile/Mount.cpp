// Mounting and unmounting: the table of mounted file systems kept by the
// file-system state, linking a mounted archive's root into the virtual tree in
// place of the mount point directory, and the exported bwfMount/bwfUmount.
// Which file system a source becomes is the archiver table's business.
#include <algorithm>
#include <cstdio>
#include <memory>
#include <new>

#include "BrindleFile/Archiver.h"
#include "BrindleFile/DirEntry.h"
#include "BrindleFile/ExportGuard.h"
#include "BrindleFile/FileGlobalData.h"
#include "BrindleFile/URLInfo.h"
#include "BrindleFile/VFSInterface.h"
#include "brindlewick/file.h"
#include "foundation/Diagnostics.h"

namespace bw {
namespace internal {

namespace {

// The exported functions keep these flag values from the file system; a
// forced unmount in particular cannot be asked for from outside.
constexpr int kFlagsKeptFromFileSystem = 2 | 4 | 8 | 16;

// Puts the mount point directory back under its parent when a mount fails
// after PrepareMountPoint took it out, so a failed mount changes nothing
// visible in the tree.
class MountPointRestorer {
 public:
  MountPointRestorer(Directory* mountPoint, Directory* parent)
      : MountPoint(mountPoint), Parent(parent) {}
  ~MountPointRestorer() {
    if (!MountPoint || !Parent) return;
    const bool inTree = AttachDir(MountPoint, Parent);
    if (!inTree) MountPoint->Parent = nullptr;
    FileGlobalData::Instance()->MountPointSettled(MountPoint, inTree);
  }
  void Dismiss() { MountPoint = nullptr; }

 private:
  Directory* MountPoint;
  Directory* Parent;
};

bool IsDotPart(const char* part, int length) {
  return (length == 1 && part[0] == '.') || (length == 2 && part[0] == '.' && part[1] == '.');
}

// The source's host file, found the way the archivers find it (absolute,
// native), open for reading; null when it cannot be opened.
std::FILE* OpenSourceFile(const URLInfo& source) {
  URLInfo location;
  location.CopyFrom(source);
  location.MakeAbsolute();
  location.MakeOwnCopy();
  location.ToNative(true);
  return std::fopen(location.Path ? location.Path : "", "rb");
}

// Whether the source's file is an archive of that kind; says why not.
bool SourceIsOfKind(const URLInfo& source, const Archiver& archiver) {
  std::FILE* host = nullptr;
  try {
    host = OpenSourceFile(source);
  } catch (const std::bad_alloc&) {
    BW_WARNING("Out of memory");
    return false;
  }
  if (!host) {
    BW_WARNING("Could not open %s archive \"%s\"", archiver.Name, source.Path ? source.Path : "");
    return false;
  }
  const bool recognised = archiver.Recognises(host);
  std::fclose(host);
  if (!recognised)
    BW_WARNING("\"%s\" is not a %s archive", source.Path ? source.Path : "", archiver.Name);
  return recognised;
}

// Canonical too, so matching an unmount against it allocates nothing more.
URLInfo* AbsoluteOwnCopy(const URLInfo& url) {
  std::unique_ptr<URLInfo> copy(new URLInfo());
  copy->CopyFrom(url);
  copy->MakeAbsolute();
  copy->MakeOwnCopy();
  copy->Canonicalize();
  return copy.release();
}

}  // namespace

VFSInterface* FileGlobalData::Mount(const URLInfo& source, const URLInfo& mountPointUrl,
                                    int flags) {
  // The mounted root is named after the mount point's last part; "." or ".."
  // there would put an entry of that name into the tree.
  const int partCount = mountPointUrl.PartCount;
  if (partCount > 0 &&
      IsDotPart(mountPointUrl.Parts[partCount - 1], mountPointUrl.PartLens[partCount - 1])) {
    BW_WARNING("Could not prepare mountpoint in VFS tree");
    return nullptr;
  }
  URLInfo mountPoint;
  try {
    mountPoint.CopyFrom(mountPointUrl);
  } catch (const std::bad_alloc&) {
    BW_WARNING("Out of memory");
    return nullptr;
  }

  // Out of memory here fails the mount instead of forgetting the directory.
  Directory* mountPointDirectory = WalkOrCreateDir(mountPoint);
  Directory* parent = PrepareMountPoint(mountPoint);
  if (!parent) {
    BW_WARNING("Could not prepare mountpoint in VFS tree");
    return nullptr;
  }
  MountPointRestorer restorer(mountPointDirectory, parent);

  const Archiver* archiver = FindArchiver(source.FSType);
  if (!archiver) return nullptr;
  if (!SourceIsOfKind(source, *archiver)) return nullptr;

  std::unique_ptr<VFSInterface> fileSystem;
  try {
    fileSystem.reset(archiver->Create(source));
  } catch (const Exception& exception) {
    BW_REPORT_CAUGHT(exception);
    BW_WARNING("Could not open %s archive", archiver->Name);
    return nullptr;
  } catch (const std::bad_alloc&) {
    BW_WARNING("Out of memory");
    return nullptr;
  }

  if (!fileSystem || !fileSystem->Mount(mountPoint, flags)) {
    BW_WARNING("Could not mount file system");
    return nullptr;
  }

  int slot = 0;
  while (MountedFS[slot]) ++slot;
  if (slot >= kMaxMounts) {
    BW_WARNING("Max no. of mounted file systems reached");
    return nullptr;
  }

  std::unique_ptr<URLInfo> sourceCopy;
  std::unique_ptr<URLInfo> mountPointCopy;
  try {
    sourceCopy.reset(AbsoluteOwnCopy(source));
    mountPointCopy.reset(AbsoluteOwnCopy(mountPointUrl));
  } catch (const std::bad_alloc&) {
    BW_WARNING("Out of Memory");
    return nullptr;
  }

  Directory* root = fileSystem->GetRoot();
  if (!root || !AttachDir(root, parent)) {
    // AttachDir names the parent before it inserts: a root left pointing at
    // it would make the archive's unmount take another directory of that
    // name out of the tree.
    if (root) root->Parent = nullptr;
    return nullptr;
  }
  restorer.Dismiss();
  // The root stands in its place from now on, and an unmount does not put it back.
  MountPointSettled(mountPointDirectory, false);

  MountedFS[slot] = fileSystem.release();
  MountSources[slot] = sourceCopy.release();
  MountPoints[slot] = mountPointCopy.release();
  ++MountCount;
  if (VFSInterface* holder = parent->GetVFS()) holder->IncSubMounts();
  return MountedFS[slot];
}

int FileGlobalData::Umount(const URLInfo& url, int flags) {
  // Equals answers "different" when it runs out of memory, which would read
  // as "nothing mounted there": the one allocation is made here, where its
  // failure reaches the caller.
  URLInfo wanted;
  wanted.CopyFrom(url);
  wanted.Canonicalize();
  int slot = 0;
  for (; slot < kMaxMounts; ++slot) {
    if (!MountedFS[slot]) continue;
    if ((MountSources[slot] && MountSources[slot]->Equals(wanted)) ||
        (MountPoints[slot] && MountPoints[slot]->Equals(wanted))) {
      break;
    }
  }
  if (slot == kMaxMounts) return 0;

  // A listing open on one of its directories would walk freed tables.
  VFSInterface* fileSystem = MountedFS[slot];
  if (std::find(ListedFileSystems.begin(), ListedFileSystems.end(), fileSystem) !=
      ListedFileSystems.end()) {
    BW_WARNING("Cannot Umount with directory listings still open");
    return -1;
  }
  // The current directory inside it would be left pointing at a freed node:
  // it is found again in the tree without the archive once it is gone.
  const bool cwdInside = CwdDir && CwdDir->GetVFS() == fileSystem;

  if (!MountedFS[slot]->Umount(flags)) {
    BW_WARNING("Umount of %s failed", url.Path ? url.Path : "");
    return -1;
  }
  delete MountedFS[slot];
  delete MountSources[slot];
  delete MountPoints[slot];
  MountedFS[slot] = nullptr;
  MountSources[slot] = nullptr;
  MountPoints[slot] = nullptr;
  --MountCount;
  if (cwdInside) {
    CwdDir = nullptr;
    try {
      CwdDir = WalkOrCreateDir(CwdURL);
    } catch (const std::bad_alloc&) {
      BW_WARNING("Out of memory");
    }
    VirtCwdValid = CwdDir != nullptr;
  }
  ReleaseUnreachableMountPoints();
  return 0;
}

}  // namespace internal
}  // namespace bw

using bw::internal::GuardExport;

extern "C" {

BW_API int bwfMount(const char* source, const char* mountPoint, int flags) {
  return GuardExport<int>(-1, [&]() -> int {
    using bw::internal::FileGlobalData;
    using bw::internal::URLInfo;
    flags &= ~bw::internal::kFlagsKeptFromFileSystem;
    FileGlobalData* state = FileGlobalData::Instance();
    URLInfo sourceUrl;
    URLInfo mountPointUrl;
    try {
      sourceUrl.Set(source);
      mountPointUrl.Set(mountPoint);
    } catch (const std::bad_alloc&) {
      BW_WARNING("Error parsing URL");
      return -2;
    }
    return state->Mount(sourceUrl, mountPointUrl, flags) ? 0 : -1;
  });
}

BW_API int bwfUmount(const char* url, int flags) {
  return GuardExport<int>(-1, [&]() -> int {
    using bw::internal::FileGlobalData;
    using bw::internal::URLInfo;
    flags &= ~bw::internal::kFlagsKeptFromFileSystem;
    FileGlobalData* state = FileGlobalData::Instance();
    URLInfo parsed;
    if (!bw::internal::ParseOrWarn(parsed, url)) return -2;
    return state->Umount(parsed, flags);
  });
}

}  // extern "C"
