#!/usr/bin/env python3
"""Figures of docs/batch.md: events per core-second of lodex_cosmic at 1, 3
and 6 km.w.e., rows per event, bytes per stored row, and (when lodex_merge
is built) the merge throughput.

    docs/scripts/batch_figures.py BUILD_DIR [EVENTS] [REPEATS]

CPU time (user + system) of the child process, so a loaded machine inflates
the figures less than wall-clock time would; the minimum and the median of
the repeats are printed.
"""
import os
import resource
import statistics
import subprocess
import sys
import tempfile
import time

build = os.path.abspath(sys.argv[1])
events = int(sys.argv[2]) if len(sys.argv) > 2 else 20000
repeats = int(sys.argv[3]) if len(sys.argv) > 3 else 3
top = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
cosmic = os.path.join(build, "bin", "lodex_cosmic")
tables = os.path.join(build, "bin", "lodex_tables")
ntuple = os.path.join(build, "bin", "lodex_ntuple")
merge = os.path.join(build, "bin", "lodex_merge")


def cpu_of(cmd, cwd):
    before = resource.getrusage(resource.RUSAGE_CHILDREN)
    subprocess.run(cmd, cwd=cwd, check=True, stdout=subprocess.DEVNULL)
    after = resource.getrusage(resource.RUSAGE_CHILDREN)
    return (after.ru_utime - before.ru_utime) + (after.ru_stime - before.ru_stime)


def rows_of(path):
    out = subprocess.run([ntuple, path, "--summary"], capture_output=True, text=True, check=True).stdout
    return int(out.split("rows")[1].split()[0])


with tempfile.TemporaryDirectory() as tmp:
    subprocess.run([tables, "--standard-rock", "--output-dir", tmp], check=True,
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    for site in ("lab-1kmwe", "lab-3kmwe", "lab-6kmwe"):
        # The figures were measured with the plain draw (SAMPLING 0), pinned
        # here since the examples carry SAMPLING 1.
        lines = [l for l in open(os.path.join(top, "examples", site + ".cmd"))
                 if not l.startswith(("EVENTS", "OUTPUT", "SAMPLING"))]
        with open(os.path.join(tmp, "lodex.cmd"), "w") as f:
            f.write(f"EVENTS {events}\nOUTPUT {site}.hbook\nSAMPLING 0\n" + "".join(lines))
        rates = []
        for _ in range(repeats):
            rates.append(events / cpu_of([cosmic], tmp))
        path = os.path.join(tmp, site + ".hbook")
        rows = rows_of(path)
        print(f"{site}: {events} events, events per CPU second min {min(rates):.0f} "
              f"median {statistics.median(rates):.0f}; rows {rows} ({rows / events:.4f} per event); "
              f"file {os.path.getsize(path)} bytes")

    # Bytes per stored row: the growth of the file between two run lengths at
    # 100 m.w.e. of standard rock, where most muons are stored.  The runs
    # (distinct seeds) are then the inputs of the merge.
    shallow = ("N_Z 11\nN_A 22\nN_RHO 2.65\nN_LAMBDA 26.54\nDEPTH 37.736\nMODEL 0\nCS_A 1.0\n"
               "CS_GAMMA 2.7\nCS_RC 0.0\nVERTICAL 0.0\n")
    runs = []
    for k, n in enumerate((20000, 60000, 60000, 60000, 60000)):
        with open(os.path.join(tmp, "lodex.cmd"), "w") as f:
            f.write(shallow + f"EVENTS {n}\nISEED {k + 1}\nOUTPUT shallow{k}.hbook\n")
        subprocess.run([cosmic], cwd=tmp, check=True, stdout=subprocess.DEVNULL)
        p = os.path.join(tmp, f"shallow{k}.hbook")
        runs.append((rows_of(p), os.path.getsize(p), p))
    (r1, s1, _), (r2, s2, _) = runs[:2]
    print(f"bytes per stored row: {(s2 - s1) / (r2 - r1):.2f} ({r1} rows {s1} bytes, {r2} rows {s2} bytes)")

    if os.path.exists(merge):
        inputs = [p for _, _, p in runs[1:]]
        rows = sum(r for r, _, _ in runs[1:])
        out = os.path.join(tmp, "merged.hbook")
        times = []
        for _ in range(repeats):
            for f in (out, out + ".json"):
                if os.path.exists(f):
                    os.remove(f)
            start = time.monotonic()
            cpu = cpu_of([merge, "--output", out] + inputs, tmp)
            times.append((cpu, time.monotonic() - start))
        best = min(t[0] for t in times)
        print(f"merge of {len(inputs)} files, {rows} rows: CPU min {best:.3f} s median "
              f"{statistics.median(t[0] for t in times):.3f} s -> {rows / best:.0f} rows per CPU second; "
              f"wall min {min(t[1] for t in times):.3f} s; {os.path.getsize(out)} bytes written")
