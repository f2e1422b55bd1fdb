// GenericDir: in-memory directories that hold subdirectories only.
#include "BrindleFile/GenericDir.h"

#include <ctime>
#include <new>

#include "BrindleFile/GenFSEntityContainer.h"
#include "BrindleFile/URLInfo.h"
#include "foundation/Diagnostics.h"

namespace bw {
namespace internal {

GenericDir::GenericDir(const char* name, int length) : Directory(name, length) {
  time_t now = std::time(nullptr);
  CTime = MTime = static_cast<int>(now);
  Subdirs = new GenFSEntityContainer<Directory>();
  // A constructor that throws never runs its own destructor, so Subdirs has to be released here if
  // Files cannot be allocated.
  try {
    Files = new EmptyFSEntityContainer<File>();
  } catch (...) {
    delete Subdirs;
    Subdirs = nullptr;
    throw;
  }
}

GenericDir::~GenericDir() {
  delete Subdirs;
  delete Files;
}

int GenericDir::GetFSType() const { return kFSTypeVirt; }

// Climbs the Parent chain until a directory of another class answers. A chain of generic
// directories alone ends in null, which Mount takes as having no holder to count the sub-mount on.
VFSInterface* GenericDir::GetVFS() const { return Parent ? Parent->GetVFS() : nullptr; }

void GenericDir::Serialize() { Throw<EUnsupported>(""); }

void GenericDir::Deserialize() { Throw<EUnsupported>(""); }

bool GenericDir::IsFree() {
  try {
    if (Files && !Files->IsEmpty()) return false;
    // A directory just created by WalkOrCreateDir is free at this point, before an iterator is
    // needed.
    if (!Subdirs || Subdirs->IsEmpty()) return true;
    ConstDirIterator subdirectories(this);
    // A handle left empty by an allocation failure must not pass for "no subdirectories".
    subdirectories.Reset();
    if (subdirectories.AtEnd()) return false;
    VFSInterface* ownFileSystem = GetVFS();
    for (; !subdirectories.AtEnd(); subdirectories.Next()) {
      Directory* subdirectory = subdirectories.Get();
      // Recursion makes one foreign entry at any depth, such as a mounted root at /a/b/c, mark /a
      // as in use too.
      if (!subdirectory || subdirectory->GetFSType() != kFSTypeVirt) return false;
      if (subdirectory->GetVFS() != ownFileSystem) return false;
      GenericDir* generic = dynamic_cast<GenericDir*>(subdirectory);
      if (!generic || !generic->IsFree()) return false;
    }
    return true;
  } catch (const std::bad_alloc&) {
    BW_WARNING("Out of Memory");
    // Failure counts as in use, so PrepareMountPoint refuses the directory rather than detaching
    // an unchecked subtree.
    return false;
  }
}

}  // namespace internal
}  // namespace bw
