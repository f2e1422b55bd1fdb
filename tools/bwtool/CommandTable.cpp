// The one table of bwtool's commands: what each is called, what it takes and
// what its --help says. main.cpp dispatches through it.
#include "Commands.h"

namespace bwtool {

// Holds the description of every command as data: its words, help texts, options, limits on
// positional arguments and the function that runs it. The options and the two limits have the form
// ParseArguments takes, so a run function can rely on them; RunCd, for one, reads its first
// positional without a check because its entry asks for at least one. Option names are the keys
// the run functions look up, so renaming one here means changing the function too. Rules that tie
// options together, such as `--mixer` needing `--out`, cannot be expressed here and appear only in
// the help text.
const std::vector<CommandEntry>& CommandTable() {
  // Built on the first call and kept for the rest of the run. The initialisers go by position, in
  // the order of CommandEntry's fields, so two swapped strings or limits would still compile. A
  // null group marks a command of one word, and a null second field in an option marks a flag. An
  // option that leaves out the fourth field gets no one-letter spelling; `long` is the only one
  // that sets it. The texts are not derived from the limits or the code: the `build/demo` default
  // in demo's help, for example, is repeated in RunDemo, and both have to change together.
  static const std::vector<CommandEntry> table = {
      {"pak",
       "create",
       "ARCHIVE SRCDIR [--game NAME] [--vendor NAME] [--follow-links] [--strict]",
       "create an archive holding a directory tree",
       "  ARCHIVE        the pak archive to write; it is built under a temporary name\n"
       "                 beside it and replaces an existing file only once complete\n"
       "  SRCDIR         the host directory whose whole tree (files and subdirectories,\n"
       "                 recursively) becomes the archive's root\n"
       "  Each file keeps its modification time. Symbolic links are not stored (one\n"
       "  warning each); FIFOs, sockets, devices and dangling links are skipped with a\n"
       "  warning. A file larger than 2147483647 bytes, or files adding up to more\n"
       "  than 4 GiB, are refused before anything is written.\n",
       {{"game", "NAME", "game name stored in the header (at most 31 characters kept)"},
        {"vendor", "NAME", "vendor name stored in the header (at most 31 characters kept)"},
        {"follow-links", nullptr, "store what symbolic links point at (loops are skipped)"},
        {"strict", nullptr, "fail instead of skipping a link, loop or special file"}},
       2,
       2,
       RunPakCreate},
      {"pak",
       "info",
       "ARCHIVE",
       "print an archive's header as one JSON object",
       "  ARCHIVE        the pak archive to read; prints format, major, minor, game,\n"
       "                 vendor, user1, user2, created, tree_offset and data_size\n",
       {},
       1,
       1,
       RunPakInfo},
      {"pak",
       "list",
       "ARCHIVE [-l]",
       "list every entry of an archive",
       "  ARCHIVE        the pak archive to read; one line per entry, sorted by path:\n"
       "                 'd MODE 0 /path' for a directory, 'f MODE SIZE /path' for a file\n"
       "                 (MODE: decimal permission bits, 4 read, 8 write, 16 directory)\n"
       "  With -l: 'MODE SIZE DATE /path' (MODE as d or -, then r and w; DATE the\n"
       "  modification time in UTC) and a closing 'total:' line.\n"
       "  Names holding control characters or a backslash are printed with C\n"
       "  escapes: \\n, \\t, \\r, \\x1b, \\\\.\n",
       {{"long", nullptr, "show mode, size and date, and a totals line", 'l'}},
       1,
       1,
       RunPakList},
      {"pak",
       "cat",
       "ARCHIVE PATH",
       "write one file of an archive to stdout",
       "  ARCHIVE        the pak archive to read\n"
       "  PATH           the file's path inside the archive, e.g. /sounds/boom.wav\n",
       {},
       2,
       2,
       RunPakCat},
      {"pak",
       "extract",
       "ARCHIVE DESTDIR [--overwrite]",
       "copy an archive's tree to the host",
       "  ARCHIVE        the pak archive to read\n"
       "  DESTDIR        host directory that receives the whole tree (created if missing)\n",
       {{"overwrite", nullptr, "replace host files that already exist (refused otherwise)"}},
       2,
       2,
       RunPakExtract},
      {"pak",
       "add",
       "ARCHIVE SRC DESTPATH [--follow-links] [--strict]",
       "add a file or a directory tree to an archive",
       "  ARCHIVE        an existing pak archive; the additions are made to a copy\n"
       "                 beside it, which replaces it only once complete\n"
       "  SRC            the host file or directory to add\n"
       "  DESTPATH       the path the new entry takes inside the archive; its parent must\n"
       "                 exist. An existing directory receives SRC under SRC's own name;\n"
       "                 an existing file is never overwritten (the add is refused)\n"
       "  Links and special files inside SRC are treated as by 'pak create'.\n",
       {{"follow-links", nullptr, "store what symbolic links point at (loops are skipped)"},
        {"strict", nullptr, "fail instead of skipping a link, loop or special file"}},
       3,
       3,
       RunPakAdd},
      {"pak",
       "compact",
       "ARCHIVE",
       "rewrite an archive without the space earlier changes left unused",
       "  ARCHIVE        an existing pak archive; the live files and the tree are\n"
       "                 written to a new file beside it, which replaces it once it is\n"
       "                 complete and on the disk (the archive is never half-written)\n",
       {},
       1,
       1,
       RunPakCompact},
      {"sample",
       "info",
       "FILE... [--json]",
       "describe sound files as the library reads them",
       "  FILE           sound files (.wav .voc .au .iff .8svx .svx .16sv .raw); one line\n"
       "                 per file: name, format, the file's encoding, bits and signedness\n"
       "                 in memory, rate, channels, duration and loop. A file that cannot\n"
       "                 be read is reported on stderr (naming an encoding the library\n"
       "                 does not read) and makes the exit status 1; the other files are\n"
       "                 still described.\n"
       "  --json prints one JSON object per file instead, with the keys bits, frequency,\n"
       "  stereo, signed, looped, bidi, length, samples, volume, name, loop_start,\n"
       "  loop_end, encoding, channels and duration (seconds); signed tells, as the\n"
       "  one-line form does, whether the values in memory are signed (16-bit ones are).\n"
       "  Changed: signed was the sample's own flag, false for most 16-bit files.\n"
       "  Changed: the one-line form is now the default; earlier versions printed\n"
       "  the JSON object (without encoding, channels and duration) by default.\n",
       {{"json", nullptr, "one JSON object per file instead of one line"}},
       1,
       1000,
       RunSampleInfo},
      {"sample",
       "decode",
       "FILE OUT",
       "write a sound's values as raw bytes",
       "  FILE           a sound file (.wav .voc .au .iff .8svx .svx .16sv .raw)\n"
       "  OUT            receives the values: 8-bit as unsigned bytes, 16-bit as signed\n"
       "                 little-endian, stereo interleaved frame by frame; written whole\n"
       "                 or not at all\n",
       {},
       2,
       2,
       RunSampleDecode},
      {"sample",
       "convert",
       "IN OUT",
       "convert a sound file to another format",
       "  IN             a sound file, read by its extension (.wav .voc .au .iff .8svx\n"
       "                 .svx .16sv .raw)\n"
       "  OUT            the file to write, in the format of its extension (.wav .au .iff\n"
       "                 .8svx .svx .16sv .raw); written whole or not at all\n",
       {},
       2,
       2,
       RunSampleConvert},
      {nullptr,
       "play",
       "FILE [--mixer --out OUT.raw [--rate R] [--bits 8|16] [--mono]] [--out OUT.wav] [--timing]",
       "play a sound, or render it through the software mixer",
       "  FILE           a sound file (.wav .voc .au .iff .raw)\n"
       "  Without --mixer the sound plays through the DirectSound-style output\n"
       "  (Audio::Create), on the device the setting BW_AUDIO_SINK names; with\n"
       "  --out OUT.wav it is written to that WAV file instead.\n"
       "  With --mixer it is rendered by the software mixer, without its thread,\n"
       "  into the raw PCM file --out names (required); a device or FIFO there is\n"
       "  written in place, any other file whole or not at all.\n"
       "  With --timing it prints how long the blocking Play took beside the\n"
       "  sound's own length (on a sound server, Play returns once the sound has\n"
       "  been heard), and for the mixer the device's underruns.\n"
       "  On Windows the output is the system's DirectSound: BW_AUDIO_SINK and\n"
       "  --out OUT.wav do not apply there.\n",
       {{"mixer", nullptr, "render through the software mixer instead of playing"},
        {"out", "PATH", "with --mixer: raw PCM output; without: a WAV file to play into"},
        {"rate", "R", "with --mixer: output frames per second (default 44100)"},
        {"bits", "8|16", "with --mixer: bits per output value (default 16)"},
        {"mono", nullptr, "with --mixer: one output channel instead of two"},
        {"timing", nullptr, "print how long Play took beside the sound's length"}},
       1,
       1,
       RunPlay},
      {nullptr,
       "cd",
       "status | play [FROM [TO]] | stop | pause | resume | eject | close",
       "control the CD drive",
       "  The drive is the one the setting BW_CD_DEVICE names: a device path (default\n"
       "  /dev/cdrom) or a simulated drive 'sim:TRACKS' (or 'sim:TRACKS:SECONDS').\n"
       "  status         print the track count and the current track as JSON\n"
       "  play           play tracks FROM to TO (default: all, or FROM alone)\n"
       "  stop, pause, resume, eject, close (the tray)\n",
       {},
       1,
       3,
       RunCd},
      {nullptr,
       "demo",
       "[--out DIR]",
       "show every service at work on sounds it makes itself",
       "  Synthesises a chord, a drum-like noise burst and a looped tone into WAV, AU\n"
       "  and IFF files, packs them into a pak archive, mounts and lists it, copies a\n"
       "  sound out and loads it, renders a mix through the software mixer into\n"
       "  DIR/mix.wav and plays the mix through Audio::Create (the null sink when\n"
       "  there is no sound device; on Windows the mix is then not played).\n",
       {{"out", "DIR", "where the demo's files go (default build/demo)"}},
       0,
       0,
       RunDemo},
  };
  // Callers get a reference to the one shared table. As it is const and never rebuilt, pointers to
  // its entries and their option lists stay valid between calls.
  return table;
}

}  // namespace bwtool
