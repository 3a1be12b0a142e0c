#!/usr/bin/env bash
# Builds the libFuzzer targets with clang in build-fuzz/ and runs each for a
# while, starting from the seed corpus in fuzz/corpus/<target>/.
#
#   tools/fuzz.sh [seconds-per-target] [target...]
#
# Default: 60 s for every target in fuzz/.  New corpus entries go to
# build-fuzz/corpus/<target>/, crashing inputs to build-fuzz/artifacts/<target>/.
# Needs clang and its runtime (Debian: clang libclang-rt-14-dev).
set -euo pipefail
top="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
seconds="${1:-60}"
shift || true
targets=("$@")
if [ ${#targets[@]} -eq 0 ]; then
  for src in "$top"/fuzz/*_fuzz.cpp; do targets+=("$(basename "$src" .cpp)"); done
fi

build="$top/build-fuzz"
CC="${CC:-clang}" CXX="${CXX:-clang++}" cmake -S "$top" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DLODEX_FUZZ=ON -DLODEX_BUILD_TESTS=OFF -DLODEX_BUILD_BENCH=OFF > "$build.configure.log" 2>&1 \
  || { cat "$build.configure.log"; exit 1; }
jobs="$("$top/tools/jobs.sh")"
cmake --build "$build" -j"$jobs" --target "${targets[@]}"

status=0
for t in "${targets[@]}"; do
  corpus="$build/corpus/$t"
  artifacts="$build/artifacts/$t"
  mkdir -p "$corpus" "$artifacts"
  seeds=()
  [ -d "$top/fuzz/corpus/$t" ] && seeds=("$top/fuzz/corpus/$t")
  echo "== $t: ${seconds} s"
  "$build/fuzz/$t" "$corpus" "${seeds[@]}" -max_total_time="$seconds" -timeout=10 \
    -rss_limit_mb=4096 -print_final_stats=1 -artifact_prefix="$artifacts/" || status=1
done
exit $status
