// Encoding and decoding of the pak records, byte by byte, whatever the host's
// byte order; the offsets follow the record tables of the format.
#include "BrindleFile/pak/PakFormat.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>

#include "foundation/Diagnostics.h"

namespace bw {
namespace internal {
namespace pakformat {

namespace {
// Eight characters with no terminating NUL, so it is compared and copied by length, never as a C
// string.
const unsigned char kMagic[8] = {'B', 'P', 'a', 'k', 'A', 'r', 'c', 'h'};
// The zero is part of the marker: IsDirMarker compares all four bytes.
const unsigned char kDirMarker[4] = {'d', 'i', 'r', 0};
const unsigned char kTableMarker[4] = {'h', 'a', 's', 'h'};
const unsigned char kEntryMarker[4] = {'h', 't', 'e', 'n'};
const unsigned char kFileMarker[4] = {'f', 'i', 'l', 'e'};
}  // namespace

// Outside the unnamed namespace because the header declares it extern; that declaration gives this
// const array external linkage.
const unsigned char kExtHeaderMarker[4] = {'x', 'h', 'd', 'r'};

void PutU8(unsigned char* at, std::uint8_t value) { at[0] = value; }

void PutU16(unsigned char* at, std::uint16_t value) {
  at[0] = static_cast<unsigned char>(value & 0xFF);
  at[1] = static_cast<unsigned char>(value >> 8);
}

// Lowest byte first: 0x12345678 is stored as 78 56 34 12.
void PutU32(unsigned char* at, std::uint32_t value) {
  for (int i = 0; i < 4; ++i) at[i] = static_cast<unsigned char>((value >> (8 * i)) & 0xFF);
}

void PutU64(unsigned char* at, std::uint32_t value) {
  PutU32(at, value);
  PutU32(at + 4, 0);
}

std::uint16_t GetU16(const unsigned char* at) {
  return static_cast<std::uint16_t>(at[0] | (at[1] << 8));
}

// Each byte is widened to 32 unsigned bits before its shift; as a plain int, a top byte of 0x80 or
// more shifted by 24 would run into the sign bit.
std::uint32_t GetU32(const unsigned char* at) {
  return static_cast<std::uint32_t>(at[0]) | (static_cast<std::uint32_t>(at[1]) << 8) |
         (static_cast<std::uint32_t>(at[2]) << 16) | (static_cast<std::uint32_t>(at[3]) << 24);
}

// A stored value of 2^32 or more is not refused but reduced to its low half: 0x100000005 reads as
// 5.
std::uint32_t GetU64(const unsigned char* at) { return GetU32(at); }

std::int8_t GetS8(const unsigned char* at) { return static_cast<std::int8_t>(at[0]); }

// The main header's bytes: 0 Magic, 8 Format, 9 HeaderFlag byte, 10 HeaderParam,
// 11 MajorVersion, 12 MinorVersion, 13 GameName, 45 VendorName, 77 UserData1, 81 UserData2,
// 85 CreationTime, 93 TreeOffset, 101 ExtHeaderSize.
void EncodeMainHeader(const MainHeader& header, unsigned char* out) {
  std::memcpy(out, kMagic, 8);
  // The signed fields go through unsigned char and come back through GetS8, so -1 is stored as
  // 0xFF and reads as -1 again.
  out[8] = static_cast<unsigned char>(header.Format);
  out[9] = header.HeaderFlag ? 0 : 1;
  out[10] = static_cast<unsigned char>(header.HeaderParam);
  out[11] = static_cast<unsigned char>(header.MajorVersion);
  out[12] = static_cast<unsigned char>(header.MinorVersion);
  // The whole 32-byte field is copied, with whatever follows the name in it, and no terminator is
  // added.
  std::memcpy(out + 13, header.GameName, kNameFieldSize);
  std::memcpy(out + 45, header.VendorName, kNameFieldSize);
  PutU32(out + 77, header.UserData1);
  PutU32(out + 81, header.UserData2);
  PutU64(out + 85, header.CreationTime);
  PutU64(out + 93, header.TreeOffset);
  PutU64(out + 101, header.ExtHeaderSize);
}

bool HasMagic(const unsigned char* bytes) { return std::memcmp(bytes, kMagic, 8) == 0; }

// Does not look at the magic, which is HasMagic's job, and needs all 109 bytes: the last field
// starts at 101 and takes eight.
void DecodeMainHeader(const unsigned char* bytes, MainHeader& header) {
  header.Format = GetS8(bytes + 8);
  // Any nonzero byte reads as false, so a stored 7 would be written back as 1.
  header.HeaderFlag = bytes[9] == 0;
  header.HeaderParam = GetS8(bytes + 10);
  header.MajorVersion = GetS8(bytes + 11);
  header.MinorVersion = GetS8(bytes + 12);
  // A name that fills all 32 bytes arrives without a NUL, so the field must be read with its size
  // as the bound.
  std::memcpy(header.GameName, bytes + 13, kNameFieldSize);
  std::memcpy(header.VendorName, bytes + 45, kNameFieldSize);
  header.UserData1 = GetU32(bytes + 77);
  header.UserData2 = GetU32(bytes + 81);
  header.CreationTime = GetU64(bytes + 85);
  header.TreeOffset = GetU64(bytes + 93);
  header.ExtHeaderSize = GetU64(bytes + 101);
}

bool IsExtHeaderMarker(const unsigned char* bytes) {
  return std::memcmp(bytes, kExtHeaderMarker, 4) == 0;
}

// DirBlock: 0 Marker, 4 Mode, 8 CreationTime, 16 ModificationTime, 24 NameLength.
void EncodeDirBlockFixed(const DirBlockFixed& block, unsigned char* out) {
  std::memcpy(out, kDirMarker, 4);
  PutU32(out + 4, block.Mode);
  PutU64(out + 8, block.CreationTime);
  PutU64(out + 16, block.ModificationTime);
  PutU8(out + 24, block.NameLength);
}

bool IsDirMarker(const unsigned char* bytes) { return std::memcmp(bytes, kDirMarker, 4) == 0; }

void DecodeDirBlockFixed(const unsigned char* bytes, DirBlockFixed& block) {
  block.Mode = GetU32(bytes + 4);
  block.CreationTime = GetU64(bytes + 8);
  block.ModificationTime = GetU64(bytes + 16);
  block.NameLength = bytes[24];
}

// TableHeader: 0 Marker, 4 TableSize, 12 EntryCount.
void EncodeTableHeader(const TableHeader& header, unsigned char* out) {
  std::memcpy(out, kTableMarker, 4);
  PutU64(out + 4, header.TableSize);
  PutU64(out + 12, header.EntryCount);
}

bool IsTableMarker(const unsigned char* bytes) { return std::memcmp(bytes, kTableMarker, 4) == 0; }

// Takes the bytes after the marker, so its offsets are 0 and 8 where the encoder has 4 and 12.
// ReadTable takes the marker and the sizes separately and checks the marker first.
void DecodeTableSizes(const unsigned char* sizes, TableHeader& header) {
  header.TableSize = GetU64(sizes);
  header.EntryCount = GetU64(sizes + 8);
}

// EntryHeader: 0 Marker, 4 Slot, 12 PrevSlot, 20 NextSlot, 28 NameLength.
void EncodeEntryHeader(const EntryHeader& header, unsigned char* out) {
  std::memcpy(out, kEntryMarker, 4);
  PutU64(out + 4, header.Slot);
  PutU64(out + 12, header.PrevSlot);
  PutU64(out + 20, header.NextSlot);
  // Two bytes here but one in the file and directory blocks; ReadTable refuses a length above 255
  // or one that differs from the block's.
  PutU16(out + 28, header.NameLength);
}

bool IsEntryMarker(const unsigned char* bytes) { return std::memcmp(bytes, kEntryMarker, 4) == 0; }

void DecodeEntryHeader(const unsigned char* bytes, EntryHeader& header) {
  header.Slot = GetU64(bytes + 4);
  header.PrevSlot = GetU64(bytes + 12);
  header.NextSlot = GetU64(bytes + 20);
  header.NameLength = GetU16(bytes + 28);
}

// FileBlock: 0 Marker, 4 Mode, 8 FileSize, 16 DataSize, 24 CreationTime,
// 32 ModificationTime, 40 DataOffset, 48 NameLength.
void EncodeFileBlockFixed(const FileBlockFixed& block, unsigned char* out) {
  std::memcpy(out, kFileMarker, 4);
  PutU32(out + 4, block.Mode);
  PutU64(out + 8, block.FileSize);
  PutU64(out + 16, block.DataSize);
  PutU64(out + 24, block.CreationTime);
  PutU64(out + 32, block.ModificationTime);
  PutU64(out + 40, block.DataOffset);
  PutU8(out + 48, block.NameLength);
}

bool IsFileMarker(const unsigned char* bytes) { return std::memcmp(bytes, kFileMarker, 4) == 0; }

void DecodeFileBlockFixed(const unsigned char* bytes, FileBlockFixed& block) {
  block.Mode = GetU32(bytes + 4);
  block.FileSize = GetU64(bytes + 8);
  block.DataSize = GetU64(bytes + 16);
  block.CreationTime = GetU64(bytes + 24);
  block.ModificationTime = GetU64(bytes + 32);
  block.DataOffset = GetU64(bytes + 40);
  block.NameLength = bytes[48];
}

std::uint32_t CurrentTime() {
  std::time_t now = std::time(nullptr);
  // Failure is tested before the narrowing, which would turn -1 into 4294967295, a time like any
  // other.
  return now == static_cast<std::time_t>(-1) ? 0 : static_cast<std::uint32_t>(now);
}

void ReadExactly(std::FILE* stream, void* buffer, std::size_t size, const char* failureMessage) {
  // Comes before the stream test, so an empty transfer succeeds even with a null stream.
  if (size == 0) return;
  // One thread uses an archive at a time, so the stream lock buys nothing
  // on the many small reads of a tree.
  if (stream == nullptr || fread_unlocked(buffer, 1, size, stream) != size)
    Throw<EAccessFailure>(failureMessage);
}

void WriteExactly(std::FILE* stream, const void* buffer, std::size_t size,
                  const char* failureMessage) {
  if (size == 0) return;
  // With an item size of 1 the result counts bytes, so a partial write is noticed. Success means
  // only that stdio accepted the bytes; a disk error may first show when the stream is flushed.
  if (stream == nullptr || std::fwrite(buffer, 1, size, stream) != size)
    Throw<EAccessFailure>(failureMessage);
}

namespace {
// Below the size the C library serves from mmap, so a mount reuses heap
// memory for it.
constexpr std::size_t kTreeReadSize = 120 * 1024;
}  // namespace

TreeReader::TreeReader(std::FILE* stream) : Stream(stream) {
  if (stream == nullptr) return;
  long long position = ftello(stream);
  if (position < 0) return;
  // Set only once the position is known: a descriptor still at -1 makes Refill throw and tells the
  // destructor to leave the stream alone.
  Descriptor = fileno(stream);
  // Plain new leaves the bytes uninitialised; std::make_unique would zero all 120 KB first.
  Buffer.reset(new unsigned char[kTreeReadSize]);
  BufferOffset = static_cast<std::uint64_t>(position);
  Next = End = Buffer.get();
}

// Moves the untaken bytes to the front of the buffer, then reads behind them until size bytes lie
// in one piece. With Next at 122,870 of 122,880 and 30 bytes wanted, 10 bytes move, BufferOffset
// grows by 122,870 and pread is offered the other 122,870 bytes of room.
const unsigned char* TreeReader::Refill(std::size_t size, const char* failureMessage) {
  if (Descriptor < 0 || size > kTreeReadSize) Throw<EAccessFailure>(failureMessage);
  const std::size_t kept = static_cast<std::size_t>(End - Next);
  std::memmove(Buffer.get(), Next, kept);
  // Must precede the reset of Next, which still tells how much was consumed; afterwards the
  // difference would be zero and Position() would fall behind.
  BufferOffset += static_cast<std::uint64_t>(Next - Buffer.get());
  Next = Buffer.get();
  End = Next + kept;
  // One pread may return less than asked, so it repeats. Room cannot reach zero here, since fewer
  // than size bytes are held and size is at most the buffer.
  while (static_cast<std::size_t>(End - Next) < size) {
    const std::size_t room = kTreeReadSize - static_cast<std::size_t>(End - Buffer.get());
    // Reads at an explicit offset, because stdio may have read ahead and left the descriptor's own
    // offset beyond the stream's position.
    ssize_t got = pread(Descriptor, End, room,
                        static_cast<off_t>(BufferOffset + static_cast<std::uint64_t>(End - Next)));
    if (got < 0 && errno == EINTR) continue;
    // Zero is the end of the file. Next has not moved past the failed record, so Position() still
    // names its first byte when the destructor runs.
    if (got <= 0) Throw<EAccessFailure>(failureMessage);
    End += got;
  }
  const unsigned char* at = Next;
  Next += size;
  return at;
}

TreeReader::~TreeReader() {
  // The preads never moved the stream, so without this seek it would still stand where the tree
  // began.
  if (Stream != nullptr && Descriptor >= 0)
    fseeko(Stream, static_cast<off_t>(Position()), SEEK_SET);
}

}  // namespace pakformat
}  // namespace internal
}  // namespace bw
