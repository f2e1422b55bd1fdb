// The audio-file-library format class. This build has no such library, so
// constructing one fails and its operations do nothing.
#include "brindlewick/sample.h"
#include "foundation/Diagnostics.h"

namespace bw {
namespace internal {

SampleAF::SampleAF() { Throw<EUnsupportedEnvironment>("Audiofile support was not compiled in."); }

bool SampleAF::Load(const char*) { return false; }

bool SampleAF::Save(const char*, const Sample&) const { return false; }

}  // namespace internal
}  // namespace bw
