// The active host path style and the switch tests use to exercise both.
#include "BrindleFile/HostPathStyle.h"

namespace bw {
namespace internal {

namespace {
const HostPathStyle* activeStyle = nullptr;
}  // namespace

const HostPathStyle& ActivePathStyle() {
  if (!activeStyle) activeStyle = &HostDefaultPathStyle();
  return *activeStyle;
}

const HostPathStyle& SetActivePathStyle(const HostPathStyle& style) {
  const HostPathStyle& previous = ActivePathStyle();
  activeStyle = &style;
  return previous;
}

}  // namespace internal
}  // namespace bw
