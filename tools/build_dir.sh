#!/usr/bin/env bash
# Prints the build directory tools/build.sh uses for these CMake arguments:
# build-asan/ when they turn LODEX_SANITIZE on, build/ otherwise.
set -euo pipefail
top="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
dir=build
for arg in "$@"; do
  case "$arg" in
    -DLODEX_SANITIZE=*|-DLODEX_SANITIZE:BOOL=*)
      case "$(echo "${arg#*=}" | tr '[:lower:]' '[:upper:]')" in
        ON|1|TRUE|YES|Y) dir=build-asan ;;
        *) dir=build ;;
      esac ;;
  esac
done
echo "$top/$dir"
