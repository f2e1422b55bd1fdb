// The one table of archivers. Adding a kind of archive is a new folder
// defining its Recognises and Create, one row here and its folder in the
// CMake list beside this file.
#include "BrindleFile/Archiver.h"
#include "BrindleFile/URLInfo.h"

namespace bw {
namespace internal {

// Defined in each archiver's folder.
namespace pak {
bool Recognises(std::FILE* host);
VFSInterface* Create(const URLInfo& source);
}  // namespace pak
namespace zip {
bool Recognises(std::FILE* host);
VFSInterface* Create(const URLInfo& source);
}  // namespace zip

namespace {

constexpr Archiver kArchivers[] = {
    {kFSTypePak, "pak", pak::Recognises, pak::Create},
    {kFSTypeZip, "zip", zip::Recognises, zip::Create},
};

}  // namespace

const Archiver* FindArchiver(int sourceType) {
  for (const Archiver& archiver : kArchivers)
    if (archiver.SourceType == sourceType) return &archiver;
  return nullptr;
}

}  // namespace internal
}  // namespace bw
