// The two ways a bwtool command fails, and the exit status each one maps to:
// a failure of the work itself (status 1) and a malformed command line
// (status 2). Both carry the one-line message printed on stderr.
#ifndef BWTOOL_TOOLERRORS_H
#define BWTOOL_TOOLERRORS_H

#include <stdexcept>
#include <string>

namespace bwtool {

enum ExitStatus { kExitSuccess = 0, kExitFailure = 1, kExitUsage = 2 };

class ToolFailure : public std::runtime_error {
 public:
  explicit ToolFailure(const std::string& message) : std::runtime_error(message) {}
};

class UsageError : public std::runtime_error {
 public:
  explicit UsageError(const std::string& message) : std::runtime_error(message) {}
};

}  // namespace bwtool

#endif
