// The file API: the stream record, the access bits and the stdio-like stream
// functions over plain host files and files of the virtual tree. Every
// function has C linkage and never throws.
//
// Failures come back as each function's result (below), never as an
// exception. Only the first call of the process can end it: that call
// creates the file system's state, and without memory even for that the
// process ends with "Out of Memory".
//
// Threads: the file system (these functions, the directory, copy and mount
// functions, and every stream) is used by one thread at a time; its state is
// shared by the whole process and not locked.
//
// URLs. Every function that takes a name takes a URL: a scheme, then a path
// of at most 32 '/'-separated parts (parts beyond the 32nd are ignored).
//   plain://PATH   the host file system only (PATH is a host path)
//   pak://PATH     the virtual tree only, entries of mounted pak archives
//   zip://PATH     the virtual tree only, entries of mounted zip archives
//   virt://PATH    the virtual tree only, any entry
//   file://PATH or a path without scheme: the host first, then the tree
//   ftp://, http://  recognised and refused
// A virtual PATH is absolute ("/data/x": from the tree's root) or relative
// to the current directory (bwfChdir). "pak:///data/x" and "/data/x" name
// the same entry of a pak mounted at /data, but they are different URLs
// where a URL is matched (bwfUmount) and a scheme restricts what is found
// (bwfStat of "pak://..." finds only pak entries).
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

// Opens any URL above; mode as fopen's ("r", "rb", "w", "r+b"...: a '+'
// right after the first letter allows both directions). A file of a mounted
// archive opens for reading; for writing only a new pak file made by
// bwfCopy can. Null when the URL cannot be parsed, names nothing, or the
// mode asks for access the entry does not give.
BW_API bwfFILE* bwfOpen(const char* url, const char* mode);
// Opens url as bwfOpen does and moves it into stream, whose old file is
// closed. Null, with the old stream untouched, when url cannot be opened.
BW_API bwfFILE* bwfReopen(const char* url, const char* mode, bwfFILE* stream);
// 0 closed and released. -1 when the host's close failed (Error holds its
// errno; the record stays, without host stream) or the file refused to close
// (EBUSY; the record stays open), and when a pak file's final write failed
// (the record is released, the file is left empty).
BW_API int bwfClose(bwfFILE* stream);
// Whole items transferred. Failures leave an errno-style code in Error:
// EACCES (opened without that direction), EIO (a file of the tree gave
// nothing: its end, a broken archive entry, a failed write), EINVAL.
BW_API size_t bwfRead(void* buffer, size_t size, size_t count, bwfFILE* stream);
BW_API size_t bwfWrite(const void* buffer, size_t size, size_t count, bwfFILE* stream);
BW_API int bwfGetC(bwfFILE* stream);
BW_API int bwfPutC(int character, bwfFILE* stream);
BW_API int bwfUngetC(int character, bwfFILE* stream);
BW_API char* bwfGetS(char* buffer, int size, bwfFILE* stream);
BW_API int bwfPutS(const char* text, bwfFILE* stream);
// 0, or -1: EACCES, EINVAL (a position outside a tree file, a bad origin), or
// the host's errno. A seek in a deflated zip entry may inflate it again from
// its start; reading on in order never does.
BW_API int bwfSeek(bwfFILE* stream, int32_t offset, int origin);
BW_API int32_t bwfTell(bwfFILE* stream);
BW_API void bwfRewind(bwfFILE* stream);
BW_API int bwfGetPos(bwfFILE* stream, int32_t* position);
BW_API int bwfSetPos(bwfFILE* stream, const int32_t* position);
BW_API int bwfEof(bwfFILE* stream);
BW_API int bwfError(bwfFILE* stream);
BW_API void bwfClearErr(bwfFILE* stream);
BW_API void bwfPError(const char* text);
// Host streams only: on a file of the tree -1 with ENOSYS.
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
// and 2 for a directory; FSType is 1 (plain host entry), 2 (pak), 4 (generic
// virtual directory) or 7 (zip). Name points at the entry's own name unless NameOwned is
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
// and 2, 4 or 7 for a directory of the virtual tree (its FSType); Position counts the entries
// read or skipped; Entry is the record bwfReadDir refills; Search is the host
// directory search or the iterator over the virtual directory.
typedef struct bwfDIR {
  int FS;
  int Position;
  char* Path;
  bwfStatInfo* Entry;
  void* Search;
} bwfDIR;

// A listing of a directory: plain:// a host directory (one that does not
// exist lists nothing), pak:// and zip:// only a directory of a mounted
// archive of that kind, virt:// any directory of the tree, no scheme the host
// directory if there is one, else the tree's. Null when there is none.
BW_API bwfDIR* bwfOpenDir(const char* url);
// The next entry, or null at the end (or when memory ran out).
BW_API bwfStatInfo* bwfReadDir(bwfDIR* listing);
BW_API void bwfSeekDir(bwfDIR* listing, int position);
BW_API int bwfTellDir(bwfDIR* listing);
BW_API void bwfRewindDir(bwfDIR* listing);
// 0, or -1 for a handle that is no listing.
BW_API int bwfCloseDir(bwfDIR* listing);
// 0 filled, -1: nothing there, a relative URL without a current directory,
// an entry of another kind than the scheme names, or memory ran out.
BW_API int bwfStat(const char* url, bwfStatInfo* info);
BW_API int bwfLStat(const char* url, bwfStatInfo* info);
// Makes a directory (mode 0 means 28). plain://PATH: the host's mkdir, 0 or
// -1. pak://PATH (zip://PATH) inside a writable mounted pak; a path without
// scheme is refused (-12), as a host path is not meant. Other results:
// -2 out of memory parsing the URL, -3 out of memory copying it, -4 relative
// without a current directory, -5 the parent does not exist, -6 virt:// (generic
// directories are never writable, so none is made), -7 it could not be made, -8 the parent is
// read-only (a read-only mount, any zip), -9 the parent is not of the scheme's kind, -10 out of
// memory making it, -11 a mode the directory cannot have, -12 a scheme that makes no directories
// (none, file://, ftp://, http://), -13 the name is ".", "..", or taken.
BW_API int bwfMkdir(const char* url, int mode);
// plain://: the host's chmod (write permission from bwfOM_write), 0 or -1.
// pak://, zip://, virt://: 0 set (or a relative URL without a current
// directory: nothing changes), -4 nothing there, -5 a mode the entry cannot
// have (only a new pak file can be writable). -2 out of memory parsing, -3
// converting the URL, -6 any other scheme.
BW_API int bwfChmod(const char* url, int mode);
// 0 the current directory was set (in the tree, and on the host when it has
// that directory), -2 out of memory.
BW_API int bwfChdir(const char* url);

// Mounts an archive at mountPoint, a virtual path ("/data" or "virt:///data")
// whose directory must not hold anything mounted; its parents are made as
// needed. source names the archive's host file by its kind: pak://PATH or
// zip://PATH (PATH a host path, relative to the current directory unless
// absolute); any other scheme is refused. flags 1: writable (paks only).
// 0 mounted; -1 failed: another scheme, the file is missing or not an archive
// of that kind, damaged, a writable zip, the mount point in use, "/", "." or
// "..", or 64 mounts already; -2 out of memory while parsing a URL.
BW_API int bwfMount(const char* source, const char* mountPoint, int flags);
// Unmounts what was mounted from or at url: the source URL or the mount point
// URL as given to bwfMount, scheme included ("pak:///data" does not match a
// mount at "/data"). A changed writable pak is written back first.
// 0 unmounted, or nothing mounted there; -1 refused: streams still open,
// another archive mounted inside, writing the pak back failed (it stays
// mounted and unchanged on disk), or memory ran out; -2 out of memory while
// parsing the URL.
BW_API int bwfUmount(const char* url, int flags);

// Copies a file or (with bwfGF_recursive, with its contents) a directory.
// source: anything bwfOpen and bwfOpenDir read. target: a host path as
// plain://PATH, or pak://PATH inside a writable mounted pak; a path without
// scheme is refused (-13), zip:// targets too (zips are read-only).
// Results, by what was being done:
//   -1 the source does not exist (or memory ran out); -2 it is neither a file
//      nor a directory.
//   A file to a host file: -10 the target exists (pass bwfGF_overwrite) or the
//      source cannot be opened, -11 the target cannot be opened for writing,
//      -13 the target scheme is not supported or not all bytes were written.
//   A file into a pak: -10 a relative target without a current directory,
//      -11 the target's directory does not exist or is not a pak's, -12 out of
//      memory, -13 the name is taken (pak files are never overwritten) or
//      invalid, -14 the source is larger than the 2147483647 bytes a pak file
//      can hold (refused before anything is written), -20 the source cannot be
//      opened, -21 the archive is read-only, -22 not all bytes were stored (the
//      disk, or a source that grew past the archive's limit: the file is then
//      left out), -23 the source would take the archive's data and tree past
//      the 4 GiB its offsets can address (refused before anything is written).
//   A directory: -10 the target directory could not be made, -11 out of
//      memory, -12 the source has no name to copy under, -13 the target path
//      would be too long, -14 the directory inside the target could not be
//      made, -15 the target exists and is a file, -20 the source cannot be
//      listed, -21 out of memory, -22 an entry failed (without
//      bwfGF_continue, which skips failed entries and gives 0).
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
// 0 compacted, -2 out of memory (the archive is unchanged or, rarely, already
// compacted), -3 not an archive that
// can be mounted for writing, -4 the archive is mounted (unmount it first),
// -5 the compaction failed (the archive is unchanged).
BW_API int bwfCompactPak(const char* url);

#ifdef __cplusplus
}
#endif

#endif
