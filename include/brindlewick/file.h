// The file API: the stream record, the access bits and the stdio-like stream
// functions over plain host files and files of the virtual tree. Every
// function has C linkage and never throws.
//
// Threads: the file system (these functions, the directory, copy and mount
// functions, and every stream) is used by one thread at a time; its state is
// shared by the whole process and not locked.
#ifndef BRINDLEWICK_FILE_H
#define BRINDLEWICK_FILE_H

#include <stddef.h>
#include <stdint.h>
#include <stdio.h>

#include "brindlewick/export.h"

#ifdef __cplusplus
namespace bw {
namespace internal {
class File;
}  // namespace internal
}  // namespace bw
typedef bw::internal::File bwfFileObject;
extern "C" {
#else
typedef struct bwfFileObject bwfFileObject;
#endif

// Access and permission bits; directories carry 20 or 28, files 4 or 12.
enum { bwfOM_read = 4, bwfOM_write = 8, bwfOM_dir = 16 };

// One open stream. FS is 1 for a plain host file (HostStream set, the numbers
// unused) and 2 for a file of the virtual tree (FileObject set, Next links the
// other streams open on the same file). Records are allocated with new and
// released with delete by bwfClose.
typedef struct bwfFILE {
  int FS;
  FILE* HostStream;
  int Size;
  int ReadPosition;
  int WritePosition;  // always equal to ReadPosition
  int Mode;           // access bits
  int Error;          // last errno-style code, 0 = none
  bwfFileObject* FileObject;
  struct bwfFILE* Next;
} bwfFILE;

BW_API bwfFILE* bwfOpen(const char* url, const char* mode);
BW_API bwfFILE* bwfReopen(const char* url, const char* mode, bwfFILE* stream);
BW_API int bwfClose(bwfFILE* stream);
BW_API size_t bwfRead(void* buffer, size_t size, size_t count, bwfFILE* stream);
BW_API size_t bwfWrite(const void* buffer, size_t size, size_t count, bwfFILE* stream);
BW_API int bwfGetC(bwfFILE* stream);
BW_API int bwfPutC(int character, bwfFILE* stream);
BW_API int bwfUngetC(int character, bwfFILE* stream);
BW_API char* bwfGetS(char* buffer, int size, bwfFILE* stream);
BW_API int bwfPutS(const char* text, bwfFILE* stream);
BW_API int bwfSeek(bwfFILE* stream, int32_t offset, int origin);
BW_API int32_t bwfTell(bwfFILE* stream);
BW_API void bwfRewind(bwfFILE* stream);
BW_API int bwfGetPos(bwfFILE* stream, int32_t* position);
BW_API int bwfSetPos(bwfFILE* stream, const int32_t* position);
BW_API int bwfEof(bwfFILE* stream);
BW_API int bwfError(bwfFILE* stream);
BW_API void bwfClearErr(bwfFILE* stream);
BW_API void bwfPError(const char* text);
BW_API int bwfFlush(bwfFILE* stream);
BW_API int bwfSetVBuf(bwfFILE* stream, char* buffer, int mode, size_t size);
BW_API int bwfSetBuf(bwfFILE* stream, char* buffer);

#ifdef __cplusplus
}
#endif

// ---- Directories, metadata, mounting and copying -------------------------
#ifdef __cplusplus
extern "C" {
#endif

// Copy flags of bwfCopy.
enum { bwfGF_recursive = 1, bwfGF_continue = 4, bwfGF_overwrite = 8 };

// What bwfStat and bwfLStat fill and bwfReadDir returns. Type is 1 for a file
// and 2 for a directory; FSType is 1 (plain host entry), 2 (pak) or 4 (generic
// virtual directory). Name points at the entry's own name unless NameOwned is
// 1: then it is a copy made for this record (allocated with operator new),
// which bwfStat leaves to the caller and a listing releases itself.
typedef struct bwfStatInfo {
  char* Name;
  int CTime;  // seconds since the epoch
  int MTime;
  int Mode;  // bwfOM_* bits
  int Size;
  int Type;
  int FSType;
  int NameOwned;
} bwfStatInfo;

// A listing handle. FS is 1 for a host directory (Path holds its native path)
// and 2 or 4 for a directory of the virtual tree; Position counts the entries
// read or skipped; Entry is the record bwfReadDir refills; Search is the host
// directory search or the iterator over the virtual directory.
typedef struct bwfDIR {
  int FS;
  int Position;
  char* Path;
  bwfStatInfo* Entry;
  void* Search;
} bwfDIR;

BW_API bwfDIR* bwfOpenDir(const char* url);
BW_API bwfStatInfo* bwfReadDir(bwfDIR* listing);
BW_API void bwfSeekDir(bwfDIR* listing, int position);
BW_API int bwfTellDir(bwfDIR* listing);
BW_API void bwfRewindDir(bwfDIR* listing);
BW_API int bwfCloseDir(bwfDIR* listing);
BW_API int bwfStat(const char* url, bwfStatInfo* info);
BW_API int bwfLStat(const char* url, bwfStatInfo* info);
BW_API int bwfMkdir(const char* url, int mode);
BW_API int bwfChmod(const char* url, int mode);
BW_API int bwfChdir(const char* url);

// Mounts the pak archive named by source at mountPoint (flag 1: writable).
// 0 mounted, -1 failed, -2 out of memory while parsing a URL.
BW_API int bwfMount(const char* source, const char* mountPoint, int flags);
// Unmounts what was mounted from or at url (writing a changed archive back).
// 0 unmounted or nothing mounted there, -1 refused, -2 out of memory.
BW_API int bwfUmount(const char* url, int flags);

// Copies a file or (with bwfGF_recursive, with its contents) a directory to a
// host path or into a writable mounted pak. 0, or a negative code.
BW_API int bwfCopy(const char* source, const char* target, int flags);

// Creates an empty pak archive at url (format 0; null names give "Brindlewick
// Game" and "Brindlewick default"). 0 created, -2 out of memory while parsing
// the URL, -3 the archive could not be created.
BW_API int bwfCreatePak(const char* url, int format, const char* gameName, const char* vendorName,
                        uint32_t userData1, uint32_t userData2);

// Rewrites the pak archive at url (its host path, as for bwfCreatePak) without
// the space earlier writing mounts left unused: the live files and the tree go
// into a new file beside it, which is synced and renamed over it, so the
// archive is always the old one or the new one, whole. A writable unmount
// does this by itself when the unused space outgrows what the archive holds.
// 0 compacted, -2 out of memory while parsing the URL, -3 not an archive that
// can be mounted for writing, -4 the archive is mounted (unmount it first),
// -5 the compaction failed (the archive is unchanged).
BW_API int bwfCompactPak(const char* url);

#ifdef __cplusplus
}
#endif

#endif
