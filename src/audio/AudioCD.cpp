// The CD player: AudioCD over the MCI command layer of src/platform/mci. Each
// operation opens the CD audio device, sends its commands and closes it again;
// a failed set-up of the drive is retried by every later member.
#include <cstdint>
#include <memory>

#include "brindlewick/cd.h"
#include "foundation/Diagnostics.h"
#include "platform/mci/Mci.h"

namespace bw {
namespace internal {

// Drives the CD audio device through MCI commands, with one heap record per drive that copied
// AudioCD objects share and count. The open block holds the device id that later commands are sent
// to, and the status block carries each query and its answer, so an operation must close the
// device before another one opens it. Set-up reads the track count once; later track queries use
// that stored number. Set-up failures leave a null record, while a failed open, play or position
// query in a member can throw.
struct CDDrive {
  mci::MciOpenParameters open;
  mci::MciStatusParameters status;
  std::int16_t trackCount;
  // The AudioCD objects sharing this record; the last one releases it.
  int owners;
};

namespace {

constexpr std::int16_t kMaximumTrackCount = 100;
constexpr std::uint32_t kOpenFlags =
    mci::MCI_OPEN_TYPE | mci::MCI_OPEN_TYPE_ID | mci::MCI_OPEN_SHAREABLE;
// MCI_WAIT holds the call until the query is finished, so returnedValue can be read straight
// afterwards.
constexpr std::uint32_t kStatusFlags = mci::MCI_STATUS_ITEM | mci::MCI_WAIT;
// Large enough for every error text of the service.
constexpr std::uint32_t kErrorTextCapacity = 128;

template <class Block>
std::uintptr_t AddressOf(Block& block) {
  return reinterpret_cast<std::uintptr_t>(&block);
}

// Fetched and left unused: the player reports failures by its own messages.
void FetchErrorText(mci::MciError error) {
  char text[kErrorTextCapacity];
  mci::mciGetErrorStringA(error, text, sizeof text);
}

bool OpenDevice(CDDrive& drive) {
  drive.open.callback = 0;
  // With MCI_OPEN_TYPE_ID set, the service reads this pointer field as a numeric device type, not
  // as a string address.
  drive.open.deviceType =
      reinterpret_cast<const char*>(static_cast<std::uintptr_t>(mci::MCI_DEVTYPE_CD_AUDIO));
  drive.open.elementName = nullptr;
  drive.open.alias = nullptr;
  const mci::MciError error =
      mci::mciSendCommandA(0, mci::MCI_OPEN, kOpenFlags, AddressOf(drive.open));
  if (error) {
    FetchErrorText(error);
    return false;
  }
  return true;
}

void CloseDevice(CDDrive& drive) {
  mci::mciSendCommandA(drive.open.deviceId, mci::MCI_CLOSE, 0, 0);
}

mci::MciError SendStatus(CDDrive& drive) {
  return mci::mciSendCommandA(drive.open.deviceId, mci::MCI_STATUS, kStatusFlags,
                              AddressOf(drive.status));
}

CDDrive* SetUpDrive() {
  auto drive = std::make_unique<CDDrive>();
  drive->trackCount = 0;
  drive->owners = 1;
  // The unique_ptr still owns the record here, so either throw below frees it.
  if (!OpenDevice(*drive)) Throw<EAccessFailure>("Couldn't open CD player");
  drive->status.item = mci::MCI_STATUS_NUMBER_OF_TRACKS;
  if (SendStatus(*drive)) {
    CloseDevice(*drive);
    Throw<EMethodFailure>("Error getting number of tracks");
  }
  const auto reported = static_cast<std::int16_t>(drive->status.returnedValue);
  // A reported 120 is stored as 100; a reported 12 stays 12.
  drive->trackCount = reported > kMaximumTrackCount ? kMaximumTrackCount : reported;
  CloseDevice(*drive);
  return drive.release();
}

// Turns a set-up exception into null, so constructing an AudioCD without a usable drive succeeds
// and EnsureDrive can try again later.
CDDrive* TrySetUpDrive() {
  try {
    return SetUpDrive();
  } catch (Exception& e) {
    BW_REPORT_CAUGHT(e);
    return nullptr;
  }
}

// Answers whether a record exists after trying to make one.
bool EnsureDrive(CDDrive*& drive) {
  if (!drive) drive = TrySetUpDrive();
  return drive != nullptr;
}

// Clears the caller's pointer first, then drops one owner. With two owners the count falls to 1
// and the record stays; at 0 it is deleted. Null is accepted.
void ReleaseDrive(CDDrive*& drive) {
  CDDrive* released = drive;
  drive = nullptr;
  if (!released || --released->owners > 0) return;
  // The destructor runs this, so no exception may leave it; the delete below happens either way.
  try {
    CloseDevice(*released);
  } catch (Exception& e) {
    BW_REPORT_CAUGHT(e);
  } catch (...) {
  }
  delete released;
}

void SendSimpleCommand(CDDrive*& drive, std::uint32_t command, std::uint32_t flags) {
  if (!EnsureDrive(drive)) return;
  OpenDevice(*drive);
  mci::mciSendCommandA(drive->open.deviceId, command, flags, 0);
  CloseDevice(*drive);
}

}  // namespace

AudioCD::AudioCD() : drive(nullptr) { drive = TrySetUpDrive(); }

// A null record is not shared: each copy then sets up its own on first use.
AudioCD::AudioCD(const AudioCD& other) : drive(other.drive) {
  if (drive) ++drive->owners;
}

AudioCD::~AudioCD() { ReleaseDrive(drive); }

AudioCD& AudioCD::operator=(const AudioCD& other) {
  // Counting the new owner first keeps self-assignment from releasing the record.
  if (other.drive) ++other.drive->owners;
  // Read before the release, which nulls drive. In self-assignment that is the same pointer, and
  // the record would be lost.
  CDDrive* shared = other.drive;
  ReleaseDrive(drive);
  drive = shared;
  return *this;
}

void AudioCD::Play(int from, int to) {
  if (!EnsureDrive(drive)) return;
  if (!OpenDevice(*drive)) Throw<EAccessFailure>("Couldn't open CD player");
  mci::MciSetParameters timeFormat{};
  // Makes the device read the play range as track numbers; it is set after each open, before
  // MCI_PLAY.
  timeFormat.timeFormat = mci::MCI_FORMAT_TMSF;
  if (mci::mciSendCommandA(drive->open.deviceId, mci::MCI_SET, mci::MCI_SET_TIME_FORMAT,
                           AddressOf(timeFormat))) {
    CloseDevice(*drive);
    return;
  }
  mci::MciPlayParameters range{};
  // Only the low byte of the track number is kept, with minute, second and frame at 0.
  range.from = mci::MakeTmsf(static_cast<std::uint32_t>(from) & 0xFF, 0, 0, 0);
  range.to = mci::MakeTmsf(static_cast<std::uint32_t>(to) & 0xFF, 0, 0, 0);
  if (mci::mciSendCommandA(drive->open.deviceId, mci::MCI_PLAY, mci::MCI_FROM | mci::MCI_TO,
                           AddressOf(range))) {
    CloseDevice(*drive);
    Throw<EMethodFailure>("Error playing track");
  }
  // The drive goes on playing after the close.
  CloseDevice(*drive);
}

void AudioCD::Play(int track) { Play(track, track); }

void AudioCD::Play() { Play(GetFirstTrack(), GetLastTrack()); }

void AudioCD::Stop() { SendSimpleCommand(drive, mci::MCI_STOP, 0); }

void AudioCD::Pause() { SendSimpleCommand(drive, mci::MCI_PAUSE, 0); }

void AudioCD::Resume() { SendSimpleCommand(drive, mci::MCI_RESUME, 0); }

void AudioCD::Eject() { SendSimpleCommand(drive, mci::MCI_SET, mci::MCI_SET_DOOR_OPEN); }

void AudioCD::Retract() { SendSimpleCommand(drive, mci::MCI_SET, mci::MCI_SET_DOOR_CLOSED); }

int AudioCD::GetCurrentTrack() {
  if (!EnsureDrive(drive)) return -1;
  OpenDevice(*drive);
  drive->status.track = 0;
  drive->status.callback = 0;
  drive->status.item = mci::MCI_STATUS_CURRENT_TRACK;
  if (const mci::MciError error = SendStatus(*drive)) {
    FetchErrorText(error);
    CloseDevice(*drive);
    Throw<EMethodFailure>("Error getting the current position");
  }
  CloseDevice(*drive);
  // The answer lies in the record, so it outlasts the close.
  return static_cast<int>(drive->status.returnedValue);
}

int AudioCD::GetFirstTrack() { return 1; }

int AudioCD::GetLastTrack() {
  if (!EnsureDrive(drive)) return -1;
  return drive->trackCount;
}

void AudioCD::Next() {
  if (!EnsureDrive(drive)) return;
  const int current = GetCurrentTrack();
  const int last = GetLastTrack();
  // On track 3 of 12 this plays from 4 to 12; on track 12 it does nothing.
  if (current != last) Play(current + 1, last);
}

void AudioCD::Previous() {
  if (!EnsureDrive(drive)) return;
  const int current = GetCurrentTrack();
  // On track 3 of 12 this plays from 2 to 12; on track 1 it does nothing.
  if (GetFirstTrack() < current) Play(current - 1, GetLastTrack());
}

}  // namespace internal
}  // namespace bw
