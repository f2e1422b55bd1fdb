// The sinks by name, in one table. A name is "prefix" or "prefix:argument";
// a name no entry claims is a path to a file that receives raw frames.
#include <cstring>
#include <string>

#include "platform/sinks/SinkOpeners.h"

namespace bw {
namespace sinks {

namespace {

enum class Argument { None, Optional, Required };

bool AlwaysAvailable() { return true; }

struct SinkEntry {
  const char* prefix;
  Argument argument;
  SinkOpenResult (*open)(const char* argument, const SinkFormat& format);
  bool (*available)();
};

const SinkEntry kSinks[] = {
    {"fd", Argument::Required, OpenDescriptorSink, AlwaysAvailable},
    {"alsa", Argument::Optional, OpenAlsaSink, AlsaSinkAvailable},
    {"wav", Argument::Required, OpenWavSink, AlwaysAvailable},
    {"null", Argument::None, OpenNullSink, AlwaysAvailable},
};

// The entry claiming `name`, with `argument` pointing past "prefix:"; null
// when the name is a plain path.
const SinkEntry* Claim(const char* name, const char** argument) {
  for (const SinkEntry& entry : kSinks) {
    const std::size_t prefixLength = std::strlen(entry.prefix);
    if (std::strncmp(name, entry.prefix, prefixLength) != 0) continue;
    const char* rest = name + prefixLength;
    if (*rest == '\0' && entry.argument != Argument::Required) {
      *argument = rest;
      return &entry;
    }
    if (*rest == ':' && entry.argument != Argument::None) {
      *argument = rest + 1;
      return &entry;
    }
  }
  return nullptr;
}

}  // namespace

SinkOpenResult OpenSink(const char* name, const SinkFormat& format) {
  if (name == nullptr || *name == '\0') return SinkOpenResult{};
  const char* argument = nullptr;
  const SinkEntry* entry = Claim(name, &argument);
  if (entry == nullptr) return OpenFileSink(name, format);
  if (!entry->available()) {
    SinkOpenResult result;
    result.status = SinkOpenStatus::Unavailable;
    return result;
  }
  if (entry->argument == Argument::Required && *argument == '\0') return SinkOpenResult{};
  return entry->open(argument, format);
}

bool SinkAvailable(const char* name) {
  if (name == nullptr || *name == '\0') return false;
  const char* argument = nullptr;
  const SinkEntry* entry = Claim(name, &argument);
  return entry == nullptr || entry->available();
}

}  // namespace sinks
}  // namespace bw
