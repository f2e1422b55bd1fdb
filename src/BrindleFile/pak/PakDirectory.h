// PakDirectory: a directory of a mounted pak archive. It keeps its files and
// subdirectories in two pak hash tables and writes and reads itself, with its
// whole subtree, as a DirBlock.
#ifndef BW_PAK_PAKDIRECTORY_H
#define BW_PAK_PAKDIRECTORY_H

#include <cstdint>
#include <cstdio>

#include "BrindleFile/DirEntry.h"
#include "BrindleFile/pak/PakHashTable.h"

namespace bw {
namespace internal {

class PakArchive;
class PakFile;

// Directories deeper than this below the root are refused when read.
constexpr int kMaxPakDirectoryDepth = 32;

// Aligned so a lookup step's two cache lines (the name and the fields a walk
// reads, then the file table) are one pair the hardware fetches together.
class alignas(128) PakDirectory : public Directory {
 public:
  static constexpr bool kIsDirectory = true;

  explicit PakDirectory(PakDirectory* parent);  // to be read by ReadBlock
  explicit PakDirectory(PakArchive* archive);   // a root to be read by ReadBlock
  PakDirectory(PakDirectory* parent, const char* name, int length);
  PakDirectory(PakArchive* archive, const char* name, int length);
  ~PakDirectory() override;
  PakDirectory(const PakDirectory&) = delete;
  PakDirectory& operator=(const PakDirectory&) = delete;

  int GetCTime() const override { return static_cast<int>(CTime); }
  int GetMTime() const override { return static_cast<int>(MTime); }
  int GetMode() const override { return static_cast<int>(Mode); }
  bool SetMode(int mode) override;
  int GetFSType() const override { return 2; }
  VFSInterface* GetVFS() const override;
  void Serialize() override;
  void Deserialize() override;
  File* CreateFile(const char* name, CreateRefusal* refusal) override;
  Directory* CreateSubdir(const char* name, int mode, CreateRefusal* refusal) override;
  // The archive's root answers whole paths from its archive's path index.
  bool ResolveBelow(const URLInfo& url, int first, LookupTarget target, DirEntry** found) override;

  void WriteBlock(std::FILE* stream);
  // Reads at the stream's position and leaves it after the block.
  void ReadBlock(std::FILE* stream);
  void ReadBlock(pakformat::TreeReader& reader);
  std::uint32_t GetNameLength() const { return static_cast<std::uint32_t>(NameLen); }

 private:
  // Right after the directory's first cache line; declared in this order so
  // the subdirectories go before the files.
  PakHashTable<File, PakFile> FileTableStore;
  PakHashTable<Directory, PakDirectory> DirTableStore;

 public:
  PakArchive* Archive;
  std::uint32_t CTime;
  std::uint32_t MTime;
  std::uint32_t Mode;
  // Null while the directory has no tables (a failed read); otherwise the
  // tables below, which live in the object so a lookup finds them at once.
  PakHashTable<File, PakFile>* FileTable;
  PakHashTable<Directory, PakDirectory>* DirTable;

 private:
  void MakeEmptyTables();
  void ForgetContents();
  void WatchTables();
  int Depth() const;
};

}  // namespace internal
}  // namespace bw

#endif
