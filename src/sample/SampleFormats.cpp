// The sample format registry: file-name extension -> format class, and the
// two entry points that load or save through it. The table below is the one
// place a format is registered.
#include <map>
#include <memory>
#include <string>

#include "brindlewick/sample.h"
#include "foundation/Diagnostics.h"

namespace bw {
namespace internal {
namespace {

using FactoryMap = std::map<std::string, AbstractFactory<Sample>*>;

struct FormatEntry {
  const char* extension;
  AbstractFactory<Sample>* (*makeFactory)();
};

template <class Concrete>
AbstractFactory<Sample>* MakeFactory() {
  return new Factory<Sample, Concrete>();
}

// In registration order. SampleAF is never chosen.
const FormatEntry kFormats[] = {
    {"au", MakeFactory<SampleAu>},   {"iff", MakeFactory<SampleIff>},
    {"raw", MakeFactory<SampleRaw>}, {"voc", MakeFactory<SampleVoc>},
    {"wav", MakeFactory<SampleWav>},
};

// Created and filled on first use and kept for the life of the process, as
// are its factories.
FactoryMap& Registry() {
  static FactoryMap* const registry = [] {
    FactoryMap* map = new FactoryMap();
    for (const FormatEntry& format : kFormats) (*map)[format.extension] = format.makeFactory();
    return map;
  }();
  return *registry;
}

// The text after the last '.', or the whole path without one, in ASCII lower case.
std::string KeyOf(const char* path) {
  std::string key(path);
  const std::string::size_type dot = key.rfind('.');
  if (dot != std::string::npos) key.erase(0, dot + 1);
  for (char& character : key) {
    if (character >= 'A' && character <= 'Z') character = static_cast<char>(character - 'A' + 'a');
  }
  return key;
}

AbstractFactory<Sample>* FindFactory(const char* path) {
  FactoryMap& registry = Registry();
  const FactoryMap::const_iterator found = registry.find(KeyOf(path));
  return found == registry.end() ? nullptr : found->second;
}

}  // namespace

Sample* Sample::LoadByFactory(const char* path) {
  if (path == nullptr) return nullptr;
  AbstractFactory<Sample>* factory = FindFactory(path);
  if (factory == nullptr) return nullptr;
  std::unique_ptr<Sample> sample;
  try {
    sample.reset(factory->CreateObject());
    if (!sample) return nullptr;
    if (!sample->Load(path)) Throw<EAccessFailure>("Load Failed.");
  } catch (Exception& exception) {
    BW_REPORT_CAUGHT(exception);
    return nullptr;
  }
  return sample.release();
}

bool Sample::SaveByFactory(const char* path, const Sample& sample) {
  if (path == nullptr) return false;
  AbstractFactory<Sample>* factory = FindFactory(path);
  if (factory == nullptr) return false;
  try {
    std::unique_ptr<Sample> writer(factory->CreateObject());
    if (!writer) return false;
    return writer->Save(path, sample);
  } catch (Exception& exception) {
    BW_REPORT_CAUGHT(exception);
    return false;
  }
}

}  // namespace internal
}  // namespace bw
