#!/usr/bin/env python3
"""Depth scan of the underground muon flux and mean energy, and the
distributions at 3 km.w.e., from runs of lodex_cosmic on the example sites.

Runs, for each depth, lodex_cosmic on examples/lab-<d>kmwe.cmd with the
plain draw (SAMPLING 0, set here over the example's own) and the
given number of events (tables made once by lodex_tables for standard rock),
takes the fluxes, mean energy and their errors from the block of estimates
lodex_cosmic prints, reads the rows at 3 km.w.e. back with lodex_ntuple --csv
(histograms in flux per bin, with N and S/2 from the run summary) and writes:

  docs/validation/depth-scan.json           the numbers
  docs/validation/depth-scan-table.md       the table of the page
  docs/validation/depth-scan.png            flux and mean energy versus depth
  docs/validation/distributions-3kmwe.png   energy, zenith and lateral spread

Needs Debian's python3-matplotlib.  Usage (from the repository top):
  python3 docs/validation/scripts/depth_scan.py --events 100000
"""
import argparse
import csv
import io
import json
import math
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time

def mei_hime_total_flux(h):
    """Total muon flux through a horizontal surface under a flat overburden
    of standard rock, h in km.w.e., 1/(cm^2 s): D.-M. Mei and A. Hime,
    Phys. Rev. D 73 (2006) 053004 (fit to the world data)."""
    return 67.97e-6 * math.exp(-h / 0.285) + 2.071e-6 * math.exp(-h / 0.698)


def mei_hime_mean_energy(h):
    """Mean muon energy under a flat overburden, GeV: the same paper:
    E = eps (1 - exp(-b h)) / (gamma - 2), b = 0.4 /km.w.e.,
    gamma = 3.77, eps = 693 GeV."""
    return 693.0 * (1.0 - math.exp(-0.4 * h)) / (3.77 - 2.0)


def run(cmd, cwd):
    t0 = time.time()
    p = subprocess.run(cmd, cwd=cwd, capture_output=True, text=True)
    if p.returncode != 0:
        sys.exit(f"{' '.join(cmd)} failed ({p.returncode}):\n{p.stdout}\n{p.stderr}")
    return p.stdout, time.time() - t0


def printed_value(out, label):
    m = re.search(re.escape(label) + r"\s+(\S+)", out)
    return float(m.group(1).replace("NaN", "nan"))


def quoted(out, label):
    """Value and error of a line of lodex_cosmic's block of estimates."""
    m = re.search(re.escape(label) + r"\s+(\S+) \+- (\S+)", out)
    return float(m.group(1)), float(m.group(2))


def estimates(out):
    """The quoted answers of a run, as lodex_cosmic prints them."""
    horiz, horiz_err = quoted(out, "muon flux, horizontal surface, 1/(cm^2 s)")
    sphere, sphere_err = quoted(out, "muon flux, sphere of unit cross-section, 1/(cm^2 s)")
    mean_e, mean_e_err = quoted(out, "flux-weighted mean energy at depth, GeV")
    return dict(rows=int(printed_value(out, "muons stored")),
                effective=printed_value(out, "effective number of muons (sum w)^2/(sum w^2)"),
                horiz=horiz, horiz_err=horiz_err, sphere=sphere, sphere_err=sphere_err,
                mean_e=mean_e, mean_e_err=mean_e_err)


def main():
    top = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", "..", ".."))
    ap = argparse.ArgumentParser()
    ap.add_argument("--build", default=os.path.join(top, "build"))
    ap.add_argument("--events", type=int, default=100000)
    ap.add_argument("--depths", type=int, nargs="*", default=[1, 2, 3, 4, 6])
    ap.add_argument("--out", default=os.path.join(top, "docs", "validation"))
    args = ap.parse_args()

    exe = {name: os.path.join(args.build, sub, name) for sub, name in
           [("bin", "lodex_cosmic"), ("bin", "lodex_tables"), ("bin", "lodex_ntuple")]}
    work = tempfile.mkdtemp(prefix="lodex-depth-scan-")
    results = []
    rows3 = None
    sums3 = None
    tables = os.path.join(work, "tables")
    for d in args.depths:
        site = os.path.join(work, f"{d}km")
        os.makedirs(site)
        with open(os.path.join(top, "examples", f"lab-{d}kmwe.cmd")) as f:
            text = f.read()
        text = re.sub(r"^EVENTS.*$", f"EVENTS {args.events}", text, flags=re.M)
        # The page was measured with the plain draw; the examples carry
        # SAMPLING 1, so the draw is pinned here.
        text = re.sub(r"^SAMPLING.*\n", "", text, flags=re.M)
        text = re.sub(r"^END", "SAMPLING 0\nEND", text, flags=re.M)
        with open(os.path.join(site, "lodex.cmd"), "w") as f:
            f.write(text)
        if not os.path.isdir(tables):
            os.makedirs(tables)
            shutil.copy(os.path.join(site, "lodex.cmd"), tables)
            run([exe["lodex_tables"]], tables)
        for name in os.listdir(tables):
            if name.endswith(".dat"):
                shutil.copy(os.path.join(tables, name), site)
        out, seconds = run([exe["lodex_cosmic"]], site)
        outfile = re.search(r"^OUTPUT\s+(\S+)", text, flags=re.M).group(1)
        r = estimates(out)
        if d == 3:
            csv_text, _ = run([exe["lodex_ntuple"], outfile, "--csv"], site)
            rows3 = list(csv.DictReader(io.StringIO(csv_text)))
            with open(os.path.join(site, outfile + ".json")) as f:
                sums3 = json.load(f)["sums"]
        r.update(depth_kmwe=d, events=args.events, seconds=round(seconds, 1),
                 printed_flux=printed_value(out, "Estimated FLUX (g/cm-sq/s):"),
                 printed_mean_e=printed_value(out, "Estimated mean energy:"),
                 mei_hime_flux=mei_hime_total_flux(d), mei_hime_mean_e=mei_hime_mean_energy(d))
        results.append(r)
        print(f"{d} km.w.e.: {r['rows']} rows, printed flux {r['printed_flux']:.4g}, "
              f"horizontal-surface flux {r['horiz']:.4g} +- {r['horiz_err']:.2g}, "
              f"mean E {r['mean_e']:.1f} +- {r['mean_e_err']:.1f} GeV, {seconds:.0f} s", flush=True)

    with open(os.path.join(args.out, "depth-scan.json"), "w") as f:
        json.dump(results, f, indent=1)
    with open(os.path.join(args.out, "depth-scan-table.md"), "w") as f:
        f.write("| depth (km.w.e.) | events | stored | effective muons | "
                "flux through a horizontal surface (1/cm²/s) | Mei–Hime fit | ratio | "
                "flux through a unit-cross-section sphere (1/cm²/s) | printed FLUX | "
                "mean energy (GeV) | Mei–Hime mean energy | run time (s) |\n")
        f.write("|---|---|---|---|---|---|---|---|---|---|---|---|\n")
        for r in results:
            f.write(f"| {r['depth_kmwe']} | {r['events']} | {r['rows']} | {r['effective']:.0f} | "
                    f"{r['horiz']:.3g} ± {r['horiz_err']:.2g} | {r['mei_hime_flux']:.3g} | "
                    f"{r['horiz'] / r['mei_hime_flux']:.2f} | {r['sphere']:.3g} ± {r['sphere_err']:.2g} | "
                    f"{r['printed_flux']:.4g} | {r['mean_e']:.0f} ± {r['mean_e_err']:.0f} | "
                    f"{r['mei_hime_mean_e']:.0f} | {r['seconds']} |\n")

    import matplotlib
    matplotlib.use("Agg")
    import matplotlib.pyplot as plt

    hs = [r["depth_kmwe"] for r in results]
    fig, (a1, a2) = plt.subplots(1, 2, figsize=(11, 4.2))
    a1.errorbar(hs, [r["horiz"] for r in results],
                yerr=[r["horiz_err"] for r in results], fmt="o", label="lodex, horizontal surface")
    a1.plot(hs, [r["printed_flux"] for r in results], "s", mfc="none",
            label="lodex, Estimated FLUX line (sum w / N)")
    grid = [0.8 + 0.05 * i for i in range(110)]
    a1.plot(grid, [mei_hime_total_flux(h) for h in grid], "k-", lw=1, label="Mei & Hime 2006 fit")
    a1.set_yscale("log")
    a1.set_xlabel("vertical depth (km.w.e.)")
    a1.set_ylabel("muon flux (1/cm²/s)")
    a1.legend(fontsize=8)
    a2.errorbar(hs, [r["mean_e"] for r in results], yerr=[r["mean_e_err"] for r in results], fmt="o", label="lodex")
    a2.plot(grid, [mei_hime_mean_energy(h) for h in grid], "k-", lw=1, label="Mei & Hime 2006")
    a2.set_xlabel("vertical depth (km.w.e.)")
    a2.set_ylabel("flux-weighted mean energy (GeV)")
    a2.legend(fontsize=8)
    fig.tight_layout()
    fig.savefig(os.path.join(args.out, "depth-scan.png"), dpi=110, bbox_inches="tight")

    if rows3:
        # Each muon's flux through a horizontal surface: w cz (S/2) / N, so a
        # histogram bin holds the flux of its muons in 1/(cm^2 s).
        per_weight = sums3["flux_per_weight"] / sums3["N"]
        w = [float(r["weight"]) * float(r["cz"]) * per_weight for r in rows3]
        e = [float(r["emu"]) for r in rows3]
        cz = [float(r["cz"]) for r in rows3]
        lat = []
        for r in rows3:
            p = [float(r[k]) for k in ("x", "y", "z")]
            c = [float(r[k]) for k in ("cx", "cy", "cz")]
            cross = (p[1] * c[2] - p[2] * c[1], p[2] * c[0] - p[0] * c[2], p[0] * c[1] - p[1] * c[0])
            lat.append(math.sqrt(sum(v * v for v in cross)) / 100.0)  # m
        fig, ax = plt.subplots(1, 3, figsize=(14, 4))
        ebins = [10 ** (-1 + 0.1 * i) for i in range(62)]
        ax[0].hist(e, bins=ebins, weights=w, histtype="step")
        ax[0].set_xscale("log")
        ax[0].set_yscale("log")
        ax[0].set_xlabel("energy at depth (GeV)")
        ax[0].set_ylabel("flux per bin, horizontal surface (1/(cm² s))")
        ax[1].hist([math.degrees(math.acos(min(1.0, c))) for c in cz], bins=45, range=(0, 90), weights=w, histtype="step")
        ax[1].set_xlabel("zenith angle at depth (deg)")
        lbins = [10 ** (-1 + 0.05 * i) for i in range(81)]
        ax[2].hist([max(v, 0.1) for v in lat], bins=lbins, weights=w, histtype="step")
        ax[2].set_xscale("log")
        ax[2].set_xlabel("lateral distance of the end point from the\nline along the final direction (m)")
        fig.suptitle(f"3 km.w.e., standard rock, {args.events} events; each bin: flux through a "
                     "horizontal surface, 1/(cm² s)")
        fig.tight_layout()
        fig.savefig(os.path.join(args.out, "distributions-3kmwe.png"), dpi=110, bbox_inches="tight")
    shutil.rmtree(work)


if __name__ == "__main__":
    main()
