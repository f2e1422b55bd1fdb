// bwtool sample on a small tmpfs that fills up: a command that writes a
// sound file fails and leaves the old file or none, never a cut one; and
// into a device, which is written rather than replaced.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "SmallDiskTest.h"

namespace tooltest {
namespace {

struct WritingCommand {
  const char* label;
  const char* command;
  const char* outName;
};

void PrintTo(const WritingCommand& row, std::ostream* out) { *out << row.label; }

class BwtoolSampleFullDisk : public SmallDiskTest,
                             public ::testing::WithParamInterface<WritingCommand> {
 protected:
  // Two megabytes of 16-bit stereo: twice what the disk holds.
  void WriteLongWav() {
    WriteFile(Path("long.wav"), WavFile(2, 16, 44100, PatternBytes(2 << 20, 9)));
  }
};

TEST_P(BwtoolSampleFullDisk, FailsAndLeavesNoFile) {
  SMALL_DISK_OR_SKIP(disk, 1 << 20);
  WriteLongWav();
  ToolResult result =
      Run({"sample", GetParam().command, Path("long.wav"), disk + "/" + GetParam().outName});
  EXPECT_EQ(result.status, 1);
  EXPECT_NE(result.err.find("cannot write"), std::string::npos) << result.err;
  EXPECT_EQ(Names(disk), std::vector<std::string>{});
}

TEST_P(BwtoolSampleFullDisk, FailsAndKeepsTheFileItWouldReplace) {
  SMALL_DISK_OR_SKIP(disk, 1 << 20);
  WriteLongWav();
  const std::string target = disk + "/" + GetParam().outName;
  WriteFile(target, "the old file");
  ToolResult result = Run({"sample", GetParam().command, Path("long.wav"), target});
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(ReadFile(target), "the old file");
  EXPECT_EQ(Names(disk), std::vector<std::string>{GetParam().outName});
}

INSTANTIATE_TEST_SUITE_P(Commands, BwtoolSampleFullDisk,
                         ::testing::Values(WritingCommand{"Decode", "decode", "d.raw"},
                                           WritingCommand{"ConvertToWav", "convert", "d.wav"},
                                           WritingCommand{"ConvertToAu", "convert", "d.au"}),
                         ::testing::PrintToStringParamName());

// Renaming a file over a device would replace the node: it is written in place.
TEST_F(SmallDiskTest, DecodeIntoADeviceWritesIntoIt) {
  WriteFile(Path("in.wav"), WavFile(1, 8, 8000, PatternBytes(100, 3)));
  ToolResult result = Run({"sample", "decode", Path("in.wav"), "/dev/null"});
  EXPECT_EQ(result.status, 0) << result.err;
  struct stat info;
  ASSERT_EQ(stat("/dev/null", &info), 0);
  EXPECT_TRUE(S_ISCHR(info.st_mode));
}

bool IsFifo(const std::string& path) {
  struct stat info;
  return stat(path.c_str(), &info) == 0 && S_ISFIFO(info.st_mode);
}

// A file written whole beside its target and renamed over it would replace
// a FIFO (or a device) with a plain file: such targets are refused.
TEST_F(SmallDiskTest, WritesThatRenameRefuseAFifoAndLeaveIt) {
  WriteFile(Path("in.wav"), WavFile(1, 8, 8000, PatternBytes(800, 5)));
  MakeTree(Path("src"), {{"a.txt", "a"}});
  const std::vector<std::vector<std::string>> commands = {
      {"play", Path("in.wav"), "--out", Path("fifo")},
      {"pak", "create", Path("fifo"), Path("src")},
  };
  ASSERT_EQ(mkfifo(Path("fifo").c_str(), 0600), 0);
  for (const std::vector<std::string>& command : commands) {
    ToolResult result = Run(command);
    EXPECT_EQ(result.status, 1) << command[0];
    EXPECT_NE(result.err.find("not a regular file"), std::string::npos) << result.err;
    EXPECT_TRUE(IsFifo(Path("fifo"))) << command[0];
  }
}

// The mixer's output is a device file: a FIFO is written in place.
TEST_F(SmallDiskTest, MixerWritesIntoAFifoInPlace) {
  WriteFile(Path("in.wav"), WavFile(1, 8, 8000, PatternBytes(400, 5)));
  ASSERT_EQ(mkfifo(Path("fifo").c_str(), 0600), 0);
  // Open for reading first, so the tool's open does not wait; room for all it writes.
  const int reader = open(Path("fifo").c_str(), O_RDONLY | O_NONBLOCK);
  ASSERT_GE(reader, 0);
  fcntl(reader, F_SETPIPE_SZ, 1 << 20);
  ToolResult result = Run({"play", Path("in.wav"), "--mixer", "--out", Path("fifo")});
  EXPECT_EQ(result.status, 0) << result.err;
  char buffer[4096];
  size_t total = 0;
  for (ssize_t got; (got = read(reader, buffer, sizeof buffer)) > 0;)
    total += static_cast<size_t>(got);
  close(reader);
  EXPECT_GT(total, 0u);
  EXPECT_TRUE(IsFifo(Path("fifo")));
}

}  // namespace
}  // namespace tooltest
