// PakFile: permissions, streams, reads and writes of one file's run in the
// data area, and its FileBlock.
#include "BrindleFile/pak/PakFile.h"

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <new>
#include <vector>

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

// Hands out PakFile-sized pieces of large blocks. The cost of one heap
// allocation per file grows with the heap's fragmentation (a mount after an
// unmount pays for merging the freed entries of the old tree), which made up
// a large part of mounting an archive of 100,000 files. The blocks go back
// to the heap as soon as no PakFile is left, so an unmounted tree keeps no
// memory.
class PakFilePool {
 public:
  void* Allocate() {
    std::lock_guard<std::mutex> hold(Lock);
    if (FreeList == nullptr) AddBlock();
    FreePiece* piece = FreeList;
    FreeList = piece->Next;
    ++Live;
    return piece;
  }

  void Release(void* object) noexcept {
    std::lock_guard<std::mutex> hold(Lock);
    FreePiece* piece = static_cast<FreePiece*>(object);
    piece->Next = FreeList;
    FreeList = piece;
    if (--Live == 0) ReleaseBlocks();
  }

 private:
  struct FreePiece {
    FreePiece* Next;
  };
  struct Block {
    char* Memory;
    std::size_t Size;
  };
  // Pieces start on a cache line, so a file's first line holds what a
  // lookup reads of it.
  static constexpr std::size_t kPieceAlignment = 64;
  static constexpr std::size_t kPieceSize =
      (sizeof(PakFile) + kPieceAlignment - 1) / kPieceAlignment * kPieceAlignment;
  // Blocks double from 64 KB to 2 MB: a small archive stays small, a large
  // one takes few blocks.
  static constexpr std::size_t kFirstBlockSize = 64 * 1024;
  static constexpr std::size_t kLargestBlockSize = 2 * 1024 * 1024;

  // Throws std::bad_alloc like the operator new it stands in for.
  void AddBlock() {
    Blocks.reserve(Blocks.size() + 1);
    std::size_t size = Blocks.empty() ? kFirstBlockSize : Blocks.back().Size * 2;
    if (size > kLargestBlockSize) size = kLargestBlockSize;
    char* memory = AllocateBlock(size);
    Blocks.push_back(Block{memory, size});
    // Linked so the pieces are handed out in address order.
    for (std::size_t index = size / kPieceSize; index-- > 0;) {
      FreePiece* piece = reinterpret_cast<FreePiece*>(memory + index * kPieceSize);
      piece->Next = FreeList;
      FreeList = piece;
    }
  }

  // The largest blocks are mapped with their pages already there: one call
  // instead of a page fault per 4 KB while a big tree is read. (Huge pages
  // would be fewer still, but asking for them can stall a mount for tens of
  // milliseconds while the kernel compacts memory.)
  static char* AllocateBlock(std::size_t size) {
#if defined(__linux__)
    if (size == kLargestBlockSize) {
      void* mapped = mmap(nullptr, size, PROT_READ | PROT_WRITE,
                          MAP_PRIVATE | MAP_ANONYMOUS | MAP_POPULATE, -1, 0);
      if (mapped == MAP_FAILED) throw std::bad_alloc();
      return static_cast<char*>(mapped);
    }
#endif
    return static_cast<char*>(::operator new(size, std::align_val_t(kPieceAlignment)));
  }

  static void ReleaseBlock(const Block& block) noexcept {
#if defined(__linux__)
    if (block.Size == kLargestBlockSize) {
      munmap(block.Memory, block.Size);
      return;
    }
#endif
    ::operator delete(block.Memory, std::align_val_t(kPieceAlignment));
  }

  void ReleaseBlocks() noexcept {
    for (const Block& block : Blocks) ReleaseBlock(block);
    Blocks.clear();
    Blocks.shrink_to_fit();
    FreeList = nullptr;
  }

  std::mutex Lock;
  FreePiece* FreeList = nullptr;
  std::size_t Live = 0;
  std::vector<Block> Blocks;
};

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

PakFile::PakFile(PakDirectory* parent)
    : Name(nullptr),
      NameLen(0),
      CTime(0),
      MTime(0),
      Mode(0),
      FileSize(0),
      DataSize(0),
      Parent(parent),
      Archive(parent ? parent->Archive : nullptr),
      DataOffset(0),
      Fresh(false),
      Handles(nullptr),
      WriteFailed(false) {}

PakFile::PakFile(PakDirectory* parent, const char* name) : PakFile(parent) {
  std::size_t length = name ? std::strlen(name) : 0;
  AllocateName(length);
  if (length > 0) std::memcpy(Name, name, length);
  NameLen = static_cast<std::uint32_t>(length);
  CTime = MTime = pakformat::CurrentTime();
  Fresh = true;
  SetMode(0);
}

PakFile::~PakFile() {
  while (Handles != nullptr) Close(Handles);
  ReleaseName();
}

void PakFile::AllocateName(std::size_t length) {
  ReleaseName();
  Name = length < kInlineNameSize ? InlineName : static_cast<char*>(::operator new(length + 1));
  Name[length] = '\0';
}

void PakFile::ReleaseName() {
  if (Name != InlineName) ::operator delete(Name);
  Name = nullptr;
}

bool PakFile::SetMode(int mode) {
  int allowed = bwfOM_read;
  if ((mode & bwfOM_write) != 0 || mode == 0)
    allowed = (Archive != nullptr && Archive->Writable && Fresh) ? (bwfOM_read | bwfOM_write)
                                                                 : bwfOM_read;
  if (mode != 0 && mode != allowed) return false;
  Mode = static_cast<std::uint32_t>(allowed);
  // Read-only is for good: a file that gave up its write bit cannot regain it.
  if ((Mode & bwfOM_write) == 0) Fresh = false;
  return true;
}

VFSInterface* PakFile::GetVFS() const { return Archive; }

void PakFile::SetParent(Directory* directory) {
  if (Parent != nullptr && Parent == directory) return;
  PakDirectory* newParent = dynamic_cast<PakDirectory*>(directory);
  if (directory != nullptr && newParent == nullptr) return;  // not of a pak file system
  if (Parent != nullptr && Parent->FileTable != nullptr)
    Parent->FileTable->Remove(Name, static_cast<int>(NameLen));
  Parent = newParent;
  Archive = newParent ? newParent->Archive : nullptr;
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
  if (Archive != nullptr) ++Archive->OpenFiles;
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
  if (listed && Archive != nullptr) --Archive->OpenFiles;
  // The file's bytes must reach the disk now, while a failure can still be
  // told to its writer; at unmount it could only lose them.
  const bool writing = (Mode & bwfOM_write) != 0 && Archive != nullptr;
  if (writing && !WriteFailed && FileSize > 0 && !Archive->FlushData()) {
    WriteFailed = true;
    if (stream != nullptr) stream->Error = EIO;
  }
  int result = 0;
  // A file whose writing failed holds only part of what it was given: its
  // bytes are given up, and it stays an empty file its writer can remove.
  if (writing && WriteFailed) {
    Archive->ReleaseRunAtEnd(DataOffset, FileSize);
    FileSize = DataSize = DataOffset = 0;
    result = kClosedWithLoss;
  }
  if ((Mode & bwfOM_write) != 0) Mode &= ~static_cast<std::uint32_t>(bwfOM_write);
  Fresh = false;
  return result;
}

std::size_t PakFile::Read(void* buffer, std::size_t itemSize, std::size_t itemCount, int offset) {
  if ((Mode & bwfOM_read) == 0 || Archive == nullptr) return 0;
  if (offset < 0 || static_cast<std::int64_t>(offset) >= static_cast<std::int64_t>(FileSize))
    return 0;
  if (itemSize == 0 || itemCount == 0) return 0;
  const std::uint64_t remaining = FileSize - static_cast<std::uint32_t>(offset);
  const std::uint64_t fitting = itemSize == 1 ? remaining : remaining / itemSize;
  if (itemCount > fitting) itemCount = static_cast<std::size_t>(fitting);
  if (itemCount == 0) return 0;
  return Archive->ReadData(
      buffer, itemSize, itemCount,
      static_cast<std::uint64_t>(DataOffset) + static_cast<std::uint32_t>(offset), Parent);
}

std::size_t PakFile::Write(const void* buffer, std::size_t itemSize, std::size_t itemCount,
                           int offset) {
  if ((Mode & bwfOM_write) == 0 || Archive == nullptr) return 0;
  if (offset < 0 || static_cast<std::int64_t>(offset) > static_cast<std::int64_t>(FileSize))
    return 0;
  if (itemSize == 0 || itemCount == 0) return 0;
  // Sizes and offsets of a stream are 32-bit signed: a file cannot pass
  // 2,147,483,647 bytes, and a write that would is refused whole.
  if (itemCount > static_cast<std::size_t>(INT32_MAX) / itemSize ||
      static_cast<std::uint64_t>(offset) + itemSize * itemCount > INT32_MAX) {
    BW_WARNING("Pak file %s cannot grow past 2147483647 bytes", Name ? Name : "");
    RecordWriteFailure(EFBIG);
    return 0;
  }
  MTime = pakformat::CurrentTime();
  // A file without bytes starts its run at the current end of the data area.
  if (FileSize == 0) DataOffset = Archive->DataSize;
  std::uint64_t end = static_cast<std::uint64_t>(offset) + itemSize * itemCount;
  // A run can only grow while it is the last one: past its end lie the bytes
  // of whichever file was written after it.
  if (end > FileSize && static_cast<std::uint64_t>(DataOffset) + FileSize != Archive->DataSize)
    return 0;
  std::size_t written = Archive->WriteData(buffer, itemSize, itemCount,
                                           static_cast<std::int64_t>(DataOffset) + offset);
  if (written < itemCount) RecordWriteFailure(Archive->GetLastWriteError());
  std::uint64_t writtenEnd = static_cast<std::uint64_t>(offset) + written * itemSize;
  if (writtenEnd > FileSize) FileSize = static_cast<std::uint32_t>(writtenEnd);
  DataSize = FileSize;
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
  if ((Mode & bwfOM_write) == 0 || Archive == nullptr || !Archive->Writable) throw EUnavailable();
  MTime = static_cast<std::uint32_t>(time);
  Archive->Modified = true;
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
  block.DataSize = DataSize;
  block.CreationTime = CTime;
  block.ModificationTime = MTime;
  block.DataOffset = DataOffset;
  block.NameLength = static_cast<std::uint8_t>(NameLen & 0xFF);
  unsigned char bytes[kFileBlockFixedSize];
  EncodeFileBlockFixed(block, bytes);
  WriteExactly(stream, bytes, kFileBlockFixedSize, "fwrite () failed");
  WriteExactly(stream, Name, NameLen, "fwrite () failed");
}

void PakFile::ReadBlock(std::FILE* stream) {
  pakformat::TreeReader reader(stream);
  ReadBlock(reader);
}

void PakFile::ReadBlock(pakformat::TreeReader& reader) {
  using namespace pakformat;
  const unsigned char* bytes = reader.Take(kFileBlockFixedSize, "fread (file header) failed");
  if (!IsFileMarker(bytes)) Throw<EInvalidData>("File marker not found");
  FileBlockFixed block;
  DecodeFileBlockFixed(bytes, block);
  // A stored write bit (left by a forced unmount) must not make the file's
  // run writable again: its end is no longer the end of the data area.
  Mode = block.Mode & ~static_cast<std::uint32_t>(bwfOM_write);
  FileSize = block.FileSize;
  DataSize = block.DataSize;
  CTime = block.CreationTime;
  MTime = block.ModificationTime;
  DataOffset = block.DataOffset;
  NameLen = block.NameLength;
  if (FileSize != DataSize) Throw<EInvalidData>("FileSize != DataSize");
  // A run must lie inside the data area: beyond it are the tree and other
  // bytes that are no file's, whatever a reader's buffer size.
  if (Archive != nullptr && static_cast<std::uint64_t>(DataOffset) + FileSize >
                                static_cast<std::uint64_t>(Archive->DataSize))
    Throw<EInvalidData>("File data beyond the data area");
  AllocateName(NameLen);
  std::memcpy(Name, reader.Take(NameLen, "fread (name) failed"), NameLen);
  Fresh = false;
}

}  // namespace internal
}  // namespace bw
