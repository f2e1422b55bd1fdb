// The parts of the tree shared by every file system: directory names, the
// three path lookups, AttachDir, the name order and the listing iterator.
#include "BrindleFile/DirEntry.h"

#include <cstring>
#include <new>

#include "BrindleFile/GenFSEntityContainer.h"
#include "BrindleFile/URLInfo.h"

namespace bw {
namespace internal {

namespace {

// The allocation failure of a directory name carries this text on every host.
class NameAllocationFailure : public std::bad_alloc {
 public:
  const char* what() const noexcept override { return "bad allocation"; }
};

bool IsCurrentDirectoryPart(const char* part, int length) { return length == 1 && part[0] == '.'; }

bool IsParentDirectoryPart(const char* part, int length) {
  return length == 2 && part[0] == '.' && part[1] == '.';
}

// One directory step of a lookup; above the root the lookup fails.
Directory* StepInto(Directory* current, const char* part, int length) {
  if (IsCurrentDirectoryPart(part, length)) return current;
  if (IsParentDirectoryPart(part, length)) return current->Parent;
  return current->Subdirs ? current->Subdirs->Find(part, length) : nullptr;
}

// The last step of a lookup: a file looked up among files, a directory
// among subdirectories, either with the file first.
DirEntry* FinalStep(Directory* holder, const char* part, int length, LookupTarget target) {
  if (target != LookupTarget::Directory && holder->Files) {
    File* file = holder->Files->Find(part, length);
    if (file || target == LookupTarget::File) return file;
  }
  if (target == LookupTarget::File) return nullptr;
  return StepInto(holder, part, length);
}

// Walks parts [first, PartCount) from start (first < PartCount); a directory
// that answers whole paths is asked on the way and its answer taken.
DirEntry* Walk(Directory* start, const URLInfo& url, int first, LookupTarget target) {
  Directory* current = start;
  const int last = url.PartCount - 1;
  for (int index = first;; ++index) {
    if (current->AnswersPaths) {
      DirEntry* found = nullptr;
      if (current->ResolveBelow(url, index, target, &found)) return found;
    }
    if (index == last) return FinalStep(current, url.Parts[index], url.PartLens[index], target);
    current = StepInto(current, url.Parts[index], url.PartLens[index]);
    if (!current) return nullptr;
  }
}

int FirstUsablePart(int firstPart) { return firstPart < 0 ? 0 : firstPart; }

}  // namespace

int CompareEntryNames(const char* first, int firstLength, const char* second, int secondLength) {
  int common = firstLength < secondLength ? firstLength : secondLength;
  if (common > 0) {
    int order = std::memcmp(first, second, size_t(common));
    if (order != 0) return order;
  }
  return firstLength - secondLength;
}

Directory::Directory()
    : Subdirs(nullptr), Files(nullptr), Name(nullptr), NameLen(0), Parent(nullptr) {}

Directory::Directory(const char* name, int length)
    : Subdirs(nullptr), Files(nullptr), Name(nullptr), NameLen(0), Parent(nullptr) {
  SetName(name, length);
}

Directory::~Directory() { ReleaseName(); }

File* Directory::CreateFile(const char*, CreateRefusal* refusal) {
  *refusal = CreateRefusal::NotOffered;
  return nullptr;
}

Directory* Directory::CreateSubdir(const char*, int, CreateRefusal* refusal) {
  *refusal = CreateRefusal::NotOffered;
  return nullptr;
}

void Directory::ReleaseName() {
  if (Name != InlineName) ::operator delete(Name);
  Name = nullptr;
  NameLen = 0;
}

void Directory::SetName(const char* name, int length) {
  if (!name) name = "";
  if (length <= 0) length = static_cast<int>(std::strlen(name));
  if (length < kInlineNameSize) {
    // The new name may be a part of the old one.
    std::memmove(InlineName, name, size_t(length));
    InlineName[length] = '\0';
    if (Name != InlineName) ::operator delete(Name);
    Name = InlineName;
    NameLen = length;
    return;
  }
  char* copy = Strndup(name, static_cast<unsigned int>(length));
  if (!copy) throw NameAllocationFailure();
  ReleaseName();
  Name = copy;
  NameLen = length;
}

bool Directory::ResolveBelow(const URLInfo&, int, LookupTarget, DirEntry** found) {
  *found = nullptr;
  return false;
}

File* Directory::FindFile(const URLInfo& url, int firstPart) {
  int first = FirstUsablePart(firstPart);
  if (first >= url.PartCount) return nullptr;
  return static_cast<File*>(Walk(this, url, first, LookupTarget::File));
}

Directory* Directory::FindDir(const URLInfo& url, int firstPart) {
  int first = FirstUsablePart(firstPart);
  if (first >= url.PartCount) return this;
  return static_cast<Directory*>(Walk(this, url, first, LookupTarget::Directory));
}

DirEntry* Directory::FindEntry(const URLInfo& url, int firstPart) {
  int first = FirstUsablePart(firstPart);
  if (first >= url.PartCount) return this;
  return Walk(this, url, first, LookupTarget::Either);
}

bool AttachDir(Directory* directory, Directory* newParent) {
  if (!directory || !newParent) return false;
  if (newParent->Files && newParent->Files->Find(directory->Name, directory->NameLen)) return false;
  if (directory->Parent && directory->Parent != newParent && directory->Parent->Subdirs)
    directory->Parent->Subdirs->Remove(directory->Name, directory->NameLen);
  directory->Parent = newParent;
  return newParent->Subdirs && newParent->Subdirs->Insert(directory, directory->NameLen);
}

}  // namespace internal
}  // namespace bw

DirEntryIterator::DirEntryIterator(bw::internal::Directory* directory)
    : Subdirectories(directory), FilesOfDirectory(directory), InFilePhase(false) {
  Reset();
}

void DirEntryIterator::Reset() {
  Subdirectories.Reset();
  InFilePhase = false;
  if (Subdirectories.AtEnd()) {
    FilesOfDirectory.Reset();
    InFilePhase = true;
  }
}

void DirEntryIterator::Next() {
  if (InFilePhase) {
    FilesOfDirectory.Next();
    return;
  }
  Subdirectories.Next();
  if (Subdirectories.AtEnd()) {
    FilesOfDirectory.Reset();
    InFilePhase = true;
  }
}

bool DirEntryIterator::AtEnd() { return InFilePhase && FilesOfDirectory.AtEnd(); }

bw::internal::DirEntry* DirEntryIterator::Get() {
  if (InFilePhase) return FilesOfDirectory.Get();
  return Subdirectories.Get();
}
