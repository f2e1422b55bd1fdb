// bwfStat and bwfReadDir as the copy needs them: running out of memory throws
// std::bad_alloc instead of reading as "no such entry" or "end of listing",
// which would let a copy overwrite a target it took for absent or stop early
// and report success.
#ifndef BW_BRINDLEFILE_DIRECTORYAPI_H
#define BW_BRINDLEFILE_DIRECTORYAPI_H

#include "brindlewick/file.h"

namespace bw {
namespace internal {

int StatOrThrow(const char* url, bwfStatInfo* info);
bwfStatInfo* ReadDirOrThrow(bwfDIR* listing);

}  // namespace internal
}  // namespace bw

#endif
