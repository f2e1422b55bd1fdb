// Archiver: what the mount code knows of one kind of archive. Each kind lives
// in its own folder (pak/, zip/) and is named in exactly one place, the table
// in Archivers.cpp; the rest of the file system reaches its files and
// directories only through VFSInterface, Directory and File.
#ifndef BW_BRINDLEFILE_ARCHIVER_H
#define BW_BRINDLEFILE_ARCHIVER_H

#include <cstdio>

namespace bw {
namespace internal {

class URLInfo;
class VFSInterface;

struct Archiver {
  // The FSType of the source URLs this archiver mounts (its scheme).
  int SourceType;
  const char* Name;
  // Whether the host file, open for reading at an unknown position, carries
  // this kind's marks (magic bytes, end record). Must not throw.
  bool (*Recognises)(std::FILE* host);
  // A new, not yet mounted file system on the source URL. Throws an
  // Exception when the archive cannot be opened, std::bad_alloc without memory.
  VFSInterface* (*Create)(const URLInfo& source);
};

// The table's entry for a source type, or null when no archiver mounts it.
const Archiver* FindArchiver(int sourceType);

}  // namespace internal
}  // namespace bw

#endif
