// Audio::Create and its registry: backend -1 gives a working DirectSound
// output whatever the ignored arguments say, an unknown number gives null
// without trying anything, a failing backend is tried by the lookup and again
// by the walk, and the registry is filled once.
#include <gtest/gtest.h>

#include <cctype>
#include <cstdio>
#include <fstream>
#include <memory>
#include <new>
#include <string>

#include "DsoundTestSupport.h"
#include "audio/BackendRegistry.h"
#include "brindlewick/audio.h"
#include "foundation/Diagnostics.h"

namespace bw {
namespace internal {
namespace {

using dsoundtest::GeneratedSample;
using dsoundtest::ScopedSinkSetting;

// Checks how an audio output is chosen from a map of numbered factories, at two levels. The walk
// tests pass CreateFromBackends a small registry of their own, whose factories count their calls
// and succeed or fail on demand, so the order and number of attempts can be seen. The creation
// tests go through Audio::Create and the shared registry with its real DirectSound factory. There
// the sink setting decides whether construction succeeds, so it is put in place before the output
// is created.
enum class Behaviour { Succeed, ThrowConstructionFailure, ThrowBadAlloc, ReturnNull };

class CountingFactory : public AbstractFactory<Audio> {
 public:
  explicit CountingFactory(Behaviour behaviour) : behaviour(behaviour) {}
  Audio* CreateObject() override {
    // Counted before the outcome is decided, so an attempt that throws is counted too.
    ++calls;
    switch (behaviour) {
      case Behaviour::Succeed:
        return new DirectSound();
      case Behaviour::ThrowConstructionFailure:
        Throw<EConstructionFailed>("Can't create DirectSound object");
      case Behaviour::ThrowBadAlloc:
        throw std::bad_alloc();
      case Behaviour::ReturnNull:
        return nullptr;
    }
    // Reached only if the value is none of the four enumerators, as no case leaves the switch by a
    // break.
    return nullptr;
  }
  int calls = 0;

 private:
  Behaviour behaviour;
};

// One registry of two factories under keys 0 and 1, the number asked for, and the calls each
// factory must then have seen. Backend -1 asks for no particular one.
struct WalkCase {
  const char* name;
  Behaviour first;
  Behaviour second;
  int backend;
  int firstCalls;
  int secondCalls;
  bool created;
};

// The printed text also becomes part of the test's name through PrintToStringParamName, so names
// must be unique and made of letters, digits or underscores.
void PrintTo(const WalkCase& row, std::ostream* out) { *out << row.name; }

class BackendWalkTest : public ::testing::TestWithParam<WalkCase> {};

TEST_P(BackendWalkTest, TriesTheChosenBackendThenWalksInKeyOrder) {
  ScopedSinkSetting setting("null");
  const WalkCase& row = GetParam();
  CountingFactory first(row.first);
  CountingFactory second(row.second);
  const BackendMap registry = {{0, &first}, {1, &second}};
  // Declared last, the output is destroyed first, while the sink setting and the factories are
  // still in place.
  std::unique_ptr<Audio> audio(CreateFromBackends(registry, row.backend));
  EXPECT_EQ(audio != nullptr, row.created);
  EXPECT_EQ(first.calls, row.firstCalls);
  EXPECT_EQ(second.calls, row.secondCalls);
}

// Only a throwing choice leads on to the walk. With backend 1 throwing, the walk starts at key 0
// and succeeds there: one call each. With backend 0 throwing, the walk tries it again before key
// 1: two calls and one. A chosen backend that returns null ends the search, although key 0 would
// have worked.
INSTANTIATE_TEST_SUITE_P(
    Registries, BackendWalkTest,
    ::testing::Values(
        WalkCase{"FirstThatWorks", Behaviour::Succeed, Behaviour::Succeed, -1, 1, 0, true},
        WalkCase{"SkipsAThrowingBackend", Behaviour::ThrowConstructionFailure, Behaviour::Succeed,
                 -1, 1, 1, true},
        WalkCase{"SkipsANullBackend", Behaviour::ReturnNull, Behaviour::Succeed, -1, 1, 1, true},
        WalkCase{"ChosenBackendAlone", Behaviour::Succeed, Behaviour::Succeed, 1, 0, 1, true},
        WalkCase{"ChosenNullIsTheAnswer", Behaviour::Succeed, Behaviour::ReturnNull, 1, 0, 1,
                 false},
        WalkCase{"ChosenThrowingFallsBackToTheWalk", Behaviour::Succeed,
                 Behaviour::ThrowConstructionFailure, 1, 1, 1, true},
        WalkCase{"ThrowingChosenIsTriedTwice", Behaviour::ThrowConstructionFailure,
                 Behaviour::ThrowConstructionFailure, 0, 2, 1, false},
        WalkCase{"UnknownNumberTriesNothing", Behaviour::Succeed, Behaviour::Succeed, 5, 0, 0,
                 false},
        WalkCase{"NoneWorks", Behaviour::ReturnNull, Behaviour::ThrowConstructionFailure, -1, 1, 1,
                 false}),
    ::testing::PrintToStringParamName());

// The walk passes over construction failures, but running out of memory must reach the caller
// instead of looking like a backend that is not available.
TEST(BackendWalkTest, LetsExceptionsOutsideTheFamilyPass) {
  CountingFactory failing(Behaviour::ThrowBadAlloc);
  const BackendMap registry = {{0, &failing}};
  EXPECT_THROW(CreateFromBackends(registry, -1), std::bad_alloc);
}

TEST(AudioCreateTest, GivesADirectSoundOutputAtItsDefaultFormatForBackendMinusOne) {
  ScopedSinkSetting setting("null");
  std::unique_ptr<Audio> audio(Audio::Create(-1, 8000, 8, false));
  ASSERT_NE(audio, nullptr);
  auto* directSound = dynamic_cast<DirectSound*>(audio.get());
  ASSERT_NE(directSound, nullptr);
  // The rate of 8000 asked for above has no effect. The sample played next has yet another rate,
  // 22050, and must still be accepted.
  EXPECT_EQ(audio->GetPlaybackRate(), 44100);
  GeneratedSample sample;
  sample.SetMono16(dsoundtest::Sine16(441, 22050, 441, 8000), 22050);
  EXPECT_EQ(audio->Play(sample), Audio::Ok);
}

TEST(AudioCreateTest, GivesANewObjectEachTime) {
  ScopedSinkSetting setting("null");
  std::unique_ptr<Audio> first(Audio::Create(0, 0, 0, false));
  std::unique_ptr<Audio> second(Audio::Create(0, 0, 0, false));
  ASSERT_NE(first, nullptr);
  ASSERT_NE(second, nullptr);
  // Both objects are alive here, so equal addresses could only mean a shared output.
  EXPECT_NE(first.get(), second.get());
}

TEST(AudioCreateTest, GivesNullForABackendNumberWithoutEntry) {
  ScopedSinkSetting setting("null");
  EXPECT_EQ(Audio::Create(5, 44100, 16, true), nullptr);
  // Of the negative numbers tried here, only -1 stands for any backend; -2 is an unknown number
  // like 5.
  EXPECT_EQ(Audio::Create(-2, 44100, 16, true), nullptr);
}

TEST(AudioCreateTest, TriesNoBackendForANumberWithoutEntry) {
  // Constructing the DirectSound output opens the WAV sink, creating the file.
  const std::string path = dsoundtest::TemporaryPath("untried.wav");
  // A file left by an earlier run would make the check for its absence fail.
  std::remove(path.c_str());
  ScopedSinkSetting setting(("wav:" + path).c_str());
  EXPECT_EQ(Audio::Create(5, 44100, 16, true), nullptr);
  EXPECT_FALSE(std::ifstream(path).good());
  // The counterpart: the same setting with a known number does create the file, which proves that
  // its absence above came from no backend being tried.
  std::unique_ptr<Audio> tried(Audio::Create(0, 44100, 16, true));
  ASSERT_NE(tried, nullptr);
  EXPECT_TRUE(std::ifstream(path).good());
  // The output goes before its file is removed, so the file is not deleted under a live sink.
  tried.reset();
  std::remove(path.c_str());
}

TEST(AudioCreateTest, GivesNullWhenTheDirectSoundObjectCannotBeCreated) {
  // The directory does not exist, so the WAV file cannot be opened. The failure comes back as
  // null, not as an exception, both for the chosen backend and for the walk.
  ScopedSinkSetting setting("wav:/nonexistent-directory/for/sure/out.wav");
  EXPECT_EQ(Audio::Create(0, 44100, 16, true), nullptr);
  EXPECT_EQ(Audio::Create(-1, 44100, 16, true), nullptr);
}

// BW_AUDIO_SINK takes alsa, alsa:PCM, wav:PATH and null; anything else is
// refused, not taken for the name of a file to fill with frames.
class AudioCreateRefusesSetting : public ::testing::TestWithParam<const char*> {};

TEST_P(AudioCreateRefusesSetting, WithNullAndWithoutWritingAFile) {
  const std::string value = GetParam();
  // A value with a slash is swapped for a path in the temporary place, where a file written by
  // mistake does no harm. The other values are looked for as file names in the working directory.
  const bool isPath = value.find('/') != std::string::npos;
  const std::string setting = isPath ? dsoundtest::TemporaryPath("raw.out") : value;
  std::remove(setting.c_str());
  ScopedSinkSetting scoped(setting.c_str());
  EXPECT_EQ(Audio::Create(-1, 44100, 16, true), nullptr);
  EXPECT_FALSE(std::ifstream(setting).good());
}

// The upper-case NULL is refused although null is a sink: the setting is matched by case. Test
// names may not hold colons or slashes, so these are dropped, and the index keeps names distinct:
// "wav:" becomes Value1_wav.
INSTANTIATE_TEST_SUITE_P(NotASink, AudioCreateRefusesSetting,
                         ::testing::Values("nosuch", "wav:", "alsa:", "fd:1", "NULL", "/path"),
                         [](const ::testing::TestParamInfo<const char*>& info) {
                           std::string name;
                           for (const char* c = info.param; *c; ++c) {
                             // The cast is needed because isalnum is undefined for negative
                             // values, which a plain char may have.
                             if (std::isalnum(static_cast<unsigned char>(*c))) name += *c;
                           }
                           return "Value" + std::to_string(info.index) + "_" + name;
                         });

TEST(AudioCreateTest, FillsTheRegistryOnceWithTheDirectSoundFactory) {
  ScopedSinkSetting setting("null");
  // The first creation makes sure the registry is filled before it is looked at; the output itself
  // is not needed.
  delete Audio::Create(-1, 0, 0, false);
  const BackendMap& registry = AudioRegistry();
  ASSERT_EQ(registry.size(), 1u);
  ASSERT_EQ(registry.begin()->first, 0);
  AbstractFactory<Audio>* const factory = registry.begin()->second;
  using DirectSoundFactory = Factory<Audio, DirectSound>;
  EXPECT_NE(dynamic_cast<DirectSoundFactory*>(factory), nullptr);
  delete Audio::Create(0, 0, 0, false);
  // Looking up a missing number must not insert an entry, as the map's index operator would; the
  // size check below would show it.
  EXPECT_EQ(Audio::Create(3, 0, 0, false), nullptr);
  EXPECT_EQ(&AudioRegistry(), &registry);
  EXPECT_EQ(registry.size(), 1u);
  EXPECT_EQ(registry.begin()->second, factory);
}

}  // namespace
}  // namespace internal
}  // namespace bw
