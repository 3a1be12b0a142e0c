"""lodex_batch: one site split into seeded jobs, run here or on Slurm, merged.

lodex_cosmic is one single-threaded process; a large sample is many
independent runs with distinct seeds.  This tool lays such a batch out in one
folder, runs it (on this machine, or as a Slurm job array), tells the state
of every job and merges the complete ones with lodex_merge.

Layout of a batch folder DIR:

  DIR/lodex-batch.json     manifest: site, events, seeds, jobs (written once)
  DIR/site.cmd             the site's command file as given
  DIR/tables/              the three table files and lodex-tables.rock: copies
                           of those beside the site's command file (their
                           stamp checked against it), or, when that folder
                           has none, made by lodex_tables for its rock; and
                           copies of the site's slant-depth map and surface
                           table when it names them
  DIR/job-0001/ ...        one folder per job: lodex.cmd, links to the tables
                           (and to the map and surface table), and what the
                           run leaves (ntuple, OUTPUT.json summary,
                           lodex.log, lodex.err, lodex.exit)
  DIR/slurm/               job-array scripts and the record of submissions
  DIR/merged.hbook(.json)  the merged result

Seed rule: job 1 runs with the base seed S; job k+1 with the next number of
the sequence s -> 48271 * s mod (2^31 - 1) after seed(k) that is at most
2147483562 and whose MS_SEED is not 54217137.  48271 is a primitive root of
the prime 2^31 - 1, so the sequence runs through 1 .. 2^31 - 2 before it
repeats and the seeds are distinct.  RANLUX takes every seed of 1 ..
2147483562 as a seed of its own (0 or a negative seed selects its default,
2147483563 its all-zero state, and s > 2147483563 gives the stream of
s - 2147483563), so those are the only seeds handed out.  The Gaussian stream
of multiple scattering (RANMAR) gets MS_SEED = seed mod 900000001, checked
distinct across the batch; 54217137 is never one, as RMARIN makes it
RANMAR's default state, the stream of every run without an MS_SEED.

Event shares: N events over K jobs give the first N mod K jobs
floor(N / K) + 1 events and the others floor(N / K).

A job is complete only when its summary says "complete", with as many events
processed as the job asks for and the job's seed.  Only complete jobs are
merged; a failed or interrupted job is named in every report.
"""

import argparse
import subprocess
import sys

from batch_manifest import (BatchError, MS_SEED_DEFAULT, MS_SEED_MODULUS, SEED_MAX, SEED_MODULUS,
                            SEED_MULTIPLIER, prepare)
from batch_jobs import status
from batch_scheduler import task_states_of
from batch_local import LocalScheduler
from batch_slurm import SlurmScheduler
from batch_merge import merge

# The schedulers, each a command of its own, in the order of the usage.
SCHEDULERS = (LocalScheduler(), SlurmScheduler())


# ---------------------------------------------------------------- command line

USAGE = """\
lodex_batch prepare SITE.cmd --jobs K --events N [--seed S] DIR
lodex_batch run DIR [--parallel P]
lodex_batch slurm DIR [--dry-run] [sbatch options...]
lodex_batch status DIR
lodex_batch merge DIR [--allow-partial]"""


def main(argv, programs=None, out=sys.stdout):
    if argv == ["--version"]:
        # The version of the build whose lodex_cosmic the jobs run.
        cosmic = (programs or {}).get("lodex_cosmic", "lodex_cosmic")
        try:
            said = subprocess.run([cosmic, "--version"], capture_output=True, text=True, timeout=60).stdout.split()
        except OSError:
            said = []
        print(f"lodex_batch {said[-1] if said else 'unknown'}", file=out)
        return 0
    parser = argparse.ArgumentParser(
        prog="lodex_batch", usage=USAGE,
        description="Splits a site into seeded lodex_cosmic jobs, runs them here or as a "
                    "Slurm job array, and merges the complete ones.",
        epilog="Seeds: job 1 gets the base seed S, 1 to 2147483562 (default: the seed RANLUX takes for the "
               f"site's ISEED, else 314159265), job k+1 the next of s -> {SEED_MULTIPLIER} * s mod {SEED_MODULUS} "
               f"after seed(k) that is at most {SEED_MAX} and whose MS_SEED is not {MS_SEED_DEFAULT}; each "
               f"job's MS_SEED (its multiple-scattering stream) is its seed mod {MS_SEED_MODULUS}. "
               "Exit status 0 on success; 'status' exits 1 while any job is not complete.")
    sub = parser.add_subparsers(dest="command", required=True)
    p = sub.add_parser("prepare", help="lay out the jobs of a site in DIR")
    p.add_argument("site")
    p.add_argument("dir")
    p.add_argument("--jobs", type=int, required=True)
    p.add_argument("--events", type=int, required=True)
    p.add_argument("--seed", type=int)
    schedulers = {s.name: s for s in SCHEDULERS}
    for s in SCHEDULERS:
        # Options a scheduler passes on go there whole (no abbreviations).
        p = sub.add_parser(s.name, help=s.help, allow_abbrev=not s.takes_extra)
        p.add_argument("dir")
        s.add_arguments(p)
    p = sub.add_parser("status", help="state of every job")
    p.add_argument("dir")
    p = sub.add_parser("merge", help="merge the complete jobs with lodex_merge")
    p.add_argument("dir")
    p.add_argument("--allow-partial", action="store_true")

    args, extra = parser.parse_known_args(argv)
    if extra and not (args.command in schedulers and schedulers[args.command].takes_extra):
        parser.error("unrecognised arguments: " + " ".join(extra))
    try:
        if args.command == "prepare":
            prepare(args.site, args.jobs, args.events, args.seed, args.dir, programs, out)
            return 0
        task_states = task_states_of(SCHEDULERS)
        if args.command in schedulers:
            return schedulers[args.command].start(args, extra, programs, task_states, out)
        if args.command == "status":
            return status(args.dir, task_states, out)
        return merge(args.dir, args.allow_partial, programs, task_states, out)
    except BatchError as e:
        out.flush()
        print(f"lodex_batch {args.command}: {e}", file=sys.stderr)
        return 1


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
