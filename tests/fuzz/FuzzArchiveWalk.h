// Walking a mounted archive for the archive fuzzing targets: every directory
// is listed, every entry stat'ed and every file read to its end, then read
// again from its middle.
#ifndef BW_TESTS_FUZZ_FUZZARCHIVEWALK_H
#define BW_TESTS_FUZZ_FUZZARCHIVEWALK_H

#include <cstring>
#include <string>

#include "brindlewick/file.h"

namespace fuzz {

inline void ReadToTheEnd(const std::string& url) {
  bwfFILE* stream = bwfOpen(url.c_str(), "rb");
  if (stream == nullptr) return;
  char buffer[4096];
  size_t total = 0;
  size_t got;
  while ((got = bwfRead(buffer, 1, sizeof buffer, stream)) == sizeof buffer) total += got;
  total += got;
  // A seek back into what was read, and that part read again.
  if (total > 1 && bwfSeek(stream, static_cast<int32_t>(total / 2), 0) == 0) {
    (void)bwfRead(buffer, 1, sizeof buffer, stream);
  }
  bwfClose(stream);
}

inline void Walk(const std::string& url, int depth) {
  if (depth > 40) return;
  bwfDIR* listing = bwfOpenDir(url.c_str());
  if (listing == nullptr) return;
  while (bwfStatInfo* entry = bwfReadDir(listing)) {
    if (entry->Name == nullptr || std::strcmp(entry->Name, ".") == 0 ||
        std::strcmp(entry->Name, "..") == 0) {
      continue;
    }
    const std::string child = url + "/" + entry->Name;
    bwfStatInfo info;
    if (bwfStat(child.c_str(), &info) == 0 && info.NameOwned) ::operator delete(info.Name);
    if (entry->Type == 2) {
      Walk(child, depth + 1);
    } else {
      ReadToTheEnd(child);
    }
  }
  bwfCloseDir(listing);
}

}  // namespace fuzz

#endif
