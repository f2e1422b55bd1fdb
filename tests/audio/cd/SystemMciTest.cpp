// The CD player on the system's MCI (winmm), which Windows uses when
// BW_CD_DEVICE names no simulated drive. Wine has no CD drive: the open of the
// CD audio device fails there, and with it every member's set-up. What can be
// had without a drive is checked: the open's failure and its text from
// mciGetErrorStringA, commands to devices that are not open, and the player's
// answers and reports.
#include <gtest/gtest.h>
#include <windows.h>
// after windows.h, which it builds on
#include <mmsystem.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "PlayerWithoutDrive.h"
#include "brindlewick/cd.h"
#include "foundation/Diagnostics.h"

namespace bw {
namespace mci {
// Ours (MciEntryWindows.cpp): the system's MCI unless a simulated drive is set.
// Declared here because Mci.h and <mmsystem.h> spell the same names.
std::uint32_t mciSendCommandA(std::uint32_t device, std::uint32_t command, std::uintptr_t flags,
                              std::uintptr_t parameters);
bool mciGetErrorStringA(std::uint32_t error, char* text, std::uint32_t capacity);
bool LayerGetErrorString(std::uint32_t error, char* text, std::uint32_t capacity);
void ForgetConfiguredDrive();
}  // namespace mci
}  // namespace bw

namespace {

using bw::internal::AudioCD;

bool UnderWine() {
  return GetProcAddress(GetModuleHandleA("ntdll.dll"), "wine_get_version") != nullptr;
}

class SystemMci : public ::testing::Test {
 protected:
  void SetUp() override {
    _putenv_s("BW_CD_DEVICE", "");
    bw::mci::ForgetConfiguredDrive();
    if (!UnderWine()) GTEST_SKIP() << "a real system may have a CD drive; these cases need none";
  }

  // The player's own open: CD audio by type id, shareable.
  std::uint32_t OpenCdAudio(MCI_OPEN_PARMSA& open) {
    open = {};
    open.lpstrDeviceType = reinterpret_cast<LPCSTR>(static_cast<DWORD_PTR>(MCI_DEVTYPE_CD_AUDIO));
    return bw::mci::mciSendCommandA(0, MCI_OPEN,
                                    MCI_OPEN_TYPE | MCI_OPEN_TYPE_ID | MCI_OPEN_SHAREABLE,
                                    reinterpret_cast<std::uintptr_t>(&open));
  }
};

TEST_F(SystemMci, OpenWithoutADriveFailsNamingNoDeviceWithTheSystemsText) {
  MCI_OPEN_PARMSA open;
  const std::uint32_t error = OpenCdAudio(open);
  ASSERT_NE(error, 0u);
  EXPECT_EQ(open.wDeviceID, 0u);
  char ours[128];
  char systems[128];
  EXPECT_TRUE(bw::mci::mciGetErrorStringA(error, ours, sizeof ours));
  ASSERT_TRUE(::mciGetErrorStringA(error, systems, sizeof systems));
  EXPECT_STRNE(ours, "");
  EXPECT_STREQ(ours, systems);
  // Not our own layer's text for the code, which has none or another.
  char layers[128];
  if (bw::mci::LayerGetErrorString(error, layers, sizeof layers)) {
    EXPECT_STRNE(layers, ours);
  }
}

TEST_F(SystemMci, ErrorTextIsCutToTheBufferAndStaysTerminated) {
  char text[8];
  std::memset(text, 'x', sizeof text);
  bw::mci::mciGetErrorStringA(MCIERR_INVALID_DEVICE_ID, text, sizeof text);
  EXPECT_LT(std::strlen(text), sizeof text);
  char nothing[1] = {'x'};
  EXPECT_FALSE(bw::mci::mciGetErrorStringA(MCIERR_INVALID_DEVICE_ID, nothing, 0));
  EXPECT_EQ(nothing[0], 'x');
}

// The player closes device 0 after a failed open, and sends its simple
// commands to it: the system refuses each as naming no open device.
struct UnopenedCase {
  const char* name;
  std::uint32_t device;
  std::uint32_t command;
  std::uint32_t flags;
};

class SystemMciUnopened : public SystemMci, public ::testing::WithParamInterface<UnopenedCase> {};

TEST_P(SystemMciUnopened, CommandToADeviceThatIsNotOpenIsRefused) {
  MCI_STATUS_PARMS status = {};
  status.dwItem = MCI_STATUS_CURRENT_TRACK;
  const std::uint32_t error = bw::mci::mciSendCommandA(
      GetParam().device, GetParam().command, GetParam().flags,
      GetParam().command == MCI_STATUS ? reinterpret_cast<std::uintptr_t>(&status) : 0);
  EXPECT_EQ(error, static_cast<std::uint32_t>(MCIERR_INVALID_DEVICE_ID));
  EXPECT_EQ(status.dwReturn, 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Commands, SystemMciUnopened,
    ::testing::Values(UnopenedCase{"CloseOfZero", 0, MCI_CLOSE, 0},
                      UnopenedCase{"StatusOfZero", 0, MCI_STATUS, MCI_STATUS_ITEM | MCI_WAIT},
                      UnopenedCase{"StopOfZero", 0, MCI_STOP, 0},
                      UnopenedCase{"EjectOfZero", 0, MCI_SET, MCI_SET_DOOR_OPEN},
                      UnopenedCase{"CloseOfAnUnknownId", 4711, MCI_CLOSE, 0},
                      UnopenedCase{"PlayOfAnUnknownId", 4711, MCI_PLAY, 0}),
    [](const ::testing::TestParamInfo<UnopenedCase>& info) {
      return std::string(info.param.name);
    });

TEST_F(SystemMci, PlayerWithoutADriveAnswersMinusOneAndThrowsNothing) {
  AudioCD cd;
  bw::mci::testing::ExpectAPlayerWithoutADrive(cd);
}

// The set-up's failure is the open's exception, reported through the
// diagnostic when the build has them.
TEST_F(SystemMci, PlayerReportsTheFailedOpenAsItsAccessFailure) {
  testing::internal::CaptureStderr();
  { AudioCD cd; }
  const std::string reported = testing::internal::GetCapturedStderr();
#if BW_DIAGNOSTICS_ENABLED
  EXPECT_NE(reported.find("Exception caught: Attempt to access resource failed (Couldn't open CD "
                          "player)"),
            std::string::npos)
      << reported;
#else
  EXPECT_EQ(reported, "");
#endif
}

}  // namespace
