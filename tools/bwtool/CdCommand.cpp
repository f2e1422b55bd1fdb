// bwtool cd: the CD drive the setting BW_CD_DEVICE names (a device path or a
// simulated drive "sim:TRACKS"), driven through AudioCD.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "Commands.h"
#include "Json.h"
#include "ToolErrors.h"
#include "brindlewick/cd.h"

namespace bwtool {

namespace {

// Carries out one CD action per run: it checks the words, opens the drive, then either prints its
// state as JSON or passes the action on to AudioCD. Everything that can be judged from the words
// alone is checked before the drive object exists, so a usage error never touches the drive. The
// track range is checked afterwards, because it depends on the disc. DriveName only supplies the
// text for the failure message and the JSON; it is not handed to AudioCD, so changing its default
// does not select another drive.
std::string DriveName() {
  const char* device = std::getenv("BW_CD_DEVICE");
  return device && *device ? device : "/dev/cdrom";
}

}  // namespace

int RunCd(const ParsedArguments& arguments) {
  // Relies on the command table's minimum of one positional. With none, this index would be out of
  // range and the subtraction below would wrap around to a huge size_t.
  const std::string& action = arguments.positional[0];
  const size_t extra = arguments.positional.size() - 1;
  // This list and the if chain below have to stay in step: a name added only here would fall into
  // the last branch and close the tray.
  const bool known = action == "status" || action == "play" || action == "stop" ||
                     action == "pause" || action == "resume" || action == "eject" ||
                     action == "close";
  if (!known) throw UsageError("cd: unknown action '" + action + "' (see bwtool cd --help)");
  if (action != "play" && extra > 0) throw UsageError("cd " + action + ": takes no arguments");
  int from = 0;
  int to = 0;
  // The limits of 1 and 99 also keep the narrowing from long to int free of loss.
  if (extra >= 1)
    from = static_cast<int>(ParseInteger(arguments.positional[1], 1, 99, "cd play: FROM"));
  if (extra >= 2)
    to = static_cast<int>(ParseInteger(arguments.positional[2], 1, 99, "cd play: TO"));

  bw::internal::AudioCD drive;
  const int lastTrack = drive.GetLastTrack();
  // A negative last track is taken as the sign that no drive was opened, and it ends every action,
  // not just play.
  if (lastTrack < 0) throw ToolFailure("no CD drive could be opened at " + DriveName());

  if (action == "status") {
    JsonObject json;
    json.Add("device", DriveName())
        .Add("first_track", static_cast<int64_t>(drive.GetFirstTrack()))
        .Add("last_track", static_cast<int64_t>(lastTrack))
        .Add("current_track", static_cast<int64_t>(drive.GetCurrentTrack()));
    std::printf("%s\n", json.Text().c_str());
  } else if (action == "play") {
    // With no numbers the whole disc is played, and with FROM alone just that track: `play 3`
    // leaves `to` at 0 until it is set to 3 here.
    if (extra == 0) {
      from = drive.GetFirstTrack();
      to = lastTrack;
    } else if (extra == 1) {
      to = from;
    }
    // On a disc of 10 tracks, `play 4 12` fails on the upper bound and `play 5 3` on the order.
    // These are ToolFailure rather than UsageError, as the words were well formed and only the
    // disc rules them out.
    if (from > lastTrack || to > lastTrack || to < from) {
      throw ToolFailure("cd play: the disc has tracks 1 to " + std::to_string(lastTrack) +
                        ", not " + std::to_string(from) + " to " + std::to_string(to));
    }
    drive.Play(from, to);
  } else if (action == "stop") {
    drive.Stop();
  } else if (action == "pause") {
    drive.Pause();
  } else if (action == "resume") {
    drive.Resume();
  } else if (action == "eject") {
    drive.Eject();
  } else {
    // Only `close` gets here, since unknown actions were refused at the top.
    drive.Retract();
  }
  return kExitSuccess;
}

}  // namespace bwtool
