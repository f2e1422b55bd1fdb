// The few POSIX spellings of host calls that the library, the tool and the
// tests use, served by the Windows runtime's own calls (io.h, direct.h). The
// build includes this header first in every source file of the Windows build,
// so the code above the platform layer is the same for both hosts.
//
// Only the runtime is used here, never <windows.h>: its macros would leak
// into every file.
#ifndef BW_PLATFORM_HOST_POSIXONWINDOWS_H
#define BW_PLATFORM_HOST_POSIXONWINDOWS_H

#ifdef __cplusplus

// Offsets, sizes and stat in 64 bits, as on the 64-bit POSIX host: off_t,
// fseeko, ftello, lseek, ftruncate and struct stat are the runtime's 64-bit
// ones, so files and archives past 2 GiB are addressed right.
#ifndef _FILE_OFFSET_BITS
#define _FILE_OFFSET_BITS 64
#endif

// gmtime_r and localtime_r, which the runtime's headers offer on request.
#ifndef _POSIX_THREAD_SAFE_FUNCTIONS
#define _POSIX_THREAD_SAFE_FUNCTIONS 200112L
#endif

#include <direct.h>
#include <errno.h>
#include <fcntl.h>
#include <io.h>
#include <malloc.h>
#include <process.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/utime.h>
#include <time.h>
#include <unistd.h>

#ifndef O_DIRECTORY
#define O_DIRECTORY 0
#endif
#ifndef PATH_MAX
#define PATH_MAX 260
#endif

// Every descriptor the library opens asks not to be inherited; here that
// request also makes it binary, since the runtime's default is text mode.
#undef O_CLOEXEC
#define O_CLOEXEC (_O_NOINHERIT | _O_BINARY)

#define fread_unlocked fread
#define fwrite_unlocked fwrite

// Descriptor flags: only the access-mode query, which the runtime cannot
// answer beyond "open"; and the pipe size, which is fixed when it is made.
#define F_GETFL 3
#define F_SETPIPE_SZ 1031
inline int fcntl(int descriptor, int command, ...) {
  if (_get_osfhandle(descriptor) == -1) {
    errno = EBADF;
    return -1;
  }
  return command == F_GETFL ? O_RDWR : 0;
}

// Positioned transfers. The runtime has none, so the descriptor's offset is
// moved and put back; the callers use one descriptor from one thread at a time.
inline ssize_t pread(int descriptor, void* buffer, size_t count, long long offset) {
  const long long previous = _lseeki64(descriptor, 0, SEEK_CUR);
  if (previous < 0 || _lseeki64(descriptor, offset, SEEK_SET) < 0) return -1;
  const int got =
      _read(descriptor, buffer, static_cast<unsigned>(count > 0x7fffffff ? 0x7fffffff : count));
  const int readError = errno;
  _lseeki64(descriptor, previous, SEEK_SET);
  errno = readError;
  return got;
}

inline ssize_t pwrite(int descriptor, const void* buffer, size_t count, long long offset) {
  const long long previous = _lseeki64(descriptor, 0, SEEK_CUR);
  if (previous < 0 || _lseeki64(descriptor, offset, SEEK_SET) < 0) return -1;
  const int written =
      _write(descriptor, buffer, static_cast<unsigned>(count > 0x7fffffff ? 0x7fffffff : count));
  const int writeError = errno;
  _lseeki64(descriptor, previous, SEEK_SET);
  errno = writeError;
  return written;
}

inline int fsync(int descriptor) { return _commit(descriptor); }

// The runtime's make-directory takes no mode; permissions are the ACL's.
inline int mkdir(const char* path, int) { return _mkdir(path); }

// A pipe of the runtime's descriptors (binary, not inherited).
inline int pipe2(int ends[2], int flags) {
  return _pipe(ends, 4096, _O_BINARY | (flags & _O_NOINHERIT));
}

// Pipes block on this host; the flag is accepted and has no effect.
#ifndef O_NONBLOCK
#define O_NONBLOCK 0
#endif

inline size_t malloc_usable_size(void* memory) { return _msize(memory); }

inline int pipe(int ends[2]) { return _pipe(ends, 4096, _O_BINARY); }

// No symbolic links and no named pipes for the runtime to make.
inline int symlink(const char*, const char*) {
  errno = ENOSYS;
  return -1;
}
inline int mkfifo(const char*, int) {
  errno = ENOSYS;
  return -1;
}

inline int setenv(const char* name, const char* value, int overwrite) {
  if (!overwrite && getenv(name) != nullptr) return 0;
  return _putenv_s(name, value) == 0 ? 0 : -1;
}

inline int unsetenv(const char* name) { return _putenv_s(name, "") == 0 ? 0 : -1; }

// Fills the trailing "XXXXXX" with letters until a new directory is made.
inline char* mkdtemp(char* pattern) {
  const size_t length = strlen(pattern);
  if (length < 6 || strcmp(pattern + length - 6, "XXXXXX") != 0) {
    errno = EINVAL;
    return nullptr;
  }
  static unsigned long long counter = 0;
  const char letters[] = "abcdefghijklmnopqrstuvwxyz0123456789";
  for (int attempt = 0; attempt < 1000; ++attempt) {
    unsigned long long value = (++counter) * 2654435761ull + static_cast<unsigned>(_getpid()) +
                               static_cast<unsigned long long>(clock());
    for (size_t index = length - 6; index < length; ++index) {
      pattern[index] = letters[value % 36];
      value /= 36;
    }
    if (_mkdir(pattern) == 0) return pattern;
    if (errno != EEXIST) return nullptr;
  }
  return nullptr;
}

// No links and no sockets among the host's entries: lstat is stat.
#ifndef S_ISLNK
#define S_ISLNK(mode) 0
#endif
#ifndef S_ISSOCK
#define S_ISSOCK(mode) 0
#endif
#ifndef O_NOFOLLOW
#define O_NOFOLLOW 0
#endif
inline int lstat(const char* path, struct stat* status) { return stat(path, status); }

// The mode bits beyond read-only are the ACL's on this host, and the runtime
// changes the read-only bit by path only: an open descriptor keeps its mode.
inline int fchmod(int descriptor, int) {
  if (_get_osfhandle(descriptor) == -1) {
    errno = EBADF;
    return -1;
  }
  return 0;
}

// File times to the second, which is all the runtime keeps.
#ifndef AT_FDCWD
#define AT_FDCWD (-100)
#endif
inline int futimens(int descriptor, const struct timespec times[2]) {
  struct __utimbuf64 stamp = {times[0].tv_sec, times[1].tv_sec};
  return _futime64(descriptor, &stamp);
}
inline int utimensat(int, const char* path, const struct timespec times[2], int) {
  struct __utimbuf64 stamp = {times[0].tv_sec, times[1].tv_sec};
  return _utime64(path, &stamp);
}

// No file systems to mount from a program.
inline int mount(const char*, const char*, const char*, unsigned long, const void*) {
  errno = ENOSYS;
  return -1;
}
inline int umount(const char*) {
  errno = ENOSYS;
  return -1;
}
#ifndef MNT_DETACH
#define MNT_DETACH 2
#endif
inline int umount2(const char*, int) {
  errno = ENOSYS;
  return -1;
}

// No symbolic links to read: callers fall back as for any other failure.
inline ssize_t readlink(const char*, char*, size_t) {
  errno = ENOSYS;
  return -1;
}

// The runtime's rename refuses an existing target, where POSIX replaces it
// in one step: RenameReplacing is that rename (declared here without
// <windows.h>, with the same signature).
extern "C" __declspec(dllimport) int __stdcall MoveFileExA(const char*, const char*, unsigned long);
inline int RenameReplacing(const char* from, const char* to) {
  const unsigned long kReplaceExistingWriteThrough = 0x1 | 0x8;
  if (MoveFileExA(from, to, kReplaceExistingWriteThrough) != 0) return 0;
  errno = EACCES;
  return -1;
}

// A broken pipe is a failed write here, never a signal; asking to ignore the
// signal is refused by signal() and changes nothing.
#ifndef SIGPIPE
#define SIGPIPE 13
#endif

#endif  // __cplusplus

#endif
