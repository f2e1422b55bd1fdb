// A real CD drive through the Linux CD-ROM interface (<linux/cdrom.h>): the
// TOC header and entries for the track layout, the subchannel for the current
// position, play by minute-second-frame, pause, resume, stop, eject and close
// tray. The device node is opened by the first open of an MCI device and
// closed by the last close.
#include <fcntl.h>
#include <linux/cdrom.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>

#include "platform/mci/Drive.h"

namespace bw {
namespace mci {

namespace {

class UniqueDescriptor {
 public:
  UniqueDescriptor() = default;
  UniqueDescriptor(const UniqueDescriptor&) = delete;
  UniqueDescriptor& operator=(const UniqueDescriptor&) = delete;
  ~UniqueDescriptor() { Reset(); }

  int Get() const { return descriptor; }
  bool IsOpen() const { return descriptor >= 0; }
  void Reset(int newDescriptor = -1) {
    if (descriptor >= 0) ::close(descriptor);
    descriptor = newDescriptor;
  }

 private:
  int descriptor = -1;
};

// An absent disc and an open tray are "not ready"; anything else the drive
// refuses is a hardware error.
MciError ErrorFromErrno(int error) {
  switch (error) {
    case ENOMEDIUM:
    case EBUSY:
    case EAGAIN:
      return MCIERR_DEVICE_NOT_READY;
    case ENOSYS:
    case ENOTTY:
    case EINVAL:
      return MCIERR_UNSUPPORTED_FUNCTION;
    default:
      return MCIERR_HARDWARE;
  }
}

std::int64_t FrameOf(const cdrom_msf0& address) {
  return (static_cast<std::int64_t>(address.minute) * 60 + address.second) * kFramesPerSecond +
         address.frame;
}

void SplitFrame(std::int64_t frame, __u8& minute, __u8& second, __u8& frameInSecond) {
  minute = static_cast<__u8>(frame / (60 * kFramesPerSecond));
  second = static_cast<__u8>(frame / kFramesPerSecond % 60);
  frameInSecond = static_cast<__u8>(frame % kFramesPerSecond);
}

class LinuxDrive : public Drive {
 public:
  explicit LinuxDrive(std::string path) : devicePath(std::move(path)) {}

  MciError Open() override {
    std::lock_guard<std::mutex> lock(mutex);
    if (openCount == 0) {
      // Non-blocking, so that a drive without a disc can still be opened (to close its tray).
      const int opened = ::open(devicePath.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
      if (opened < 0) return MCIERR_INVALID_DEVICE_NAME;
      descriptor.Reset(opened);
      if (::ioctl(descriptor.Get(), CDROM_GET_CAPABILITY, 0) < 0) {
        descriptor.Reset();
        return MCIERR_INVALID_DEVICE_NAME;
      }
    }
    ++openCount;
    return 0;
  }

  void Close() override {
    std::lock_guard<std::mutex> lock(mutex);
    if (openCount > 0 && --openCount == 0) descriptor.Reset();
  }

  MciError ReadTrackRange(std::uint32_t& firstTrack, std::uint32_t& lastTrack) override {
    cdrom_tochdr header{};
    if (MciError error = Control(CDROMREADTOCHDR, &header)) return error;
    firstTrack = header.cdth_trk0;
    lastTrack = header.cdth_trk1;
    return 0;
  }

  MciError ReadTrackStart(std::uint32_t track, std::int64_t& frame) override {
    std::uint32_t firstTrack = 0, lastTrack = 0;
    if (MciError error = ReadTrackRange(firstTrack, lastTrack)) return error;
    if (track < firstTrack || track > lastTrack + 1) return MCIERR_OUTOFRANGE;
    cdrom_tocentry entry{};
    entry.cdte_track = static_cast<__u8>(track > lastTrack ? CDROM_LEADOUT : track);
    entry.cdte_format = CDROM_MSF;
    if (MciError error = Control(CDROMREADTOCENTRY, &entry)) return error;
    frame = FrameOf(entry.cdte_addr.msf);
    return 0;
  }

  MciError ReadPosition(DrivePosition& position) override {
    cdrom_subchnl subchannel{};
    subchannel.cdsc_format = CDROM_MSF;
    if (MciError error = Control(CDROMSUBCHNL, &subchannel)) return error;
    if (subchannel.cdsc_trk == 0) {
      // Drives that have not played since the disc went in report no track:
      // the head rests at the start of the first one.
      std::uint32_t firstTrack = 0, lastTrack = 0;
      if (MciError error = ReadTrackRange(firstTrack, lastTrack)) return error;
      position.track = firstTrack;
      return ReadTrackStart(firstTrack, position.frame);
    }
    position.track = subchannel.cdsc_trk;
    position.frame = FrameOf(subchannel.cdsc_absaddr.msf);
    return 0;
  }

  MciError Play(std::int64_t startFrame, std::int64_t endFrame) override {
    cdrom_msf range{};
    SplitFrame(startFrame, range.cdmsf_min0, range.cdmsf_sec0, range.cdmsf_frame0);
    SplitFrame(endFrame, range.cdmsf_min1, range.cdmsf_sec1, range.cdmsf_frame1);
    return Control(CDROMPLAYMSF, &range);
  }

  MciError Stop() override { return Control(CDROMSTOP, nullptr); }
  MciError Pause() override { return Control(CDROMPAUSE, nullptr); }
  MciError Resume() override { return Control(CDROMRESUME, nullptr); }
  MciError OpenTray() override { return Control(CDROMEJECT, nullptr); }
  MciError CloseTray() override { return Control(CDROMCLOSETRAY, nullptr); }

 private:
  MciError Control(unsigned long request, void* argument) {
    std::lock_guard<std::mutex> lock(mutex);
    if (!descriptor.IsOpen()) return MCIERR_INVALID_DEVICE_ID;
    if (::ioctl(descriptor.Get(), request, argument) < 0) return ErrorFromErrno(errno);
    return 0;
  }

  const std::string devicePath;
  std::mutex mutex;
  UniqueDescriptor descriptor;
  int openCount = 0;
};

}  // namespace

std::shared_ptr<Drive> MakeDeviceDrive(const std::string& devicePath) {
  return std::make_shared<LinuxDrive>(devicePath);
}

}  // namespace mci
}  // namespace bw
