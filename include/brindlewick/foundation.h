// Foundation: diagnostics, the exception family, heap copies of texts,
// memory pools and the small factory templates the registries share.
#ifndef BRINDLEWICK_FOUNDATION_H
#define BRINDLEWICK_FOUNDATION_H

#include <cstdarg>
#include <memory>
#include <new>
#include <string>

#include "brindlewick/export.h"

// ---- Diagnostics ---------------------------------------------------------
extern "C" {
BW_API int* _bw_db_lineno_loc(void);
BW_API const char** _bw_db_func_loc(void);
BW_API const char** _bw_db_file_loc(void);
BW_API void do_dbg_msg(const char* kind, const char* format, va_list arguments);
[[noreturn]] BW_API void _bwError(const char* format, ...) __attribute__((format(printf, 1, 2)));
[[noreturn]] BW_API void _bwFatalError(const char* format, ...)
    __attribute__((format(printf, 1, 2)));
[[noreturn]] BW_API void _bwInternalError(const char* format, ...)
    __attribute__((format(printf, 1, 2)));
BW_API void _bwWarning(const char* format, ...) __attribute__((format(printf, 1, 2)));
BW_API void _bwDebug(const char* format, ...) __attribute__((format(printf, 1, 2)));
BW_API void _bwPrintfStyleStub(const char* format, ...) __attribute__((format(printf, 1, 2)));
BW_API extern const char* _bwNoFuncNameMsg;
}

// ---- Exceptions ----------------------------------------------------------
// Small values. The texts are string literals, except a message built at run
// time: the exception keeps that one, shared with its copies, so `Message`
// stays valid as long as any of them lives.
class BW_API Exception {
 public:
  Exception(const char* functionName = "", const char* description = "", const char* message = "",
            const char* sourceFile = "", int sourceLine = 0)
      : FunctionName(functionName),
        Description(description),
        Message(message),
        SourceFile(sourceFile),
        SourceLine(sourceLine) {}
  Exception(const char* functionName, const char* description, const std::string& message,
            const char* sourceFile, int sourceLine)
      : FunctionName(functionName),
        Description(description),
        Message(""),
        SourceFile(sourceFile),
        SourceLine(sourceLine),
        ownedMessage(std::make_shared<const std::string>(message)) {
    Message = ownedMessage->c_str();
  }

  const char* FunctionName;
  const char* Description;
  const char* Message;
  const char* SourceFile;
  int SourceLine;

 private:
  std::shared_ptr<const std::string> ownedMessage;
};

#define BW_DECLARE_EXCEPTION(Name, DescriptionText)                                             \
  class BW_API Name : public Exception {                                                        \
   public:                                                                                      \
    Name() : Exception("", "", "", "", 0) {}                                                    \
    Name(const char* functionName, const char* message, const char* sourceFile, int sourceLine) \
        : Exception(functionName, DescriptionText, message, sourceFile, sourceLine) {}          \
    Name(const char* functionName, const std::string& message, const char* sourceFile,          \
         int sourceLine)                                                                        \
        : Exception(functionName, DescriptionText, message, sourceFile, sourceLine) {}          \
  };

BW_DECLARE_EXCEPTION(EMethodFailure, "Method failed")
BW_DECLARE_EXCEPTION(EAccessFailure, "Attempt to access resource failed")
BW_DECLARE_EXCEPTION(ENullPointer, "Null pointer encountered.")
BW_DECLARE_EXCEPTION(EUnavailable, "Service unavailable")
BW_DECLARE_EXCEPTION(EInvalidParameter, "One parameter had an invalid value")
BW_DECLARE_EXCEPTION(EConstructionFailed, "An error occured during object initialization")
BW_DECLARE_EXCEPTION(EUnsupportedEnvironment,
                     "This environment is not supported (yet). Pleasesend the maintainers a "
                     "note about this incident")
BW_DECLARE_EXCEPTION(EUnsupported, "File format / feature / operation not supported")
BW_DECLARE_EXCEPTION(EInvalidData, "The data currently processed is invalid")

#undef BW_DECLARE_EXCEPTION

// ---- Factory templates shared by the registries ----------------------------
template <class T>
class AbstractFactory {
 public:
  virtual T* CreateObject() = 0;
};

template <class T, class Concrete>
class Factory : public AbstractFactory<T> {
 public:
  T* CreateObject() override;
};

template <class T, class Concrete>
T* Factory<T, Concrete>::CreateObject() {
  return new (std::nothrow) Concrete();
}

namespace bw {
namespace internal {

// ---- Heap copies of texts (release with operator delete) -------------------
BW_API char* Strdup(const char* text);
BW_API char* Strndup(const char* text, unsigned int length);
BW_API char* Strdupcat2(const char* first, const char* second);
BW_API char* Strdupcat3(const char* first, const char* second, const char* third);

// ---- Memory pools --------------------------------------------------------
// Links are pointer-sized: a block link and a free-list link take
// sizeof(void*) bytes (4 on 32-bit Windows, 8 on x86-64), and elements are at
// least that big.

// Fixed-size elements from blocks, taken back onto a free list.
class BW_API MemAlloc {
 public:
  MemAlloc(unsigned int elementSize, unsigned int elementsPerBlock);
  ~MemAlloc();
  MemAlloc& operator=(const MemAlloc& other);

  void* Allocate();  // null when ElementsPerBlock is 0 or the heap is exhausted
  void Deallocate(void* element);
  void* RemoveExcessCapacity(void* startBlock, unsigned int maximumBlocks);
  void RemoveExcessCapacity();
  void Reset(unsigned int elementSize, unsigned int elementsPerBlock);

 protected:
  void MemoryUnderflow();
  static void* RawIncrement(void* pointer, unsigned long byteCount);

  unsigned int ElementSize;
  unsigned int ElementsPerBlock;
  void* Blocks;
  void* FreeList;
};

// Growing arena of variable-size pieces, released all at once.
class BW_API DynMemAlloc {
 public:
  DynMemAlloc(unsigned int initialBlockSize = 0, unsigned int blockSize = 16);
  ~DynMemAlloc();
  DynMemAlloc& operator=(const DynMemAlloc& other);

  void* Allocate(unsigned int byteCount);
  void Reset(unsigned int initialBlockSize, unsigned int blockSize);

 protected:
  unsigned char* AllocateBlock(unsigned int usableSize);
  void* RawAllocate(unsigned int byteCount);
  static void* RawIncrement(void* pointer, unsigned long byteCount);

  void* FirstBlock;
  void* LastBlock;
  unsigned char* Cursor;
  unsigned char* Limit;
  unsigned int BlockSize;
};

// One fixed buffer handed out piece by piece; nothing checks its end.
class BW_API StatMemAlloc {
 public:
  StatMemAlloc(unsigned int bufferSize = 0);
  ~StatMemAlloc();
  StatMemAlloc& operator=(const StatMemAlloc& other);

  void* Allocate(unsigned int byteCount);
  void Reset(unsigned int bufferSize);

 protected:
  void* RawAllocate(unsigned int byteCount);

  unsigned char* Buffer;
  unsigned char* Cursor;
};

}  // namespace internal
}  // namespace bw

#endif
