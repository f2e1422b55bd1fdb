// Heap copies of texts.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "brindlewick/foundation.h"

namespace {
using namespace bw::internal;

// Hands the text back to the global operator delete as raw memory, so this deleter belongs to
// copies whose storage came from operator new.
struct TextDeleter {
  void operator()(char* text) const { ::operator delete(text); }
};
using Text = std::unique_ptr<char, TextDeleter>;

TEST(Strings, StrndupCopiesExactlyTheGivenBytes) {
  EXPECT_STREQ(Text(Strndup("abcdef", 3)).get(), "abc");
  EXPECT_STREQ(Text(Strndup("abcdef", 0)).get(), "");
  // The count decides the length, not the first zero byte. The five bytes compared are a, zero, b,
  // c and the added terminator.
  Text withZero(Strndup("a\0bc", 4));
  EXPECT_EQ(std::string(withZero.get(), 5), std::string("a\0bc\0", 5));
}

TEST(Strings, ConcatenationsJoinInOrder) {
  EXPECT_STREQ(Text(Strdup("level1.map")).get(), "level1.map");
  EXPECT_STREQ(Text(Strdupcat2("data/", "x.pak")).get(), "data/x.pak");
  EXPECT_STREQ(Text(Strdupcat3("a", "", "bc")).get(), "abc");
}

// One null part makes the whole result null, and null owns nothing, so no Text is needed here.
TEST(Strings, NullTextsGiveNull) {
  EXPECT_EQ(Strdup(nullptr), nullptr);
  EXPECT_EQ(Strndup(nullptr, 3), nullptr);
  EXPECT_EQ(Strdupcat2("a", nullptr), nullptr);
  EXPECT_EQ(Strdupcat3(nullptr, "b", "c"), nullptr);
}

}  // namespace
