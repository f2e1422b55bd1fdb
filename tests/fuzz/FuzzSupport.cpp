/*
 * Caps single C++ allocations while an input is processed and supplies the scratch files that
 * path-based readers need. The replaced allocation functions go through WatchedAllocate, which
 * compares each size with an atomic limit that AllocationWatch sets and clears. Scratch paths
 * share one directory, made on first use. Failures to set up files end in Finding, which aborts.
 */
#include "FuzzSupport.h"

#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <new>
#include <string>

#include "ReplacedAllocation.h"

namespace {

// 0 while no input is being processed: the fuzzing engine's own allocations
// are not the library's.
std::atomic<size_t> allocationLimit{0};

void* WatchedAllocate(size_t size) {
  const size_t limit = allocationLimit.load(std::memory_order_relaxed);
  if (limit != 0 && size > limit) {
    char message[160];
    const int length =
        std::snprintf(message, sizeof message,
                      "allocation of %zu bytes exceeds the watch's %zu bytes\n", size, limit);
    if (length > 0) {
      // The text is formatted on the stack and written straight to descriptor 2, so reporting does
      // not come back into this function through operator new.
      ssize_t ignored = write(2, message, static_cast<size_t>(length));
      (void)ignored;
    }
    std::abort();
  }
  return std::malloc(size == 0 ? 1 : size);
}

// Never destroyed: the exit handler that removes it runs after static
// destructors would have.
const std::string& ScratchDirectory() {
  static const std::string* directory = [] {
    const char* base = std::getenv("TMPDIR");
    std::string root = base && *base ? base : "/tmp";
    if (access("/dev/shm", W_OK) == 0) root = "/dev/shm";
    std::string pattern = root + "/bw-fuzz-XXXXXX";
    if (mkdtemp(pattern.data()) == nullptr) fuzz::Finding("cannot make a scratch directory");
    // Exit handlers do not run on abort, so after a finding the directory stays behind with the
    // input in it.
    std::atexit([] {
      std::error_code ignored;
      std::filesystem::remove_all(ScratchDirectory(), ignored);
    });
    return new std::string(pattern);
  }();
  return *directory;
}

}  // namespace

// Every C++ allocation of the process passes through the watch.
void* bwtest::ReplacedAllocate(size_t size) { return WatchedAllocate(size); }
void bwtest::ReplacedRelease(void* memory) { std::free(memory); }

namespace fuzz {

AllocationWatch::AllocationWatch(size_t inputSize) {
  // An empty input still gets 262144 bytes, and one of 1000 bytes gets 270144. The constant part
  // keeps the limit apart from 0, which means no watch.
  allocationLimit.store(8 * inputSize + 256 * 1024, std::memory_order_relaxed);
}

AllocationWatch::~AllocationWatch() { allocationLimit.store(0, std::memory_order_relaxed); }

std::string ScratchPath(const std::string& name) { return ScratchDirectory() + "/" + name; }

std::string WriteInput(const uint8_t* data, size_t size, const std::string& name) {
  const std::string path = ScratchPath(name);
  std::FILE* file = std::fopen(path.c_str(), "wb");
  if (file == nullptr) Finding("cannot create the input file");
  const bool written = size == 0 || std::fwrite(data, 1, size, file) == size;
  // fclose comes first in the condition, so the file is closed even after a short write, and a
  // failed flush counts as a failure too.
  if (std::fclose(file) != 0 || !written) Finding("cannot write the input file");
  return path;
}

void Finding(const char* message) {
  std::fprintf(stderr, "fuzz finding: %s\n", message);
  std::fflush(stderr);
  std::abort();
}

}  // namespace fuzz
