#!/usr/bin/env bash
# Prints the number of parallel jobs the tools use: LODEX_JOBS when it is
# set (a whole number from 1 up), else the number of cores.  The build
# (tools/build.sh), the test run (tools/run_tests.sh), the benchmark
# builds and the fuzzing build take it for -j; lodex_tables --threads and
# lodex_batch run --parallel take LODEX_JOBS as their default too.  On a
# machine shared with others, set it, e.g. LODEX_JOBS=4.
set -euo pipefail
if [ -n "${LODEX_JOBS:-}" ]; then
  if ! [[ "$LODEX_JOBS" =~ ^[0-9]+$ ]] || [ "$LODEX_JOBS" -lt 1 ]; then
    echo "LODEX_JOBS='$LODEX_JOBS' is not a whole number of jobs from 1 up" >&2
    exit 2
  fi
  echo "$LODEX_JOBS"
else
  nproc
fi
