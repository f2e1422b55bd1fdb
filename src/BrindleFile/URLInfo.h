// URLInfo: the fixed-size record of a parsed URL (scheme, path parts) and the
// conversions between the virtual form ("/d/games/data") and the host's
// native form, which the active host path style defines.
#ifndef BW_BRINDLEFILE_URLINFO_H
#define BW_BRINDLEFILE_URLINFO_H

namespace bw {
namespace internal {

// File-system types a URL's scheme selects (also the FS of a stream record).
constexpr int kFSTypePlain = 1;  // "plain://": host file system only
constexpr int kFSTypePak = 2;    // "pak://": virtual tree only
constexpr int kFSTypeFile = 3;   // "file://" or no scheme: host first, then tree
constexpr int kFSTypeVirt = 4;   // "virt://": virtual tree only
constexpr int kFSTypeFtp = 5;    // recognised, not served
constexpr int kFSTypeHttp = 6;   // recognised, not served
constexpr int kFSTypeZip = 7;    // "zip://": virtual tree only (files of mounted zips)

constexpr int kMaxURLParts = 32;

// Borrows the caller's text until an operation has to change it. The part
// table is part of the record: parsing and splitting never allocate.
// Operations that allocate throw std::bad_alloc when memory runs out.
class URLInfo {
 public:
  URLInfo();  // an empty record, ready for Set
  explicit URLInfo(const char* text, bool native = false, int typeHint = 0);
  ~URLInfo();
  URLInfo(const URLInfo&) = delete;
  URLInfo& operator=(const URLInfo&) = delete;

  // Parses text (null is taken as the empty text); typeHint 0 = detect the scheme.
  void Set(const char* text, bool native = false, int typeHint = 0);
  void CopyFrom(const URLInfo& other);
  // The last part, terminated; null when there is none. Valid while the record lives.
  const char* GetLastPart();
  void MakeOwnCopy();
  // Returns whether the record is native afterwards.
  bool ToNative(bool force = false);
  void ToVirtual();
  // Against the current directory of the file-system state.
  void MakeAbsolute();
  // Against the given base (a virtual, normally absolute, record).
  void MakeAbsolute(const URLInfo& base);
  void Canonicalize();
  // The same with the given base in place of the current directory.
  void Canonicalize(const URLInfo& base);
  bool Equals(const URLInfo& other) const;
  void DropLast();
  void RemovePart(int index);

  // Length of the path text from Path (PathLen, or measured when it is 0).
  int PathTextLength() const;

  char* Path;
  int PathLen;
  const char* Source;
  char* Buffer;
  char* LastPart;
  int BufferSize;
  int FSType;
  int PartCount;
  char* Parts[kMaxURLParts];
  int PartLens[kMaxURLParts];
  bool Absolute;
  bool Canonical;
  bool Native;
  bool IsSplit;
  bool Borrowed;
  bool Fresh;

 private:
  void Initialise();
  void ReleaseOwned();
  void Split();
  // Takes newText (owned, size bytes) as the text; Path starts at pathOffset.
  void AdoptBuffer(char* newText, int size, int pathOffset);
};

// Set for entry points that answer with a result instead of an exception: a
// failed allocation is noted and gives false.
bool ParseOrWarn(URLInfo& url, const char* text);

}  // namespace internal
}  // namespace bw

#endif
