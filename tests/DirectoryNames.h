// The names in a host directory, sorted, without "." and "..": for tests that
// check no temporary file stayed behind.
#ifndef BW_TESTS_DIRECTORYNAMES_H
#define BW_TESTS_DIRECTORYNAMES_H

#include <dirent.h>

#include <algorithm>
#include <string>
#include <vector>

namespace bwtest {

inline std::vector<std::string> DirectoryNames(const std::string& directory) {
  std::vector<std::string> names;
  if (DIR* listing = opendir(directory.c_str())) {
    while (dirent* entry = readdir(listing)) {
      const std::string name = entry->d_name;
      if (name != "." && name != "..") names.push_back(name);
    }
    closedir(listing);
  }
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace bwtest

#endif
