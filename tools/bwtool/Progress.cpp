// Progress lines on a terminal's stderr (see Progress.h).
#include "Progress.h"

#include <unistd.h>

#include <cstdio>

namespace bwtool {

Progress::Progress(const std::string& action, size_t total)
    : action_(action), total_(total), visible_(isatty(STDERR_FILENO) == 1) {}

Progress::~Progress() {
  if (visible_ && done_ > 0) std::fputs("\r\033[K", stderr);
}

void Progress::Step(const std::string& item) {
  ++done_;
  if (!visible_) return;
  // Long names are cut so the line never wraps and "\r" can overwrite it.
  std::string shown = item.size() > 50 ? "..." + item.substr(item.size() - 47) : item;
  std::fprintf(stderr, "\r\033[K%s %zu/%zu %s", action_.c_str(), done_, total_, shown.c_str());
  std::fflush(stderr);
}

}  // namespace bwtool
