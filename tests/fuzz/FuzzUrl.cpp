// Fuzzing target: URL parsing and the conversions on a parsed URL, in both
// host path styles, and the same text through a public entry point.
#include <cstdint>
#include <new>
#include <string>

#include "BrindleFile/HostPathStyle.h"
#include "BrindleFile/URLInfo.h"
#include "FuzzSupport.h"
#include "brindlewick/file.h"
#include "brindlewick/foundation.h"

using bw::internal::URLInfo;

namespace {

void Exercise(const std::string& text, bool native) {
  // A library exception or a failed allocation is an accepted answer to a malformed URL. Catching
  // both here also lets the caller go on to restore the path style.
  try {
    URLInfo url(text.c_str(), native);
    URLInfo copy;
    copy.CopyFrom(url);
    (void)copy.Equals(url);
    (void)url.GetLastPart();
    url.MakeOwnCopy();
    if (url.ToNative()) url.ToVirtual();
    URLInfo base("/base/dir");
    copy.Canonicalize(base);
    (void)copy.PathTextLength();
    if (copy.PathLen > 0) copy.DropLast();
  } catch (const Exception&) {
  } catch (const std::bad_alloc&) {
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::AllocationWatch watch(size);
  const std::string text(reinterpret_cast<const char*>(data), size);
  for (const bw::internal::HostPathStyle* style :
       {&bw::internal::PosixPathStyle(), &bw::internal::DriveLetterPathStyle()}) {
    // The style is shared state, so the previous one is put back in each round, and bwfStat below
    // runs under the style the process started with.
    const bw::internal::HostPathStyle& previous = bw::internal::SetActivePathStyle(*style);
    Exercise(text, false);
    Exercise(text, true);
    bw::internal::SetActivePathStyle(previous);
  }
  bwfStatInfo info;
  // bwfStat may hand over a heap copy of the name. NameOwned tells whether the caller has to
  // release it.
  if (bwfStat(text.c_str(), &info) == 0 && info.NameOwned) ::operator delete(info.Name);
  return 0;
}
