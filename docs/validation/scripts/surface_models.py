#!/usr/bin/env python3
"""The sea-level models of SURFACE_MODEL at 0.1, 1 and 3 km.w.e. of standard
rock: the flux through a horizontal surface and the mean energy at depth of
each model, and the spread between them.

For each depth it makes two kinds of runs of lodex_cosmic (SAMPLING 1, the
density built from the run's own spectrum):
  direct    one run per model (gaisser, gaisser-cos-star, gccly15), each with
            its own seed: the models' fluxes, independent of each other;
  variants  one run of gaisser whose events are reweighted to the other two
            models (SURFACE_VARIANTS): the ratios to gaisser, with the
            errors of a ratio of the same events.
The sea-level values (DEPTH 0) of gccly15 are added for the PDG comparison.
It writes

  docs/validation/surface-models.json  the numbers
  docs/validation/surface-models-table.md the table of the page

Needs lodex_cosmic and lodex_tables built (./tools/build.sh).  Usage (from
the repository top):
  python3 docs/validation/scripts/surface_models.py --events 40000
"""
import argparse
import json
import math
import os
import subprocess
import sys
import tempfile

MODELS = ("gaisser", "gaisser-cos-star", "gccly15")
DEPTHS_KMWE = (0.1, 1.0, 3.0)
RHO = 2.65
ROCK = "N_Z 11\nN_A 22\nN_RHO 2.65\nN_LAMBDA 26.54\nCS_A 1.0\nCS_GAMMA 2.7\nCS_RC 0.0\nVERTICAL 0.0\n"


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


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    ap.add_argument("--events", type=int, default=40000)
    ap.add_argument("--build", default="build")
    args = ap.parse_args()
    top = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", "..", ".."))
    build = os.path.join(top, args.build)
    cosmic = os.path.join(build, "bin", "lodex_cosmic")
    tables = os.path.join(build, "bin", "lodex_tables")
    out = {"events": args.events, "depths": []}
    with tempfile.TemporaryDirectory(prefix="lodex_models_") as work:
        with open(os.path.join(work, "lodex.cmd"), "w") as f:
            f.write(ROCK)
        subprocess.run([tables], cwd=work, check=True, capture_output=True)
        with open(os.path.join(work, "v.txt"), "w") as f:
            f.write("gaisser-cos-star SURFACE_MODEL gaisser-cos-star\ngccly15 SURFACE_MODEL gccly15\n")
        for k, kmwe in enumerate(DEPTHS_KMWE):
            depth = kmwe * 1000.0 / RHO
            common = ROCK + f"DEPTH {depth:.6g}\nSAMPLING 1\nEVENTS {args.events}\nOUTPUT run.hbook\n"
            row = {"kmwe": kmwe, "direct": {}, "ratio": {}}
            for m, model in enumerate(MODELS):
                s = run(cosmic, work, common + f"SURFACE_MODEL {model}\nISEED {100 + 10 * k + m}\n")
                e = s["estimates"]
                row["direct"][model] = {"flux": e["flux_horizontal"]["value"], "error": e["flux_horizontal"]["error"],
                                        "mean_energy": e["mean_energy"]["value"],
                                        "mean_energy_error": e["mean_energy"]["error"],
                                        "cpu_seconds": s["cpu_seconds"]}
            s = run(cosmic, work, common + f"SURFACE_MODEL gaisser\nISEED {200 + k}\nSURFACE_VARIANTS v.txt\n")
            row["ratio"]["gaisser"] = {"value": 1.0, "error": 0.0}
            for v in s["surface_variants"]["variants"]:
                row["ratio"][v["name"]] = {"value": v["estimates"]["ratio"]["value"],
                                           "error": v["estimates"]["ratio"]["error"]}
            ratios = [r["value"] for r in row["ratio"].values()]
            row["spread"] = (max(ratios) - min(ratios)) / 2.0
            out["depths"].append(row)
            print(f"{kmwe} km.w.e.: " + ", ".join(
                f"{m} {row['direct'][m]['flux']:.4g} +- {row['direct'][m]['error']:.2g} (ratio {row['ratio'][m]['value']:.4f})"
                for m in MODELS), flush=True)
        s = run(cosmic, work, ROCK + f"DEPTH 0\nSURFACE_MODEL gccly15\nEVENTS 100000\nISEED 11\nOUTPUT run.hbook\n")
        out["sea_level_gccly15"] = {"flux_horizontal_per_cm2_min": 60 * s["estimates"]["flux_horizontal"]["value"],
                                   "error": 60 * s["estimates"]["flux_horizontal"]["error"]}
    here = os.path.join(top, "docs", "validation")
    with open(os.path.join(here, "surface-models.json"), "w") as f:
        json.dump(out, f, indent=1)
        f.write("\n")
    lines = ["| depth | model | flux, 1/(cm² s) | ⟨E⟩ at depth, GeV | ratio to gaisser (same events) |",
             "|---|---|---|---|---|"]
    for row in out["depths"]:
        for model in MODELS:
            d, r = row["direct"][model], row["ratio"][model]
            ratio = "1" if model == "gaisser" else f"{r['value']:.4f} ± {r['error']:.1g}"
            lines.append(f"| {row['kmwe']:g} km.w.e. | {model} | {d['flux']:.4g} ± {d['error']:.2g} | "
                         f"{d['mean_energy']:.4g} ± {d['mean_energy_error']:.2g} | {ratio} |")
        lines.append(f"| {row['kmwe']:g} km.w.e. | spread, half of (largest − smallest) ratio | | | "
                     f"{row['spread']:.4f} |")
    with open(os.path.join(here, "surface-models-table.md"), "w") as f:
        f.write("\n".join(lines) + "\n")


if __name__ == "__main__":
    main()
