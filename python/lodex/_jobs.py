"""A site's run as seeded jobs in processes of their own, merged: the jobs
and seeds lodex_batch gives a batch of the same site, events and base seed,
merged as it merges them (lodex_merge of the complete jobs, in order)."""

import concurrent.futures
import multiprocessing
import os
import re
import shutil
import signal
import sys
import tempfile
import threading

from . import _batch_manifest as batch
from . import _lodex


def _python_words(message):
    """A message of lodex_batch in the words of site.run's arguments: its
    options --events N, --jobs N and --seed as events=N, jobs=N and seed."""
    message = re.sub(r"--(events|jobs|seed) (-?[0-9]+)", r"\1=\2", message)
    return re.sub(r"--(events|jobs|seed)\b", r"\1", message)


def job_plan(site, jobs):
    """The events, seeds and MS_SEEDs of the jobs lodex_batch prepares for
    the site (its seed rule from the site's ISEED, its event shares), by
    lodex_batch's own code; a plan it refuses raises ValueError with its
    message, named by the argument."""
    events = int(site.values.get("EVENTS", "0"))
    iseed = site.values.get("ISEED")
    try:
        shares = batch.event_shares(events, jobs)
    except batch.BatchError as e:
        raise ValueError(f"argument jobs: {_python_words(str(e))}") from None
    try:
        seeds = batch.job_seeds(batch.base_seed(None if iseed is None else int(iseed), "site"), jobs)
        ms = batch.ms_seeds(seeds)
    except batch.BatchError as e:
        raise ValueError("argument seed: " + re.sub(r"^seed ", "", _python_words(str(e)))) from None
    return shares, seeds, ms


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
    shares, seeds, ms = job_plan(site, jobs)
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
