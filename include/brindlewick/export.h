// The one export macro: every symbol of the exported interface carries BW_API;
// everything else is hidden by the build.
#ifndef BRINDLEWICK_EXPORT_H
#define BRINDLEWICK_EXPORT_H

#define BW_API __attribute__((visibility("default")))

#endif
