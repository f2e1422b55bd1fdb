// GenericDir: the in-memory directory of the virtual tree (the root, the
// current directory's path, mount points). It holds subdirectories only.
#ifndef BW_BRINDLEFILE_GENERICDIR_H
#define BW_BRINDLEFILE_GENERICDIR_H

#include "BrindleFile/DirEntry.h"

namespace bw {
namespace internal {

class GenericDir : public Directory {
 public:
  // Throws std::bad_alloc when the name or a container cannot be allocated.
  GenericDir(const char* name, int length);
  ~GenericDir() override;  // releases the containers, not the entries

  int GetCTime() const override { return CTime; }
  int GetMTime() const override { return MTime; }
  int GetMode() const override { return bwfOM_dir | bwfOM_read; }
  bool SetMode(int mode) override { return mode == (bwfOM_dir | bwfOM_read); }
  int GetFSType() const override;
  VFSInterface* GetVFS() const override;
  void Serialize() override;    // throws EUnsupported
  void Deserialize() override;  // throws EUnsupported

  // No files, and nothing below but free generic directories of the same
  // file system: nothing is mounted anywhere underneath.
  bool IsFree();

  int CTime;
  int MTime;
};

}  // namespace internal
}  // namespace bw

#endif
