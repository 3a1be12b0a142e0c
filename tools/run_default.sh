#!/usr/bin/env bash
# Builds every program of build/bin/ (not the tests and benchmarks; the
# README's later sections run them all), then runs the default site in run-default/: standard rock, a laboratory at
# 3,000 m.w.e. (examples/lab-3kmwe.cmd, importance-sampled draw), tables made
# for that rock, the run's estimates read back from the ntuple and its
# summary, and the run's report (run-default/report/index.html).
set -euo pipefail
top="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
LODEX_BUILD_TARGETS="lodex_programs lodex_python" "$top/tools/build.sh"
mkdir -p "$top/run-default"
cd "$top/run-default"
cp "$top/examples/lab-3kmwe.cmd" lodex.cmd
echo "== Physics tables for the rock of lodex.cmd"
"$top/build/bin/lodex_tables"
echo "== lodex_cosmic in $(pwd)"
start=$(date +%s)
"$top/build/bin/lodex_cosmic"
echo "== run time: $(( $(date +%s) - start )) s"
out=$(sed -n 's/^OUTPUT[ ]*//p' lodex.cmd | awk '{print $1}')
echo "== Event ntuple: $(pwd)/$out, run summary: $(pwd)/$out.json"
"$top/build/bin/lodex_ntuple" "$out" --summary
echo
echo "== Result"
"$top/build/bin/lodex_ntuple" "$out" --summary | sed -n '/^ Underground muons/,/mean energy at depth/p'
echo " The horizontal-surface flux is what a flat detector in the laboratory counts"
echo " per cm² and second (times 8.64e8 for muons per m² per day)."
echo
echo "== Report: plots of the muons at depth"
"$top/build/bin/lodex_report" "$out" --output report > /dev/null
echo " open $(pwd)/report/index.html in a browser"
