// Internal side of the diagnostics: the silenced warning/debug macros, the
// fatal-error site, and throwing/reporting the exception family.
#ifndef BW_FOUNDATION_DIAGNOSTICS_H
#define BW_FOUNDATION_DIAGNOSTICS_H

#include <string>

#include "brindlewick/foundation.h"

namespace bw {
namespace internal {

// Stores the location of the next message, in the order messages require.
inline void StoreLocation(int line, const char* file, const char* function) {
  *_bw_db_lineno_loc() = line;
  *_bw_db_file_loc() = file;
  *_bw_db_func_loc() = function;
}

// Stops an attached debugger; does nothing when none is attached.
void BreakIntoDebugger();

// The fatal path of the library: debugger stop, location, "Out of Memory".
[[noreturn]] void FatalOutOfMemory(int line, const char* file);

// Throws a concrete exception the way every library site does.
template <class E>
[[noreturn]] void Throw(const char* message = "") {
  throw E(_bwNoFuncNameMsg, message, "", 0);
}
template <class E>
[[noreturn]] void Throw(const std::string& message) {
  throw E(_bwNoFuncNameMsg, message, "", 0);
}

}  // namespace internal
}  // namespace bw

// The library's own warnings and debug notes: located messages when the build
// enables diagnostics, otherwise handed to the no-op stub (cells untouched).
#if BW_DIAGNOSTICS_ENABLED
#define BW_WARNING(...) \
  (::bw::internal::StoreLocation(__LINE__, __FILE__, __func__), _bwWarning(__VA_ARGS__))
#define BW_DEBUG(...) \
  (::bw::internal::StoreLocation(__LINE__, __FILE__, __func__), _bwDebug(__VA_ARGS__))
#else
#define BW_WARNING(...) _bwPrintfStyleStub(__VA_ARGS__)
#define BW_DEBUG(...) _bwPrintfStyleStub(__VA_ARGS__)
#endif

// The usual catch-site note.
#define BW_REPORT_CAUGHT(exception)                                                           \
  BW_WARNING("Exception caught: %s (%s) in %s", (exception).Description, (exception).Message, \
             (exception).FunctionName)

#endif
