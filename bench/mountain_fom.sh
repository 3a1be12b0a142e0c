#!/usr/bin/env bash
# Figures of merit of the surface draws under mountains and at every example
# site that carries SAMPLING 1, two commits side by side in one run.
#
#   bench/mountain_fom.sh [-e EVENTS] [-k] [-w DIR] BEFORE AFTER
#   bench/mountain_fom.sh [-e EVENTS] [-w DIR] -b BEFORE_BIN -a AFTER_BIN
#
# Builds lodex_cosmic, lodex_tables and lodex_overburden at both commits
# (bench/commit_builds.sh; or takes the programs from the bin folders of two
# builds given by -b and -a), makes the example mountain's map
# (examples/mountain/make_dem.py, lodex_overburden as in lab.cmd) and the
# valley's (make_valley_dem.py, as in valley.cmd), and runs EVENTS events
# (default 200,000) of each command file one after another:
#   mountain/lab.cmd   SAMPLING 1 at BEFORE and AFTER, SAMPLING 0 at AFTER
#   mountain/flat.cmd  SAMPLING 1 at AFTER
#   mountain/valley.cmd SAMPLING 1 at BEFORE and AFTER, SAMPLING 0 at AFTER
#   every other example with SAMPLING 1: SAMPLING 1 and SAMPLING 0 at AFTER
# FOM = 1 / (relative variance of the horizontal-surface flux x CPU s), both
# from each run's summary (the CPU time of the whole process, start-up
# included).  Prints one line per run and the ratios the draws are judged by.
# Needs Debian's python3-gdal and python3-numpy for the elevation models.
set -euo pipefail

events=200000
keep=0
work=""
before_bin=""
after_bin=""
while getopts "e:kw:b:a:" opt; do
  case $opt in
    e) events=$OPTARG ;;
    k) keep=1 ;;
    w) work=$OPTARG ;;
    b) before_bin=$OPTARG ;;
    a) after_bin=$OPTARG ;;
    *) echo "usage: $0 [-e EVENTS] [-k] [-w DIR] BEFORE AFTER | -b BEFORE_BIN -a AFTER_BIN" >&2; exit 2 ;;
  esac
done
shift $((OPTIND - 1))
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
if [ -n "$before_bin" ] && [ -n "$after_bin" ] && [ $# -eq 0 ]; then
  top="$(cd "$here/.." && pwd)"
  before_bin="$(cd "$before_bin" && pwd)"
  after_bin="$(cd "$after_bin" && pwd)"
  if [ -z "$work" ]; then work=$(mktemp -d -t lodex-mountain-fom.XXXXXX); fi
  mkdir -p "$work"
  if [ "$keep" = 0 ]; then trap 'rm -rf "$work"' EXIT; fi
else
  source "$here/commit_builds.sh"
  commit_builds_start "[-e EVENTS] [-k] [-w DIR] BEFORE AFTER" lodex-mountain-fom.XXXXXX "$@"
  echo "building $before (before) and $after (after) in $work" >&2
  commit_build before "$before" lodex_cosmic lodex_tables lodex_overburden
  commit_build after "$after" lodex_cosmic lodex_tables lodex_overburden
  before_bin="$(dirname "$(commit_program before lodex_cosmic)")"
  after_bin="$(dirname "$(commit_program after lodex_cosmic)")"
fi
examples="$top/examples"

# The site files, and the tables of standard rock (every example's rock).
site="$work/site"
mkdir -p "$site"
(
  cd "$site"
  /usr/bin/python3 "$examples/mountain/make_dem.py" mountain.tif > /dev/null
  "$after_bin/lodex_overburden" mountain.tif --lab 46.5 7.0 --altitude 990 --density 2.65 \
    --output site.map > /dev/null
  /usr/bin/python3 "$examples/mountain/make_valley_dem.py" valley.tif > /dev/null
  "$after_bin/lodex_overburden" valley.tif --lab 46.5 7.0 --altitude 1000 --density 2.65 \
    --output valley.map > /dev/null
  cp "$examples/mountain.map" "$examples/surface_variants.txt" .
  /usr/bin/python3 "$examples/surface_table_model0.py" model0.tab > /dev/null
  cp "$examples/lab-1kmwe.cmd" lodex.cmd
  "$after_bin/lodex_tables" > /dev/null
)

: > "$work/results.txt"
# run LABEL SIDE EXAMPLE SAMPLING: one run in a folder of its own.
run() {
  local label=$1 side=$2 example=$3 sampling=$4 bin dir
  if [ "$side" = before ]; then bin=$before_bin; else bin=$after_bin; fi
  dir="$work/runs/$label.$side.$sampling"
  rm -rf "$dir"
  mkdir -p "$dir"
  cp "$site"/lodex-*.dat "$site"/lodex-tables.rock "$site"/*.map "$site"/model0.tab "$site"/surface_variants.txt "$dir/"
  sed -e "s/^EVENTS .*/EVENTS $events/" -e "s/^SAMPLING .*/SAMPLING $sampling/" -e "s/^OUTPUT .*/OUTPUT run.hbook/" \
    "$examples/$example" > "$dir/lodex.cmd"
  (cd "$dir" && "$bin/lodex_cosmic" > stdout.txt 2> stderr.txt)
  python3 - "$label" "$side" "$sampling" "$dir/run.hbook.json" >> "$work/results.txt" <<'EOF'
import json, sys
s = json.load(open(sys.argv[4]))
f = s["estimates"]["flux_horizontal"]
cpu = s["cpu_seconds"]
print(sys.argv[1], sys.argv[2], sys.argv[3], f["value"], f["error"], cpu, s["rows"])
EOF
  tail -1 "$work/results.txt" >&2
}

echo "load average before the runs: $(cut -d' ' -f1-3 /proc/loadavg)" >&2
run mountain before mountain/lab.cmd 1
run mountain after mountain/lab.cmd 1
run flat after mountain/flat.cmd 1
run mountain after mountain/lab.cmd 0
run valley before mountain/valley.cmd 1
run valley after mountain/valley.cmd 1
run valley after mountain/valley.cmd 0
for example in "$examples"/*.cmd; do
  grep -q '^SAMPLING 1' "$example" || continue
  name=$(basename "$example" .cmd)
  run "$name" after "$name.cmd" 1
  run "$name" after "$name.cmd" 0
done
echo "load average after the runs: $(cut -d' ' -f1-3 /proc/loadavg)" >&2

python3 - "$work/results.txt" "$events" <<'EOF'
import sys
fom = {}
print(f"{sys.argv[2]} events per run; FOM = 1 / (relative variance of the horizontal-surface flux x CPU s)")
print(f"{'site':<20} {'commit':<7} {'SAMPLING':>8} {'flux, 1/(cm2 s)':>16} {'rel. error':>10} {'CPU s':>7} "
      f"{'rows':>8} {'FOM':>10}")
for line in open(sys.argv[1]):
    label, side, sampling, value, error, cpu, rows = line.split()
    value, error, cpu = float(value), float(error), float(cpu)
    rel = error / value if value > 0 else float("inf")
    f = 1.0 / (rel * rel * cpu) if rel > 0 else float("inf")
    fom[(label, side, sampling)] = f
    print(f"{label:<20} {side:<7} {sampling:>8} {value:16.5g} {rel:10.3g} {cpu:7.2f} {rows:>8} {f:10.4g}")
def ratio(text, a, b):
    if a in fom and b in fom:
        print(f"{text:<58} {fom[a] / fom[b]:10.4g}")
print()
ratio("mountain, SAMPLING 1 over flat ground (after)", ("mountain", "after", "1"), ("flat", "after", "1"))
ratio("mountain, SAMPLING 1 before over flat ground", ("mountain", "before", "1"), ("flat", "after", "1"))
ratio("mountain, SAMPLING 1 after over before", ("mountain", "after", "1"), ("mountain", "before", "1"))
ratio("valley, SAMPLING 1 after over before", ("valley", "after", "1"), ("valley", "before", "1"))
ratio("valley, SAMPLING 1 over SAMPLING 0 (after)", ("valley", "after", "1"), ("valley", "after", "0"))
ratio("valley, SAMPLING 1 over flat ground (after)", ("valley", "after", "1"), ("flat", "after", "1"))
for (label, side, sampling) in list(fom):
    if side == "after" and sampling == "1" and (label, "after", "0") in fom:
        ratio(f"{label}, SAMPLING 1 over SAMPLING 0", (label, "after", "1"), (label, "after", "0"))
EOF
