// ZipCatalog: the central directory of a zip archive, read and checked. It
// reads through a ZipSource, so the same reader serves a host file and a
// buffer in memory. Every offset and size is checked against the source in
// 64 bits; an archive that fails a check is refused whole (EInvalidData).
#ifndef BW_ZIP_ZIPCATALOG_H
#define BW_ZIP_ZIPCATALOG_H

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace bw {
namespace internal {
namespace zip {

// Random access to the bytes of an archive.
class ZipSource {
 public:
  virtual ~ZipSource() {}
  virtual std::uint64_t Size() const = 0;
  // Exactly length bytes from offset, or false.
  virtual bool ReadAt(void* buffer, std::size_t length, std::uint64_t offset) = 0;
};

// The host file at path (POSIX pread); null when it cannot be opened.
std::unique_ptr<ZipSource> OpenFileSource(const char* path);
// A copy of the bytes (for tests and fuzzing).
std::unique_ptr<ZipSource> MakeMemorySource(const void* bytes, std::size_t length);

constexpr std::uint16_t kMethodStored = 0;
constexpr std::uint16_t kMethodDeflated = 8;
constexpr std::uint16_t kFlagEncrypted = 0x0001;
constexpr std::uint16_t kFlagStrongEncryption = 0x0040;
constexpr std::uint16_t kFlagMaskedHeaders = 0x2000;
// Deflate cannot expand more than about 1032:1; a stated size beyond that
// (plus a little for tiny entries) is a lie meant to make a reader allocate.
constexpr std::uint64_t kMaxDeflateRatio = 1032;
constexpr std::uint64_t kDeflateRatioSlack = 1024;
// Names of the virtual tree: at most this many parts, each at most 255 bytes.
constexpr int kMaxNameParts = 32;
constexpr std::size_t kMaxPartLength = 255;

struct ZipEntryRecord {
  std::uint32_t NameOffset;  // into ZipCatalog::Names
  std::uint16_t NameLength;  // as stored, a directory's trailing '/' included
  std::uint16_t Flags;
  std::uint16_t Method;
  std::uint32_t Crc32;
  std::uint32_t DosDateTime;  // date in the high half, time in the low half
  std::uint32_t UnixTime;     // from an extra field (0 when none): seconds since the epoch, UTC
  std::uint64_t CompressedSize;
  std::uint64_t Size;
  std::uint64_t LocalHeaderOffset;
  bool IsDirectory;
};

struct ZipCatalog {
  std::vector<ZipEntryRecord> Entries;
  std::string Names;  // every stored name, each followed by a NUL
  // Entry data lies before this offset (the central directory's start).
  std::uint64_t DataEnd = 0;
};

// Reads and checks the central directory (zip64 included). Throws
// EInvalidData with the reason for anything it cannot vouch for, including
// names that could leave the mount point ("..", "/", a drive letter).
ZipCatalog ReadCatalog(ZipSource& source);

// Whether the bytes end with a plausible end-of-central-directory record.
bool HasEndRecord(ZipSource& source);

// The offset of an entry's data, from its local header; throws EInvalidData
// when the header is not where the catalog says or the data would leave
// [0, dataEnd).
std::uint64_t LocateData(ZipSource& source, std::uint64_t localHeaderOffset,
                         std::uint64_t compressedSize, std::uint64_t dataEnd);

// Seconds since the epoch for an MS-DOS date and time (taken as UTC).
std::uint32_t DosTimeToEpoch(std::uint32_t dosDateTime);
// The entry's modification time: from its extra fields when it has one, else
// from the MS-DOS fields.
inline std::uint32_t ModificationTime(const ZipEntryRecord& entry) {
  return entry.UnixTime != 0 ? entry.UnixTime : DosTimeToEpoch(entry.DosDateTime);
}

}  // namespace zip
}  // namespace internal
}  // namespace bw

#endif
