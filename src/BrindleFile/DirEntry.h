// The entries of the virtual tree: DirEntry, the abstract Directory and File
// every file system plugs in, the path lookups over the tree, AttachDir, and
// the iterator handles over a directory's subdirectories and files.
#ifndef BW_BRINDLEFILE_DIRENTRY_H
#define BW_BRINDLEFILE_DIRENTRY_H

#include <cstddef>

#include "BrindleFile/FSEntityContainer.h"
#include "brindlewick/file.h"

namespace bw {
namespace internal {

class URLInfo;
class VFSInterface;
class Directory;
class File;

class DirEntry {
 public:
  virtual const char* GetName() const = 0;  // terminated; may be null for an unnamed entry
  virtual int GetCTime() const = 0;         // seconds since the epoch
  virtual int GetMTime() const = 0;
  virtual int GetSize() const = 0;
  virtual int GetMode() const = 0;  // bwfOM_* bits
  virtual bool SetMode(int mode) = 0;
  virtual int GetType() const = 0;    // kEntryTypeFile or kEntryTypeDirectory
  virtual int GetFSType() const = 0;  // kFSTypeVirt for generic entries, kFSTypePak for pak ones
  virtual VFSInterface* GetVFS() const = 0;
  virtual ~DirEntry() {}
};

constexpr int kEntryTypeFile = 1;
constexpr int kEntryTypeDirectory = 2;

// What a path lookup wants its last part to be.
enum class LookupTarget { File, Directory, Either };

// Why a directory did not create the entry it was asked for.
enum class CreateRefusal {
  None,
  NotOffered,   // this kind of directory never holds new entries
  ReadOnly,     // its file system is mounted read-only
  InvalidMode,  // the mode bits asked for cannot be given
  NameTaken,    // an entry of that name is there already
  Failed,       // the entry could not be constructed (memory, storage)
};

class Directory : public DirEntry {
 public:
  ~Directory() override;

  virtual void Serialize() = 0;
  virtual void Deserialize() = 0;

  // A new, empty file called name, entered in this directory and ready to be
  // opened for writing once; null with the reason in *refusal otherwise.
  // Never throws. Directories that hold no new files keep the default (NotOffered).
  virtual File* CreateFile(const char* name, CreateRefusal* refusal);
  // A new subdirectory called name with the given mode bits, attached under
  // this directory; null with the reason in *refusal otherwise. Never throws.
  virtual Directory* CreateSubdir(const char* name, int mode, CreateRefusal* refusal);

  const char* GetName() const override { return Name; }
  int GetSize() const override { return 0; }
  int GetType() const override { return kEntryTypeDirectory; }

  // Stores a copy of length characters (0 = up to the terminator); throws
  // std::bad_alloc ("bad allocation") and keeps the old name when it cannot.
  void SetName(const char* name, int length);

  // Lookups starting at this directory with the URL's parts from firstPart on.
  File* FindFile(const URLInfo& url, int firstPart = 0);
  Directory* FindDir(const URLInfo& url, int firstPart = 0);
  DirEntry* FindEntry(const URLInfo& url, int firstPart = 0);

  // For directories with AnswersPaths set: the entry the URL's parts from
  // `first` on name below this directory, in *found (null when there is
  // none), or false to have the lookup walk those parts step by step.
  virtual bool ResolveBelow(const URLInfo& url, int first, LookupTarget target, DirEntry** found);

  // Laid out so a lookup step reads one cache line of a directory: the
  // short name first, then the fields a walk reads.
 private:
  // Most names are short: kept in the object, a lookup that compares the
  // name finds the directory's fields in the same place, and no allocation.
  static constexpr int kInlineNameSize = 24;
  char InlineName[kInlineNameSize];

 public:
  FSEntityContainer<Directory>* Subdirs;  // owned by the concrete class
  FSEntityContainer<File>* Files;         // owned by the concrete class
  char* Name;                             // owned copy (InlineName when it is short)
  int NameLen;
  // A lookup arriving here asks ResolveBelow before it takes the next step.
  bool AnswersPaths = false;
  Directory* Parent;  // not owned; null for the root and detached directories

 protected:
  Directory();  // no name, no containers, no parent
  Directory(const char* name, int length);
  // Leaves the directory without a name (Name null, NameLen 0).
  void ReleaseName();
};

// The file a pak stream (bwfFILE with FS 2) reads and writes.
class File : public DirEntry {
 public:
  virtual void SetParent(Directory* directory) = 0;
  virtual Directory* GetParent() const = 0;
  // A new stream record (allocated with new): FS 2, positions 0, Size = the
  // file's size, Mode = accessBits, Error 0, FileObject = this, linked at the
  // head of the file's stream list. Null when the bits ask for more than
  // GetMode allows or memory runs out.
  virtual bwfFILE* Open(int accessBits) = 0;
  // Unlinks the record from the stream list (never releases it); -1 when refused.
  virtual int Close(bwfFILE* stream) = 0;
  // Whole items from/at the byte offset; 0 at the end or on failure.
  virtual size_t Read(void* buffer, size_t itemSize, size_t itemCount, int offset) = 0;
  virtual size_t Write(const void* buffer, size_t itemSize, size_t itemCount, int offset) = 0;
  // Reserved operations no file system of this library offers or calls.
  virtual bool SetCTime(int time) = 0;
  virtual bool SetMTime(int time) = 0;
  virtual bool Truncate(int size) = 0;
  virtual void Flush() = 0;
  // Puts replacement in current's place in the stream list (replacement
  // takes over current's Next; current's Next becomes null). False when
  // current is not in the list. bwfReopen moves a new stream into the
  // caller's record with it.
  virtual bool ReplaceStream(bwfFILE* current, bwfFILE* replacement) = 0;

  int GetType() const override { return kEntryTypeFile; }
};

// Puts directory under newParent: false when newParent holds a file of that
// name or its Subdirs refuse the insertion; a previous parent loses it first.
bool AttachDir(Directory* directory, Directory* newParent);

}  // namespace internal
}  // namespace bw

// Handles over one directory's containers.
class DirIterator : public bw::internal::FSEntityIterator<bw::internal::Directory> {
 public:
  explicit DirIterator(bw::internal::Directory* directory)
      : FSEntityIterator(directory ? directory->Subdirs : nullptr) {}
};

class ConstDirIterator : public bw::internal::ConstFSEntityIterator<bw::internal::Directory> {
 public:
  explicit ConstDirIterator(bw::internal::Directory* directory)
      : ConstFSEntityIterator(directory ? directory->Subdirs : nullptr) {}
};

class FileIterator : public bw::internal::FSEntityIterator<bw::internal::File> {
 public:
  explicit FileIterator(bw::internal::Directory* directory)
      : FSEntityIterator(directory ? directory->Files : nullptr) {}
};

// Every entry of one directory: its subdirectories first, then its files.
class DirEntryIterator : public bw::Iterator<bw::internal::DirEntry> {
 public:
  explicit DirEntryIterator(bw::internal::Directory* directory);
  void Reset() override;
  void Next() override;
  bool AtEnd() override;
  bw::internal::DirEntry* Get() override;
  // A listing through it would miss entries (memory ran out at construction).
  bool IsIncomplete() const {
    return Subdirectories.IsIncomplete() || FilesOfDirectory.IsIncomplete();
  }
  // The mounted file system whose directory a listing walks (null for the
  // tree's own directories); it cannot be unmounted while the listing is open.
  bw::internal::VFSInterface* ListedFileSystem = nullptr;

 private:
  DirIterator Subdirectories;
  FileIterator FilesOfDirectory;
  bool InFilePhase;
};

#endif
