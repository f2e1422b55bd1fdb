// Located messages, the fatal kinds, and the exception family.
#include <gtest/gtest.h>

#include <csignal>
#include <cstring>
#include <string>

#include "brindlewick/foundation.h"
#include "foundation/Diagnostics.h"

namespace {

// Checks the exact text the diagnostic functions write to stderr, how the fatal ones end the
// process, and what the exception classes carry. The message tests share the location cells behind
// the _bw_db_ calls; these keep their values between calls, so a test that depends on a location
// sets or clears them first. CaptureWarning then runs one emitter with stderr redirected and
// returns its text for comparison. The fatal kinds run as death tests in a child process, while
// the exception tests throw through bw::internal::Throw and read the caught object back.
void ResetCells() {
  *_bw_db_lineno_loc() = 0;
  *_bw_db_func_loc() = nullptr;
  *_bw_db_file_loc() = nullptr;
}

// The emitter is a plain function pointer, so only lambdas without captures convert to it. It has
// to return normally: googletest allows one stderr capture at a time, and leaving before the
// capture is collected would break the next one.
std::string CaptureWarning(void (*emit)()) {
  testing::internal::CaptureStderr();
  emit();
  return testing::internal::GetCapturedStderr();
}

TEST(Diagnostics, MessageBeforeAnyLocationShowsNullCells) {
  ResetCells();
  std::string out = CaptureWarning([] { _bwWarning("plain"); });
  EXPECT_EQ(out, "\nWARNING:\t In function \"(null)\" at (null): 0 : plain\n");
}

TEST(Diagnostics, LocatedMessageHasExactHeaderAndKeepsCells) {
  *_bw_db_lineno_loc() = 42;
  *_bw_db_file_loc() = "game.cpp";
  *_bw_db_func_loc() = "Update";
  // The doubled percent sign comes out single, which shows that the text passes through the
  // formatter exactly once.
  std::string first = CaptureWarning([] { _bwDebug("value %d, %s, 100%%", 7, "x"); });
  EXPECT_EQ(first, "\nDEBUG:\t In function \"Update\" at game.cpp: 42 : value 7, x, 100%\n");
  // No cell is set again here, so the same header proves that the first message read the location
  // without clearing it.
  std::string second = CaptureWarning([] { _bwWarning("again"); });
  EXPECT_EQ(second, "\nWARNING:\t In function \"Update\" at game.cpp: 42 : again\n");
  // Leaves no location behind for later tests in this process.
  ResetCells();
}

TEST(Diagnostics, NullStringArgumentPrintsNull) {
  ResetCells();
  std::string out = CaptureWarning([] {
    // volatile: the point is a null reaching the formatter, which GCC would
    // otherwise flag at compile time.
    const char* volatile nothing = nullptr;
    _bwWarning("%s", nothing);
  });
  // Standard C leaves a null %s argument undefined, so the printed "(null)" is a requirement of
  // this test and not something printf guarantees.
  EXPECT_EQ(out, "\nWARNING:\t In function \"(null)\" at (null): 0 : (null)\n");
}

TEST(Diagnostics, StubPrintsNothing) {
  std::string out = CaptureWarning([] { _bwPrintfStyleStub("%s %d", "anything", 3); });
  EXPECT_EQ(out, "");
}

TEST(Diagnostics, LibraryWarningsFollowTheBuildSetting) {
  // Clearing first gives the silenced branch its meaning: a file cell that is still null
  // afterwards shows that the macro stored no location.
  ResetCells();
  std::string out = CaptureWarning([] { BW_WARNING("note %d", 1); });
#if BW_DIAGNOSTICS_ENABLED
  // Only fragments are compared, so the test does not depend on the function, file and line shown
  // in the header.
  EXPECT_NE(out.find("WARNING:\t In function"), std::string::npos);
  EXPECT_NE(out.find("note 1"), std::string::npos);
#else
  EXPECT_EQ(out, "");
  EXPECT_EQ(*_bw_db_file_loc(), nullptr);  // silenced: cells untouched
#endif
}

using DiagnosticsDeathTest = testing::Test;

// How abort ends the process: a signal on POSIX hosts, exit code 3 on Windows.
#ifdef _WIN32
const testing::ExitedWithCode kAborted(3);
#else
const testing::KilledBySignal kAborted(SIGABRT);
#endif

TEST_F(DiagnosticsDeathTest, ErrorKindsPrintThenAbort) {
  // The threadsafe style starts the test program afresh for each death test and runs this test
  // again up to the statement, instead of continuing in a bare fork.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(_bwError("boom %d", 1), kAborted, "ERROR:\t In function.*boom 1");
  EXPECT_EXIT(_bwFatalError("boom"), kAborted, "ERROR:\t In function.*boom");
  // The pattern is a regular expression, so the parentheses of the literal "(I)" must be escaped.
  EXPECT_EXIT(_bwInternalError("bad"), kAborted, "ERROR \\(I\\):\t.*bad");
}

TEST_F(DiagnosticsDeathTest, FatalErrorIsTheSameFunctionAsError) {
  // Equal addresses mean two names for one function; a wrapper that merely forwards to _bwError
  // would fail here.
  EXPECT_EQ(reinterpret_cast<void*>(&_bwFatalError), reinterpret_cast<void*>(&_bwError));
}

TEST_F(DiagnosticsDeathTest, OutOfMemorySiteNamesUnknownFunction) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The caller passes a line and a file but no function, hence the fixed function name in the
  // expected header.
  EXPECT_EXIT(bw::internal::FatalOutOfMemory(12, "state.cpp"), kAborted,
              "ERROR:\t In function \"Unknown Function\" at state.cpp: 12 : Out of Memory");
}

TEST(Exceptions, DefaultConstructedHasEmptyDescription) {
  // EXPECT_STREQ tells a null pointer from an empty string, so the text fields must point at real
  // empty strings.
  EUnavailable unavailable;
  EXPECT_STREQ(unavailable.Description, "");
  EXPECT_STREQ(unavailable.Message, "");
  EXPECT_EQ(unavailable.SourceLine, 0);
}

// The temporary is destroyed on return, so Description must point at storage that outlives the
// object, as a string literal does.
template <class E>
const char* DescriptionOf() {
  return E("f", "m", "file", 1).Description;
}

TEST(Exceptions, EachClassCarriesItsDescription) {
  EXPECT_STREQ(DescriptionOf<EMethodFailure>(), "Method failed");
  EXPECT_STREQ(DescriptionOf<EAccessFailure>(), "Attempt to access resource failed");
  EXPECT_STREQ(DescriptionOf<ENullPointer>(), "Null pointer encountered.");
  EXPECT_STREQ(DescriptionOf<EUnavailable>(), "Service unavailable");
  EXPECT_STREQ(DescriptionOf<EInvalidParameter>(), "One parameter had an invalid value");
  EXPECT_STREQ(DescriptionOf<EConstructionFailed>(),
               "An error occured during object initialization");
  EXPECT_STREQ(DescriptionOf<EUnsupportedEnvironment>(),
               "This environment is not supported (yet). Pleasesend the maintainers a note "
               "about this incident");
  EXPECT_STREQ(DescriptionOf<EUnsupported>(), "File format / feature / operation not supported");
  EXPECT_STREQ(DescriptionOf<EInvalidData>(), "The data currently processed is invalid");
}

TEST(Exceptions, ThrownInvalidDataIsCaughtAsBase) {
  try {
    bw::internal::Throw<EInvalidData>("bad chunk");
    FAIL() << "nothing thrown";
  } catch (Exception& caught) {
    EXPECT_STREQ(caught.Description, "The data currently processed is invalid");
    EXPECT_STREQ(caught.Message, "bad chunk");
    // Throw receives only a message, so the three location fields hold their fallbacks: a fixed
    // name, an empty string and 0.
    EXPECT_STREQ(caught.FunctionName, "Unknown Function");
    EXPECT_STREQ(caught.SourceFile, "");
    EXPECT_EQ(caught.SourceLine, 0);
  }
}

TEST(Exceptions, RunTimeMessageOutlivesItsSourceString) {
  try {
    std::string path = "/tmp/missing.wav";
    // Both path and the joined temporary are destroyed before the handler runs, so the message
    // must have storage of its own.
    bw::internal::Throw<EAccessFailure>("Error opening " + path);
  } catch (Exception& caught) {
    // Other throws while the first is being handled must not overwrite it.
    for (int i = 0; i < 8; ++i) {
      try {
        bw::internal::Throw<EInvalidData>(std::string("nested ") + std::to_string(i));
      } catch (Exception&) {
      }
    }
    EXPECT_STREQ(caught.Message, "Error opening /tmp/missing.wav");
  }
}

// A kept copy of an exception still reads its own message after many later
// throws on the same thread: short messages (held inside a string) and long
// ones (on the heap) alike.
class ExceptionMessages : public ::testing::TestWithParam<std::string> {};

TEST_P(ExceptionMessages, StayValidWhileTheExceptionLives) {
  EAccessFailure kept;
  try {
    bw::internal::Throw<EAccessFailure>(GetParam());
  } catch (const EAccessFailure& caught) {
    // The caught object dies at the end of this handler; from here on only the copy can keep the
    // message alive.
    kept = caught;
  }
  for (int i = 0; i < 100; ++i) {
    try {
      // The lengths run from 7 characters (i = 0) to 47 (i = 39), so that storage released too
      // early, inside a string or on the heap, is likely to be overwritten.
      bw::internal::Throw<EInvalidData>("later " + std::to_string(i) + std::string(i % 40, 'x'));
    } catch (const Exception&) {
    }
  }
  EXPECT_EQ(std::string(kept.Message), GetParam());
  const EAccessFailure copy = kept;
  // Replacing the source of the copy checks that copy does not depend on kept for its message.
  kept = EAccessFailure();
  EXPECT_EQ(std::string(copy.Message), GetParam());
}

// The messages are 15 and 218 characters long; 15 is the most that libstdc++ holds inside the
// string itself.
INSTANTIATE_TEST_SUITE_P(ShortAndLong, ExceptionMessages,
                         ::testing::Values(std::string("Error opening a"),
                                           "Error opening " + std::string(200, 'p') + ".wav"));

TEST(Factories, FactoryCreatesTheConcreteClass) {
  struct Base {
    virtual ~Base() = default;
    virtual int Kind() { return 0; }
  };
  struct Derived : Base {
    int Kind() override { return 7; }
  };
  Factory<Base, Derived> factory;
  // Creation goes through the abstract interface, and Kind tells the classes apart: 7 for Derived,
  // 0 for Base.
  AbstractFactory<Base>& abstract = factory;
  Base* made = abstract.CreateObject();
  ASSERT_NE(made, nullptr);
  EXPECT_EQ(made->Kind(), 7);
  delete made;
}

}  // namespace
