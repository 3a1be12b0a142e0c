#!/usr/bin/env bash
# Compares the speed of the transport and of the default event at two
# commits on this machine.
#
#   bench/compare_commits.sh [-n RUNS] [-k] [-w DIR] BEFORE AFTER
#
# Checks both commits out as git worktrees in a temporary folder (or DIR),
# builds bench_transport and bench_event there in Release (through ccache
# when it is installed), then runs the two builds alternately RUNS times
# (default 10): each round runs BEFORE then AFTER, or AFTER then BEFORE on
# odd rounds, so slow drifts of the machine's load fall on both.  For
# BM_Muon/1TeV, BM_Muon/10TeV and BM_DefaultEvent it prints the CPU time per
# item of every run, then min and median of both commits and the speed-up
# BEFORE/AFTER of each (above 1: AFTER is faster).  On a shared machine read
# the min column first: load only ever adds time.
#
# -k keeps the worktrees and builds (they are removed on exit otherwise); a
# later run with the same -w DIR checks the commits out there again and
# rebuilds only what changed.
set -euo pipefail

runs=10
keep=0
work=""
while getopts "n:kw:" opt; do
  case $opt in
    n) runs=$OPTARG ;;
    k) keep=1 ;;
    w) work=$OPTARG ;;
    *) echo "usage: $0 [-n RUNS] [-k] [-w DIR] BEFORE AFTER" >&2; exit 2 ;;
  esac
done
shift $((OPTIND - 1))
source "$(dirname "${BASH_SOURCE[0]}")/commit_builds.sh"
commit_builds_start "[-n RUNS] [-k] [-w DIR] BEFORE AFTER" lodex-compare.XXXXXX "$@"

echo "building $before (before) and $after (after) in $work" >&2
commit_build before "$before" bench_transport bench_event
commit_build after "$after" bench_transport bench_event

# One run of both programs of one side; appends "side benchmark cpu_ns" lines.
run_side() {
  local b="$work/$1/build/bench"
  # JSON to a file: the event loop prints the driver's lines on stdout.
  "$b/transport/bench_transport" --benchmark_filter='^BM_Muon/' \
    --benchmark_out="$work/run.json" --benchmark_out_format=json > /dev/null
  python3 - "$1" "$work/run.json" >> "$work/results.txt" <<'EOF'
import json, sys
for b in json.load(open(sys.argv[2]))["benchmarks"]:
    print(sys.argv[1], b["name"], 1e9 / b["items_per_second"])
EOF
  "$b/event/bench_event" --benchmark_filter='^BM_DefaultEvent' \
    --benchmark_out="$work/run.json" --benchmark_out_format=json > /dev/null
  python3 - "$1" "$work/run.json" >> "$work/results.txt" <<'EOF'
import json, sys
for b in json.load(open(sys.argv[2]))["benchmarks"]:
    scale = {"ns": 1, "us": 1e3, "ms": 1e6, "s": 1e9}[b["time_unit"]]
    print(sys.argv[1], b["name"].split("/")[0], b["cpu_time"] * scale)
EOF
}

: > "$work/results.txt"
echo "load average before the runs: $(cut -d' ' -f1-3 /proc/loadavg)" >&2
for ((i = 0; i < runs; ++i)); do
  if ((i % 2 == 0)); then run_side before; run_side after; else run_side after; run_side before; fi
  echo "round $((i + 1))/$runs done, load $(cut -d' ' -f1 /proc/loadavg)" >&2
done
echo "load average after the runs: $(cut -d' ' -f1-3 /proc/loadavg)" >&2

python3 - "$work/results.txt" "$before" "$after" <<'EOF'
import statistics, sys
rows = [l.split() for l in open(sys.argv[1])]
names = []
for _, name, _ in rows:
    if name not in names:
        names.append(name)
print(f"before {sys.argv[2][:12]}  after {sys.argv[3][:12]}  (CPU microseconds per item)")
print(f"{'benchmark':<16} {'runs':>4} {'before min':>11} {'median':>9} {'after min':>10} {'median':>9}"
      f" {'speed-up min':>13} {'median':>7}")
for name in names:
    t = {s: [float(v) / 1e3 for side, n, v in rows if n == name and side == s] for s in ("before", "after")}
    bmin, bmed = min(t["before"]), statistics.median(t["before"])
    amin, amed = min(t["after"]), statistics.median(t["after"])
    print(f"{name:<16} {len(t['after']):>4} {bmin:>11.1f} {bmed:>9.1f} {amin:>10.1f} {amed:>9.1f}"
          f" {bmin / amin:>13.2f} {bmed / amed:>7.2f}")
print()
print("every run, before | after:")
for name in names:
    b = " ".join(f"{float(v) / 1e3:.0f}" for side, n, v in rows if n == name and side == "before")
    a = " ".join(f"{float(v) / 1e3:.0f}" for side, n, v in rows if n == name and side == "after")
    print(f"{name:<16} {b} | {a}")
EOF
