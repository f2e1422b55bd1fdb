// The one export macro: every symbol of the exported interface carries BW_API;
// everything else is hidden by the build. On Windows the library's own
// sources export (BW_BUILDING_LIBRARY) and its users import from the DLL.
#ifndef BRINDLEWICK_EXPORT_H
#define BRINDLEWICK_EXPORT_H

#if defined(_WIN32) && defined(BW_BUILDING_LIBRARY)
#define BW_API __declspec(dllexport)
#elif defined(_WIN32)
#define BW_API __declspec(dllimport)
#else
#define BW_API __attribute__((visibility("default")))
#endif

#endif
