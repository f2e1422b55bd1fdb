// Whether this build runs under AddressSanitizer, where memory the library
// keeps for reuse would hide a use after release. GCC names the sanitizer
// with a macro, clang only through __has_feature.
#ifndef BW_FOUNDATION_ADDRESSSANITIZER_H
#define BW_FOUNDATION_ADDRESSSANITIZER_H

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define BW_ADDRESS_SANITIZER 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__) && !defined(BW_ADDRESS_SANITIZER)
#define BW_ADDRESS_SANITIZER 1
#endif

namespace bw {
namespace internal {
#if defined(BW_ADDRESS_SANITIZER)
constexpr bool kAddressSanitizer = true;
#else
constexpr bool kAddressSanitizer = false;
#endif
}  // namespace internal
}  // namespace bw

#endif
