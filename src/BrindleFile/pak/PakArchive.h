// PakArchive: the mountable file system that lives in one pak archive file,
// with its storage access (the only code that touches the file), the header
// reader and writer, mount and unmount.
//
// Writing is append-only: a writable mount places new file data after the
// end of the tree it read, the new tree goes after the data at unmount, and
// the header is rewritten last, after the data and tree reached the disk. At
// every moment the file is a valid archive: the old one until the header is
// rewritten, the new one after.
#ifndef BW_PAK_PAKARCHIVE_H
#define BW_PAK_PAKARCHIVE_H

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>

#include "BrindleFile/URLInfo.h"
#include "BrindleFile/VFSInterface.h"
#include "BrindleFile/pak/PakFormat.h"
#include "BrindleFile/pak/PakHashTable.h"
#include "BrindleFile/pak/PakPathIndex.h"

namespace bw {
namespace internal {

class PakDirectory;

class PakArchive : public VFSInterface {
 public:
  // An existing archive: reads and verifies the header (EMethodFailure,
  // EUnsupportedEnvironment); the object is not mounted.
  explicit PakArchive(const URLInfo& location);
  // A new archive: writes the header and leaves the object mounted, writable
  // and modified with an empty root; the tree is written when it goes away.
  PakArchive(const URLInfo& location, int format, const char* gameName, const char* vendorName,
             std::uint32_t userData1, std::uint32_t userData2);
  ~PakArchive() override;
  PakArchive(const PakArchive&) = delete;
  PakArchive& operator=(const PakArchive&) = delete;

  int GetFSType() override { return 2; }
  Directory* GetRoot() override;
  bool Mount(URLInfo& mountPoint, int flags) override;
  bool Umount(int flags) override;
  void IncSubMounts() override { ++SubMounts; }
  void DecSubMounts() override { --SubMounts; }
  // The file fits when the data area and, after it, the tree written back
  // end within the format's 32-bit offsets (the tree too: past them the
  // archive could not be mounted to grow again).
  bool HasRoomForFile(std::uint64_t bytes, std::size_t nameLength) override;

  // ---- storage, used by the pak directories and files ----
  // Items read from DataStart + position; 0 when the run leaves the data area.
  // A file's reads name its directory, whose files' bytes are mostly stored
  // together, so reads of that directory's files can be served from them.
  std::size_t ReadData(void* buffer, std::size_t itemSize, std::size_t itemCount,
                       std::uint64_t position, const PakDirectory* directory = nullptr);
  // Items written at DataStart + position (negative = DataSize, append); the
  // data area grows to cover them.
  std::size_t WriteData(const void* buffer, std::size_t itemSize, std::size_t itemCount,
                        std::int64_t position);
  // Why the last WriteData stored less than asked (errno-style: EFBIG for the
  // 4 GiB limit, else the host's code), 0 when it stored everything.
  int GetLastWriteError() const { return LastWriteError; }
  // Gives back the end of the data area when the run ending there is
  // abandoned (a file whose writing failed), so the next run or the tree
  // reuses its bytes. Never below where this mount's writing began.
  void ReleaseRunAtEnd(std::uint32_t offset, std::uint32_t size);
  // Pushes what the host stream holds to the file; false when that failed,
  // and then the stream is given up (the next access opens a fresh one), so
  // nothing of the failed bytes can be written later in their place.
  bool FlushData();
  std::FILE* SeekToTree();
  bool OpenHost(int flags);
  bool CloseHost();
  int ReadHeader();
  int WriteHeader();

  // Writes the live files and the tree into a new file beside the archive,
  // syncs it and renames it over the archive (a writable mount without open
  // files); the archive then goes on in the new file. False, with the
  // archive unchanged, when that could not be done.
  bool Compact();
  // Bytes of file data the tree refers to.
  std::uint64_t LiveDataBytes();
  // Bytes the tree takes when it is written back as it stands.
  std::uint64_t TreeBytes();
  // Counts the bytes a new entry (its entry header and block) adds to the
  // tree, so the room for a copy is known without walking the tree.
  void CountNewEntry(std::uint64_t recordBytes) { TreeBytesBound += recordBytes; }
  // Whether a mounted pak file system has this host file open.
  static bool IsMountedElsewhere(const char* hostPath);

  PakReadLimits& GetReadLimits() { return ReadLimits; }
  const char* GetHostPath() const { return Location.Path; }

  // The archive's state. The initialisers are the values both constructors
  // start from.
  int OpenFiles = 0;
  std::FILE* HostFile = nullptr;
  URLInfo Location;
  bool Mounted = false;
  bool Writable = false;
  bool Modified = false;
  PakDirectory* Root = nullptr;
  std::uint32_t DataStart = 0;
  std::uint32_t TreeOffset = 0;
  std::uint32_t ExtHeaderSize = 0;
  std::uint32_t DataSize = 0;
  bool HeaderFlag = true;
  int HeaderParam = 4;
  int Format = -1;
  std::uint32_t UserData1 = 0;
  std::uint32_t UserData2 = 0;
  int MajorVersion = -1;
  int MinorVersion = -1;
  char GameName[pakformat::kNameFieldSize] = {};
  char VendorName[pakformat::kNameFieldSize] = {};
  std::uint32_t CreationTime = 0;
  int SubMounts = 0;
  // Whole paths below Root to their entries; Root hands lookups to it.
  PakPathIndex PathIndex{this};

 private:
  void InitialiseLocation(const URLInfo& location);
  bool OpenHostFor(int flags, bool mayCreate);
  bool EnsureHost();
  void CheckLayout() const;
  bool FlushToDisk(std::FILE* stream);
  // Takes the root out of the virtual tree and hands back the directories of
  // other file systems that hang below it, so deleting the tree deletes only
  // this archive's entries.
  void DetachTree();
  // Reads of the data area straight into the caller's buffer, and through
  // the read window; both return the bytes they delivered.
  // A reader going through the data area, told from the others by where
  // its reads are: the next read goes on where its last one stopped, or
  // falls into its window.
  struct ReadStream {
    std::unique_ptr<char[]> Window;   // allocated when first filled
    std::uint64_t WindowStart = 0;    // position in the data area of its first byte
    std::size_t WindowLength = 0;     // bytes it holds, 0 when empty
    std::uint64_t ReadEnd = 0;        // where its last read stopped
    std::uint64_t SequentialRun = 0;  // bytes it read since a read did not go on
    std::uint64_t LastUse = 0;
  };
  // The stream a read at position belongs to: the one it goes on, else the
  // one whose window holds it, else the one used longest ago, which starts
  // anew.
  ReadStream& StreamFor(std::uint64_t position);
  std::size_t ReadDirect(char* target, std::uint64_t position, std::size_t length);
  std::size_t ReadThroughWindow(ReadStream& stream, char* target, std::uint64_t position,
                                std::size_t length);
  // Fills the stream's window with the stretch of the data area from
  // position on, when the stream is a run of reads that go on, or with the
  // stretch of the directory a run of reads is of; false when position is
  // still not inside it.
  bool FillReadWindow(ReadStream& stream, std::uint64_t position);
  void DropReadWindows() {
    for (ReadStream& stream : ReadStreams) stream.WindowLength = 0;
  }
  // Empties the windows and forgets the reads before, and where directories'
  // files lie.
  void ForgetReadHistory();
  // Where the files of a directory lie in the data area: a stretch that fits
  // the window and holds mostly their bytes, else none (Dense false).
  struct DirectoryStretch {
    const PakDirectory* Directory = nullptr;  // compared, never followed
    std::uint64_t Start = 0, End = 0;
    bool Dense = false;
  };
  const DirectoryStretch& StretchOf(const PakDirectory* directory);
  // The part of the data area the run of reads of one directory may fill the
  // window with, from `start` to `end`; false when there is none for
  // position.
  bool DirectoryWindowAround(std::uint64_t position, std::uint64_t& start, std::uint64_t& end);

  PakReadLimits ReadLimits;
  int LastWriteError = 0;
  // At least TreeBytes(): walked when first asked (or when a copy would not
  // fit by it), counted up by each new entry since; a removal only leaves
  // it larger than needed. Unknown again when the tree is read or replaced.
  std::uint64_t TreeBytesBound = 0;
  bool TreeBoundKnown = false;
  // Where this mount's new data began: the bytes before it belong to the
  // tree the header points at, or to its files.
  std::uint32_t GrowthStart = 0;
  // Where the header on disk says the tree is; a writable mount moves
  // TreeOffset past the tree it read, a later mount must still find it.
  std::uint32_t HeaderTreeOffset = 0;
  // Small reads are served from stretches of the data area read ahead in a
  // single system call each: files read in the order they are stored cost a
  // copy each instead of a call each. Each of a few readers taking turns
  // (two files read piece by piece at once) has a window of its own. Every
  // write and every change of the host stream empties them all, so none
  // holds bytes the file no longer has; the host stream's closing frees
  // them.
  static constexpr int kReadStreams = 4;
  ReadStream ReadStreams[kReadStreams];
  std::uint64_t ReadClock = 0;
  // Files of a directory are read in the order of its listing, which is not
  // the order they are stored in, but a directory's files lie together: a
  // run of reads of one directory's files fills the window with where they
  // lie. The stretches of the last few directories such runs were of are
  // kept (a directory is found again by its address only, so one that went
  // away costs at most a window in the wrong place, never a wrong byte).
  const PakDirectory* RunDirectory = nullptr;
  std::uint64_t DirectoryRunBytes = 0;
  int DirectoryRunReads = 0;
  static constexpr int kKeptStretches = 4;
  DirectoryStretch KeptStretches[kKeptStretches];
  int NextKeptStretch = 0;
};

}  // namespace internal
}  // namespace bw

#endif
