// URL parsing, splitting, conversion between the virtual and both native
// forms, making absolute, canonical forms, comparison and part removal.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "BrindleFile/FileGlobalData.h"
#include "BrindleFile/HostPathStyle.h"
#include "BrindleFile/URLInfo.h"
#include "TestSupport.h"

namespace bw {
namespace testing {
namespace {

using internal::DriveLetterPathStyle;
using internal::PosixPathStyle;
using internal::URLInfo;
using Parts = std::vector<std::string>;

// One row of the parsing table. TypeHint 0 lets the scheme in Text choose the type; the two rows
// with a nonzero hint expect exactly that type back. ExpectedPathLen counts from the first
// character after the scheme and the leading separators, so "/data/x.wav" gives 10, not 11.
struct ParseCase {
  const char* Text;
  int TypeHint;
  int ExpectedType;
  bool ExpectedAbsolute;
  Parts ExpectedParts;
  int ExpectedPathLen;
};

// Rows come from two instantiations, Schemes and Separators. gtest puts that prefix before the
// suite name, so the prefixes must differ for one fixture.
class URLParsing : public ::testing::TestWithParam<ParseCase> {};

TEST_P(URLParsing, FindsTypeAbsolutenessAndParts) {
  const ParseCase& row = GetParam();
  URLInfo url(row.Text, false, row.TypeHint);
  EXPECT_EQ(url.FSType, row.ExpectedType);
  EXPECT_EQ(url.Absolute, row.ExpectedAbsolute);
  EXPECT_EQ(PartsOf(url), row.ExpectedParts);
  EXPECT_EQ(url.PathLen, row.ExpectedPathLen);
  EXPECT_TRUE(url.IsSplit);
  EXPECT_TRUE(url.Borrowed);
  EXPECT_FALSE(url.Native);
  // Parts are pointer and length pairs into the given text, so a freshly parsed record owns no
  // memory and depends on the caller keeping that text alive.
  EXPECT_EQ(url.Buffer, nullptr) << "parsing must not allocate";
  // Path and every part point into the caller's text.
  EXPECT_GE(url.Path, row.Text);
  // The upper bound is inclusive because an empty path points at the terminator: for "/" the
  // leading separator is skipped and Path equals the text plus 1, which is also its end.
  EXPECT_LE(url.Path, row.Text + std::strlen(row.Text));
}

INSTANTIATE_TEST_SUITE_P(
    Schemes, URLParsing,
    ::testing::Values(ParseCase{"pak://data/x.wav", 0, 2, false, {"data", "x.wav"}, 10},
                      ParseCase{"/data/x.wav", 0, 3, true, {"data", "x.wav"}, 10},
                      ParseCase{"data/x.wav", 0, 3, false, {"data", "x.wav"}, 10},
                      ParseCase{"FILE://x", 0, 3, false, {"FILE:", "x"}, 8},
                      ParseCase{"ftp://host/x", 0, 5, false, {"host", "x"}, 6},
                      ParseCase{"http://host/x", 0, 6, false, {"host", "x"}, 6},
                      ParseCase{"virt:///a", 0, 4, true, {"a"}, 1},
                      ParseCase{"plain:///tmp/a", 0, 1, true, {"tmp", "a"}, 5},
                      ParseCase{"file:///a/./b", 0, 3, true, {"a", ".", "b"}, 5},
                      ParseCase{"pak://x", 1, 1, false, {"pak:", "x"}, 7},
                      ParseCase{"/x", 4, 4, true, {"x"}, 1}));

// Runs of separators yield no empty parts, yet inner and trailing ones still count in PathLen:
// "a//b///" has two parts and length 7. Leading ones are all skipped, so "///x" is left with
// length 1.
INSTANTIATE_TEST_SUITE_P(Separators, URLParsing,
                         ::testing::Values(ParseCase{"a//b///", 0, 3, false, {"a", "b"}, 7},
                                           ParseCase{"a//b/", 0, 3, false, {"a", "b"}, 5},
                                           ParseCase{"", 0, 3, false, {}, 0},
                                           ParseCase{"/", 0, 3, true, {}, 0},
                                           ParseCase{"///x", 0, 3, true, {"x"}, 1},
                                           ParseCase{"a/../b", 0, 3, false, {"a", "..", "b"}, 6}));

// Builds "/p0/p1/..." with a leading separator. Part names equal their zero-based index, so the
// 32nd part is "p31"; callers use substr(1) to get the text without the root separator.
std::string ManyParts(int count) {
  std::string text;
  for (int index = 0; index < count; ++index) text += "/p" + std::to_string(index);
  return text;
}

// With 33 parts the record stops at kMaxURLParts, and "p32" is lost rather than merged into its
// neighbour. PathLen has to shrink with it, otherwise a copy made from the record would bring the
// dropped part back.
TEST(URLSplitting, KeepsTheFirst32PartsOfALongerPath) {
  std::string text = ManyParts(33);
  URLInfo url(text.c_str());
  ASSERT_EQ(url.PartCount, internal::kMaxURLParts);
  // Parts are not null-terminated inside the borrowed text, so the length must be passed; reading
  // Parts[31] as a C string would run on into "/p32".
  EXPECT_EQ(std::string(url.Parts[31], size_t(url.PartLens[31])), "p31");
  // The path covers the separator after the 32nd part and nothing of the 33rd.
  std::string covered = ManyParts(32).substr(1) + "/";
  EXPECT_EQ(PathText(url), covered);
  // Up to here the caller's text still continues with "p32". The copy is terminated at PathLen,
  // which is why a plain string comparison works from this point.
  url.MakeOwnCopy();
  EXPECT_STREQ(url.Path, covered.c_str());
}

// Boundary partner of the 33-part case: with exactly 32 parts nothing is cut, and the path ends
// with "p31" without a trailing separator.
TEST(URLSplitting, KeepsAll32PartsOfAPathOfExactly32) {
  std::string text = ManyParts(32);
  URLInfo url(text.c_str());
  EXPECT_EQ(url.PartCount, 32);
  EXPECT_EQ(PathText(url), text.substr(1));
}

// A native record only learns its type and whether it is absolute. PartCount and PathLen stay 0
// until ToVirtual rewrites the text, so code must check Native or IsSplit before relying on
// either.
TEST(URLSplitting, NativeTextIsNotSplit) {
  // The style has to be in place before the record is built, since the constructor already asks
  // the active style whether "d:\x\y" is absolute.
  ScopedPathStyle style(DriveLetterPathStyle());
  URLInfo url("d:\\x\\y", true);
  EXPECT_EQ(url.FSType, internal::kFSTypePlain);
  EXPECT_TRUE(url.Absolute);
  EXPECT_TRUE(url.Native);
  EXPECT_FALSE(url.IsSplit);
  EXPECT_EQ(url.PartCount, 0);
  EXPECT_EQ(url.PathLen, 0);
}

// Windows hosts take the drive-letter style, every other host the POSIX style.
#ifdef _WIN32
const internal::HostPathStyle& (*const kHostStyle)() = DriveLetterPathStyle;
// The style that is not this host's own, so that replacing the active style is visible on either
// kind of host.
const internal::HostPathStyle& (*const kOtherStyle)() = PosixPathStyle;
#else
const internal::HostPathStyle& (*const kHostStyle)() = PosixPathStyle;
const internal::HostPathStyle& (*const kOtherStyle)() = DriveLetterPathStyle;
#endif

// Styles are compared by address, so each style function must hand out the same object on every
// call. The inner scopes show that a replacement ends with its ScopedPathStyle and the host style
// is active again.
TEST(HostPathStyles, ThisHostUsesItsOwnStyleUnlessATestReplacesIt) {
  EXPECT_EQ(&internal::HostDefaultPathStyle(), &kHostStyle());
  EXPECT_EQ(&internal::ActivePathStyle(), &kHostStyle());
  {
    ScopedPathStyle style(kOtherStyle());
    EXPECT_EQ(&internal::ActivePathStyle(), &kOtherStyle());
  }
  EXPECT_EQ(&internal::ActivePathStyle(), &kHostStyle());
  {
    ScopedPathStyle style(DriveLetterPathStyle());
    EXPECT_EQ(internal::ActivePathStyle().NativeSeparator(), '\\');
  }
}

// One native text and whether the chosen style calls it absolute.
struct NativeAbsolutenessCase {
  bool DriveLetterStyle;
  const char* Text;
  bool ExpectedAbsolute;
};

class NativeAbsoluteness : public ::testing::TestWithParam<NativeAbsolutenessCase> {};

TEST_P(NativeAbsoluteness, FollowsTheHostStyle) {
  const NativeAbsolutenessCase& row = GetParam();
  ScopedPathStyle style(row.DriveLetterStyle ? DriveLetterPathStyle() : PosixPathStyle());
  URLInfo url(row.Text, true);
  EXPECT_EQ(url.Absolute, row.ExpectedAbsolute);
}

// In the drive-letter style a letter plus colon decides: "d:" is absolute without any separator,
// while "\x" names no drive and is not. In the POSIX style the leading '/' decides, so "d:/x" is
// relative there.
INSTANTIATE_TEST_SUITE_P(BothStyles, NativeAbsoluteness,
                         ::testing::Values(NativeAbsolutenessCase{true, "d:\\x", true},
                                           NativeAbsolutenessCase{true, "d:", true},
                                           NativeAbsolutenessCase{true, "\\x", false},
                                           NativeAbsolutenessCase{true, "d", false},
                                           NativeAbsolutenessCase{false, "/home/a", true},
                                           NativeAbsolutenessCase{false, "home/a", false},
                                           NativeAbsolutenessCase{false, "d:/x", false}));

// Force asks for conversion of a type that would otherwise be refused. On refusal ExpectedPath is
// the unchanged virtual path, which lacks the leading '/'.
struct ToNativeCase {
  bool DriveLetterStyle;
  const char* Text;
  bool Force;
  bool ExpectedNative;
  const char* ExpectedPath;  // the whole path text afterwards
};

class URLToNative : public ::testing::TestWithParam<ToNativeCase> {};

// The return value and the Native flag must agree, so a caller may test either one. After a
// refusal the record is still virtual and usable.
TEST_P(URLToNative, ConvertsOrRefuses) {
  const ToNativeCase& row = GetParam();
  ScopedPathStyle style(row.DriveLetterStyle ? DriveLetterPathStyle() : PosixPathStyle());
  URLInfo url(row.Text);
  EXPECT_EQ(url.ToNative(row.Force), row.ExpectedNative);
  EXPECT_EQ(url.Native, row.ExpectedNative);
  EXPECT_STREQ(url.Path, row.ExpectedPath);
  EXPECT_FALSE(url.Canonical);
}

INSTANTIATE_TEST_SUITE_P(DriveLetterStyle, URLToNative,
                         ::testing::Values(ToNativeCase{true, "/d/x/y", false, true, "d:\\x\\y"},
                                           ToNativeCase{true, "/d/", false, true, "d:\\"},
                                           ToNativeCase{true, "file:///d/games/x", false, true,
                                                        "d:\\games\\x"},
                                           ToNativeCase{true, "plain://data/sounds/a.wav", false,
                                                        true, "data\\sounds\\a.wav"},
                                           ToNativeCase{true, "/d", false, false, "d"},
                                           ToNativeCase{true, "/cd/x", false, false, "cd/x"},
                                           ToNativeCase{true, "/", false, false, ""},
                                           ToNativeCase{true, "pak:///d/x", false, false, "d/x"},
                                           ToNativeCase{true, "pak:///d/x", true, true, "d:\\x"},
                                           ToNativeCase{true, "virt://a/b", false, false, "a/b"}));

// Native POSIX text includes the root separator, so Path goes from "home/a/x" to "/home/a/x". No
// drive is needed here, which is why "/" and "/d" convert although the drive-letter style refuses
// them.
INSTANTIATE_TEST_SUITE_P(
    PosixStyle, URLToNative,
    ::testing::Values(ToNativeCase{false, "/home/a/x", false, true, "/home/a/x"},
                      ToNativeCase{false, "file:///home/a/", false, true, "/home/a/"},
                      ToNativeCase{false, "data/a.wav", false, true, "data/a.wav"},
                      ToNativeCase{false, "/", false, true, "/"},
                      ToNativeCase{false, "/d", false, true, "/d"},
                      ToNativeCase{false, "pak:///x", false, false, "x"},
                      ToNativeCase{false, "pak:///x", true, true, "/x"}));

// Comparing pointers, not characters, proves that the second conversion neither copies nor moves
// the text. The plain TEST can share the fixture's name because instantiated suites carry a
// prefix, such as PosixStyle/URLToNative.
TEST(URLToNative, LeavesAnAlreadyNativeRecordAlone) {
  ScopedPathStyle style(DriveLetterPathStyle());
  const char text[] = "d:\\x";
  URLInfo url(text, true);
  EXPECT_TRUE(url.ToNative(false));
  EXPECT_EQ(url.Path, text);
  EXPECT_TRUE(url.Borrowed);
}

// ExpectedPath leaves out the leading '/', which shows up only as ExpectedAbsolute.
struct ToVirtualCase {
  bool DriveLetterStyle;
  const char* NativeText;
  const char* ExpectedPath;
  bool ExpectedAbsolute;
  Parts ExpectedParts;
};

class URLToVirtual : public ::testing::TestWithParam<ToVirtualCase> {};

// Rewriting separators needs memory of its own, so the record stops borrowing even when the
// characters would be the same, as for "rel/x". The split happens here because a native record has
// no parts yet.
TEST_P(URLToVirtual, RewritesAndSplits) {
  const ToVirtualCase& row = GetParam();
  ScopedPathStyle style(row.DriveLetterStyle ? DriveLetterPathStyle() : PosixPathStyle());
  URLInfo url(row.NativeText, true);
  url.ToVirtual();
  EXPECT_FALSE(url.Native);
  EXPECT_FALSE(url.Borrowed);
  EXPECT_EQ(PathText(url), row.ExpectedPath);
  EXPECT_EQ(url.Absolute, row.ExpectedAbsolute);
  EXPECT_EQ(PartsOf(url), row.ExpectedParts);
}

// A drive becomes a lower-case first part, so "Z:\Tmp\x" gives "z/Tmp/x". A bare "d:" gains a
// separator and becomes "d/"; without it the result would be "/d", which ToNative refuses to turn
// back into a drive.
INSTANTIATE_TEST_SUITE_P(
    DriveLetterStyle, URLToVirtual,
    ::testing::Values(ToVirtualCase{true, "d:\\x\\y", "d/x/y", true, {"d", "x", "y"}},
                      ToVirtualCase{true, "d:\\", "d/", true, {"d"}},
                      ToVirtualCase{true, "d:", "d/", true, {"d"}},
                      // One drive in either case is one virtual path; the rest keeps its case.
                      ToVirtualCase{true, "Z:\\Tmp\\x", "z/Tmp/x", true, {"z", "Tmp", "x"}},
                      ToVirtualCase{true, "D:\\", "d/", true, {"d"}},
                      ToVirtualCase{true, "D:", "d/", true, {"d"}},
                      ToVirtualCase{true, "data\\a.wav", "data/a.wav", false, {"data", "a.wav"}}));

INSTANTIATE_TEST_SUITE_P(
    PosixStyle, URLToVirtual,
    ::testing::Values(ToVirtualCase{false, "/home/a/x", "home/a/x", true, {"home", "a", "x"}},
                      ToVirtualCase{false, "/", "", true, {}},
                      ToVirtualCase{false, "rel/x", "rel/x", false, {"rel", "x"}}));

// The pointer check shows that nothing was rewritten: Path still sits one character into the
// caller's text, just after the leading '/'.
TEST(URLToVirtual, IgnoresAVirtualRecord) {
  const char text[] = "/a/b";
  URLInfo url(text);
  url.ToVirtual();
  EXPECT_TRUE(url.Borrowed);
  EXPECT_EQ(url.Path, text + 1);
}

struct RoundTripCase {
  bool DriveLetterStyle;
  const char* Text;
};

class URLNativeRoundTrip : public ::testing::TestWithParam<RoundTripCase> {};

// Two records are built from one text because the conversions change the record in place; the
// untouched one supplies the expected values.
TEST_P(URLNativeRoundTrip, ComesBackToTheSameVirtualPath) {
  const RoundTripCase& row = GetParam();
  ScopedPathStyle style(row.DriveLetterStyle ? DriveLetterPathStyle() : PosixPathStyle());
  URLInfo original(row.Text);
  URLInfo converted(row.Text);
  ASSERT_TRUE(converted.ToNative(false));
  converted.ToVirtual();
  EXPECT_EQ(PathText(converted), PathText(original));
  EXPECT_EQ(PartsOf(converted), PartsOf(original));
  EXPECT_EQ(converted.Absolute, original.Absolute);
}

// The absolute drive-letter row uses a lower-case one-letter first part, the form in which a drive
// comes back from ToVirtual.
INSTANTIATE_TEST_SUITE_P(BothStyles, URLNativeRoundTrip,
                         ::testing::Values(RoundTripCase{true, "/d/games/data"},
                                           RoundTripCase{true, "games/data"},
                                           RoundTripCase{false, "/home/u/game"},
                                           RoundTripCase{false, "games/data"}));

// BaseText is always virtual, while NativeText says how Text is read. The result stays in the form
// of Text.
struct MakeAbsoluteCase {
  bool DriveLetterStyle;
  const char* BaseText;
  const char* Text;
  bool NativeText;
  const char* ExpectedPath;
};

class URLMakeAbsolute : public ::testing::TestWithParam<MakeAbsoluteCase> {};

// Joining allocates, so afterwards the record owns its text and Source is cleared; the caller's
// text may then go away.
TEST_P(URLMakeAbsolute, PrefixesTheBase) {
  const MakeAbsoluteCase& row = GetParam();
  ScopedPathStyle style(row.DriveLetterStyle ? DriveLetterPathStyle() : PosixPathStyle());
  URLInfo base(row.BaseText);
  URLInfo url(row.Text, row.NativeText);
  url.MakeAbsolute(base);
  EXPECT_TRUE(url.Absolute);
  EXPECT_FALSE(url.Borrowed);
  EXPECT_EQ(url.Source, nullptr);
  EXPECT_STREQ(url.Path, row.ExpectedPath);
}

// The base is converted to match a native record: "/d/games" with "x\y" gives "d:\games\x\y". A
// root base adds no second separator, so "/" with "x" is just "x". For virtual text the style
// plays no part, and "/games" needs no drive letter.
INSTANTIATE_TEST_SUITE_P(
    Cases, URLMakeAbsolute,
    ::testing::Values(MakeAbsoluteCase{false, "/games", "x/y", false, "games/x/y"},
                      MakeAbsoluteCase{false, "/", "x", false, "x"},
                      MakeAbsoluteCase{false, "/home/u", "x/y", true, "/home/u/x/y"},
                      MakeAbsoluteCase{true, "/d/games", "x\\y", true, "d:\\games\\x\\y"},
                      MakeAbsoluteCase{true, "/games", "x", false, "games/x"}));

TEST(URLMakeAbsolute, LeavesAnAbsoluteRecordAlone) {
  const char text[] = "/abs";
  URLInfo base("/games");
  URLInfo url(text);
  url.MakeAbsolute(base);
  EXPECT_TRUE(url.Borrowed);
  EXPECT_EQ(url.Path, text + 1);
}

// The old parts described "a/b" alone. They must be rebuilt after joining so that they include the
// base's parts and point into the new buffer.
TEST(URLMakeAbsolute, SplitsTheNewVirtualText) {
  URLInfo base("/games/level");
  URLInfo url("a/b");
  url.MakeAbsolute(base);
  EXPECT_EQ(PartsOf(url), (Parts{"games", "level", "a", "b"}));
}

// Without an argument the base is the current directory held by FileGlobalData, so the test
// changes it there and has ScopedCurrentDirectory put it back for later tests.
TEST(URLMakeAbsolute, UsesTheCurrentDirectory) {
  ScopedCurrentDirectory restore;
  TemporaryDirectory directory;
  ASSERT_TRUE(internal::FileGlobalData::Instance()->Chdir(directory.Path.c_str()));
  URLInfo url("x/y");
  url.MakeAbsolute();
  // Path starts after the root separator, so the '/' is added again before comparing with a full
  // path.
  EXPECT_EQ(std::string("/") + url.Path, directory.Join("x/y"));
}

struct CanonicalCase {
  const char* Text;
  const char* ExpectedText;  // the whole text, leading '/' included
  int ExpectedType;
};

class URLCanonicalize : public ::testing::TestWithParam<CanonicalCase> {};

// Buffer holds the whole text and Path begins one character later, hence the "+ 1" and "- 1":
// "/a/e" has PathLen 3. The reparsed record checks that the parts were rebuilt along with the
// text.
TEST_P(URLCanonicalize, ResolvesDotsAgainstTheBase) {
  const CanonicalCase& row = GetParam();
  URLInfo base("/games");
  URLInfo url(row.Text);
  url.Canonicalize(base);
  EXPECT_TRUE(url.Canonical);
  EXPECT_TRUE(url.Absolute);
  EXPECT_STREQ(url.Buffer, row.ExpectedText);
  EXPECT_STREQ(url.Path, row.ExpectedText + 1);
  EXPECT_EQ(url.PathLen, int(std::strlen(row.ExpectedText)) - 1);
  EXPECT_EQ(url.FSType, row.ExpectedType);
  URLInfo reparsed(row.ExpectedText);
  EXPECT_EQ(PartsOf(url), PartsOf(reparsed));
}

// A relative path is joined to "/games" before dots are resolved, so ".." yields "/". At the root
// ".." has nothing to remove and is dropped: "/../../x" becomes "/x". Doubled and trailing
// separators vanish. The type survives while the scheme is not written into the text, as the pak
// row shows.
INSTANTIATE_TEST_SUITE_P(
    Cases, URLCanonicalize,
    ::testing::Values(CanonicalCase{"/a/./b/../e", "/a/e", 3},
                      CanonicalCase{"x/../y", "/games/y", 3}, CanonicalCase{"/..", "/", 3},
                      CanonicalCase{"/a/b/../../e", "/e", 3}, CanonicalCase{"/../../x", "/x", 3},
                      CanonicalCase{"a//b/", "/games/a/b", 3}, CanonicalCase{"..", "/", 3},
                      CanonicalCase{"pak://a/./b", "/games/a/b", 2},
                      CanonicalCase{"/a/b/..", "/a", 3}));

// Dots are resolved on parts, which a native record lacks, so it is made virtual first:
// "d:\x\..\y" becomes "/d/x/../y" and then "/d/y". Being absolute, it takes nothing from the base.
TEST(URLCanonicalize, ConvertsANativeRecordFirst) {
  ScopedPathStyle style(DriveLetterPathStyle());
  URLInfo base("/games");
  URLInfo url("d:\\x\\..\\y", true);
  url.Canonicalize(base);
  EXPECT_STREQ(url.Buffer, "/d/y");
  EXPECT_FALSE(url.Native);
}

// The trailing separator in "a/b/" forces GetLastPart to cache a terminated copy. That copy
// belongs to the old text, so changing the text has to discard it.
TEST(URLCanonicalize, DropsACachedLastPart) {
  URLInfo base("/");
  URLInfo url("a/b/");
  EXPECT_STREQ(url.GetLastPart(), "b");
  url.Canonicalize(base);
  EXPECT_EQ(url.LastPart, nullptr);
  EXPECT_STREQ(url.GetLastPart(), "b");
}

struct EqualsCase {
  const char* First;
  const char* Second;
  bool Expected;
};

class URLEquals : public ::testing::TestWithParam<EqualsCase> {};

// Each pair is compared in both directions. Neither operand may be altered by the comparison,
// which the Canonical check confirms for the first.
TEST_P(URLEquals, ComparesCanonicalFormsAndTypes) {
  const EqualsCase& row = GetParam();
  URLInfo first(row.First);
  URLInfo second(row.Second);
  EXPECT_EQ(first.Equals(second), row.Expected);
  EXPECT_EQ(second.Equals(first), row.Expected);
  EXPECT_FALSE(first.Canonical) << "Equals works on copies";
}

INSTANTIATE_TEST_SUITE_P(
    Cases, URLEquals,
    ::testing::Values(EqualsCase{"file:///a/./b", "/a/b", true},
                      EqualsCase{"pak:///a/b", "/a/b", false}, EqualsCase{"/a/b/", "/a//b", true},
                      EqualsCase{"/a/../b", "/b", true}, EqualsCase{"/a/b", "/a/B", false},
                      EqualsCase{"/a/b", "/a/bc", false}, EqualsCase{"/a/b", "/a", false},
                      EqualsCase{"/", "/..", true}, EqualsCase{"virt:///x", "virt:///x/.", true}));

TEST(URLEquals, ResolvesRelativeRecordsAgainstTheCurrentDirectory) {
  ScopedCurrentDirectory restore;
  TemporaryDirectory directory;
  ASSERT_TRUE(internal::FileGlobalData::Instance()->Chdir(directory.Path.c_str()));
  std::string absolute = directory.Join("x");
  URLInfo relative("x");
  URLInfo full(absolute.c_str());
  EXPECT_TRUE(relative.Equals(full));
}

// Canonical describes one particular text, so Set must clear it. A stale flag would claim that
// "/a/./c" needs no more work, and the comparison with "/a/c" depends on its dot being resolved.
TEST(URLSet, ForgetsTheCanonicalFlagOfTheOldText) {
  URLInfo url("/a/./b");
  url.Canonicalize();
  ASSERT_TRUE(url.Canonical);
  url.Set("/a/./c");
  EXPECT_FALSE(url.Canonical);
  URLInfo other("/a/c");
  EXPECT_TRUE(url.Equals(other));
}

TEST(URLSet, TakesANullTextAsEmpty) {
  URLInfo url(nullptr);
  EXPECT_EQ(url.PartCount, 0);
  EXPECT_FALSE(url.Absolute);
  EXPECT_EQ(url.GetLastPart(), nullptr);
}

// PointsIntoText tells whether the result is the caller's own characters or a cached copy. It has
// no effect in rows whose Expected is null.
struct LastPartCase {
  bool DriveLetterStyle;
  const char* Text;
  bool NativeText;
  const char* Expected;  // null: no last part
  bool PointsIntoText;
};

class URLLastPart : public ::testing::TestWithParam<LastPartCase> {};

// The last part can be returned in place when the text ends right after it. Otherwise it would not
// be null-terminated, so a copy is kept in LastPart, and a second call must return the same
// pointer.
TEST_P(URLLastPart, ReturnsTheLastComponent) {
  const LastPartCase& row = GetParam();
  ScopedPathStyle style(row.DriveLetterStyle ? DriveLetterPathStyle() : PosixPathStyle());
  URLInfo url(row.Text, row.NativeText);
  const char* last = url.GetLastPart();
  if (!row.Expected) {
    EXPECT_EQ(last, nullptr);
    return;
  }
  ASSERT_NE(last, nullptr);
  EXPECT_STREQ(last, row.Expected);
  bool inText = last >= row.Text && last < row.Text + std::strlen(row.Text);
  EXPECT_EQ(inText, row.PointsIntoText);
  EXPECT_EQ(url.LastPart != nullptr, !row.PointsIntoText) << "copies are cached";
  EXPECT_EQ(url.GetLastPart(), last);
}

// Native records are covered too, although they have no parts: "d:\x\y" followed by two separators
// still gives "y", as a copy. Text made of separators alone has no last part.
INSTANTIATE_TEST_SUITE_P(Cases, URLLastPart,
                         ::testing::Values(LastPartCase{false, "a/b/", false, "b", false},
                                           LastPartCase{false, "a/b", false, "b", true},
                                           LastPartCase{false, "/", false, nullptr, false},
                                           LastPartCase{false, "", false, nullptr, false},
                                           LastPartCase{true, "d:\\x\\y", true, "y", true},
                                           LastPartCase{true, "d:\\x\\y\\\\", true, "y", false},
                                           LastPartCase{true, "abc", true, "abc", true},
                                           LastPartCase{true, "\\\\", true, nullptr, false},
                                           LastPartCase{false, "/home/a/", true, "a", false},
                                           LastPartCase{false, "/home/a", true, "a", true}));

// In the caller's text "p31" is followed by "/p32", so returning a pointer into it would read as
// "p31/p32". A path cut at 32 parts therefore needs the copy.
TEST(URLLastPart, CopiesThe32ndPartOfALongerPath) {
  std::string text = ManyParts(33);
  URLInfo url(text.c_str());
  EXPECT_STREQ(url.GetLastPart(), "p31");
}

struct DropLastCase {
  const char* Text;
  const char* ExpectedPath;
  Parts ExpectedParts;
};

class URLDropLast : public ::testing::TestWithParam<DropLastCase> {};

// Path is checked both as a C string and through PathLen, so the terminator and the length must
// move together. The cut needs writable text, which is why the record ends up owning it.
TEST_P(URLDropLast, CutsBeforeTheLastPart) {
  const DropLastCase& row = GetParam();
  URLInfo url(row.Text);
  url.DropLast();
  EXPECT_STREQ(url.Path, row.ExpectedPath);
  EXPECT_EQ(PathText(url), row.ExpectedPath);
  EXPECT_EQ(PartsOf(url), row.ExpectedParts);
  EXPECT_FALSE(url.Borrowed);
}

// The separator before the removed part stays: "a/b/e" becomes "a/b/", and a trailing separator
// goes with its part, so "a/b/" becomes "a/". With no parts, as for "/", the path stays empty but
// the record still takes its own copy.
INSTANTIATE_TEST_SUITE_P(Cases, URLDropLast,
                         ::testing::Values(DropLastCase{"a/b/e", "a/b/", {"a", "b"}},
                                           DropLastCase{"/a", "", {}},
                                           DropLastCase{"a/b/", "a/", {"a"}},
                                           DropLastCase{"pak:///data/x.wav", "data/", {"data"}},
                                           DropLastCase{"/", "", {}}));

TEST(URLDropLast, ReleasesTheCachedLastPart) {
  URLInfo url("a/b/c/");
  EXPECT_STREQ(url.GetLastPart(), "c");
  url.DropLast();
  EXPECT_STREQ(url.GetLastPart(), "b");
}

// Removal edits the part list alone, so Path and the parts deliberately disagree afterwards.
// Indexes outside the list, here 5 and -1 with two parts left, are ignored.
TEST(URLRemovePart, MovesLaterPartsDownAndKeepsTheText) {
  const char text[] = "a/b/c";
  URLInfo url(text);
  url.RemovePart(1);
  EXPECT_EQ(PartsOf(url), (Parts{"a", "c"}));
  EXPECT_STREQ(url.Path, "a/b/c");
  url.RemovePart(5);
  url.RemovePart(-1);
  EXPECT_EQ(PartsOf(url), (Parts{"a", "c"}));
}

TEST(URLMakeOwnCopy, StopsBorrowingTheCallersText) {
  char text[] = "/a/b";
  URLInfo url(text);
  url.MakeOwnCopy();
  EXPECT_FALSE(url.Borrowed);
  EXPECT_EQ(url.Source, nullptr);
  EXPECT_STREQ(url.Buffer, "/a/b");
  // Changing the caller's 'a' to 'z' would show up in the parts if they still pointed there
  // instead of into Buffer.
  text[1] = 'z';
  EXPECT_EQ(PartsOf(url), (Parts{"a", "b"}));
}

// The copy gets its own buffer, and its parts must point into that one. DropLast on the original
// afterwards would otherwise damage or shorten the copy.
TEST(URLCopyFrom, CopiesAnOwnedTextIndependently) {
  URLInfo original("/a/b/c");
  original.MakeOwnCopy();
  URLInfo copy;
  copy.CopyFrom(original);
  EXPECT_NE(copy.Buffer, original.Buffer);
  original.DropLast();
  EXPECT_EQ(PartsOf(copy), (Parts{"a", "b", "c"}));
  EXPECT_STREQ(copy.Path, "a/b/c");
  EXPECT_FALSE(copy.Fresh);
  EXPECT_FALSE(copy.Canonical);
}

// Copying a borrowed record copies the pointer, not the characters, so the caller's text must
// outlive both records.
TEST(URLCopyFrom, KeepsPointingIntoABorrowedText) {
  const char text[] = "pak://x/y";
  URLInfo original(text);
  URLInfo copy;
  copy.CopyFrom(original);
  EXPECT_TRUE(copy.Borrowed);
  EXPECT_EQ(copy.Path, original.Path);
  EXPECT_EQ(copy.FSType, 2);
  EXPECT_EQ(copy.PathLen, 3);
}

// The target already owns a buffer, and its parts point into it. After the copy nothing of
// "/old/text" may remain, neither as a part nor as a cached last part.
TEST(URLCopyFrom, ReplacesAPreviousOwnedText) {
  URLInfo target("/old/text");
  target.MakeOwnCopy();
  EXPECT_STREQ(target.GetLastPart(), "text");
  URLInfo source("/new");
  target.CopyFrom(source);
  EXPECT_EQ(target.LastPart, nullptr);
  EXPECT_EQ(PartsOf(target), (Parts{"new"}));
}

}  // namespace
}  // namespace testing
}  // namespace bw
