// The pak archiver's row of the archiver table: a pak archive begins with
// its magic; mounting one starts from a PakArchive on the file.
#include <cstdio>

#include "BrindleFile/pak/PakArchive.h"
#include "BrindleFile/pak/PakFormat.h"

namespace bw {
namespace internal {
namespace pak {

bool Recognises(std::FILE* host) {
  unsigned char magic[8];
  if (std::fseek(host, 0, SEEK_SET) != 0) return false;
  return std::fread(magic, 1, sizeof magic, host) == sizeof magic && pakformat::HasMagic(magic);
}

VFSInterface* Create(const URLInfo& source) { return new PakArchive(source); }

}  // namespace pak
}  // namespace internal
}  // namespace bw
