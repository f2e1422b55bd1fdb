// Heap copies of texts. They never throw: a lack of memory is a null result.
#include <cstring>
#include <new>

#include "foundation/Diagnostics.h"

namespace bw {
namespace internal {

namespace {
// Every result is a new block from the non-throwing operator new, owned by the caller and released
// with operator delete, not free. A null input gives a null result, and so does a failed
// allocation, after a warning. Joining measures all parts first, so one allocation holds the whole
// text.
char* AllocateText(size_t bytes) {
  char* text = static_cast<char*>(::operator new(bytes, std::nothrow));
  if (!text) BW_WARNING("Out of Memory");
  return text;
}

char* Concatenate(const char* const* parts, int count) {
  // Starts at 1 for the terminator: "ab" and "cde" need 1 + 2 + 3 = 6 bytes.
  size_t total = 1;
  for (int i = 0; i < count; ++i) {
    if (!parts[i]) return nullptr;
    total += std::strlen(parts[i]);
  }
  char* text = AllocateText(total);
  if (!text) return nullptr;
  char* cursor = text;
  for (int i = 0; i < count; ++i) {
    size_t length = std::strlen(parts[i]);
    std::memcpy(cursor, parts[i], length);
    cursor += length;
  }
  *cursor = '\0';
  return text;
}
}  // namespace

char* Strndup(const char* text, unsigned int length) {
  if (!text) return nullptr;
  char* copy = AllocateText(size_t(length) + 1);
  if (!copy) return nullptr;
  // Copies exactly length bytes without stopping at a terminator, so text must have that many
  // readable.
  std::memcpy(copy, text, length);
  copy[length] = '\0';
  return copy;
}

char* Strdup(const char* text) {
  if (!text) return nullptr;
  return Strndup(text, static_cast<unsigned int>(std::strlen(text)));
}

char* Strdupcat2(const char* first, const char* second) {
  const char* parts[] = {first, second};
  return Concatenate(parts, 2);
}

char* Strdupcat3(const char* first, const char* second, const char* third) {
  const char* parts[] = {first, second, third};
  return Concatenate(parts, 3);
}

}  // namespace internal
}  // namespace bw
