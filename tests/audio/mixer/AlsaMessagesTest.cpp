// The ALSA sink silences ALSA's own messages while it opens a PCM by swapping
// the process-wide error handler: opens from several threads at once must
// leave the handler the game installed in place, and ALSA's complaints during
// the opens must not reach it. Built only with ALSA.
#include <alsa/asoundlib.h>
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "platform/sinks/Sink.h"

namespace bw {
namespace testing {
namespace {

std::atomic<int> gameMessages{0};

void GameHandler(const char*, int, const char*, int, const char*, ...) {
  gameMessages.fetch_add(1);
}

TEST(AlsaMessages, ConcurrentOpensKeepTheGamesHandler) {
  if (!sinks::SinkAvailable("alsa")) GTEST_SKIP() << "built without ALSA";
  snd_lib_error_set_handler(GameHandler);
  gameMessages.store(0);
  std::vector<std::thread> openers;
  for (int thread = 0; thread < 8; ++thread) {
    openers.emplace_back([thread] {
      sinks::SinkFormat format;
      for (int open = 0; open < 25; ++open) {
        // An unknown PCM makes ALSA complain; the null one opens.
        const char* name = (thread + open) % 2 == 0 ? "alsa:no-such-pcm-here" : "alsa:null";
        sinks::SinkOpenResult opened = sinks::OpenSink(name, format);
        if (opened.sink) opened.sink->Close();
      }
    });
  }
  for (std::thread& opener : openers) opener.join();
  EXPECT_TRUE(snd_lib_error == GameHandler);
  EXPECT_EQ(gameMessages.load(), 0);
  snd_lib_error_set_handler(nullptr);
}

}  // namespace
}  // namespace testing
}  // namespace bw
