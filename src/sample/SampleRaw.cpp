// Raw reader and writer: the file is the bytes of data0 and nothing else, so
// every loaded sample gets the same description (8-bit mono, 11024 Hz, loop 0..0).
// The bytes pass unchanged both ways (binary streams): a text stream would
// translate line ends on hosts that have them and corrupt the sound.
#include <cstring>

#include "foundation/Diagnostics.h"
#include "sample/SampleFile.h"

namespace bw {
namespace internal {
namespace {

constexpr int kRawRate = 11024;

}  // namespace

SampleRaw::~SampleRaw() { SampleFields::ReleaseData(*this); }

bool SampleRaw::Load(const char* path) {
  std::unique_ptr<ByteSource> file = OpenByteSource(path);
  if (!file) return false;
  const uint64_t size = file->Size();
  // A file beyond the 32-bit length field cannot be held.
  if (size > kLargestSampleBytes) return false;
  std::unique_ptr<unsigned char[]> bytes(new unsigned char[static_cast<size_t>(size) + 1]);
  const size_t got = file->Read(bytes.get(), static_cast<size_t>(size));
  // Bytes that could not be read are silence rather than whatever the heap held.
  std::memset(bytes.get() + got, 0x80, static_cast<size_t>(size) - got);
  SampleFields::SetData0(*this, std::move(bytes));
  SampleFields::SetLength(*this, static_cast<uint32_t>(size));
  SampleFields::SetBits(*this, 8);
  SampleFields::SetCodec(*this, SampleCodecPcm);
  SetFrequency(kRawRate);
  SampleFields::SetLoop(*this, 0, 0);
  SetName(path);
  return true;
}

bool SampleRaw::Save(const char* path, const Sample& sample) const {
  std::unique_ptr<ByteSink> file = OpenByteSink(path);
  if (!file) return false;
  // A refused save leaves nothing behind: an empty file would read as an
  // empty sound.
  if (sample.GetLength() == 0 || sample.GetData0() == nullptr) return false;
  return file->Write(sample.GetData0(), sample.GetLength()) && file->Commit();
}

}  // namespace internal
}  // namespace bw
