// PakFile: permissions, streams, reads and writes of one file's run in the
// data area, and its FileBlock.
#include "BrindleFile/pak/PakFile.h"

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <new>
#include <vector>

#include "BrindleFile/NameBytes.h"
#include "BrindleFile/StreamRecord.h"
#include "BrindleFile/pak/PakArchive.h"
#include "BrindleFile/pak/PakDirectory.h"
#include "BrindleFile/pak/PakFormat.h"
#include "foundation/AddressSanitizer.h"
#include "foundation/Diagnostics.h"

#if defined(__linux__)
#include <sys/mman.h>
#endif

namespace bw {
namespace internal {

namespace {

// Hands out 64-byte pieces (a PakFile, or a name too long for one) of large
// blocks. The cost of one heap allocation per file grows with the heap's
// fragmentation (a mount after an unmount pays for merging the freed entries
// of the old tree), which made up a large part of mounting an archive of
// 100,000 files. The blocks go back as soon as no piece is in use, so an
// unmounted tree keeps no memory.
class PakFilePool {
 public:
  static constexpr std::size_t kPieceSize = 64;

  // Throws std::bad_alloc like the operator new it stands in for.
  void* Allocate() {
    std::lock_guard<std::mutex> hold(Lock);
    ++Live;
    if (FreeList != nullptr) {
      FreePiece* piece = FreeList;
      FreeList = piece->Next;
      return piece;
    }
    try {
      if (Cursor == Limit) AddBlock();
      if (Cursor == Ready) Prepare();
    } catch (...) {
      --Live;
      throw;
    }
    // Handed out in address order: a directory's files lie side by side.
    char* piece = Cursor;
    Cursor += kPieceSize;
    return piece;
  }

  void Release(void* object) noexcept {
    std::lock_guard<std::mutex> hold(Lock);
    FreePiece* piece = static_cast<FreePiece*>(object);
    piece->Next = FreeList;
    FreeList = piece;
    if (--Live == 0) ReleaseBlocks();
  }

  // Up to count pieces in a row from the current block, with their pages
  // there, in [next, end): none when memory runs out.
  void Reserve(std::size_t count, char*& next, char*& end) noexcept {
    std::lock_guard<std::mutex> hold(Lock);
    next = end = nullptr;
    try {
      if (Cursor == Limit) AddBlock();
      const std::size_t room = static_cast<std::size_t>(Limit - Cursor) / kPieceSize;
      char* last = Cursor + std::min(count, room) * kPieceSize;
      while (Ready < last) Prepare();
      next = Cursor;
      end = Cursor = last;
    } catch (...) {
      return;
    }
    Live += static_cast<std::size_t>(end - next) / kPieceSize;
  }

  std::size_t HeldBytes() noexcept {
    std::lock_guard<std::mutex> hold(Lock);
    return Held;
  }

  // Gives back the pieces of a reservation that were not used.
  void Return(char* next, char* end) noexcept {
    if (next == end) return;
    std::lock_guard<std::mutex> hold(Lock);
    Live -= static_cast<std::size_t>(end - next) / kPieceSize;
    if (end == Cursor) {
      Cursor = next;
    } else {
      for (; next != end; next += kPieceSize) {
        FreePiece* piece = reinterpret_cast<FreePiece*>(next);
        piece->Next = FreeList;
        FreeList = piece;
      }
    }
    if (Live == 0) ReleaseBlocks();
  }

 private:
  struct FreePiece {
    FreePiece* Next;
  };
  struct Block {
    char* Memory;
    std::size_t Size;
  };

#if defined(__linux__)
  // Blocks are mapped whole (address space only) and their pages asked for
  // in one call per stretch just before pieces are cut from it: fresh pages
  // are most of what a mount of a big tree costs, and one call for many is
  // cheaper than a fault for each. The stretches double from 16 KB, so a
  // small archive stays small. (Huge pages would be fewer still, but asking
  // for them can stall a mount for tens of milliseconds while the kernel
  // compacts memory.)
  static constexpr std::size_t kBlockSize = 2 * 1024 * 1024;
  static constexpr std::size_t kFirstStretch = 16 * 1024;
  static constexpr std::size_t kLargestStretch = 256 * 1024;

  void AddBlock() {
    Blocks.reserve(Blocks.size() + 1);
    void* mapped =
        mmap(nullptr, kBlockSize, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (mapped == MAP_FAILED) throw std::bad_alloc();
    Blocks.push_back(Block{static_cast<char*>(mapped), kBlockSize});
    Cursor = Ready = static_cast<char*>(mapped);
    Limit = Cursor + kBlockSize;
  }

  // Pages of the next stretch of the block, in one call where the kernel
  // offers it (MADV_POPULATE_WRITE, Linux 5.14); elsewhere they come one
  // fault at a time as pieces are used.
  void Prepare() {
    const std::size_t stretch = std::min<std::size_t>(Stretch, Limit - Ready);
    if (PopulateWorks && madvise(Ready, stretch, MADV_POPULATE_WRITE) != 0) {
      if (errno == ENOMEM) throw std::bad_alloc();
      PopulateWorks = false;
    }
    Ready += stretch;
    Held += stretch;
    Stretch = std::min(Stretch * 2, kLargestStretch);
  }

  static void ReleaseBlock(const Block& block) noexcept { munmap(block.Memory, block.Size); }
#else
  // Blocks double from 64 KB to 2 MB: a small archive stays small, a large
  // one takes few blocks.
  static constexpr std::size_t kFirstBlockSize = 64 * 1024;
  static constexpr std::size_t kLargestBlockSize = 2 * 1024 * 1024;

  void AddBlock() {
    Blocks.reserve(Blocks.size() + 1);
    std::size_t size = Blocks.empty() ? kFirstBlockSize : Blocks.back().Size * 2;
    if (size > kLargestBlockSize) size = kLargestBlockSize;
    char* memory = static_cast<char*>(::operator new(size, std::align_val_t(kPieceSize)));
    Blocks.push_back(Block{memory, size});
    Cursor = memory;
    Ready = Limit = memory + size;
  }

  void Prepare() {}

  static void ReleaseBlock(const Block& block) noexcept {
    ::operator delete(block.Memory, std::align_val_t(kPieceSize));
  }
#endif

  void ReleaseBlocks() noexcept {
    for (const Block& block : Blocks) ReleaseBlock(block);
    Blocks.clear();
    Blocks.shrink_to_fit();
    FreeList = nullptr;
    Cursor = Ready = Limit = nullptr;
    Held = 0;
#if defined(__linux__)
    Stretch = kFirstStretch;
#endif
  }

  std::mutex Lock;
  // Bytes of mapped blocks that hold pages (or will, where they come a
  // fault at a time); blocks from the heap are not counted.
  std::size_t Held = 0;
  FreePiece* FreeList = nullptr;
  std::size_t Live = 0;
  std::vector<Block> Blocks;
  // The current block: pieces are cut at Cursor; pages are there up to Ready.
  char* Cursor = nullptr;
  char* Ready = nullptr;
  char* Limit = nullptr;
#if defined(__linux__)
  std::size_t Stretch = kFirstStretch;
  bool PopulateWorks = true;
#endif
};

static_assert(sizeof(PakFile) <= PakFilePool::kPieceSize, "a PakFile fits a piece");

// Never destroyed: PakFiles may still be released while static objects go.
PakFilePool& Pool() {
  static PakFilePool* pool = new PakFilePool();
  return *pool;
}

}  // namespace

// Under AddressSanitizer every PakFile stays a heap block of its own, so a
// use after release is still caught.
constexpr bool kPooledPakFiles = !kAddressSanitizer;

bool PakFile::IsPooled() { return kPooledPakFiles; }

std::size_t PakFile::PooledBytes() { return Pool().HeldBytes(); }

void* PakFile::operator new(std::size_t size) {
  // A class derived from PakFile is larger than a piece.
  if (!kPooledPakFiles || size != sizeof(PakFile)) return ::operator new(size);
  return Pool().Allocate();
}

void PakFile::operator delete(void* object, std::size_t size) noexcept {
  if (object == nullptr) return;
  if (!kPooledPakFiles || size != sizeof(PakFile)) {
    ::operator delete(object);
    return;
  }
  Pool().Release(object);
}

PakFile::Pieces::Pieces(std::size_t count) noexcept {
  if (kPooledPakFiles && count > 0) Pool().Reserve(count, Next, End);
}

PakFile::Pieces::~Pieces() { Pool().Return(Next, End); }

void* PakFile::operator new(std::size_t size, Pieces& pieces) {
  if (!kPooledPakFiles || size != sizeof(PakFile)) return ::operator new(size);
  if (pieces.Next == pieces.End) return Pool().Allocate();
  void* piece = pieces.Next;
  pieces.Next += PakFilePool::kPieceSize;
  return piece;
}

void PakFile::operator delete(void* object, Pieces&) noexcept {
  // Only a constructor that throws gets here (none does): the piece is an
  // ordinary one by then.
  operator delete(object, sizeof(PakFile));
}

PakFile::PakFile(PakDirectory* parent)
    : Parent(parent),
      Handles(nullptr),
      CTime(0),
      MTime(0),
      Mode(0),
      FileSize(0),
      DataOffset(0),
      NameLen(0),
      Fresh(false),
      WriteFailed(false) {
  NameStore.Inline[0] = '\0';
}

PakFile::PakFile(PakDirectory* parent, const char* name) : PakFile(parent) {
  std::size_t length = name ? std::strlen(name) : 0;
  char* stored = AllocateName(length);
  if (length > 0) std::memcpy(stored, name, length);
  CTime = MTime = pakformat::CurrentTime();
  Fresh = true;
  SetMode(0);
}

PakFile::~PakFile() {
  while (Handles != nullptr) Close(Handles);
  ReleaseName();
}

namespace {
// Names that fit a pool piece take one; longer ones are heap blocks.
bool NameFitsPiece(std::size_t length) {
  return kPooledPakFiles && length < PakFilePool::kPieceSize;
}
}  // namespace

char* PakFile::AllocateName(std::size_t length) {
  if (NameLen >= kInlineNameSize) ReleaseName();
  char* name = NameStore.Inline;
  if (length >= kInlineNameSize) {
    name =
        static_cast<char*>(NameFitsPiece(length) ? Pool().Allocate() : ::operator new(length + 1));
    NameStore.Held = name;
  }
  name[length] = '\0';
  NameLen = static_cast<std::uint16_t>(std::min<std::size_t>(length, UINT16_MAX));
  return name;
}

void PakFile::ReleaseName() {
  if (NameLen >= kInlineNameSize) {
    if (NameFitsPiece(NameLen))
      Pool().Release(NameStore.Held);
    else
      ::operator delete(NameStore.Held);
  }
  NameLen = 0;
  NameStore.Inline[0] = '\0';
}

bool PakFile::SetMode(int mode) {
  int allowed = bwfOM_read;
  if ((mode & bwfOM_write) != 0 || mode == 0) {
    PakArchive* archive = GetArchive();
    allowed = (archive != nullptr && archive->Writable && Fresh) ? (bwfOM_read | bwfOM_write)
                                                                 : bwfOM_read;
  }
  if (mode != 0 && mode != allowed) return false;
  Mode = static_cast<std::uint32_t>(allowed);
  // Read-only is for good: a file that gave up its write bit cannot regain it.
  if ((Mode & bwfOM_write) == 0) Fresh = false;
  return true;
}

VFSInterface* PakFile::GetVFS() const { return GetArchive(); }

void PakFile::SetParent(Directory* directory) {
  if (Parent != nullptr && Parent == directory) return;
  PakDirectory* newParent = dynamic_cast<PakDirectory*>(directory);
  if (directory != nullptr && newParent == nullptr) return;  // not of a pak file system
  if (Parent != nullptr && Parent->FileTable != nullptr)
    Parent->FileTable->Remove(GetName(), static_cast<int>(NameLen));
  Parent = newParent;
}

Directory* PakFile::GetParent() const { return Parent; }

bwfFILE* PakFile::Open(int accessBits) {
  if (((accessBits & bwfOM_write) != 0 && (GetMode() & bwfOM_write) == 0) ||
      ((accessBits & bwfOM_read) != 0 && (GetMode() & bwfOM_read) == 0))
    return nullptr;
  bwfFILE* stream = NewStreamRecord();
  if (stream == nullptr) {
    BW_WARNING("Out of Memory");
    return nullptr;
  }
  stream->FS = 2;
  stream->Size = static_cast<int>(FileSize);
  stream->Mode = accessBits;
  stream->FileObject = this;
  stream->Next = Handles;
  Handles = stream;
  if (PakArchive* archive = GetArchive()) ++archive->OpenFiles;
  return stream;
}

namespace {
// Close's answer when the stream is closed but its bytes were not all stored
// (-1 would mean the stream stays open).
constexpr int kClosedWithLoss = -2;
}  // namespace

int PakFile::Close(bwfFILE* stream) {
  bool listed = false;
  for (bwfFILE** link = &Handles; *link != nullptr; link = &(*link)->Next) {
    if (*link == stream) {
      *link = stream->Next;
      stream->Next = nullptr;
      listed = true;
      break;
    }
  }
  // Only a stream that was open counts: a stray close must not let a normal
  // unmount go ahead while other streams are still open.
  PakArchive* archive = GetArchive();
  if (listed && archive != nullptr) --archive->OpenFiles;
  // The file's bytes must reach the disk now, while a failure can still be
  // told to its writer; at unmount it could only lose them.
  const bool writing = (Mode & bwfOM_write) != 0 && archive != nullptr;
  if (writing && !WriteFailed && FileSize > 0 && !archive->FlushData()) {
    WriteFailed = true;
    if (stream != nullptr) stream->Error = EIO;
  }
  int result = 0;
  // A file whose writing failed holds only part of what it was given: its
  // bytes are given up, and it stays an empty file its writer can remove.
  if (writing && WriteFailed) {
    archive->ReleaseRunAtEnd(DataOffset, FileSize);
    FileSize = DataOffset = 0;
    result = kClosedWithLoss;
  }
  if ((Mode & bwfOM_write) != 0) Mode &= ~static_cast<std::uint32_t>(bwfOM_write);
  Fresh = false;
  return result;
}

std::size_t PakFile::Read(void* buffer, std::size_t itemSize, std::size_t itemCount, int offset) {
  PakArchive* archive = GetArchive();
  if ((Mode & bwfOM_read) == 0 || archive == nullptr) return 0;
  if (offset < 0 || static_cast<std::int64_t>(offset) >= static_cast<std::int64_t>(FileSize))
    return 0;
  if (itemSize == 0 || itemCount == 0) return 0;
  const std::uint64_t remaining = FileSize - static_cast<std::uint32_t>(offset);
  const std::uint64_t fitting = itemSize == 1 ? remaining : remaining / itemSize;
  if (itemCount > fitting) itemCount = static_cast<std::size_t>(fitting);
  if (itemCount == 0) return 0;
  return archive->ReadData(
      buffer, itemSize, itemCount,
      static_cast<std::uint64_t>(DataOffset) + static_cast<std::uint32_t>(offset), Parent);
}

std::size_t PakFile::Write(const void* buffer, std::size_t itemSize, std::size_t itemCount,
                           int offset) {
  PakArchive* archive = GetArchive();
  if ((Mode & bwfOM_write) == 0 || archive == nullptr) return 0;
  if (offset < 0 || static_cast<std::int64_t>(offset) > static_cast<std::int64_t>(FileSize))
    return 0;
  if (itemSize == 0 || itemCount == 0) return 0;
  // Sizes and offsets of a stream are 32-bit signed: a file cannot pass
  // 2,147,483,647 bytes, and a write that would is refused whole.
  if (itemCount > static_cast<std::size_t>(INT32_MAX) / itemSize ||
      static_cast<std::uint64_t>(offset) + itemSize * itemCount > INT32_MAX) {
    BW_WARNING("Pak file %s cannot grow past 2147483647 bytes", GetName());
    RecordWriteFailure(EFBIG);
    return 0;
  }
  MTime = pakformat::CurrentTime();
  // A file without bytes starts its run at the current end of the data area.
  if (FileSize == 0) DataOffset = archive->DataSize;
  std::uint64_t end = static_cast<std::uint64_t>(offset) + itemSize * itemCount;
  // A run can only grow while it is the last one: past its end lie the bytes
  // of whichever file was written after it.
  if (end > FileSize && static_cast<std::uint64_t>(DataOffset) + FileSize != archive->DataSize)
    return 0;
  std::size_t written = archive->WriteData(buffer, itemSize, itemCount,
                                           static_cast<std::int64_t>(DataOffset) + offset);
  if (written < itemCount) RecordWriteFailure(archive->GetLastWriteError());
  std::uint64_t writtenEnd = static_cast<std::uint64_t>(offset) + written * itemSize;
  if (writtenEnd > FileSize) FileSize = static_cast<std::uint32_t>(writtenEnd);
  MTime = pakformat::CurrentTime();
  return written;
}

void PakFile::RecordWriteFailure(int code) {
  WriteFailed = true;
  for (bwfFILE* stream = Handles; stream != nullptr; stream = stream->Next)
    if ((stream->Mode & bwfOM_write) != 0) stream->Error = code != 0 ? code : EIO;
}

bool PakFile::SetCTime(int) { throw EUnavailable(); }
bool PakFile::SetMTime(int time) {
  // Only a file still being written takes a time from its writer (a copy
  // keeps its source's); any other file has no such operation.
  PakArchive* archive = GetArchive();
  if ((Mode & bwfOM_write) == 0 || archive == nullptr || !archive->Writable) throw EUnavailable();
  MTime = static_cast<std::uint32_t>(time);
  archive->Modified = true;
  return true;
}
bool PakFile::Truncate(int) { throw EUnavailable(); }
void PakFile::Flush() { throw EUnavailable(); }

bool PakFile::ReplaceStream(bwfFILE* current, bwfFILE* replacement) {
  for (bwfFILE** link = &Handles; *link != nullptr; link = &(*link)->Next) {
    if (*link != current) continue;
    replacement->Next = current->Next;
    *link = replacement;
    current->Next = nullptr;
    return true;
  }
  return false;
}

void PakFile::WriteBlock(std::FILE* stream) {
  using namespace pakformat;
  if (NameLen == 0 || NameLen > kMaxNameLength) Throw<EInvalidData>("File name cannot be stored");
  FileBlockFixed block;
  block.Mode = Mode;
  block.FileSize = FileSize;
  block.DataSize = FileSize;
  block.CreationTime = CTime;
  block.ModificationTime = MTime;
  block.DataOffset = DataOffset;
  block.NameLength = static_cast<std::uint8_t>(NameLen & 0xFF);
  unsigned char bytes[kFileBlockFixedSize];
  EncodeFileBlockFixed(block, bytes);
  WriteExactly(stream, bytes, kFileBlockFixedSize, "fwrite () failed");
  WriteExactly(stream, GetName(), NameLen, "fwrite () failed");
}

void PakFile::ReadBlock(std::FILE* stream) {
  pakformat::TreeReader reader(stream);
  ReadBlock(reader);
}

const char* PakFile::ReadBlock(pakformat::TreeReader& reader) {
  using namespace pakformat;
  const unsigned char* bytes = reader.Take(kFileBlockFixedSize, "fread (file header) failed");
  if (!IsFileMarker(bytes)) Throw<EInvalidData>("File marker not found");
  FileBlockFixed block;
  DecodeFileBlockFixed(bytes, block);
  // A stored write bit (left by a forced unmount) must not make the file's
  // run writable again: its end is no longer the end of the data area.
  Mode = block.Mode & ~static_cast<std::uint32_t>(bwfOM_write);
  FileSize = block.FileSize;
  CTime = block.CreationTime;
  MTime = block.ModificationTime;
  DataOffset = block.DataOffset;
  if (FileSize != block.DataSize) Throw<EInvalidData>("FileSize != DataSize");
  // A run must lie inside the data area: beyond it are the tree and other
  // bytes that are no file's, whatever a reader's buffer size.
  PakArchive* archive = GetArchive();
  if (archive != nullptr && static_cast<std::uint64_t>(DataOffset) + FileSize >
                                static_cast<std::uint64_t>(archive->DataSize))
    Throw<EInvalidData>("File data beyond the data area");
  char* name = AllocateName(block.NameLength);
  const char* stored =
      reinterpret_cast<const char*>(reader.Take(block.NameLength, "fread (name) failed"));
  namebytes::CopyBytes(name, stored, block.NameLength);
  Fresh = false;
  return stored;
}

}  // namespace internal
}  // namespace bw
