#!/usr/bin/env python3
"""The two surface draws side by side: SAMPLING 0 (the plain draw) and
SAMPLING 1 (importance-sampled), at 1, 3 and 6 km.w.e. of standard rock, each
pair with the same CPU time.

For each depth it runs lodex_cosmic on examples/lab-<d>kmwe.cmd once per
sampling: a short pilot run gives the CPU time per event, then the main run
gets as many events as fit the CPU budget.  The rows are read back with
lodex_ntuple --csv, and from the weights alone it computes the flux through a
horizontal surface, the flux-weighted mean energy at depth (both with their
statistical errors), the weighted distributions of energy and zenith angle at
depth with a chi-square per bin between the two samplings, and the effective
sample size (sum w)^2 / sum w^2 per CPU second.  It writes

  docs/validation/sampling.json        the numbers
  docs/validation/sampling-table.md    the table of the page
  docs/validation/sampling-<d>kmwe.png the distributions at each depth

Needs Debian's python3-matplotlib.  Usage (from the repository top):
  python3 docs/validation/scripts/sampling.py --cpu 40
"""
import argparse
import csv
import io
import json
import math
import os
import re
import resource
import shutil
import subprocess
import sys
import tempfile

SPAN = 6.974694132804871  # width of the drawn log10 E interval


def children_cpu():
    r = resource.getrusage(resource.RUSAGE_CHILDREN)
    return r.ru_utime + r.ru_stime


def run(cmd, cwd):
    t0 = children_cpu()
    p = subprocess.run(cmd, cwd=cwd, capture_output=True, text=True)
    if p.returncode != 0:
        sys.exit(f"{' '.join(cmd)} failed ({p.returncode}):\n{p.stdout}\n{p.stderr}")
    return p.stdout, children_cpu() - t0


def command_file(top, depth, sampling, events, seed):
    with open(os.path.join(top, "examples", f"lab-{depth}kmwe.cmd")) as f:
        text = f.read()
    text = re.sub(r"^EVENTS.*$", f"EVENTS {events}", text, flags=re.M)
    text = re.sub(r"^ISEED.*$", f"ISEED {seed}", text, flags=re.M)
    text = re.sub(r"^SAMPLING.*\n", "", text, flags=re.M)  # the example's own draw
    text = re.sub(r"^OUTPUT.*$", f"OUTPUT run.hbook\nSAMPLING {sampling}", text, flags=re.M)
    return text


def lodex_run(exe, site, text):
    with open(os.path.join(site, "lodex.cmd"), "w") as f:
        f.write(text)
    out, cpu = run([exe["lodex_cosmic"]], site)
    csv_text, _ = run([exe["lodex_ntuple"], "run.hbook", "--csv"], site)
    return out, cpu, list(csv.DictReader(io.StringIO(csv_text)))


EBINS = [10 ** (0.0 + 0.2 * i) for i in range(26)]  # 1 GeV to 100 TeV at depth
CBINS = [0.4 + 0.04 * i for i in range(16)]          # cos(zenith) at depth


def histogram(values, weights, edges, n):
    """Per-event weighted content of each bin and its error."""
    s = [0.0] * (len(edges) - 1)
    s2 = [0.0] * (len(edges) - 1)
    for v, w in zip(values, weights):
        for i in range(len(edges) - 1):
            if edges[i] <= v < edges[i + 1]:
                s[i] += w
                s2[i] += w * w
                break
    return [x / n for x in s], [math.sqrt(x) / n for x in s2]


def analyse(rows, n, cpu):
    w = [float(r["weight"]) for r in rows]
    e = [float(r["emu"]) for r in rows]
    cz = [float(r["cz"]) for r in rows]
    sw = sum(w)
    f = [a * c for a, c in zip(w, cz)]
    horiz = sum(f) / n
    horiz_err = math.sqrt(max(sum(x * x for x in f) / n - horiz * horiz, 0.0) / n)
    mean_e = sum(a * b for a, b in zip(w, e)) / sw if sw > 0 else float("nan")
    mean_e_err = math.sqrt(sum((a * (b - mean_e)) ** 2 for a, b in zip(w, e))) / sw if sw > 0 else float("nan")
    sw2 = sum(x * x for x in w)
    ess = sw * sw / sw2 if sw2 > 0 else 0.0
    return dict(events=n, rows=len(rows), cpu_s=round(cpu, 2),
                horiz=horiz * SPAN / 2, horiz_err=horiz_err * SPAN / 2,
                mean_e=mean_e, mean_e_err=mean_e_err, ess=ess, ess_per_cpu_s=ess / cpu,
                fom=(horiz / horiz_err) ** 2 / cpu if horiz_err > 0 else 0.0,
                energy=histogram(e, w, EBINS, n), costh=histogram(cz, w, CBINS, n))


def one_event(r):
    """Content one more row adds to a bin, on average: the error given to a
    bin that has no entries (zero entries do not mean zero content)."""
    return sum(r["energy"][0]) / max(r["rows"], 1)


def chi2(h0, h1, s0, s1):
    """Chi-square of two histograms with errors, over the bins where either
    has entries; an empty bin gets the one-event error of its run."""
    c, ndf = 0.0, 0
    for a, ea, b, eb in zip(h0[0], h0[1], h1[0], h1[1]):
        if ea > 0 or eb > 0:
            ea = ea if ea > 0 else s0
            eb = eb if eb > 0 else s1
            c += (a - b) ** 2 / (ea * ea + eb * eb)
            ndf += 1
    return c, ndf


def report(pairs, out):
    """Compares each pair and writes the json, the table and the plots."""
    results = []
    for pair in pairs:
        a, b = pair[0], pair[1]
        res = dict(depth_kmwe=pair["depth"], sampling0=a, sampling1=b,
                   flux_pull=(b["horiz"] - a["horiz"]) / math.hypot(a["horiz_err"], b["horiz_err"]),
                   mean_e_pull=(b["mean_e"] - a["mean_e"]) / math.hypot(a["mean_e_err"], b["mean_e_err"]),
                   energy_chi2=chi2(a["energy"], b["energy"], one_event(a), one_event(b)),
                   costh_chi2=chi2(a["costh"], b["costh"], one_event(a), one_event(b)),
                   fom_ratio=b["fom"] / a["fom"] if a["fom"] > 0 else float("inf"),
                   ess_rate_ratio=b["ess_per_cpu_s"] / a["ess_per_cpu_s"] if a["ess_per_cpu_s"] > 0 else float("inf"))
        results.append(res)

    with open(os.path.join(out, "sampling.json"), "w") as f:
        json.dump(results, f, indent=1)
    with open(os.path.join(out, "sampling-table.md"), "w") as f:
        f.write("| depth (km.w.e.) | SAMPLING | events | CPU s | rows | horizontal-surface flux (1/cm²/s) | "
                "rel. error | pull | mean energy (GeV) | pull | χ²/bins energy | χ²/bins cos θ | ESS | "
                "ESS per CPU s | FOM ratio |\n")
        f.write("|---|---|---|---|---|---|---|---|---|---|---|---|---|---|---|\n")
        for res in results:
            for s in (0, 1):
                r = res[f"sampling{s}"]
                pull = f"{res['flux_pull']:+.2f}" if s == 1 else ""
                epull = f"{res['mean_e_pull']:+.2f}" if s == 1 else ""
                ec = "%.1f/%d" % tuple(res["energy_chi2"]) if s == 1 else ""
                cc = "%.1f/%d" % tuple(res["costh_chi2"]) if s == 1 else ""
                ratio = f"{res['fom_ratio']:.0f}" if s == 1 else ""
                f.write(f"| {res['depth_kmwe']} | {s} | {r['events']} | {r['cpu_s']} | {r['rows']} | "
                        f"{r['horiz']:.4g} ± {r['horiz_err']:.2g} | {100 * r['horiz_err'] / r['horiz']:.1f} % | "
                        f"{pull} | {r['mean_e']:.0f} ± {r['mean_e_err']:.0f} | {epull} | {ec} | {cc} | "
                        f"{r['ess']:.0f} | {r['ess_per_cpu_s']:.1f} | {ratio} |\n")

    import matplotlib
    matplotlib.use("Agg")
    import matplotlib.pyplot as plt

    for res in results:
        fig, ax = plt.subplots(1, 2, figsize=(12, 4.3))
        for s, style in ((0, dict(fmt="o", mfc="none", color="tab:gray")), (1, dict(fmt=".", color="tab:blue"))):
            r = res[f"sampling{s}"]
            ec = [math.sqrt(EBINS[i] * EBINS[i + 1]) for i in range(len(EBINS) - 1)]
            ax[0].errorbar(ec, r["energy"][0], yerr=r["energy"][1], label=f"SAMPLING {s}", **style)
            cc = [0.5 * (CBINS[i] + CBINS[i + 1]) for i in range(len(CBINS) - 1)]
            ax[1].errorbar(cc, r["costh"][0], yerr=r["costh"][1], label=f"SAMPLING {s}", **style)
        ax[0].set_xscale("log")
        ax[0].set_yscale("log")
        ax[0].set_xlabel("energy at depth (GeV)")
        ax[0].set_ylabel("sum of weights per event in the bin")
        ax[0].set_title("energy, χ²/bins = %.1f/%d" % tuple(res["energy_chi2"]))
        ax[1].set_yscale("log")
        ax[1].set_xlabel("cos(zenith) at depth")
        ax[1].set_title("zenith, χ²/bins = %.1f/%d" % tuple(res["costh_chi2"]))
        for a in ax:
            a.legend(fontsize=8)
        r0, r1 = res["sampling0"], res["sampling1"]
        fig.suptitle(f"{res['depth_kmwe']} km.w.e. of standard rock, equal CPU time "
                     f"({r0['cpu_s']:.0f} s and {r1['cpu_s']:.0f} s): {r0['events']} and {r1['events']} events")
        fig.tight_layout()
        fig.savefig(os.path.join(out, f"sampling-{res['depth_kmwe']}kmwe.png"), dpi=100)


def main():
    top = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", "..", ".."))
    ap = argparse.ArgumentParser()
    ap.add_argument("--build", default=os.path.join(top, "build"))
    ap.add_argument("--cpu", type=float, default=40.0, help="CPU seconds per run")
    ap.add_argument("--pilot", type=int, default=2000, help="events of the pilot runs")
    ap.add_argument("--depths", type=int, nargs="*", default=[1, 3, 6])
    ap.add_argument("--seed", type=int, default=4242)
    ap.add_argument("--out", default=os.path.join(top, "docs", "validation"))
    ap.add_argument("--from-json", action="store_true",
                    help="no runs: redo the comparison, table and plots from sampling.json")
    args = ap.parse_args()
    if args.from_json:
        with open(os.path.join(args.out, "sampling.json")) as f:
            pairs = [{0: r["sampling0"], 1: r["sampling1"], "depth": r["depth_kmwe"]} for r in json.load(f)]
        report(pairs, args.out)
        return

    exe = {name: os.path.join(args.build, sub, name) for sub, name in
           [("bin", "lodex_cosmic"), ("bin", "lodex_tables"), ("bin", "lodex_ntuple")]}
    work = tempfile.mkdtemp(prefix="lodex-sampling-")
    tables = os.path.join(work, "tables")
    os.makedirs(tables)
    with open(os.path.join(tables, "lodex.cmd"), "w") as f:
        f.write(command_file(top, 3, 0, 0, 1))
    run([exe["lodex_tables"]], tables)

    pairs = []
    for d in args.depths:
        pair = {}
        for sampling in (0, 1):
            site = os.path.join(work, f"{d}km-{sampling}")
            os.makedirs(site)
            for name in os.listdir(tables):
                if name.endswith(".dat") or name.endswith(".rock"):
                    shutil.copy(os.path.join(tables, name), site)
            # Start-up (tables, surface integral, the draw's density) and the
            # cost per event, from a run without events and a pilot run.
            _, start_cpu, _ = lodex_run(exe, site, command_file(top, d, sampling, 0, args.seed + 1))
            _, pilot_cpu, _ = lodex_run(exe, site, command_file(top, d, sampling, args.pilot, args.seed + 1))
            per_event = max(pilot_cpu - start_cpu, 1e-3) / args.pilot
            events = max(1000, int((args.cpu - start_cpu) / per_event))
            out, cpu, rows = lodex_run(exe, site, command_file(top, d, sampling, events, args.seed))
            r = analyse(rows, events, cpu)
            r["line"] = next((l.strip() for l in out.splitlines() if "SURFACE SAMPLING" in l), "")
            pair[sampling] = r
            print(f"{d} km.w.e. SAMPLING {sampling}: {events} events, {r['rows']} rows, {cpu:.1f} CPU s, "
                  f"horizontal flux {r['horiz']:.4g} +- {r['horiz_err']:.2g}, mean E {r['mean_e']:.0f} +- "
                  f"{r['mean_e_err']:.0f}, ESS {r['ess']:.0f}", flush=True)
        pair["depth"] = d
        pairs.append(pair)
    report(pairs, args.out)
    shutil.rmtree(work)


if __name__ == "__main__":
    main()
