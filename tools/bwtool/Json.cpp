// One-line JSON objects (see Json.h).
#include "Json.h"

#include <cmath>
#include <cstdio>

namespace bwtool {

namespace {

// Length of the valid UTF-8 sequence starting at `position`, or 0.
size_t Utf8SequenceLength(const std::string& text, size_t position) {
  const unsigned char lead = static_cast<unsigned char>(text[position]);
  size_t length = 0;
  uint32_t codePoint = 0;
  // 0x80 to 0xBF are continuation bytes, 0xC0 and 0xC1 could only begin overlong forms, and 0xF5
  // upwards would pass the end of Unicode. ASCII gives 0 as well, so the caller has to handle
  // bytes below 0x80 itself.
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
    codePoint = lead & 0x1F;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    codePoint = lead & 0x0F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    codePoint = lead & 0x07;
  } else {
    return 0;
  }
  // A sequence cut off by the end of the text is invalid, and this check keeps the loop below
  // within the string.
  if (position + length > text.size()) return 0;
  for (size_t index = 1; index < length; ++index) {
    const unsigned char next = static_cast<unsigned char>(text[position + index]);
    if ((next & 0xC0) != 0x80) return 0;
    // Each continuation byte adds six bits: C3 A9 starts as 3 and becomes 3 * 64 + 0x29 = 0xE9.
    codePoint = (codePoint << 6) | (next & 0x3F);
  }
  // Overlong forms, surrogates and values beyond Unicode are not valid UTF-8.
  if ((length == 3 && codePoint < 0x800) || (length == 4 && codePoint < 0x10000) ||
      (codePoint >= 0xD800 && codePoint <= 0xDFFF) || codePoint > 0x10FFFF) {
    return 0;
  }
  return length;
}

// The escape takes six characters and the terminator one, which fits for values up to 0xFFFF; the
// callers pass single bytes.
std::string UnicodeEscape(unsigned value) {
  char escaped[8];
  std::snprintf(escaped, sizeof escaped, "\\u%04x", value);
  return escaped;
}

}  // namespace

std::string JsonQuote(const std::string& text) {
  std::string quoted = "\"";
  for (size_t position = 0; position < text.size();) {
    const unsigned char byte = static_cast<unsigned char>(text[position]);
    if (byte >= 0x80) {
      size_t length = Utf8SequenceLength(text, position);
      if (length == 0) {
        quoted += UnicodeEscape(byte);
        // Moves on by one byte only, so a valid sequence right after the bad byte is still
        // recognised.
        ++position;
      } else {
        quoted.append(text, position, length);
        position += length;
      }
      continue;
    }
    switch (byte) {
      case '"':
        quoted += "\\\"";
        break;
      case '\\':
        quoted += "\\\\";
        break;
      case '\n':
        quoted += "\\n";
        break;
      case '\r':
        quoted += "\\r";
        break;
      case '\t':
        quoted += "\\t";
        break;
      default:
        // JSON demands escapes only below 0x20; DEL is escaped as well, so no raw ASCII control
        // character reaches the output.
        if (byte < 0x20 || byte == 0x7F) {
          quoted += UnicodeEscape(byte);
        } else {
          quoted += static_cast<char>(byte);
        }
    }
    ++position;
  }
  return quoted + "\"";
}

// The value goes in unchanged, so it must already be valid JSON; only the key is quoted here. A
// key added twice appears twice.
void JsonObject::AddRaw(const std::string& key, const std::string& jsonValue) {
  if (!fields_.empty()) fields_ += ", ";
  fields_ += JsonQuote(key) + ": " + jsonValue;
}

JsonObject& JsonObject::Add(const std::string& key, int64_t value) {
  AddRaw(key, std::to_string(value));
  return *this;
}

JsonObject& JsonObject::Add(const std::string& key, double value) {
  char text[64];
  // JSON has no notation for NaN or infinity, so both are written as 0.000000.
  std::snprintf(text, sizeof text, "%.6f", std::isfinite(value) ? value : 0.0);
  AddRaw(key, text);
  return *this;
}

JsonObject& JsonObject::Add(const std::string& key, bool value) {
  AddRaw(key, value ? "true" : "false");
  return *this;
}

JsonObject& JsonObject::Add(const std::string& key, const std::string& value) {
  AddRaw(key, JsonQuote(value));
  return *this;
}

}  // namespace bwtool
