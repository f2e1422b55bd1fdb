// The URL path of a host path, for tests that make host files and then reach
// them through the file API. On POSIX hosts the two are the same text. On
// Windows a drive-letter path "d:\x\y" is "/d/x/y"; a path from the root
// ("/tmp/x", which Wine reads as the Unix path) is on Wine's drive Z:, the
// host's root: "/z/tmp/x".
#ifndef BW_TESTS_HOSTURLPATH_H
#define BW_TESTS_HOSTURLPATH_H

#include <cctype>
#include <string>

namespace bwtest {

inline std::string UrlPathOf(const std::string& hostPath) {
#ifdef _WIN32
  std::string path = hostPath;
  for (char& character : path) {
    if (character == '\\') character = '/';
  }
  if (path.size() >= 2 && path[1] == ':' && std::isalpha(static_cast<unsigned char>(path[0]))) {
    return "/" + std::string(1, static_cast<char>(std::tolower(path[0]))) + path.substr(2);
  }
  if (!path.empty() && path[0] == '/') return "/z" + path;
  return path;
#else
  return hostPath;
#endif
}

// The host path the library makes of a URL path: on Windows "/d/x/y" is
// "d:\x\y" (the letter as the URL spells it); the same text on POSIX hosts.
inline std::string NativePathOf(const std::string& urlPath) {
#ifdef _WIN32
  std::string path = urlPath;
  if (path.size() >= 2 && path[0] == '/' && (path.size() == 2 || path[2] == '/')) {
    path = path.substr(1, 1) + ":" + (path.size() == 2 ? "/" : path.substr(2));
  }
  for (char& character : path) {
    if (character == '/') character = '\\';
  }
  return path;
#else
  return urlPath;
#endif
}

}  // namespace bwtest

#endif
