// The sample format registry: file-name extension -> format class, and the
// two entry points that load or save through it. The table below is the one
// place a format is registered.
#include <map>
#include <memory>
#include <string>

#include "brindlewick/sample.h"
#include "foundation/Diagnostics.h"
#include "sample/SampleFile.h"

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

// In registration order. SampleAF is never chosen. The IFF reader also
// answers to the extensions its sound forms are known by.
const FormatEntry kFormats[] = {
    {"au", MakeFactory<SampleAu>},   {"iff", MakeFactory<SampleIff>},
    {"raw", MakeFactory<SampleRaw>}, {"voc", MakeFactory<SampleVoc>},
    {"wav", MakeFactory<SampleWav>}, {"8svx", MakeFactory<SampleIff>},
    {"svx", MakeFactory<SampleIff>}, {"16sv", MakeFactory<SampleIff>},
};

// Why this thread's last load or save failed.
thread_local std::string failureReason;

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

void KeepReason(const Exception& exception) {
  if (failureReason.empty()) failureReason = exception.Message ? exception.Message : "";
}

}  // namespace

void NoteFailure(const Exception& exception) {
  BW_REPORT_CAUGHT(exception);
  failureReason = exception.Message ? exception.Message : "";
}

std::string Sample::GetFailureReason() { return failureReason; }

Sample* Sample::LoadByFactory(const char* path) {
  failureReason.clear();
  if (path == nullptr) return nullptr;
  AbstractFactory<Sample>* factory = FindFactory(path);
  if (factory == nullptr) {
    failureReason = "no sound format has this file's extension";
    return nullptr;
  }
  std::unique_ptr<Sample> sample;
  try {
    sample.reset(factory->CreateObject());
    if (!sample) return nullptr;
    if (!sample->Load(path)) Throw<EAccessFailure>("Load Failed.");
  } catch (Exception& exception) {
    BW_REPORT_CAUGHT(exception);
    KeepReason(exception);
    return nullptr;
  }
  failureReason.clear();
  return sample.release();
}

bool Sample::SaveByFactory(const char* path, const Sample& sample) {
  failureReason.clear();
  if (path == nullptr) return false;
  AbstractFactory<Sample>* factory = FindFactory(path);
  if (factory == nullptr) {
    failureReason = "no sound format has this file's extension";
    return false;
  }
  try {
    std::unique_ptr<Sample> writer(factory->CreateObject());
    if (!writer) return false;
    if (writer->Save(path, sample)) return true;
    if (failureReason.empty()) failureReason = "the file could not be written";
    return false;
  } catch (Exception& exception) {
    BW_REPORT_CAUGHT(exception);
    KeepReason(exception);
    return false;
  }
}

}  // namespace internal
}  // namespace bw
