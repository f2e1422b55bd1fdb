// Audio::Create and the backend table. The table lists the backends in the
// order they get their numbers; the only one is the DirectSound output (the
// software mixer is constructed by the application itself).
#include "audio/BackendRegistry.h"

#include "foundation/Diagnostics.h"

namespace bw {
namespace internal {
namespace {

Factory<Audio, DirectSound> directSoundFactory;

AbstractFactory<Audio>* const kBackends[] = {
    &directSoundFactory,
};

BackendMap* audioRegistry = nullptr;

Audio* TryFactory(AbstractFactory<Audio>* factory) {
  try {
    return factory->CreateObject();
  } catch (Exception& exception) {
    BW_REPORT_CAUGHT(exception);
    return nullptr;
  }
}

}  // namespace

BackendMap& AudioRegistry() {
  // Never released: outputs may be created until the process ends.
  if (audioRegistry == nullptr) audioRegistry = new BackendMap;
  if (audioRegistry->empty()) {
    for (AbstractFactory<Audio>* factory : kBackends) {
      const int number = static_cast<int>(audioRegistry->size());
      (*audioRegistry)[number] = factory;
    }
  }
  return *audioRegistry;
}

Audio* CreateFromBackends(const BackendMap& registry, int backend) {
  if (backend != -1) {
    const auto found = registry.find(backend);
    if (found == registry.end()) return nullptr;
    try {
      return found->second->CreateObject();
    } catch (Exception& exception) {
      // The chosen backend failed: fall back to the walk over all of them.
      BW_REPORT_CAUGHT(exception);
    }
  }
  for (const auto& entry : registry) {
    if (Audio* audio = TryFactory(entry.second)) return audio;
  }
  return nullptr;
}

Audio* Audio::Create(int backend, int, int, bool) {
  return CreateFromBackends(AudioRegistry(), backend);
}

}  // namespace internal
}  // namespace bw
