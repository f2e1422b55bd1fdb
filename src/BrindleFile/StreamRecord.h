// The bwfFILE records of open streams. Opening and closing many small files
// takes and gives back one record each time; a few given-back records are
// kept per thread for the next opens, so most opens and closes touch no
// allocator. Every record is a plain heap object all the same: code that
// holds one may still delete it.
#ifndef BW_BRINDLEFILE_STREAMRECORD_H
#define BW_BRINDLEFILE_STREAMRECORD_H

#include "brindlewick/file.h"

namespace bw {
namespace internal {

// A record with every field zero; null when memory ran out.
bwfFILE* NewStreamRecord() noexcept;
// Gives back a record of NewStreamRecord (or of new); null is ignored.
void ReleaseStreamRecord(bwfFILE* record) noexcept;

}  // namespace internal
}  // namespace bw

#endif
