// Word-at-a-time reads and comparisons of entry names, for the lookups every
// path walk makes; none reads outside the name's bytes.
#ifndef BW_BRINDLEFILE_NAMEBYTES_H
#define BW_BRINDLEFILE_NAMEBYTES_H

#include <cstdint>
#include <cstring>

namespace bw {
namespace internal {
namespace namebytes {

inline std::uint64_t Load64(const char* at) {
  std::uint64_t value;
  std::memcpy(&value, at, 8);
  return value;
}

inline std::uint32_t Load32(const char* at) {
  std::uint32_t value;
  std::memcpy(&value, at, 4);
  return value;
}

// The 1 to 7 bytes of a short name (or a name's tail) in one word.
inline std::uint64_t LoadShort(const char* at, std::uint32_t length) {
  if (length >= 4) return static_cast<std::uint64_t>(Load32(at)) << 32 | Load32(at + length - 4);
  return static_cast<std::uint64_t>(static_cast<unsigned char>(at[0])) << 16 |
         static_cast<std::uint64_t>(static_cast<unsigned char>(at[length >> 1])) << 8 |
         static_cast<unsigned char>(at[length - 1]);
}

// Copies length bytes in a few word moves: a mount copies every name it
// reads, and the string instructions a variable-length memcpy becomes cost
// more than such a short copy.
inline void CopyBytes(char* to, const char* from, std::uint32_t length) {
  if (length >= 8) {
    for (std::uint32_t at = 0; at + 8 < length; at += 8) std::memcpy(to + at, from + at, 8);
    std::memcpy(to + length - 8, from + length - 8, 8);
  } else if (length >= 4) {
    std::memcpy(to, from, 4);
    std::memcpy(to + length - 4, from + length - 4, 4);
  } else {
    for (std::uint32_t at = 0; at < length; ++at) to[at] = from[at];
  }
}

inline bool SameBytes(const char* left, const char* right, std::uint32_t length) {
  if (length >= 8) {
    for (std::uint32_t at = 0; at + 8 < length; at += 8)
      if (Load64(left + at) != Load64(right + at)) return false;
    return Load64(left + length - 8) == Load64(right + length - 8);
  }
  return length == 0 || LoadShort(left, length) == LoadShort(right, length);
}

}  // namespace namebytes
}  // namespace internal
}  // namespace bw

#endif
