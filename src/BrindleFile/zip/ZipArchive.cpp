// ZipArchive: mount (catalog, tree), unmount, and the directories' tables.
#include "BrindleFile/zip/ZipArchive.h"

#include <cstring>
#include <new>
#include <string_view>
#include <unordered_map>

#include "BrindleFile/GenFSEntityContainer.h"
#include "BrindleFile/URLInfo.h"
#include "foundation/Diagnostics.h"

namespace bw {
namespace internal {
namespace zip {

namespace {

// Bytes are hashed as unsigned, so names with bytes above 0x7F hash alike whether or not char is
// signed. Seal and Find must both use this hash, or stored names would be looked for in the wrong
// slots.
std::uint32_t HashName(const char* name, std::size_t length) {
  std::uint32_t hash = 2166136261u;  // FNV-1a
  for (std::size_t index = 0; index < length; ++index)
    hash = (hash ^ static_cast<unsigned char>(name[index])) * 16777619u;
  return hash;
}

const char* NameOf(const Directory* entry, std::size_t* length) {
  *length = static_cast<std::size_t>(entry->NameLen);
  return entry->Name;
}
// The downcast holds because ZipTable::Add takes only ZipFile pointers for the file table.
// Overloading on the entry type lets one table template serve both files and directories.
const char* NameOf(const File* entry, std::size_t* length) {
  const ZipFile* file = static_cast<const ZipFile*>(entry);
  *length = file->EntryNameLength();
  return file->EntryName();
}

}  // namespace

// ---- tables -----------------------------------------------------------------

template <class Base, class Entry>
void ZipTable<Base, Entry>::Seal() {
  // The size is a power of two, so size - 1 works as a mask, and at least twice the entry count,
  // so a probe always meets an empty slot. Five entries give 16 slots; an empty directory still
  // gets 8.
  std::size_t size = 8;
  while (size < Entries.size() * 2) size *= 2;
  Slots.assign(size, 0);
  for (std::size_t index = 0; index < Entries.size(); ++index) {
    std::size_t length = 0;
    const char* name = NameOf(Entries[index], &length);
    std::size_t slot = HashName(name, length) & (size - 1);
    while (Slots[slot] != 0) slot = (slot + 1) & (size - 1);
    // Entries go in by ascending index, so of two equal names the earlier one sits first in the
    // probe run and is the one Find returns.
    Slots[slot] = static_cast<std::uint32_t>(index + 1);
  }
}

template <class Base, class Entry>
Base* ZipTable<Base, Entry>::Find(const char* name, int nameLength) {
  // Before Seal there are no slots, and the mask below would wrap around to all ones.
  if (!name || Slots.empty()) return nullptr;
  // A length of zero or less means the name is null-terminated.
  const std::size_t length = nameLength > 0 ? std::size_t(nameLength) : std::strlen(name);
  const std::size_t mask = Slots.size() - 1;
  for (std::size_t slot = HashName(name, length) & mask; Slots[slot] != 0;
       slot = (slot + 1) & mask) {
    Base* entry = Entries[Slots[slot] - 1];
    std::size_t entryLength = 0;
    const char* entryName = NameOf(entry, &entryLength);
    // Lengths are compared first, so memcmp stays within both names.
    if (entryLength == length && std::memcmp(entryName, name, length) == 0) return entry;
  }
  return nullptr;
}

template <class Base, class Entry>
bw::Iterator<Base>* ZipTable<Base, Entry>::NewIterator() {
  return new GenFSEntityIterator<Base>(Entries);
}

template class ZipTable<Directory, ZipDirectory>;
template class ZipTable<File, ZipFile>;

// ---- directories ------------------------------------------------------------

ZipDirectory::ZipDirectory(ZipArchive* archive, const char* name, int length, std::uint32_t time)
    : Directory(name, length), Archive(archive), Time(time) {
  // The base class reaches the tables through pointers into this same object, so a ZipDirectory
  // has to stay at its address.
  Subdirs = &DirTable;
  Files = &FileTable;
}

VFSInterface* ZipDirectory::GetVFS() const { return Archive; }

void ZipDirectory::Serialize() { Throw<EUnavailable>("Zip archives are read-only"); }
void ZipDirectory::Deserialize() { Throw<EUnavailable>("Zip directories are read at mount"); }

// ---- the archive ------------------------------------------------------------

ZipArchive::ZipArchive(std::unique_ptr<ZipSource> source) : Bytes(std::move(source)) {}

ZipArchive::~ZipArchive() {
  if (Root) {
    if (OpenFiles > 0) BW_WARNING("Destroying ZipArchive with files still open");
    DetachRoot();
  }
  ReleaseFiles();
}

void ZipArchive::ReleaseFiles() {
  // Counts down over the constructed files only, so a tree abandoned halfway is released correctly
  // too.
  for (std::size_t index = FileCount; index-- > 0;) Files[index].~ZipFile();
  ::operator delete(Files);
  Files = nullptr;
  FileCount = 0;
}

bool ZipArchive::Mount(URLInfo& mountPoint, int flags) {
  if (Root) {
    BW_WARNING("Already mounted");
    return true;
  }
  if (flags & kMountWritable) {
    BW_WARNING("Zip archives can only be mounted read-only");
    return false;
  }
  try {
    const char* rootName = mountPoint.GetLastPart();
    // The catalog has to be in place before the tree: file names and the keys of the directory
    // index point into its name store.
    Catalog = ReadCatalog(*Bytes);
    BuildTree();
    Root->SetName(rootName ? rootName : "", 0);
    return true;
  } catch (const Exception& exception) {
    BW_WARNING("Reading the zip directory failed: %s (%s)", exception.Description,
               exception.Message);
  } catch (const std::bad_alloc&) {
    BW_WARNING("Out of Memory");
  }
  // With Root null, a later Mount tries again instead of reporting an existing mount.
  Root = nullptr;
  return false;
}

// Recurses towards the root until a known path or the empty one, then creates directories on the
// way back. For a first "a/b/c" it makes "a", "a/b" and "a/b/c", all with the given time; a stored
// entry for one of them overwrites its time later.
ZipDirectory* ZipArchive::DirectoryFor(std::string_view path, std::uint32_t time,
                                       DirectoryIndex& index) {
  if (path.empty()) return Root;
  auto found = index.find(path);
  if (found != index.end()) return found->second;
  const std::size_t slash = path.rfind('/');
  ZipDirectory* parent = DirectoryFor(
      slash == std::string_view::npos ? std::string_view() : path.substr(0, slash), time, index);
  std::string_view leaf = slash == std::string_view::npos ? path : path.substr(slash + 1);
  // Growing a deque at its end leaves existing elements in place, so parent links and indexed
  // pointers stay valid.
  Directories.emplace_back(this, leaf.data(), static_cast<int>(leaf.size()), time);
  ZipDirectory* added = &Directories.back();
  added->Parent = parent;
  parent->DirTable.Add(added);
  index.emplace(path, added);
  return added;
}

void ZipArchive::BuildTree() {
  // What a failed mount left (its files refer to its directories) goes first.
  ReleaseFiles();
  Directories.clear();
  Directories.emplace_back(this, "", 0, 0);
  Root = &Directories.front();
  std::size_t fileCount = 0;
  // Files are counted first because the block cannot grow: tables keep pointers into it.
  for (const ZipEntryRecord& entry : Catalog.Entries) fileCount += entry.IsDirectory ? 0 : 1;
  Files = static_cast<ZipFile*>(::operator new(fileCount * sizeof(ZipFile)));

  // Every directory by its path inside the archive (views into the names).
  DirectoryIndex directories;
  const char* names = Catalog.Names.data();
  for (const ZipEntryRecord& entry : Catalog.Entries) {
    const char* name = names + entry.NameOffset;
    // Drops the trailing '/' of a directory entry: "docs/" becomes "docs".
    const std::size_t length = entry.NameLength - (entry.IsDirectory ? 1 : 0);
    const std::uint32_t time = ModificationTime(entry);
    std::string_view path(name, length);
    if (entry.IsDirectory) {
      // A stored directory keeps its own time, whenever it comes.
      DirectoryFor(path, time, directories)->Time = time;
      continue;
    }
    // For "docs/a.txt" the slash is at 4, so the parent is "docs" and the leaf starts at 5 with
    // length 5. Without a slash the file belongs to the root.
    const std::size_t slash = path.rfind('/');
    ZipDirectory* parent =
        DirectoryFor(slash == std::string_view::npos ? std::string_view() : path.substr(0, slash),
                     time, directories);
    const std::size_t leafAt = slash == std::string_view::npos ? 0 : slash + 1;
    new (&Files[FileCount])
        ZipFile(parent, name + leafAt, static_cast<std::uint16_t>(length - leafAt), entry);
    parent->FileTable.Add(&Files[FileCount]);
    ++FileCount;
  }
  // Sealing waits until all entries are added, since an index covers just the entries present when
  // it is made.
  for (ZipDirectory& directory : Directories) {
    directory.DirTable.Seal();
    directory.FileTable.Seal();
  }
  // Names are unique within a directory, and no name is both a file and a directory.
  for (std::size_t index = 0; index < FileCount; ++index) {
    // Of two files with one name, the second finds the first instead of itself. Directories need
    // no such check among themselves, as DirectoryFor returns the existing one for a repeated
    // path.
    ZipFile& file = Files[index];
    ZipDirectory* parent = static_cast<ZipDirectory*>(file.GetParent());
    const int length = static_cast<int>(file.EntryNameLength());
    if (parent->FileTable.Find(file.EntryName(), length) != &file ||
        parent->DirTable.Find(file.EntryName(), length))
      Throw<EInvalidData>("Two entries share a name");
  }
}

// Clearing Parent makes a second call do nothing, so the destructor can follow Umount without
// lowering the owner's mount count twice.
void ZipArchive::DetachRoot() {
  if (Directory* parent = Root->Parent) {
    if (parent->Subdirs) parent->Subdirs->Remove(Root->GetName(), Root->NameLen);
    if (VFSInterface* owner = parent->GetVFS()) owner->DecSubMounts();
    Root->Parent = nullptr;
  }
}

bool ZipArchive::Umount(int flags) {
  if (!Root) {
    BW_WARNING("Umount () called while not mounted");
    return true;
  }
  if (OpenFiles > 0 && !(flags & kUmountForced)) {
    BW_WARNING("Cannot Umount (non-forced) with files still open");
    return false;
  }
  // Forcing overrides open files but not mounts below.
  if (SubMounts > 0) {
    BW_WARNING("Cannot Umount with other filesystems still mounted below");
    return false;
  }
  // Cuts only the link to the parent; the tree and its files stay in memory until the archive is
  // destroyed.
  DetachRoot();
  return true;
}

}  // namespace zip
}  // namespace internal
}  // namespace bw
