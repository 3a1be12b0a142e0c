"""A run in the interpreter (lodex.Site.run) against the program
lodex_cosmic on the same site, side by side in one run, alternately: the
example site lab-3kmwe (SAMPLING 1) with EVENTS events, both with the same
tables and seeds (and so the same events); CPU and wall seconds of each,
the best of the rounds, and the run's overhead against the program.

  PYTHONPATH=build/python /usr/bin/python3 bench/python/site_run_bench.py --build build [--rounds 3] [--events 100000]

The in-process side counts the interpreter's whole process time from the
call to the Run it returns (writing lodex.cmd, linking the tables, the run,
opening the run's files); the program's side the child's CPU time.
"""

import argparse
import contextlib
import os
import resource
import shutil
import subprocess
import tempfile
import time

import lodex

TOP = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))


def program_side(cosmic, folder):
    before = resource.getrusage(resource.RUSAGE_CHILDREN)
    t0 = time.perf_counter()
    subprocess.run([cosmic], cwd=folder, check=True, capture_output=True)
    wall = time.perf_counter() - t0
    after = resource.getrusage(resource.RUSAGE_CHILDREN)
    return after.ru_utime + after.ru_stime - before.ru_utime - before.ru_stime, wall


def module_side(site, output):
    c0, t0 = time.process_time(), time.perf_counter()
    with open(os.devnull, "w") as quiet, contextlib.redirect_stderr(quiet):
        run = site.run(output=output, progress=False)
    assert run.status == "complete"
    return time.process_time() - c0, time.perf_counter() - t0


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--build", default="build")
    parser.add_argument("--rounds", type=int, default=3)
    parser.add_argument("--events", type=int, default=100000)
    args = parser.parse_args()
    cosmic = os.path.abspath(os.path.join(args.build, "bin", "lodex_cosmic"))
    work = tempfile.mkdtemp(prefix="lodex-site-bench-")
    try:
        lodex.set_table_cache(os.path.join(work, "tables"))
        site = lodex.Site.from_command_file(os.path.join(TOP, "examples", "lab-3kmwe.cmd")).replace(events=args.events)
        py_out = os.path.join(work, "py", "run.hbook")
        module_side(site, py_out)  # the tables made, the folder laid out
        prog = os.path.join(work, "prog")
        os.makedirs(prog)
        for name in os.listdir(os.path.dirname(py_out)):
            src = os.path.join(os.path.dirname(py_out), name)
            if name == "lodex.cmd":
                shutil.copy(src, prog)
            elif os.path.islink(src):
                os.symlink(os.readlink(src), os.path.join(prog, name))
        sides = {"lodex_cosmic": [], "site.run": []}
        for _ in range(args.rounds):
            sides["lodex_cosmic"].append(program_side(cosmic, prog))
            sides["site.run"].append(module_side(site, py_out))
        with open(os.path.join(prog, "run.hbook"), "rb") as a, open(py_out, "rb") as b:
            same = len(a.read()) == len(b.read())
        print(f"{args.events} events of lab-3kmwe, best of {args.rounds} rounds (same ntuple size: {same})")
        print("| side | CPU, s | wall, s | all CPU, s |")
        print("|---|---|---|---|")
        for name, values in sides.items():
            cpu = min(v[0] for v in values)
            wall = min(v[1] for v in values)
            print(f"| {name} | {cpu:.3f} | {wall:.3f} | {' '.join(f'{v[0]:.3f}' for v in values)} |")
        best = {name: min(v[0] for v in values) for name, values in sides.items()}
        print(f"overhead of site.run: {100 * (best['site.run'] / best['lodex_cosmic'] - 1):+.2f} %")
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
