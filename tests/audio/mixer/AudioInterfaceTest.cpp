// The Audio interface and Channel handles: numbering of new channels, the
// forwarding of every Channel member with the channel's own number, the order
// and early stop of SetLocation, Wait's call sequence, and Record.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <ostream>
#include <string>

#include "MixerTestSupport.h"

namespace bw {
namespace testing {
namespace {

using internal::Audio;
using internal::Channel;
using ::testing::InSequence;
using ::testing::Return;

// Puts a mocked output beneath real Channel handles and the real code of the Audio base class,
// then checks which calls arrive. Expectations are set on MockAudio first, then a Channel or the
// base class is called, and GoogleMock verifies the calls at the latest when the mock is
// destroyed. Members that are not mocked, such as Wait and Record, run their own code and reach
// the mock through the virtual members they call. A table of ForwardCase rows covers the
// forwarding members with one shared test body.
class MockAudio : public Audio {
 public:
  MOCK_METHOD(Result, Play, (internal::Sample&), (override));
  MOCK_METHOD(int, AllocateVoice, (const internal::Sample&, int), (override));
  MOCK_METHOD(int, VoicesAllocated, (), (const, override));
  MOCK_METHOD(Channel*, AllocateChannel, (), (override));
  MOCK_METHOD(void, DeleteChannel, (Channel*&), (override));
  // Runs the base class's implementation instead of a mock, so that its calls to SetX, SetY and
  // SetZ land on the mocked members and can be checked.
  Result SetLocation(int x, int y, int z, int channel) override {
    return Audio::SetLocation(x, y, z, channel);
  }
  MOCK_METHOD(Result, SetX, (int, int), (override));
  MOCK_METHOD(Result, SetY, (int, int), (override));
  MOCK_METHOD(Result, SetZ, (int, int), (override));
  MOCK_METHOD(int, GetX, (int), (override));
  MOCK_METHOD(int, GetY, (int), (override));
  MOCK_METHOD(int, GetZ, (int), (override));
  MOCK_METHOD(Result, SetVolume, (int, int), (override));
  MOCK_METHOD(int, GetVolume, (int), (override));
  MOCK_METHOD(Result, SetVelocity, (int, int), (override));
  MOCK_METHOD(int, GetVelocity, (int), (override));
  MOCK_METHOD(Result, SetFrequency, (int, int), (override));
  MOCK_METHOD(int, GetFrequency, (int), (override));
  MOCK_METHOD(Result, SetPosition, (unsigned long, int), (override));
  MOCK_METHOD(unsigned long, GetPosition, (int), (override));
  MOCK_METHOD(Result, SetVoice, (int, int), (override));
  MOCK_METHOD(int, GetVoice, (int), (override));
  MOCK_METHOD(int, NextChannel, (), (override));
  MOCK_METHOD(void, Start, (int), (override));
  MOCK_METHOD(void, Stop, (int), (override));
  MOCK_METHOD(long, GetPlaybackRate, (), (override));
  MOCK_METHOD(void, SetTimeout, (long), (override));
  MOCK_METHOD(void, StartTimeout, (), (override));
  MOCK_METHOD(void, StopTimeout, (), (override));
  MOCK_METHOD(void, WaitForTimeout, (), (override));
};

TEST(ChannelHandle, MinusOneTakesItsNumberFromNextChannel) {
  MockAudio audio;
  // Must be set before the Channel is made, because the constructor is what asks for the number.
  EXPECT_CALL(audio, NextChannel()).WillOnce(Return(4));
  Channel channel(audio, -1);
  EXPECT_EQ(channel.GetID(), 4);
}

TEST(ChannelHandle, GivenNumberIsKeptWithoutAsking) {
  MockAudio audio;
  // Without this expectation a stray call would only give a warning about an uninteresting call;
  // Times(0) makes it a failure.
  EXPECT_CALL(audio, NextChannel()).Times(0);
  Channel channel(audio, 7);
  EXPECT_EQ(channel.GetID(), 7);
}

// Each row calls one Channel member and expects the same call on the output
// with the channel's number (7) appended, and the result passed back.
struct ForwardCase {
  // Becomes part of the test's name through PrintTo, so it must be unique in the table and hold
  // only letters, digits and underscores.
  std::string name;
  // Sets the expected call on the mock; it has to run before call does.
  std::function<void(MockAudio&)> expect;
  // Results of different types are widened to long so that one signature serves the whole table.
  // The braces in long{...} reject a narrowing conversion, which is why the unsigned GetPosition
  // result needs a cast instead.
  std::function<long(Channel&)> call;
  long expected;
};

// Writes the bare name, without quotes or further text, because PrintToStringParamName uses this
// output as the test name's suffix.
void PrintTo(const ForwardCase& row, std::ostream* out) { *out << row.name; }

class ChannelForwards : public ::testing::TestWithParam<ForwardCase> {};

TEST_P(ChannelForwards, ToTheOutputWithItsOwnNumberLast) {
  MockAudio audio;
  GetParam().expect(audio);
  // Declared after the mock, so it is destroyed first and never outlives the output it refers to.
  Channel channel(audio, 7);
  EXPECT_EQ(GetParam().call(channel), GetParam().expected);
}

// No row passes 7 as its own argument, so a setter that swapped value and channel number would not
// match its expectation. The results include Ok, Failed and Unsupported, so a member that answered
// Ok regardless would fail some rows.
const ForwardCase kForwardCases[] = {
    {"SetVolume",
     [](MockAudio& a) { EXPECT_CALL(a, SetVolume(90, 7)).WillOnce(Return(Audio::Unsupported)); },
     [](Channel& c) { return long{c.SetVolume(90)}; }, Audio::Unsupported},
    {"GetVolume", [](MockAudio& a) { EXPECT_CALL(a, GetVolume(7)).WillOnce(Return(33)); },
     [](Channel& c) { return long{c.GetVolume()}; }, 33},
    {"SetVelocity",
     [](MockAudio& a) { EXPECT_CALL(a, SetVelocity(5, 7)).WillOnce(Return(Audio::Failed)); },
     [](Channel& c) { return long{c.SetVelocity(5)}; }, Audio::Failed},
    {"GetVelocity", [](MockAudio& a) { EXPECT_CALL(a, GetVelocity(7)).WillOnce(Return(-3)); },
     [](Channel& c) { return long{c.GetVelocity()}; }, -3},
    {"SetFrequency",
     [](MockAudio& a) { EXPECT_CALL(a, SetFrequency(22050, 7)).WillOnce(Return(Audio::Ok)); },
     [](Channel& c) { return long{c.SetFrequency(22050)}; }, Audio::Ok},
    {"GetFrequency", [](MockAudio& a) { EXPECT_CALL(a, GetFrequency(7)).WillOnce(Return(8000)); },
     [](Channel& c) { return long{c.GetFrequency()}; }, 8000},
    {"SetPosition",
     [](MockAudio& a) { EXPECT_CALL(a, SetPosition(123ul, 7)).WillOnce(Return(Audio::Failed)); },
     [](Channel& c) { return long{c.SetPosition(123)}; }, Audio::Failed},
    {"GetPosition", [](MockAudio& a) { EXPECT_CALL(a, GetPosition(7)).WillOnce(Return(456ul)); },
     [](Channel& c) { return static_cast<long>(c.GetPosition()); }, 456},
    {"SetVoice", [](MockAudio& a) { EXPECT_CALL(a, SetVoice(2, 7)).WillOnce(Return(Audio::Ok)); },
     [](Channel& c) { return long{c.SetVoice(2)}; }, Audio::Ok},
    {"GetVoice", [](MockAudio& a) { EXPECT_CALL(a, GetVoice(7)).WillOnce(Return(-1)); },
     [](Channel& c) { return long{c.GetVoice()}; }, -1},
    {"Start", [](MockAudio& a) { EXPECT_CALL(a, Start(7)); },
     [](Channel& c) {
       // Start gives no result to compare, so the row answers a fixed 0 and the real check is the
       // expected call on the mock. Stop below works the same way.
       c.Start();
       return 0L;
     },
     0},
    {"Stop", [](MockAudio& a) { EXPECT_CALL(a, Stop(7)); },
     [](Channel& c) {
       c.Stop();
       return 0L;
     },
     0},
    {"SetX", [](MockAudio& a) { EXPECT_CALL(a, SetX(-5, 7)).WillOnce(Return(Audio::Unsupported)); },
     [](Channel& c) { return long{c.SetX(-5)}; }, Audio::Unsupported},
    {"SetY", [](MockAudio& a) { EXPECT_CALL(a, SetY(6, 7)).WillOnce(Return(Audio::Failed)); },
     [](Channel& c) { return long{c.SetY(6)}; }, Audio::Failed},
    {"SetZ", [](MockAudio& a) { EXPECT_CALL(a, SetZ(8, 7)).WillOnce(Return(Audio::Ok)); },
     [](Channel& c) { return long{c.SetZ(8)}; }, Audio::Ok},
    {"GetX", [](MockAudio& a) { EXPECT_CALL(a, GetX(7)).WillOnce(Return(11)); },
     [](Channel& c) { return long{c.GetX()}; }, 11},
    {"GetY", [](MockAudio& a) { EXPECT_CALL(a, GetY(7)).WillOnce(Return(12)); },
     [](Channel& c) { return long{c.GetY()}; }, 12},
    {"GetZ", [](MockAudio& a) { EXPECT_CALL(a, GetZ(7)).WillOnce(Return(13)); },
     [](Channel& c) { return long{c.GetZ()}; }, 13},
};

// Each row appears under its own name, for example
// Members/ChannelForwards.ToTheOutputWithItsOwnNumberLast/SetVolume, so a single member can be
// picked with a filter.
INSTANTIATE_TEST_SUITE_P(Members, ChannelForwards, ::testing::ValuesIn(kForwardCases),
                         ::testing::PrintToStringParamName());

TEST(SetLocation, CallsXYZInOrderAndAnswersZ) {
  MockAudio audio;
  {
    // Expectations created while this object lives must be met in the order written. The order
    // still holds after the block closes, when the calls are made.
    InSequence order;
    EXPECT_CALL(audio, SetX(1, 3)).WillOnce(Return(Audio::Ok));
    EXPECT_CALL(audio, SetY(2, 3)).WillOnce(Return(Audio::Ok));
    EXPECT_CALL(audio, SetZ(-4, 3)).WillOnce(Return(Audio::Failed));
  }
  Channel channel(audio, 3);
  // X and Y answer Ok so that the chain reaches Z, whose Failed can then only come from the last
  // call.
  EXPECT_EQ(channel.SetLocation(1, 2, -4), Audio::Failed);
}

TEST(SetLocation, StopsAtTheFirstResultThatIsNotOk) {
  MockAudio audio;
  EXPECT_CALL(audio, SetX(1, 3)).WillOnce(Return(Audio::Unsupported));
  // Naming the member without arguments matches a call with any values, so any attempt to go on to
  // Y or Z fails the test.
  EXPECT_CALL(audio, SetY).Times(0);
  EXPECT_CALL(audio, SetZ).Times(0);
  // Called on the output directly, with the channel number as the last argument; the third 3 is z
  // and the fourth the channel.
  EXPECT_EQ(audio.SetLocation(1, 2, 3, 3), Audio::Unsupported);
}

TEST(SetLocation, StopsAfterAFailedY) {
  MockAudio audio;
  EXPECT_CALL(audio, SetX(1, 3)).WillOnce(Return(Audio::Ok));
  EXPECT_CALL(audio, SetY(2, 3)).WillOnce(Return(Audio::Failed));
  EXPECT_CALL(audio, SetZ).Times(0);
  EXPECT_EQ(audio.SetLocation(1, 2, 3, 3), Audio::Failed);
}

TEST(AudioWait, SetsStartsWaitsAndStopsInThisOrder) {
  MockAudio audio;
  {
    // The order matters as much as the calls: the length is set before the timer starts, and the
    // timer is stopped only after the wait has returned.
    InSequence order;
    EXPECT_CALL(audio, SetTimeout(25));
    EXPECT_CALL(audio, StartTimeout());
    EXPECT_CALL(audio, WaitForTimeout());
    EXPECT_CALL(audio, StopTimeout());
  }
  audio.Wait(25);
}

TEST(AudioRecord, AnswersUnsupportedAndLeavesTheSampleAlone) {
  MemorySample sample = MemorySample::EightBit({1, 2, 3}, 8000);
  MockAudio audio;
  // Record is not mocked, so this reaches the implementation MockAudio inherits; the AudioToFile
  // below must give the same answer.
  EXPECT_EQ(audio.Record(sample), Audio::Unsupported);
  internal::AudioToFile mixer(false);
  EXPECT_EQ(mixer.Record(sample), Audio::Unsupported);
  // An assertion that ends the test, since the reads at index 0 and 2 below need all three values
  // to be present.
  ASSERT_EQ(sample.GetLength(), 3u);
  EXPECT_EQ(sample.GetData0()[0], 1);
  EXPECT_EQ(sample.GetData0()[2], 3);
  EXPECT_EQ(sample.GetFrequency(), 8000);
}

}  // namespace
}  // namespace testing
}  // namespace bw
