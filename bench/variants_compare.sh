#!/usr/bin/env bash
# Cost of the surface-spectrum variants in whole runs of lodex_cosmic, two
# commits side by side.
#
#   bench/variants_compare.sh [-n RUNS] [-e EVENTS] [-k] [-w DIR] BEFORE AFTER
#
# Builds lodex_cosmic and lodex_tables of both commits (bench/commit_builds.sh),
# makes the standard-rock tables once with AFTER's lodex_tables, and runs the
# default laboratory (examples/lab-3kmwe.cmd, EVENTS events, default 20000)
# RUNS times (default 5) in three ways, in an order that turns every round:
# BEFORE's program, AFTER's program without SURFACE_VARIANTS, and AFTER's
# with SURFACE_VARIANTS 'surface_variants.txt' (the formula variants of
# examples/).  It checks that the first two print the same lines (the
# variants change nothing when off), then prints the CPU seconds (user +
# system) of every run, min and median of each way and their ratios to
# BEFORE.  On a shared machine read the min column first.
set -euo pipefail

runs=5
events=20000
keep=0
work=""
while getopts "n:e:kw:" opt; do
  case $opt in
    n) runs=$OPTARG ;;
    e) events=$OPTARG ;;
    k) keep=1 ;;
    w) work=$OPTARG ;;
    *) echo "usage: $0 [-n RUNS] [-e EVENTS] [-k] [-w DIR] BEFORE AFTER" >&2; exit 2 ;;
  esac
done
shift $((OPTIND - 1))
source "$(dirname "${BASH_SOURCE[0]}")/commit_builds.sh"
commit_builds_start "[-n RUNS] [-e EVENTS] [-k] [-w DIR] BEFORE AFTER" lodex-variants.XXXXXX "$@"

echo "building $before (before) and $after (after) in $work" >&2
commit_build before "$before" lodex_cosmic
commit_build after "$after" lodex_cosmic lodex_tables

run="$work/run"
mkdir -p "$run"
cp "$top/examples/surface_variants.txt" "$run/"
sed "s/^EVENTS .*/EVENTS $events/" "$top/examples/lab-3kmwe.cmd" > "$run/off.cmd"
sed "s/^END/SURFACE_VARIANTS 'surface_variants.txt'\nEND/" "$run/off.cmd" > "$run/on.cmd"
(cd "$run" && cp off.cmd lodex.cmd && "$work/after/build/bin/lodex_tables" > tables.log)

# One run: way, program, command file; appends "way cpu_seconds" and keeps
# the standard output as WAY.out.
run_way() {
  local way=$1 program=$2 cmd=$3 t
  cp "$run/$cmd" "$run/lodex.cmd"
  rm -f "$run"/lab-3kmwe.hbook "$run"/lab-3kmwe.hbook.json
  TIMEFORMAT='%U %S'
  t=$( { time (cd "$run" && "$program" > "$way.out" 2> "$way.err"); } 2>&1 )
  echo "$way $(echo "$t" | awk '{print $1 + $2}')" >> "$work/results.txt"
}

ways=("before:$work/before/build/bin/lodex_cosmic:off.cmd"
      "after_off:$work/after/build/bin/lodex_cosmic:off.cmd"
      "after_on:$work/after/build/bin/lodex_cosmic:on.cmd")
: > "$work/results.txt"
echo "load average before the runs: $(cut -d' ' -f1-3 /proc/loadavg)" >&2
for ((i = 0; i < runs; ++i)); do
  for ((k = 0; k < 3; ++k)); do
    IFS=: read -r way program cmd <<< "${ways[$(((i + k) % 3))]}"
    run_way "$way" "$program" "$cmd"
  done
  echo "round $((i + 1))/$runs done, load $(cut -d' ' -f1 /proc/loadavg)" >&2
done
echo "load average after the runs: $(cut -d' ' -f1-3 /proc/loadavg)" >&2

if cmp -s "$run/before.out" "$run/after_off.out"; then
  echo "without SURFACE_VARIANTS the two commits print the same lines"
else
  echo "without SURFACE_VARIANTS the two commits print different lines:"
  diff "$run/before.out" "$run/after_off.out" | head -20
fi
python3 - "$work/results.txt" "$before" "$after" "$events" <<'PY'
import statistics, sys
rows = [l.split() for l in open(sys.argv[1])]
t = {}
for way, sec in rows:
    t.setdefault(way, []).append(float(sec))
print(f"before {sys.argv[2][:12]}  after {sys.argv[3][:12]}  ({sys.argv[4]} events; CPU seconds)")
base_min, base_med = min(t["before"]), statistics.median(t["before"])
print(f"{'way':<10} {'runs':>4} {'min':>8} {'median':>8} {'min/before':>11} {'median/before':>14}  every run")
for way in ("before", "after_off", "after_on"):
    v = t[way]
    print(f"{way:<10} {len(v):>4} {min(v):>8.2f} {statistics.median(v):>8.2f} {min(v) / base_min:>11.3f}"
          f" {statistics.median(v) / base_med:>14.3f}  " + " ".join(f"{x:.2f}" for x in v))
PY
