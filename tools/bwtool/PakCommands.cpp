// bwtool pak create / info / list / cat / extract / add, all through the bwf
// API: bwfCreatePak, bwfMount, bwfOpenDir/bwfReadDir, bwfStat, bwfMkdir,
// bwfCopy, bwfOpen/bwfRead and bwfUmount.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <memory>
#include <string>
#include <vector>

#include "Commands.h"
#include "HostPaths.h"
#include "Json.h"
#include "PakAccess.h"
#include "Progress.h"
#include "TemporaryFile.h"
#include "ToolErrors.h"
#include "brindlewick/file.h"

namespace bwtool {

namespace {

// Lets a unique_ptr own a bwf stream, so an exception thrown in the middle of a read still closes
// it. Both users declare the stream after the mounted archive exists, which means the stream is
// closed before that archive is unmounted.
struct StreamCloser {
  void operator()(bwfFILE* stream) const { bwfClose(stream); }
};

// What one entry and the whole archive can hold: the stream API's sizes and
// offsets are 32-bit signed, the format's offsets 32-bit unsigned.
constexpr long long kLargestEntry = 2147483647LL;
constexpr long long kLargestArchive = 4294967295LL;
constexpr long long kHeaderBytes = 113;

std::string Escaped(const std::string& path) { return EscapedName(path); }

// Refuses, before anything is written, a tree that an archive cannot hold.
void RequireFits(const std::vector<TreeEntry>& entries, long long bytesAlready) {
  // The sum starts at what the archive already occupies: the header size for a new archive, the
  // present file size for an add. Entries can pass singly and still fail together: three files of
  // 1,500,000,000 bytes are each below the entry limit, but with the 113 header bytes they come to
  // 4,500,000,113, which is over 4,294,967,295.
  long long total = bytesAlready;
  for (const TreeEntry& entry : entries) {
    if (entry.directory) continue;
    if (entry.size > kLargestEntry) {
      throw ToolFailure("cannot pack " + entry.hostPath + ": its " + std::to_string(entry.size) +
                        " bytes are more than the " + std::to_string(kLargestEntry) +
                        " bytes a pak archive entry can hold");
    }
    total += entry.size;
  }
  if (total > kLargestArchive) {
    throw ToolFailure("cannot pack these files: with the archive they come to " +
                      std::to_string(total) + " bytes, more than the " +
                      std::to_string(kLargestArchive) + " bytes (4 GiB) a pak archive can address");
  }
}

// Copies one host file into the archive. The file is opened once and the
// library reads it through that open file, so what is stored is the file
// that was checked, whatever its host path's depth or what replaces it.
void AddHostFile(const TreeEntry& entry, const std::string& target, const MountedArchive& archive,
                 const std::string& archivePath, bool followLinks) {
  // The tree was walked earlier, so the path may have changed since. Without followLinks,
  // O_NOFOLLOW makes the open fail if a symbolic link now stands where the walk saw a file.
  const int descriptor =
      ::open(entry.hostPath.c_str(), O_RDONLY | O_CLOEXEC | (followLinks ? 0 : O_NOFOLLOW));
  if (descriptor < 0) {
    throw ToolFailure("cannot read " + entry.hostPath + ": " + std::strerror(errno));
  }
  struct stat info;
  // The checks from here on ask the open descriptor and not the path, so they describe the file
  // that was really opened, even if the path is given to another file meanwhile.
  if (::fstat(descriptor, &info) != 0 || !S_ISREG(info.st_mode)) {
    ::close(descriptor);
    throw ToolFailure("cannot pack " + entry.hostPath + ": it is no longer a regular file");
  }
  // RequireFits tested the size seen during the walk; the file may have grown since then, so the
  // limit is tested again on the current size.
  if (info.st_size > kLargestEntry) {
    ::close(descriptor);
    throw ToolFailure("cannot pack " + entry.hostPath + ": its " + std::to_string(info.st_size) +
                      " bytes are more than the " + std::to_string(kLargestEntry) +
                      " bytes a pak archive entry can hold");
  }
  // This path is short however deep the host file lies, which keeps the source URL within the
  // library's limit on parts. The descriptor has to stay open until bwfCopy returns, because the
  // path names it. Where the /proc entry cannot be read, the copy goes by the host path instead.
  const std::string viaDescriptor = "/proc/self/fd/" + std::to_string(descriptor);
  const std::string source =
      PlainUrl(::access(viaDescriptor.c_str(), R_OK) == 0 ? viaDescriptor : entry.hostPath);
  const int code = bwfCopy(source.c_str(), target.c_str(), 0);
  ::close(descriptor);
  if (code != 0) {
    throw ToolFailure("cannot add " + entry.hostPath +
                      " to the archive: " + CopyFailureMeaning(code));
  }
  // A return of 0 from bwfCopy is not taken as proof. The size the archive now reports is compared
  // with the size from fstat, not with the older one in the entry; a missing entry reports -1 and
  // so fails here too.
  const long stored = archive.EntrySize(archivePath);
  if (stored != static_cast<long>(info.st_size)) {
    throw ToolFailure("cannot add " + entry.hostPath + " to the archive: only " +
                      std::to_string(stored) + " of " + std::to_string(info.st_size) +
                      " bytes were stored");
  }
}

// Copies a host tree (as ListHostTree gave it) below `archivePath` of a
// writable mount: directories with bwfMkdir, files with bwfCopy.
void CopyHostTreeIntoArchive(const std::vector<TreeEntry>& entries, const MountedArchive& archive,
                             const std::string& archivePath, bool followLinks, Progress& progress) {
  // The order of the entries matters: a directory has to come before what lies in it, or the copy
  // would have no parent to go into. Sorting by path gives this, since "/a" sorts before "/a/b",
  // and RunPakAdd puts its top entry in front of the sorted list.
  for (const TreeEntry& entry : entries) {
    // Entry paths begin with a slash, so the root is not prepended: "/" with "/a" gives "/a",
    // while "/docs" with "/a" gives "/docs/a". The top entry of an add has an empty path and so
    // lands on archivePath itself.
    const std::string inside = archivePath == "/" ? entry.path : archivePath + entry.path;
    const std::string target = archive.Url(inside);
    progress.Step(Escaped(entry.path));
    if (entry.directory) {
      const int code = bwfMkdir(target.c_str(), bwfOM_read | bwfOM_write | bwfOM_dir);
      if (code != 0) {
        throw ToolFailure("cannot create directory " + Escaped(inside) +
                          " in the archive: " + MkdirFailureMeaning(code));
      }
    } else {
      AddHostFile(entry, target, archive, inside, followLinks);
    }
  }
}

// Builds the failure without throwing it, because the callers differ: RunPakCat throws it at once,
// while ExtractFile takes its text and first closes and removes the host file.
ToolFailure ShortRead(const std::string& path, long got, long expected) {
  return ToolFailure("cannot read " + Escaped(path) + " from the archive: only " +
                     std::to_string(got) + " of " + std::to_string(expected) + " bytes are there");
}

bool SameHostFile(const std::string& first, const std::string& second) {
  return HostFileIdOf(first) == HostFileIdOf(second);
}

int HostType(const std::string& path) { return HostEntryType(path); }

// Creates the host directory and any missing parents.
void MakeHostDirectories(const std::string& absolutePath) {
  // Starts on the last character of the root, so the first prefix tested already includes one
  // name. With "/" as the root, "/a/b" is handled as "/a" and then "/a/b": the second search finds
  // no slash, substr with npos takes the whole path, and the loop ends after that pass.
  size_t position = HostRootLength(absolutePath) - 1;
  while (position != std::string::npos) {
    position = absolutePath.find('/', position + 1);
    const std::string prefix = absolutePath.substr(0, position);
    const int type = HostType(prefix);
    if (type == 1)
      throw ToolFailure("cannot create " + absolutePath + ": " + prefix + " is a file");
    // EEXIST is accepted because another process may create the directory between the type check
    // and this call. If it made a file instead, creating the next level below it fails.
    if (type == 0 && ::mkdir(prefix.c_str(), 0777) != 0 && errno != EEXIST) {
      throw ToolFailure("cannot create directory " + prefix + ": " + std::strerror(errno));
    }
  }
}

// Writes one archive file to the host, checking every write and the close;
// a file that could not be written whole is removed again.
void ExtractFile(const MountedArchive& archive, const TreeEntry& entry,
                 const std::string& hostPath) {
  // The archive entry is opened before the host file, so an entry that cannot be opened does not
  // truncate or create anything on the host.
  std::unique_ptr<bwfFILE, StreamCloser> stream(bwfOpen(archive.Url(entry.path).c_str(), "rb"));
  if (!stream) throw ToolFailure("cannot open " + Escaped(entry.path) + " in the archive");
  const int descriptor = ::open(hostPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (descriptor < 0) {
    throw ToolFailure("cannot write " + hostPath + ": " + std::strerror(errno));
  }
  // From here on errors are collected as text instead of thrown, so that the close and the removal
  // below run on each path. The first failure is kept; later steps set the text only while it is
  // empty.
  std::string failure;
  long total = 0;
  std::vector<char> buffer(1 << 16);
  for (;;) {
    // A block shorter than the buffer marks the end. An entry of 150,000 bytes arrives as 65,536,
    // 65,536 and 18,928. One of exactly 65,536 bytes needs a second read that returns 0, which is
    // why the write is guarded by got > 0.
    const size_t got = bwfRead(buffer.data(), 1, buffer.size(), stream.get());
    if (got > 0 && !WriteAll(descriptor, buffer.data(), got)) {
      failure = "cannot write " + hostPath + ": " + std::strerror(errno);
      break;
    }
    total += static_cast<long>(got);
    if (got < buffer.size()) break;
  }
  // A short read looks like a normal end of the stream, so the total is held against the size in
  // the archive's tree to tell the two apart.
  if (failure.empty() && total != entry.size)
    failure = ShortRead(entry.path, total, entry.size).what();
  // The close stands first in the condition so that it runs even after an earlier failure. Its
  // result counts because some file systems report a failed delayed write only at this point.
  if (::close(descriptor) != 0 && failure.empty()) {
    failure = "cannot write " + hostPath + ": " + std::strerror(errno);
  }
  if (failure.empty()) {
    // The time is set after the last write, since a later write would move it again. The archive's
    // single time serves as both access and modification time, with zero nanoseconds.
    const struct timespec times[2] = {{entry.mtime, 0}, {entry.mtime, 0}};
    if (::utimensat(AT_FDCWD, hostPath.c_str(), times, 0) != 0) {
      failure = "cannot set the time of " + hostPath + ": " + std::strerror(errno);
    }
  }
  if (!failure.empty()) {
    ::unlink(hostPath.c_str());
    throw ToolFailure(failure);
  }
}

HostWalkOptions WalkOptions(const ParsedArguments& arguments) {
  HostWalkOptions options;
  options.followLinks = arguments.Has("follow-links");
  options.strict = arguments.Has("strict");
  return options;
}

// Formats the time in UTC, so the listing does not depend on the host's time zone: 86400 gives
// "1970-01-02 00:00:00". The preset text remains when gmtime_r cannot represent the value.
std::string DateText(long seconds) {
  const std::time_t time = static_cast<std::time_t>(seconds);
  struct tm parts;
  char text[32] = "unknown date";
  if (gmtime_r(&time, &parts) != nullptr)
    std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &parts);
  return text;
}

// Gives three characters, the type and then the two permission bits: a directory with both bits
// set shows as "drw", a file with just the read bit as "-r-".
std::string ModeText(const TreeEntry& entry) {
  std::string text = entry.directory ? "d" : "-";
  text += (entry.mode & bwfOM_read) ? 'r' : '-';
  text += (entry.mode & bwfOM_write) ? 'w' : '-';
  return text;
}

}  // namespace

// Makes the archive under a temporary name and fills it through a writable mount; Commit comes
// last, after the unmount has written the tree. A throw at an earlier step therefore skips the
// replacement of an existing archive.
int RunPakCreate(const ParsedArguments& arguments) {
  const std::string archivePath = AbsoluteHostPath(arguments.positional[0]);
  const std::string sourceDirectory = AbsoluteHostPath(arguments.positional[1]);
  const int sourceType = HostType(sourceDirectory);
  if (sourceType != 2) {
    throw ToolFailure("cannot pack " + arguments.positional[1] + ": " +
                      (sourceType == 0 ? std::strerror(ENOENT) : "not a directory"));
  }
  const std::string archiveDirectory = ParentOf(archivePath);
  if (HostType(archiveDirectory) != 2) {
    throw ToolFailure("cannot create " + arguments.positional[0] + ": no directory " +
                      archiveDirectory);
  }
  const int existing = HostType(archivePath);
  if (existing == 2) throw ToolFailure("cannot create " + archivePath + ": is a directory");
  // The library names the archive by a URL of at most 32 parts (the name of
  // the temporary file beside it has as many as the archive's).
  RequireShallowUrl("pak://" + UrlPath(archivePath));
  // The walk comes before the temporary file is made, so that file cannot turn up in the list when
  // the archive lies inside the source directory. An older archive at the same place is left out
  // through the skip path.
  const std::vector<TreeEntry> entries =
      ListHostTree(sourceDirectory, archivePath, WalkOptions(arguments));
  RequireFits(entries, kHeaderBytes);
  TemporaryFile temporary(archivePath);
  struct stat old;
  // A replaced archive keeps its permissions; a new one gets the mode for newly created files.
  temporary.SetMode(existing == 1 && ::stat(archivePath.c_str(), &old) == 0 ? old.st_mode
                                                                            : CreationMode());
  temporary.Finish();
  const std::string game = arguments.Value("game");
  const std::string vendor = arguments.Value("vendor");
  // A null pointer tells the library that the option was not given, which stays distinct from an
  // option given with an empty value. The strings are held in locals so that their pointers remain
  // valid during the call.
  const int code = bwfCreatePak(UrlPath(temporary.Path()).c_str(), 0,
                                arguments.Has("game") ? game.c_str() : nullptr,
                                arguments.Has("vendor") ? vendor.c_str() : nullptr, 0, 0);
  if (code != 0) {
    throw ToolFailure("cannot create " + archivePath + ": " + CreatePakFailureMeaning(code));
  }
  {
    // Unmount is called explicitly inside this block because that is where a failure to write the
    // tree back is thrown, and it has to be known before Commit.
    MountedArchive archive(temporary.Path(), true);
    Progress progress("packing", entries.size());
    CopyHostTreeIntoArchive(entries, archive, "/", arguments.Has("follow-links"), progress);
    archive.Unmount();
  }
  temporary.Commit();
  return kExitSuccess;
}

int RunPakInfo(const ParsedArguments& arguments) {
  const std::string& archivePath = arguments.positional[0];
  const PakHeaderValues header = ReadPakHeaderOrFail(archivePath);
  {
    // Only an archive the library can mount counts as readable.
    MountedArchive archive(archivePath, false);
    archive.Unmount();
  }
  JsonObject json;
  // The unsigned 32-bit header values are widened to 64 bits, so one above 2,147,483,647 is
  // printed as a positive number.
  json.Add("format", static_cast<int64_t>(header.format))
      .Add("major", static_cast<int64_t>(header.major))
      .Add("minor", static_cast<int64_t>(header.minor))
      .Add("game", header.game)
      .Add("vendor", header.vendor)
      .Add("user1", static_cast<int64_t>(header.user1))
      .Add("user2", static_cast<int64_t>(header.user2))
      .Add("created", static_cast<int64_t>(header.created))
      .Add("tree_offset", static_cast<int64_t>(header.treeOffset))
      .Add("data_size", static_cast<int64_t>(header.dataSize));
  std::printf("%s\n", json.Text().c_str());
  return kExitSuccess;
}

int RunPakList(const ParsedArguments& arguments) {
  MountedArchive archive(arguments.positional[0], false);
  const bool longForm = arguments.Has("long");
  long files = 0;
  long directories = 0;
  long long bytes = 0;
  for (const TreeEntry& entry : archive.ListTree()) {
    if (longForm) {
      std::printf("%s %10ld %s %s\n", ModeText(entry).c_str(), entry.size,
                  DateText(entry.mtime).c_str(), Escaped(entry.path).c_str());
    } else {
      // The short form gives the type letter, the mode as a decimal number, the size in bytes and
      // the path last. Escaping the path keeps a newline in a name from splitting the entry over
      // two lines.
      std::printf("%c %d %ld %s\n", entry.directory ? 'd' : 'f', entry.mode, entry.size,
                  Escaped(entry.path).c_str());
    }
    if (entry.directory) {
      ++directories;
    } else {
      ++files;
      bytes += entry.size;
    }
  }
  if (longForm) {
    std::printf("total: %ld files, %ld directories, %lld bytes\n", files, directories, bytes);
  }
  archive.Unmount();
  return kExitSuccess;
}

int RunPakCat(const ParsedArguments& arguments) {
  MountedArchive archive(arguments.positional[0], false);
  const std::string path = NormalizeArchivePath(arguments.positional[1]);
  const int type = archive.EntryType(path);
  if (type == 0) throw ToolFailure("no file " + path + " in " + arguments.positional[0]);
  if (type != 1) throw ToolFailure(path + " is a directory in " + arguments.positional[0]);
  // The size is taken from the tree before reading, as the measure for the total after the loop.
  // The data goes out block by block, so a shortage is reported after the bytes that were there
  // have been passed on.
  const long size = archive.EntrySize(path);
  {
    // The block ends the stream's life before the archive is unmounted below.
    std::unique_ptr<bwfFILE, StreamCloser> stream(bwfOpen(archive.Url(path).c_str(), "rb"));
    if (!stream) throw ToolFailure("cannot open " + path + " in " + arguments.positional[0]);
    char buffer[8192];
    long total = 0;
    for (;;) {
      const size_t got = bwfRead(buffer, 1, sizeof buffer, stream.get());
      if (got > 0 && std::fwrite(buffer, 1, got, stdout) != got) {
        throw ToolFailure(std::string("cannot write to standard output: ") + std::strerror(errno));
      }
      total += static_cast<long>(got);
      if (got < sizeof buffer) break;
    }
    // A stream ends early, without an error of its own, where the archive
    // lacks the data its tree promises.
    if (total != size) throw ShortRead(path, total, size);
  }
  archive.Unmount();
  return kExitSuccess;
}

int RunPakExtract(const ParsedArguments& arguments) {
  MountedArchive archive(arguments.positional[0], false);
  const std::string destination = AbsoluteHostPath(arguments.positional[1]);
  const bool overwrite = arguments.Has("overwrite");
  const std::vector<TreeEntry> entries = archive.ListTree();
  // Every target is checked before anything is written, so a refused
  // extraction leaves the host as it was.
  for (const TreeEntry& entry : entries) {
    const int type = HostType(destination + entry.path);
    if (type == 0) continue;
    if (entry.directory && type == 1) {
      throw ToolFailure("cannot extract " + entry.path + ": " + destination + entry.path +
                        " is a file");
    }
    if (!entry.directory && type == 2) {
      throw ToolFailure("cannot extract " + entry.path + ": " + destination + entry.path +
                        " is a directory");
    }
    // A directory that already exists passes all three tests, so extraction merges into it without
    // --overwrite; the option concerns files alone.
    if (!entry.directory && !overwrite) {
      throw ToolFailure("cannot extract " + entry.path + ": " + destination + entry.path +
                        " already exists (--overwrite replaces it)");
    }
  }
  MakeHostDirectories(destination);
  Progress progress("extracting", entries.size());
  for (const TreeEntry& entry : entries) {
    progress.Step(Escaped(entry.path));
    const std::string hostPath = destination + entry.path;
    if (entry.directory) {
      // This mkdir makes a single level, which is enough because the destination was created above
      // and the sorted list gives a parent before its children. A directory already there is
      // reused.
      if (HostType(hostPath) == 0 && ::mkdir(hostPath.c_str(), 0777) != 0) {
        throw ToolFailure("cannot create directory " + hostPath + ": " + std::strerror(errno));
      }
      continue;
    }
    ExtractFile(archive, entry, hostPath);
  }
  // A directory's time is that of its last change, which extracting its
  // entries has just made: set them deepest first, after everything else.
  for (auto entry = entries.rbegin(); entry != entries.rend(); ++entry) {
    // Files are passed over because ExtractFile has already set their times.
    if (!entry->directory) continue;
    const struct timespec times[2] = {{entry->mtime, 0}, {entry->mtime, 0}};
    ::utimensat(AT_FDCWD, (destination + entry->path).c_str(), times, 0);
  }
  archive.Unmount();
  return kExitSuccess;
}

int RunPakAdd(const ParsedArguments& arguments) {
  const std::string& archiveArgument = arguments.positional[0];
  const std::string source = AbsoluteHostPath(arguments.positional[1]);
  const int sourceType = HostType(source);
  if (sourceType == 0) {
    throw ToolFailure("cannot add " + arguments.positional[1] + ": " + std::strerror(ENOENT));
  }
  // Reading the archive while its data area grows would never reach an end.
  if (SameHostFile(source, AbsoluteHostPath(archiveArgument))) {
    throw ToolFailure("cannot add " + arguments.positional[1] + " to itself");
  }
  std::string target = NormalizeArchivePath(arguments.positional[2]);
  const std::string archiveHostPath = AbsoluteHostPath(archiveArgument);
  // Looked at read-only: the changes are made to a copy.
  MountedArchive archive(archiveArgument, false);
  const std::string parent = ArchiveParent(target);
  if (archive.EntryType(parent) != 2) {
    throw ToolFailure("cannot add to " + target + ": no directory " + parent + " in the archive");
  }
  const int targetType = archive.EntryType(target);
  if (targetType == 1) throw ToolFailure("refused: " + target + " already exists in the archive");
  // An existing directory as target means "put it in there": adding a.txt to "/docs" makes
  // "/docs/a.txt", and to "/" makes "/a.txt". If "/docs" does not exist, the source itself is
  // stored under that name. The lengthened path is looked up again, so an entry already there is
  // refused and not overwritten or merged.
  if (targetType == 2) {
    const std::string name = LastPathPart(source);
    if (name.empty() || name == "..")
      throw ToolFailure("cannot add " + source + ": it has no name");
    target = target == "/" ? "/" + name : target + "/" + name;
    if (archive.EntryType(target) != 0) {
      throw ToolFailure("refused: " + target + " already exists in the archive");
    }
  }
  std::vector<TreeEntry> entries;
  struct stat sourceInfo;
  if (::stat(source.c_str(), &sourceInfo) != 0) {
    throw ToolFailure("cannot add " + arguments.positional[1] + ": " + std::strerror(errno));
  }
  // The path of this entry stays empty on purpose: CopyHostTreeIntoArchive appends it to the
  // target, so the source itself becomes the target. It goes in first because a directory must
  // exist before its contents are copied.
  TreeEntry top;
  top.directory = sourceType == 2;
  top.hostPath = source;
  top.size = top.directory ? 0 : static_cast<long>(sourceInfo.st_size);
  top.mtime = static_cast<long>(sourceInfo.st_mtime);
  entries.push_back(top);
  if (sourceType == 2) {
    // The archive's own path is the one to skip, so adding a directory that contains the archive
    // does not store the archive in itself.
    for (const TreeEntry& entry : ListHostTree(source, archiveHostPath, WalkOptions(arguments))) {
      entries.push_back(entry);
    }
  }
  struct stat archiveInfo;
  if (::stat(archiveHostPath.c_str(), &archiveInfo) != 0) {
    throw ToolFailure("cannot read " + archiveArgument + ": " + std::strerror(errno));
  }
  // The archive's present size counts toward the limit: 4,000,000,000 bytes plus 300,000,000 new
  // ones come to 4,300,000,000 and are refused before a copy is made.
  RequireFits(entries, static_cast<long long>(archiveInfo.st_size));
  // This mount and the writable one below both use the default mount point, so the first has to
  // end before the second begins.
  archive.Unmount();
  // The additions go into a copy, which replaces the archive only when it is
  // whole: a failed add leaves the archive as it was.
  TemporaryFile temporary(archiveHostPath);
  // The copy takes over the archive's permissions, since it will stand in its place after Commit.
  temporary.SetMode(archiveInfo.st_mode);
  temporary.CopyFrom(archiveHostPath);
  {
    MountedArchive copy(temporary.Path(), true);
    Progress progress("adding", entries.size());
    CopyHostTreeIntoArchive(entries, copy, target, true, progress);
    copy.Unmount();
  }
  temporary.Commit();
  return kExitSuccess;
}

int RunPakCompact(const ParsedArguments& arguments) {
  const std::string archivePath = AbsoluteHostPath(arguments.positional[0]);
  // The same checks, and messages, as every other command that reads it.
  ReadPakHeaderOrFail(archivePath);
  // The compaction is left wholly to the library, so there is no temporary file or mount here,
  // unlike in create and add.
  const int code = bwfCompactPak(archivePath.c_str());
  if (code != 0) {
    std::string meaning;
    // Three codes have a meaning of their own, and other nonzero results share the default text.
    // With -4, for example, the user reads "cannot compact a.pak: it is mounted".
    switch (code) {
      case -2:
        meaning = "out of memory";
        break;
      case -3:
        meaning = "the library cannot open it for writing (damaged or not writable)";
        break;
      case -4:
        meaning = "it is mounted";
        break;
      default:
        meaning = "the new file could not be written (the archive is unchanged)";
    }
    throw ToolFailure("cannot compact " + arguments.positional[0] + ": " + meaning);
  }
  return kExitSuccess;
}

}  // namespace bwtool
