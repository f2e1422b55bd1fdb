#!/usr/bin/env bash
# Builds a small program against the library the way another project would:
# with find_package from the build tree, with find_package from an installed
# copy that was moved after installation, and with pkg-config from that copy.
# Usage: consume.sh BUILD_DIR [EXTRA_FLAGS] (a sanitizer build passes its
# -fsanitize flags, which a program linking that library needs too).
set -euo pipefail
build=$(cd "$1" && pwd)
extra_flags=${2:-}
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

mkdir "$work/src"
cp "$here/game.cpp" "$work/src/"
cp "$here/CMakeLists.txt.in" "$work/src/CMakeLists.txt"

echo "-- find_package from the build tree"
cmake -S "$work/src" -B "$work/from-build" -DBrindlewick_DIR="$build" \
  -DCMAKE_CXX_FLAGS="$extra_flags" >/dev/null
cmake --build "$work/from-build" >/dev/null
LD_LIBRARY_PATH="$build/lib" "$work/from-build/game"

echo "-- installed, then moved"
cmake --install "$build" --prefix "$work/first" >/dev/null
mv "$work/first" "$work/moved"
echo "-- the installed tool"
"$work/moved/bin/bwtool" --version
cmake -S "$work/src" -B "$work/from-install" -DCMAKE_PREFIX_PATH="$work/moved" \
  -DCMAKE_CXX_FLAGS="$extra_flags" >/dev/null
cmake --build "$work/from-install" >/dev/null
libdir=$(dirname "$(find "$work/moved" -name 'libbrindlewick.so*' | head -n 1)")
LD_LIBRARY_PATH="$libdir" "$work/from-install/game"

echo "-- pkg-config from the moved copy"
if ! command -v pkg-config >/dev/null 2>&1; then
  echo "pkg-config not installed: that way is skipped"
  exit 0
fi
pcdir=$(dirname "$(find "$work/moved" -name brindlewick.pc | head -n 1)")
flags=$(PKG_CONFIG_PATH="$pcdir" pkg-config --cflags --libs brindlewick)
case "$flags" in *"$work/moved"*) ;; *) echo "pkg-config flags do not point into the moved copy: $flags"; exit 1 ;; esac
c++ -std=c++17 $extra_flags "$work/src/game.cpp" $flags -o "$work/game-pc"
LD_LIBRARY_PATH="$libdir" "$work/game-pc"
