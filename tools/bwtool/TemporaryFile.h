// Files the tool writes are built under a temporary name beside their target
// and take the target's name only once complete and on the disk, so the
// target is at every moment either the old file or the whole new one; a
// failure removes the temporary file again.
#ifndef BWTOOL_TEMPORARYFILE_H
#define BWTOOL_TEMPORARYFILE_H

#include <sys/types.h>

#include <cstddef>
#include <string>

namespace bwtool {

// The directory part of an absolute host path ("/" for "/a").
std::string ParentOf(const std::string& hostPath);

// Whether `path` names something that is there but is no regular file.
bool IsSpecialFile(const std::string& path);

// Writes all of `size` bytes; false (errno set) when the descriptor refused.
bool WriteAll(int descriptor, const char* bytes, size_t size);

// The permission bits a new file gets under the current umask.
mode_t CreationMode();

class TemporaryFile {
 public:
  // Creates ".NAME.bwtool-XXXXXX" beside `target` (absolute). A target that
  // is there but no regular file (a device, a FIFO) is refused: the rename
  // would replace the node.
  explicit TemporaryFile(const std::string& target);
  ~TemporaryFile();
  TemporaryFile(const TemporaryFile&) = delete;
  TemporaryFile& operator=(const TemporaryFile&) = delete;

  const std::string& Path() const { return path_; }

  // The bytes of `source`, as the start of the new file.
  void CopyFrom(const std::string& source);
  // Appends `size` bytes to the new file.
  void Write(const char* bytes, size_t size);
  // The permission bits the new file gets (those of the file it replaces).
  void SetMode(mode_t mode);
  // Syncs and closes what this object wrote, so another writer can take over.
  void Finish();
  // Syncs the file, renames it over the target and syncs the directory.
  void Commit();

 private:
  std::string target_;
  std::string path_;
  int descriptor_ = -1;
  bool committed_ = false;
};

// Writes `bytes` as the whole of the host file `path` through a TemporaryFile,
// so a failure (a full disk) leaves the old file or none. A device or a pipe
// is written in place: renaming over it would replace the node.
void WriteWholeFile(const std::string& path, const std::string& bytes);

}  // namespace bwtool

#endif
