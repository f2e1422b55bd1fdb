// The POSIX path style: a native path is the absolute or relative host path
// itself; the virtual "/home/a/x" (path text "home/a/x") is "/home/a/x".
#include <cstring>

#include "BrindleFile/HostPathStyle.h"
#include "BrindleFile/URLInfo.h"
#include "foundation/Diagnostics.h"

namespace bw {
namespace internal {

namespace {

class PosixStyle : public HostPathStyle {
 public:
  bool IsAbsoluteNative(const char* text) const override { return text[0] == '/'; }

  char NativeSeparator() const override { return '/'; }

  bool ConvertToNative(URLInfo& url) const override {
    if (!url.Path) return false;
    if (url.Absolute) {
      // The own copy keeps the leading '/' just before Path.
      if (!url.Buffer || url.Path == url.Buffer || url.Path[-1] != '/') {
        BW_WARNING("Path \"%s\" is impossible to convert to native", url.Path);
        return false;
      }
      --url.Path;
    }
    url.PathLen = static_cast<int>(std::strlen(url.Path));
    return true;
  }

  void ConvertToVirtual(URLInfo& url) const override {
    if (!url.Path) return;
    while (*url.Path == '/') ++url.Path;
  }
};

}  // namespace

const HostPathStyle& PosixPathStyle() {
  static const PosixStyle style;
  return style;
}

}  // namespace internal
}  // namespace bw
