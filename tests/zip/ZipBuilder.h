// Builds zip archives byte by byte for the tests: each entry's stored name,
// method, flags, CRC and sizes can be set to anything, so hostile archives
// are as easy to make as sound ones.
#ifndef BW_TESTS_ZIP_ZIPBUILDER_H
#define BW_TESTS_ZIP_ZIPBUILDER_H

#include <zlib.h>

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace bwtest {

// Raw deflate (no zlib header), as zip stores it.
inline std::string Deflate(const std::string& data) {
  z_stream stream{};
  // Negative window bits ask zlib for raw deflate, without its header and checksum trailer.
  deflateInit2(&stream, 9, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY);
  // deflateBound covers the worst case for this input, so the one Z_FINISH call below has room to
  // finish the stream; the string is then cut to the bytes really written.
  std::string out(deflateBound(&stream, data.size()) + 16, '\0');
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  stream.avail_in = static_cast<uInt>(data.size());
  stream.next_out = reinterpret_cast<Bytef*>(&out[0]);
  stream.avail_out = static_cast<uInt>(out.size());
  deflate(&stream, Z_FINISH);
  out.resize(stream.total_out);
  deflateEnd(&stream);
  return out;
}

inline std::uint32_t Crc32Of(const std::string& data) {
  return static_cast<std::uint32_t>(
      crc32(0, reinterpret_cast<const Bytef*>(data.data()), static_cast<uInt>(data.size())));
}

// An entry as the archive will state it. Each optional left unset falls back to the value Build
// works out from Data; one that is set is written as it is, with no check that it agrees with the
// rest.
struct ZipTestEntry {
  ZipTestEntry(std::string name, std::string data, std::uint16_t method = 8)
      : Name(std::move(name)), Data(std::move(data)), Method(method) {}
  std::string Name;
  std::string Data;  // the content (a directory: empty)
  std::uint16_t Method;
  std::uint16_t Flags = 0;
  std::optional<std::string> Stored;     // bytes stored instead of the compressed content
  std::optional<std::uint32_t> Crc;      // instead of the content's CRC
  std::optional<std::uint64_t> Size;     // stated size instead of the content's
  std::optional<std::uint64_t> LocalAt;  // stated local header offset
};

class ZipBuilder {
 public:
  ZipBuilder& Add(ZipTestEntry entry) {
    Entries.push_back(std::move(entry));
    return *this;
  }
  ZipBuilder& File(const std::string& name, const std::string& data, std::uint16_t method = 8) {
    return Add({name, data, method});
  }
  // Sizes and offsets in zip64 extra fields, and the zip64 end records.
  bool Zip64 = false;
  // Added to the central directory's stated entry count.
  std::int64_t ExtraCount = 0;
  std::optional<std::uint64_t> DirectoryOffset;  // stated instead of the real one

  // Grows two strings side by side: `out` takes each local header and body, `central` the matching
  // directory record, which is appended once the entries are through. Nothing in the builder
  // changes, so it can be called again.
  std::string Build() const {
    std::string out;
    std::string central;
    for (const ZipTestEntry& entry : Entries) {
      std::string body =
          entry.Stored ? *entry.Stored : (entry.Method == 8 ? Deflate(entry.Data) : entry.Data);
      const std::uint32_t crc = entry.Crc ? *entry.Crc : Crc32Of(entry.Data);
      const std::uint64_t size = entry.Size ? *entry.Size : entry.Data.size();
      // Taken before the local header is written, when the length of `out` is still the offset
      // where that header will start.
      const std::uint64_t localAt = entry.LocalAt ? *entry.LocalAt : out.size();
      std::string extra;
      if (Zip64) {
        // The zip64 extra field has id 1 and 24 bytes of data, three 8-byte values in the fixed
        // order size, compressed size, local offset.
        Put16(extra, 1);
        Put16(extra, 24);
        Put64(extra, size);
        Put64(extra, body.size());
        Put64(extra, localAt);
      }
      // Local header.
      Put32(out, 0x04034b50);
      Put16(out, Zip64 ? 45 : 20);
      Put16(out, entry.Flags);
      Put16(out, entry.Method);
      Put32(out, 0x5a210000);  // 2025-01-01 00:00
      Put32(out, crc);
      // All ones in a 32-bit field tell the reader to take the value from the zip64 extra field.
      Put32(out, Zip64 ? 0xffffffffu : std::uint32_t(body.size()));
      Put32(out, Zip64 ? 0xffffffffu : std::uint32_t(size));
      Put16(out, std::uint16_t(entry.Name.size()));
      // 4 bytes of id and length plus two 8-byte sizes make 20; a local header does not carry its
      // own offset.
      Put16(out, std::uint16_t(Zip64 ? 20 : 0));
      out += entry.Name;
      if (Zip64) {
        Put16(out, 1);
        Put16(out, 16);
        Put64(out, size);
        Put64(out, body.size());
      }
      out += body;
      // Central directory header.
      Put32(central, 0x02014b50);
      Put16(central, 0x031e);
      Put16(central, Zip64 ? 45 : 20);
      Put16(central, entry.Flags);
      Put16(central, entry.Method);
      Put32(central, 0x5a210000);
      Put32(central, crc);
      Put32(central, Zip64 ? 0xffffffffu : std::uint32_t(body.size()));
      Put32(central, Zip64 ? 0xffffffffu : std::uint32_t(size));
      Put16(central, std::uint16_t(entry.Name.size()));
      Put16(central, std::uint16_t(extra.size()));
      Put16(central, 0);
      Put16(central, 0);
      Put16(central, 0);
      Put32(central, 0);
      Put32(central, Zip64 ? 0xffffffffu : std::uint32_t(localAt));
      central += entry.Name;
      central += extra;
    }
    // Must be read before `central` is appended, while the end of `out` is where the directory
    // begins.
    const std::uint64_t directoryAt = DirectoryOffset ? *DirectoryOffset : out.size();
    // Added as signed numbers, so a negative ExtraCount can understate the count as well: 3
    // entries with -1 state 2.
    const std::uint64_t count = std::uint64_t(std::int64_t(Entries.size()) + ExtraCount);
    out += central;
    if (Zip64) {
      // Kept for the locator below, which points back at this record.
      const std::uint64_t wideAt = out.size();
      Put32(out, 0x06064b50);
      // The record's length without its signature and this field: two 2-byte, two 4-byte and four
      // 8-byte values, 4 + 8 + 32 = 44.
      Put64(out, 44);
      Put16(out, 45);
      Put16(out, 45);
      Put32(out, 0);
      Put32(out, 0);
      Put64(out, count);
      Put64(out, count);
      Put64(out, central.size());
      Put64(out, directoryAt);
      Put32(out, 0x07064b50);
      Put32(out, 0);
      Put64(out, wideAt);
      Put32(out, 1);
    }
    Put32(out, 0x06054b50);
    Put16(out, 0);
    Put16(out, 0);
    Put16(out, Zip64 ? 0xffff : std::uint16_t(count));
    Put16(out, Zip64 ? 0xffff : std::uint16_t(count));
    Put32(out, Zip64 ? 0xffffffffu : std::uint32_t(central.size()));
    Put32(out, Zip64 ? 0xffffffffu : std::uint32_t(directoryAt));
    Put16(out, 0);
    return out;
  }

 private:
  // Zip numbers are little-endian. The wider writers split off the low half first, so 0x04034b50
  // comes out as the bytes 50 4b 03 04.
  static void Put16(std::string& out, std::uint16_t value) {
    out += char(value & 0xff);
    out += char(value >> 8);
  }
  static void Put32(std::string& out, std::uint32_t value) {
    Put16(out, std::uint16_t(value & 0xffff));
    Put16(out, std::uint16_t(value >> 16));
  }
  static void Put64(std::string& out, std::uint64_t value) {
    Put32(out, std::uint32_t(value & 0xffffffffu));
    Put32(out, std::uint32_t(value >> 32));
  }
  std::vector<ZipTestEntry> Entries;
};

}  // namespace bwtest

#endif
