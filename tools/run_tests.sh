#!/usr/bin/env bash
# Builds everything and runs the whole test suite.  Exits non-zero on any
# failure.  Extra arguments go to the CMake configure step; with
# -DLODEX_SANITIZE=ON the suite is built and run in build-asan/ under
# AddressSanitizer and UndefinedBehaviorSanitizer.
set -euo pipefail
top="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
"$top/tools/build.sh" "$@"
cd "$("$top/tools/build_dir.sh" "$@")"
ctest --output-on-failure -j"$(nproc)" --timeout 900
