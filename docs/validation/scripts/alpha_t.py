#!/usr/bin/env python3
"""The effective-temperature coefficient alpha_T of a flat standard-rock site
from 0.1 to 6 km.w.e., with the value MINOS measured at 2,100 m.w.e.

For each depth it makes one run of lodex_cosmic (SAMPLING 1, VERTICAL 0) of
MODEL 0 (Gaisser's formula, a with cos(theta)) and one of SURFACE_MODEL
gccly15 (a with the effective cosine of a curved atmosphere) and reads
alpha_T with its error from the run summary.  It writes

  docs/validation/alpha-t.json      the numbers
  docs/validation/alpha-t-table.md  the table of the page
  docs/validation/alpha-t.png       alpha_T against depth, with the MINOS point

Needs lodex_cosmic and lodex_tables built (./tools/build.sh) and Debian's
python3-matplotlib.  Usage (from the repository top):
  python3 docs/validation/scripts/alpha_t.py --events 20000
"""
import argparse
import json
import math
import os
import subprocess
import sys
import tempfile

DEPTHS_KMWE = (0.1, 0.2, 0.3, 0.5, 0.75, 1.0, 1.5, 2.1, 3.0, 4.0, 5.0, 6.0)
MODELS = (("MODEL 0", "MODEL 0\n"), ("gccly15", "SURFACE_MODEL gccly15\n"))
RHO = 2.65
ROCK = "N_Z 11\nN_A 22\nN_RHO 2.65\nN_LAMBDA 26.54\nCS_A 1.0\nCS_GAMMA 2.7\nCS_RC 0.0\nVERTICAL 0.0\n"
# MINOS far detector, 2,100 m.w.e. (Soudan): Phys. Rev. D 81, 012001 (2010).
MINOS = {"kmwe": 2.1, "value": 0.874, "stat": 0.009, "syst": 0.010}


def run(exe, cwd, text):
    with open(os.path.join(cwd, "lodex.cmd"), "w") as f:
        f.write(text)
    p = subprocess.run([exe], cwd=cwd, capture_output=True, text=True)
    if p.returncode != 0:
        sys.exit(f"{exe} failed ({p.returncode}):\n{text}\n{p.stdout}\n{p.stderr}")
    with open(os.path.join(cwd, "run.hbook.json")) as f:
        summary = json.load(f)
    for name in ("run.hbook", "run.hbook.json"):
        os.remove(os.path.join(cwd, name))
    return summary


def figure(out, path):
    import matplotlib
    matplotlib.use("Agg")
    import matplotlib.pyplot as plt
    fig, ax = plt.subplots(figsize=(6.4, 4.2))
    for (label, _), marker in zip(MODELS, ("o", "s")):
        x = [r["kmwe"] for r in out["depths"]]
        y = [r[label]["alpha_T"] for r in out["depths"]]
        e = [r[label]["error"] for r in out["depths"]]
        ax.errorbar(x, y, yerr=e, marker=marker, ms=4, lw=1, capsize=2, label=f"lodex, {label}")
    m = MINOS
    ax.errorbar([m["kmwe"]], [m["value"]], yerr=[math.hypot(m["stat"], m["syst"])], marker="*", ms=11,
                color="black", ls="none", capsize=3, label="MINOS far detector (PRD 81, 012001)")
    ax.set_xscale("log")
    ax.set_xlabel("vertical depth, km.w.e. (flat standard rock)")
    ax.set_ylabel(r"effective-temperature coefficient $\alpha_T$")
    ax.set_ylim(0.0, 1.0)
    ax.grid(True, which="both", alpha=0.3)
    ax.legend(loc="lower right", fontsize=8)
    fig.tight_layout()
    fig.savefig(path, dpi=120)


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    ap.add_argument("--events", type=int, default=20000)
    ap.add_argument("--build", default="build")
    args = ap.parse_args()
    top = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", "..", ".."))
    bindir = os.path.join(top, args.build, "bin")
    cosmic = os.path.join(bindir, "lodex_cosmic")
    tables = os.path.join(bindir, "lodex_tables")
    out = {"events": args.events, "minos": MINOS, "depths": []}
    with tempfile.TemporaryDirectory(prefix="lodex_alpha_") as work:
        with open(os.path.join(work, "lodex.cmd"), "w") as f:
            f.write(ROCK)
        subprocess.run([tables], cwd=work, check=True, capture_output=True)
        for k, kmwe in enumerate(DEPTHS_KMWE):
            # Metres of rock rounded up: DEPTH x N_RHO not below the depth.
            depth = math.ceil(kmwe * 1e7 / RHO) / 1e4
            row = {"kmwe": kmwe}
            for m, (label, line) in enumerate(MODELS):
                common = ROCK + line + f"DEPTH {depth:.4f}\nSAMPLING 1\nEVENTS {args.events}\nOUTPUT run.hbook\n"
                s = run(cosmic, work, common + f"ISEED {300 + 10 * k + m}\n")
                a = s["estimates"]["alpha_T"]
                row[label] = {"alpha_T": a["value"], "error": a["error"],
                              "mean_energy": s["estimates"]["mean_energy"]["value"],
                              "cpu_seconds": s["cpu_seconds"]}
            out["depths"].append(row)
            print(kmwe, {label: round(row[label]["alpha_T"], 4) for label, _ in MODELS}, flush=True)
    here = os.path.join(top, "docs", "validation")
    with open(os.path.join(here, "alpha-t.json"), "w") as f:
        json.dump(out, f, indent=2)
        f.write("\n")
    lines = ["| depth, km.w.e. | alpha_T, MODEL 0 | alpha_T, gccly15 | <E> at depth, GeV (MODEL 0) |",
             "|---|---|---|---|"]
    for r in out["depths"]:
        a, g = r["MODEL 0"], r["gccly15"]
        lines.append(f"| {r['kmwe']:g} | {a['alpha_T']:.4f} ± {a['error']:.4f} | {g['alpha_T']:.4f} ± "
                     f"{g['error']:.4f} | {a['mean_energy']:.1f} |")
    with open(os.path.join(here, "alpha-t-table.md"), "w") as f:
        f.write("\n".join(lines) + "\n")
    figure(out, os.path.join(here, "alpha-t.png"))


if __name__ == "__main__":
    main()
