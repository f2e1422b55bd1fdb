// CD audio: AudioCD plays, pauses, resumes, skips and ejects the audio tracks
// of the CD in the default drive. The drive is opened for each operation and
// closed again at its end; the number of tracks is read once, when the object
// first sets the drive up. Failures of the drive are thrown as the exceptions
// of brindlewick/foundation.h.
//
// Threads: the CD player is used by one thread at a time.
#ifndef BRINDLEWICK_CD_H
#define BRINDLEWICK_CD_H

#include "brindlewick/export.h"
#include "brindlewick/foundation.h"

namespace bw {
namespace internal {

struct CDDrive;

class BW_API AudioCD {
 public:
  // Never throws for drive problems: without a drive the members do nothing
  // (the track queries answer -1) until a later member sets the drive up.
  AudioCD();
  // Copies share one drive record, released by the last of them.
  AudioCD(const AudioCD& other);
  ~AudioCD();
  AudioCD& operator=(const AudioCD& other);

  // Plays from the start of track `from` through track `to`; only the low byte
  // of each number reaches the drive.
  void Play(int from, int to);
  void Play(int track);
  void Play();
  void Stop();
  void Pause();
  void Resume();
  void Eject();
  void Retract();

  int GetCurrentTrack();
  int GetFirstTrack();
  int GetLastTrack();
  void Next();
  void Previous();

 private:
  CDDrive* drive;
};

}  // namespace internal
}  // namespace bw

#endif
