// PakFile objects come from a pool, except under AddressSanitizer, which must
// see each one as a heap block of its own to catch a use after release. GCC
// and clang name the sanitizer differently; both spellings are looked at here
// as in the library.
#include <gtest/gtest.h>

#include "BrindleFile/pak/PakFile.h"

namespace {

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define BW_TEST_ADDRESS_SANITIZER 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__)
#define BW_TEST_ADDRESS_SANITIZER 1
#endif

using bw::internal::PakFile;

#if defined(BW_TEST_ADDRESS_SANITIZER)
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif

TEST(PakFilePool, PooledExactlyWhenNoAddressSanitizerWatches) {
  EXPECT_EQ(PakFile::IsPooled(), !kSanitized);
}

TEST(PakFilePoolDeathTest, UseAfterReleaseIsCaughtUnderAddressSanitizer) {
  if (!kSanitized) GTEST_SKIP() << "needs a build with AddressSanitizer";
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(
      {
        PakFile* file = new PakFile(nullptr, "released");
        delete file;
        volatile std::uint32_t length = file->NameLen;
        (void)length;
      },
      "heap-use-after-free");
}

}  // namespace
