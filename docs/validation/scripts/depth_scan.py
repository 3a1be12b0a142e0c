#!/usr/bin/env python3
"""Depth scan of the underground muon flux and mean energy, and the
distributions at 3 km.w.e., from runs of lodex_cosmic on the example sites.

Runs, for each depth, lodex_cosmic on examples/lab-<d>kmwe.cmd with the
given number of events (tables made once by lodex_tables for standard rock),
reads every stored row back with lodex_ntuple --csv and writes:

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

# Width of the log10 E interval of the surface draw.  The printed flux is
# (1/N) sum of weights; each weight carries 4 pi and no factor for this width,
# so the physical intensity integral over the accepted directions is the
# printed value times SPAN / 2 (2 pi for the azimuth, SPAN for log10 E).
SPAN = 6.974694132804871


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


def analyse(rows, n):
    w = [float(r["weight"]) for r in rows]
    e = [float(r["emu"]) for r in rows]
    cz = [float(r["cz"]) for r in rows]
    sw = sum(w)
    flux = sw / n
    flux_err = math.sqrt(max(sum(x * x for x in w) / n - flux * flux, 0.0) / n)
    horiz = sum(a * c for a, c in zip(w, cz)) / n
    horiz_err = math.sqrt(max(sum((a * c) ** 2 for a, c in zip(w, cz)) / n - horiz * horiz, 0.0) / n)
    mean_e = sum(a * b for a, b in zip(w, e)) / sw if sw > 0 else float("nan")
    # Ratio estimator: first-order (delta-method) variance.
    mean_e_err = math.sqrt(sum((a * (b - mean_e)) ** 2 for a, b in zip(w, e))) / sw if sw > 0 else float("nan")
    return dict(rows=len(rows), flux=flux, flux_err=flux_err, horiz=horiz, horiz_err=horiz_err,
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
           [("run", "lodex_cosmic"), ("tablegen", "lodex_tables"), ("output", "lodex_ntuple")]}
    work = tempfile.mkdtemp(prefix="lodex-depth-scan-")
    results = []
    rows3 = None
    tables = os.path.join(work, "tables")
    for d in args.depths:
        site = os.path.join(work, f"{d}km")
        os.makedirs(site)
        with open(os.path.join(top, "examples", f"lab-{d}kmwe.cmd")) as f:
            text = f.read()
        text = re.sub(r"^EVENTS.*$", f"EVENTS {args.events}", text, flags=re.M)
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
        csv_text, _ = run([exe["lodex_ntuple"], outfile, "--csv"], site)
        rows = list(csv.DictReader(io.StringIO(csv_text)))
        r = analyse(rows, args.events)
        r.update(depth_kmwe=d, events=args.events, seconds=round(seconds, 1),
                 printed_flux=printed_value(out, "Estimated FLUX (g/cm-sq/s):"),
                 printed_mean_e=printed_value(out, "Estimated mean energy:"),
                 mei_hime_flux=mei_hime_total_flux(d), mei_hime_mean_e=mei_hime_mean_energy(d))
        results.append(r)
        if d == 3:
            rows3 = rows
        print(f"{d} km.w.e.: {r['rows']} rows, printed flux {r['printed_flux']:.4g}, "
              f"horizontal-plane flux {r['horiz'] * SPAN / 2:.4g} +- {r['horiz_err'] * SPAN / 2:.2g}, "
              f"mean E {r['mean_e']:.1f} +- {r['mean_e_err']:.1f} GeV, {seconds:.0f} s", flush=True)

    with open(os.path.join(args.out, "depth-scan.json"), "w") as f:
        json.dump(results, f, indent=1)
    with open(os.path.join(args.out, "depth-scan-table.md"), "w") as f:
        f.write("| depth (km.w.e.) | events | stored | printed FLUX (1/cm²/s) | stat. error | "
                "flux through a horizontal plane, × S/2 (1/cm²/s) | Mei–Hime fit | ratio | "
                "mean energy (GeV) | Mei–Hime mean energy | run time (s) |\n")
        f.write("|---|---|---|---|---|---|---|---|---|---|---|\n")
        for r in results:
            h = r["horiz"] * SPAN / 2
            he = r["horiz_err"] * SPAN / 2
            f.write(f"| {r['depth_kmwe']} | {r['events']} | {r['rows']} | {r['printed_flux']:.4g} | "
                    f"{100 * r['flux_err'] / r['flux']:.1f} % | {h:.3g} ± {he:.2g} | {r['mei_hime_flux']:.3g} | "
                    f"{h / r['mei_hime_flux']:.2f} | {r['mean_e']:.0f} ± {r['mean_e_err']:.0f} | "
                    f"{r['mei_hime_mean_e']:.0f} | {r['seconds']} |\n")

    import matplotlib
    matplotlib.use("Agg")
    import matplotlib.pyplot as plt

    hs = [r["depth_kmwe"] for r in results]
    fig, (a1, a2) = plt.subplots(1, 2, figsize=(11, 4.2))
    a1.errorbar(hs, [r["horiz"] * SPAN / 2 for r in results],
                yerr=[r["horiz_err"] * SPAN / 2 for r in results], fmt="o", label="lodex, horizontal plane (× S/2)")
    a1.errorbar(hs, [r["printed_flux"] for r in results], yerr=[r["flux_err"] for r in results],
                fmt="s", mfc="none", label="lodex, printed FLUX")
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
    fig.savefig(os.path.join(args.out, "depth-scan.png"), dpi=110)

    if rows3:
        w = [float(r["weight"]) for r in rows3]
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
        ax[0].set_ylabel("weighted entries")
        ax[1].hist([math.degrees(math.acos(min(1.0, c))) for c in cz], bins=45, range=(0, 90), weights=w, histtype="step")
        ax[1].set_xlabel("zenith angle at depth (deg)")
        lbins = [10 ** (-1 + 0.05 * i) for i in range(81)]
        ax[2].hist([max(v, 0.1) for v in lat], bins=lbins, weights=w, histtype="step")
        ax[2].set_xscale("log")
        ax[2].set_xlabel("distance of the end point from the line through the entry point\nalong the final direction (m)")
        fig.suptitle(f"3 km.w.e., standard rock, {args.events} events, weighted by the flux weight")
        fig.tight_layout()
        fig.savefig(os.path.join(args.out, "distributions-3kmwe.png"), dpi=110)
    shutil.rmtree(work)


if __name__ == "__main__":
    main()
