#!/usr/bin/env bash
# Configures and builds the project (Release) in build/ after installing what
# it needs.  Extra arguments go to the CMake configure step.
set -euo pipefail
top="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
"$top/tools/install_deps.sh"
cmake -S "$top" -B "$top/build" -DCMAKE_BUILD_TYPE=Release "$@" > "$top/build.configure.log" 2>&1 \
  || { cat "$top/build.configure.log"; exit 1; }
cmake --build "$top/build" -j"$(nproc)"
