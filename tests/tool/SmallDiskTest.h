// Tool tests on a small tmpfs of their own that fills up (hosts that can
// mount one; elsewhere the tests skip saying why).
#ifndef BW_TESTS_TOOL_SMALLDISKTEST_H
#define BW_TESTS_TOOL_SMALLDISKTEST_H

#include <dirent.h>
#include <sys/mount.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "DirectoryNames.h"
#include "Fixtures.h"

namespace tooltest {

class SmallDiskTest : public BwtoolTest {
 protected:
  void TearDown() override {
    if (!smallDisk_.empty()) umount2(smallDisk_.c_str(), MNT_DETACH);
    BwtoolTest::TearDown();
  }

  // A tmpfs of `bytes` mounted inside the scratch directory; empty when the
  // machine does not let the test mount one.
  std::string MountSmallDisk(const std::string& name, size_t bytes) {
    const std::string path = Path(name);
    MakeDirectories(path);
    const std::string options = "size=" + std::to_string(bytes);
    if (mount("tmpfs", path.c_str(), "tmpfs", 0, options.c_str()) != 0) {
      reason_ = std::string("cannot mount a tmpfs here: ") + std::strerror(errno);
      return "";
    }
    smallDisk_ = path;
    return path;
  }

  static std::vector<std::string> Names(const std::string& directory) {
    return bwtest::DirectoryNames(directory);
  }

  std::string smallDisk_;
  std::string reason_;
};

#define SMALL_DISK_OR_SKIP(variable, bytes)                      \
  const std::string variable = MountSmallDisk(#variable, bytes); \
  if (variable.empty()) GTEST_SKIP() << reason_

}  // namespace tooltest

#endif
