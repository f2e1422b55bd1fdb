// PakDirectory: permissions, its two tables and its DirBlock (fixed part,
// name, file table, subdirectory table, recursively).
#include "BrindleFile/pak/PakDirectory.h"

#include <cstring>
#include <new>

#include "BrindleFile/pak/PakArchive.h"
#include "BrindleFile/pak/PakFile.h"
#include "BrindleFile/pak/PakFormat.h"
#include "foundation/Diagnostics.h"

namespace bw {
namespace internal {

PakDirectory::PakDirectory(PakDirectory* parent)
    : Directory(),
      FileTableStore(PakHashTable<File, PakFile>::Unfilled{}),
      DirTableStore(PakHashTable<Directory, PakDirectory>::Unfilled{}),
      Archive(parent ? parent->Archive : nullptr),
      CTime(0),
      MTime(0),
      Mode(0),
      FileTable(nullptr),
      DirTable(nullptr) {
  Parent = parent;
  SetMode(0);
}

PakDirectory::PakDirectory(PakArchive* archive)
    : Directory(),
      FileTableStore(PakHashTable<File, PakFile>::Unfilled{}),
      DirTableStore(PakHashTable<Directory, PakDirectory>::Unfilled{}),
      Archive(archive),
      CTime(0),
      MTime(0),
      Mode(0),
      FileTable(nullptr),
      DirTable(nullptr) {
  SetMode(0);
}

PakDirectory::PakDirectory(PakDirectory* parent, const char* name, int length)
    : PakDirectory(parent ? parent->Archive : nullptr, name, length) {}

PakDirectory::PakDirectory(PakArchive* archive, const char* name, int length)
    : Directory(name, length),
      Archive(archive),
      CTime(pakformat::CurrentTime()),
      MTime(CTime),
      Mode(0),
      FileTable(nullptr),
      DirTable(nullptr) {
  SetMode(0);
  MakeEmptyTables();
}

PakDirectory::~PakDirectory() {
  // The stores delete their entries when they go, subdirectories first.
  Subdirs = nullptr;
  Files = nullptr;
}

void PakDirectory::MakeEmptyTables() {
  FileTable = &FileTableStore;
  DirTable = &DirTableStore;
  Files = FileTable;
  Subdirs = DirTable;
  WatchTables();
}

void PakDirectory::WatchTables() {
  if (Archive == nullptr) return;
  if (FileTable != nullptr) FileTable->Watch(&Archive->Modified, &Archive->PathIndex, this);
  if (DirTable != nullptr) DirTable->Watch(&Archive->Modified, &Archive->PathIndex, this);
}

bool PakDirectory::ResolveBelow(const URLInfo& url, int first, LookupTarget target,
                                DirEntry** found) {
  *found = nullptr;
  return Archive != nullptr && Archive->Root == this &&
         Archive->PathIndex.Resolve(url, first, target, found);
}

bool PakDirectory::SetMode(int mode) {
  int allowed = bwfOM_dir | bwfOM_read;
  if ((Mode & bwfOM_write) != 0 || mode == 0)
    allowed = (Archive != nullptr && Archive->Writable) ? (bwfOM_dir | bwfOM_read | bwfOM_write)
                                                        : (bwfOM_dir | bwfOM_read);
  if (mode != 0 && mode != allowed) return false;
  Mode = static_cast<std::uint32_t>(allowed);
  return true;
}

VFSInterface* PakDirectory::GetVFS() const { return Archive; }

File* PakDirectory::CreateFile(const char* name, CreateRefusal* refusal) {
  // Checked before anything is added: a new entry in a read-only archive's
  // tree would mark it changed, and a read-only archive cannot be written back.
  if (Archive == nullptr || !Archive->Writable || FileTable == nullptr) {
    *refusal = CreateRefusal::ReadOnly;
    return nullptr;
  }
  // A file may not share its name with a subdirectory either: lookups
  // would then find the file and hide the directory.
  if (FileTable->Find(name) != nullptr || DirTable->Find(name) != nullptr) {
    BW_WARNING("Could not add target file; bwfGF_overwrite not supported for pak filesystem");
    *refusal = CreateRefusal::NameTaken;
    return nullptr;
  }
  PakFile* file = nullptr;
  try {
    file = new PakFile(this, name);
  } catch (...) {
    BW_WARNING("Out of Memory");
    *refusal = CreateRefusal::Failed;
    return nullptr;
  }
  if (!FileTable->Insert(file)) {
    BW_WARNING("Could not add target file; bwfGF_overwrite not supported for pak filesystem");
    delete file;
    *refusal = CreateRefusal::NameTaken;
    return nullptr;
  }
  Archive->CountNewEntry(pakformat::kEntryHeaderSize + pakformat::kFileBlockFixedSize +
                         file->GetNameLength());
  *refusal = CreateRefusal::None;
  return file;
}

Directory* PakDirectory::CreateSubdir(const char* name, int mode, CreateRefusal* refusal) {
  // Directories keep the mode stored in the archive, 28 as a rule, also
  // when it is mounted read-only; the archive decides whether it can grow.
  if (Archive == nullptr || !Archive->Writable) {
    *refusal = CreateRefusal::ReadOnly;
    return nullptr;
  }
  PakDirectory* created = nullptr;
  try {
    created = new PakDirectory(this, name, 0);
  } catch (...) {
    *refusal = CreateRefusal::Failed;
    return nullptr;
  }
  if (!created->SetMode(mode)) {
    BW_WARNING("Invalid Openmode for PakDirectory: %d", mode);
    delete created;
    *refusal = CreateRefusal::InvalidMode;
    return nullptr;
  }
  if (!AttachDir(created, this)) {
    // AttachDir names the parent before it inserts; a refused directory must
    // not keep pointing into the tree.
    created->Parent = nullptr;
    delete created;
    *refusal = CreateRefusal::NameTaken;
    return nullptr;
  }
  Archive->CountNewEntry(pakformat::kEntryHeaderSize + pakformat::kDirBlockFixedSize +
                         created->GetNameLength() + 2 * pakformat::kTableHeaderSize);
  *refusal = CreateRefusal::None;
  return created;
}

void PakDirectory::Serialize() {
  std::FILE* stream = Archive ? Archive->SeekToTree() : nullptr;
  WriteBlock(stream);
}

void PakDirectory::Deserialize() {
  std::FILE* stream = Archive ? Archive->SeekToTree() : nullptr;
  ReadBlock(stream);
}

int PakDirectory::Depth() const {
  int depth = 0;
  for (const Directory* above = Parent; above != nullptr && depth <= kMaxPakDirectoryDepth;
       above = above->Parent)
    ++depth;
  return depth;
}

void PakDirectory::WriteBlock(std::FILE* stream) {
  using namespace pakformat;
  // Only the root can carry a name too long for the one-byte length (it is
  // named after its mount point); readers ignore the root's stored name, so
  // it is stored empty rather than cut short.
  std::uint32_t nameLength = NameLen > 0 ? static_cast<std::uint32_t>(NameLen) : 0;
  if (nameLength > kMaxNameLength) {
    if (Archive == nullptr || Archive->Root != this)
      Throw<EInvalidData>("Directory name cannot be stored");
    nameLength = 0;
  }
  if (FileTable == nullptr || DirTable == nullptr) Throw<EInvalidData>("Directory has no tables");
  DirBlockFixed block;
  block.Mode = Mode;
  block.CreationTime = CTime;
  block.ModificationTime = MTime;
  block.NameLength = static_cast<std::uint8_t>(nameLength);
  unsigned char bytes[kDirBlockFixedSize];
  EncodeDirBlockFixed(block, bytes);
  WriteExactly(stream, bytes, kDirBlockFixedSize, "fwrite (DirHeader) failed");
  WriteExactly(stream, Name, nameLength, "fwrite () failed");
  FileTable->WriteTable(stream, Archive);
  DirTable->WriteTable(stream, Archive);
}

void PakDirectory::ForgetContents() {
  DirTableStore.Discard();
  FileTableStore.Discard();
  FileTable = nullptr;
  DirTable = nullptr;
  Files = nullptr;
  Subdirs = nullptr;
  ReleaseName();
  CTime = MTime = 0;
  Mode = 0;
  SetMode(0);
}

void PakDirectory::ReadBlock(std::FILE* stream) {
  pakformat::TreeReader reader(stream);
  ReadBlock(reader);
}

void PakDirectory::ReadBlock(pakformat::TreeReader& reader) {
  using namespace pakformat;
  // The reader recurses once per level; a hostile archive must not steer it deep.
  if (Depth() > kMaxPakDirectoryDepth) Throw<EInvalidData>("Directory nesting too deep");
  const unsigned char* bytes = reader.Take(kDirBlockFixedSize, "fread (dir header) failed");
  if (!IsDirMarker(bytes)) {
    char shown[5] = {static_cast<char>(bytes[0]), static_cast<char>(bytes[1]),
                     static_cast<char>(bytes[2]), static_cast<char>(bytes[3]), 0};
    BW_WARNING("Buffer = \"%s\"", shown);
    Throw<EInvalidData>("\"dir\\0\" not found");
  }
  DirBlockFixed block;
  DecodeDirBlockFixed(bytes, block);
  Mode = block.Mode;
  CTime = block.CreationTime;
  MTime = block.ModificationTime;
  char name[kMaxNameLength + 1];
  std::size_t nameLength = block.NameLength;
  try {
    std::memcpy(name, reader.Take(nameLength, "fread (name) failed"), nameLength);
  } catch (...) {
    ForgetContents();
    throw;
  }
  name[nameLength] = '\0';
  try {
    SetName(nameLength == 0 ? "" : name, static_cast<int>(nameLength));
    // SetName measures a length of 0; an embedded NUL must not shorten the record.
    NameLen = static_cast<int>(nameLength);
  } catch (...) {
    ForgetContents();
    throw;
  }
  if (Archive == nullptr) {
    ForgetContents();
    Throw<EInvalidData>("Directory of no archive");
  }
  try {
    FileTable = nullptr;
    DirTable = nullptr;
    Files = nullptr;
    Subdirs = nullptr;
    DirTableStore.Discard();
    FileTableStore.Discard();
    FileTable = &FileTableStore;
    Files = FileTable;
    FileTable->ReadTable(reader, this, Archive->GetReadLimits());
    DirTable = &DirTableStore;
    Subdirs = DirTable;
    DirTable->ReadTable(reader, this, Archive->GetReadLimits());
    WatchTables();
  } catch (...) {
    ForgetContents();
    throw;
  }
}

}  // namespace internal
}  // namespace bw
