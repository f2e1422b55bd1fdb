// Helpers of the file-system tests: a temporary host directory removed
// afterwards, guards that restore the current directory and the path style,
// and small host-file readers and writers.
#ifndef BW_TESTS_BRINDLEFILE_TESTSUPPORT_H
#define BW_TESTS_BRINDLEFILE_TESTSUPPORT_H

#include <ftw.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "BrindleFile/FileGlobalData.h"
#include "BrindleFile/HostPathStyle.h"
#include "BrindleFile/URLInfo.h"
#include "HostUrlPath.h"

namespace bw {
namespace testing {

inline std::string HostCurrentDirectory() {
  char buffer[PATH_MAX];
  return getcwd(buffer, sizeof buffer) ? std::string(buffer) : std::string();
}

class TemporaryDirectory {
 public:
  TemporaryDirectory() {
    const char* base = std::getenv("TMPDIR");
    std::string pattern = std::string(base && *base ? base : "/tmp") + "/bw_vfs_XXXXXX";
    std::vector<char> text(pattern.begin(), pattern.end());
    text.push_back('\0');
    if (mkdtemp(text.data())) Path = text.data();
  }
  ~TemporaryDirectory() {
    if (!Path.empty())
      nftw(
          Path.c_str(),
          [](const char* path, const struct stat*, int, struct FTW*) { return std::remove(path); },
          16, FTW_DEPTH | FTW_PHYS);
  }
  std::string Join(const std::string& name) const { return Path + "/" + name; }
  std::string Path;
};

// Restores the host's and the library's current directory.
class ScopedCurrentDirectory {
 public:
  ScopedCurrentDirectory() : Saved(HostCurrentDirectory()) {}
  ~ScopedCurrentDirectory() {
    internal::FileGlobalData::Instance()->Chdir(bwtest::UrlPathOf(Saved).c_str());
    if (chdir(Saved.c_str()) != 0) std::perror("restoring the current directory");
  }
  std::string Saved;
};

class ScopedPathStyle {
 public:
  explicit ScopedPathStyle(const internal::HostPathStyle& style)
      : Previous(internal::SetActivePathStyle(style)) {}
  ~ScopedPathStyle() { internal::SetActivePathStyle(Previous); }
  const internal::HostPathStyle& Previous;
};

inline void WriteHostFile(const std::string& path, const std::string& content) {
  std::ofstream out(path, std::ios::binary);
  out << content;
}

inline std::string ReadHostFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream content;
  content << in.rdbuf();
  return content.str();
}

// What a text-mode write of `text` leaves in the host file: the Windows
// runtime ends each line in CR LF there, POSIX hosts write the bytes as given.
inline std::string TextModeBytes(const std::string& text) {
#ifdef _WIN32
  std::string bytes;
  for (char character : text) {
    if (character == '\n') bytes += '\r';
    bytes += character;
  }
  return bytes;
#else
  return text;
#endif
}

inline std::string PathText(const internal::URLInfo& url) {
  return url.Path ? std::string(url.Path, size_t(url.PathTextLength())) : std::string();
}

inline std::vector<std::string> PartsOf(const internal::URLInfo& url) {
  std::vector<std::string> parts;
  for (int index = 0; index < url.PartCount; ++index)
    parts.emplace_back(url.Parts[index], size_t(url.PartLens[index]));
  return parts;
}

}  // namespace testing
}  // namespace bw

#endif
