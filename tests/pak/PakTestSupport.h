// Test support for the pak tests: a little-endian byte builder for archive
// fixtures, an independent reader that parses a whole archive file into plain
// records (so written archives can be checked without the library's reader),
// and temporary files.
#ifndef BW_TESTS_PAK_PAKTESTSUPPORT_H
#define BW_TESTS_PAK_PAKTESTSUPPORT_H

#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace paktest {

using Bytes = std::vector<unsigned char>;

// Builds archive bytes for fixtures and reads finished archives back into plain records. Appending
// calls return the builder, so a fixture is chained in file order, and the caller supplies counts,
// slots and offsets, which go in unchecked. Parser works the other way: it checks the header,
// jumps to the tree offset and descends through the directories with one cursor, throwing
// std::runtime_error at the first mismatch. Its 64-bit fields must have a zero high half and are
// kept as 32-bit values. A separate hash function gives a name's home slot, and TempDir holds a
// test's files.
class ByteBuilder {
 public:
  ByteBuilder& U8(unsigned value) {
    data_.push_back(static_cast<unsigned char>(value & 0xFF));
    return *this;
  }
  // U8 drops the bits above the low byte, so wider values can be passed as they are: 0x1234 is
  // stored as 34 12.
  ByteBuilder& U16(unsigned value) { return U8(value).U8(value >> 8); }
  ByteBuilder& U32(std::uint32_t value) {
    for (int i = 0; i < 4; ++i) U8(value >> (8 * i));
    return *this;
  }
  ByteBuilder& U64(std::uint32_t low, std::uint32_t high = 0) { return U32(low).U32(high); }
  ByteBuilder& Text(const std::string& text) {
    data_.insert(data_.end(), text.begin(), text.end());
    return *this;
  }
  ByteBuilder& Zeros(std::size_t count) {
    data_.insert(data_.end(), count, 0);
    return *this;
  }
  ByteBuilder& Append(const Bytes& bytes) {
    data_.insert(data_.end(), bytes.begin(), bytes.end());
    return *this;
  }
  // A text in a zero-filled field of the given size.
  ByteBuilder& Field(const std::string& text, std::size_t size) {
    // A longer text is cut and gets no terminating zero; "Game" in a field of 32 is followed by 28
    // zeros.
    Text(text.substr(0, size));
    return Zeros(size - std::min(size, text.size()));
  }
  std::size_t Size() const { return data_.size(); }
  const Bytes& Get() const { return data_; }
  // Overwrites four bytes that must already exist; at() throws std::out_of_range otherwise.
  void PatchU32(std::size_t at, std::uint32_t value) {
    for (int i = 0; i < 4; ++i) data_.at(at + i) = static_cast<unsigned char>(value >> (8 * i));
  }

  // ---- records ----
  struct HeaderFields {
    int Format = 0;
    int FlagByte = 0;
    int HeaderParam = 4;
    int Major = 0;
    int Minor = 0;
    std::string Game = "Game";
    std::string Vendor = "Vendor";
    std::uint32_t User1 = 0, User2 = 0, Created = 0;
    // The header takes 109 bytes and the "xhdr" marker 4, so 113 puts the tree right after them,
    // with an empty data area.
    std::uint32_t TreeOffset = 113;
    std::uint32_t TreeOffsetHigh = 0;
    std::uint32_t ExtHeaderSize = 4;
  };
  // Stops before the "xhdr" marker, which the caller must append because Parser expects it at
  // offset 109.
  ByteBuilder& Header(const HeaderFields& h) {
    Text("BPakArch").U8(h.Format).U8(h.FlagByte).U8(h.HeaderParam).U8(h.Major).U8(h.Minor);
    Field(h.Game, 32).Field(h.Vendor, 32).U32(h.User1).U32(h.User2).U64(h.Created);
    return U64(h.TreeOffset, h.TreeOffsetHigh).U64(h.ExtHeaderSize);
  }
  // The length is passed apart from the name, so a fixture can state one that does not match. The
  // marker needs its explicit size of 4, or the string would end before its zero byte.
  ByteBuilder& DirFixed(std::uint32_t mode, std::uint32_t nameLength, const std::string& name,
                        const std::string& marker = std::string("dir\0", 4)) {
    return Text(marker).U32(mode).U64(1000).U64(2000).U8(nameLength).Text(name);
  }
  ByteBuilder& DirBlock(std::uint32_t mode, const std::string& name) {
    return DirFixed(mode, static_cast<std::uint32_t>(name.size()), name);
  }
  ByteBuilder& TableHeader(std::uint32_t tableSize, std::uint32_t entryCount) {
    return Text("hash").U64(tableSize).U64(entryCount);
  }
  // The name length takes two bytes here but one in the file and directory blocks; Parser requires
  // both to agree.
  ByteBuilder& EntryHeader(std::uint32_t slot, std::uint32_t prev, std::uint32_t next,
                           std::uint32_t nameLength) {
    return Text("hten").U64(slot).U64(prev).U64(next).U16(nameLength);
  }
  // UINT32_MAX as dataSize stands for "same as size", so a size of 10 alone is written twice. The
  // offset counts from the start of the data area, not of the file.
  ByteBuilder& FileBlock(std::uint32_t mode, std::uint32_t size, std::uint32_t offset,
                         const std::string& name, std::uint32_t dataSize = UINT32_MAX) {
    return Text("file")
        .U32(mode)
        .U64(size)
        .U64(dataSize == UINT32_MAX ? size : dataSize)
        .U64(1000)
        .U64(2000)
        .U64(offset)
        .U8(static_cast<unsigned>(name.size()))
        .Text(name);
  }
  ByteBuilder& EmptyTables() { return TableHeader(1, 0).TableHeader(1, 0); }

 private:
  Bytes data_;
};

// The home slot of the format's hash, written out independently.
inline std::uint32_t ReferenceHomeSlot(const std::string& name, std::uint32_t tableSize) {
  // The sum is formed in unsigned arithmetic, so it wraps where a signed overflow would be
  // undefined. Characters are weighted by their zero-based position, so the first adds nothing,
  // and a byte of 0xFF counts as -1.
  std::int32_t hash = 0;
  for (std::size_t i = 0; i < name.size(); ++i)
    hash = static_cast<std::int32_t>(static_cast<std::uint32_t>(hash) +
                                     static_cast<std::uint32_t>(i) *
                                         static_cast<std::uint32_t>(static_cast<std::int32_t>(
                                             static_cast<signed char>(name[i]))));
  // "ac" hashes to 99, and 99 % 7 + 1 gives slot 2 in a table of 7. A negative hash is reduced as
  // its large unsigned value; tableSize must not be zero.
  return static_cast<std::uint32_t>(hash) % tableSize + 1;
}

// ---- independent reader ------------------------------------------------------
struct ParsedEntry {
  // The links are kept as read: ReadEntry checks the range of Slot but not of Prev and Next.
  std::uint32_t Slot = 0, Prev = 0, Next = 0, NameLength = 0;
};
struct ParsedFile {
  ParsedEntry Entry;
  std::uint32_t Mode = 0, FileSize = 0, DataSize = 0, DataOffset = 0;
  std::uint64_t CTime = 0, MTime = 0;
  std::string Name;
};
struct ParsedDir {
  // Stays all zero for the root, which no table entry introduces.
  ParsedEntry Entry;
  std::uint32_t Mode = 0;
  std::string Name;
  std::uint32_t FileTableSize = 0, DirTableSize = 0;
  std::vector<ParsedFile> Files;
  std::vector<ParsedDir> Dirs;
};
struct ParsedArchive {
  std::uint32_t TreeOffset = 0, ExtHeaderSize = 0, DataStart = 0, TreeEnd = 0;
  std::string Game, Vendor;
  ParsedDir Root;
};

class Parser {
 public:
  explicit Parser(const Bytes& bytes) : bytes_(bytes) {}
  ParsedArchive Parse() {
    ParsedArchive archive;
    Expect(Slice(0, 8) == "BPakArch", "magic");
    // The name fields start after the 8-byte magic and five single bytes: 13, then 13 + 32 = 45.
    archive.Game = CString(13, 32);
    archive.Vendor = CString(45, 32);
    archive.TreeOffset = U32At(93);
    Expect(U32At(97) == 0, "tree offset high bytes");
    archive.ExtHeaderSize = U32At(101);
    Expect(Slice(109, 4) == "xhdr", "xhdr");
    // The extended header's size includes its marker, so the smallest header, of size 4, puts the
    // data at 113.
    archive.DataStart = 109 + archive.ExtHeaderSize;
    position_ = archive.TreeOffset;
    archive.Root = ReadDir();
    // The offset just past the last tree byte; comparing it with the file size shows whether
    // anything follows the tree.
    archive.TreeEnd = static_cast<std::uint32_t>(position_);
    return archive;
  }

  // Content of a file's run in the data area.
  std::string Contents(const ParsedArchive& archive, const ParsedFile& file) const {
    std::size_t start = archive.DataStart + file.DataOffset;
    if (start + file.FileSize > bytes_.size()) throw std::runtime_error("run outside file");
    return std::string(bytes_.begin() + start, bytes_.begin() + start + file.FileSize);
  }

 private:
  void Expect(bool condition, const char* what) const {
    if (!condition) throw std::runtime_error(std::string("unexpected ") + what);
  }
  std::string Slice(std::size_t at, std::size_t size) const {
    Expect(at + size <= bytes_.size(), "end of file");
    return std::string(bytes_.begin() + at, bytes_.begin() + at + size);
  }
  std::string CString(std::size_t at, std::size_t size) const {
    // Without a zero byte find returns npos, and the whole field is kept.
    std::string field = Slice(at, size);
    return field.substr(0, field.find('\0'));
  }
  std::uint32_t U32At(std::size_t at) const {
    Expect(at + 4 <= bytes_.size(), "end of file");
    return static_cast<std::uint32_t>(bytes_[at]) |
           (static_cast<std::uint32_t>(bytes_[at + 1]) << 8) |
           (static_cast<std::uint32_t>(bytes_[at + 2]) << 16) |
           (static_cast<std::uint32_t>(bytes_[at + 3]) << 24);
  }
  std::uint32_t U32() {
    std::uint32_t value = U32At(position_);
    position_ += 4;
    return value;
  }
  std::uint32_t U64() {
    std::uint32_t low = U32();
    // A high half that is not zero throws, so a large value cannot pass as its low 32 bits.
    Expect(U32() == 0, "u64 high bytes");
    return low;
  }
  // char may be signed; without the cast a length of 200 would become a huge unsigned number.
  unsigned U8() { return static_cast<unsigned char>(Slice(position_++, 1)[0]); }
  std::string Take(std::size_t size) {
    std::string text = Slice(position_, size);
    position_ += size;
    return text;
  }
  ParsedEntry ReadEntry(std::uint32_t tableSize) {
    Expect(Take(4) == "hten", "entry marker");
    ParsedEntry entry;
    entry.Slot = U64();
    entry.Prev = U64();
    entry.Next = U64();
    // Two statements fix the order of the reads, which the operands of a single | would leave
    // open.
    entry.NameLength = U8();
    entry.NameLength |= U8() << 8;
    Expect(entry.Slot >= 1 && entry.Slot <= tableSize, "slot range");
    return entry;
  }
  ParsedDir ReadDir() {
    ParsedDir dir;
    Expect(Take(4) == std::string("dir\0", 4), "dir marker");
    dir.Mode = U32();
    U64();
    U64();
    dir.Name = Take(U8());
    Expect(Take(4) == "hash", "hash marker");
    dir.FileTableSize = U64();
    std::uint32_t files = U64();
    // Slots count from 1, so starting at 0 accepts any valid first slot. The strict comparison
    // also rejects duplicates and thus more entries than the table has slots.
    std::uint32_t previousSlot = 0;
    for (std::uint32_t i = 0; i < files; ++i) {
      ParsedFile file;
      file.Entry = ReadEntry(dir.FileTableSize);
      Expect(file.Entry.Slot > previousSlot, "ascending slots");
      previousSlot = file.Entry.Slot;
      Expect(Take(4) == "file", "file marker");
      file.Mode = U32();
      file.FileSize = U64();
      file.DataSize = U64();
      file.CTime = U64();
      file.MTime = U64();
      file.DataOffset = U64();
      file.Name = Take(U8());
      Expect(file.Name.size() == file.Entry.NameLength, "name length");
      dir.Files.push_back(file);
    }
    Expect(Take(4) == "hash", "hash marker");
    dir.DirTableSize = U64();
    std::uint32_t dirs = U64();
    previousSlot = 0;
    for (std::uint32_t i = 0; i < dirs; ++i) {
      ParsedEntry entry = ReadEntry(dir.DirTableSize);
      Expect(entry.Slot > previousSlot, "ascending slots");
      previousSlot = entry.Slot;
      // Reads the whole subtree, leaving the cursor at the next entry of this table. The child's
      // own Entry is filled in afterwards, since the nested call does not know it.
      ParsedDir child = ReadDir();
      child.Entry = entry;
      Expect(child.Name.size() == entry.NameLength, "name length");
      dir.Dirs.push_back(std::move(child));
    }
    return dir;
  }

  // Just a reference: the vector must outlive the parser.
  const Bytes& bytes_;
  std::size_t position_ = 0;
};

// A file that cannot be opened gives an empty result, the same as an empty file.
inline Bytes ReadFileBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline void WriteFileBytes(const std::string& path, const Bytes& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
}

// A private directory that is removed with everything in it.
class TempDir {
 public:
  TempDir() {
    // mkdtemp replaces the X's in place, so this must be a writable array and not a pointer to a
    // literal.
    char pattern[] = "/tmp/bw_pak_test_XXXXXX";
    char* made = mkdtemp(pattern);
    if (made == nullptr) throw std::runtime_error("mkdtemp failed");
    path_ = made;
  }
  ~TempDir() {
    std::error_code ignored;
    // The error_code overload reports a failed removal without throwing, which in a destructor
    // would end the program.
    std::filesystem::remove_all(path_, ignored);
  }
  std::string File(const std::string& name) const { return path_ + "/" + name; }
  const std::string& Path() const { return path_; }

 private:
  std::string path_;
};

}  // namespace paktest

#endif
