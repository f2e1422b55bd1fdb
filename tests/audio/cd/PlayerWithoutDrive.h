// What every CD test program checks of a player whose drive never opened,
// whichever drive layer is beneath it. Kept apart from CdTestSupport.h, whose
// command names clash with the system's <mmsystem.h>.
#ifndef BW_TESTS_AUDIO_CD_PLAYERWITHOUTDRIVE_H
#define BW_TESTS_AUDIO_CD_PLAYERWITHOUTDRIVE_H

#include <gtest/gtest.h>

#include "brindlewick/cd.h"

namespace bw {
namespace mci {
namespace testing {

// A player whose drive never opened: its track queries answer -1 (the first
// track 1) and every command returns without throwing.
inline void ExpectAPlayerWithoutADrive(internal::AudioCD& cd) {
  EXPECT_EQ(cd.GetLastTrack(), -1);
  EXPECT_EQ(cd.GetCurrentTrack(), -1);
  EXPECT_EQ(cd.GetFirstTrack(), 1);
  EXPECT_NO_THROW(cd.Play());
  EXPECT_NO_THROW(cd.Play(3));
  EXPECT_NO_THROW(cd.Play(1, 2));
  EXPECT_NO_THROW(cd.Play(2, 3));
  EXPECT_NO_THROW(cd.Stop());
  EXPECT_NO_THROW(cd.Pause());
  EXPECT_NO_THROW(cd.Resume());
  EXPECT_NO_THROW(cd.Eject());
  EXPECT_NO_THROW(cd.Retract());
  EXPECT_NO_THROW(cd.Next());
  EXPECT_NO_THROW(cd.Previous());
}

}  // namespace testing
}  // namespace mci
}  // namespace bw

#endif
