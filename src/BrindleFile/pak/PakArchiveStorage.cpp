// The storage side of PakArchive: the host stream, reads and writes of the
// data area, positioning at the tree, and the header reader and writer.
// Offsets are 32-bit in the format; every bound is checked in 64 bits so no
// value near 2^32 can wrap past a check.
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <new>
#include <typeinfo>

#include "BrindleFile/pak/PakArchive.h"
#include "BrindleFile/pak/PakDirectory.h"
#include "BrindleFile/pak/PakFile.h"
#include "foundation/Diagnostics.h"

namespace bw {
namespace internal {

namespace {
// Reading a tree is many small records; a larger buffer saves system calls.
constexpr std::size_t kHostBufferSize = 64 * 1024;
// The read window: a stretch of the file in whole pages, at most small
// enough to stay in the processor's cache between the reads it serves.
// Reads up to the limit go through it; larger ones gain nothing from a
// second copy.
constexpr std::size_t kReadWindowSize = 256 * 1024;
constexpr std::size_t kWindowedReadLimit = 16 * 1024;
constexpr std::uint64_t kPageSize = 4096;
// A run of reads of one directory's files fills the window with where they
// lie once it has this many reads, and only while that stretch is at most
// this many times what the run has read: a run that ends soon copied little
// more than it read. A directory of more files is never looked at (its walk
// would cost more than the reads it could save; and its files could fit the
// window only if they were tiny).
constexpr int kDirectoryRunReads = 4;
constexpr std::uint64_t kStretchPerRunByte = 8;
constexpr int kMostFilesLookedAt = 4096;

struct HostStreamCloser {
  std::FILE* Stream;
  ~HostStreamCloser() {
    if (Stream != nullptr) std::fclose(Stream);
  }
};
}  // namespace

bool PakArchive::OpenHost(int flags) { return OpenHostFor(flags, true); }

bool PakArchive::OpenHostFor(int flags, bool mayCreate) {
  if (HostFile != nullptr) CloseHost();
  ForgetReadHistory();
  const char* path = Location.Path ? Location.Path : "";
  if ((flags & kMountWritable) != 0) {
    HostFile = std::fopen(path, "r+b");
    if (HostFile == nullptr && mayCreate) HostFile = std::fopen(path, "w+b");
  } else {
    HostFile = std::fopen(path, "rb");
  }
  if (HostFile == nullptr) {
    BW_WARNING("fopen () failed for %s", path);
    return false;
  }
  std::setvbuf(HostFile, nullptr, _IOFBF, kHostBufferSize);
  return true;
}

bool PakArchive::CloseHost() {
  // An archive without its host stream keeps no window memory.
  ForgetReadHistory();
  for (ReadStream& stream : ReadStreams) stream.Window.reset();
  if (HostFile == nullptr) return true;
  int result = std::fclose(HostFile);
  // The stream is gone even when closing reported a failure.
  HostFile = nullptr;
  if (result != 0) {
    BW_WARNING("fclose () failed");
    return false;
  }
  return true;
}

bool PakArchive::EnsureHost() {
  // A newly created archive is mounted without a host stream (the header
  // writer closes its own); its files open one on first use.
  if (HostFile != nullptr) return true;
  if (!Mounted) return false;
  return OpenHostFor(Writable ? kMountWritable : 0, false);
}

void PakArchive::ForgetReadHistory() {
  DropReadWindows();
  for (ReadStream& stream : ReadStreams) stream.SequentialRun = 0;
  RunDirectory = nullptr;
  DirectoryRunBytes = 0;
  DirectoryRunReads = 0;
  for (DirectoryStretch& kept : KeptStretches) kept = DirectoryStretch();
}

std::size_t PakArchive::ReadData(void* buffer, std::size_t itemSize, std::size_t itemCount,
                                 std::uint64_t position, const PakDirectory* directory) {
  if (!EnsureHost() || itemSize == 0 || itemCount == 0) return 0;
  // Neither factor past the data area's size: their product cannot wrap.
  if (itemCount > DataSize || itemSize > DataSize) return 0;
  const std::uint64_t wanted = static_cast<std::uint64_t>(itemSize) * itemCount;
  if (position + wanted > DataSize) return 0;
  const std::size_t length = static_cast<std::size_t>(wanted);
  // Reading ahead pays only for a run of reads each going on where the last
  // one stopped (files read in the order they are stored); filled for reads
  // all over the archive, the window would copy far more than is read.
  ReadStream& stream = StreamFor(position);
  stream.SequentialRun = position == stream.ReadEnd ? stream.SequentialRun + length : 0;
  stream.ReadEnd = position + length;
  if (directory != nullptr && directory == RunDirectory) {
    DirectoryRunBytes += length;
    if (DirectoryRunReads < kDirectoryRunReads) ++DirectoryRunReads;
  } else {
    RunDirectory = directory;
    DirectoryRunBytes = length;
    DirectoryRunReads = 1;
  }
  const std::size_t got =
      length <= kWindowedReadLimit
          ? ReadThroughWindow(stream, static_cast<char*>(buffer), position, length)
          : ReadDirect(static_cast<char*>(buffer), position, length);
  return got / itemSize;
}

PakArchive::ReadStream& PakArchive::StreamFor(std::uint64_t position) {
  ReadStream* holding = nullptr;
  ReadStream* oldest = &ReadStreams[0];
  ReadStream* found = nullptr;
  for (ReadStream& stream : ReadStreams) {
    if (stream.ReadEnd == position) {
      found = &stream;
      break;
    }
    // Below the window the difference wraps past its length.
    if (holding == nullptr && position - stream.WindowStart < stream.WindowLength)
      holding = &stream;
    if (stream.LastUse < oldest->LastUse) oldest = &stream;
  }
  if (found == nullptr) found = holding;
  if (found == nullptr) {
    found = oldest;
    found->SequentialRun = 0;
  }
  found->LastUse = ++ReadClock;
  return *found;
}

std::size_t PakArchive::ReadDirect(char* target, std::uint64_t position, std::size_t length) {
  // Bytes still in the stream's write buffer must reach the file before it
  // is read around the buffer.
  if (Writable && std::fflush(HostFile) != 0) return 0;
  // Straight into the caller's buffer at the offset: one system call, and no
  // trip through the stream buffer, whose refill would copy far more than a
  // small file. The descriptor's offset is left alone, so the stream's own
  // idea of its position stays right.
  const int descriptor = fileno(HostFile);
  std::size_t got = 0;
  while (got < length) {
    ssize_t part = pread(descriptor, target + got, length - got,
                         static_cast<off_t>(DataStart + position + got));
    if (part < 0 && errno == EINTR) continue;
    if (part <= 0) break;
    got += static_cast<std::size_t>(part);
  }
  return got;
}

std::size_t PakArchive::ReadThroughWindow(ReadStream& stream, char* target, std::uint64_t position,
                                          std::size_t length) {
  std::size_t got = 0;
  while (got < length) {
    const std::uint64_t at = position + got;
    const bool inside = at >= stream.WindowStart && at < stream.WindowStart + stream.WindowLength;
    // Bytes the window does not hold, and may not be filled with (a read
    // out of order, no memory for it, a short read), are read directly.
    const bool mayFill = stream.SequentialRun > 0 || DirectoryRunReads >= kDirectoryRunReads;
    if (!inside && (!mayFill || !FillReadWindow(stream, at)))
      return got + ReadDirect(target + got, at, length - got);
    const std::uint64_t available = stream.WindowStart + stream.WindowLength - at;
    const std::size_t part =
        static_cast<std::size_t>(std::min<std::uint64_t>(available, length - got));
    std::memcpy(target + got, stream.Window.get() + (at - stream.WindowStart), part);
    got += part;
  }
  return got;
}

namespace {
// The part of the data area from the page that holds `from` to the page end
// after `to`, at most a window long, never before the data area nor past its
// end (positions relative to the data area, which starts at dataStart).
void WholePages(std::uint64_t from, std::uint64_t to, std::uint64_t dataStart,
                std::uint64_t dataSize, std::uint64_t& start, std::uint64_t& end) {
  const std::uint64_t absolute = dataStart + from;
  const std::uint64_t pageStart = absolute - absolute % kPageSize;
  start = pageStart > dataStart ? pageStart - dataStart : 0;
  const std::uint64_t pageEnd = (dataStart + to + kPageSize - 1) / kPageSize * kPageSize;
  end = std::min<std::uint64_t>(
      std::min<std::uint64_t>(pageEnd, pageStart + kReadWindowSize) - dataStart, dataSize);
}
}  // namespace

const PakArchive::DirectoryStretch& PakArchive::StretchOf(const PakDirectory* directory) {
  for (const DirectoryStretch& kept : KeptStretches)
    if (kept.Directory == directory) return kept;
  DirectoryStretch& stretch = KeptStretches[NextKeptStretch];
  NextKeptStretch = (NextKeptStretch + 1) % kKeptStretches;
  stretch = DirectoryStretch();
  stretch.Directory = directory;
  PakHashTable<File, PakFile>* files = directory->FileTable;
  if (files == nullptr || files->GetCount() > kMostFilesLookedAt) return stretch;
  std::uint64_t start = UINT64_MAX, end = 0, bytes = 0;
  for (std::uint32_t slot = 1; slot <= files->SlotCount(); ++slot) {
    const File* entry = files->ObjectAt(slot);
    // Only a pak file has a run here; the exact type is a cheaper test than
    // a search of the class tree.
    if (entry == nullptr || typeid(*entry) != typeid(PakFile)) continue;
    const PakFile* file = static_cast<const PakFile*>(entry);
    if (file->FileSize == 0) continue;
    start = std::min<std::uint64_t>(start, file->DataOffset);
    end =
        std::max<std::uint64_t>(end, static_cast<std::uint64_t>(file->DataOffset) + file->FileSize);
    bytes += file->FileSize;
  }
  // Fits the window in whole pages, and at least half of it is their bytes.
  stretch.Start = start;
  stretch.End = end;
  stretch.Dense =
      bytes > 0 && end - start <= kReadWindowSize - kPageSize && 2 * bytes >= end - start;
  return stretch;
}

bool PakArchive::DirectoryWindowAround(std::uint64_t position, std::uint64_t& start,
                                       std::uint64_t& end) {
  if (RunDirectory == nullptr || DirectoryRunReads < kDirectoryRunReads) return false;
  const DirectoryStretch& stretch = StretchOf(RunDirectory);
  if (!stretch.Dense || position < stretch.Start || position >= stretch.End) return false;
  if (DirectoryRunBytes * kStretchPerRunByte < stretch.End - stretch.Start) return false;
  WholePages(stretch.Start, stretch.End, DataStart, DataSize, start, end);
  return position < end;
}

bool PakArchive::FillReadWindow(ReadStream& stream, std::uint64_t position) {
  stream.WindowLength = 0;
  std::uint64_t start = 0, end = 0;
  if (stream.SequentialRun > 0) {
    // Twice what the run has read so far, so a run that ends soon wastes
    // little.
    const std::uint64_t ahead = std::min<std::uint64_t>(2 * stream.SequentialRun, kReadWindowSize);
    WholePages(position, position + ahead, DataStart, DataSize, start, end);
  } else if (!DirectoryWindowAround(position, start, end)) {
    return false;
  }
  if (stream.Window == nullptr) {
    stream.Window.reset(new (std::nothrow) char[kReadWindowSize]);
    if (stream.Window == nullptr) return false;
  }
  const std::size_t got =
      ReadDirect(stream.Window.get(), start, static_cast<std::size_t>(end - start));
  if (start + got <= position) return false;
  stream.WindowStart = start;
  stream.WindowLength = got;
  return true;
}

std::size_t PakArchive::WriteData(const void* buffer, std::size_t itemSize, std::size_t itemCount,
                                  std::int64_t position) {
  LastWriteError = 0;
  // Where files lie may change too.
  ForgetReadHistory();
  if (!Writable || !EnsureHost() || itemSize == 0 || itemCount == 0) return 0;
  std::uint64_t start = position < 0 ? DataSize : static_cast<std::uint64_t>(position);
  std::uint64_t bytes = static_cast<std::uint64_t>(itemSize) * itemCount;
  // Every offset of the format is a 32-bit value: a write that would cross
  // 4 GiB is refused whole, before any of its bytes is written.
  if (itemCount > UINT32_MAX / itemSize || DataStart + start + bytes > UINT32_MAX) {
    BW_WARNING("PakArchive %s: the write would pass the 4 GiB limit of the format",
               Location.Path ? Location.Path : "");
    LastWriteError = EFBIG;
    return 0;
  }
  if (fseeko(HostFile, static_cast<off_t>(DataStart + start), SEEK_SET) != 0) {
    LastWriteError = errno != 0 ? errno : EIO;
    return 0;
  }
  errno = 0;
  std::size_t written = std::fwrite(buffer, itemSize, itemCount, HostFile);
  if (written < itemCount) LastWriteError = errno != 0 ? errno : EIO;
  std::uint64_t end = start + static_cast<std::uint64_t>(written) * itemSize;
  if (end > DataSize) {
    Modified = true;
    DataSize = static_cast<std::uint32_t>(end);
    TreeOffset = DataStart + DataSize;
  }
  return written;
}

bool PakArchive::FlushData() {
  if (HostFile == nullptr) return true;
  if (std::fflush(HostFile) == 0) return true;
  BW_WARNING("PakArchive %s: writing to the disk failed (errno %d)",
             Location.Path ? Location.Path : "", errno);
  CloseHost();
  return false;
}

void PakArchive::ReleaseRunAtEnd(std::uint32_t offset, std::uint32_t size) {
  // The released bytes will be written again.
  ForgetReadHistory();
  if (offset < GrowthStart || static_cast<std::uint64_t>(offset) + size != DataSize) return;
  DataSize = offset;
  TreeOffset = DataStart + DataSize;
}

std::FILE* PakArchive::SeekToTree() {
  // The stream is about to read or write the tree, maybe where data was,
  // and a tree read makes new directories.
  ForgetReadHistory();
  // A failed seek surfaces as the failure of the next read or write.
  if (HostFile != nullptr) fseeko(HostFile, static_cast<off_t>(TreeOffset), SEEK_SET);
  return HostFile;
}

bool PakArchive::FlushToDisk(std::FILE* stream) {
  if (stream == nullptr) return false;
  if (std::fflush(stream) != 0) return false;
  return fsync(fileno(stream)) == 0;
}

int PakArchive::ReadHeader() {
  using namespace pakformat;
  const char* path = Location.Path ? Location.Path : "";
  HostStreamCloser host{std::fopen(path, "rb")};
  if (host.Stream == nullptr) return -1;
  if (fseeko(host.Stream, 0, SEEK_SET) != 0) {
    BW_WARNING("fseek (0) failed");
    return -2;
  }
  unsigned char bytes[kMainHeaderSize];
  if (std::fread(bytes, 1, kMainHeaderSize, host.Stream) != kMainHeaderSize) {
    BW_WARNING("Unable to read header - File too small?");
    return -3;
  }
  if (!HasMagic(bytes)) {
    BW_WARNING("PakArchive ID incorrect");
    return -4;
  }
  MainHeader header;
  DecodeMainHeader(bytes, header);
  Format = header.Format;
  HeaderFlag = header.HeaderFlag;
  HeaderParam = header.HeaderParam;
  MajorVersion = header.MajorVersion;
  MinorVersion = header.MinorVersion;
  std::memcpy(GameName, header.GameName, kNameFieldSize);
  std::memcpy(VendorName, header.VendorName, kNameFieldSize);
  UserData1 = header.UserData1;
  UserData2 = header.UserData2;
  CreationTime = header.CreationTime;
  ExtHeaderSize = header.ExtHeaderSize;
  DataStart = static_cast<std::uint32_t>(kMainHeaderSize) + ExtHeaderSize;
  if (Format == 0) {
    if (fseeko(host.Stream, kMainHeaderSize, SEEK_SET) != 0) {
      BW_WARNING("Corrupt PakArchive: Can't fseek () to XHeader");
      return -9;
    }
    unsigned char marker[kExtHeaderSize];
    if (std::fread(marker, 1, kExtHeaderSize, host.Stream) != kExtHeaderSize ||
        !IsExtHeaderMarker(marker)) {
      BW_WARNING("Corrupt PakArchive: XHeader ID string not matching");
      return -9;
    }
  }
  TreeOffset = header.TreeOffset;
  HeaderTreeOffset = TreeOffset;
  DataSize = TreeOffset - DataStart;
  std::FILE* stream = host.Stream;
  host.Stream = nullptr;
  if (std::fclose(stream) != 0) return -7;
  return 0;
}

int PakArchive::WriteHeader() {
  using namespace pakformat;
  const char* path = Location.Path ? Location.Path : "";
  MainHeader header;
  header.Format = static_cast<std::int8_t>(Format);
  header.HeaderFlag = HeaderFlag;
  header.HeaderParam = static_cast<std::int8_t>(HeaderParam);
  header.MajorVersion = static_cast<std::int8_t>(MajorVersion);
  header.MinorVersion = static_cast<std::int8_t>(MinorVersion);
  std::memcpy(header.GameName, GameName, kNameFieldSize);
  std::memcpy(header.VendorName, VendorName, kNameFieldSize);
  header.UserData1 = UserData1;
  header.UserData2 = UserData2;
  header.CreationTime = CreationTime;
  header.TreeOffset = TreeOffset;
  // The value that was read: DataStart depends on it, and every file's
  // DataOffset counts from DataStart.
  header.ExtHeaderSize = ExtHeaderSize;
  unsigned char bytes[kMainHeaderSize];
  EncodeMainHeader(header, bytes);

  std::FILE* stream = std::fopen(path, "r+b");
  if (stream == nullptr) stream = std::fopen(path, "w+b");
  if (stream == nullptr) {
    BW_WARNING("Could not open PakArchive %s for writing", path);
    return -1;
  }
  HostStreamCloser host{stream};
  if (fseeko(stream, 0, SEEK_SET) != 0) {
    BW_WARNING("Could not fseek () to start of PakArchive %s", path);
    return -2;
  }
  if (std::fwrite(bytes, 1, kMainHeaderSize, stream) != kMainHeaderSize) {
    BW_WARNING("Could not write header of PakArchive %s", path);
    return -2;
  }
  if (Format == 0) {
    if (fseeko(stream, kMainHeaderSize, SEEK_SET) != 0) {
      BW_WARNING("PakArchive %s: Could not fseek () to proper pos", path);
      return -3;
    }
    if (std::fwrite(kExtHeaderMarker, 1, kExtHeaderSize, stream) != kExtHeaderSize) {
      BW_WARNING("PakArchive %s: Could not write extended header", path);
      return -3;
    }
  } else {
    BW_WARNING("nonexistant PakArchive format");
  }
  // The new header is the switch-over to the new tree: it must be on the
  // disk before the write-back counts as done.
  if (!FlushToDisk(stream)) {
    BW_WARNING("Could not write header of PakArchive %s", path);
    return -2;
  }
  host.Stream = nullptr;
  if (std::fclose(stream) != 0) {
    BW_WARNING("Could not write header of PakArchive %s", path);
    return -2;
  }
  HeaderTreeOffset = TreeOffset;
  return 0;
}

}  // namespace internal
}  // namespace bw
