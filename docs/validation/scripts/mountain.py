#!/usr/bin/env python3
"""The synthetic mountain site of examples/lab-mountain.cmd against flat
ground with the same vertical depth: where the map puts less rock, more muons
arrive.

It runs lodex_cosmic twice in a scratch folder, on the tables lodex_tables
makes for standard rock, with the importance-sampled draw and the same
number of events:
  mountain  SLANT_MAP examples/mountain.map, SURFACE_TABLE written by
            examples/surface_table_model0.py;
  flat      DEPTH = the map's vertical thickness, MODEL 0 (the formula the
            table was written from).
The rows are read back with lodex_ntuple --csv and, from the weights alone,
it computes the intensity at depth per bin of azimuth and of cos(theta) (final
direction) and per bin of both, the latter set against the thickness the map
gives for the bin's centre (the depth-intensity relation of the mountain's
directions) next to the flat site's intensity against its slant depth
depth / cos(theta).  It writes

  docs/validation/mountain.json  the numbers
  docs/validation/mountain.png   the three panels

Needs Debian's python3-matplotlib.  Usage (from the repository top):
  python3 docs/validation/scripts/mountain.py --events 400000
"""
import argparse
import csv
import io
import json
import math
import os
import shutil
import subprocess
import sys
import tempfile

SPAN = 6.974694132804871  # width of the drawn log10 E interval
RHO = 2.65
ROCK = "N_Z 11\nN_A 22\nN_RHO 2.65\nN_LAMBDA 26.54\n"


def read_map(path):
    grid = {}
    header = None
    for line in open(path):
        f = line.split()
        if not f or f[0].startswith("#"):
            continue
        if header is None:
            header = f
            continue
        grid[(float(f[0]), float(f[1]))] = float(f[2])
    cs = sorted({k[0] for k in grid})
    az = sorted({k[1] for k in grid})
    return cs, az, grid


def map_vertical(cs, az, grid, c, phi_deg):
    """Equivalent vertical depth, interpolated as the program does."""
    c = min(max(c, cs[0]), cs[-1])
    i = max(k for k in range(len(cs)) if cs[k] <= c)
    i1 = min(i + 1, len(cs) - 1)
    tc = 0.0 if i1 == i else (c - cs[i]) / (cs[i1] - cs[i])
    a = phi_deg % 360.0
    if az[0] <= a < az[-1]:
        j = max(k for k in range(len(az)) if az[k] <= a)
        j1 = j + 1
        ta = (a - az[j]) / (az[j1] - az[j])
    else:
        j, j1 = len(az) - 1, 0
        span = az[0] + 360.0 - az[-1]
        ta = ((a - az[-1]) if a >= az[-1] else (a + 360.0 - az[-1])) / span

    def h(ii, jj):
        return grid[(cs[ii], az[jj])] * cs[ii]
    low = h(i, j) + ta * (h(i, j1) - h(i, j))
    high = h(i1, j) + ta * (h(i1, j1) - h(i1, j))
    return low + tc * (high - low)


def run(build, folder, cmd):
    with open(os.path.join(folder, "lodex.cmd"), "w") as f:
        f.write(cmd)
    out = subprocess.run([os.path.join(build, "bin", "lodex_cosmic")], cwd=folder, check=True,
                         capture_output=True, text=True).stdout
    rows = subprocess.run([os.path.join(build, "bin", "lodex_ntuple"), "run.hbook", "--csv"], cwd=folder,
                          check=True, capture_output=True, text=True).stdout
    data = list(csv.DictReader(io.StringIO(rows)))
    return out, data


def direction(r):
    cx, cy, cz = float(r["cx"]), float(r["cy"]), float(r["cz"])
    return cz, math.degrees(math.atan2(cy, cx)) % 360.0


def histogram(data, events, key, edges, width):
    """Intensity per bin: (S/2) sum w / N / solid angle of the bin."""
    s = [0.0] * (len(edges) - 1)
    s2 = [0.0] * (len(edges) - 1)
    for r in data:
        x = key(r)
        for k in range(len(edges) - 1):
            if edges[k] <= x < edges[k + 1]:
                w = float(r["weight"])
                s[k] += w
                s2[k] += w * w
                break
    f = SPAN / 2.0 / events
    vals = [f * s[k] / width(k) for k in range(len(s))]
    errs = [f * math.sqrt(s2[k]) / width(k) for k in range(len(s))]
    return vals, errs


def main():
    p = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    p.add_argument("--events", type=int, default=400000)
    p.add_argument("--build", default="build")
    p.add_argument("--seed", type=int, default=4242)
    a = p.parse_args()
    top = os.getcwd()
    build = os.path.abspath(a.build)
    cs, az, grid = read_map(os.path.join(top, "examples", "mountain.map"))
    vertical = grid[(1.0, az[0])]
    work = tempfile.mkdtemp(prefix="lodex_mountain_")
    try:
        tables = os.path.join(work, "tables")
        os.makedirs(tables)
        with open(os.path.join(tables, "lodex.cmd"), "w") as f:
            f.write(ROCK)
        subprocess.run([os.path.join(build, "bin", "lodex_tables")], cwd=tables, check=True,
                       capture_output=True)
        results = {}
        for name in ("mountain", "flat"):
            d = os.path.join(work, name)
            os.makedirs(d)
            for t in ("lodex-eloss-zel.dat", "lodex-double-diff-rock.dat", "lodex-cross-sections-zel.dat",
                      "lodex-tables.rock"):
                shutil.copy(os.path.join(tables, t), d)
            common = ROCK + "SAMPLING 1\nVERTICAL 0.0\nEVENTS %d\nISEED %d\nOUTPUT run.hbook\n" % (a.events, a.seed)
            if name == "mountain":
                shutil.copy(os.path.join(top, "examples", "mountain.map"), d)
                subprocess.run([sys.executable, os.path.join(top, "examples", "surface_table_model0.py"),
                                os.path.join(d, "model0.tab")], check=True)
                cmd = common + "SLANT_MAP mountain.map\nSURFACE_TABLE model0.tab\n"
            else:
                cmd = common + "DEPTH %.6g\nMODEL 0\nCS_A 1.0\nCS_GAMMA 2.7\nCS_RC 0.0\n" % (vertical / RHO)
            out, data = run(build, d, cmd)
            results[name] = (out, data)
            print(name, len(data), "rows", file=sys.stderr)
    finally:
        shutil.rmtree(work)

    n = a.events
    az_edges = [10.0 * k for k in range(37)]
    c_edges = [0.3 + 0.05 * k for k in range(15)]
    out = {"events": n, "vertical_mwe": vertical, "azimuth": {}, "costh": {}, "bins": {}}
    for name, (text, data) in results.items():
        dth = 2.0 * math.pi / 36.0
        v, e = histogram(data, n, lambda r: direction(r)[1], az_edges, lambda k: dth * 1.0)
        out["azimuth"][name] = {"edges": az_edges, "intensity": v, "error": e}
        v, e = histogram(data, n, lambda r: direction(r)[0], c_edges, lambda k: 0.05 * 2.0 * math.pi)
        out["costh"][name] = {"edges": c_edges, "intensity": v, "error": e}
        block = [l for l in text.splitlines() if "muon flux" in l or "mean energy at depth" in l]
        out[name + "_block"] = block
    # Intensity per (cos, azimuth) bin against the map's slant thickness at
    # its centre; the flat site against depth / cos.
    cb = [0.3 + 0.1 * k for k in range(8)]
    ab = [30.0 * k for k in range(13)]
    for name, (text, data) in results.items():
        acc = {}
        for r in data:
            c, phi = direction(r)
            if c < cb[0] or c >= cb[-1]:
                continue
            i = int((c - cb[0]) / 0.1)
            j = int(phi / 30.0)
            s = acc.setdefault((i, j), [0.0, 0.0])
            w = float(r["weight"])
            s[0] += w
            s[1] += w * w
        pts = []
        dom = 0.1 * math.radians(30.0)
        for (i, j), (s, s2) in sorted(acc.items()):
            c, phi = cb[i] + 0.05, ab[j] + 15.0
            slant = (map_vertical(cs, az, grid, c, phi) if name == "mountain" else vertical) / c
            f = SPAN / 2.0 / n / dom
            pts.append({"costh": c, "azimuth": phi, "slant_mwe": slant, "intensity": f * s,
                        "error": f * math.sqrt(s2)})
        out["bins"][name] = pts
    with open(os.path.join(top, "docs", "validation", "mountain.json"), "w") as f:
        json.dump(out, f, indent=1)

    import matplotlib
    matplotlib.use("Agg")
    import matplotlib.pyplot as plt
    fig, ax = plt.subplots(1, 3, figsize=(16, 4.8))
    centres = [5.0 + 10.0 * k for k in range(36)]
    for name, style in (("mountain", "o-"), ("flat", "s--")):
        h = out["azimuth"][name]
        ax[0].errorbar(centres, h["intensity"], yerr=h["error"], fmt=style, ms=3, label=name)
    ax[0].set_xlabel("azimuth of the muon's motion at depth (deg)")
    ax[0].set_ylabel("intensity, cos(theta) > 0, 1/(cm^2 s rad)")
    ax[0].set_yscale("log")
    t = ax[0].twinx()
    t.plot(az, [grid[(0.7, x)] for x in az], "k:", label="map thickness at cos 0.7")
    t.set_ylabel("map thickness at cos(theta) = 0.7 (m.w.e.)")
    ax[0].legend(loc="upper left")
    t.legend(loc="upper right")
    ax[0].set_title("Azimuth at depth")
    cc = [c + 0.025 for c in c_edges[:-1]]
    for name, style in (("mountain", "o-"), ("flat", "s--")):
        h = out["costh"][name]
        ax[1].errorbar(cc, h["intensity"], yerr=h["error"], fmt=style, ms=3, label=name)
    ax[1].set_xlabel("cos(theta) at depth")
    ax[1].set_ylabel("intensity, 1/(cm^2 s sr)")
    ax[1].set_yscale("log")
    ax[1].legend()
    ax[1].set_title("Zenith angle at depth")
    for name, style in (("mountain", "o"), ("flat", "s")):
        pts = out["bins"][name]
        ax[2].errorbar([q["slant_mwe"] for q in pts], [q["intensity"] for q in pts],
                       yerr=[q["error"] for q in pts], fmt=style, ms=3, label=name)
    ax[2].set_xlabel("slant thickness of the bin (m.w.e.; flat: depth / cos)")
    ax[2].set_ylabel("intensity, 1/(cm^2 s sr)")
    ax[2].set_yscale("log")
    ax[2].set_xscale("log")
    ax[2].legend()
    ax[2].set_title("Intensity against slant thickness, per direction bin")
    fig.tight_layout()
    fig.savefig(os.path.join(top, "docs", "validation", "mountain.png"), dpi=90)


if __name__ == "__main__":
    main()
