#!/usr/bin/env bash
# Builds everything and runs the whole test suite.  Exits non-zero on any
# failure.
set -euo pipefail
top="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
"$top/tools/build.sh" "$@"
cd "$top/build"
ctest --output-on-failure -j"$(nproc)" --timeout 900
