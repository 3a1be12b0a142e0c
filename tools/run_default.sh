#!/usr/bin/env bash
# Builds the project, then runs the default site in run-default/: standard
# rock, a laboratory at 3,000 m.w.e. (examples/lab-3kmwe.cmd), tables made
# for that rock, and a summary read back from the ntuple.
set -euo pipefail
top="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
"$top/tools/build.sh"
mkdir -p "$top/run-default"
cd "$top/run-default"
cp "$top/examples/lab-3kmwe.cmd" lodex.cmd
echo "== Physics tables for the rock of lodex.cmd"
"$top/build/tablegen/lodex_tables"
echo "== lodex_cosmic in $(pwd)"
start=$(date +%s)
"$top/build/run/lodex_cosmic"
echo "== run time: $(( $(date +%s) - start )) s"
out=$(sed -n 's/^OUTPUT[ ]*//p' lodex.cmd | awk '{print $1}')
echo "== Event ntuple: $(pwd)/$out"
"$top/build/output/lodex_ntuple" "$out" --summary
