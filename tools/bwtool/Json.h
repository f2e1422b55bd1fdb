// A one-line JSON object, built field by field in the order the fields are
// added; texts are escaped so that any bytes (names read from files) give
// valid JSON.
#ifndef BWTOOL_JSON_H
#define BWTOOL_JSON_H

#include <cstdint>
#include <string>

namespace bwtool {

class JsonObject {
 public:
  JsonObject& Add(const std::string& key, int64_t value);
  JsonObject& Add(const std::string& key, bool value);
  // A finite number with up to six decimals.
  JsonObject& Add(const std::string& key, double value);
  JsonObject& Add(const std::string& key, const std::string& value);
  JsonObject& Add(const std::string& key, const char* value) {
    return Add(key, std::string(value));
  }
  // Without the terminating newline.
  std::string Text() const { return "{" + fields_ + "}"; }

 private:
  void AddRaw(const std::string& key, const std::string& jsonValue);
  std::string fields_;
};

// The text as a JSON string literal, quotes included. Valid UTF-8 passes
// unchanged; any other byte becomes the code point of the same value.
std::string JsonQuote(const std::string& text);

}  // namespace bwtool

#endif
