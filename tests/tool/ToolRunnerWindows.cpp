// Runs bwtool.exe as a child process on Windows (see ToolRunner.h): the
// environment is built for it, its stdout and stderr are read by two threads
// while it runs, and its exit code is the status. There are no signals; a
// crash shows as an exit code.
#include <windows.h>

#include <cstdlib>
#include <cstring>
#include <thread>

#include "ToolRunner.h"

namespace tooltest {

namespace {

// A host path as Windows spells it: Wine shows the host's root as drive Z:.
std::string NativePath(std::string path) {
  if (!path.empty() && path[0] == '/') path = "Z:" + path;
  for (char& character : path) {
    if (character == '/') character = '\\';
  }
  return path;
}

// One argument as the runtime's command-line parser reads it back.
std::string Quoted(const std::string& word) {
  if (!word.empty() && word.find_first_of(" \t\"") == std::string::npos) return word;
  std::string quoted = "\"";
  size_t backslashes = 0;
  for (char character : word) {
    if (character == '\\') {
      ++backslashes;
      continue;
    }
    if (character == '"') backslashes = backslashes * 2 + 1;
    quoted.append(backslashes, '\\');
    backslashes = 0;
    quoted += character;
  }
  quoted.append(backslashes * 2, '\\');
  return quoted + "\"";
}

std::string EnvironmentBlock(const std::map<std::string, std::string>& overrides) {
  std::string block;
  char* strings = GetEnvironmentStringsA();
  for (const char* entry = strings; *entry != '\0'; entry += std::strlen(entry) + 1) {
    const std::string text = entry;
    const std::string name = text.substr(0, text.find('=', 1));
    if (overrides.count(name) == 0) block += text + '\0';
  }
  FreeEnvironmentStringsA(strings);
  for (const auto& pair : overrides) {
    if (!pair.second.empty()) block += pair.first + "=" + pair.second + '\0';
  }
  return block + '\0';
}

void ReadAll(HANDLE pipe, std::string* into) {
  char buffer[65536];
  DWORD got = 0;
  while (ReadFile(pipe, buffer, sizeof buffer, &got, nullptr) && got > 0) into->append(buffer, got);
}

}  // namespace

ToolResult RunTool(const std::vector<std::string>& arguments,
                   const std::map<std::string, std::string>& environment, bool) {
  ToolResult result;
  SECURITY_ATTRIBUTES inheritable = {sizeof inheritable, nullptr, TRUE};
  HANDLE outRead, outWrite, errRead, errWrite;
  if (!CreatePipe(&outRead, &outWrite, &inheritable, 0)) return result;
  if (!CreatePipe(&errRead, &errWrite, &inheritable, 0)) return result;
  SetHandleInformation(outRead, HANDLE_FLAG_INHERIT, 0);
  SetHandleInformation(errRead, HANDLE_FLAG_INHERIT, 0);
  HANDLE input = CreateFileA("NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &inheritable,
                             OPEN_EXISTING, 0, nullptr);

  const std::string program = NativePath(BWTOOL_PATH);
  std::string commandLine = Quoted(program);
  for (const std::string& word : arguments) commandLine += " " + Quoted(word);
  std::string block = EnvironmentBlock(environment);

  STARTUPINFOA startup = {};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = input;
  startup.hStdOutput = outWrite;
  startup.hStdError = errWrite;
  PROCESS_INFORMATION process = {};
  const BOOL started = CreateProcessA(program.c_str(), &commandLine[0], nullptr, nullptr, TRUE, 0,
                                      &block[0], nullptr, &startup, &process);
  CloseHandle(outWrite);
  CloseHandle(errWrite);
  if (input != INVALID_HANDLE_VALUE) CloseHandle(input);
  if (started) {
    std::thread errReader(ReadAll, errRead, &result.err);
    ReadAll(outRead, &result.out);
    errReader.join();
    WaitForSingleObject(process.hProcess, INFINITE);
    DWORD code = 0;
    GetExitCodeProcess(process.hProcess, &code);
    result.exited = true;
    result.status = static_cast<int>(code);
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
  }
  CloseHandle(outRead);
  CloseHandle(errRead);
  return result;
}

int LineCount(const std::string& text) {
  int lines = 0;
  for (char character : text) lines += character == '\n';
  if (!text.empty() && text.back() != '\n') ++lines;
  return lines;
}

}  // namespace tooltest
