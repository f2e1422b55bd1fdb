// Host path styles: how a URL's virtual form maps to a path the host's
// runtime accepts. The drive-letter style turns "/d/x/y" into "d:\x\y"; the
// POSIX style turns "/home/a/x" into the absolute path "/home/a/x".
#ifndef BW_BRINDLEFILE_HOSTPATHSTYLE_H
#define BW_BRINDLEFILE_HOSTPATHSTYLE_H

namespace bw {
namespace internal {

class URLInfo;

class HostPathStyle {
 public:
  virtual ~HostPathStyle() {}
  // Whether a native text names an absolute path.
  virtual bool IsAbsoluteNative(const char* text) const = 0;
  // The separator of native paths.
  virtual char NativeSeparator() const = 0;
  // Rewrites an own-copy virtual record into native text; false (and a
  // diagnostic) when the path cannot be expressed natively.
  virtual bool ConvertToNative(URLInfo& url) const = 0;
  // Rewrites an own-copy native record's text into virtual text (Path moved
  // past leading '/'); the caller splits it afterwards.
  virtual void ConvertToVirtual(URLInfo& url) const = 0;
};

const HostPathStyle& DriveLetterPathStyle();
const HostPathStyle& PosixPathStyle();
// The style of the host this library was built for.
const HostPathStyle& HostDefaultPathStyle();

// The style every URLInfo uses; the host's unless replaced (tests do so).
const HostPathStyle& ActivePathStyle();
// Returns the previous style.
const HostPathStyle& SetActivePathStyle(const HostPathStyle& style);

}  // namespace internal
}  // namespace bw

#endif
