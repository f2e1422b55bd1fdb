// ZipArchive: a zip file mounted read-only. Mounting reads the central
// directory once and builds the whole tree in a few allocations: the files
// in one array, the directories (those stored and those implied by paths) in
// another, each directory's entries behind a hash index. File data is read
// on demand: stored entries straight from the archive, deflated ones inflated
// by zlib and checked against their CRC before a byte is served.
#ifndef BW_ZIP_ZIPARCHIVE_H
#define BW_ZIP_ZIPARCHIVE_H

#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "BrindleFile/DirEntry.h"
#include "BrindleFile/URLInfo.h"
#include "BrindleFile/VFSInterface.h"
#include "BrindleFile/zip/ZipCatalog.h"

namespace bw {
namespace internal {
namespace zip {

class ZipArchive;
class ZipDirectory;
class ZipFile;
class EntryReader;

// The entries of one directory: filled while the tree is built, then sealed
// with a hash index; nothing can be added or removed afterwards.
template <class Base, class Entry>
class ZipTable : public FSEntityContainer<Base> {
 public:
  void Add(Entry* entry) { Entries.push_back(entry); }
  void Seal();

  Base* Find(const char* name, int nameLength = 0) override;
  bool Insert(Base*, int = 0) override { return false; }
  bool Remove(const char*, int = 0) override { return false; }
  bool IsEmpty() override { return Entries.empty(); }
  int GetCount() override { return static_cast<int>(Entries.size()); }
  bw::Iterator<Base>* NewIterator() override;
  bw::Iterator<Base>* NewConstIterator() override { return NewIterator(); }

 private:
  std::vector<Base*> Entries;
  std::vector<std::uint32_t> Slots;  // index + 1 into Entries; 0 = empty
};

class ZipDirectory : public Directory {
 public:
  ZipDirectory(ZipArchive* archive, const char* name, int length, std::uint32_t time);

  int GetCTime() const override { return static_cast<int>(Time); }
  int GetMTime() const override { return static_cast<int>(Time); }
  int GetMode() const override { return bwfOM_dir | bwfOM_read; }
  bool SetMode(int mode) override { return mode == 0 || mode == (bwfOM_dir | bwfOM_read); }
  int GetFSType() const override { return kFSTypeZip; }
  VFSInterface* GetVFS() const override;
  void Serialize() override;    // throws EUnavailable: a zip is never written
  void Deserialize() override;  // throws EUnavailable: the archive reads the tree

  ZipTable<Directory, ZipDirectory> DirTable;
  ZipTable<File, ZipFile> FileTable;
  ZipArchive* Archive;
  std::uint32_t Time;
};

class ZipFile : public File {
 public:
  ZipFile(ZipDirectory* parent, const char* name, std::uint16_t nameLength,
          const ZipEntryRecord& record);
  ~ZipFile() override;
  ZipFile(const ZipFile&) = delete;
  ZipFile& operator=(const ZipFile&) = delete;

  const char* GetName() const override { return Name; }
  int GetCTime() const override { return static_cast<int>(Time); }
  int GetMTime() const override { return static_cast<int>(Time); }
  int GetSize() const override;
  int GetMode() const override { return bwfOM_read; }
  bool SetMode(int mode) override { return mode == 0 || mode == bwfOM_read; }
  int GetFSType() const override { return kFSTypeZip; }
  VFSInterface* GetVFS() const override;

  void SetParent(Directory*) override {}  // entries never move
  Directory* GetParent() const override { return Parent; }
  // Refuses writing, entries it cannot serve (encrypted, unknown method,
  // 2 GiB or more) and a broken local header.
  bwfFILE* Open(int accessBits) override;
  int Close(bwfFILE* stream) override;
  std::size_t Read(void* buffer, std::size_t itemSize, std::size_t itemCount, int offset) override;
  std::size_t Write(const void*, std::size_t, std::size_t, int) override { return 0; }
  bool SetCTime(int) override;
  bool SetMTime(int) override;
  bool Truncate(int) override;
  void Flush() override;
  bool ReplaceStream(bwfFILE* current, bwfFILE* replacement) override;

  const char* EntryName() const { return Name; }
  std::uint32_t EntryNameLength() const { return NameLength; }

 private:
  bool Servable() const;
  // The reader for a read at position, made on first use.
  EntryReader& ReaderFor(std::uint64_t position);

  ZipDirectory* Parent;
  const char* Name;  // in the archive's name store
  std::uint16_t NameLength;
  std::uint16_t Method;
  std::uint16_t Flags;
  std::uint32_t Crc32;
  std::uint32_t Time;
  std::uint64_t CompressedSize;
  std::uint64_t Size;
  std::uint64_t LocalHeaderOffset;
  std::uint64_t DataOffset = 0;  // found from the local header on first open
  bwfFILE* Handles = nullptr;
  std::vector<std::unique_ptr<EntryReader>> Readers;  // while a stream is open
};

class ZipArchive : public VFSInterface {
 public:
  // The archive in source; nothing is read until Mount.
  explicit ZipArchive(std::unique_ptr<ZipSource> source);
  ~ZipArchive() override;
  ZipArchive(const ZipArchive&) = delete;
  ZipArchive& operator=(const ZipArchive&) = delete;

  int GetFSType() override { return kFSTypeZip; }
  Directory* GetRoot() override { return Root; }
  // A writable mount is refused: zip archives are read-only here.
  bool Mount(URLInfo& mountPoint, int flags) override;
  bool Umount(int flags) override;
  void IncSubMounts() override { ++SubMounts; }
  void DecSubMounts() override { --SubMounts; }

  ZipSource& Source() { return *Bytes; }
  std::uint64_t DataEnd() const { return Catalog.DataEnd; }
  int OpenFiles = 0;

 private:
  using DirectoryIndex = std::unordered_map<std::string_view, ZipDirectory*>;
  void BuildTree();
  // The directory at path (no trailing '/'), made with its parents as needed.
  ZipDirectory* DirectoryFor(std::string_view path, std::uint32_t time, DirectoryIndex& index);
  void DetachRoot();
  void ReleaseFiles();

  std::unique_ptr<ZipSource> Bytes;
  ZipCatalog Catalog;
  std::deque<ZipDirectory> Directories;  // Directories.front() is the root
  // One block for every file of the archive, constructed in place.
  ZipFile* Files = nullptr;
  std::size_t FileCount = 0;
  ZipDirectory* Root = nullptr;
  int SubMounts = 0;
};

}  // namespace zip
}  // namespace internal
}  // namespace bw

#endif
