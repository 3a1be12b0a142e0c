"""The Python module against the C++ it stands on, side by side in one run,
alternately, on this machine:

  surface_flux   lodex.surface_flux over 2^20 points against the C++ loop of
                 bench_python (BM_SurfaceFluxLoop) over the same points, per
                 model: evaluations per CPU second of each, and their ratio
  muons          lodex.open_run(RUN).muons against lodex_ntuple RUN --hdf5 on
                 a run of ROWS stored muons (made first with lodex_cosmic at
                 the surface, DEPTH 0): both check the summary and the
                 ntuple's checksum and read every row; seconds per 10^6 rows

  PYTHONPATH=build/python /usr/bin/python3 bench/python/python_bench.py --build build [--rounds 5] [--rows 1000000]

The best of the rounds of each side is printed (load only ever adds time).
"""

import argparse
import json
import os
import resource
import shutil
import subprocess
import sys
import tempfile
import time

import numpy as np

import lodex

MODELS = [(0, "MODEL 0"), (1, "MODEL 1"), ("gaisser", "gaisser"), ("gaisser-cos-star", "gaisser-cos-star"),
          ("gccly15", "gccly15")]
POINTS = 1 << 20
LOW = float(np.float32(-0.97469413))
SPAN = 6.974694132804871


def points(n):
    k = np.arange(n, dtype=np.float64)
    return 10.0 ** (LOW + SPAN * (k + 0.5) / n), np.fmod((k + 0.5) * 0.6180339887498949, 1.0)


def cpp_rate(bench, index):
    p = subprocess.run([bench, f"--benchmark_filter=BM_SurfaceFluxLoop/model:{index}$", "--benchmark_format=json",
                        "--benchmark_min_time=0.5"], capture_output=True, text=True, check=True)
    return json.loads(p.stdout)["benchmarks"][0]["items_per_second"]


def python_rate(e, c, model):
    best = float("inf")
    for _ in range(5):
        t0 = time.process_time()
        lodex.surface_flux(e, c, model=model)
        best = min(best, time.process_time() - t0)
    return len(e) / best


def surface_flux(build, rounds):
    bench = os.path.join(build, "bench", "python", "bench_python")
    e, c = points(POINTS)
    print(f"surface_flux: {POINTS} points, best of {rounds} rounds, evaluations per CPU second")
    print(f"  {'model':18s} {'C++ loop':>12s} {'Python':>12s} {'ratio':>7s}")
    for index, (model, name) in enumerate(MODELS):
        cpp, py = 0.0, 0.0
        for r in range(rounds):
            if r % 2 == 0:
                cpp = max(cpp, cpp_rate(bench, index))
                py = max(py, python_rate(e, c, model))
            else:
                py = max(py, python_rate(e, c, model))
                cpp = max(cpp, cpp_rate(bench, index))
        print(f"  {name:18s} {cpp:12.4g} {py:12.4g} {py / cpp:7.3f}")


def make_run(build, rows, work):
    bin_dir = os.path.join(build, "bin")
    subprocess.run([os.path.join(bin_dir, "lodex_tables"), "--standard-rock", "--output-dir", work], check=True,
                   capture_output=True)
    with open(os.path.join(work, "lodex.cmd"), "w") as f:
        f.write("N_Z 11\nN_A 22\nN_RHO 2.65\nN_LAMBDA 26.54\nDEPTH 0\nMODEL 0\nCS_A 1.0\nCS_GAMMA 2.7\nCS_RC 0.0\n"
                f"VERTICAL 0.0\nEVENTS {rows}\nISEED 7\nMS_SEED 8\nOUTPUT bench.hbook\n")
    subprocess.run([os.path.join(bin_dir, "lodex_cosmic")], cwd=work, check=True, capture_output=True)
    return os.path.join(work, "bench.hbook")


def children_cpu():
    r = resource.getrusage(resource.RUSAGE_CHILDREN)
    return r.ru_utime + r.ru_stime


def muons(build, rounds, rows):
    work = tempfile.mkdtemp(prefix="lodex-python-bench-")
    try:
        path = make_run(build, rows, work)
        n = lodex.open_run(path).rows
        ntuple = os.path.join(build, "bin", "lodex_ntuple")
        out = os.path.join(work, "bench.h5")
        best = {"muons": [float("inf")] * 2, "hdf5": [float("inf")] * 2}

        def python_side():
            w0, c0 = time.perf_counter(), time.process_time()
            mu = lodex.open_run(path).muons
            w, c = time.perf_counter() - w0, time.process_time() - c0
            assert len(mu) == n
            return w, c

        def hdf5_side():
            if os.path.exists(out):
                os.remove(out)
            w0, c0 = time.perf_counter(), children_cpu()
            subprocess.run([ntuple, path, "--hdf5", out], check=True)
            return time.perf_counter() - w0, children_cpu() - c0

        for r in range(rounds):
            for side in (("muons", "hdf5") if r % 2 == 0 else ("hdf5", "muons")):
                w, c = python_side() if side == "muons" else hdf5_side()
                best[side] = [min(best[side][0], w), min(best[side][1], c)]
        scale = 1e6 / n
        print(f"muons: a run of {n} rows, best of {rounds} rounds, seconds per 10^6 rows (wall, CPU)")
        print(f"  lodex.open_run(RUN).muons     {best['muons'][0] * scale:7.3f} {best['muons'][1] * scale:7.3f}")
        print(f"  lodex_ntuple RUN --hdf5 OUT   {best['hdf5'][0] * scale:7.3f} {best['hdf5'][1] * scale:7.3f}")
    finally:
        shutil.rmtree(work, ignore_errors=True)


def main(argv):
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    ap.add_argument("--build", default="build", help="the build folder (default: build)")
    ap.add_argument("--rounds", type=int, default=5)
    ap.add_argument("--rows", type=int, default=1000000, help="events of the run at the surface (default 10^6)")
    ap.add_argument("--only", choices=("surface_flux", "muons"))
    args = ap.parse_args(argv)
    args.build = os.path.abspath(args.build)
    if args.only in (None, "surface_flux"):
        surface_flux(args.build, args.rounds)
    if args.only in (None, "muons"):
        muons(args.build, args.rounds, args.rows)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
