// The bwf stream functions. A record's FS selects the server: 1 passes each
// call to the host's stdio stream, 2 to the virtual tree's File object, which
// keeps the record's positions. Every entry point converts failures to its
// result in one place and never throws.
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <new>

#include "BrindleFile/DirEntry.h"
#include "BrindleFile/ExportGuard.h"
#include "BrindleFile/FileGlobalData.h"
#include "BrindleFile/StreamRecord.h"
#include "BrindleFile/URLInfo.h"
#include "brindlewick/file.h"
#include "foundation/Diagnostics.h"

using bw::internal::Directory;
using bw::internal::File;
using bw::internal::FileGlobalData;
using bw::internal::GuardExport;
using bw::internal::kFSTypeFile;
using bw::internal::kFSTypePak;
using bw::internal::kFSTypePlain;
using bw::internal::kFSTypeVirt;
using bw::internal::kFSTypeZip;
using bw::internal::NewStreamRecord;
using bw::internal::ParseOrWarn;
using bw::internal::ReleaseStreamRecord;
using bw::internal::URLInfo;

namespace {

// Opens bwf streams from URLs and carries reads, writes, seeks and closes to whichever side holds
// the data. bwfOpen parses the URL and OpenStream picks the side from its type; the record then
// comes from NewStreamRecord for a host file or from File::Open for a tree entry. bwfRead and
// bwfWrite meet in Transfer, the character and line calls build on them for tree streams, and the
// seeking calls share SeekStream. Mode gates access, Error keeps an errno-style code, and a tree
// transfer or seek moves ReadPosition and WritePosition together. CloseUnderlying must detach the
// file before a record is released or overwritten.
constexpr int kAnyAccess = bwfOM_read | bwfOM_write;

// "r" reads, "w" and "a" write; only a '+' right after them adds both.
int AccessBitsFromMode(const char* mode) {
  // A first letter other than r, w or a leaves 0 unless a '+' follows it, and OpenInTree refuses a
  // mode of 0. So "rb" gives read, "w+" gives both and "x" gives nothing.
  int bits = 0;
  if (mode[0] == 'r') bits = bwfOM_read;
  if (mode[0] == 'w' || mode[0] == 'a') bits = bwfOM_write;
  // Testing mode[0] first keeps an empty mode from being read past its terminator.
  if (mode[0] != '\0' && mode[1] == '+') bits |= kAnyAccess;
  return bits;
}

// A record that matches neither this nor IsTree has no file behind it, like the zeroed one
// bwfReopen leaves when ReplaceStream fails; bwfClose refuses such a record.
bool IsPlain(const bwfFILE* stream) { return stream->FS == kFSTypePlain; }
bool IsTree(const bwfFILE* stream) { return stream->FS == kFSTypePak; }

// Records EACCES when the stream was not opened for any of `access`.
bool Permits(bwfFILE* stream, int access) {
  // One shared bit is enough, so asking for kAnyAccess fails only for a record opened with neither
  // read nor write.
  if (stream->Mode & access) return true;
  stream->Error = EACCES;
  return false;
}

// Records EBADF when a plain record has lost its host stream.
bool HasHostStream(bwfFILE* stream) {
  // A record can outlive its host stream: CloseUnderlying clears HostStream before fclose, and
  // bwfClose keeps the record when that fclose fails.
  if (stream->HostStream) return true;
  stream->Error = EBADF;
  return false;
}

bwfFILE* OpenPlain(const URLInfo& location, const char* mode) {
  FILE* host = std::fopen(location.Path ? location.Path : "", mode);
  if (!host) return nullptr;
  // The host file is already open here, so running out of memory must close it again or the handle
  // would leak. NewStreamRecord reports that with null, not with an exception.
  bwfFILE* stream = NewStreamRecord();
  if (!stream) {
    BW_WARNING("Out of Memory");
    std::fclose(host);
    return nullptr;
  }
  stream->FS = kFSTypePlain;
  stream->HostStream = host;
  stream->Mode = AccessBitsFromMode(mode);
  return stream;
}

bwfFILE* OpenInTree(const FileGlobalData* state, const URLInfo& location, const char* mode) {
  int bits = AccessBitsFromMode(mode);
  // Refused before any lookup, since a stream without access bits would fail every Permits check.
  if (bits == 0) return nullptr;
  Directory* start = state->StartDirectory(location);
  if (!start) return nullptr;
  File* file = start->FindFile(location);
  if (!file) return nullptr;
  // pak:// and zip:// name only entries of an archive of that kind, as they do
  // for stat and listings.
  if ((location.FSType == kFSTypePak || location.FSType == kFSTypeZip) &&
      file->GetFSType() != location.FSType) {
    return nullptr;
  }
  return file->Open(bits);
}

bwfFILE* OpenStream(const char* url, const char* mode) {
  FileGlobalData* state = FileGlobalData::Instance();
  URLInfo location;
  if (!ParseOrWarn(location, url)) return nullptr;
  switch (location.FSType) {
    case kFSTypePlain:
      if (!location.Absolute && !state->PlainCwdValid) return nullptr;
      location.ToNative(false);
      return OpenPlain(location, mode);
    case kFSTypePak:
    case kFSTypeZip:
    case kFSTypeVirt:
      if (!location.Absolute && !state->VirtCwdValid) return nullptr;
      return OpenInTree(state, location, mode);
    case kFSTypeFile: {
      if (location.Absolute || state->PlainCwdValid) {
        location.ToNative(false);
        bwfFILE* stream = OpenPlain(location, mode);
        if (stream) return stream;
      }
      if (!location.Absolute && !state->VirtCwdValid) return nullptr;
      // ToNative may have moved Path onto the leading '/', so the virtual form and its parts are
      // rebuilt before the tree lookup. If the host attempt was skipped, the URL was never native
      // and this does nothing.
      location.ToVirtual();
      return OpenInTree(state, location, mode);
    }
    default:
      BW_WARNING("Could not determine fstype of URL \"%s\"", location.Path ? location.Path : "");
      return nullptr;
  }
}

// Limits a transfer so the tree stream's int positions cannot overflow.
size_t ItemsWithinPositionRange(size_t size, size_t count, int position) {
  // Items of no bytes move no position, and returning here also avoids dividing by zero below.
  if (size == 0) return count;
  // Bytes are the common item: no division for them.
  size_t room = size == 1 ? size_t(INT_MAX - position) : size_t(INT_MAX - position) / size;
  // With size 4 and position INT_MAX - 10, room is 10 / 4 = 2, so a request for 5 items is cut to
  // 2.
  return count < room ? count : room;
}

// Serves both directions; the caller passes null for the buffer of the direction not in use. The
// result counts whole items, not bytes, as fread and fwrite do.
size_t Transfer(bool reading, void* readBuffer, const void* writeBuffer, size_t size, size_t count,
                bwfFILE* stream) {
  if (!stream) return 0;
  if (!Permits(stream, reading ? bwfOM_read : bwfOM_write)) return 0;
  if (!(reading ? readBuffer : writeBuffer)) {
    // A null buffer is an error only when bytes were asked for; a request for zero bytes just
    // returns 0.
    if (size != 0 && count != 0) stream->Error = EINVAL;
    return 0;
  }
  if (IsPlain(stream)) {
    if (!HasHostStream(stream)) return 0;
    return reading ? std::fread(readBuffer, size, count, stream->HostStream)
                   : std::fwrite(writeBuffer, size, count, stream->HostStream);
  }
  if (IsTree(stream)) {
    File* file = stream->FileObject;
    if (!file) {
      stream->Error = EBADF;
      return 0;
    }
    size_t wanted = ItemsWithinPositionRange(size, count, stream->ReadPosition);
    // A file may record why it fell short (EFBIG at a size limit).
    const int previousError = stream->Error;
    // Cleared so that a code set during the call can be told from an older one. If the file sets
    // none, a transfer of nothing becomes EIO, which is also what a read at the end of the file
    // leaves, and a transfer of something restores the earlier code.
    stream->Error = 0;
    size_t done = reading ? file->Read(readBuffer, size, wanted, stream->ReadPosition)
                          : file->Write(writeBuffer, size, wanted, stream->WritePosition);
    // Bounds done by the limited count, which is what keeps the int addition to the position from
    // overflowing.
    if (done > wanted) done = wanted;
    if (stream->Error == 0) stream->Error = done == 0 ? EIO : previousError;
    if (done == 0) return 0;
    stream->ReadPosition += static_cast<int>(done * size);
    stream->WritePosition = stream->ReadPosition;
    // A write can grow the file, and SeekStream and bwfEof judge the end by the record's Size, so
    // it is refreshed after each successful write.
    if (!reading) stream->Size = file->GetSize();
    return done;
  }
  BW_WARNING("Invalid FSType of bwfFILE stream: %d", stream->FS);
  return 0;
}

// Returns 0 or -1, with Error saying why in the checked cases. For a tree stream only the record
// changes; the File is not called.
int SeekStream(bwfFILE* stream, int32_t offset, int origin) {
  if (!stream) return -1;
  if (!Permits(stream, kAnyAccess)) return -1;
  if (IsPlain(stream)) {
    if (!HasHostStream(stream)) return -1;
    if (std::fseek(stream->HostStream, offset, origin) != 0) {
      stream->Error = errno;
      return -1;
    }
    return 0;
  }
  if (!IsTree(stream)) return -1;
  // Wider than int, so base plus any 32-bit offset cannot overflow before the range check.
  long long base;
  switch (origin) {
    case SEEK_SET:
      base = 0;
      break;
    case SEEK_CUR:
      base = stream->ReadPosition;
      break;
    case SEEK_END:
      base = stream->Size;
      break;
    default:
      BW_WARNING("Invalid Value for origin");
      stream->Error = EINVAL;
      return -1;
  }
  long long target = base + offset;
  // The end itself is allowed but nothing beyond it: with Size 100, SEEK_END with -10 gives 90,
  // with 0 gives 100, and with 1 gives 101 and fails with EINVAL. On failure the old position
  // stays.
  if (target < 0 || target > stream->Size) {
    stream->Error = EINVAL;
    return -1;
  }
  stream->ReadPosition = stream->WritePosition = static_cast<int>(target);
  return 0;
}

// Closes the file under a record without releasing the record. A host
// stream is gone after fclose whatever fclose answers, so it is forgotten.
constexpr int kClosedWithLoss = -2;
// Answers 0 when closed, kClosedWithLoss when closed with data lost, and -1 otherwise. After -1 a
// plain record has lost its host stream, while a tree record is still attached to its file, and
// bwfReopen depends on that difference.
int CloseUnderlying(bwfFILE* stream) {
  if (IsPlain(stream)) {
    FILE* host = stream->HostStream;
    stream->HostStream = nullptr;
    if (host && std::fclose(host) != 0) {
      stream->Error = errno;
      return -1;
    }
    return 0;
  }
  // A tree record whose FileObject is already null counts as closed.
  const int closed = stream->FileObject ? stream->FileObject->Close(stream) : 0;
  // FileObject is kept on this path so that a later close can still reach the file.
  if (closed == -1) {
    stream->Error = EBUSY;
    return -1;
  }
  stream->FileObject = nullptr;
  // Closed, but what was written did not all get stored (as fclose reports).
  if (closed != 0) return kClosedWithLoss;
  return 0;
}

}  // namespace

extern "C" {

bwfFILE* bwfOpen(const char* url, const char* mode) {
  if (!url || !mode) return nullptr;
  return GuardExport<bwfFILE*>(nullptr, [&] { return OpenStream(url, mode); });
}

bwfFILE* bwfReopen(const char* url, const char* mode, bwfFILE* stream) {
  if (!stream) return nullptr;
  return GuardExport<bwfFILE*>(nullptr, [&]() -> bwfFILE* {
    // The new file is opened before the old one is closed, so a failed open leaves the caller's
    // stream as it was.
    bwfFILE* fresh = bwfOpen(url, mode);
    if (!fresh) return nullptr;
    if (!IsPlain(stream) && !IsTree(stream)) {
      BW_WARNING("bwfFILE::FS has invalid value! That is impossible!");
      bwfClose(fresh);
      return nullptr;
    }
    if (IsPlain(stream)) {
      CloseUnderlying(stream);  // a failed host close is recorded and otherwise ignored
    } else if (CloseUnderlying(stream) == -1) {
      // Still linked in its file's stream list: overwriting it would corrupt that list.
      bwfClose(fresh);
      return nullptr;
    }
    *stream = *fresh;
    // The file knows its streams by record address, and that address is still fresh's.
    // ReplaceStream must put the caller's record in its place before fresh is released, or the
    // file would be left pointing at a released record.
    if (IsTree(stream) && !stream->FileObject->ReplaceStream(fresh, stream)) {
      // The file kept the fresh record; give it back and leave the caller a dead record.
      stream->FileObject->Close(fresh);
      ReleaseStreamRecord(fresh);
      *stream = bwfFILE();
      return nullptr;
    }
    // Only the record goes back; the host stream or File it named now belongs to the caller's
    // record.
    ReleaseStreamRecord(fresh);
    return stream;
  });
}

int bwfClose(bwfFILE* stream) {
  if (!stream) return -1;
  return GuardExport(-1, [&] {
    if (!IsPlain(stream) && !IsTree(stream)) return -1;
    const int closed = CloseUnderlying(stream);
    // The record survives with Error set. After a failed host close its HostStream is null, so a
    // second bwfClose finds nothing to close and releases it.
    if (closed == -1) return -1;
    ReleaseStreamRecord(stream);
    // The record is already released here, even when -1 reports that some data was not stored.
    return closed == 0 ? 0 : -1;
  });
}

size_t bwfRead(void* buffer, size_t size, size_t count, bwfFILE* stream) {
  return GuardExport<size_t>(0,
                             [&] { return Transfer(true, buffer, nullptr, size, count, stream); });
}

size_t bwfWrite(const void* buffer, size_t size, size_t count, bwfFILE* stream) {
  return GuardExport<size_t>(0,
                             [&] { return Transfer(false, nullptr, buffer, size, count, stream); });
}

int bwfGetC(bwfFILE* stream) {
  return GuardExport<int>(-1, [&]() -> int {
    if (!stream) return -1;
    if (!Permits(stream, bwfOM_read)) return -1;
    // Reads the host stream directly; a plain record without one falls through to bwfRead, which
    // records EBADF.
    if (IsPlain(stream) && stream->HostStream) return std::getc(stream->HostStream);
    unsigned char byte;
    // The byte is unsigned, so 0xFF comes back as 255 and cannot be mistaken for the -1 of a
    // failure.
    return bwfRead(&byte, 1, 1, stream) == 1 ? byte : -1;
  });
}

int bwfPutC(int character, bwfFILE* stream) {
  return GuardExport<int>(-1, [&]() -> int {
    if (!stream) return -1;
    if (!Permits(stream, bwfOM_write)) return -1;
    // Only the low eight bits are written: 0x141 stores and returns 0x41.
    unsigned char byte = static_cast<unsigned char>(character);
    return bwfWrite(&byte, 1, 1, stream) == 1 ? byte : -1;
  });
}

int bwfUngetC(int character, bwfFILE* stream) {
  return GuardExport<int>(-1, [&]() -> int {
    if (!stream) return -1;
    if (IsPlain(stream) && stream->HostStream) return std::ungetc(character, stream->HostStream);
    // Tree streams have no pushback, and a plain record that lost its host stream also ends here.
    stream->Error = ENOSYS;
    return -1;
  });
}

char* bwfGetS(char* buffer, int size, bwfFILE* stream) {
  return GuardExport<char*>(nullptr, [&]() -> char* {
    if (!stream || !buffer) return nullptr;
    if (!Permits(stream, bwfOM_read)) return nullptr;
    // Nothing may be written into a buffer of no bytes, not even a terminator.
    if (size < 1) {
      stream->Error = EINVAL;
      return nullptr;
    }
    // One byte has room for the terminator only, so the result is an empty string and nothing is
    // read.
    if (size < 2) {
      buffer[0] = '\0';
      return buffer;
    }
    if (IsPlain(stream) && stream->HostStream) {
      // The host's line reader has the same contract for plain streams: at most
      // size - 1 bytes, the newline kept, null when nothing could be read.
      if (!std::fgets(buffer, size, stream->HostStream)) {
        stream->Error = EIO;
        return nullptr;
      }
      return buffer;
    }
    int stored = 0;
    // The last byte is held back for the terminator: size 4 over "abcdef" gives "abc", and the
    // next call goes on from 'd'.
    while (stored < size - 1) {
      int character = bwfGetC(stream);
      // Bytes already stored are still returned as a line; only a call that got none reports
      // failure.
      if (character < 0) break;
      buffer[stored++] = static_cast<char>(character);
      if (character == '\n') break;
    }
    if (stored == 0) {
      stream->Error = EIO;
      return nullptr;
    }
    buffer[stored] = '\0';
    return buffer;
  });
}

int bwfPutS(const char* text, bwfFILE* stream) {
  return GuardExport<int>(-1, [&]() -> int {
    if (!stream) return -1;
    if (!Permits(stream, bwfOM_write)) return -1;
    if (!text) {
      stream->Error = EINVAL;
      return -1;
    }
    size_t length = std::strlen(text);
    if (length > 0 && bwfWrite(text, 1, length, stream) != length) return -1;
    // Text that already ends in a newline gets no second one and returns 0. Otherwise one is added
    // and the length without it is returned: "hi" writes three bytes and returns 2.
    if (length > 0 && text[length - 1] == '\n') return 0;
    if (bwfPutC('\n', stream) < 0) return -1;
    return length > size_t(INT_MAX) ? INT_MAX : static_cast<int>(length);
  });
}

int bwfSeek(bwfFILE* stream, int32_t offset, int origin) {
  return GuardExport<int>(-1, [&]() -> int { return SeekStream(stream, offset, origin); });
}

int32_t bwfTell(bwfFILE* stream) {
  return GuardExport<int32_t>(-1, [&]() -> int32_t {
    if (!stream) return -1;
    if (!Permits(stream, kAnyAccess)) return -1;
    if (IsPlain(stream)) {
      if (!HasHostStream(stream)) return -1;
      // ftello: a 32-bit host's long would wrap a position past 2 GiB.
      const long long position = ftello(stream->HostStream);
      if (position == -1) {
        stream->Error = errno;
        return -1;
      }
      // A position the 32-bit result cannot hold is a failure, not a wrapped value.
      if (position > INT32_MAX) {
        stream->Error = EOVERFLOW;
        return -1;
      }
      return static_cast<int32_t>(position);
    }
    // One position answers for both directions, because transfers and seeks set WritePosition
    // equal to ReadPosition.
    if (IsTree(stream)) return stream->ReadPosition;
    return -1;
  });
}

void bwfRewind(bwfFILE* stream) {
  GuardExport([&] {
    if (!stream) return;
    if (!Permits(stream, kAnyAccess)) return;
    SeekStream(stream, 0, SEEK_SET);
    // The seek clears the host's end-of-file flag but not its error flag, so that is cleared as
    // well.
    if (IsPlain(stream) && stream->HostStream) std::clearerr(stream->HostStream);
  });
}

int bwfGetPos(bwfFILE* stream, int32_t* position) {
  return GuardExport<int>(-1, [&]() -> int {
    if (!stream || !position) return -1;
    int32_t current = bwfTell(stream);
    // The caller's value is left untouched when the position cannot be told.
    if (current == -1) return -1;
    *position = current;
    return 0;
  });
}

int bwfSetPos(bwfFILE* stream, const int32_t* position) {
  return GuardExport<int>(-1, [&]() -> int {
    if (!stream || !position) return -1;
    return SeekStream(stream, *position, SEEK_SET);
  });
}

int bwfEof(bwfFILE* stream) {
  return GuardExport<int>(0, [&]() -> int {
    if (!stream) return 0;
    if (IsPlain(stream)) return stream->HostStream ? std::feof(stream->HostStream) : 0;
    // Judged by position alone, so it turns true as soon as the last byte is read, while feof
    // waits for a read that falls short.
    if (IsTree(stream)) return stream->ReadPosition >= stream->Size ? -1 : 0;
    return 0;
  });
}

int bwfError(bwfFILE* stream) {
  return GuardExport<int>(0, [&]() -> int {
    if (!stream) return 0;
    // A plain stream answers from the host's error flag, not from Error; tree streams return the
    // recorded code itself.
    if (IsPlain(stream)) return stream->HostStream ? std::ferror(stream->HostStream) : 0;
    if (IsTree(stream)) return stream->Error;
    return 0;
  });
}

void bwfClearErr(bwfFILE* stream) {
  GuardExport([&] {
    if (!stream) return;
    stream->Error = 0;
    if (IsPlain(stream) && stream->HostStream) std::clearerr(stream->HostStream);
  });
}

void bwfPError(const char* text) {
  // Prints the message for the global errno; no stream's Error is involved.
  GuardExport([&] { std::perror(text); });
}

int bwfFlush(bwfFILE* stream) {
  return GuardExport<int>(-1, [&]() -> int {
    if (!stream) return -1;
    if (IsPlain(stream)) {
      if (!HasHostStream(stream)) return -1;
      if (std::fflush(stream->HostStream) != 0) {
        stream->Error = errno;
        return -1;
      }
      return 0;
    }
    // ENOSYS marks a tree stream, which has no flush; EINVAL marks a record of neither kind.
    stream->Error = IsTree(stream) ? ENOSYS : EINVAL;
    return -1;
  });
}

int bwfSetVBuf(bwfFILE* stream, char* buffer, int mode, size_t size) {
  return GuardExport<int>(-1, [&]() -> int {
    if (!stream) return -1;
    if (IsPlain(stream)) {
      if (!HasHostStream(stream)) return -1;
      // The host uses the caller's buffer in place, so it must stay valid until the stream is
      // closed.
      return std::setvbuf(stream->HostStream, buffer, mode, size);
    }
    stream->Error = IsTree(stream) ? ENOSYS : EINVAL;
    return -1;
  });
}

int bwfSetBuf(bwfFILE* stream, char* buffer) {
  return GuardExport<int>(-1, [&]() -> int {
    // A given buffer must hold at least 512 bytes; null turns buffering off.
    return buffer ? bwfSetVBuf(stream, buffer, _IOFBF, 512)
                  : bwfSetVBuf(stream, nullptr, _IONBF, 0);
  });
}

}  // extern "C"
