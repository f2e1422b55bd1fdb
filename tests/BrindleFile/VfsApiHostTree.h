// Host fixtures for the directory, mount and copy tests: a scratch directory
// removed with everything in it, and small helpers that write and read files.
#ifndef BW_TESTS_VFSAPIHOSTTREE_H
#define BW_TESTS_VFSAPIHOSTTREE_H

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

namespace bwtest {

class ScratchDirectory {
 public:
  ScratchDirectory() {
    std::string pattern = (std::filesystem::temp_directory_path() / "bw-vfsapi-XXXXXX").string();
    if (mkdtemp(pattern.data())) Path = pattern;
  }
  ScratchDirectory(const ScratchDirectory&) = delete;
  ScratchDirectory& operator=(const ScratchDirectory&) = delete;
  ~ScratchDirectory() {
    if (Path.empty()) return;
    std::error_code ignored;
    // Read-only directories made by a test must not stop the clean-up.
    for (auto it = std::filesystem::recursive_directory_iterator(Path, ignored);
         it != std::filesystem::recursive_directory_iterator(); it.increment(ignored)) {
      std::filesystem::permissions(it->path(), std::filesystem::perms::owner_all,
                                   std::filesystem::perm_options::add, ignored);
    }
    std::filesystem::remove_all(Path, ignored);
  }

  std::string operator/(const std::string& relative) const { return Path + "/" + relative; }

  std::string Path;
};

inline void WriteHostFile(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

inline std::string ReadHostFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline bool HostPathExists(const std::string& path) {
  struct stat status;
  return ::stat(path.c_str(), &status) == 0;
}

// Bytes that differ from position to position, so a shifted or repeated
// block shows up in a comparison.
inline std::string PatternBytes(std::size_t count, unsigned seed = 1) {
  std::string bytes(count, '\0');
  unsigned state = seed * 2654435761u + 1;
  for (std::size_t i = 0; i < count; ++i) {
    state = state * 1103515245u + 12345u;
    bytes[i] = static_cast<char>(state >> 16);
  }
  return bytes;
}

}  // namespace bwtest

#endif
