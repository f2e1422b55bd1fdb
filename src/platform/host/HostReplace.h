// Writing a host file so that a failure never leaves a file that looks whole:
// the bytes go to a fresh file beside the target, which is renamed over the
// target only once it is complete.
#ifndef BW_PLATFORM_HOST_HOSTREPLACE_H
#define BW_PLATFORM_HOST_HOSTREPLACE_H

#include <cstdio>
#include <string>

namespace bw {
namespace internal {

// The file the bytes for `target` are written to: a new file in the target's
// directory (a symbolic link is followed to the file it names), carrying the
// permissions the target has, or those a new file gets. Null when it cannot
// be created; `temporaryPath` then stays empty. `finalPath` is where the
// temporary file must go once it is whole.
std::FILE* CreateFileBeside(const std::string& target, std::string& temporaryPath,
                            std::string& finalPath);

// Whether `target` names something that is not a regular file (a device, a
// pipe): such a target is written in place, since renaming over it would
// replace the device node rather than write to it.
bool IsSpecialHostFile(const std::string& target);

// Moves `temporaryPath` over `finalPath` in one step; false when it could not.
bool ReplaceHostFile(const std::string& temporaryPath, const std::string& finalPath);

// Removes a temporary file left by a failed write.
void RemoveHostFile(const std::string& path);

}  // namespace internal
}  // namespace bw

#endif
