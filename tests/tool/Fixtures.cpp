// Fixtures of the tool tests (see Fixtures.h).
#include "Fixtures.h"

#include <dirent.h>
#include <ftw.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>

namespace tooltest {

// Builds test inputs as byte strings, puts them on disk, and runs the tool from within a fixture
// that owns a temporary directory. The sound builders return bytes without touching the disk;
// MakeTree or WriteFile stores them, and HostTree reads a whole tree back as a map that can be
// compared with the expected one. SetUp fills scratch_, on which Path and TearDown depend.
std::string WavFile(int channels, int bits, int rate, const std::string& frames,
                    const std::string& name) {
  ByteBuilder info;
  if (!name.empty()) {
    std::string text = name + '\0';
    if (text.size() % 2) text.push_back('\0');
    // The LIST size counts the padded text, the INAM size the unpadded one. For the name "ab", the
    // text with its NUL is 3 bytes, padded to 4, so INAM says 3 and LIST says 4 + 8 + 4 = 16.
    info.Text("LIST").U32(static_cast<uint32_t>(4 + 8 + text.size())).Text("INFO");
    info.Text("INAM").U32(static_cast<uint32_t>(name.size() + 1)).Bytes(text);
  }
  const unsigned blockAlign = static_cast<unsigned>(channels * bits / 8);
  ByteBuilder body;
  body.Text("WAVE").Text("fmt ").U32(16).U16(1).U16(channels).U32(rate).U32(rate * blockAlign);
  body.U16(blockAlign).U16(bits);
  body.Bytes(info.Get());
  body.Text("data").U32(static_cast<uint32_t>(frames.size())).Bytes(frames);
  // RIFF chunks start on even offsets. The pad byte is left out of the data size but counted in
  // the RIFF size, which is taken from the finished body.
  if (frames.size() % 2) body.U8(0);
  ByteBuilder file;
  file.Text("RIFF").U32(static_cast<uint32_t>(body.Get().size())).Bytes(body.Get());
  return file.Get();
}

std::string AuFile(int encoding, int rate, const std::string& data) {
  ByteBuilder file;
  // The data offset 28 is six 4-byte header fields plus the four spaces of annotation. The channel
  // count is fixed at 1.
  file.Text(".snd").U32BigEndian(28).U32BigEndian(static_cast<uint32_t>(data.size()));
  file.U32BigEndian(encoding).U32BigEndian(rate).U32BigEndian(1).Text("    ").Bytes(data);
  return file.Get();
}

std::string PatternBytes(size_t count, unsigned seed) {
  std::string bytes(count, '\0');
  uint32_t state = seed * 2654435761u + 1;
  for (size_t index = 0; index < count; ++index) {
    state = state * 1103515245u + 12345u;
    // Takes bits 16 to 23, because the low bits of such a generator repeat quickly. Seed 0 starts
    // at state 1, and its first byte is 0xC6.
    bytes[index] = static_cast<char>(state >> 16);
  }
  return bytes;
}

std::string Pcm16(const std::vector<int16_t>& values) {
  ByteBuilder builder;
  for (int16_t value : values) builder.U16(static_cast<uint16_t>(value));
  return builder.Get();
}

std::string ReadFile(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

void WriteFile(const std::string& path, const std::string& bytes) {
  std::ofstream file(path, std::ios::binary | std::ios::trunc);
  file.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

bool Exists(const std::string& path) {
  struct stat info;
  return ::stat(path.c_str(), &info) == 0;
}

void MakeDirectories(const std::string& path) {
  // Searching from 1 skips a leading slash. "/tmp/a/b" makes /tmp, /tmp/a and /tmp/a/b; on the
  // last pass npos selects the whole path. Results of mkdir are ignored, as existing parents are
  // normal.
  for (size_t slash = path.find('/', 1);; slash = path.find('/', slash + 1)) {
    ::mkdir(path.substr(0, slash).c_str(), 0755);
    if (slash == std::string::npos) break;
  }
}

namespace {

void CollectTree(const std::string& root, const std::string& relative,
                 std::map<std::string, std::string>& tree) {
  DIR* directory = opendir((root + "/" + relative).c_str());
  if (!directory) return;
  while (dirent* entry = readdir(directory)) {
    const std::string name = entry->d_name;
    if (name == "." || name == "..") continue;
    const std::string path = relative.empty() ? name : relative + "/" + name;
    struct stat info;
    if (::stat((root + "/" + path).c_str(), &info) != 0) continue;
    if (S_ISDIR(info.st_mode)) {
      // Recorded before descending, so empty directories appear too.
      tree[path + "/"] = "";
      CollectTree(root, path, tree);
    } else {
      tree[path] = ReadFile(root + "/" + path);
    }
  }
  closedir(directory);
}

int RemoveEntry(const char* path, const struct stat*, int, struct FTW*) { return ::remove(path); }

}  // namespace

std::map<std::string, std::string> HostTree(const std::string& root) {
  std::map<std::string, std::string> tree;
  CollectTree(root, "", tree);
  return tree;
}

void BwtoolTest::SetUp() {
  char pattern[] = "/tmp/bwtool-test-XXXXXX";
  ASSERT_NE(mkdtemp(pattern), nullptr);
  scratch_ = pattern;
}

void BwtoolTest::TearDown() {
  // FTW_DEPTH visits contents before their directory, which remove needs to be empty; FTW_PHYS
  // keeps links from being followed out of the tree. scratch_ is empty if mkdtemp failed.
  if (!scratch_.empty()) nftw(scratch_.c_str(), RemoveEntry, 16, FTW_DEPTH | FTW_PHYS);
}

void BwtoolTest::MakeTree(const std::string& root,
                          const std::map<std::string, std::string>& files) {
  MakeDirectories(root);
  for (const auto& file : files) {
    const std::string path = root + "/" + file.first;
    if (!file.first.empty() && file.first.back() == '/') {
      MakeDirectories(path.substr(0, path.size() - 1));
      continue;
    }
    // WriteFile cannot create directories, so the parent must exist first.
    MakeDirectories(path.substr(0, path.rfind('/')));
    WriteFile(path, file.second);
  }
}

ToolResult BwtoolTest::Run(const std::vector<std::string>& arguments,
                           const std::map<std::string, std::string>& environment) {
  ToolResult result = RunTool(arguments, environment);
  std::string command;
  for (const std::string& word : arguments) command += " " + word;
  EXPECT_TRUE(result.exited) << "bwtool" << command << " ended by signal " << result.signal;
  // After a signal there is no exit status to judge, so the message checks are skipped.
  if (result.exited && result.status != 0) {
    EXPECT_EQ(LineCount(result.err), 1) << "bwtool" << command << " stderr: " << result.err;
    EXPECT_EQ(result.err.compare(0, 8, "bwtool: "), 0) << result.err;
  }
  return result;
}

}  // namespace tooltest
