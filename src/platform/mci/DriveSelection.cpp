// The choice of the CD drive by the BW_CD_DEVICE setting, and the one drive
// kept while the setting stays the same.
#include <cstdlib>
#include <mutex>

#include "platform/mci/Drive.h"

namespace bw {
namespace mci {

namespace {
constexpr const char* kSettingName = "BW_CD_DEVICE";
constexpr const char* kDefaultDevicePath = "/dev/cdrom";
constexpr const char* kSimulatedPrefix = "sim:";

std::mutex keptDriveMutex;
bool driveKept = false;
std::string keptSetting;
std::shared_ptr<Drive> keptDrive;

std::shared_ptr<Drive> MakeDriveFor(const std::string& setting) {
  const std::string prefix = kSimulatedPrefix;
  if (setting.compare(0, prefix.size(), prefix) == 0) {
    return MakeSimulatedDrive(setting.substr(prefix.size()));
  }
  return MakeDeviceDrive(setting.empty() ? kDefaultDevicePath : setting);
}
}  // namespace

std::shared_ptr<Drive> ConfiguredDrive() {
  const char* value = std::getenv(kSettingName);
  const std::string setting = value ? value : "";
  std::lock_guard<std::mutex> lock(keptDriveMutex);
  if (!driveKept || setting != keptSetting) {
    // Devices still open on the old drive keep it alive through their own reference.
    keptDrive = MakeDriveFor(setting);
    keptSetting = setting;
    driveKept = true;
  }
  return keptDrive;
}

void ForgetConfiguredDrive() {
  std::lock_guard<std::mutex> lock(keptDriveMutex);
  keptDrive.reset();
  keptSetting.clear();
  driveKept = false;
}

}  // namespace mci
}  // namespace bw
