// The commands of bwtool: one entry function per command, and the table that
// names them, their arguments and their help texts.
#ifndef BWTOOL_COMMANDS_H
#define BWTOOL_COMMANDS_H

#include <string>
#include <vector>

#include "Arguments.h"

namespace bwtool {

// Each returns the exit status (0) or throws ToolFailure / UsageError.
int RunPakCreate(const ParsedArguments& arguments);
int RunPakInfo(const ParsedArguments& arguments);
int RunPakList(const ParsedArguments& arguments);
int RunPakCat(const ParsedArguments& arguments);
int RunPakExtract(const ParsedArguments& arguments);
int RunPakAdd(const ParsedArguments& arguments);
int RunPakCompact(const ParsedArguments& arguments);
int RunSampleInfo(const ParsedArguments& arguments);
int RunSampleDecode(const ParsedArguments& arguments);
int RunSampleConvert(const ParsedArguments& arguments);
int RunPlay(const ParsedArguments& arguments);
int RunCd(const ParsedArguments& arguments);
int RunDemo(const ParsedArguments& arguments);

struct CommandEntry {
  const char* group;  // "pak", "sample", or null for a command of one word
  const char* name;
  const char* synopsis;  // the arguments after the command words
  const char* summary;   // one line for the overview
  const char* details;   // the argument explanations of its --help
  std::vector<OptionEntry> options;
  size_t minimumPositional;
  size_t maximumPositional;
  int (*run)(const ParsedArguments&);
};

const std::vector<CommandEntry>& CommandTable();

}  // namespace bwtool

#endif
