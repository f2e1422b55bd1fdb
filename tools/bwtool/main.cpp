// bwtool: the command-line face of the library. Finds the command in the
// command table, parses its arguments and turns every failure into the exit
// contract: 0 success, 1 failure (one line on stderr), 2 usage error.
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <exception>
#include <new>
#include <string>
#include <vector>

#include "Commands.h"
#include "ToolErrors.h"
#include "brindlewick/foundation.h"

namespace bwtool {

namespace {

// The words as typed after bwtool: group and name, such as "sample info", or the name alone when
// the group is null.
std::string CommandWords(const CommandEntry& command) {
  return command.group ? std::string(command.group) + " " + command.name : command.name;
}

// Built wholly from the command's table entry, apart from the --help line, which is added for
// every command.
void PrintCommandHelp(const CommandEntry& command) {
  std::printf("usage: bwtool %s %s\n%s\n", CommandWords(command).c_str(), command.synopsis,
              command.summary);
  std::printf("\n%s", command.details);
  if (!command.options.empty()) std::printf("\noptions:\n");
  for (const OptionEntry& option : command.options) {
    std::string left = std::string("--") + option.name;
    // A shortName of 0 means there is no short form. An option with 'o', "out" and "FILE" would
    // show as "-o, --out FILE".
    if (option.shortName != 0) left = std::string("-") + option.shortName + ", " + left;
    if (option.valueName) left += std::string(" ") + option.valueName;
    std::printf("  %-16s  %s\n", left.c_str(), option.help);
  }
  std::printf("  %-16s  %s\n", "--help", "show this help");
}

// A null onlyGroup lists every command; otherwise only that group's entries are shown.
void PrintOverview(const char* onlyGroup) {
  if (onlyGroup) {
    std::printf("usage: bwtool %s COMMAND ARGUMENTS...\n\ncommands:\n", onlyGroup);
  } else {
    std::printf(
        "usage: bwtool COMMAND ARGUMENTS...\n"
        "Packs, inspects and plays game data with the Brindlewick library.\n"
        "'bwtool --version' prints the version.\n\ncommands:\n");
  }
  for (const CommandEntry& command : CommandTable()) {
    // The null test must come before strcmp, as ungrouped commands have no group string.
    if (onlyGroup && (!command.group || std::strcmp(command.group, onlyGroup) != 0)) continue;
    std::printf("  %-16s %s\n", CommandWords(command).c_str(), command.summary);
  }
  // The temporary string behind c_str() lives until the whole printf call ends, so the pointer
  // stays valid while printing.
  std::printf(
      "\n'bwtool %sCOMMAND --help' explains a command's arguments.\n"
      "Exit status: 0 success, 1 failure (message on stderr), 2 usage error.\n",
      onlyGroup ? (std::string(onlyGroup) + " ").c_str() : "");
}

// A group exists only through the commands that carry its name; there is no separate list to keep
// in step.
bool IsGroup(const std::string& word) {
  for (const CommandEntry& command : CommandTable()) {
    if (command.group && word == command.group) return true;
  }
  return false;
}

// Resolves one or two leading words to a table entry, then handles help, parses the remaining
// words and runs the command. Usage problems are thrown for main to report, and the command's own
// status is returned.
int Dispatch(const std::vector<std::string>& words) {
  if (words.empty()) throw UsageError("no command given (see bwtool --help)");
  const std::string& first = words[0];
  if (first == "--help" || first == "-h" || first == "help") {
    PrintOverview(nullptr);
    return kExitSuccess;
  }
  if (first == "--version") {
    std::printf("bwtool %s\n", BWTOOL_VERSION);
    return kExitSuccess;
  }
  // How many leading words name the command: one, or two when the first is a group. The rest are
  // its arguments.
  size_t commandWordCount = 1;
  const CommandEntry* found = nullptr;
  if (IsGroup(first)) {
    if (words.size() < 2)
      throw UsageError(first + ": no command given (see bwtool " + first + " --help)");
    if (words[1] == "--help" || words[1] == "-h") {
      PrintOverview(first.c_str());
      return kExitSuccess;
    }
    for (const CommandEntry& command : CommandTable()) {
      // found points into the table, so CommandTable() must return storage that outlives the loop.
      // The scan does not stop at a match, so of two equal entries the last would win.
      if (command.group && first == command.group && words[1] == command.name) found = &command;
    }
    if (!found)
      throw UsageError(first + ": unknown command '" + words[1] + "' (see bwtool " + first +
                       " --help)");
    commandWordCount = 2;
  } else {
    for (const CommandEntry& command : CommandTable()) {
      if (!command.group && first == command.name) found = &command;
    }
    if (!found) throw UsageError("unknown command '" + first + "' (see bwtool --help)");
  }
  const std::vector<std::string> rest(words.begin() + commandWordCount, words.end());
  // Help is looked for before parsing, so "--help" works even when required arguments are missing.
  if (AsksForHelp(rest)) {
    PrintCommandHelp(*found);
    return kExitSuccess;
  }
  ParsedArguments parsed;
  // Only parsing is wrapped, so the synopsis is added to argument errors but not to a UsageError
  // thrown by the command itself.
  try {
    parsed = ParseArguments(CommandWords(*found), found->options, found->minimumPositional,
                            found->maximumPositional, rest);
  } catch (const UsageError& error) {
    throw UsageError(std::string(error.what()) + "; usage: bwtool " + CommandWords(*found) + " " +
                     found->synopsis);
  }
  return found->run(parsed);
}

}  // namespace

}  // namespace bwtool

// Specific exception types are caught before std::exception, their base, or they would lose their
// own exit status or message. Failures return at once; only a normal return from Dispatch reaches
// the final check of stdout.
int main(int argc, char** argv) {
  // A reader that goes away (bwtool pak cat ... | head) must give a failed
  // write, reported as such, not a signal exit.
  std::signal(SIGPIPE, SIG_IGN);
#ifdef _WIN32
  // Archive bytes go to stdout unchanged, and lines end as on other hosts.
  _setmode(_fileno(stdout), _O_BINARY);
#endif
  // Skips argv[0], so words[0] is the command or group.
  std::vector<std::string> words(argv + 1, argv + argc);
  int status = bwtool::kExitFailure;
  try {
    status = bwtool::Dispatch(words);
  } catch (const bwtool::UsageError& error) {
    std::fprintf(stderr, "bwtool: %s\n", error.what());
    return bwtool::kExitUsage;
  } catch (const bwtool::ToolFailure& error) {
    std::fprintf(stderr, "bwtool: %s\n", error.what());
    return bwtool::kExitFailure;
  } catch (const Exception& error) {
    // Either text may be null, and passing null to %s is undefined, so an empty string stands in.
    std::fprintf(stderr, "bwtool: %s (%s)\n", error.Message ? error.Message : "",
                 error.Description ? error.Description : "");
    return bwtool::kExitFailure;
  } catch (const std::bad_alloc&) {
    // A fixed message, so reporting the failure needs no new string.
    std::fprintf(stderr, "bwtool: out of memory\n");
    return bwtool::kExitFailure;
  } catch (const std::exception& error) {
    std::fprintf(stderr, "bwtool: %s\n", error.what());
    return bwtool::kExitFailure;
  } catch (...) {
    std::fprintf(stderr, "bwtool: unexpected failure\n");
    return bwtool::kExitFailure;
  }
  // stdout is buffered, so a full disk or a closed pipe may show only at this flush; ferror also
  // catches writes that failed earlier. Either turns a successful command into status 1.
  if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
    std::fprintf(stderr, "bwtool: cannot write to standard output: %s\n", std::strerror(errno));
    return bwtool::kExitFailure;
  }
  return status;
}
