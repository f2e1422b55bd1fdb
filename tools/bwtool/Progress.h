// Progress of a long pak command on stderr: one self-overwriting line while
// stderr is a terminal, nothing at all when it is not (scripts and tests read
// clean output).
#ifndef BWTOOL_PROGRESS_H
#define BWTOOL_PROGRESS_H

#include <string>

namespace bwtool {

class Progress {
 public:
  Progress(const std::string& action, size_t total);
  ~Progress();
  Progress(const Progress&) = delete;
  Progress& operator=(const Progress&) = delete;

  void Step(const std::string& item);

 private:
  std::string action_;
  size_t total_;
  size_t done_ = 0;
  bool visible_;
};

}  // namespace bwtool

#endif
