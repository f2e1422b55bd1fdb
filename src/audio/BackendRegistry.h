// The backend registry behind Audio::Create: an ordered map from backend
// number to factory, filled once from the table in BackendRegistry.cpp, and
// the lookup-then-walk that creates an output from it.
#ifndef BW_AUDIO_BACKENDREGISTRY_H
#define BW_AUDIO_BACKENDREGISTRY_H

#include <map>

#include "brindlewick/audio.h"
#include "brindlewick/foundation.h"

namespace bw {
namespace internal {

using BackendMap = std::map<int, AbstractFactory<Audio>*>;

// The process-wide registry, created and filled on first use (without a lock:
// the first Audio::Create must not race another).
BackendMap& AudioRegistry();

// Asks `backend`'s factory first (unless it is -1), then every factory in
// ascending order; an Exception from a factory is noted and the next one is
// tried. Null when no factory gives an output, or when `backend` has no entry.
Audio* CreateFromBackends(const BackendMap& registry, int backend);

}  // namespace internal
}  // namespace bw

#endif
