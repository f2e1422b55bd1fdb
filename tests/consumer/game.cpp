// A stand-in for a game: links the installed library through its public
// headers alone and calls one function of each kind of interface.
#include <brindlewick/file.h>
#include <brindlewick/foundation.h>
#include <brindlewick/sample.h>

#include <cstdio>

int main() {
  bwfStatInfo info;
  if (bwfStat("/", &info) != 0) {
    std::puts("stat of the virtual root failed");
    return 1;
  }
  bw::internal::Sample* sample = bw::internal::Sample::LoadByFactory("no-such-file.wav");
  if (sample != nullptr) {
    std::puts("a missing file loaded");
    return 1;
  }
  std::puts("consumer ok");
  return 0;
}
