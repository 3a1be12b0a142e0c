#!/usr/bin/env bash
# The mountain example from the elevation model to the report and a HepMC3
# file of muons for a detector, in a folder of its own (default
# mountain-run/ in the current folder), with the programs of a build
# (default build/ of this source tree):
#
#   examples/mountain/run_example.sh [FOLDER] [BUILD]
#
# It also runs the flat site of the same vertical depth (flat.cmd) with the
# same events and seed, and reports both together.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
top="$(cd "$here/../.." && pwd)"
run="${1:-mountain-run}"
build="$(cd "${2:-$top/build}" && pwd)"
mkdir -p "$run"
cd "$run"
/usr/bin/python3 "$here/make_dem.py" mountain.tif
"$build/bin/lodex_overburden" mountain.tif --lab 46.5 7.0 --altitude 990 --density 2.65 --output site.map
cp "$here/lab.cmd" lodex.cmd
"$build/bin/lodex_tables"
"$build/bin/lodex_cosmic"
cp "$here/flat.cmd" lodex.cmd
"$build/bin/lodex_cosmic"
"$build/bin/lodex_report" mountain.hbook flat.hbook --output report
"$build/bin/lodex_primaries" mountain.hbook --plane 1000 1000 --events 20000 --output mu.hepmc3
echo "report: $run/report/index.html; muons: $run/mu.hepmc3"
