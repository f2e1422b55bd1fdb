// PakFile: a file of a mounted pak archive, a name, a few numbers and one
// contiguous run of bytes in the archive's data area. A file is written once,
// through one stream, and is read-only once that stream is closed.
#ifndef BW_PAK_PAKFILE_H
#define BW_PAK_PAKFILE_H

#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "BrindleFile/DirEntry.h"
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

  const char* GetName() const override { return Name; }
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
  void ReadBlock(pakformat::TreeReader& reader);
  std::uint32_t GetNameLength() const { return NameLen; }

  // Laid out so a lookup and a stat touch one cache line: the short name
  // and every field they read come first.
 private:
  // Most names are short: they live inside the object, which saves one heap
  // block per file (and its time when a large tree is mounted).
  static constexpr std::size_t kInlineNameSize = 24;
  char InlineName[kInlineNameSize];

 public:
  char* Name;
  std::uint32_t NameLen;
  std::uint32_t CTime;
  std::uint32_t MTime;
  std::uint32_t Mode;
  std::uint32_t FileSize;
  std::uint32_t DataSize;
  PakDirectory* Parent;
  PakArchive* Archive;
  std::uint32_t DataOffset;
  bool Fresh;
  bwfFILE* Handles;
  // A write stored less than it was given (the disk, the size limit).
  bool WriteFailed;

 private:
  void AllocateName(std::size_t length);
  void RecordWriteFailure(int code);
  void ReleaseName();
};

}  // namespace internal
}  // namespace bw

#endif
