// Located diagnostic messages on the standard error stream, and the small
// store that keeps run-time exception messages alive.
#include "foundation/Diagnostics.h"

#include <cstdio>
#include <cstdlib>

namespace {
// Callers write line, file and function into three shared cells through the accessors below, then
// call a reporting function, which prints its formatted text behind that location. Warnings and
// debug notes return; errors end in abort. The cells keep their values after printing, so a
// message sent without storing a new location shows the previous one.
int lineCell = 0;
const char* functionCell = nullptr;
const char* fileCell = nullptr;

const char* OrNull(const char* text) { return text ? text : "(null)"; }

// Never returns, which is why the error functions have no va_end after calling it.
[[noreturn]] void PrintAndAbort(const char* kind, const char* format, va_list arguments) {
  do_dbg_msg(kind, format, arguments);
  std::abort();
}
}  // namespace

extern "C" {

const char* _bwNoFuncNameMsg = "Unknown Function";

int* _bw_db_lineno_loc(void) { return &lineCell; }
const char** _bw_db_func_loc(void) { return &functionCell; }
const char** _bw_db_file_loc(void) { return &fileCell; }

void do_dbg_msg(const char* kind, const char* format, va_list arguments) {
  // Before any location is stored, this prints "(null)" for both names and 0 for the line; passing
  // a null pointer to %s would be undefined.
  std::fprintf(stderr, "\n%s:\t In function \"%s\" at %s: %d : ", OrNull(kind),
               OrNull(functionCell), OrNull(fileCell), lineCell);
  if (format) std::vfprintf(stderr, format, arguments);
  std::fputc('\n', stderr);
}

void _bwError(const char* format, ...) {
  va_list arguments;
  va_start(arguments, format);
  PrintAndAbort("ERROR", format, arguments);
}

// One function under a second exported name.
void _bwFatalError(const char* format, ...) __attribute__((alias("_bwError")));

void _bwInternalError(const char* format, ...) {
  va_list arguments;
  va_start(arguments, format);
  PrintAndAbort("ERROR (I)", format, arguments);
}

void _bwWarning(const char* format, ...) {
  va_list arguments;
  va_start(arguments, format);
  do_dbg_msg("WARNING", format, arguments);
  va_end(arguments);
}

void _bwDebug(const char* format, ...) {
  va_list arguments;
  va_start(arguments, format);
  do_dbg_msg("DEBUG", format, arguments);
  va_end(arguments);
}

void _bwPrintfStyleStub(const char*, ...) {}

}  // extern "C"

namespace bw {
namespace internal {

void FatalOutOfMemory(int line, const char* file) {
  BreakIntoDebugger();
  // Has to come before _bwError, which reads the cells and does not return.
  StoreLocation(line, file, _bwNoFuncNameMsg);
  _bwError("Out of Memory");
}

}  // namespace internal
}  // namespace bw
