// PakFile: a file of a mounted pak archive, a name, a few numbers and one
// contiguous run of bytes in the archive's data area. A file is written once,
// through one stream, and is read-only once that stream is closed.
#ifndef BW_PAK_PAKFILE_H
#define BW_PAK_PAKFILE_H

#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "BrindleFile/DirEntry.h"
#include "BrindleFile/pak/PakDirectory.h"
#include "BrindleFile/pak/PakFormat.h"

namespace bw {
namespace internal {

class PakArchive;
class PakDirectory;

class PakFile : public File {
 public:
  static constexpr bool kIsDirectory = false;

  explicit PakFile(PakDirectory* parent);           // to be read by ReadBlock
  PakFile(PakDirectory* parent, const char* name);  // a new, fresh file
  ~PakFile() override;
  PakFile(const PakFile&) = delete;
  PakFile& operator=(const PakFile&) = delete;

  // A mount of a big archive makes a PakFile per entry: they come from
  // blocks of many (see PakFile.cpp), not from one heap allocation each.
  static void* operator new(std::size_t size);
  static void operator delete(void* object, std::size_t size) noexcept;
  // False where each PakFile must stay a heap block of its own (under
  // AddressSanitizer, so a use after release is caught).
  static bool IsPooled();
  // The memory the pool holds for files and names outside the heap (in
  // blocks it maps), for the measurements of what a mount keeps.
  static std::size_t PooledBytes();

  // Room for the files of a table being read, taken from the pool at once
  // (one lock for many): `new (pieces) PakFile(...)` uses it up, then the
  // pool as usual. What was not used goes back when it goes.
  class Pieces {
   public:
    explicit Pieces(std::size_t count) noexcept;
    ~Pieces();
    Pieces(const Pieces&) = delete;
    Pieces& operator=(const Pieces&) = delete;

   private:
    friend class PakFile;
    char* Next = nullptr;
    char* End = nullptr;
  };
  static void* operator new(std::size_t size, Pieces& pieces);
  static void operator delete(void* object, Pieces& pieces) noexcept;

  // Final, so the tree's own code reads a file's name without a virtual call.
  const char* GetName() const final {
    return NameLen < kInlineNameSize ? NameStore.Inline : NameStore.Held;
  }
  int GetCTime() const override { return static_cast<int>(CTime); }
  int GetMTime() const override { return static_cast<int>(MTime); }
  int GetSize() const override { return static_cast<int>(FileSize); }
  int GetMode() const override { return static_cast<int>(Mode); }
  bool SetMode(int mode) override;
  int GetFSType() const override { return 2; }
  VFSInterface* GetVFS() const override;

  void SetParent(Directory* directory) override;
  Directory* GetParent() const override;
  bwfFILE* Open(int accessBits) override;
  int Close(bwfFILE* stream) override;
  std::size_t Read(void* buffer, std::size_t itemSize, std::size_t itemCount, int offset) override;
  std::size_t Write(const void* buffer, std::size_t itemSize, std::size_t itemCount,
                    int offset) override;
  bool SetCTime(int time) override;
  bool SetMTime(int time) override;
  bool Truncate(int size) override;
  void Flush() override;
  bool ReplaceStream(bwfFILE* current, bwfFILE* replacement) override;

  void WriteBlock(std::FILE* stream);
  // Reads at the stream's position and leaves it after the block.
  void ReadBlock(std::FILE* stream);
  // Also hands back the name's bytes where the reader holds them (until its
  // next Take): checks of the name read them there, not from the copy just
  // stored, which the processor may not yet have ready for reading.
  const char* ReadBlock(pakformat::TreeReader& reader);
  // The stored name's length; a name too long to be stored anywhere (more
  // than 65,534 bytes, never in a table) reads as 65,535.
  std::uint32_t GetNameLength() const { return NameLen; }
  // The archive of the directory the file is in (null while it is in none).
  PakArchive* GetArchive() const;

  // A mount makes one of these per entry and the kernel's work of providing
  // fresh pages is most of a mount's cost, so they are kept to one cache
  // line (on 64-bit hosts): a lookup and a stat read nothing else of a file.
 private:
  // Names this short are kept in the object, a longer one is held apart
  // (in a piece of the same pool while it fits one) and NameStore points at it.
  static constexpr std::size_t kInlineNameSize = 16;
  union {
    char Inline[kInlineNameSize];
    char* Held;
  } NameStore;

 public:
  PakDirectory* Parent;
  bwfFILE* Handles;
  std::uint32_t CTime;
  std::uint32_t MTime;
  std::uint32_t Mode;
  // The stored DataSize always equals it (a block where they differ is refused).
  std::uint32_t FileSize;
  std::uint32_t DataOffset;
  std::uint16_t NameLen;
  bool Fresh : 1;
  // A write stored less than it was given (the disk, the size limit).
  bool WriteFailed : 1;

 private:
  // Room for a name of length bytes and its terminator, in place of the old name.
  char* AllocateName(std::size_t length);
  void RecordWriteFailure(int code);
  void ReleaseName();
};

static_assert(sizeof(void*) != 8 || sizeof(PakFile) <= 64, "a PakFile fills one cache line");

inline PakArchive* PakFile::GetArchive() const { return Parent ? Parent->Archive : nullptr; }

}  // namespace internal
}  // namespace bw

#endif
