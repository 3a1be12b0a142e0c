#!/usr/bin/env bash
# Physics of the transport at two commits: survival probability, mean final
# energy and lateral displacement of vertical muons of 1, 10 and 100 TeV
# through 1, 3 and 6 km.w.e. of standard rock.
#
#   docs/validation/scripts/transport_compare.sh [-n EVENTS] [-s SEED] [-k] [-w DIR] BEFORE AFTER
#
# Checks both commits out as git worktrees in a temporary folder (or DIR),
# builds their libraries in Release, compiles transport_physics.cpp (this
# folder) against each, runs both (at the same time, EVENTS muons per case,
# default 100000, RANLUX seed SEED, default 4711) and prints for every case
# the two results with their statistical errors and the difference in units
# of the combined error of two independent samples; for the lateral
# displacement, the chi-square of the two histograms (two-sample test) with
# its degrees of freedom, and the median and 90 % point of each.  The JSON
# lines of both runs are left in DIR/before.jsonl and DIR/after.jsonl.
#
# Both runs use the same deviates, so where the transport only changed
# within its rounding or the accuracy of an integral the differences are
# far smaller than the statistical errors.
#
# -k keeps the worktrees and builds (a later run with the same -w DIR checks
# the commits out there again and rebuilds only what changed).
set -euo pipefail

events=100000
seed=4711
keep=0
work=""
while getopts "n:s:kw:" opt; do
  case $opt in
    n) events=$OPTARG ;;
    s) seed=$OPTARG ;;
    k) keep=1 ;;
    w) work=$OPTARG ;;
    *) echo "usage: $0 [-n EVENTS] [-s SEED] [-k] [-w DIR] BEFORE AFTER" >&2; exit 2 ;;
  esac
done
shift $((OPTIND - 1))
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
source "$here/../../../bench/commit_builds.sh"
commit_builds_start "[-n EVENTS] [-s SEED] [-k] [-w DIR] BEFORE AFTER" lodex-physics.XXXXXX "$@"

# The build of one side and its physics program.
build() {  # side commit
  local dir="$work/$1"
  commit_build "$1" "$2" bench_transport
  # The project's floating-point flags: no contraction into FMA, no fast math.
  mapfile -t libs < <(find "$dir/build" -name 'liblodex_*.a')
  c++ -std=c++20 -O2 -ffp-contract=off -fno-fast-math -I"$dir" -I"$dir/bench" \
    "$here/transport_physics.cpp" -o "$work/$1.physics" \
    -Wl,--start-group "${libs[@]}" -Wl,--end-group -pthread
}
echo "building $before (before) and $after (after) in $work" >&2
build before "$before"
build after "$after"

echo "running $events muons per case, seed $seed" >&2
"$work/before.physics" "$events" "$seed" > "$work/before.jsonl" &
pid_before=$!
"$work/after.physics" "$events" "$seed" > "$work/after.jsonl" &
pid_after=$!
wait "$pid_before"
wait "$pid_after"

python3 - "$work/before.jsonl" "$work/after.jsonl" "$before" "$after" <<'EOF'
import json, math, sys

def load(path):
    return [json.loads(l) for l in open(path) if l.strip()]

def quantile(hist, q):
    # point of the cumulative histogram at fraction q, log-linear in the bin
    total = sum(hist)
    if total == 0:
        return float("nan")
    acc = 0
    for b, n in enumerate(hist):
        if acc + n >= q * total:
            f = (q * total - acc) / n if n else 0
            return 10 ** ((b + f) / 10 - 2)
        acc += n
    return float("nan")

before, after = load(sys.argv[1]), load(sys.argv[2])
print(f"before {sys.argv[3][:12]}  after {sys.argv[4][:12]}  ({before[0]['events']} muons per case)")
print(f"{'E TeV':>6} {'km.w.e.':>7} | {'survival before':>17} {'after':>9} {'diff/err':>8} |"
      f" {'mean E before GeV':>19} {'after':>9} {'diff/err':>8} |"
      f" {'r50 cm':>7} {'r50':>7} {'r90 cm':>7} {'r90':>7} {'chi2/ndf':>9}")
worst = 0.0
for b, a in zip(before, after):
    assert (b["energy"], b["kmwe"]) == (a["energy"], a["kmwe"])
    n = b["events"]
    pb, pa = b["alive"] / n, a["alive"] / n
    ep = math.sqrt(pb * (1 - pb) / n + pa * (1 - pa) / n)
    dp = (pa - pb) / ep if ep > 0 else 0.0
    def mean_err(r):
        k = r["alive"]
        if k < 2:
            return float("nan"), float("nan")
        m = r["sum_e"] / k
        var = max(r["sum_e2"] / k - m * m, 0.0)
        return m, math.sqrt(var / k)
    mb, sb = mean_err(b)
    ma, sa = mean_err(a)
    de = (ma - mb) / math.hypot(sb, sa) if sb > 0 or sa > 0 else 0.0
    chi2, ndf = 0.0, 0
    kb, ka = b["alive"], a["alive"]
    for hb, ha in zip(b["hist"], a["hist"]):
        if hb + ha == 0 or kb == 0 or ka == 0:
            continue
        # two-sample chi-square for histograms of totals kb and ka
        chi2 += (math.sqrt(ka / kb) * hb - math.sqrt(kb / ka) * ha) ** 2 / (hb + ha)
        ndf += 1
    ndf = max(ndf - 1, 1)
    worst = max(worst, abs(dp), abs(de) if de == de else 0)
    print(f"{b['energy'] / 1e3:>6g} {b['kmwe']:>7g} | {pb:>10.5f}±{ep / math.sqrt(2):.5f} {pa:>9.5f} {dp:>8.2f} |"
          f" {mb:>11.2f}±{sb:<7.2f} {ma:>9.2f} {de:>8.2f} |"
          f" {quantile(b['hist'], 0.5):>7.1f} {quantile(a['hist'], 0.5):>7.1f}"
          f" {quantile(b['hist'], 0.9):>7.1f} {quantile(a['hist'], 0.9):>7.1f} {chi2:>5.1f}/{ndf:<3d}")
print(f"largest |difference| / combined error: {worst:.2f}")
EOF
