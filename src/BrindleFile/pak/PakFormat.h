// The byte-exact records of a pak archive and their little-endian encoding.
//
// Layout of the file: a 109-byte main header, a 4-byte extended header
// ("xhdr"), the data area (every file one contiguous run), then the tree: the
// root DirBlock, which holds its file table and its subdirectory table, each a
// TableHeader followed by one EntryHeader and one block per occupied slot.
// "u64" fields carry 32-bit values: the high four bytes are written as zero and
// ignored when read. Nothing is padded.
#ifndef BW_PAK_PAKFORMAT_H
#define BW_PAK_PAKFORMAT_H

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

namespace bw {
namespace internal {
namespace pakformat {

constexpr std::size_t kMainHeaderSize = 109;
constexpr std::size_t kExtHeaderSize = 4;
constexpr std::uint32_t kNewDataStart = kMainHeaderSize + kExtHeaderSize;  // 113
constexpr std::size_t kDirBlockFixedSize = 25;
constexpr std::size_t kTableHeaderSize = 20;
constexpr std::size_t kEntryHeaderSize = 30;
constexpr std::size_t kFileBlockFixedSize = 49;
constexpr std::size_t kMaxNameLength = 255;
constexpr std::size_t kNameFieldSize = 32;

// The smallest number of bytes one table entry can occupy on disk, used to
// refuse counts that the rest of the file cannot back before allocating.
constexpr std::uint64_t kMinFileEntryBytes = kEntryHeaderSize + kFileBlockFixedSize + 1;
constexpr std::uint64_t kMinDirEntryBytes =
    kEntryHeaderSize + kDirBlockFixedSize + 1 + 2 * kTableHeaderSize;

// ---- little-endian fields -------------------------------------------------
void PutU8(unsigned char* at, std::uint8_t value);
void PutU16(unsigned char* at, std::uint16_t value);
void PutU32(unsigned char* at, std::uint32_t value);
void PutU64(unsigned char* at, std::uint32_t value);  // high four bytes zero
std::uint16_t GetU16(const unsigned char* at);
std::uint32_t GetU32(const unsigned char* at);
std::uint32_t GetU64(const unsigned char* at);  // the low four bytes only
std::int8_t GetS8(const unsigned char* at);

// ---- records -----------------------------------------------------------------
struct MainHeader {
  std::int8_t Format = 0;
  bool HeaderFlag = true;  // stored inverted: byte 9 is 0 when set
  std::int8_t HeaderParam = 4;
  std::int8_t MajorVersion = 0;
  std::int8_t MinorVersion = 0;
  char GameName[kNameFieldSize] = {};
  char VendorName[kNameFieldSize] = {};
  std::uint32_t UserData1 = 0;
  std::uint32_t UserData2 = 0;
  std::uint32_t CreationTime = 0;
  std::uint32_t TreeOffset = 0;
  std::uint32_t ExtHeaderSize = kExtHeaderSize;
};
void EncodeMainHeader(const MainHeader& header, unsigned char* out);  // 109 bytes
bool HasMagic(const unsigned char* bytes);                            // "BPakArch"
void DecodeMainHeader(const unsigned char* bytes, MainHeader& header);
bool IsExtHeaderMarker(const unsigned char* bytes);  // "xhdr"
extern const unsigned char kExtHeaderMarker[4];

struct DirBlockFixed {
  std::uint32_t Mode = 0;
  std::uint32_t CreationTime = 0;
  std::uint32_t ModificationTime = 0;
  std::uint8_t NameLength = 0;
};
void EncodeDirBlockFixed(const DirBlockFixed& block, unsigned char* out);  // 25 bytes
bool IsDirMarker(const unsigned char* bytes);
void DecodeDirBlockFixed(const unsigned char* bytes, DirBlockFixed& block);

struct TableHeader {
  std::uint32_t TableSize = 0;
  std::uint32_t EntryCount = 0;
};
void EncodeTableHeader(const TableHeader& header, unsigned char* out);  // 20 bytes
bool IsTableMarker(const unsigned char* bytes);
void DecodeTableSizes(const unsigned char* sizes,
                      TableHeader& header);  // the 16 bytes after the marker

struct EntryHeader {
  std::uint32_t Slot = 0;
  std::uint32_t PrevSlot = 0;
  std::uint32_t NextSlot = 0;
  std::uint16_t NameLength = 0;
};
void EncodeEntryHeader(const EntryHeader& header, unsigned char* out);  // 30 bytes
bool IsEntryMarker(const unsigned char* bytes);
void DecodeEntryHeader(const unsigned char* bytes, EntryHeader& header);

struct FileBlockFixed {
  std::uint32_t Mode = 0;
  std::uint32_t FileSize = 0;
  std::uint32_t DataSize = 0;
  std::uint32_t CreationTime = 0;
  std::uint32_t ModificationTime = 0;
  std::uint32_t DataOffset = 0;
  std::uint8_t NameLength = 0;
};
void EncodeFileBlockFixed(const FileBlockFixed& block, unsigned char* out);  // 49 bytes
bool IsFileMarker(const unsigned char* bytes);
void DecodeFileBlockFixed(const unsigned char* bytes, FileBlockFixed& block);

// Seconds since 1970 as the standard clock gives them; 0 when it fails.
std::uint32_t CurrentTime();

// ---- stream helpers --------------------------------------------------------
// Short transfers throw EAccessFailure with the given message.
void ReadExactly(std::FILE* stream, void* buffer, std::size_t size, const char* failureMessage);
void WriteExactly(std::FILE* stream, const void* buffer, std::size_t size,
                  const char* failureMessage);

// Reads a tree from a host stream's position in large pieces and hands out
// each record's bytes where they lie in its buffer: field by field through
// stdio, the three small reads of every entry cost more than the rest of
// reading it.
class TreeReader {
 public:
  // Starts at the stream's position; with no stream every Take fails.
  explicit TreeReader(std::FILE* stream);
  TreeReader(const TreeReader&) = delete;
  TreeReader& operator=(const TreeReader&) = delete;

  // The next size bytes (valid until the next Take); EAccessFailure with the
  // message when the file ends first.
  const unsigned char* Take(std::size_t size, const char* failureMessage) {
    if (static_cast<std::size_t>(End - Next) >= size) {
      const unsigned char* at = Next;
      Next += size;
      return at;
    }
    return Refill(size, failureMessage);
  }
  // File offset of the next byte not taken.
  std::uint64_t Position() const {
    return BufferOffset + static_cast<std::uint64_t>(Next - Buffer.get());
  }
  // Leaves the stream at Position(), as if it had read only what was taken,
  // however the reading ended.
  ~TreeReader();

  // Scratch for the tables being read, nested as their directories are:
  // each takes its part at the end and gives it back when it is done.
  std::vector<std::uint32_t> Homes;

 private:
  const unsigned char* Refill(std::size_t size, const char* failureMessage);

  std::FILE* Stream;
  int Descriptor = -1;
  std::unique_ptr<unsigned char[]> Buffer;
  std::uint64_t BufferOffset = 0;
  unsigned char* Next = nullptr;
  unsigned char* End = nullptr;
};

namespace detail {
// Whether any of the bytes is '/' or NUL: eight at a time, never past the
// name's end.
inline bool HasSlashOrNul(const char* name, std::size_t length) {
  constexpr std::uint64_t kOnes = 0x0101010101010101ull;
  constexpr std::uint64_t kHighs = 0x8080808080808080ull;
  constexpr std::uint64_t kSlashes = 0x2F2F2F2F2F2F2F2Full;
  auto flagged = [&](std::uint64_t word) {
    std::uint64_t slashes = word ^ kSlashes;
    return (((word - kOnes) & ~word) | ((slashes - kOnes) & ~slashes)) & kHighs;
  };
  std::size_t at = 0;
  for (; at + 8 <= length; at += 8) {
    std::uint64_t word;
    std::memcpy(&word, name + at, 8);
    if (flagged(word) != 0) return true;
  }
  if (at == length) return false;
  if (length >= 8) {
    std::uint64_t word;
    std::memcpy(&word, name + length - 8, 8);
    return flagged(word) != 0;
  }
  for (; at < length; ++at)
    if (name[at] == '/' || name[at] == '\0') return true;
  return false;
}
}  // namespace detail

// A single stored name: not "." or "..", no '/' and no NUL byte. An empty
// name is refused too unless allowEmpty (only the root's stored name may be).
// Inline: a mount checks every name it reads.
inline bool IsValidEntryName(const char* name, std::size_t length, bool allowEmpty) {
  if (length == 0) return allowEmpty;
  if (length > kMaxNameLength) return false;
  if (detail::HasSlashOrNul(name, length)) return false;
  if (length == 1 && name[0] == '.') return false;
  if (length == 2 && name[0] == '.' && name[1] == '.') return false;
  return true;
}

}  // namespace pakformat
}  // namespace internal
}  // namespace bw

#endif
