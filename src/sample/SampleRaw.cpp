// Raw reader and writer: the file is the bytes of data0 and nothing else, so
// every loaded sample gets the same description (8-bit mono, 11024 Hz, loop 0..0).
#include <fstream>
#include <limits>

#include "foundation/Diagnostics.h"
#include "sample/SampleFile.h"

namespace bw {
namespace internal {
namespace {

constexpr int kRawRate = 11024;

}  // namespace

SampleRaw::~SampleRaw() { ReleaseData(); }

bool SampleRaw::Load(const char* path) {
  std::ifstream stream;
  try {
    stream.open(path);
    if (stream.fail()) Throw<EAccessFailure>("Error opening file");
    stream.seekg(0, std::ios::end);
    const std::streamoff size = stream.tellg();
    // A directory or an unseekable stream gives no size; a file beyond the
    // 32-bit length field cannot be held.
    if (size < 0 || static_cast<uint64_t>(size) > kLargestSampleBytes) {
      Throw<EAccessFailure>("Error opening file");
    }
    stream.seekg(0, std::ios::beg);
    std::unique_ptr<unsigned char[]> bytes(new unsigned char[static_cast<size_t>(size) + 1]);
    stream.read(reinterpret_cast<char*>(bytes.get()), size);
    stream.close();
    SampleFields::SetData0(*this, std::move(bytes));
    SampleFields::SetLength(*this, static_cast<uint32_t>(size));
    SampleFields::SetBits(*this, 8);
    SetFrequency(kRawRate);
    SampleFields::SetLoop(*this, 0, 0);
    SetName(path);
    return true;
  } catch (EAccessFailure&) {
    stream.close();
    return false;
  }
}

bool SampleRaw::Save(const char* path, const Sample& sample) const {
  std::ofstream stream;
  try {
    stream.open(path, std::ios::out | std::ios::trunc);
    if (stream.fail()) Throw<EAccessFailure>("Error opening file.");
    if (sample.GetLength() == 0 || sample.GetData0() == nullptr) {
      Throw<EInvalidParameter>("No Sample data to save");
    }
    stream.write(reinterpret_cast<const char*>(sample.GetData0()),
                 static_cast<std::streamsize>(sample.GetLength()));
    stream.close();
    return !stream.fail();
  } catch (EAccessFailure&) {
  } catch (EInvalidParameter&) {
  }
  stream.close();
  return false;
}

}  // namespace internal
}  // namespace bw
