// ZipFile: a file of a mounted zip, and the reader that serves its bytes.
// A stored entry is read straight from the archive. A deflated entry up to
// kVerifiedEntryLimit is served only once its CRC and size are known right:
// within 8 times its compressed size plus 256 KB it is inflated whole into
// memory on its first read; beyond that (memory in proportion to the archive)
// it is inflated once to check it and then again as it is read, so a broken stream serves nothing
// that is not the entry's content; a larger one is inflated as it is read (a read below the
// inflated position starts again from the entry's beginning) and its CRC is checked when the last
// byte is reached.
#include <zlib.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <new>

#include "BrindleFile/StreamRecord.h"
#include "BrindleFile/zip/ZipArchive.h"
#include "foundation/Diagnostics.h"

namespace bw {
namespace internal {
namespace zip {

namespace {
constexpr std::uint64_t kVerifiedEntryLimit = 64u << 20;
constexpr std::size_t kInputChunk = 64 * 1024;

// Memory taken for a whole entry stays in proportion to the archive's own
// bytes: a few hundred bytes claiming megabytes are streamed, not buffered.
bool InflatedWhole(std::uint64_t size, std::uint64_t compressedSize) {
  return size <= kVerifiedEntryLimit && size <= 8 * compressedSize + 256 * 1024;
}
// A streamed entry keeps this many inflaters, so as many streams reading it
// in order at once each go on where they stopped.
constexpr std::size_t kStreamedReaders = 4;
}  // namespace

// Inflates one entry's raw deflate stream from the archive.
class EntryReader {
 public:
  EntryReader(ZipSource& source, std::uint64_t dataOffset, std::uint64_t compressedSize,
              std::uint64_t size, std::uint32_t crc)
      : Source(source),
        DataOffset(dataOffset),
        CompressedSize(compressedSize),
        Size(size),
        ExpectedCrc(crc) {}
  ~EntryReader() { End(); }
  EntryReader(const EntryReader&) = delete;
  EntryReader& operator=(const EntryReader&) = delete;

  // Up to length bytes of the entry from offset into out; fewer only when
  // the stream is broken (then Broken is set).
  std::size_t ReadAt(unsigned char* out, std::size_t length, std::uint64_t offset) {
    if (InflatedWhole(Size, CompressedSize)) return ReadVerified(out, length, offset);
    if (Size <= kVerifiedEntryLimit && !Verified) VerifyByStreaming();
    if (Broken) return 0;
    if (offset < Produced || !Started) Restart();
    while (Produced < offset && !Broken) {
      unsigned char skip[16384];
      std::uint64_t gap = offset - Produced;
      Inflate(skip, gap < sizeof skip ? std::size_t(gap) : sizeof skip);
    }
    if (Broken) return 0;
    // Bytes of a stream found broken (or failing its CRC at the end) are withheld.
    std::size_t made = Inflate(out, length);
    return Broken ? 0 : made;
  }
  bool Broken = false;
  // How far the stream has been inflated (a streamed entry).
  std::uint64_t Position() const { return Produced; }

 private:
  std::size_t ReadVerified(unsigned char* out, std::size_t length, std::uint64_t offset) {
    if (!Verified && !Broken) {
      Whole.resize(static_cast<std::size_t>(Size));
      Restart();
      if (Inflate(Whole.data(), Whole.size()) != Whole.size() || Broken) {
        Broken = true;
        std::vector<unsigned char>().swap(Whole);
      } else {
        Verified = true;
      }
      End();
    }
    if (Broken || offset >= Whole.size()) return 0;
    std::size_t available = static_cast<std::size_t>(Whole.size() - offset);
    std::size_t count = length < available ? length : available;
    std::memcpy(out, Whole.data() + offset, count);
    return count;
  }

  // The whole stream inflated once into a small scratch buffer, so its CRC and
  // size are known good before any byte is served; serving inflates again.
  void VerifyByStreaming() {
    Restart();
    unsigned char scratch[16384];
    while (Produced < Size && !Broken) {
      const std::uint64_t left = Size - Produced;
      Inflate(scratch, left < sizeof scratch ? std::size_t(left) : sizeof scratch);
    }
    Verified = !Broken;
    End();
  }

  void Restart() {
    End();
    std::memset(&Stream, 0, sizeof Stream);
    if (inflateInit2(&Stream, -MAX_WBITS) != Z_OK) {
      Broken = true;
      return;
    }
    Started = true;
    Consumed = 0;
    Produced = 0;
    Crc = crc32(0L, Z_NULL, 0);
    // Small entries are the rule: no larger input buffer than the stream needs.
    Input.resize(CompressedSize < kInputChunk ? std::size_t(CompressedSize) + 1 : kInputChunk);
  }

  void End() {
    if (Started) inflateEnd(&Stream);
    Started = false;
  }

  // Never more than the stated size comes out: a longer stream is broken.
  std::size_t Inflate(unsigned char* out, std::size_t length) {
    if (!Started || Broken) return 0;
    std::uint64_t left = Size - Produced;
    if (length > left) length = static_cast<std::size_t>(left);
    Stream.next_out = out;
    Stream.avail_out = static_cast<uInt>(length);
    while (Stream.avail_out > 0) {
      if (Stream.avail_in == 0) {
        std::uint64_t remaining = CompressedSize - Consumed;
        std::size_t chunk = remaining < Input.size() ? std::size_t(remaining) : Input.size();
        if (chunk == 0 || !Source.ReadAt(Input.data(), chunk, DataOffset + Consumed)) {
          Broken = true;
          break;
        }
        Consumed += chunk;
        Stream.next_in = Input.data();
        Stream.avail_in = static_cast<uInt>(chunk);
      }
      int status = inflate(&Stream, Z_NO_FLUSH);
      if (status == Z_STREAM_END) break;
      if (status != Z_OK) {
        Broken = true;
        break;
      }
    }
    const std::size_t made = length - Stream.avail_out;
    Crc = crc32(Crc, out, static_cast<uInt>(made));
    Produced += made;
    if (Produced == Size && !EndsCleanly()) Broken = true;
    if (Produced < Size && made < length) Broken = true;
    return made;
  }

  // At the stated size the stream must end there and the CRC must match.
  bool EndsCleanly() {
    if (Crc != ExpectedCrc) return false;
    unsigned char extra;
    Stream.next_out = &extra;
    Stream.avail_out = 1;
    for (;;) {
      if (Stream.avail_in == 0 && Consumed < CompressedSize) {
        std::uint64_t remaining = CompressedSize - Consumed;
        std::size_t chunk = remaining < Input.size() ? std::size_t(remaining) : Input.size();
        if (!Source.ReadAt(Input.data(), chunk, DataOffset + Consumed)) return false;
        Consumed += chunk;
        Stream.next_in = Input.data();
        Stream.avail_in = static_cast<uInt>(chunk);
      }
      int status = inflate(&Stream, Z_NO_FLUSH);
      if (status == Z_STREAM_END) return Stream.avail_out == 1;
      if (status != Z_OK || Stream.avail_out == 0) return false;
      if (Stream.avail_in == 0 && Consumed >= CompressedSize) return false;
    }
  }

  ZipSource& Source;
  std::uint64_t DataOffset;
  std::uint64_t CompressedSize;
  std::uint64_t Size;
  std::uint32_t ExpectedCrc;
  z_stream Stream;
  bool Started = false;
  bool Verified = false;
  std::uint64_t Consumed = 0;
  std::uint64_t Produced = 0;
  uLong Crc = 0;
  std::vector<unsigned char> Input;
  std::vector<unsigned char> Whole;
};

ZipFile::ZipFile(ZipDirectory* parent, const char* name, std::uint16_t nameLength,
                 const ZipEntryRecord& record)
    : Parent(parent),
      Name(name),
      NameLength(nameLength),
      Method(record.Method),
      Flags(record.Flags),
      Crc32(record.Crc32),
      Time(ModificationTime(record)),
      CompressedSize(record.CompressedSize),
      Size(record.Size),
      LocalHeaderOffset(record.LocalHeaderOffset) {}

ZipFile::~ZipFile() {
  while (Handles) Close(Handles);
}

VFSInterface* ZipFile::GetVFS() const { return Parent ? Parent->Archive : nullptr; }

int ZipFile::GetSize() const { return Size > INT_MAX ? INT_MAX : static_cast<int>(Size); }

bool ZipFile::Servable() const {
  if (Flags & (kFlagEncrypted | kFlagStrongEncryption | kFlagMaskedHeaders)) return false;
  if (Method != kMethodStored && Method != kMethodDeflated) return false;
  return Size <= INT_MAX;  // stream positions are 32-bit
}

bwfFILE* ZipFile::Open(int accessBits) {
  if ((accessBits & bwfOM_write) || !Servable()) return nullptr;
  ZipArchive* archive = Parent->Archive;
  try {
    if (DataOffset == 0)
      DataOffset =
          LocateData(archive->Source(), LocalHeaderOffset, CompressedSize, archive->DataEnd());
  } catch (const Exception& exception) {
    BW_REPORT_CAUGHT(exception);
    return nullptr;
  }
  bwfFILE* stream = NewStreamRecord();
  if (!stream) {
    BW_WARNING("Out of Memory");
    return nullptr;
  }
  stream->FS = kFSTypePak;  // a stream served by a File object of the tree
  stream->Size = static_cast<int>(Size);
  stream->Mode = accessBits;
  stream->FileObject = this;
  stream->Next = Handles;
  Handles = stream;
  ++archive->OpenFiles;
  return stream;
}

int ZipFile::Close(bwfFILE* stream) {
  for (bwfFILE** link = &Handles; *link; link = &(*link)->Next) {
    if (*link == stream) {
      *link = stream->Next;
      stream->Next = nullptr;
      --Parent->Archive->OpenFiles;
      break;
    }
  }
  if (!Handles) Readers.clear();  // the inflated bytes go with the last stream
  return 0;
}

std::size_t ZipFile::Read(void* buffer, std::size_t itemSize, std::size_t itemCount, int offset) {
  if (!Servable() || offset < 0 || itemSize == 0 || DataOffset == 0) return 0;
  const std::uint64_t position = static_cast<std::uint64_t>(offset);
  if (position >= Size) return 0;
  const std::uint64_t available = (Size - position) / itemSize;
  if (itemCount > available) itemCount = static_cast<std::size_t>(available);
  if (itemCount == 0) return 0;
  const std::size_t bytes = itemSize * itemCount;
  ZipSource& source = Parent->Archive->Source();
  if (Method == kMethodStored)
    return source.ReadAt(buffer, bytes, DataOffset + position) ? itemCount : 0;
  std::size_t made = 0;
  try {
    EntryReader& reader = ReaderFor(position);
    made = reader.ReadAt(static_cast<unsigned char*>(buffer), bytes, position);
    if (reader.Broken) BW_WARNING("Zip entry %s: broken deflate stream", Name);
  } catch (const std::bad_alloc&) {
    Readers.clear();
    return 0;
  }
  return made / itemSize;
}

EntryReader& ZipFile::ReaderFor(std::uint64_t position) {
  // An entry inflated whole needs one reader; a streamed one the reader that
  // stopped closest before the position, so reading on never starts again.
  const bool whole = InflatedWhole(Size, CompressedSize);
  EntryReader* best = nullptr;
  for (const std::unique_ptr<EntryReader>& reader : Readers) {
    if (whole) return *reader;
    if (reader->Position() <= position && (!best || reader->Position() > best->Position()))
      best = reader.get();
  }
  if (best) return *best;
  if (Readers.size() < kStreamedReaders) {
    std::unique_ptr<EntryReader> made(
        new EntryReader(Parent->Archive->Source(), DataOffset, CompressedSize, Size, Crc32));
    Readers.push_back(std::move(made));
    return *Readers.back();
  }
  // All are past the position: the one with the least done starts again.
  EntryReader* least = Readers.front().get();
  for (const std::unique_ptr<EntryReader>& reader : Readers)
    if (reader->Position() < least->Position()) least = reader.get();
  return *least;
}

bool ZipFile::SetCTime(int) { Throw<EUnavailable>(); }
bool ZipFile::SetMTime(int) { Throw<EUnavailable>(); }
bool ZipFile::Truncate(int) { Throw<EUnavailable>(); }
void ZipFile::Flush() { Throw<EUnavailable>(); }

bool ZipFile::ReplaceStream(bwfFILE* current, bwfFILE* replacement) {
  for (bwfFILE** link = &Handles; *link; link = &(*link)->Next) {
    if (*link == current) {
      replacement->Next = current->Next;
      current->Next = nullptr;
      *link = replacement;
      return true;
    }
  }
  return false;
}

}  // namespace zip
}  // namespace internal
}  // namespace bw
