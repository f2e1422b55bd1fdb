// VFSInterface: a file system that can be mounted into the virtual tree.
#ifndef BW_BRINDLEFILE_VFSINTERFACE_H
#define BW_BRINDLEFILE_VFSINTERFACE_H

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
  virtual ~VFSInterface() {}
};

constexpr int kMountWritable = 1;
constexpr int kUmountForced = 16;

}  // namespace internal
}  // namespace bw

#endif
