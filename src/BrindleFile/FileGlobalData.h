// FileGlobalData: the process-wide state of the virtual file system (the
// tree's root, the current directory, the table of mounted file systems).
#ifndef BW_BRINDLEFILE_FILEGLOBALDATA_H
#define BW_BRINDLEFILE_FILEGLOBALDATA_H

#include <vector>

#include "BrindleFile/URLInfo.h"

namespace bw {
namespace internal {

class Directory;
class GenericDir;
class VFSInterface;

constexpr int kMaxMounts = 64;

class FileGlobalData {
 public:
  // Created on first use, never destroyed; running out of memory is fatal.
  static FileGlobalData* Instance();

  // Takes the host's current directory as the current directory.
  bool InitCWD();
  // False only when memory ran out (the state may then be partly updated).
  bool SetCWD(const URLInfo& url);
  bool Chdir(const char* text);
  // The directory the URL names, generic directories created as needed; null on failure.
  Directory* FindOrCreateDir(const URLInfo& url);
  // Takes the free generic directory the URL names out of its parent and
  // returns the parent, which will hold the mounted root; null on failure.
  // The directory is kept until MountPointSettled says what became of it.
  Directory* PrepareMountPoint(const URLInfo& url);
  // The mount that prepared `mountPoint` has ended: put back in the tree
  // (`inTree`), or taken out for good and then deleted as soon as neither the
  // current directory nor an open listing can point into it.
  void MountPointSettled(Directory* mountPoint, bool inTree);
  // Deletes the mount points kept back by MountPointSettled that nothing can
  // point into any more.
  void ReleaseUnreachableMountPoints();
  // Mounting keeps the table below; the mount unit implements these two.
  VFSInterface* Mount(const URLInfo& source, const URLInfo& mountPoint, int flags);
  int Umount(const URLInfo& url, int flags);

  // Where a virtual walk of the URL starts: Root when absolute, CwdDir otherwise.
  Directory* StartDirectory(const URLInfo& url) const;

  // One slot beyond the usable ones stays null, so a scan for a free slot ends.
  VFSInterface* MountedFS[kMaxMounts + 1];
  URLInfo* MountSources[kMaxMounts + 1];
  URLInfo* MountPoints[kMaxMounts + 1];
  int MountCount;
  GenericDir* Root;
  Directory* CwdDir;
  URLInfo CwdURL;
  bool PlainCwdValid;
  bool VirtCwdValid;
  // Listings of the virtual tree not yet closed; they hold directories.
  int OpenVirtualListings;
  // The file system of every open listing of a mounted directory, once each.
  std::vector<VFSInterface*> ListedFileSystems;

 private:
  FileGlobalData();
  // FindOrCreateDir, letting std::bad_alloc out.
  Directory* WalkOrCreateDir(const URLInfo& url);
};

}  // namespace internal
}  // namespace bw

#endif
