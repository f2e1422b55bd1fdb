// The directory and metadata functions of the file API: listing handles over
// host directories and directories of the virtual tree, stat, mkdir, chmod and
// chdir. Each decides by the URL's type whether the host, the tree or both
// (host first) are asked; no exception leaves them.
#include "BrindleFile/DirectoryApi.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>

#include "BrindleFile/DirEntry.h"
#include "BrindleFile/ExportGuard.h"
#include "BrindleFile/FileGlobalData.h"
#include "BrindleFile/GenericDir.h"
#include "BrindleFile/URLInfo.h"
#include "brindlewick/file.h"
#include "foundation/Diagnostics.h"
#include "platform/host/DirectorySearch.h"

using bw::internal::CreateRefusal;
using bw::internal::Directory;
using bw::internal::DirEntry;
using bw::internal::FileGlobalData;
using bw::internal::GenericDir;
using bw::internal::GuardExport;
using bw::internal::HostDirectoryMatch;
using bw::internal::HostDirectorySearch;
using bw::internal::HostEntryInfo;
using bw::internal::ParseOrWarn;
using bw::internal::URLInfo;

namespace {

// The listing kinds share their values with the file system types, so a directory's GetFSType()
// can be stored in FS as it is and compared directly with a URL's FSType.
constexpr int kListingPlain = bw::internal::kFSTypePlain;
constexpr int kListingPak = bw::internal::kFSTypePak;
constexpr int kListingGeneric = bw::internal::kFSTypeVirt;
constexpr int kListingZip = bw::internal::kFSTypeZip;

// A Windows directory search pattern is the path, a separator and '*' in a
// buffer of MAX_PATH (260) characters; paths are held to it on every host.
constexpr std::size_t kLongestListablePath = 257;

// bwfMkdir uses these bits when its caller passes a mode of 0.
constexpr int kDefaultDirectoryMode = bwfOM_dir | bwfOM_write | bwfOM_read;

// Counterpart of bw::internal::Strdup for listing paths and owned entry names. Null is accepted,
// which virtual listings rely on because their Path stays null.
void ReleaseText(char* text) { ::operator delete(text); }

// True means the URL cannot be resolved on the host. An absolute URL passes whatever the state of
// the current directory.
bool RelativeWithoutPlainCwd(const URLInfo& url, const FileGlobalData& state) {
  return !url.Absolute && !state.PlainCwdValid;
}

// Both the flag and the directory pointer are needed: a valid flag with a null CwdDir still counts
// as having no current directory.
bool RelativeWithoutVirtualCwd(const URLInfo& url, const FileGlobalData& state) {
  return !url.Absolute && (!state.VirtCwdValid || !state.CwdDir);
}

// Search is untyped and FS alone tells what it points to, so this cast holds only while FS is
// kListingPlain.
HostDirectorySearch* PlainSearchOf(bwfDIR* listing) {
  return static_cast<HostDirectorySearch*>(listing->Search);
}

// Valid only for listings that IsVirtualListing accepts; the check must come first.
DirEntryIterator* VirtualIteratorOf(bwfDIR* listing) {
  return static_cast<DirEntryIterator*>(listing->Search);
}

bool IsVirtualListing(const bwfDIR* listing) {
  return listing->FS == kListingPak || listing->FS == kListingGeneric || listing->FS == kListingZip;
}

// Host entries carry a copied name, tree entries borrow theirs from the DirEntry. NameOwned tells
// them apart, and clearing it along with Name makes a second call do nothing.
void ReleaseEntryName(bwfStatInfo* entry) {
  if (entry && entry->NameOwned) {
    ReleaseText(entry->Name);
    entry->Name = nullptr;
    entry->NameOwned = 0;
  }
}

// Undoes what OpenPlainListing or OpenVirtualListing set up. FS must still hold the kind the
// handle was opened with, because it selects the type Search is deleted as.
void ReleaseListing(bwfDIR* listing) {
  ReleaseEntryName(listing->Entry);
  delete listing->Entry;
  ReleaseText(listing->Path);
  if (listing->FS == kListingPlain) {
    delete PlainSearchOf(listing);
  } else if (IsVirtualListing(listing)) {
    DirEntryIterator* iterator = VirtualIteratorOf(listing);
    FileGlobalData* state = FileGlobalData::Instance();
    if (iterator->ListedFileSystem) {
      std::vector<bw::internal::VFSInterface*>& listed = state->ListedFileSystems;
      auto found = std::find(listed.begin(), listed.end(), iterator->ListedFileSystem);
      // Takes out one occurrence only. With two listings open on the same file system the vector
      // holds it twice, and closing one must leave the other's entry in place.
      if (found != listed.end()) listed.erase(found);
    }
    delete iterator;
    // Balances the increment in OpenVirtualListing; the two must stay paired on every path that
    // creates or releases a virtual handle.
    --state->OpenVirtualListings;
  }
  delete listing;
}

// A plain delete of the handle would leave its search, path and entry record behind, so the smart
// pointer has to go through ReleaseListing.
struct ListingCloser {
  void operator()(bwfDIR* listing) const { ReleaseListing(listing); }
};
using ListingHolder = std::unique_ptr<bwfDIR, ListingCloser>;

// A host search positioned as a fresh listing is: the "." match, which the
// search yields first, is taken at the start and never reported.
std::unique_ptr<HostDirectorySearch> StartPlainSearch(const char* nativePath) {
  // 257 characters plus the separator, '*' and the terminator fill the 260 exactly; a path of 258
  // is refused.
  if (std::strlen(nativePath) > kLongestListablePath) return nullptr;
  std::unique_ptr<HostDirectorySearch> search = HostDirectorySearch::Start(nativePath);
  if (search) {
    HostDirectoryMatch dot;
    // The result is ignored on purpose: a search with nothing to yield is still returned, and
    // OpenPlainListing asks DirectoryFound() to recognise a missing directory.
    search->Next(dot);
  }
  return search;
}

// *directoryMissing tells the caller that the host has no such directory
// (the handle then reads nothing).
bwfDIR* OpenPlainListing(const char* nativePath, bool* directoryMissing) {
  std::unique_ptr<HostDirectorySearch> search = StartPlainSearch(nativePath);
  if (!search) return nullptr;
  // Written only when a search was started; after an earlier null return the caller's variable
  // keeps its initial value.
  if (directoryMissing) *directoryMissing = !search->DirectoryFound();
  // The handle keeps its own copy because SeekPlainListing starts a new search from it long after
  // the caller's URL is gone.
  char* path = bw::internal::Strdup(nativePath);
  if (!path) {
    BW_WARNING("Out of memory");
    return nullptr;
  }
  bwfDIR* listing = new (std::nothrow) bwfDIR{kListingPlain, 0, path, nullptr, nullptr};
  if (!listing) {
    ReleaseText(path);
    BW_WARNING("Out of memory");
    return nullptr;
  }
  // Ownership moves only after the last step that can fail, so the early returns above still
  // release the search through its unique_ptr.
  listing->Search = search.release();
  return listing;
}

// Null means the directory is absent or may not be listed, while running out of memory throws, so
// callers can tell the two apart.
bwfDIR* OpenVirtualListing(const URLInfo& url, const FileGlobalData& state) {
  Directory* start = state.StartDirectory(url);
  if (!start) return nullptr;
  Directory* directory = start->FindDir(url);
  if (!directory) return nullptr;
  const int wanted = bwfOM_read | bwfOM_dir;
  // Both bits are required: a directory that has bwfOM_dir but lacks bwfOM_read leaves only one of
  // them after the mask and is refused.
  if ((directory->GetMode() & wanted) != wanted) return nullptr;
  std::unique_ptr<DirEntryIterator> iterator(new DirEntryIterator(directory));
  // A listing that would silently leave entries out is a failed listing.
  if (iterator->IsIncomplete()) throw std::bad_alloc();
  iterator->Reset();
  // FS records the kind of the directory found, not the scheme of the URL. The pak and zip case of
  // OpenListing depends on this to reject a mismatch.
  std::unique_ptr<bwfDIR> listing(new bwfDIR{directory->GetFSType(), 0, nullptr, nullptr, nullptr});
  // Its tables must outlive the listing: the file system stays mounted.
  FileGlobalData* mutableState = FileGlobalData::Instance();
  if (bw::internal::VFSInterface* owner = directory->GetVFS()) {
    // The push may throw, so it comes before ListedFileSystem is set and before the counter moves.
    // If it fails, the two unique_ptrs clean up and the shared state is unchanged; nothing after
    // it can throw.
    mutableState->ListedFileSystems.push_back(owner);
    iterator->ListedFileSystem = owner;
  }
  listing->Search = iterator.release();
  ++mutableState->OpenVirtualListings;
  return listing.release();
}

bwfDIR* OpenListing(const char* text) {
  FileGlobalData* state = FileGlobalData::Instance();
  URLInfo url;
  if (!ParseOrWarn(url, text)) return nullptr;
  switch (url.FSType) {
    case bw::internal::kFSTypePlain:
      if (RelativeWithoutPlainCwd(url, *state)) {
        BW_WARNING("We don't have a valid CWD for this URL");
        return nullptr;
      }
      url.ToNative();
      // With no flag passed, a missing host directory gives a handle that reads nothing instead of
      // null. Only the kFSTypeFile case below needs to know the difference.
      return OpenPlainListing(url.Path, nullptr);
    case bw::internal::kFSTypePak:
    case bw::internal::kFSTypeZip: {
      if (RelativeWithoutVirtualCwd(url, *state)) {
        BW_WARNING("We don't have a valid CWD for this URL");
        return nullptr;
      }
      // Only a directory of an archive of that kind is listed by its scheme.
      bwfDIR* listing = OpenVirtualListing(url, *state);
      // A zip URL that leads to a pak directory opens with FS set to kFSTypePak and is refused
      // here. It is closed with bwfCloseDir so that the counter and the list of listed file
      // systems are restored.
      if (listing && listing->FS != url.FSType) {
        bwfCloseDir(listing);
        return nullptr;
      }
      return listing;
    }
    case bw::internal::kFSTypeFile: {
      // The host first. A host directory that does not exist must not hide
      // the virtual tree (a mounted pak is listed by its plain path), so the
      // empty host handle is the answer only when the tree has nothing either.
      ListingHolder plainListing;
      if (RelativeWithoutPlainCwd(url, *state)) {
        BW_WARNING("We don't have a valid CWD for this URL");
      } else {
        // The conversion rewrites the URL in place, so it works on a copy; url itself is still
        // needed for ToVirtual further down.
        URLInfo nativeUrl;
        nativeUrl.CopyFrom(url);
        nativeUrl.ToNative();
        bool directoryMissing = false;
        plainListing.reset(OpenPlainListing(nativeUrl.Path, &directoryMissing));
        // A host directory that exists wins even when it is empty; the tree is then not consulted.
        if (plainListing && !directoryMissing) return plainListing.release();
      }
      if (RelativeWithoutVirtualCwd(url, *state)) {
        // Stays quiet when an empty host handle is still there to be returned.
        if (!plainListing) BW_WARNING("We don't have a valid CWD for this URL");
        return plainListing.release();
      }
      url.ToVirtual();
      bwfDIR* virtualListing = OpenVirtualListing(url, *state);
      // If the tree has the directory, the holder closes the unused host handle on leaving; it
      // does the same if OpenVirtualListing throws.
      return virtualListing ? virtualListing : plainListing.release();
    }
    case bw::internal::kFSTypeVirt:
      if (RelativeWithoutVirtualCwd(url, *state)) {
        BW_WARNING("We don't have a valid CWD for this URL");
        return nullptr;
      }
      return OpenVirtualListing(url, *state);
    default:
      return nullptr;
  }
}

// Each listing has one record, made at the first read and reused afterwards. What a read returns
// is therefore overwritten by the next read and gone once the listing is closed.
bwfStatInfo* EntryRecordOf(bwfDIR* listing) {
  if (!listing->Entry) listing->Entry = new bwfStatInfo();
  return listing->Entry;
}

// Strdup that reports running out of memory as std::bad_alloc.
char* CopyOfName(const char* name) {
  char* copy = bw::internal::Strdup(name);
  if (!copy) throw std::bad_alloc();
  return copy;
}

// Leaves Name and NameOwned to the caller. Mode is derived from the owner's write permission
// alone: bwfOM_read is set regardless, and bwfOM_write is added when the owner may write.
void FillFromHost(bwfStatInfo* record, const HostEntryInfo& info) {
  record->CTime = info.CreationTime;
  record->MTime = info.WriteTime;
  record->Size = info.Size;
  record->Type =
      info.IsDirectory ? bw::internal::kEntryTypeDirectory : bw::internal::kEntryTypeFile;
  record->FSType = bw::internal::kFSTypePlain;
  record->Mode = bwfOM_read | (info.OwnerWritable ? bwfOM_write : 0);
}

void FillFromEntry(bwfStatInfo* record, const DirEntry& entry) {
  // Borrowed, not copied: the pointer is good only as long as the entry keeps its name. The cast
  // merely fits the C record, and NameOwned = 0 keeps ReleaseEntryName from freeing it.
  record->Name = const_cast<char*>(entry.GetName());
  record->NameOwned = 0;
  record->CTime = entry.GetCTime();
  record->MTime = entry.GetMTime();
  record->Mode = entry.GetMode();
  record->Size = entry.GetSize();
  record->Type = entry.GetType();
  record->FSType = entry.GetFSType();
}

bwfStatInfo* ReadPlainEntry(bwfDIR* listing) {
  HostDirectoryMatch match;
  if (!PlainSearchOf(listing)->Next(match)) return nullptr;
  bwfStatInfo* record = EntryRecordOf(listing);
  // Copied before the old name is released, so a failed allocation throws while the record still
  // holds its previous, intact contents.
  char* name = CopyOfName(match.Name);
  ReleaseEntryName(record);
  record->Name = name;
  record->NameOwned = 1;
  FillFromHost(record, match.Info);
  ++listing->Position;
  return record;
}

bwfStatInfo* ReadVirtualEntry(bwfDIR* listing) {
  DirEntryIterator* iterator = VirtualIteratorOf(listing);
  if (iterator->AtEnd()) return nullptr;
  DirEntry* entry = iterator->Get();
  if (!entry || !entry->GetName()) return nullptr;
  bwfStatInfo* record = EntryRecordOf(listing);
  ReleaseEntryName(record);
  FillFromEntry(record, *entry);
  // Moves on only after the record is filled from the current entry. Iterator and Position advance
  // together, which lets bwfTellDir's value be handed back to bwfSeekDir.
  iterator->Next();
  ++listing->Position;
  return record;
}

// A host search is only ever stepped forward, so every seek, backwards or not, starts a new one
// and steps through it. The old search is replaced only once the target has been reached.
void SeekPlainListing(bwfDIR* listing, int position) {
  if (position < 0) return;  // no entry lies before the first: the handle stays as it was
  std::unique_ptr<HostDirectorySearch> search = StartPlainSearch(listing->Path);
  if (!search) return;
  HostDirectoryMatch skipped;
  for (int step = 0; step < position; ++step) {
    // Seeking exactly to the end works: with three entries, position 3 succeeds and the next read
    // returns null, while position 4 returns here.
    if (!search->Next(skipped)) return;  // ran out: the handle stays as it was
  }
  delete PlainSearchOf(listing);
  listing->Search = search.release();
  listing->Position = position;
}

// Unlike the host variant, this one moves the handle even when the target is too far: with 5
// entries, a seek to 9 warns and leaves Position at 5, at the end.
void SeekVirtualListing(bwfDIR* listing, int position) {
  DirEntryIterator* iterator = VirtualIteratorOf(listing);
  iterator->Reset();
  int skipped = 0;
  while (skipped < position) {
    if (iterator->AtEnd()) {
      BW_WARNING("offset too big - end of dir reached");
      break;
    }
    iterator->Next();
    ++skipped;
  }
  listing->Position = skipped;
}

// Expects a URL already converted with ToNative. The host is queried before info is touched, so a
// failed lookup leaves the record free for the virtual attempt that may follow.
int PlainStat(URLInfo& nativeUrl, bwfStatInfo* info) {
  HostEntryInfo host;
  if (!bw::internal::QueryHostEntry(nativeUrl.Path, host)) return -1;
  const char* lastPart = nativeUrl.GetLastPart();
  if (lastPart) {
    // The URL belongs to the caller and ends with its scope, so the name has to be copied;
    // NameOwned = 1 marks it as the record's own.
    info->Name = CopyOfName(lastPart);
    info->NameOwned = 1;
  }
  FillFromHost(info, host);
  return 0;
}

int VirtualStat(const URLInfo& url, const FileGlobalData& state, bwfStatInfo* info) {
  Directory* start = state.StartDirectory(url);
  if (!start) return -1;
  DirEntry* entry = start->FindEntry(url);
  if (!entry) return -1;
  FillFromEntry(info, *entry);
  return 0;
}

}  // namespace

// Running out of memory throws std::bad_alloc: it must not read as "no such entry".
int bw::internal::StatOrThrow(const char* text, bwfStatInfo* info) {
  if (!info) return -1;
  FileGlobalData* state = FileGlobalData::Instance();
  URLInfo url;
  url.Set(text);
  // Cleared ahead of the lookups so that a failed one never leaves a stale name flagged as owned.
  // An owned name already in the record is not released here.
  info->Name = nullptr;
  info->NameOwned = 0;
  {
    switch (url.FSType) {
      case bw::internal::kFSTypePlain:
        if (RelativeWithoutPlainCwd(url, *state)) return -1;
        url.ToNative();
        return PlainStat(url, info);
      case bw::internal::kFSTypePak:
      case bw::internal::kFSTypeZip:
        if (RelativeWithoutVirtualCwd(url, *state)) return -1;
        if (VirtualStat(url, *state, info) != 0) return -1;
        // The lookup goes by path alone, so the kind is checked afterwards: a pak URL that reaches
        // a zip entry gives -1, although info has been filled by then.
        return info->FSType == url.FSType ? 0 : -1;
      case bw::internal::kFSTypeFile:
        if (!RelativeWithoutPlainCwd(url, *state)) {
          URLInfo nativeUrl;
          nativeUrl.CopyFrom(url);
          nativeUrl.ToNative();
          // Any failure on the host, not just a missing entry, falls through to the tree.
          if (PlainStat(nativeUrl, info) == 0) return 0;
        }
        if (RelativeWithoutVirtualCwd(url, *state)) return -1;
        url.ToVirtual();
        return VirtualStat(url, *state, info);
      case bw::internal::kFSTypeVirt:
        if (RelativeWithoutVirtualCwd(url, *state)) return -1;
        return VirtualStat(url, *state, info);
      default:
        return -1;
    }
  }
}

bwfStatInfo* bw::internal::ReadDirOrThrow(bwfDIR* listing) {
  if (!listing) return nullptr;
  if (listing->FS == kListingPlain) return ReadPlainEntry(listing);
  if (IsVirtualListing(listing)) return ReadVirtualEntry(listing);
  return nullptr;
}

namespace {

// A last part of "." or ".." names an existing directory, never a new entry;
// taken as a name it would put an entry the archive format refuses into a pak.
bool IsDotName(const char* name) {
  return std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0;
}

// Finds the directory that is to hold the new entry, then creates the last part of the URL in it.
// The negative codes tell the stages apart and bwfMkdir passes them on unchanged.
int MakeVirtualDirectory(URLInfo& url, int mode) {
  FileGlobalData* state = FileGlobalData::Instance();
  URLInfo parentUrl;
  const char* name = nullptr;
  try {
    parentUrl.CopyFrom(url);
    // For "a/b/c" this leaves "a/b" as the parent to look up, while url still supplies the name
    // "c".
    parentUrl.DropLast();
    name = url.GetLastPart();
  } catch (const std::bad_alloc&) {
    BW_WARNING("Error cloning URL info");
    return -3;
  }
  if (RelativeWithoutVirtualCwd(parentUrl, *state)) return -4;
  Directory* start = state->StartDirectory(parentUrl);
  if (!start) return -4;
  Directory* parent = start->FindDir(parentUrl);
  if (!parent) {
    BW_WARNING("Target directory \"%s\" not found", parentUrl.Path ? parentUrl.Path : "");
    return -5;
  }
  Directory* created = nullptr;
  switch (url.FSType) {
    case bw::internal::kFSTypeVirt:
      // Only a directory of a mounted file system can be writable, and no
      // file system can store a generic directory: the archive could never be
      // written back (its unmount would fail for good).
      if (!(parent->GetMode() & bwfOM_write) || parent->GetVFS()) return -6;
      if (!name || IsDotName(name)) return -13;
      try {
        created = new GenericDir(name, 0);
      } catch (...) {
        return -7;
      }
      break;
    case bw::internal::kFSTypePak:
    case bw::internal::kFSTypeZip: {
      // Checked before the kind, so a parent without the write bit gives -8 even when it also
      // belongs to another kind of file system.
      if (!(parent->GetMode() & bwfOM_write)) return -8;
      if (parent->GetFSType() != url.FSType) return -9;
      if (!name || IsDotName(name)) return -13;
      CreateRefusal refusal = CreateRefusal::None;
      // CreateSubdir attaches the new directory itself, so this branch must not go on to AttachDir
      // below. The outcome is read from refusal, not from the returned pointer.
      parent->CreateSubdir(name, mode, &refusal);
      switch (refusal) {
        case CreateRefusal::None:
          return 0;
        case CreateRefusal::ReadOnly:
          return -8;
        case CreateRefusal::NotOffered:
          return -9;
        case CreateRefusal::Failed:
          return -10;
        case CreateRefusal::InvalidMode:
          return -11;
        // NameTaken ends up here and shares -13 with a generic directory that AttachDir turns
        // down.
        default:
          return -13;
      }
    }
    default:
      return -12;
  }
  // Only the generic case arrives here. The new directory belongs to this function until AttachDir
  // succeeds, hence the delete on refusal.
  if (!bw::internal::AttachDir(created, parent)) {
    // AttachDir names the parent before it inserts; a refused directory must
    // not keep pointing into the tree.
    created->Parent = nullptr;
    delete created;
    return -13;
  }
  return 0;
}

}  // namespace

extern "C" {

BW_API bwfDIR* bwfOpenDir(const char* url) {
  return GuardExport<bwfDIR*>(nullptr, [&]() -> bwfDIR* { return OpenListing(url); });
}

// The record returned belongs to the listing, so the caller must not free it.
BW_API bwfStatInfo* bwfReadDir(bwfDIR* listing) {
  return GuardExport<bwfStatInfo*>(nullptr, [&] { return bw::internal::ReadDirOrThrow(listing); });
}

BW_API void bwfSeekDir(bwfDIR* listing, int position) {
  // Nothing reports a refused or shortened seek to the caller; bwfTellDir shows where the handle
  // really stands.
  GuardExport([&] {
    if (!listing) return;
    if (listing->FS == kListingPlain) {
      SeekPlainListing(listing, position);
    } else if (IsVirtualListing(listing)) {
      SeekVirtualListing(listing, position);
    }
  });
}

BW_API int bwfTellDir(bwfDIR* listing) {
  return GuardExport<int>(-1, [&]() -> int { return listing ? listing->Position : -1; });
}

BW_API void bwfRewindDir(bwfDIR* listing) {
  // For a host listing this also starts a fresh search, since SeekPlainListing goes through the
  // path again even for position 0.
  GuardExport([&] { bwfSeekDir(listing, 0); });
}

BW_API int bwfCloseDir(bwfDIR* listing) {
  return GuardExport<int>(-1, [&]() -> int {
    // An unknown FS is refused up front, because ReleaseListing could not tell what type Search
    // has and would drop it with the handle.
    if (!listing || (listing->FS != kListingPlain && !IsVirtualListing(listing))) return -1;
    ReleaseListing(listing);
    return 0;
  });
}

BW_API int bwfStat(const char* url, bwfStatInfo* info) {
  return GuardExport<int>(-1, [&]() -> int { return bw::internal::StatOrThrow(url, info); });
}

BW_API int bwfLStat(const char* url, bwfStatInfo* info) {
  // Runs the same lookup as bwfStat, so both give the same answer for the same URL.
  return GuardExport<int>(-1, [&]() -> int { return bw::internal::StatOrThrow(url, info); });
}

BW_API int bwfMkdir(const char* text, int mode) {
  return GuardExport<int>(-1, [&]() -> int {
    if (mode == 0) mode = kDefaultDirectoryMode;
    FileGlobalData::Instance();
    URLInfo url;
    if (!ParseOrWarn(url, text)) return -2;
    // Only the explicit plain scheme creates a directory on the host. A kFSTypeFile URL goes to
    // MakeVirtualDirectory, whose switch answers it with -12 once the parent has been found.
    if (url.FSType == bw::internal::kFSTypePlain) {
      try {
        url.ToNative();
      } catch (const std::bad_alloc&) {
        return -1;
      }
      // The mode argument plays no part on the host; the process umask narrows 0777.
      return mkdir(url.Path, 0777) == 0 ? 0 : -1;
    }
    try {
      return MakeVirtualDirectory(url, mode);
    } catch (const std::bad_alloc&) {
      BW_WARNING("Out of Memory");
      return -3;
    }
  });
}

BW_API int bwfChmod(const char* text, int mode) {
  return GuardExport<int>(-1, [&]() -> int {
    FileGlobalData* state = FileGlobalData::Instance();
    URLInfo url;
    if (!ParseOrWarn(url, text)) return -2;
    switch (url.FSType) {
      case bw::internal::kFSTypePlain:
        try {
          url.ToNative();
        } catch (const std::bad_alloc&) {
          return -3;
        }
        // Of all the mode bits only bwfOM_write has an effect on a host entry.
        return bw::internal::ChangeHostWritePermission(url.Path, (mode & bwfOM_write) != 0);
      case bw::internal::kFSTypePak:
      case bw::internal::kFSTypeZip:
      case bw::internal::kFSTypeVirt: {
        if (RelativeWithoutVirtualCwd(url, *state)) return 0;
        Directory* start = state->StartDirectory(url);
        DirEntry* entry = start ? start->FindEntry(url) : nullptr;
        if (!entry) return -4;
        // The entry itself decides which bits it accepts; a refusal becomes -5, distinct from -4
        // for an entry that was not found.
        return entry->SetMode(mode) ? 0 : -5;
      }
      // kFSTypeFile lands here too: changing a mode takes a URL that names either the host or the
      // tree, with no trying of one after the other.
      default:
        return -6;
    }
  });
}

BW_API int bwfChdir(const char* url) {
  // A refused change and an exception both read as -2.
  return GuardExport<int>(-2,
                          [&]() -> int { return FileGlobalData::Instance()->Chdir(url) ? 0 : -2; });
}

}  // extern "C"
