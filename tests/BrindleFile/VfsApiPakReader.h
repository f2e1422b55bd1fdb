// A reader of the pak archive format written from the format's description
// alone, independent of the library's pak code: it checks the header, walks
// the whole tree and returns every file's path and bytes, and refuses any
// archive a careful reader would refuse (bad markers, names a host path could
// not hold, data runs outside the data area or shared between files).
#ifndef BW_TESTS_VFSAPIPAKREADER_H
#define BW_TESTS_VFSAPIPAKREADER_H

#include <cstdint>
#include <cstring>
#include <map>
#include <set>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "BrindleFile/VfsApiHostTree.h"

namespace bwtest {

// Parses a pak archive that has been loaded whole into memory, using one cursor that the reading
// helpers advance, so the order of calls is the order of fields on disk. Read builds a reader for
// one archive, and ReadAll checks the headers, jumps to the tree and descends through
// ReadDirectory and ReadTable, which call each other once per nested directory. File bytes are cut
// from the data area by offset, and their ranges are gathered in Runs for an overlap check once
// the tree is done. A broken rule throws std::runtime_error, so no partial PakContents is
// returned.
struct PakContents {
  std::map<std::string, std::string> Files;  // "dir/sub/name" -> bytes
  std::set<std::string> Directories;         // "dir", "dir/sub" (the root is "")
  std::map<std::string, std::uint32_t> Modes;
};

// Holds the state of a single pass; the private constructor leaves Read as the way in, so a cursor
// is not reused for a second archive.
class IndependentPakReader {
 public:
  static PakContents Read(const std::string& hostPath) {
    IndependentPakReader reader(ReadHostFile(hostPath));
    return reader.ReadAll();
  }

 private:
  explicit IndependentPakReader(std::string bytes) : Bytes(std::move(bytes)) {}

  [[noreturn]] static void Refuse(const std::string& why) { throw std::runtime_error(why); }

  void Need(std::uint64_t count) const {
    if (Cursor + count > Bytes.size()) Refuse("record runs past the end of the file");
  }
  // Does no bounds check itself, so Take calls Need first. Works from the last byte down: the
  // bytes 2C 01 give 0x012C, which is 300.
  std::uint64_t Little(std::uint64_t at, int width) const {
    std::uint64_t value = 0;
    for (int i = width - 1; i >= 0; --i)
      value = value << 8 | static_cast<unsigned char>(Bytes[at + i]);
    return value;
  }
  std::uint64_t Take(int width) {
    Need(width);
    std::uint64_t value = Little(Cursor, width);
    Cursor += width;
    return value;
  }
  std::uint64_t TakeU64() {
    std::uint64_t value = Take(8);
    // Keeping values below 2^32 means that adding two of them, as ReadFile does with offset and
    // size, cannot wrap around in 64 bits.
    if (value >> 32) Refuse("u64 field with high bytes set");
    return value;
  }
  void Expect(const char* marker, std::size_t length) {
    Need(length);
    // The explicit length lets a marker contain a zero byte, as "dir\0" does; a plain C string
    // comparison would stop before it.
    if (Bytes.compare(Cursor, length, std::string(marker, length)) != 0) {
      Refuse(std::string("marker ") + marker + " not found");
    }
    Cursor += length;
  }
  std::string TakeName(std::uint64_t length) {
    Need(length);
    std::string name = Bytes.substr(Cursor, length);
    Cursor += length;
    return name;
  }
  static void CheckEntryName(const std::string& name) {
    if (name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos ||
        name.find('\0') != std::string::npos) {
      Refuse("entry name a host path cannot hold: \"" + name + "\"");
    }
  }

  PakContents ReadAll() {
    // Must come before the direct accesses to Bytes[8], Bytes[11] and Bytes[12] below, which have
    // no check of their own.
    if (Bytes.size() < 113) Refuse("shorter than the headers");
    Expect("BPakArch", 8);
    if (Bytes[8] != 0) Refuse("unknown format");
    // Read as signed bytes, so values from 0x80 up are negative and do not count as newer.
    if (static_cast<signed char>(Bytes[11]) > 0 || static_cast<signed char>(Bytes[12]) > 0) {
      Refuse("newer version");
    }
    Cursor = 93;
    const std::uint64_t treeOffset = TakeU64();
    const std::uint64_t extHeaderSize = TakeU64();
    if (extHeaderSize != 4) Refuse("extended header size is not 4");
    Expect("xhdr", 4);
    // The cursor stands here now: 93 plus two 8-byte fields plus the 4-byte marker is 113.
    DataStart = 113;
    if (treeOffset < DataStart || treeOffset > Bytes.size()) Refuse("tree offset out of range");
    DataEnd = treeOffset;
    Cursor = treeOffset;
    ReadDirectory("", 0);
    // No two files may share bytes of the data area.
    std::uint64_t previousEnd = 0;
    // Runs is ordered by start, so comparing neighbours is enough. Runs 113-123 and 120-130 clash
    // because 120 < 123; 113-123 and 123-130 only touch and pass. A multimap keeps two files that
    // start at the same offset, which a map would drop.
    for (const auto& run : Runs) {
      if (run.first < previousEnd) Refuse("two files share bytes of the data area");
      previousEnd = run.second;
    }
    return std::move(Contents);
  }

  void ReadDirectory(const std::string& path, int depth) {
    // The root has depth 0, so 64 levels below it are accepted; the limit bounds the recursion.
    if (depth > 64) Refuse("tree too deep");
    Expect("dir\0", 4);
    const std::uint32_t mode = static_cast<std::uint32_t>(Take(4));
    if (mode != 20 && mode != 28) Refuse("directory mode " + std::to_string(mode));
    TakeU64();
    TakeU64();
    TakeName(Take(1));  // the root's stored name is ignored; a child's comes from its entry
    Contents.Directories.insert(path);
    Contents.Modes[path] = mode;
    ReadTable(path, depth, /*directories=*/false);
    ReadTable(path, depth, /*directories=*/true);
  }

  void ReadTable(const std::string& path, int depth, bool directories) {
    Expect("hash", 4);
    const std::uint64_t tableSize = TakeU64();
    const std::uint64_t entryCount = TakeU64();
    if (entryCount > tableSize) Refuse("EntryCount > TableSize");
    std::set<std::uint64_t> usedSlots;
    std::set<std::string> names;
    std::uint64_t previousSlot = 0;
    for (std::uint64_t entry = 0; entry < entryCount; ++entry) {
      Expect("hten", 4);
      const std::uint64_t slot = TakeU64();
      const std::uint64_t previous = TakeU64();
      const std::uint64_t next = TakeU64();
      const std::uint64_t nameLength = Take(2);
      // Slots count from 1. The two links may also be 0, but a slot may not.
      if (slot < 1 || slot > tableSize || previous > tableSize || next > tableSize) {
        Refuse("table index out of range");
      }
      // Strictly ascending order also rules out a slot that is used twice.
      if (slot <= previousSlot) Refuse("slots not in ascending order");
      previousSlot = slot;
      usedSlots.insert(slot);
      if (nameLength > 255) Refuse("name too long");
      const std::string name =
          directories ? ReadChildDirectory(path, depth, nameLength) : ReadFile(path, nameLength);
      if (!names.insert(name).second) Refuse("duplicate name " + name);
    }
  }

  std::string Join(const std::string& path, const std::string& name) {
    return path.empty() ? name : path + "/" + name;
  }

  std::string ReadFile(const std::string& path, std::uint64_t entryNameLength) {
    Expect("file", 4);
    const std::uint32_t mode = static_cast<std::uint32_t>(Take(4));
    const std::uint64_t fileSize = TakeU64();
    const std::uint64_t dataSize = TakeU64();
    TakeU64();
    TakeU64();
    const std::uint64_t dataOffset = TakeU64();
    const std::uint64_t nameLength = Take(1);
    if (fileSize != dataSize) Refuse("FileSize != DataSize");
    if (mode != 4 && mode != 12) Refuse("file mode " + std::to_string(mode));
    if (nameLength != entryNameLength) Refuse("entry and file name lengths differ");
    const std::string name = TakeName(nameLength);
    CheckEntryName(name);
    // Offsets in the tree count from the data area: offset 10 with size 5 covers bytes 123 up to
    // 128 of the archive.
    const std::uint64_t start = DataStart + dataOffset;
    if (start + fileSize > DataEnd) Refuse("file data outside the data area: " + name);
    // An empty file occupies no bytes, so it may have the same offset as another file.
    if (fileSize > 0) Runs.emplace(start, start + fileSize);
    const std::string full = Join(path, name);
    Contents.Files[full] = Bytes.substr(start, fileSize);
    Contents.Modes[full] = mode;
    return name;
  }

  std::string ReadChildDirectory(const std::string& path, int depth,
                                 std::uint64_t entryNameLength) {
    // The name sits inside the block: peek at it before descending.
    Need(25);
    // Marker 4, mode 4 and two 8-byte fields make 24 bytes, so the name length is byte 24 and the
    // name starts at 25.
    const std::uint64_t nameLength = static_cast<unsigned char>(Bytes[Cursor + 24]);
    if (nameLength != entryNameLength) Refuse("entry and directory name lengths differ");
    Need(25 + nameLength);
    const std::string name = Bytes.substr(Cursor + 25, nameLength);
    CheckEntryName(name);
    // The cursor has not moved during the peek, so ReadDirectory starts at the block's own marker.
    ReadDirectory(Join(path, name), depth + 1);
    return name;
  }

  std::string Bytes;
  std::uint64_t Cursor = 0;
  std::uint64_t DataStart = 0;
  std::uint64_t DataEnd = 0;
  std::multimap<std::uint64_t, std::uint64_t> Runs;
  PakContents Contents;
};

}  // namespace bwtest

#endif
