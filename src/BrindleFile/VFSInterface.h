// VFSInterface: a file system that can be mounted into the virtual tree.
#ifndef BW_BRINDLEFILE_VFSINTERFACE_H
#define BW_BRINDLEFILE_VFSINTERFACE_H

#include <cstddef>
#include <cstdint>

namespace bw {
namespace internal {

class Directory;
class URLInfo;

class VFSInterface {
 public:
  virtual int GetFSType() = 0;
  virtual Directory* GetRoot() = 0;  // null while not mounted
  // Flag bit 0 (value 1) asks for a writable mount.
  virtual bool Mount(URLInfo& mountPoint, int flags) = 0;
  // Flag value 16 forces. True: the root has left the tree; the object may be destroyed.
  virtual bool Umount(int flags) = 0;
  virtual void IncSubMounts() = 0;
  virtual void DecSubMounts() = 0;
  // Whether a new file of this many bytes, with a name this long, stays
  // within what the file system can address once written back; asked before
  // a copy writes anything. File systems without such a limit keep this.
  virtual bool HasRoomForFile(std::uint64_t bytes, std::size_t nameLength) {
    (void)bytes;
    (void)nameLength;
    return true;
  }
  virtual ~VFSInterface() {}
};

constexpr int kMountWritable = 1;
constexpr int kUmountForced = 16;

}  // namespace internal
}  // namespace bw

#endif
