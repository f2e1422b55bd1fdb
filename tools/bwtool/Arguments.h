// Command-line parsing for bwtool: each command declares its options and how
// many positional arguments it takes; the parser checks a command line against
// that and reports every mismatch as a UsageError.
#ifndef BWTOOL_ARGUMENTS_H
#define BWTOOL_ARGUMENTS_H

#include <map>
#include <string>
#include <vector>

namespace bwtool {

struct OptionEntry {
  const char* name;       // without the leading "--"
  const char* valueName;  // null for a flag that takes no value
  const char* help;
  char shortName = 0;  // a one-letter spelling ("-l"), 0 for none
};

struct ParsedArguments {
  std::vector<std::string> positional;
  std::map<std::string, std::string> options;  // flags map to ""

  bool Has(const std::string& option) const { return options.count(option) != 0; }
  std::string Value(const std::string& option, const std::string& fallback = "") const;
};

// Parses `arguments` (everything after the command's own words). `--help` is
// not handled here: callers look for it first. `commandName` prefixes the
// messages ("pak create: ...").
ParsedArguments ParseArguments(const std::string& commandName,
                               const std::vector<OptionEntry>& options, size_t minimumPositional,
                               size_t maximumPositional, const std::vector<std::string>& arguments);

// True when the words hold "--help" or "-h" before a "--".
bool AsksForHelp(const std::vector<std::string>& arguments);

// A decimal integer within [minimum, maximum]; anything else is a UsageError
// naming `what`.
long ParseInteger(const std::string& text, long minimum, long maximum, const std::string& what);

}  // namespace bwtool

#endif
