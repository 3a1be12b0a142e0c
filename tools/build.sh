#!/usr/bin/env bash
# Configures and builds the project after installing what it needs.  Extra
# arguments go to the CMake configure step.
#
# The build directory follows the configuration, so one never overwrites the
# other: build/ (Release) by default, build-asan/ (RelWithDebInfo, under
# AddressSanitizer and UndefinedBehaviorSanitizer) with -DLODEX_SANITIZE=ON.
# tools/build_dir.sh prints the directory chosen for a set of arguments.
#
# The programs go to build/bin/ (lodex_cosmic, lodex_tables, lodex_ntuple,
# lodex_merge, lodex_primaries, lodex_batch, lodex_report, lodex_overburden), and
# the Python module lodex to build/python/ (target lodex_python).
#
# LODEX_BUILD_TARGETS (blank-separated target names) builds only those
# targets, e.g. LODEX_BUILD_TARGETS="lodex_cosmic lodex_tables".
# LODEX_JOBS sets the parallel jobs of the build (default: every core; see
# tools/jobs.sh).
set -euo pipefail
top="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
"$top/tools/install_deps.sh"
jobs="$("$top/tools/jobs.sh")"
build="$("$top/tools/build_dir.sh" "$@")"
if [ "$(basename "$build")" = build-asan ]; then
  config=(-DCMAKE_BUILD_TYPE=RelWithDebInfo -DLODEX_BUILD_BENCH=OFF)
else
  config=(-DCMAKE_BUILD_TYPE=Release -DLODEX_SANITIZE=OFF)
fi
cmake -S "$top" -B "$build" "${config[@]}" "$@" > "$build.configure.log" 2>&1 \
  || { cat "$build.configure.log"; exit 1; }
targets=()
for t in ${LODEX_BUILD_TARGETS:-}; do targets+=(--target "$t"); done
cmake --build "$build" -j"$jobs" "${targets[@]}"
