// The drive-letter path style of Windows hosts: the virtual "/d/games/x" is
// the native "d:\games\x"; a relative "data/a.wav" is "data\a.wav".
#include <cstring>
#include <new>

#include "BrindleFile/HostPathStyle.h"
#include "BrindleFile/URLInfo.h"
#include "foundation/Diagnostics.h"

namespace bw {
namespace internal {

namespace {

void ReplaceAll(char* text, char from, char to) {
  for (; *text != '\0'; ++text)
    if (*text == from) *text = to;
}

// Drive letters are the same drive in either case, and the host hands back
// whichever case it was given ("Z:" at start-up, "z:" after changing to "z:"):
// the virtual form spells them in one case, so one drive is one tree node.
char LowerDriveLetter(char letter) {
  return letter >= 'A' && letter <= 'Z' ? static_cast<char>(letter - 'A' + 'a') : letter;
}

class DriveLetterStyle : public HostPathStyle {
 public:
  bool IsAbsoluteNative(const char* text) const override {
    return text[0] != '\0' && text[1] == ':';
  }

  char NativeSeparator() const override { return '\\'; }

  bool ConvertToNative(URLInfo& url) const override {
    if (!url.Path) return false;
    if (url.Absolute) {
      // The first part must be a lone drive letter followed by '/'.
      bool hasDriveLetter = url.IsSplit && url.PartCount > 0 && url.PartLens[0] == 1 &&
                            url.Parts[0][1] == '/' && url.Buffer && url.Parts[0] > url.Buffer;
      if (!hasDriveLetter) {
        const char* shown = url.PartCount > 0 ? url.Parts[0] : url.Path;
        if (url.Buffer && shown > url.Buffer) --shown;
        BW_WARNING("Path \"%s\" is impossible to convert to native", shown);
        return false;
      }
      char* letter = url.Parts[0];
      letter[-1] = letter[0];
      letter[0] = ':';
      url.Parts[0] = letter - 1;
      url.Path = letter - 1;
    }
    ReplaceAll(url.Path, '/', '\\');
    url.PathLen = static_cast<int>(std::strlen(url.Path));
    return true;
  }

  void ConvertToVirtual(URLInfo& url) const override {
    if (!url.Path) return;
    if (!url.Absolute) {
      ReplaceAll(url.Path, '\\', '/');
      return;
    }
    char* text = url.Path;
    size_t length = std::strlen(text);
    if (length < 3) {
      // "d:" alone has no third character to turn into '/': "/d/" needs one more byte.
      char* grown = static_cast<char*>(::operator new(4));
      grown[0] = '/';
      grown[1] = LowerDriveLetter(text[0]);
      grown[2] = '/';
      grown[3] = '\0';
      ::operator delete(url.Buffer);
      url.Buffer = grown;
      url.BufferSize = 4;
      text = grown;
    } else {
      char letter = LowerDriveLetter(text[0]);
      text[0] = '/';
      text[1] = letter;
      text[2] = '/';
      ReplaceAll(text + 3, '\\', '/');
    }
    url.Path = text + 1;
  }
};

}  // namespace

const HostPathStyle& DriveLetterPathStyle() {
  static const DriveLetterStyle style;
  return style;
}

}  // namespace internal
}  // namespace bw
