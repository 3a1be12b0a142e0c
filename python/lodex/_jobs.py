"""A site's run as seeded jobs in processes of their own, merged: the jobs
and seeds lodex_batch gives a batch of the same site, events and base seed,
merged as it merges them (lodex_merge of the complete jobs, in order)."""

import concurrent.futures
import multiprocessing
import os
import shutil
import signal
import sys
import tempfile
import threading

from . import _lodex

# lodex_batch's seed rule (see its module text).
SEED_MULTIPLIER = 48271
SEED_MODULUS = 2**31 - 1
RANLUX_SEED_MODULUS = 2147483563
SEED_MAX = RANLUX_SEED_MODULUS - 1
DEFAULT_SEED = 314159265
MS_SEED_MODULUS = 900000001
MS_SEED_DEFAULT = 54217137


def job_seeds(base, jobs):
    """The seeds of jobs 1..jobs from the base seed: job 1 the base seed, job
    k+1 the next of s -> 48271 s mod (2^31 - 1) after seed(k) that is at most
    2147483562 and whose MS_SEED (seed mod 900000001) is not 54217137."""
    if not 1 <= base <= SEED_MAX:
        raise ValueError(f"argument seed: {base} is outside 1 .. {SEED_MAX}, the seeds RANLUX takes as their own")
    if base % MS_SEED_MODULUS == MS_SEED_DEFAULT:
        raise ValueError(f"argument seed: {base} would give MS_SEED {MS_SEED_DEFAULT}, RANMAR's default state")
    seeds = [base]
    while len(seeds) < jobs:
        seed = seeds[-1]
        while True:
            seed = seed * SEED_MULTIPLIER % SEED_MODULUS
            if seed <= SEED_MAX and seed % MS_SEED_MODULUS != MS_SEED_DEFAULT:
                break
        seeds.append(seed)
    ms = [s % MS_SEED_MODULUS for s in seeds]
    if len(set(ms)) != len(ms):
        raise ValueError(f"argument seed: {base} gives two jobs one MS_SEED; choose another seed")
    return seeds, ms


def event_shares(events, jobs):
    """N events over K jobs: the first N mod K jobs floor(N/K) + 1, the others floor(N/K)."""
    return [events // jobs + (1 if k < events % jobs else 0) for k in range(jobs)]


def _one_job(site, output):
    """A job in a process of its own: (status, stderr of the run)."""
    import io
    import contextlib
    err = io.StringIO()
    with contextlib.redirect_stderr(err):
        run = site.run(output=output, progress=False)
    return run.status, err.getvalue()


def run_jobs(site, jobs, folder, name, progress, echo):
    from ._lodex import open_run
    events = int(site.values.get("EVENTS", "0"))
    base = int(site.values.get("ISEED", str(DEFAULT_SEED)))
    seeds, ms = job_seeds(base, jobs)
    shares = event_shares(events, jobs)
    jobs_dir = os.path.join(folder, name + ".jobs")
    shutil.rmtree(jobs_dir, ignore_errors=True)
    width = max(4, len(str(jobs)))
    outputs = []
    for k in range(jobs):
        job = os.path.join(jobs_dir, f"job-{k + 1:0{width}d}")
        os.makedirs(job)
        outputs.append(os.path.join(job, name))
    # The tables are made once, before the jobs look for them there.
    site = site.replace()
    site.tables_folder = site.rock.tables(site.tables_folder)
    context = multiprocessing.get_context("spawn")
    # Ctrl-C reaches the jobs (one process group) and stops each as it stops
    # a run; here it only waits for them, and they are then not merged.
    stops = []
    main = threading.current_thread() is threading.main_thread()
    previous = signal.signal(signal.SIGINT, lambda number, frame: stops.append(number)) if main else None
    try:
        with concurrent.futures.ProcessPoolExecutor(max_workers=jobs, mp_context=context) as pool:
            futures = [pool.submit(_one_job, site.replace(events=shares[k], seed=seeds[k], ms_seed=ms[k]),
                                   outputs[k]) for k in range(jobs)]
            results = [f.result() for f in futures]
    finally:
        if main:
            signal.signal(signal.SIGINT, previous)
    for (status, err), out in zip(results, outputs):
        if err:
            sys.stderr.write(err)
    incomplete = [out for (status, _), out in zip(results, outputs) if status != "complete"]
    if incomplete:
        raise RuntimeError(f"{len(incomplete)} of {jobs} jobs did not complete ({', '.join(incomplete)}); "
                           "not merged")
    merged = os.path.join(folder, name)
    for path in (merged, merged + ".json"):
        if os.path.exists(path):
            os.remove(path)
    with tempfile.TemporaryDirectory(prefix="lodex-merge-") as scratch:
        out_path, err_path = os.path.join(scratch, "out"), os.path.join(scratch, "err")
        from ._site import run_lock
        with run_lock:
            status = _lodex._merge(merged, outputs, out_path, err_path)
        with open(out_path) as f:
            out = f.read()
        with open(err_path) as f:
            err = f.read()
    if echo and out:
        sys.stdout.write(out)
    if status != 0:
        raise RuntimeError(f"lodex_merge failed (status {status}): {err.strip()}")
    if err:
        sys.stderr.write(err)
    return open_run(merged)
