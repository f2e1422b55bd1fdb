// Runs the built bwtool as a child process and collects what a script would
// see: the exit status (or the signal that ended it), stdout and stderr.
#ifndef BW_TESTS_TOOL_TOOLRUNNER_H
#define BW_TESTS_TOOL_TOOLRUNNER_H

#include <map>
#include <string>
#include <vector>

namespace tooltest {

struct ToolResult {
  bool exited = false;  // false: ended by a signal (a crash)
  int status = -1;      // exit status when `exited`
  int signal = 0;
  std::string out;
  std::string err;
};

// Environment overrides: a value of "" removes the variable.
// With `stderrTerminal` the child's stderr is a pseudo-terminal, as in an
// interactive shell.
ToolResult RunTool(const std::vector<std::string>& arguments,
                   const std::map<std::string, std::string>& environment = {},
                   bool stderrTerminal = false);

// Number of lines in a text (a final line without newline counts).
int LineCount(const std::string& text);

}  // namespace tooltest

#endif
