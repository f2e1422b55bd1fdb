#!/usr/bin/env bash
# Builds the libFuzzer targets with clang (address and undefined-behaviour
# sanitizers on) and runs each for SECONDS on its corpus plus the inputs it
# finds. Any finding fails the run; its reproducer is kept in BUILD/findings.
# New inputs go to a scratch copy of the corpus, never into the repository.
# Usage: run-fuzzers.sh [SECONDS] [BUILD]
set -euo pipefail
seconds=${1:-30}
here=$(cd "$(dirname "$0")" && pwd)
source_dir=$(cd "$here/../.." && pwd)
build=${2:-$source_dir/build-fuzz}
clang=$(command -v clang++-14 || command -v clang++ || true)
if [ -z "$clang" ]; then
  echo "fuzz: clang is not installed; the fuzzers are not run"
  exit 0
fi
cc=${clang/clang++/clang}
cmake -S "$source_dir" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_C_COMPILER="$cc" -DCMAKE_CXX_COMPILER="$clang" -DBW_FUZZ=ON \
  -DBW_SANITIZE=fuzzer-no-link,address,undefined >/dev/null
cmake --build "$build" -j "$(nproc)" --target $(ls "$here/corpus" | sed 's/^/fuzz_/')

mkdir -p "$build/findings"
run_one() {
  local name=$1 seconds=$2 build=$3 here=$4
  local work="$build/corpus-work/$name"
  rm -rf "$work"; mkdir -p "$work"
  if "$build/bin/fuzz_$name" -max_total_time="$seconds" -timeout=20 -rss_limit_mb=2048 \
       -print_final_stats=1 -artifact_prefix="$build/findings/$name-" \
       "$work" "$here/corpus/$name" >"$build/findings/$name.log" 2>&1; then
    echo "fuzz: $name: no finding in ${seconds} s ($(grep -o 'stat::number_of_executed_units: *[0-9]*' "$build/findings/$name.log" | grep -o '[0-9]*$') runs)"
  else
    echo "fuzz: $name: FINDING"; tail -n 40 "$build/findings/$name.log"; return 1
  fi
}
export -f run_one
parallel=$(( $(nproc) < 4 ? $(nproc) : 4 ))
ls "$here/corpus" | xargs -P "$parallel" -I{} bash -c 'run_one "$@"' _ {} "$seconds" "$build" "$here"
