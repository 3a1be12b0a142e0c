#!/usr/bin/env python3
"""How far the printed statistical errors can be trusted: many independent
runs of the same site, and the spread of their estimates against the errors
the runs print.

  run      runs lodex_cosmic on examples/lab-2kmwe.cmd once per seed (EVENTS
           and SAMPLING as given, ISEED the seed), at most --jobs at a time,
           keeps each run's summary (OUTPUT.json) in --work and deletes the
           ntuple; seeds whose summary is already there are skipped, so an
           interrupted study resumes.
  analyse  reads the summaries of one sampling and compares, for the flux
           through a horizontal surface and the flux-weighted mean energy at
           depth, the standard deviation of the estimates over the seeds with
           the root mean square of the printed errors, sqrt(<sigma^2>), and
           with their mean; it adds chi2/dof about the mean of the seeds, the
           same with the other estimates of the error tried here, bootstrap
           errors of every ratio, and writes a JSON file and a figure.

Needs Debian's python3-numpy and python3-matplotlib.  Usage (from the top):
  nice python3 docs/validation/scripts/statistics.py run --build build \
      --work /tmp/stat --sampling 0 --events 20000 --seeds 1-400 --jobs 2
  python3 docs/validation/scripts/statistics.py analyse --work /tmp/stat \
      --sampling 0 --json docs/validation/statistics-sampling0.json \
      --png docs/validation/statistics-sampling0.png
"""
import argparse
import concurrent.futures
import json
import math
import os
import re
import shutil
import subprocess
import sys


def command_file(top, sampling, events, seed):
    with open(os.path.join(top, "examples", "lab-2kmwe.cmd")) as f:
        text = f.read()
    text = re.sub(r"^EVENTS.*$", f"EVENTS {events}", text, flags=re.M)
    text = re.sub(r"^ISEED.*$", f"ISEED {seed}", text, flags=re.M)
    text = re.sub(r"^OUTPUT.*$", f"OUTPUT run.hbook\nSAMPLING {sampling}", text, flags=re.M)
    return text


def summary_name(work, sampling, events, seed):
    return os.path.join(work, f"s{sampling}-n{events}", f"seed{seed:05d}.json")


def run_one(top, exe, tables, work, sampling, events, seed):
    target = summary_name(work, sampling, events, seed)
    if os.path.exists(target):
        return seed, "kept"
    folder = os.path.join(work, "jobs", f"s{sampling}-{seed}")
    shutil.rmtree(folder, ignore_errors=True)
    os.makedirs(folder)
    for t in os.listdir(tables):
        os.symlink(os.path.join(tables, t), os.path.join(folder, t))
    with open(os.path.join(folder, "lodex.cmd"), "w") as f:
        f.write(command_file(top, sampling, events, seed))
    p = subprocess.run([exe], cwd=folder, capture_output=True, text=True)
    if p.returncode != 0:
        return seed, f"failed ({p.returncode}): {p.stderr.strip()[-400:]}"
    os.makedirs(os.path.dirname(target), exist_ok=True)
    shutil.move(os.path.join(folder, "run.hbook.json"), target + ".part")
    os.replace(target + ".part", target)
    shutil.rmtree(folder)
    return seed, "done"


def seed_list(text):
    seeds = []
    for part in text.split(","):
        a, _, b = part.partition("-")
        seeds += list(range(int(a), int(b or a) + 1))
    return seeds


def cmd_run(args):
    top = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", "..", ".."))
    build = os.path.abspath(args.build)
    exe = os.path.join(build, "run", "lodex_cosmic")
    work = os.path.abspath(args.work)
    tables = os.path.join(work, "tables")
    if not os.path.isdir(tables):
        os.makedirs(tables + ".part", exist_ok=True)
        with open(os.path.join(tables + ".part", "lodex.cmd"), "w") as f:
            f.write(command_file(top, args.sampling, 0, 1))
        subprocess.run([os.path.join(build, "tablegen", "lodex_tables")], cwd=tables + ".part",
                       check=True, capture_output=True)
        os.remove(os.path.join(tables + ".part", "lodex.cmd"))
        os.rename(tables + ".part", tables)
    seeds = seed_list(args.seeds)
    failed = 0
    with concurrent.futures.ThreadPoolExecutor(args.jobs) as pool:
        jobs = [pool.submit(run_one, top, exe, tables, work, args.sampling, args.events, s)
                for s in seeds]
        for j in concurrent.futures.as_completed(jobs):
            seed, state = j.result()
            if state.startswith("failed"):
                failed += 1
                print(f"seed {seed}: {state}", file=sys.stderr, flush=True)
    print(f"{len(seeds) - failed} of {len(seeds)} seeds have a summary in {work}")
    return 1 if failed else 0


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    sub = ap.add_subparsers(dest="command", required=True)
    r = sub.add_parser("run")
    r.add_argument("--build", default="build")
    r.add_argument("--work", required=True)
    r.add_argument("--sampling", type=int, default=0)
    r.add_argument("--events", type=int, default=20000)
    r.add_argument("--seeds", default="1-400")
    r.add_argument("--jobs", type=int, default=2)
    a = sub.add_parser("analyse")
    a.add_argument("--work", required=True)
    a.add_argument("--sampling", type=int, default=0)
    a.add_argument("--events", type=int, default=20000)
    a.add_argument("--json")
    a.add_argument("--png")
    args = ap.parse_args()
    return cmd_run(args) if args.command == "run" else cmd_analyse(args)


if __name__ == "__main__":
    sys.exit(main())
