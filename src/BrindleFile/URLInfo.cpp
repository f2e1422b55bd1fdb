// URLInfo: parsing, splitting and rewriting URLs. The record points into the
// caller's text until an operation must change it; from then on it works in
// its own Buffer. Host-specific rewriting is left to the active path style.
#include "BrindleFile/URLInfo.h"

#include <cstring>
#include <new>

#include "BrindleFile/FileGlobalData.h"
#include "BrindleFile/HostPathStyle.h"
#include "foundation/Diagnostics.h"

namespace bw {
namespace internal {

namespace {

// Turns URL or native path text into a type, a path and a list of parts, and rewrites that path on
// request. Set recognises the scheme and Split records where each part lies, both without copying
// the text. Operations that change the path go through MakeOwnCopy or build a new text for
// AdoptBuffer, after which Path and Parts must point into the new Buffer. ToNative and ToVirtual
// switch between the two spellings through the active path style, and Canonicalize joins a
// relative path to a base and resolves "." and "..". Borrowed text must outlive the record, or at
// least last until the record makes its own copy.
struct SchemePrefix {
  const char* Text;
  int Length;
  int Type;
};

// Compared exactly (case matters); no prefix is the start of another, so the
// order they are tried in does not change the result.
constexpr SchemePrefix kSchemePrefixes[] = {
    {"file://", 7, kFSTypeFile},   {"pak://", 6, kFSTypePak}, {"virt://", 7, kFSTypeVirt},
    {"plain://", 8, kFSTypePlain}, {"ftp://", 6, kFSTypeFtp}, {"http://", 7, kFSTypeHttp},
    {"zip://", 6, kFSTypeZip},
};

// Stops at the first difference, so it never reads past a shorter text's end.
bool StartsWith(const char* text, const SchemePrefix& prefix) {
  // Reading on only after a match means a text such as "pa" stops at its terminator, which differs
  // from the prefix byte there.
  for (int index = 0; index < prefix.Length; ++index)
    if (text[index] != prefix.Text[index]) return false;
  return true;
}

// The scheme a text starts with, or null; the first letter rules out most
// prefixes before any is compared.
const SchemePrefix* SchemeOf(const char* text) {
  for (const SchemePrefix& prefix : kSchemePrefixes)
    if (text[0] == prefix.Text[0] && StartsWith(text, prefix)) return &prefix;
  return nullptr;
}

// The first '/' in [at, end), or end; eight bytes at a time, never past end.
const char* FindSlash(const char* at, const char* end) {
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
  // XOR with kSlashes turns each '/' into a zero byte, and the subtraction then sets the high bit
  // of the first zero byte. This needs little-endian order, where the lowest byte of the word is
  // the first in memory.
  constexpr unsigned long long kOnes = 0x0101010101010101ull;
  constexpr unsigned long long kHighs = 0x8080808080808080ull;
  constexpr unsigned long long kSlashes = 0x2F2F2F2F2F2F2F2Full;
  while (end - at >= 8) {
    unsigned long long word;
    std::memcpy(&word, at, 8);
    word ^= kSlashes;
    // The lowest flagged byte is the first zero byte of word, exactly.
    unsigned long long zeros = (word - kOnes) & ~word & kHighs;
    // For "ab/cdefg" the lowest flag is bit 23, and 23 >> 3 gives index 2, the slash.
    if (zeros != 0) return at + (__builtin_ctzll(zeros) >> 3);
    at += 8;
  }
#endif
  while (at < end && *at != '/') ++at;
  return at;
}

// Throws std::bad_alloc on failure, so callers do not test for null. Text from here goes back
// through ReleaseText, which accepts null.
char* AllocateText(size_t bytes) { return static_cast<char*>(::operator new(bytes)); }

void ReleaseText(char* text) { ::operator delete(text); }

// The part is not terminated, so the lengths must agree before the bytes are compared; "..a" is
// therefore not taken for "..".
bool IsPart(const char* part, int length, const char* name) {
  return length == static_cast<int>(std::strlen(name)) &&
         std::memcmp(part, name, size_t(length)) == 0;
}

}  // namespace

URLInfo::URLInfo() { Initialise(); }

URLInfo::URLInfo(const char* text, bool native, int typeHint) {
  Initialise();
  Set(text, native, typeHint);
}

URLInfo::~URLInfo() { ReleaseOwned(); }

// Overwrites Buffer and LastPart without releasing them, so it suits only a record that owns
// nothing yet, as in the constructors.
void URLInfo::Initialise() {
  Path = nullptr;
  PathLen = 0;
  Source = nullptr;
  Buffer = nullptr;
  LastPart = nullptr;
  BufferSize = 0;
  FSType = 0;
  PartCount = 0;
  Absolute = false;
  Canonical = false;
  Native = false;
  IsSplit = false;
  Borrowed = false;
  Fresh = true;
}

void URLInfo::ReleaseOwned() {
  // Most records only ever borrow: nothing to give back.
  if (Buffer) ReleaseText(Buffer);
  if (LastPart) ReleaseText(LastPart);
  Buffer = nullptr;
  LastPart = nullptr;
  BufferSize = 0;
}

int URLInfo::PathTextLength() const {
  // PathLen 0 means either empty or not yet measured, and both are settled by measuring the text.
  if (PathLen > 0) return PathLen;
  return Path ? static_cast<int>(std::strlen(Path)) : 0;
}

void URLInfo::Set(const char* text, bool native, int typeHint) {
  // The old Buffer is released before text is read, so text must not point into this record's own
  // Buffer.
  if (!Fresh) ReleaseOwned();
  Buffer = nullptr;
  BufferSize = 0;
  LastPart = nullptr;
  PathLen = 0;
  PartCount = 0;
  IsSplit = false;
  // A record reused for another text must not keep the old text's canonical flag.
  Canonical = false;
  Native = native;
  if (!text) text = "";

  if (native) {
    // Native text is always of the plain type, whatever the hint, and is not split; GetLastPart
    // finds its last part by the separator.
    FSType = kFSTypePlain;
    Source = text;
    Path = const_cast<char*>(text);
    Absolute = ActivePathStyle().IsAbsoluteNative(text);
    Borrowed = true;
    Fresh = false;
    return;
  }

  const char* rest = text;
  if (typeHint != 0) {
    FSType = typeHint;
  } else {
    FSType = kFSTypeFile;
    if (const SchemePrefix* prefix = SchemeOf(text)) {
      FSType = prefix->Type;
      rest = text + prefix->Length;
    }
  }
  Source = rest;
  Borrowed = true;
  Absolute = rest[0] == '/';
  while (*rest == '/') ++rest;
  // Borrowed text is never written: every change goes through MakeOwnCopy first.
  Path = const_cast<char*>(rest);
  Split();
  Fresh = false;
}

// Records pointers and lengths without writing terminators, so a part may be followed by '/' and
// must be read with its length. Runs of slashes make no empty parts: "a//b/" gives "a" and "b",
// while PathLen is 5.
void URLInfo::Split() {
  PartCount = 0;
  IsSplit = true;
  if (!Path) {
    PathLen = 0;
    return;
  }
  char* const end = Path + std::strlen(Path);
  char* position = Path;
  while (position < end && *position == '/') ++position;
  while (position < end) {
    if (PartCount == kMaxURLParts) {
      BW_WARNING("Path \"%s\" has too many parts (maximum is %u).", Source ? Source : Path,
                 static_cast<unsigned>(kMaxURLParts));
      break;
    }
    char* start = position;
    position = const_cast<char*>(FindSlash(position, end));
    Parts[PartCount] = start;
    PartLens[PartCount] = static_cast<int>(position - start);
    ++PartCount;
    while (position < end && *position == '/') ++position;
  }
  // When there are too many parts, position rests at the first one left out, so PathLen covers
  // only the recorded parts and the slash after them.
  PathLen = static_cast<int>(position - Path);
}

// Takes ownership of newText and frees the old Buffer. Path and Parts may point into that Buffer,
// so callers copy what they need before this and set Parts again afterwards.
void URLInfo::AdoptBuffer(char* newText, int size, int pathOffset) {
  ReleaseText(Buffer);
  Buffer = newText;
  BufferSize = size;
  Path = newText + pathOffset;
  Source = nullptr;
  Borrowed = false;
}

void URLInfo::MakeOwnCopy() {
  if (Borrowed && Source && Path) {
    // For "/home/a" the offset is 1 and the length is 1 + 6 = 7, so 8 bytes are allocated. Text
    // beyond PathLen is not copied.
    size_t pathOffset = size_t(Path - Source);
    size_t length = pathOffset + size_t(PathTextLength());
    char* copy = AllocateText(length + 1);
    std::memcpy(copy, Source, length);
    copy[length] = '\0';
    if (IsSplit) {
      // Each part keeps its distance from Source, so its recorded length still holds.
      for (int index = 0; index < PartCount; ++index) Parts[index] = copy + (Parts[index] - Source);
    }
    ReleaseText(Buffer);
    Buffer = copy;
    BufferSize = static_cast<int>(length + 1);
    Path = copy + pathOffset;
    Borrowed = false;
  }
  Source = nullptr;
}

void URLInfo::CopyFrom(const URLInfo& other) {
  if (this == &other) return;
  // Allocate before releasing anything, so a failure leaves this record intact.
  char* copy = nullptr;
  if (other.Buffer) {
    copy = AllocateText(size_t(other.BufferSize));
    std::memcpy(copy, other.Buffer, size_t(other.BufferSize));
  }
  if (!Fresh) ReleaseOwned();
  Buffer = copy;
  BufferSize = copy ? other.BufferSize : 0;
  LastPart = nullptr;
  PathLen = other.PathTextLength();
  FSType = other.FSType;
  PartCount = other.PartCount;
  Absolute = other.Absolute;
  Native = other.Native;
  Source = other.Source;
  Borrowed = other.Borrowed;
  IsSplit = other.IsSplit;
  Canonical = false;
  // Pointers are moved into the copy only if they pointed into the other record's Buffer. If that
  // record borrows, this one shares the caller's text and needs it to last just as long.
  bool intoCopy = copy && !other.Borrowed;
  Path = intoCopy && other.Path ? copy + (other.Path - other.Buffer) : other.Path;
  for (int index = 0; index < PartCount; ++index) {
    Parts[index] = intoCopy ? copy + (other.Parts[index] - other.Buffer) : other.Parts[index];
    PartLens[index] = other.PartLens[index];
  }
  Fresh = false;
}

// Returns a pointer into the path when the part already ends at a terminator, and otherwise makes
// a copy that is kept in LastPart. The result belongs to the record and is lost when its text is
// replaced or released.
const char* URLInfo::GetLastPart() {
  if (LastPart) return LastPart;
  if (!Path) return nullptr;
  if (Native) {
    const char separator = ActivePathStyle().NativeSeparator();
    int length = PathTextLength();
    const char* end = Path + length;
    while (end > Path && end[-1] == separator) --end;
    // An empty path returns its empty text, while one made only of separators has no last part and
    // returns null.
    if (end == Path) return length == 0 ? Path : nullptr;
    const char* start = end;
    while (start > Path && start[-1] != separator) --start;
    // "/home/a" can return its own tail, but in "/home/a/" the 'a' is followed by a separator and
    // has to be copied.
    if (end == Path + length && *end == '\0') return start;
    LastPart = Strndup(start, static_cast<unsigned int>(end - start));
    if (!LastPart) throw std::bad_alloc();
    return LastPart;
  }
  if (!IsSplit || PartCount == 0) return nullptr;
  char* last = Parts[PartCount - 1];
  int length = PartLens[PartCount - 1];
  if (last[length] == '\0') return last;
  LastPart = Strndup(last, static_cast<unsigned int>(length));
  if (!LastPart) throw std::bad_alloc();
  return LastPart;
}

bool URLInfo::ToNative(bool force) {
  if (Native) return true;
  if (!force && FSType != kFSTypePlain && FSType != kFSTypeFile) {
    BW_WARNING("ToNative () called for virtual URL \"%s\"", Path ? Path : "");
    return false;
  }
  // The path style moves Path and may look at the byte before it, so it must work on the record's
  // own text.
  MakeOwnCopy();
  if (!ActivePathStyle().ConvertToNative(*this)) return false;
  Native = true;
  Canonical = false;
  return true;
}

void URLInfo::ToVirtual() {
  if (!Native) return;
  MakeOwnCopy();
  ActivePathStyle().ConvertToVirtual(*this);
  Native = false;
  // The style has moved Path past its leading slashes, so the parts and PathLen are measured anew.
  Split();
}

void URLInfo::MakeAbsolute() {
  if (Absolute) return;
  MakeAbsolute(FileGlobalData::Instance()->CwdURL);
}

void URLInfo::MakeAbsolute(const URLInfo& base) {
  if (Absolute) return;
  const char* ownText = Path ? Path : "";
  int ownLength = PathTextLength();
  if (Native) {
    // The base is const and may be the shared current directory, so a copy is converted instead.
    URLInfo nativeBase;
    nativeBase.CopyFrom(base);
    nativeBase.ToNative(false);
    const char* baseText = nativeBase.Path ? nativeBase.Path : "";
    int baseLength = nativeBase.PathTextLength();
    // Base "/home/a" and own "x" need 7 + 1 + 1 + 1 = 10 bytes for "/home/a/x" and its terminator,
    // and PathLen becomes 9.
    int size = baseLength + 1 + ownLength + 1;
    char* text = AllocateText(size_t(size));
    std::memcpy(text, baseText, size_t(baseLength));
    text[baseLength] = ActivePathStyle().NativeSeparator();
    std::memcpy(text + baseLength + 1, ownText, size_t(ownLength));
    text[size - 1] = '\0';
    AdoptBuffer(text, size, 0);
    Absolute = true;
    Canonical = false;
    PartCount = 0;
    IsSplit = false;
    PathLen = size - 1;
    return;
  }
  const char* baseText = base.Path ? base.Path : "";
  int baseLength = base.PathTextLength();
  int size = 1 + baseLength + 1 + ownLength + 1;
  char* text = AllocateText(size_t(size));
  text[0] = '/';
  std::memcpy(text + 1, baseText, size_t(baseLength));
  text[1 + baseLength] = '/';
  std::memcpy(text + 2 + baseLength, ownText, size_t(ownLength));
  text[size - 1] = '\0';
  // An empty base gives "//x", so every leading slash is skipped: Path is "x" and a '/' still
  // stands just before it.
  int pathOffset = 0;
  while (text[pathOffset] == '/') ++pathOffset;
  AdoptBuffer(text, size, pathOffset);
  Absolute = true;
  Canonical = false;
  Split();
}

void URLInfo::Canonicalize() {
  MakeOwnCopy();
  ToVirtual();
  // The file-system state is only needed (and created) for a relative record.
  Canonicalize(Absolute ? *this : FileGlobalData::Instance()->CwdURL);
}

void URLInfo::Canonicalize(const URLInfo& base) {
  MakeOwnCopy();
  ToVirtual();
  MakeAbsolute(base);
  if (!IsSplit) Split();

  // Holds the indices of surviving parts as a stack, so ".." takes off the latest one. For
  // "/a/b/../c" it goes 0, then 0 1, then 0, then 0 3, and the text becomes "/a/c".
  int kept[kMaxURLParts];
  int keptCount = 0;
  for (int index = 0; index < PartCount; ++index) {
    if (IsPart(Parts[index], PartLens[index], ".")) continue;
    if (IsPart(Parts[index], PartLens[index], "..")) {
      if (keptCount > 0) --keptCount;  // above the root it is simply dropped
      continue;
    }
    kept[keptCount++] = index;
  }

  int size = 2;  // leading '/' and terminator
  // Each part after the first adds one for its slash: "/a/c" takes 2 + 1 + 2 = 5 bytes. With
  // nothing kept the text is "/" and Path is empty.
  for (int k = 0; k < keptCount; ++k) size += PartLens[kept[k]] + (k > 0 ? 1 : 0);
  char* text = AllocateText(size_t(size));
  char* cursor = text;
  *cursor++ = '/';
  int newLengths[kMaxURLParts];
  char* newParts[kMaxURLParts];
  for (int k = 0; k < keptCount; ++k) {
    if (k > 0) *cursor++ = '/';
    newParts[k] = cursor;
    newLengths[k] = PartLens[kept[k]];
    std::memcpy(cursor, Parts[kept[k]], size_t(newLengths[k]));
    cursor += newLengths[k];
  }
  *cursor = '\0';

  ReleaseText(LastPart);
  LastPart = nullptr;
  // Must follow the copying above, because the old parts lie in the Buffer this frees. Offset 1
  // puts Path just after the leading '/'.
  AdoptBuffer(text, size, 1);
  for (int k = 0; k < keptCount; ++k) {
    Parts[k] = newParts[k];
    PartLens[k] = newLengths[k];
  }
  PartCount = keptCount;
  PathLen = size - 2;
  IsSplit = true;
  Canonical = true;
}

bool URLInfo::Equals(const URLInfo& other) const {
  try {
    URLInfo ownCanonical;
    URLInfo otherCanonical;
    const URLInfo* left = this;
    const URLInfo* right = &other;
    if (!Canonical) {
      ownCanonical.CopyFrom(*this);
      ownCanonical.Canonicalize();
      left = &ownCanonical;
    }
    if (!other.Canonical) {
      otherCanonical.CopyFrom(other);
      otherCanonical.Canonicalize();
      right = &otherCanonical;
    }
    int length = left->PathTextLength();
    return left->FSType == right->FSType && length == right->PathTextLength() &&
           left->PartCount == right->PartCount &&
           (length == 0 || std::memcmp(left->Path, right->Path, size_t(length)) == 0);
  } catch (const std::bad_alloc&) {
    BW_WARNING("Out of memory");
    return false;
  }
}

void URLInfo::DropLast() {
  MakeOwnCopy();
  ReleaseText(LastPart);
  LastPart = nullptr;
  if (!IsSplit || PartCount == 0) return;
  // The text is cut where the last part starts, so the slash before it stays: "a/b/c" becomes
  // "a/b/" with PathLen 4.
  char* cut = Parts[PartCount - 1];
  *cut = '\0';
  --PartCount;
  PathLen = static_cast<int>(cut - Path);
}

// Closes the gap in the part list only; Path and PathLen still spell the removed part. An index
// out of range is ignored.
void URLInfo::RemovePart(int index) {
  if (index < 0 || index >= PartCount) return;
  for (int later = index + 1; later < PartCount; ++later) {
    Parts[later - 1] = Parts[later];
    PartLens[later - 1] = PartLens[later];
  }
  --PartCount;
}

// Turns an allocation failure into false for callers that report by result. On success url still
// borrows text, which must remain valid while url is in use.
bool ParseOrWarn(URLInfo& url, const char* text) {
  try {
    url.Set(text);
    return true;
  } catch (const std::bad_alloc&) {
    BW_WARNING("Error parsing URL \"%s\"", text ? text : "");
    return false;
  }
}

}  // namespace internal
}  // namespace bw
