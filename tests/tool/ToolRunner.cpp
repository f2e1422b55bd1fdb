// Runs bwtool as a child process (see ToolRunner.h).
#include "ToolRunner.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

// Starts the tool in a forked child, drains its stdout and stderr together in one poll loop, then
// reaps it and turns the wait status into a ToolResult. Arguments and environment are laid out
// before the fork, so the child only has to redirect its descriptors and exec. Output is read to
// its end before waitpid, because a child blocked on a full pipe would not exit.
extern char** environ;

namespace tooltest {

namespace {

// Overridden names are left out of the inherited list and added back from the map, so an old value
// cannot win over the new one.
std::vector<std::string> ChildEnvironment(const std::map<std::string, std::string>& overrides) {
  std::vector<std::string> result;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    std::string text = *entry;
    const std::string name = text.substr(0, text.find('='));
    if (overrides.count(name) == 0) result.push_back(text);
  }
  for (const auto& pair : overrides) {
    if (!pair.second.empty()) result.push_back(pair.first + "=" + pair.second);
  }
  return result;
}

}  // namespace

ToolResult RunTool(const std::vector<std::string>& arguments,
                   const std::map<std::string, std::string>& environment, bool stderrTerminal) {
  ToolResult result;
  int outPipe[2];
  int errPipe[2];
  if (pipe(outPipe) != 0) return result;
  if (stderrTerminal) {
    // errPipe[0] reads the terminal's master side, errPipe[1] is its slave.
    if (openpty(&errPipe[0], &errPipe[1], nullptr, nullptr, nullptr) != 0) return result;
  } else if (pipe(errPipe) != 0) {
    return result;
  }
  std::vector<std::string> words = {BWTOOL_PATH};
  words.insert(words.end(), arguments.begin(), arguments.end());
  std::vector<char*> argv;
  // These pointers reach into the strings of `words`, which must not change or go away before
  // execve.
  for (std::string& word : words) argv.push_back(&word[0]);
  argv.push_back(nullptr);
  std::vector<std::string> envText = ChildEnvironment(environment);
  std::vector<char*> envp;
  for (std::string& entry : envText) envp.push_back(&entry[0]);
  envp.push_back(nullptr);

  const pid_t child = fork();
  if (child == 0) {
    int devNull = open("/dev/null", O_RDONLY);
    dup2(devNull, STDIN_FILENO);
    dup2(outPipe[1], STDOUT_FILENO);
    dup2(errPipe[1], STDERR_FILENO);
    close(outPipe[0]);
    close(errPipe[0]);
    execve(argv[0], argv.data(), envp.data());
    // _exit skips the exit handlers and stdio buffers copied from the parent; 127 is what a shell
    // reports for a command it cannot run.
    _exit(127);
  }
  // While the parent holds a write end, its own reads would not come to an end of file.
  close(outPipe[1]);
  close(errPipe[1]);
  pollfd fds[2] = {{outPipe[0], POLLIN, 0}, {errPipe[0], POLLIN, 0}};
  std::string* sinks[2] = {&result.out, &result.err};
  int openPipes = 2;
  while (openPipes > 0) {
    if (poll(fds, 2, -1) < 0) break;
    for (int index = 0; index < 2; ++index) {
      if (fds[index].fd < 0 || fds[index].revents == 0) continue;
      char buffer[65536];
      ssize_t got = read(fds[index].fd, buffer, sizeof buffer);
      if (got > 0) {
        sinks[index]->append(buffer, static_cast<size_t>(got));
      } else {
        // A read of 0 or an error both end the stream; on Linux a terminal's master side fails
        // with EIO once the slave is closed. poll ignores the negative descriptor from then on.
        close(fds[index].fd);
        fds[index].fd = -1;
        --openPipes;
      }
    }
  }
  int status = 0;
  waitpid(child, &status, 0);
  if (WIFEXITED(status)) {
    result.exited = true;
    result.status = WEXITSTATUS(status);
  } else if (WIFSIGNALED(status)) {
    result.signal = WTERMSIG(status);
  }
  return result;
}

int LineCount(const std::string& text) {
  int lines = 0;
  for (char character : text) lines += character == '\n';
  // "a\nb" has one newline and an open last line, so 2; "a\n" gives 1 and an empty text 0.
  if (!text.empty() && text.back() != '\n') ++lines;
  return lines;
}

}  // namespace tooltest
