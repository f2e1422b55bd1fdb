// bwtool pak create / info / list / cat / extract / add, all through the bwf
// API: bwfCreatePak, bwfMount, bwfOpenDir/bwfReadDir, bwfStat, bwfMkdir,
// bwfCopy, bwfOpen/bwfRead and bwfUmount.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

#include "Commands.h"
#include "HostPaths.h"
#include "Json.h"
#include "PakAccess.h"
#include "Progress.h"
#include "ToolErrors.h"
#include "brindlewick/file.h"

namespace bwtool {

namespace {

struct StreamCloser {
  void operator()(bwfFILE* stream) const { bwfClose(stream); }
};

// Copies a host tree (as ListHostTree gave it) below `archivePath` of a
// writable mount: directories with bwfMkdir, files with bwfCopy.
void CopyHostTreeIntoArchive(const std::string& hostRoot, const std::vector<TreeEntry>& entries,
                             const MountedArchive& archive, const std::string& archivePath,
                             Progress& progress) {
  for (const TreeEntry& entry : entries) {
    const std::string target =
        archive.Url(archivePath == "/" ? entry.path : archivePath + entry.path);
    progress.Step(entry.path);
    if (entry.directory) {
      const int code = bwfMkdir(target.c_str(), bwfOM_read | bwfOM_write | bwfOM_dir);
      if (code != 0) {
        throw ToolFailure("cannot create directory " + entry.path + " in the archive (code " +
                          std::to_string(code) + ")");
      }
    } else {
      const std::string source = PlainUrl(hostRoot + entry.path);
      const int code = bwfCopy(source.c_str(), target.c_str(), 0);
      if (code != 0) {
        throw ToolFailure("cannot add " + hostRoot + entry.path + " to the archive (code " +
                          std::to_string(code) + ")");
      }
    }
  }
}

ToolFailure ShortRead(const std::string& path, long got, long expected) {
  return ToolFailure("cannot read " + path + " from the archive: only " + std::to_string(got) +
                     " of " + std::to_string(expected) + " bytes are there");
}

long HostFileSize(const std::string& path) {
  struct stat info;
  return ::stat(path.c_str(), &info) == 0 ? static_cast<long>(info.st_size) : -1;
}

bool SameHostFile(const std::string& first, const std::string& second) {
  struct stat firstInfo;
  struct stat secondInfo;
  return ::stat(first.c_str(), &firstInfo) == 0 && ::stat(second.c_str(), &secondInfo) == 0 &&
         firstInfo.st_dev == secondInfo.st_dev && firstInfo.st_ino == secondInfo.st_ino;
}

int HostType(const std::string& path) {
  struct stat info;
  if (::stat(path.c_str(), &info) != 0) return 0;
  return S_ISDIR(info.st_mode) ? 2 : 1;
}

// Creates the host directory and any missing parents.
void MakeHostDirectories(const std::string& absolutePath) {
  size_t position = 0;
  while (position != std::string::npos) {
    position = absolutePath.find('/', position + 1);
    const std::string prefix = absolutePath.substr(0, position);
    const int type = HostType(prefix);
    if (type == 1)
      throw ToolFailure("cannot create " + absolutePath + ": " + prefix + " is a file");
    if (type == 0 && bwfMkdir(PlainUrl(prefix).c_str(), 0) != 0) {
      throw ToolFailure("cannot create directory " + prefix + ": " + std::strerror(errno));
    }
  }
}

}  // namespace

int RunPakCreate(const ParsedArguments& arguments) {
  const std::string archivePath = AbsoluteHostPath(arguments.positional[0]);
  const std::string sourceDirectory = AbsoluteHostPath(arguments.positional[1]);
  const int sourceType = HostType(sourceDirectory);
  if (sourceType != 2) {
    throw ToolFailure("cannot pack " + arguments.positional[1] + ": " +
                      (sourceType == 0 ? std::strerror(ENOENT) : "not a directory"));
  }
  const std::string archiveDirectory = archivePath.substr(0, archivePath.rfind('/'));
  if (!archiveDirectory.empty() && HostType(archiveDirectory) != 2) {
    throw ToolFailure("cannot create " + arguments.positional[0] + ": no directory " +
                      archiveDirectory);
  }
  const int existing = HostType(archivePath);
  if (existing == 2) throw ToolFailure("cannot create " + archivePath + ": is a directory");
  std::vector<TreeEntry> entries = ListHostTree(sourceDirectory, archivePath);
  // bwfCreatePak writes over the start of an existing file and would leave
  // its old tail behind; a new archive starts from an empty file.
  if (existing == 1 && ::unlink(archivePath.c_str()) != 0) {
    throw ToolFailure("cannot replace " + archivePath + ": " + std::strerror(errno));
  }
  const std::string game = arguments.Value("game");
  const std::string vendor = arguments.Value("vendor");
  const int code =
      bwfCreatePak(archivePath.c_str(), 0, arguments.Has("game") ? game.c_str() : nullptr,
                   arguments.Has("vendor") ? vendor.c_str() : nullptr, 0, 0);
  if (code != 0) {
    throw ToolFailure("cannot create " + archivePath + " (code " + std::to_string(code) + ")");
  }
  MountedArchive archive(archivePath, true);
  Progress progress("packing", entries.size());
  CopyHostTreeIntoArchive(sourceDirectory, entries, archive, "/", progress);
  archive.Unmount();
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
  for (const TreeEntry& entry : archive.ListTree()) {
    std::printf("%c %d %ld %s\n", entry.directory ? 'd' : 'f', entry.mode, entry.size,
                entry.path.c_str());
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
  const long size = archive.EntrySize(path);
  {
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
    if (!entry.directory && !overwrite) {
      throw ToolFailure("cannot extract " + entry.path + ": " + destination + entry.path +
                        " already exists (--overwrite replaces it)");
    }
  }
  MakeHostDirectories(destination);
  Progress progress("extracting", entries.size());
  for (const TreeEntry& entry : entries) {
    progress.Step(entry.path);
    const std::string target = PlainUrl(destination + entry.path);
    if (entry.directory) {
      if (HostType(destination + entry.path) == 0 && bwfMkdir(target.c_str(), 0) != 0) {
        throw ToolFailure("cannot create directory " + destination + entry.path + ": " +
                          std::strerror(errno));
      }
      continue;
    }
    const int code =
        bwfCopy(archive.Url(entry.path).c_str(), target.c_str(), overwrite ? bwfGF_overwrite : 0);
    if (code != 0) {
      throw ToolFailure("cannot extract " + entry.path + " to " + destination + entry.path +
                        " (code " + std::to_string(code) + ")");
    }
    // bwfCopy stops without complaint at a short read; the copy must be whole.
    const long copied = HostFileSize(destination + entry.path);
    if (copied != entry.size) throw ShortRead(entry.path, copied, entry.size);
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
  MountedArchive archive(archiveArgument, true);
  const std::string parent = ArchiveParent(target);
  if (archive.EntryType(parent) != 2) {
    throw ToolFailure("cannot add to " + target + ": no directory " + parent + " in the archive");
  }
  const int targetType = archive.EntryType(target);
  if (targetType == 1) throw ToolFailure("refused: " + target + " already exists in the archive");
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
  if (sourceType == 2) {
    entries.push_back(TreeEntry{"", true, 0, 0});
    for (const TreeEntry& entry : ListHostTree(source, AbsoluteHostPath(archiveArgument))) {
      entries.push_back(entry);
    }
  } else {
    entries.push_back(TreeEntry{"", false, 0, 0});
  }
  Progress progress("adding", entries.size());
  CopyHostTreeIntoArchive(source, entries, archive, target, progress);
  archive.Unmount();
  return kExitSuccess;
}

}  // namespace bwtool
