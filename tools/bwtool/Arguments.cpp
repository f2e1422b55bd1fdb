// Command-line parsing for bwtool (see Arguments.h).
#include "Arguments.h"

#include <cerrno>
#include <cstdlib>

#include "ToolErrors.h"

namespace bwtool {

namespace {

// Turns a command's words into positional arguments and a map of options, throwing UsageError at
// the first mismatch with what the command declared. ParseArguments walks the words once from left
// to right and checks the number of positionals only at the end, so a bad option is reported
// before a wrong count. Every spelling of an option is reduced to its long name, which is the key
// that Has and Value look up afterwards. AsksForHelp works on the raw words and has to run first,
// since an undeclared `--help` is refused as an unknown option. Values stay text until a command
// passes them to ParseInteger.
const OptionEntry* FindOption(const std::vector<OptionEntry>& options, const std::string& name) {
  for (const OptionEntry& option : options) {
    if (name == option.name) return &option;
  }
  return nullptr;
}

}  // namespace

// The fallback stands in only for an option that was not given. `--out=` stores an empty string,
// and that empty string is returned rather than the fallback.
std::string ParsedArguments::Value(const std::string& option, const std::string& fallback) const {
  auto found = options.find(option);
  return found == options.end() ? fallback : found->second;
}

// Compares whole words without knowing the command's options, so in `--out --help` the second word
// counts as a request for help, although ParseArguments would take it as the value of `out`.
bool AsksForHelp(const std::vector<std::string>& arguments) {
  for (const std::string& word : arguments) {
    if (word == "--") return false;
    if (word == "--help" || word == "-h") return true;
  }
  return false;
}

ParsedArguments ParseArguments(const std::string& commandName,
                               const std::vector<OptionEntry>& options, size_t minimumPositional,
                               size_t maximumPositional,
                               const std::vector<std::string>& arguments) {
  ParsedArguments parsed;
  bool optionsEnded = false;
  for (size_t index = 0; index < arguments.size(); ++index) {
    const std::string& word = arguments[index];
    // Only the first `--` is dropped. Words after it are positional whatever they look like,
    // including a second `--`.
    if (!optionsEnded && word == "--") {
      optionsEnded = true;
      continue;
    }
    // The size test lets an empty word and a lone `-` through as positionals. A negative number
    // such as `-5` is read as a one-letter option, so it needs a `--` before it.
    if (optionsEnded || word.size() < 2 || word[0] != '-') {
      parsed.positional.push_back(word);
      continue;
    }
    std::string name;
    if (word.compare(0, 2, "--") == 0) {
      name = word.substr(2);
    } else {
      // A one-letter option has to be a word of exactly two characters: `-lv` is not split into
      // two flags and `-l=x` is not read as a value, so both end in the unknown option error. A
      // letter that matches is replaced by the long name, and the rest of the loop treats both
      // spellings alike.
      for (const OptionEntry& option : options) {
        if (word.size() == 2 && option.shortName != 0 && word[1] == option.shortName)
          name = option.name;
      }
      if (name.empty()) throw UsageError(commandName + ": unknown option '" + word + "'");
    }
    std::string value;
    bool valueGiven = false;
    // Splits at the first `=` only: `--out=a=b` gives the name `out` and the value `a=b`. The
    // value has to be copied before the erase, which cuts it off the name.
    size_t equals = name.find('=');
    if (equals != std::string::npos) {
      value = name.substr(equals + 1);
      name.erase(equals);
      valueGiven = true;
    }
    const OptionEntry* option = FindOption(options, name);
    if (option == nullptr) throw UsageError(commandName + ": unknown option '--" + name + "'");
    // A null valueName marks a flag, which refuses even the empty value of `--json=`. Flags are
    // stored with an empty string, so their presence is what counts.
    if (option->valueName == nullptr) {
      if (valueGiven) throw UsageError(commandName + ": option '--" + name + "' takes no value");
    } else if (!valueGiven) {
      if (index + 1 >= arguments.size()) {
        throw UsageError(commandName + ": option '--" + name + "' needs a value " +
                         option->valueName);
      }
      // Takes the next word whatever it holds, even one starting with a dash or `--` itself, and
      // moves the index on so that the loop does not see it again.
      value = arguments[++index];
    }
    // Because the key is the long name, `-l --long` is also caught as a repeat.
    if (parsed.options.count(name) != 0) {
      throw UsageError(commandName + ": option '--" + name + "' given twice");
    }
    parsed.options[name] = value;
  }
  if (parsed.positional.size() < minimumPositional) {
    throw UsageError(commandName + ": too few arguments");
  }
  // As positions count from zero, the element at maximumPositional is the first one too many: with
  // a maximum of 1, the words `a b c` name `b` as extra.
  if (parsed.positional.size() > maximumPositional) {
    throw UsageError(commandName + ": too many arguments ('" +
                     parsed.positional[maximumPositional] + "' is extra)");
  }
  return parsed;
}

long ParseInteger(const std::string& text, long minimum, long maximum, const std::string& what) {
  const std::string problem = what + " must be a whole number from " + std::to_string(minimum) +
                              " to " + std::to_string(maximum) + ", not '" + text + "'";
  // strtol turns an empty text into 0 with the end pointer on the terminator, so without this test
  // it would pass as 0 wherever the range includes 0.
  if (text.empty()) throw UsageError(problem);
  // strtol sets errno on overflow but does not clear it on success, so a value left by an earlier
  // call would make a good number look bad.
  errno = 0;
  char* end = nullptr;
  long value = std::strtol(text.c_str(), &end, 10);
  // The end pointer has to reach the terminator, which refuses `12x` and `abc`. Leading blanks and
  // a plus sign are accepted, because strtol skips them, and `010` is ten since the base is fixed.
  if (errno != 0 || end == nullptr || *end != '\0' || value < minimum || value > maximum) {
    throw UsageError(problem);
  }
  return value;
}

}  // namespace bwtool
