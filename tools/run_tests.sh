#!/usr/bin/env bash
# Builds everything and runs the whole test suite.  Exits non-zero on any
# failure.  Extra arguments go to the CMake configure step; with
# -DLODEX_SANITIZE=ON the suite is built and run in build-asan/ under
# AddressSanitizer and UndefinedBehaviorSanitizer.  LODEX_JOBS sets the
# parallel jobs of the build and of ctest (default: every core).
set -euo pipefail
top="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
jobs="$("$top/tools/jobs.sh")"
"$top/tools/build.sh" "$@"
cd "$("$top/tools/build_dir.sh" "$@")"
ctest --output-on-failure -j"$jobs" --timeout 900
