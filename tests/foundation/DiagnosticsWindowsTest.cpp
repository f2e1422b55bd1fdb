// The bytes diagnostics leave on a Windows program's standard error: the
// runtime's stderr is in text mode there, so every line ends in CR LF, and the
// fatal kinds end the program through abort (exit code 3). The message is
// written by a child (this program, running only the disabled emitter case)
// whose stderr is a pipe read here byte for byte; a capture inside the process
// would read the file back in text mode and hide the CRs.
#include <gtest/gtest.h>
#include <windows.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "brindlewick/foundation.h"
#include "foundation/Diagnostics.h"

namespace {

constexpr const char* kEmitSetting = "BW_TEST_EMIT";

// What the child emits, by the name in kEmitSetting. The location cells are
// set so that the header's every field shows.
void Emit(const std::string& kind) {
  *_bw_db_lineno_loc() = 42;
  *_bw_db_file_loc() = "game.cpp";
  *_bw_db_func_loc() = "Update";
  if (kind == "warning") {
    _bwWarning("value %d", 7);
    _bwDebug("two\nlines");
  } else if (kind == "error") {
    _bwError("boom %d", 1);
  } else if (kind == "fatal") {
    _bwFatalError("boom");
  } else if (kind == "internal") {
    _bwInternalError("bad");
  } else if (kind == "memory") {
    bw::internal::FatalOutOfMemory(12, "state.cpp");
  }
}

TEST(DiagnosticsStderrChild, DISABLED_Emit) {
  const char* kind = std::getenv(kEmitSetting);
  ASSERT_NE(kind, nullptr);
  Emit(kind);
}

struct ChildResult {
  bool started = false;
  DWORD exitCode = 0;
  std::string err;
};

ChildResult RunEmitter(const std::string& kind) {
  ChildResult result;
  char program[MAX_PATH];
  if (GetModuleFileNameA(nullptr, program, sizeof program) == 0) return result;
  SECURITY_ATTRIBUTES inheritable = {sizeof inheritable, nullptr, TRUE};
  HANDLE errRead, errWrite;
  if (!CreatePipe(&errRead, &errWrite, &inheritable, 0)) return result;
  SetHandleInformation(errRead, HANDLE_FLAG_INHERIT, 0);
  HANDLE nothing =
      CreateFileA("NUL", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                  &inheritable, OPEN_EXISTING, 0, nullptr);
  std::string commandLine = std::string("\"") + program +
                            "\" --gtest_filter=DiagnosticsStderrChild.DISABLED_Emit"
                            " --gtest_also_run_disabled_tests";
  SetEnvironmentVariableA(kEmitSetting, kind.c_str());
  STARTUPINFOA startup = {};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = nothing;
  startup.hStdOutput = nothing;
  startup.hStdError = errWrite;
  PROCESS_INFORMATION process = {};
  result.started = CreateProcessA(program, &commandLine[0], nullptr, nullptr, TRUE, 0, nullptr,
                                  nullptr, &startup, &process) != 0;
  SetEnvironmentVariableA(kEmitSetting, nullptr);
  CloseHandle(errWrite);
  CloseHandle(nothing);
  if (result.started) {
    char buffer[4096];
    DWORD got = 0;
    while (ReadFile(errRead, buffer, sizeof buffer, &got, nullptr) && got > 0) {
      result.err.append(buffer, got);
    }
    WaitForSingleObject(process.hProcess, INFINITE);
    GetExitCodeProcess(process.hProcess, &result.exitCode);
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
  }
  CloseHandle(errRead);
  return result;
}

TEST(DiagnosticsOnWindows, MessagesReachStderrWithCrLfLineEnds) {
  const ChildResult child = RunEmitter("warning");
  ASSERT_TRUE(child.started);
  EXPECT_EQ(child.exitCode, 0u);
  EXPECT_EQ(child.err,
            "\r\nWARNING:\t In function \"Update\" at game.cpp: 42 : value 7\r\n"
            "\r\nDEBUG:\t In function \"Update\" at game.cpp: 42 : two\r\nlines\r\n");
}

struct FatalCase {
  const char* kind;
  const char* message;  // the bytes stderr begins with
};

void PrintTo(const FatalCase& row, std::ostream* out) { *out << row.kind; }

class FatalDiagnosticsOnWindows : public ::testing::TestWithParam<FatalCase> {};

TEST_P(FatalDiagnosticsOnWindows, PrintTheirMessageWithCrLfThenAbortWithExitCodeThree) {
  const ChildResult child = RunEmitter(GetParam().kind);
  ASSERT_TRUE(child.started);
  EXPECT_EQ(child.exitCode, 3u);
  const std::string message = GetParam().message;
  EXPECT_EQ(child.err.substr(0, message.size()), message) << child.err;
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, FatalDiagnosticsOnWindows,
    ::testing::Values(
        FatalCase{"error", "\r\nERROR:\t In function \"Update\" at game.cpp: 42 : boom 1\r\n"},
        FatalCase{"fatal", "\r\nERROR:\t In function \"Update\" at game.cpp: 42 : boom\r\n"},
        FatalCase{"internal", "\r\nERROR (I):\t In function \"Update\" at game.cpp: 42 : bad\r\n"},
        FatalCase{"memory",
                  "\r\nERROR:\t In function \"Unknown Function\" at state.cpp: 12 : Out of "
                  "Memory\r\n"}),
    [](const ::testing::TestParamInfo<FatalCase>& info) { return std::string(info.param.kind); });

}  // namespace
