// The DLL exports its plain C entry points under their plain names: cdecl,
// no leading underscore added, no "@N" suffix; nothing of the internal
// helpers. Read from the export directory of the loaded module.
#include <gtest/gtest.h>
#include <windows.h>

#include <set>
#include <string>

namespace {

// Loads the DLL and walks its in-memory headers to the export directory, collecting each exported
// name for the two tests. Addresses in those headers are offsets from the module's base, so every
// step adds the base again. An empty set means that the DLL did not load or exports no names, and
// both tests then fail instead of skipping, since the other checks would prove nothing.
std::set<std::string> ExportedNames() {
  std::set<std::string> names;
  HMODULE module = LoadLibraryA("brindlewick.dll");
  if (module == nullptr) return names;
  // On Windows a module handle from a normal load is the address at which the image is mapped, so
  // the headers can be read straight from it.
  const auto* base = reinterpret_cast<const unsigned char*>(module);
  const auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(base);
  // The DOS header comes first, and its e_lfanew field gives the offset of the NT headers.
  // IMAGE_NT_HEADERS takes the 32-bit or 64-bit layout of this build, which matches any DLL the
  // process can load.
  const auto* nt = reinterpret_cast<const IMAGE_NT_HEADERS*>(base + dos->e_lfanew);
  const IMAGE_DATA_DIRECTORY& entry =
      nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_EXPORT];
  // The loader has already placed the sections at their virtual addresses, so no translation to
  // file offsets is needed.
  const auto* exports =
      reinterpret_cast<const IMAGE_EXPORT_DIRECTORY*>(base + entry.VirtualAddress);
  const auto* nameAddresses = reinterpret_cast<const DWORD*>(base + exports->AddressOfNames);
  // NumberOfNames counts named exports only; a function exported just by ordinal does not appear
  // in the set.
  for (DWORD index = 0; index < exports->NumberOfNames; ++index) {
    names.insert(reinterpret_cast<const char*>(base + nameAddresses[index]));
  }
  return names;
}

TEST(Exports, PlainFunctionsAreExportedUnderTheirPlainNames) {
  const std::set<std::string> names = ExportedNames();
  ASSERT_FALSE(names.empty()) << "brindlewick.dll not loaded";
  for (const char* name : {"_bwError",
                           "_bwFatalError",
                           "_bwInternalError",
                           "_bwWarning",
                           "_bwDebug",
                           "do_dbg_msg",
                           "_bwPrintfStyleStub",
                           "_bw_db_lineno_loc",
                           "_bw_db_func_loc",
                           "_bw_db_file_loc",
                           "_bwNoFuncNameMsg",
                           "bwfOpen",
                           "bwfReopen",
                           "bwfClose",
                           "bwfRead",
                           "bwfWrite",
                           "bwfGetC",
                           "bwfPutC",
                           "bwfUngetC",
                           "bwfGetS",
                           "bwfPutS",
                           "bwfSeek",
                           "bwfTell",
                           "bwfRewind",
                           "bwfGetPos",
                           "bwfSetPos",
                           "bwfEof",
                           "bwfError",
                           "bwfClearErr",
                           "bwfPError",
                           "bwfFlush",
                           "bwfSetVBuf",
                           "bwfSetBuf",
                           "bwfOpenDir",
                           "bwfReadDir",
                           "bwfSeekDir",
                           "bwfTellDir",
                           "bwfRewindDir",
                           "bwfCloseDir",
                           "bwfStat",
                           "bwfLStat",
                           "bwfMkdir",
                           "bwfChmod",
                           "bwfChdir",
                           "bwfMount",
                           "bwfUmount",
                           "bwfCopy",
                           "bwfCreatePak"}) {
    // The lookup is exact, so a decorated export such as "_bwfOpen@8" does not count as "bwfOpen".
    EXPECT_TRUE(names.count(name)) << name;
  }
  for (const std::string& name : names) {
    // This covers every export, not just the listed ones. C++ names mangled in the Microsoft style
    // contain '@' too, so exporting one would also fail here.
    EXPECT_EQ(name.find('@'), std::string::npos) << "decorated: " << name;
    if (name.compare(0, 3, "bwf") == 0 || name.compare(0, 3, "_bw") == 0) {
      EXPECT_NE(name.compare(0, 2, "__"), 0) << "underscore added: " << name;
    }
  }
}

TEST(Exports, InternalHelpersStayHidden) {
  const std::set<std::string> names = ExportedNames();
  ASSERT_FALSE(names.empty()) << "brindlewick.dll not loaded";
  for (const std::string& name : names) {
    // Searching for a part of the name finds a helper even when its exported name is mangled.
    EXPECT_EQ(name.find("KeepMessage"), std::string::npos) << name;
    EXPECT_EQ(name.find("BreakIntoDebugger"), std::string::npos) << name;
  }
}

}  // namespace
