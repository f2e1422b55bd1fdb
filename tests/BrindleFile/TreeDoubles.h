// Test doubles of a mounted file system's entries: MemoryFile keeps its bytes
// in memory and honours the File contract the stream functions rely on
// (Open/Close/Read/Write/GetSize and the stream list); MemoryDirectory is a
// directory that can hold files and reports itself as a pak directory.
#ifndef BW_TESTS_BRINDLEFILE_TREEDOUBLES_H
#define BW_TESTS_BRINDLEFILE_TREEDOUBLES_H

#include <cstring>
#include <string>
#include <vector>

#include "BrindleFile/DirEntry.h"
#include "BrindleFile/GenFSEntityContainer.h"
#include "BrindleFile/URLInfo.h"

namespace bw {
namespace testing {

using internal::Directory;
using internal::File;

// The records form a singly linked list from Handles, and OpenStreams changes only in Open and
// Close. RefuseClose and FailWrites let a test force those failures.
class MemoryFile : public File {
 public:
  MemoryFile(const std::string& name, const std::string& content, int mode = bwfOM_read)
      : Name(name), Content(content.begin(), content.end()), Mode(mode) {}
  // The loop ends only when the list is empty, so RefuseClose must be false by now if streams are
  // still linked.
  ~MemoryFile() override {
    while (Handles) Close(Handles);
  }

  const char* GetName() const override { return Name.c_str(); }
  int GetCTime() const override { return 1000; }
  int GetMTime() const override { return 2000; }
  int GetSize() const override { return static_cast<int>(Content.size()); }
  int GetMode() const override { return Mode; }
  bool SetMode(int mode) override {
    Mode = mode;
    return true;
  }
  int GetFSType() const override { return internal::kFSTypePak; }
  internal::VFSInterface* GetVFS() const override { return nullptr; }

  void SetParent(Directory* directory) override { Parent = directory; }
  Directory* GetParent() const override { return Parent; }

  // Each requested bit is checked against Mode separately, so a read and write request fails if
  // either is missing. Size is a snapshot taken here, and later writes leave it for the stream
  // functions to refresh.
  bwfFILE* Open(int accessBits) override {
    if ((accessBits & bwfOM_write) && !(Mode & bwfOM_write)) return nullptr;
    if ((accessBits & bwfOM_read) && !(Mode & bwfOM_read)) return nullptr;
    bwfFILE* stream = new bwfFILE();
    stream->FS = internal::kFSTypePak;
    stream->Size = GetSize();
    stream->Mode = accessBits;
    stream->FileObject = this;
    stream->Next = Handles;
    Handles = stream;
    ++OpenStreams;
    return stream;
  }

  // Walking the links rather than the records lets the head and later records be unlinked the same
  // way. The record is not deleted. One that is not in the list also gives 0, with the count
  // unchanged.
  int Close(bwfFILE* stream) override {
    if (RefuseClose) return -1;
    for (bwfFILE** link = &Handles; *link; link = &(*link)->Next) {
      if (*link == stream) {
        *link = stream->Next;
        stream->Next = nullptr;
        --OpenStreams;
        return 0;
      }
    }
    return 0;
  }

  size_t Read(void* buffer, size_t itemSize, size_t itemCount, int offset) override {
    // An item size of 0 must be caught before the division below. That division gives whole items
    // only: from offset 4 of 11 bytes, items of 4 give 7 / 4 = 1.
    if (itemSize == 0 || offset < 0 || size_t(offset) >= Content.size()) return 0;
    size_t available = (Content.size() - size_t(offset)) / itemSize;
    size_t items = itemCount < available ? itemCount : available;
    std::memcpy(buffer, Content.data() + offset, items * itemSize);
    return items;
  }

  size_t Write(const void* buffer, size_t itemSize, size_t itemCount, int offset) override {
    // An offset equal to the size is allowed and appends. Anything beyond it is refused, so no gap
    // can arise.
    if (FailWrites || offset < 0 || size_t(offset) > Content.size()) return 0;
    size_t bytes = itemSize * itemCount;
    if (Content.size() < size_t(offset) + bytes) Content.resize(size_t(offset) + bytes);
    std::memcpy(Content.data() + offset, buffer, bytes);
    return itemCount;
  }

  bool SetCTime(int) override { return false; }
  bool SetMTime(int) override { return false; }
  bool Truncate(int) override { return false; }
  void Flush() override {}

  // The replacement takes over the current record's place and successor, and OpenStreams stays the
  // same because one stream stands in for another. The current record is left unlinked but not
  // deleted.
  bool ReplaceStream(bwfFILE* current, bwfFILE* replacement) override {
    for (bwfFILE** link = &Handles; *link; link = &(*link)->Next) {
      if (*link == current) {
        *link = replacement;
        replacement->Next = current->Next;
        current->Next = nullptr;
        return true;
      }
    }
    return false;
  }

  std::string ContentText() const { return std::string(Content.begin(), Content.end()); }

  // Counts by walking the list, independently of OpenStreams, so a test can check the links
  // themselves.
  int StreamListLength() const {
    int length = 0;
    for (bwfFILE* stream = Handles; stream; stream = stream->Next) ++length;
    return length;
  }

  std::string Name;
  std::vector<char> Content;
  int Mode;
  Directory* Parent = nullptr;
  bwfFILE* Handles = nullptr;
  int OpenStreams = 0;
  bool RefuseClose = false;
  bool FailWrites = false;
};

class MemoryDirectory : public Directory {
 public:
  // The base class works through the Subdirs and Files pointers, which are aimed here at this
  // object's own tables. The length 0 means the whole name.
  explicit MemoryDirectory(const char* name, int fsType = internal::kFSTypePak)
      : Directory(name, 0), FSType(fsType) {
    Subdirs = &SubdirectoryTable;
    Files = &FileTable;
  }
  // The tables are members and are destroyed before the base class destructor runs, so the
  // pointers are cleared for it to find null instead of dead objects.
  ~MemoryDirectory() override {
    Subdirs = nullptr;
    Files = nullptr;
  }

  int GetCTime() const override { return 0; }
  int GetMTime() const override { return 0; }
  int GetMode() const override { return bwfOM_dir | bwfOM_read; }
  bool SetMode(int) override { return false; }
  int GetFSType() const override { return FSType; }
  internal::VFSInterface* GetVFS() const override { return nullptr; }
  void Serialize() override {}
  void Deserialize() override {}

  // Adds a file it does not own.
  void AddFile(MemoryFile* file) {
    // The parent is set directly, without AttachDir and its check for a directory of the same
    // name. A test can thus build a file and a directory that share one.
    file->SetParent(this);
    FileTable.Insert(file);
  }

  int FSType;
  internal::GenFSEntityContainer<Directory> SubdirectoryTable;
  internal::GenFSEntityContainer<File> FileTable;
};

}  // namespace testing
}  // namespace bw

#endif
