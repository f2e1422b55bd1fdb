// The central-directory reader. Layout (all little-endian): entry data and
// local headers, the central directory (one 46-byte header + name + extra +
// comment per entry), for zip64 an end record and its locator, then the
// 22-byte end record with an archive comment of up to 65535 bytes.
#include "BrindleFile/zip/ZipCatalog.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>

#include "foundation/Diagnostics.h"

namespace bw {
namespace internal {
namespace zip {

namespace {

// Turns the tail of an archive into a checked list of entries. FindEndRecord locates the end
// record, ReadCatalog takes the directory's place and entry count from it (or from the zip64
// record), loads the directory into memory and walks it header by header, passing names to
// CheckName and extra fields to ApplyZip64Extra and ExtraFieldTime. Local headers are not read at
// that point: LocateData does so per entry, with the offset, size and DataEnd the catalog
// delivered. Bytes come through a ZipSource that must outlive each call. Failed checks end in
// Refuse, which throws, so no partial catalog is returned.
constexpr std::uint32_t kEndSignature = 0x06054b50;
constexpr std::uint32_t kZip64EndSignature = 0x06064b50;
constexpr std::uint32_t kZip64LocatorSignature = 0x07064b50;
constexpr std::uint32_t kCentralSignature = 0x02014b50;
constexpr std::uint32_t kLocalSignature = 0x04034b50;
constexpr std::size_t kEndSize = 22;
constexpr std::size_t kZip64EndSize = 56;
constexpr std::size_t kZip64LocatorSize = 20;
constexpr std::size_t kCentralSize = 46;
constexpr std::size_t kLocalSize = 30;
constexpr std::size_t kMaxCommentLength = 0xffff;
constexpr std::uint16_t kZip64ExtraId = 0x0001;

// Assembling from single bytes makes the result independent of the host's byte order and of
// alignment; header fields often sit at odd addresses. The bytes 34 12 give 0x1234.
std::uint16_t U16(const unsigned char* at) { return std::uint16_t(at[0] | (at[1] << 8)); }
// Each byte is widened before its shift: a top byte of 0x80 or more shifted by 24 as a plain int
// would reach the sign bit.
std::uint32_t U32(const unsigned char* at) {
  return std::uint32_t(at[0]) | (std::uint32_t(at[1]) << 8) | (std::uint32_t(at[2]) << 16) |
         (std::uint32_t(at[3]) << 24);
}
std::uint64_t U64(const unsigned char* at) {
  return std::uint64_t(U32(at)) | (std::uint64_t(U32(at + 4)) << 32);
}

// Does not return, so the code after a check may rely on the condition it tested; several later
// subtractions and allocations do.
[[noreturn]] void Refuse(const char* reason) { Throw<EInvalidData>(reason); }

// Owns the descriptor from construction on and closes it when destroyed. The size is the one taken
// at opening and is not refreshed.
class FileSource : public ZipSource {
 public:
  FileSource(int descriptor, std::uint64_t size) : Descriptor(descriptor), Bytes(size) {}
  ~FileSource() override { ::close(Descriptor); }
  std::uint64_t Size() const override { return Bytes; }
  bool ReadAt(void* buffer, std::size_t length, std::uint64_t offset) override {
    // Written as a subtraction because offset + length could wrap around in 64 bits. With 100
    // bytes, offset 90 and length 10 pass, length 11 fails.
    if (offset > Bytes || length > Bytes - offset) return false;
    char* at = static_cast<char*>(buffer);
    // pread may deliver less than asked, so the loop goes on until the request is filled. A result
    // of 0 means the file ended before its recorded size and counts as failure; the buffer may
    // then be partly written. The descriptor's own file position is neither used nor moved.
    while (length > 0) {
      ssize_t got = ::pread(Descriptor, at, length, static_cast<off_t>(offset));
      if (got <= 0) return false;
      at += got;
      length -= static_cast<std::size_t>(got);
      offset += static_cast<std::uint64_t>(got);
    }
    return true;
  }

 private:
  int Descriptor;
  std::uint64_t Bytes;
};

class MemorySource : public ZipSource {
 public:
  MemorySource(const void* bytes, std::size_t length)
      : Bytes(static_cast<const char*>(bytes), static_cast<const char*>(bytes) + length) {}
  std::uint64_t Size() const override { return Bytes.size(); }
  bool ReadAt(void* buffer, std::size_t length, std::uint64_t offset) override {
    if (offset > Bytes.size() || length > Bytes.size() - offset) return false;
    // An empty vector may have a null data(), which memcpy must not be given even for zero bytes.
    if (length > 0) std::memcpy(buffer, Bytes.data() + offset, length);
    return true;
  }

 private:
  std::vector<char> Bytes;
};

// Where the end record starts, or -1: the last signature whose comment runs
// exactly to the end of the source.
long long FindEndRecord(ZipSource& source, std::vector<unsigned char>& tail) {
  const std::uint64_t size = source.Size();
  if (size < kEndSize) return -1;
  // The record and the longest possible comment take 22 + 65535 = 65557 bytes, so one read of that
  // tail covers each place the record can start. A shorter archive is read whole.
  const std::uint64_t span =
      size < kEndSize + kMaxCommentLength ? size : kEndSize + kMaxCommentLength;
  // The buffer belongs to the caller, so ReadCatalog can parse the record from it without reading
  // again.
  tail.resize(static_cast<std::size_t>(span));
  if (!source.ReadAt(tail.data(), tail.size(), size - span)) return -1;
  // Starts at the last offset that still leaves room for a full record and includes offset 0: a
  // tail of 100 bytes is searched from 78 down.
  for (std::size_t at = tail.size() - kEndSize + 1; at-- > 0;) {
    if (U32(&tail[at]) != kEndSignature) continue;
    // The signature bytes can also occur inside a comment, so the stated comment length must fit
    // too. In a tail of 100 bytes, a record at 68 with a 10-byte comment matches: 68 + 22 + 10 =
    // 100.
    if (at + kEndSize + U16(&tail[at + 20]) == tail.size())
      return static_cast<long long>(size - span + at);
  }
  return -1;
}

// A stored name becomes a path of the tree only when every part names one
// entry below the mount point.
void CheckName(const char* name, std::size_t length, bool isDirectory) {
  if (isDirectory) --length;  // the trailing '/'
  // Also catches the name "/", which is empty once its trailing slash is taken off.
  if (length == 0) Refuse("Entry without a name");
  if (name[0] == '/') Refuse("Entry name is an absolute path");
  if (std::memchr(name, '\0', length) || std::memchr(name, '\\', length))
    Refuse("Entry name holds a NUL or a backslash");
  if (length >= 2 && name[1] == ':') Refuse("Entry name starts with a drive letter");
  int parts = 0;
  std::size_t start = 0;
  // The bound includes length so that an empty last part is seen: the directory "a//" is checked
  // as "a/", and the round at start 2 finds a part of length 0. For "a/b" the parts are 0 to 1 and
  // 2 to 3, then start 4 ends the loop.
  while (start <= length) {
    const char* slash = static_cast<const char*>(std::memchr(name + start, '/', length - start));
    std::size_t end = slash ? std::size_t(slash - name) : length;
    std::size_t partLength = end - start;
    if (partLength == 0) Refuse("Entry name holds an empty part");
    if (partLength > kMaxPartLength) Refuse("Entry name part longer than 255 bytes");
    if ((partLength == 1 && name[start] == '.') ||
        (partLength == 2 && name[start] == '.' && name[start + 1] == '.'))
      Refuse("Entry name holds \".\" or \"..\"");
    if (++parts > kMaxNameParts) Refuse("Entry name has too many parts");
    start = end + 1;
  }
}

// Fills the fields the 32-bit header left at their maximum from the zip64
// extra field, in the order the format fixes.
void ApplyZip64Extra(const unsigned char* extra, std::size_t length, ZipEntryRecord& entry,
                     bool sizeWide, bool compressedWide, bool offsetWide) {
  // With no field deferred to zip64, the extra data is not looked at here, so a malformed extra
  // field alone does not refuse the entry.
  if (!sizeWide && !compressedWide && !offsetWide) return;
  std::size_t at = 0;
  while (at + 4 <= length) {
    const std::uint16_t id = U16(extra + at);
    const std::uint16_t fieldLength = U16(extra + at + 2);
    if (at + 4 + fieldLength > length) Refuse("Extra field runs past its header");
    if (id == kZip64ExtraId) {
      const unsigned char* field = extra + at + 4;
      std::size_t used = 0;
      // Values are packed without gaps and only the deferred ones are present, so the position
      // depends on what was taken before. If only the offset is wide, it is the first 8 bytes. The
      // order of the three calls below must therefore stay.
      auto take = [&](std::uint64_t& value) {
        if (used + 8 > fieldLength) Refuse("Zip64 extra field too short");
        value = U64(field + used);
        used += 8;
      };
      if (sizeWide) take(entry.Size);
      if (compressedWide) take(entry.CompressedSize);
      if (offsetWide) take(entry.LocalHeaderOffset);
      return;
    }
    at += 4 + fieldLength;
  }
  Refuse("Zip64 sizes without a zip64 extra field");
}

// The modification time in UTC that Info-ZIP ("UT", 0x5455) and 7-Zip and
// Windows (NTFS, 0x000a) keep beside the local-time MS-DOS fields.
std::uint32_t ExtraFieldTime(const unsigned char* extra, std::size_t length) {
  constexpr std::uint16_t kUnixTimeId = 0x5455;
  constexpr std::uint16_t kNtfsTimeId = 0x000a;
  constexpr std::uint64_t kFileTimeTicksPerSecond = 10000000;
  constexpr std::uint64_t kFileTimeEpochSeconds = 11644473600;  // 1601 to 1970
  for (std::size_t at = 0; at + 4 <= length;) {
    const std::uint16_t id = U16(extra + at);
    const std::size_t fieldLength = U16(extra + at + 2);
    const unsigned char* field = extra + at + 4;
    // The time is optional, so a damaged extra field only ends the search and leaves 0, where
    // ApplyZip64Extra would refuse the archive.
    if (at + 4 + fieldLength > length) break;
    // Bit 0 of the flag byte says a modification time is present; it directly follows, hence at
    // least 5 bytes.
    if (id == kUnixTimeId && fieldLength >= 5 && (field[0] & 1)) return U32(field + 1);
    // Four reserved bytes, then attribute 1 with its own tag and size, holding three 8-byte times
    // with modification first: 4 + 2 + 2 + 24 = 32 bytes.
    if (id == kNtfsTimeId && fieldLength >= 32 && U16(field + 4) == 1 && U16(field + 6) >= 24) {
      const std::uint64_t seconds = U64(field + 8) / kFileTimeTicksPerSecond;
      // Only times after 1970 that fit 32 bits are taken: 11644473601 seconds since 1601 become 1.
      // Exactly 1970 is passed over because 0 means no time was found.
      if (seconds > kFileTimeEpochSeconds && seconds - kFileTimeEpochSeconds <= 0xffffffffu)
        return static_cast<std::uint32_t>(seconds - kFileTimeEpochSeconds);
    }
    at += 4 + fieldLength;
  }
  return 0;
}

}  // namespace

std::unique_ptr<ZipSource> OpenFileSource(const char* path) {
  int descriptor = ::open(path, O_RDONLY | O_CLOEXEC);
  if (descriptor < 0) return nullptr;
  struct stat info;
  // Opening a directory for reading can succeed as well, and only a regular file has an st_size
  // that bounds the reads.
  if (::fstat(descriptor, &info) != 0 || !S_ISREG(info.st_mode)) {
    ::close(descriptor);
    return nullptr;
  }
  // Until the FileSource exists nobody else owns the descriptor, so a failed allocation must close
  // it here.
  try {
    return std::unique_ptr<ZipSource>(
        new FileSource(descriptor, static_cast<std::uint64_t>(info.st_size)));
  } catch (...) {
    ::close(descriptor);
    throw;
  }
}

std::unique_ptr<ZipSource> MakeMemorySource(const void* bytes, std::size_t length) {
  return std::unique_ptr<ZipSource>(new MemorySource(bytes, length));
}

// A cheap probe: the directory itself is not examined, so ReadCatalog may still refuse an archive
// that passes here. Running out of memory counts as not recognised.
bool HasEndRecord(ZipSource& source) {
  try {
    std::vector<unsigned char> tail;
    return FindEndRecord(source, tail) >= 0;
  } catch (const std::bad_alloc&) {
    return false;
  }
}

ZipCatalog ReadCatalog(ZipSource& source) {
  std::vector<unsigned char> tail;
  const long long endAt = FindEndRecord(source, tail);
  if (endAt < 0) Refuse("No end of central directory record");
  const std::uint64_t fileSize = source.Size();
  // endAt is an offset in the source, while tail begins at fileSize - tail.size(). For 1000000
  // bytes the tail begins at 934443, so a record at 999978 is at index 65535.
  const unsigned char* end = &tail[static_cast<std::size_t>(endAt - (fileSize - tail.size()))];
  if (U16(end + 4) != 0 || U16(end + 6) != 0) Refuse("Archives split over several disks");
  std::uint64_t entryCount = U16(end + 10);
  std::uint64_t directorySize = U32(end + 12);
  std::uint64_t directoryOffset = U32(end + 16);
  // Where the directory has to stop: at the end record, or at the zip64 record once one is found
  // below.
  std::uint64_t directoryEnd = static_cast<std::uint64_t>(endAt);

  // Zip64: a locator right before the end record points at the wide end record.
  if (static_cast<std::uint64_t>(endAt) >= kZip64LocatorSize) {
    unsigned char locator[kZip64LocatorSize];
    if (source.ReadAt(locator, sizeof locator, endAt - kZip64LocatorSize) &&
        U32(locator) == kZip64LocatorSignature) {
      // The wide record must lie entirely before the locator. The first comparison below keeps the
      // subtraction in the second from wrapping.
      const std::uint64_t wideAt = U64(locator + 8);
      unsigned char wide[kZip64EndSize];
      if (wideAt > static_cast<std::uint64_t>(endAt) - kZip64LocatorSize ||
          static_cast<std::uint64_t>(endAt) - kZip64LocatorSize - wideAt < kZip64EndSize ||
          !source.ReadAt(wide, sizeof wide, wideAt) || U32(wide) != kZip64EndSignature)
        Refuse("Zip64 end record not where its locator says");
      if (U32(wide + 16) != 0 || U32(wide + 20) != 0) Refuse("Archives split over several disks");
      entryCount = U64(wide + 32);
      directorySize = U64(wide + 40);
      directoryOffset = U64(wide + 48);
      directoryEnd = wideAt;
    }
  }
  // The directory must fill the gap up to the end record exactly: with that record at 500 and an
  // offset of 400, the size has to be 100. Archives with bytes put in front and offsets left
  // unadjusted are refused.
  if (directoryOffset > directoryEnd || directorySize != directoryEnd - directoryOffset)
    Refuse("Central directory not where the end record says");
  // Bounds the count by bytes really present before anything is reserved for it, and keeps the
  // subtraction in the Names reservation from going below zero.
  if (entryCount > directorySize / kCentralSize) Refuse("More entries than the directory holds");
  // Also keeps NameOffset within its 32 bits, since Names never outgrows the directory.
  if (directorySize > 0xffffffffu) Refuse("Central directory larger than 4 GiB");

  std::vector<unsigned char> directory(static_cast<std::size_t>(directorySize));
  if (!source.ReadAt(directory.data(), directory.size(), directoryOffset))
    Refuse("Central directory cannot be read");

  ZipCatalog catalog;
  catalog.DataEnd = directoryOffset;
  catalog.Entries.reserve(static_cast<std::size_t>(entryCount));
  // Each entry loses its 46-byte header and gains one NUL, hence 45. Two entries with names of 5
  // and 7 bytes and nothing else make 104 bytes of directory, and 104 - 90 = 14 is what the names
  // need.
  catalog.Names.reserve(directory.size() -
                        static_cast<std::size_t>(entryCount) * (kCentralSize - 1));
  std::size_t at = 0;
  for (std::uint64_t index = 0; index < entryCount; ++index) {
    // at never exceeds directory.size(), because it advances only by a recordLength already
    // checked to fit; the subtraction cannot wrap.
    if (directory.size() - at < kCentralSize) Refuse("Central directory ends inside a header");
    const unsigned char* header = &directory[at];
    if (U32(header) != kCentralSignature) Refuse("Central directory header signature missing");
    const std::size_t nameLength = U16(header + 28);
    const std::size_t extraLength = U16(header + 30);
    const std::size_t commentLength = U16(header + 32);
    const std::size_t recordLength = kCentralSize + nameLength + extraLength + commentLength;
    if (directory.size() - at < recordLength) Refuse("Central directory ends inside an entry");
    const char* name = reinterpret_cast<const char*>(header + kCentralSize);

    ZipEntryRecord entry{};
    entry.Flags = U16(header + 8);
    entry.Method = U16(header + 10);
    entry.DosDateTime = (std::uint32_t(U16(header + 14)) << 16) | U16(header + 12);
    entry.Crc32 = U32(header + 16);
    entry.CompressedSize = U32(header + 20);
    entry.Size = U32(header + 24);
    entry.LocalHeaderOffset = U32(header + 42);
    const bool diskWide = U16(header + 34) == 0xffff;
    if (!diskWide && U16(header + 34) != 0) Refuse("Entry on another disk");
    // The three conditions are evaluated from the 32-bit values before the call overwrites those
    // fields. The range checks further down must come after it, as they need the final 64-bit
    // values.
    ApplyZip64Extra(header + kCentralSize + nameLength, extraLength, entry,
                    entry.Size == 0xffffffffu, entry.CompressedSize == 0xffffffffu,
                    entry.LocalHeaderOffset == 0xffffffffu);
    entry.UnixTime = ExtraFieldTime(header + kCentralSize + nameLength, extraLength);
    entry.IsDirectory = nameLength > 0 && name[nameLength - 1] == '/';
    CheckName(name, nameLength, entry.IsDirectory);

    // The data and its local header lie before the central directory.
    if (entry.LocalHeaderOffset > directoryOffset ||
        entry.CompressedSize > directoryOffset - entry.LocalHeaderOffset ||
        directoryOffset - entry.LocalHeaderOffset - entry.CompressedSize < kLocalSize)
      Refuse("Entry data outside the archive");
    // Encrypted entries are exempt because encryption adds bytes of its own to the stored data.
    if (entry.Method == kMethodStored && entry.CompressedSize != entry.Size &&
        !(entry.Flags & kFlagEncrypted))
      Refuse("Stored entry with two sizes");
    // Dividing avoids the overflow a multiplication could cause. With 100 compressed bytes the
    // quotient may reach 1124, so a size of 1160999 passes and 1161000 is refused.
    if (entry.Method == kMethodDeflated &&
        entry.Size / kMaxDeflateRatio > entry.CompressedSize + kDeflateRatioSlack)
      Refuse("Stated size beyond what deflate can expand to");
    if (entry.IsDirectory && entry.Size != 0) Refuse("Directory entry with data");

    // An offset rather than a pointer, so that it stays valid when the catalog is moved or copied.
    entry.NameOffset = static_cast<std::uint32_t>(catalog.Names.size());
    entry.NameLength = static_cast<std::uint16_t>(nameLength);
    catalog.Names.append(name, nameLength);
    catalog.Names.push_back('\0');  // a file's name is served from here, terminated
    catalog.Entries.push_back(entry);
    at += recordLength;
  }
  return catalog;
}

std::uint64_t LocateData(ZipSource& source, std::uint64_t localHeaderOffset,
                         std::uint64_t compressedSize, std::uint64_t dataEnd) {
  unsigned char header[kLocalSize];
  if (!source.ReadAt(header, sizeof header, localHeaderOffset) || U32(header) != kLocalSignature)
    Refuse("Local header not where the central directory says");
  // The name and extra lengths come from the local header because its extra field may differ in
  // length from the central one. A header at 100 with a 5-byte name and 28 extra bytes puts the
  // data at 100 + 30 + 5 + 28 = 163.
  const std::uint64_t dataAt = localHeaderOffset + kLocalSize + U16(header + 26) + U16(header + 28);
  if (dataAt > dataEnd || compressedSize > dataEnd - dataAt)
    Refuse("Entry data outside the archive");
  return dataAt;
}

std::uint32_t DosTimeToEpoch(std::uint32_t dosDateTime) {
  const int date = int(dosDateTime >> 16);
  const int time = int(dosDateTime & 0xffff);
  int year = 1980 + (date >> 9);
  const int month = (date >> 5) & 15;
  const int day = date & 31;
  // Month or day 0, as in an all-zero date field, cannot be converted and yields 0.
  if (month < 1 || month > 12 || day < 1) return 0;
  // Days from the civil date (proleptic Gregorian), then seconds.
  year -= month <= 2;
  const int era = year / 400;
  const int yearOfEra = year - era * 400;
  // Months count from March, which puts the leap day at the end of the year; January and February
  // were moved to the previous year for this. April is month 1: (153 + 2) / 5 = 31 days after 1
  // March.
  const int dayOfYear = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
  const int dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
  // 719468 is the number of days from 1 March of year 0 to 1 January 1970. For 1 March 2000, era
  // is 5 and dayOfEra 0, so 730485 - 719468 = 11017 days.
  const long long days = era * 146097LL + dayOfEra - 719468;
  // The time packs hours, minutes and seconds into 5, 6 and 5 bits; seconds are stored halved, so
  // results are even.
  return static_cast<std::uint32_t>(days * 86400 + (time >> 11) * 3600 + ((time >> 5) & 63) * 60 +
                                    (time & 31) * 2);
}

}  // namespace zip
}  // namespace internal
}  // namespace bw
