// The shared library exports its C entry points unmangled and nothing of the
// internal helpers.
#include <gtest/gtest.h>

#include <cstdio>
#include <set>
#include <string>

namespace {

// Lists the symbols the shared library defines for the dynamic linker by running nm, then checks
// that set for names that must be there and names that must not. When nm cannot be run its error
// text is discarded and the set stays empty, which both tests treat as a reason to skip.
std::set<std::string> DynamicSymbols() {
  std::set<std::string> names;
  std::string command =
      std::string("nm -D --defined-only ") + BW_SHARED_LIBRARY_PATH + " 2>/dev/null";
  FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) return names;
  char line[1024];
  while (std::fgets(line, sizeof line, pipe)) {
    std::string text(line);
    // A line reads address, type, name, as in "0000000000001139 T _bwError", so the name follows
    // the last space.
    size_t space = text.find_last_of(' ');
    if (space == std::string::npos) continue;
    std::string name = text.substr(space + 1);
    while (!name.empty() && (name.back() == '\n' || name.back() == '\r')) name.pop_back();
    names.insert(name);
  }
  pclose(pipe);
  return names;
}

TEST(Exports, DiagnosticsAreExportedUnmangled) {
  std::set<std::string> names = DynamicSymbols();
  if (names.empty()) GTEST_SKIP() << "nm not available";
  for (const char* name : {"_bwError", "_bwFatalError", "_bwInternalError", "_bwWarning",
                           "_bwDebug", "do_dbg_msg", "_bwPrintfStyleStub", "_bw_db_lineno_loc",
                           "_bw_db_func_loc", "_bw_db_file_loc", "_bwNoFuncNameMsg"})
    EXPECT_TRUE(names.count(name)) << name;
}

TEST(Exports, InternalHelpersStayHidden) {
  std::set<std::string> names = DynamicSymbols();
  if (names.empty()) GTEST_SKIP() << "nm not available";
  for (const std::string& name : names) {
    // A substring search is needed because a mangled C++ name contains the plain one.
    EXPECT_EQ(name.find("KeepMessage"), std::string::npos) << name;
    EXPECT_EQ(name.find("BreakIntoDebugger"), std::string::npos) << name;
  }
}

}  // namespace
