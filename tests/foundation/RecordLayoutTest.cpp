// The records that cross the plain-function boundary keep their fields in a
// fixed order. With 4-byte pointers (the 32-bit Windows DLL) they have the
// sizes and offsets games built for that DLL rely on: bwfFILE 36 bytes,
// bwfStatInfo 32, bwfDIR 20;
// with 8-byte pointers each pointer takes 8 bytes, aligned.
#include <gtest/gtest.h>

#include <cstddef>

#include "brindlewick/file.h"

namespace {

struct Field {
  const char* name;
  std::size_t offset;
  std::size_t with4BytePointers;
  std::size_t with8BytePointers;
};

std::size_t ForThisBuild(std::size_t with4, std::size_t with8) {
  return sizeof(void*) == 4 ? with4 : with8;
}

void ExpectLayout(std::size_t size, std::size_t size4, std::size_t size8,
                  std::initializer_list<Field> fields) {
  static_assert(sizeof(void*) == 4 || sizeof(void*) == 8, "4- or 8-byte pointers");
  EXPECT_EQ(size, ForThisBuild(size4, size8));
  for (const Field& field : fields) {
    EXPECT_EQ(field.offset, ForThisBuild(field.with4BytePointers, field.with8BytePointers))
        << field.name;
  }
}

#define BW_FIELD(record, member, at4, at8) \
  { #member, offsetof(record, member), at4, at8 }

TEST(RecordLayout, StreamRecord) {
  ExpectLayout(sizeof(bwfFILE), 36, 56,
               {BW_FIELD(bwfFILE, FS, 0, 0), BW_FIELD(bwfFILE, HostStream, 4, 8),
                BW_FIELD(bwfFILE, Size, 8, 16), BW_FIELD(bwfFILE, ReadPosition, 12, 20),
                BW_FIELD(bwfFILE, WritePosition, 16, 24), BW_FIELD(bwfFILE, Mode, 20, 28),
                BW_FIELD(bwfFILE, Error, 24, 32), BW_FIELD(bwfFILE, FileObject, 28, 40),
                BW_FIELD(bwfFILE, Next, 32, 48)});
}

TEST(RecordLayout, StatRecord) {
  ExpectLayout(sizeof(bwfStatInfo), 32, 40,
               {BW_FIELD(bwfStatInfo, Name, 0, 0), BW_FIELD(bwfStatInfo, CTime, 4, 8),
                BW_FIELD(bwfStatInfo, MTime, 8, 12), BW_FIELD(bwfStatInfo, Mode, 12, 16),
                BW_FIELD(bwfStatInfo, Size, 16, 20), BW_FIELD(bwfStatInfo, Type, 20, 24),
                BW_FIELD(bwfStatInfo, FSType, 24, 28), BW_FIELD(bwfStatInfo, NameOwned, 28, 32)});
}

TEST(RecordLayout, ListingRecord) {
  ExpectLayout(
      sizeof(bwfDIR), 20, 32,
      {BW_FIELD(bwfDIR, FS, 0, 0), BW_FIELD(bwfDIR, Position, 4, 4), BW_FIELD(bwfDIR, Path, 8, 8),
       BW_FIELD(bwfDIR, Entry, 12, 16), BW_FIELD(bwfDIR, Search, 16, 24)});
}

#undef BW_FIELD

}  // namespace
