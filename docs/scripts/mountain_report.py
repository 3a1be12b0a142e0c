#!/usr/bin/python3
"""The report of examples/lab-mountain.cmd beside flat ground of the same
vertical depth, for docs/report.md.

Runs, in a scratch folder, the mountain example as it is (SLANT_MAP
examples/mountain.map, the model-0 surface table, SAMPLING 1, its events and
seed) and the same command file with the map replaced by flat rock of the
map's vertical thickness and the table by model 0; writes the report of both
runs with lodex_report, copies its figures to docs/report/ and prints the
sky-map sectors of each run.

Usage (from the repository top, after building lodex_cosmic, lodex_tables
and lodex_ntuple):
  /usr/bin/python3 docs/scripts/mountain_report.py [--build build] [--keep DIR]
"""

import argparse
import json
import os
import re
import shutil
import subprocess
import sys
import tempfile

TOP = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", ".."))
sys.path.insert(0, os.path.join(TOP, "docs", "validation", "scripts"))
sys.path.insert(0, os.path.join(TOP, "report"))
from mountain import read_map  # noqa: E402
import lodex_report  # noqa: E402

RHO = 2.65  # g/cm3, the rock of the example


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--build", default=os.path.join(TOP, "build"))
    ap.add_argument("--keep", help="work in this folder and keep it (default: a temporary one, removed)")
    a = ap.parse_args()
    exe = {name: os.path.join(a.build, sub, name) for sub, name in
           [("bin", "lodex_cosmic"), ("bin", "lodex_tables"), ("bin", "lodex_ntuple")]}
    work = a.keep or tempfile.mkdtemp(prefix="lodex-mountain-report-")
    os.makedirs(work, exist_ok=True)
    try:
        with open(os.path.join(TOP, "examples", "lab-mountain.cmd")) as f:
            example = f.read()
        cs, az, grid = read_map(os.path.join(TOP, "examples", "mountain.map"))
        vertical = grid[(1.0, az[0])]  # m.w.e.
        flat = re.sub(r"^SLANT_MAP.*$", f"DEPTH {vertical / RHO:.6g}", example, flags=re.M)
        flat = re.sub(r"^SURFACE_TABLE.*$", "MODEL 0\nCS_A 1.0\nCS_GAMMA 2.7\nCS_RC 0.0", flat, flags=re.M)
        flat = re.sub(r"^OUTPUT.*$", "OUTPUT lab-flat.hbook", flat, flags=re.M)
        runs = []
        for name, text in (("mountain", example), ("flat", flat)):
            d = os.path.join(work, name)
            os.makedirs(d, exist_ok=True)
            with open(os.path.join(d, "lodex.cmd"), "w") as f:
                f.write(text)
            subprocess.run([exe["lodex_tables"], "--standard-rock", "--output-dir", d], check=True,
                           stdout=subprocess.DEVNULL)
            if name == "mountain":
                shutil.copy(os.path.join(TOP, "examples", "mountain.map"), d)
                subprocess.run([sys.executable, os.path.join(TOP, "examples", "surface_table_model0.py"),
                                os.path.join(d, "model0.tab")], check=True, stdout=subprocess.DEVNULL)
            subprocess.run([exe["lodex_cosmic"]], cwd=d, check=True, stdout=subprocess.DEVNULL)
            runs.append(os.path.join(d, re.search(r"^OUTPUT\s+(\S+)", text, flags=re.M).group(1)))
        report = os.path.join(work, "report")
        code = lodex_report.main([*runs, "--output", report], ntuple=exe["lodex_ntuple"])
        if code != 0:
            sys.exit(code)
        out = os.path.join(TOP, "docs", "report")
        os.makedirs(out, exist_ok=True)
        for _, png, _ in lodex_report.FIGURES:
            shutil.copy(os.path.join(report, png), out)
        for k, (name, run) in enumerate(zip(("mountain", "flat"), runs), 1):
            with open(os.path.join(report, f"run-{k}.histograms.json")) as f:
                sec = lodex_report.sky_sectors(json.load(f))
            # The map of examples/mountain.map gives no frame: +x east.
            cells = "  ".join(f"from {n} {lodex_report.with_error(v, e)}" for n, (v, e) in sec.items())
            print(f"{name}: {cells}; N - S {lodex_report.sector_difference(sec, 'N', 'S'):+.1f} sigma, "
                  f"E - W {lodex_report.sector_difference(sec, 'E', 'W'):+.1f} sigma")
    finally:
        if not a.keep:
            shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
