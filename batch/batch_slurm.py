"""The Slurm scheduler: 'lodex_batch slurm' submits the jobs as a job array."""

import json
import os
import shutil
import subprocess
import sys
import time

from batch_manifest import (BatchError, ERR_FILE, EXIT_FILE, LOG_FILE, RUNNING_FILE, SLURM_DIR, SLURM_FILE,
                            START_LOCK, SUBMISSIONS, array_ranges, load_manifest, program, read_json,
                            write_whole)
from batch_jobs import batch_states, hold_lock
from batch_scheduler import Scheduler


# ---------------------------------------------------------------- Slurm

SLURM_ACTIVE = ("PENDING", "CONFIGURING", "RUNNING", "COMPLETING", "SUSPENDED",
                "REQUEUED", "STAGE_OUT", "RESV_DEL_HOLD", "REQUEUE_HOLD")


def submissions(batch_dir):
    path = os.path.join(batch_dir, SLURM_DIR, SUBMISSIONS)
    try:
        return read_json(path)
    except FileNotFoundError:
        return []
    except (OSError, ValueError) as e:
        raise BatchError(f"{path}: unreadable: {e}") from None


def slurm_task_states(batch_dir):
    """Job number -> Slurm state for the array tasks this batch submitted,
    from squeue (queued and running tasks) and, where accounting works,
    sacct (finished ones; squeue wins)."""
    subs = submissions(batch_dir)
    if not subs:
        return {}
    ids = ",".join(s["job_id"] for s in subs)
    states = {}

    def collect(cmd, parse):
        try:
            result = subprocess.run(cmd, capture_output=True, text=True, timeout=30)
        except (OSError, subprocess.TimeoutExpired):
            return
        if result.returncode != 0:
            return
        for line in result.stdout.splitlines():
            parse(line.strip())

    order = {s["job_id"]: i for i, s in enumerate(subs)}
    latest = {}  # job number -> index of the submission that state came from

    def put(task_id, state):
        job_id, _, task = task_id.partition("_")
        if job_id not in order or not task.isdigit():
            return
        number = int(task)
        if latest.get(number, -1) <= order[job_id]:
            latest[number] = order[job_id]
            states[number] = state.split()[0].rstrip("+")

    def from_sacct(line):
        parts = line.split("|")
        if len(parts) >= 2:
            put(parts[0], parts[1])

    def from_squeue(line):
        parts = line.split()
        if len(parts) >= 2:
            put(parts[0], parts[1])

    collect(["sacct", "-n", "-P", "-X", "-j", ids, "-o", "JobID,State"], from_sacct)
    collect(["squeue", "-h", "-r", "-j", ids, "-o", "%i %T"], from_squeue)
    return states


def slurm_script(batch_dir, manifest, numbers, cosmic, sbatch_args):
    """Text of the job-array script: one task per job number."""
    batch_abs = os.path.abspath(batch_dir)
    if any(c.isspace() or c in "%\\" for c in batch_abs):
        raise BatchError(f"{batch_abs}: Slurm's #SBATCH --output cannot name a path with a blank, "
                         "'%' or '\\'; prepare the batch in a folder without them")
    width = manifest.get("job_width", 4)
    name = "lodex-" + os.path.basename(batch_abs.rstrip("/"))
    out = os.path.join(batch_abs, f"job-%{width}a", f"slurm-%A_%{width}a")
    lines = [
        "#!/bin/sh",
        f"#SBATCH --job-name={name}",
        f"#SBATCH --array={array_ranges(numbers)}",
        "#SBATCH --ntasks=1",
        "#SBATCH --cpus-per-task=1",
        f"#SBATCH --output={out}.out",
        f"#SBATCH --error={out}.err",
    ]
    # Extra sbatch options, one #SBATCH line each with the values that follow it.
    extra = []
    for arg in sbatch_args:
        if arg.startswith("-") or not extra:
            extra.append(arg)
        else:
            extra[-1] += f" {arg}"
    lines += [f"#SBATCH {e}" for e in extra]
    q = lambda s: "'" + s.replace("'", "'\\''") + "'"
    lines += [
        "# One lodex_cosmic run per array task, in the job's own folder (written by lodex_batch).",
        f"job=$(printf 'job-%0{width}d' \"$SLURM_ARRAY_TASK_ID\")",
        f"cd {q(batch_abs)}/\"$job\" || exit 1",
        f"rm -f {q(manifest['output'])} {q(manifest['output'] + '.json')} {EXIT_FILE} {RUNNING_FILE}",
        f"echo \"${{SLURM_ARRAY_JOB_ID}}_${{SLURM_ARRAY_TASK_ID}} $(hostname)\" > {SLURM_FILE}",
        f"{q(cosmic)} > {LOG_FILE} 2> {ERR_FILE}",
        "status=$?",
        f"echo \"$status\" > {EXIT_FILE}",
        "exit \"$status\"",
    ]
    return "\n".join(lines) + "\n"


def slurm(batch_dir, sbatch_args, dry_run, programs, out=sys.stdout):
    manifest = load_manifest(batch_dir)
    cosmic = program(programs, "lodex_cosmic")
    # The same lock as 'run': neither starts a job the other has started.
    with hold_lock(os.path.join(batch_dir, START_LOCK), "slurm"):
        return _submit(batch_dir, manifest, sbatch_args, dry_run, cosmic, out)


def _submit(batch_dir, manifest, sbatch_args, dry_run, cosmic, out):
    states = batch_states(batch_dir, manifest, slurm_task_states(batch_dir))
    numbers = [j["number"] for j, s in states if s.state not in ("complete", "running", "queued")]
    if not numbers:
        print("lodex_batch: nothing to submit: every job is complete, running or queued", file=out)
        return 0
    sdir = os.path.join(batch_dir, SLURM_DIR)
    os.makedirs(sdir, exist_ok=True)
    subs = submissions(batch_dir)
    script = os.path.join(sdir, f"array-{len(subs) + 1:03d}.sh")
    write_whole(script, slurm_script(batch_dir, manifest, numbers, cosmic, sbatch_args))
    os.chmod(script, 0o755)
    if dry_run:
        print(f"lodex_batch: wrote {script} ({len(numbers)} array tasks: {array_ranges(numbers)}); "
              "not submitted", file=out)
        return 0
    sbatch = shutil.which("sbatch")
    if not sbatch:
        raise BatchError(f"sbatch not found; the script is {script}")
    result = subprocess.run([sbatch, "--parsable", os.path.abspath(script)], capture_output=True,
                            text=True, cwd=batch_dir)
    if result.returncode != 0:
        raise BatchError(f"sbatch {script} failed (status {result.returncode}): "
                         + (result.stderr.strip() or result.stdout.strip()))
    job_id = result.stdout.strip().split(";")[0]
    subs.append({"job_id": job_id, "array": array_ranges(numbers), "script": os.path.basename(script),
                 "submitted": time.strftime("%Y-%m-%dT%H:%M:%SZ", time.gmtime())})
    write_whole(os.path.join(sdir, SUBMISSIONS), json.dumps(subs, indent=2) + "\n")
    print(f"lodex_batch: submitted job array {job_id} ({len(numbers)} tasks: {array_ranges(numbers)}) "
          f"from {script}", file=out)
    return 0


class SlurmScheduler(Scheduler):
    """'lodex_batch slurm DIR [--dry-run] [sbatch options...]': the jobs as a
    Slurm job array."""

    name = "slurm"
    help = "submit the jobs not complete as a Slurm job array"
    takes_extra = True  # options it does not know go to sbatch

    def add_arguments(self, parser):
        parser.add_argument("--dry-run", action="store_true")

    def start(self, args, extra, programs, task_states, out):
        return slurm(args.dir, extra, args.dry_run, programs, out)

    def task_states(self, batch_dir):
        return slurm_task_states(batch_dir)
