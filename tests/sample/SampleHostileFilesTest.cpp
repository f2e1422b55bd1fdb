// Damaged files from outside: every reader is fed mutated copies of valid
// files (cut short, bytes overwritten, size fields set to extremes). A load
// either fails cleanly or delivers buffers readable over their whole length,
// and no single allocation is out of proportion to the file.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <memory>
#include <new>
#include <ostream>
#include <string>

#include "ReplacedAllocation.h"
#include "brindlewick/sample.h"
#include "sample/SampleTestSupport.h"

namespace {

// Atomic because allocations from different threads may all pass through the replaced allocator.
// It holds the largest single request since the last reset, not a total.
std::atomic<size_t> largestAllocation{0};
// Writing the byte sum to a volatile keeps the compiler from dropping the reads that produced it.
volatile unsigned sink;

// Raises the maximum without a lock. When the exchange fails, seen is reloaded with the current
// value and the condition is tested again: with size 300 and seen 100, another thread storing 400
// makes seen 400 and ends the loop. Nothing in here may use operator new, which would call back
// into this function. A zero size asks for one byte, as malloc(0) may return null.
void* CountedAllocate(size_t size) {
  size_t seen = largestAllocation.load(std::memory_order_relaxed);
  while (size > seen && !largestAllocation.compare_exchange_weak(seen, size)) {
  }
  return std::malloc(size == 0 ? 1 : size);
}

}  // namespace

// The whole test program's allocations pass through here so the largest
// request made during one load can be checked.
void* bwtest::ReplacedAllocate(size_t size) { return CountedAllocate(size); }
// Has to stay the counterpart of the malloc in CountedAllocate; free accepts null.
void bwtest::ReplacedRelease(void* memory) { std::free(memory); }

namespace {

using namespace bw::internal;
using namespace sampletest;

// Small deterministic generator so every run feeds the same files.
class Generator {
 public:
  // The seed must not be zero, because shifts and exclusive-ors of zero give zero forever.
  explicit Generator(uint32_t seed) : state(seed) {}
  // A 32-bit xorshift step; bits shifted out at the top are dropped by the unsigned type. State 1
  // becomes 8193 after the first line, stays so after the second and is 270369 after the third.
  // Changing a shift or the order changes every mutated file.
  uint32_t Next() {
    state ^= state << 13;
    state ^= state >> 17;
    state ^= state << 5;
    return state;
  }
  // Gives 0 to limit - 1. A limit of 0 gives 0 without dividing and without advancing the state.
  uint32_t Below(uint32_t limit) { return limit == 0 ? 0 : Next() % limit; }

 private:
  uint32_t state;
};

// Works on a copy, so the seed stays valid for the next round. Draws 2 and 3 both reach the
// default case, which makes half of the mutations size-field attacks on the parser's arithmetic.
Bytes Mutate(const Bytes& seed, Generator& random) {
  Bytes file = seed;
  switch (random.Below(4)) {
    case 0:  // cut short
      // The new size is at most one less than the old one, so the file gets shorter and may become
      // empty.
      file.resize(random.Below(static_cast<uint32_t>(file.size())));
      break;
    case 1:  // a few bytes overwritten
      for (uint32_t count = 1 + random.Below(4); count > 0 && !file.empty(); --count) {
        file[random.Below(static_cast<uint32_t>(file.size()))] =
            static_cast<unsigned char>(random.Next());
      }
      break;
    default: {  // a 16- or 32-bit field set to an extreme
      static const uint32_t extremes[] = {0xFFFFFFFFu, 0x80000000u, 0x7FFFFFFFu, 0,
                                          1,           0xFFFF,      0x10000};
      // The limit 7 has to match the number of entries in the table.
      const uint32_t value = extremes[random.Below(7)];
      const size_t width = random.Below(2) ? 4 : 2;
      // Leaves the file unchanged when the field does not fit, and keeps the subtraction below
      // from wrapping round.
      if (file.size() < width) break;
      // The + 1 makes the last fitting offset reachable: a 44-byte file and width 4 give offsets 0
      // to 40.
      const size_t offset = random.Below(static_cast<uint32_t>(file.size() - width + 1));
      // Stores the low byte first, so a big-endian reader sees 0x80000000 as 128. With width 2
      // only the low half is written, which turns 0x80000000 and 0x10000 into 0.
      for (size_t byte = 0; byte < width; ++byte)
        file[offset + byte] = (value >> (8 * byte)) & 0xFF;
      break;
    }
  }
  return file;
}

// The caller picks the coding, while the chunks stay the same. The RIFF size is written as 0 and
// patched at the end with the file size less 8. The 256 data bytes make four blocks of 64 or two
// of 128 for the tag 17 seeds.
Bytes WaveSeed(unsigned tag, unsigned channels, unsigned blockAlign, unsigned bits) {
  ByteBuilder file;
  file.Text("RIFF").Le32(0).Text("WAVE");
  file.Text("fmt ")
      .Le32(16)
      .Le16(tag)
      .Le16(channels)
      .Le32(8000)
      .Le32(8000)
      .Le16(blockAlign)
      .Le16(bits);
  file.Text("fact").Le32(4).Le32(100);
  // The LIST size counts "INFO" (4), the INAM header (8) and "Snare" with its zero byte (6).
  file.Text("LIST").Le32(4 + 8 + 6).Text("INFO").Text("INAM").Le32(6).Text("Snare").U8(0);
  file.Text("data").Le32(256).Append(Ramp(256, 1, 37));
  file.PatchLe32(4, static_cast<uint32_t>(file.Size() - 8));
  return file.bytes;
}

// The data offset 32 is the 24-byte fixed header plus the 8 characters of "annotate", so a reader
// has to honour the offset to find the 64 sound bytes.
Bytes AuSeed(uint32_t encoding, uint32_t channels) {
  return ByteBuilder()
      .Text(".snd")
      .Be32(32)
      .Be32(64)
      .Be32(encoding)
      .Be32(8000)
      .Be32(channels)
      .Text("annotate")
      .Append(Ramp(64, 3, 11))
      .bytes;
}

// The zero after "bongo" is the pad byte for an odd chunk and is not counted in the size 5.
Bytes IffSeed(unsigned compression, const char* type) {
  ByteBuilder file;
  file.Text("FORM").Be32(0).Text(type).Text("NAME").Be32(5).Text("bongo").U8(0);
  file.Text("VHDR")
      .Be32(20)
      .Be32(64)
      .Be32(0)
      .Be32(0)
      .Be16(8000)
      .U8(1)
      .U8(compression)
      .Be32(0x10000);
  file.Text("BODY").Be32(64).Append(Ramp(64, 5, 13));
  file.PatchBe32(4, static_cast<uint32_t>(file.Size() - 8));
  return file.bytes;
}

// Three kinds of block follow the header: sound data (type 1, 2 parameter bytes and 64 samples),
// an extended block (type 8) and a continuation (type 2), which has samples but no parameters.
Bytes VocSeed() {
  ByteBuilder file;
  file.Text("Creative Voice File").U8(0x1A).Le16(26).Le16(0x010A).Le16(0x1129);
  file.U8(1).Le24(66).U8(0x9C).U8(0).Append(Ramp(64));
  file.U8(8).Le24(4).Le32(0);
  file.U8(2).Le24(32).Append(Ramp(32, 9));
  return file.U8(0).bytes;
}

// WAVE_FORMAT_EXTENSIBLE with a PCM sub-format.
Bytes WaveExtensibleSeed(unsigned channels, unsigned bits) {
  ByteBuilder file;
  file.Text("RIFF").Le32(0).Text("WAVE");
  // The fmt size 40 is 16 basic bytes, 2 for the extension size and the 22 it announces. Stereo
  // 16-bit gives 8000 * 2 * 16 / 8 = 32000 bytes per second.
  file.Text("fmt ").Le32(40).Le16(0xFFFE).Le16(channels).Le32(8000).Le32(8000 * channels * bits /
                                                                         8);
  file.Le16(channels * bits / 8).Le16(bits).Le16(22).Le16(bits).Le32(channels == 2 ? 3 : 4);
  // The sub-format identifier is 16 bytes long; its first two are the plain format tag, here 1,
  // and the other 14 are fixed.
  file.Le16(1).Append(
      Bytes{0x00, 0x00, 0x00, 0x00, 0x10, 0x00, 0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71});
  // The odd length needs a pad byte outside the count. For 4-byte stereo frames it also leaves 3
  // bytes over after 63 whole frames.
  file.Text("data").Le32(255).Append(Ramp(255, 1, 37)).U8(0);
  file.PatchLe32(4, static_cast<uint32_t>(file.Size() - 8));
  return file.bytes;
}

// A stereo 8SVX with a loop: CHAN 6, left body then right body.
Bytes IffStereoLoopSeed() {
  ByteBuilder file;
  file.Text("FORM").Be32(0).Text("8SVX");
  // One-shot 20 plus repeat 12 ends the loop at 32, exactly the length of each channel in the
  // 64-byte body.
  file.Text("VHDR").Be32(20).Be32(20).Be32(12).Be32(0).Be16(8000).U8(1).U8(0).Be32(0x10000);
  file.Text("CHAN").Be32(4).Be32(6);
  file.Text("BODY").Be32(64).Append(Ramp(64, 5, 13));
  file.PatchBe32(4, static_cast<uint32_t>(file.Size() - 8));
  return file.bytes;
}

// Type 8 then type 1 (stereo 8-bit), then type 9 blocks of the given codec.
Bytes VocNewBlocksSeed(unsigned codec, unsigned bits, unsigned channels) {
  ByteBuilder file;
  file.Text("Creative Voice File").U8(0x1A).Le16(26).Le16(0x0114).Le16(0x111F);
  // The length counts 12 bytes of parameters (rate 4, bits 1, channels 1, codec 2, reserved 4) and
  // 48 of samples. The type 2 block after it continues in the same format.
  file.U8(9).Le24(12 + 48).Le32(11025).U8(bits).U8(channels).Le16(codec).Le32(0);
  file.Append(Ramp(48, 7, 29));
  file.U8(2).Le24(16).Append(Ramp(16, 3));
  return file.U8(0).bytes;
}

Bytes VocExtendedSeed() {
  ByteBuilder file;
  file.Text("Creative Voice File").U8(0x1A).Le16(26).Le16(0x010A).Le16(0x1129);
  // The extended block comes directly before the type 1 block it applies to and makes that one
  // stereo.
  file.U8(8).Le24(4).Le16(0xD2A6).U8(0).U8(1);
  file.U8(1).Le24(2 + 64).U8(0xA5).U8(0).Append(Ramp(64, 9, 3));
  return file.U8(0).bytes;
}

// The extension decides through LoadByFactory which reader gets the file; the name becomes the
// test name, so it must be unique and alphanumeric.
struct Seed {
  const char* name;
  const char* extension;
  Bytes file;
};

void PrintTo(const Seed& value, std::ostream* out) { *out << value.name; }

class HostileFiles : public ::testing::TestWithParam<Seed> {};

TEST_P(HostileFiles, FailCleanlyOrLoadWholeBuffers) {
  const Seed& seed = GetParam();
  ScratchDirectory scratch;
  const std::string path = scratch.File(std::string("hostile.") + seed.extension);
  // The sequence depends on the seed file's size alone, so a failing round can be repeated, and
  // seeds of equal size get the same draws.
  Generator random(0x9E3779B9u ^ static_cast<uint32_t>(seed.file.size()));
  for (int round = 0; round < 150; ++round) {
    const Bytes file = Mutate(seed.file, random);
    WriteFile(path, file);
    // Reset after the file is built and written, so that only the load's own requests are
    // measured.
    largestAllocation = 0;
    std::unique_ptr<Sample> sample(Sample::LoadByFactory(path.c_str()));
    // A 338-byte file allows 4 * 338 + 262144 = 263496 bytes. A reader that believed a size field
    // of 0x7FFFFFFF would ask for about 2 GiB and fail here.
    EXPECT_LE(largestAllocation.load(), 4 * file.size() + 256 * 1024)
        << seed.name << " round " << round;
    if (!sample) continue;
    // Every byte the sample claims is there (the sanitizers check the reads).
    unsigned sum = 0;
    // The second pointer may be null for mono sounds, which the loop skips. GetLength counts bytes
    // per channel, so both buffers are read to the same end.
    const unsigned char* channels[2] = {sample->GetData0(), sample->GetData1()};
    for (const unsigned char* channel : channels) {
      if (channel == nullptr) continue;
      for (unsigned long index = 0; index < sample->GetLength(); ++index) sum += channel[index];
    }
    // An empty sound is an accepted result and may have no buffer.
    if (sample->GetLength() > 0) {
      EXPECT_NE(sample->GetData0(), nullptr) << seed.name << " round " << round;
    }
    if (sample->IsStereo()) {
      EXPECT_NE(sample->GetData1(), nullptr) << seed.name << " round " << round;
    }
    EXPECT_TRUE(sample->Is8Bit() || sample->Is16Bit());
    sink = sum;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Formats, HostileFiles,
    ::testing::Values(Seed{"WavPcm8", "wav", WaveSeed(1, 1, 1, 8)},
                      Seed{"WavPcm16Stereo", "wav", WaveSeed(1, 2, 4, 16)},
                      Seed{"WavMuLawStereo", "wav", WaveSeed(7, 2, 2, 8)},
                      Seed{"WavImaMono", "wav", WaveSeed(17, 1, 64, 4)},
                      Seed{"WavImaStereo", "wav", WaveSeed(17, 2, 128, 4)},
                      Seed{"AuLinear16", "au", AuSeed(3, 2)}, Seed{"AuMuLaw", "au", AuSeed(1, 1)},
                      Seed{"IffRaw8", "iff", IffSeed(0, "8SVX")},
                      Seed{"IffFibonacci", "iff", IffSeed(1, "8SVX")},
                      Seed{"Iff16", "iff", IffSeed(0, "16SV")}, Seed{"Voc", "voc", VocSeed()},
                      Seed{"WavExtensible16Stereo", "wav", WaveExtensibleSeed(2, 16)},
                      Seed{"IffStereoLoop", "8svx", IffStereoLoopSeed()},
                      Seed{"VocExtendedStereo", "voc", VocExtendedSeed()},
                      Seed{"VocType9Pcm16Stereo", "voc", VocNewBlocksSeed(4, 16, 2)},
                      Seed{"VocType9MuLaw", "voc", VocNewBlocksSeed(7, 8, 1)}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
