"""Locks and job states.

The locks that keep two lodex_batch commands from starting the same jobs
or merging at once; the state of each job (complete, running, queued,
interrupted, failed, not started) from the files in its folder and from
what a scheduler knows of its tasks; and 'status', which lists them.
"""

import contextlib
import fcntl
import hashlib
import os
import signal
import socket
import sys

from batch_manifest import (BatchError, ERR_FILE, EXIT_FILE, LOG_FILE, RUNNING_FILE, SLURM_FILE, array_ranges,
                            job_dir, load_manifest, ranlux_seed, read_json, read_text)


# ---------------------------------------------------------------- locks

def _tail(path, size=4096):
    try:
        with open(path, "rb") as f:
            f.seek(0, os.SEEK_END)
            end = f.tell()
            f.seek(max(0, end - size))
            return f.read().decode("utf-8", "replace")
    except OSError:
        return ""


def last_line(path):
    lines = [l for l in _tail(path).splitlines() if l.strip()]
    return lines[-1].strip() if lines else ""


def processed_so_far(jdir):
    """Events a running job has reached, from its last progress line."""
    for line in reversed(_tail(os.path.join(jdir, LOG_FILE), 512).splitlines()):
        words = line.split()
        if len(words) == 3 and words[0] == "PROCESSED" and words[2] == "EVENTS.":
            try:
                return int(words[1])
            except ValueError:
                return 0
    return 0


def _pid_alive(pid):
    try:
        os.kill(pid, 0)
    except ProcessLookupError:
        return False
    except PermissionError:
        return True
    return True


def _lock_held(path):
    """True while some process holds the lock on path (a job's run holds the
    lock on its lodex.running from start to end, whatever became of the
    runner that started it)."""
    try:
        fd = os.open(path, os.O_RDONLY | os.O_CLOEXEC)
    except OSError:
        return False
    try:
        fcntl.flock(fd, fcntl.LOCK_SH | fcntl.LOCK_NB)
    except BlockingIOError:
        return True
    finally:
        os.close(fd)  # and with it the shared lock just taken
    return False


def _pid_works_in(pid, folder):
    """For the "host pid" of an older runner: whether that process is a run
    of this job, i.e. alive with the job's folder as working directory (a
    number reused by another process, as after a reboot, is not)."""
    try:
        return os.path.samefile(os.readlink(f"/proc/{pid}/cwd"), folder)
    except FileNotFoundError:
        return False
    except OSError:
        return _pid_alive(pid)  # cannot look: alive counts as running


@contextlib.contextmanager
def hold_lock(path, what):
    """Holds the lock file path for one lodex_batch command; a second command
    that needs it is refused, told which command holds it."""
    f = open(path, "a+", encoding="utf-8")
    try:
        fcntl.flock(f, fcntl.LOCK_EX | fcntl.LOCK_NB)
    except BlockingIOError:
        f.seek(0)
        holder = f.read().strip()
        f.close()
        raise BatchError(f"{os.path.dirname(path) or '.'}: {holder or 'another lodex_batch command'} "
                         f"holds {os.path.basename(path)}; give 'lodex_batch {what}' again when it has ended") from None
    try:
        f.truncate(0)
        f.write(f"'lodex_batch {what}' (pid {os.getpid()})\n")
        f.flush()
        yield
    finally:
        f.close()


# ---------------------------------------------------------------- job state

class JobState:
    """State of one job: complete, running, queued, interrupted, failed or
    not started, with a line of detail."""

    def __init__(self, state, detail="", processed=0):
        self.state = state
        self.detail = detail
        self.processed = processed

    def __repr__(self):
        return f"JobState({self.state!r}, {self.detail!r})"


def file_sha256(path):
    """The checksum of a file as a run summary records it ("sha256:<hex>")."""
    digest = hashlib.sha256()
    with open(path, "rb") as f:
        for block in iter(lambda: f.read(1 << 20), b""):
            digest.update(block)
    return "sha256:" + digest.hexdigest()


def summary_path(batch_dir, manifest, job):
    return os.path.join(job_dir(batch_dir, job), manifest["output"] + ".json")


def job_state(batch_dir, manifest, job, slurm_states=None):
    """The state of a job from its files, and from a scheduler's tasks where
    they are known (slurm_states: job number -> task state, named as Slurm
    names it; see batch_scheduler.Scheduler.task_states)."""
    jdir = job_dir(batch_dir, job)
    running = os.path.join(jdir, RUNNING_FILE)
    if os.path.exists(running):
        try:
            words = read_text(running).split()
            host, pid = words[0], int(words[1])
        except (OSError, ValueError, IndexError):
            host, pid, words = "", 0, []
        # A live run holds the lock on the file; a stale file whose number now
        # belongs to another process does not count.
        here = host == socket.gethostname()
        if here and (_lock_held(running) if words[2:3] == ["lock"] else pid and _pid_works_in(pid, jdir)):
            return JobState("running", f"pid {pid}, {processed_so_far(jdir)} events done")
        if not here and host:
            return JobState("running", f"on {host} (pid {pid}), as far as this host can tell")
    slurm = (slurm_states or {}).get(job["number"])
    if slurm in ("PENDING", "CONFIGURING", "REQUEUED", "RESV_DEL_HOLD", "REQUEUE_HOLD"):
        return JobState("queued", f"Slurm: {slurm.lower()}")
    if slurm in ("RUNNING", "COMPLETING", "SUSPENDED", "STAGE_OUT"):
        return JobState("running", f"Slurm: {slurm.lower()}, {processed_so_far(jdir)} events done")

    spath = summary_path(batch_dir, manifest, job)
    if os.path.exists(spath):
        try:
            summary = read_json(spath)
            status = summary["status"]
            processed = int(summary["events"]["processed"])
            requested = int(summary["events"]["requested"])
        except (OSError, ValueError, KeyError, TypeError) as e:
            return JobState("failed", f"unreadable summary {spath}: {e}")
        detail = summary.get("status_detail", "")
        if status == "complete":
            if requested != job["events"] or processed != job["events"]:
                return JobState("failed", f"summary says {processed} of {requested} events; "
                                          f"the job asks for {job['events']}")
            # A batch prepared before the rule kept to 1 .. 2147483562 may hold
            # a larger seed, which the run records as RANLUX takes it.
            if summary.get("seed") not in (None, job["seed"], ranlux_seed(job["seed"])):
                return JobState("failed", f"summary has seed {summary.get('seed')}, the job {job['seed']}")
            parameters = summary.get("parameters")
            if "ms_seed" in job and isinstance(parameters, dict) and parameters.get("MS_SEED") != job["ms_seed"]:
                return JobState("failed", f"summary has MS_SEED {parameters.get('MS_SEED')}, "
                                          f"the job {job['ms_seed']}")
            if not os.path.exists(os.path.join(jdir, manifest["output"])):
                return JobState("failed", f"summary says complete but the ntuple {manifest['output']} "
                                          "is missing")
            if summary.get("ntuple_sha256") not in (None, file_sha256(os.path.join(jdir, manifest["output"]))):
                return JobState("failed", f"the ntuple {manifest['output']} is not the one its summary "
                                          "was written for (another SHA-256)")
            return JobState("complete", detail, processed)
        if status == "interrupted":
            return JobState("interrupted", f"{processed} of {requested} events; {detail}", processed)
        return JobState("failed", f"summary status '{status}': {detail}", processed)

    exit_path = os.path.join(jdir, EXIT_FILE)
    if os.path.exists(exit_path):
        code = read_text(exit_path).strip()
        why = last_line(os.path.join(jdir, ERR_FILE))
        if code == "0":
            return JobState("failed", "exit status 0 but no summary " + os.path.basename(spath))
        if code.isdigit() and int(code) - 128 in (signal.SIGINT, signal.SIGTERM):
            return JobState("interrupted", f"stopped by signal {int(code) - 128} before writing "
                                           f"its summary (exit status {code})")
        if code.isdigit() and int(code) > 128:
            code += f" (signal {int(code) - 128})"
        return JobState("failed", f"exit status {code}" + (f": {why}" if why else ""))
    if os.path.exists(running):
        return JobState("failed", "the run stopped without an exit status (killed?)")
    if os.path.exists(os.path.join(jdir, SLURM_FILE)):
        where = read_text(os.path.join(jdir, SLURM_FILE)).strip()
        extra = f"; Slurm: {slurm.lower()}" if slurm else ""
        return JobState("failed", f"Slurm task {where} ended without an exit status{extra}")
    if slurm:
        return JobState("failed", f"Slurm task ended: {slurm.lower()}")
    return JobState("not started")


def batch_states(batch_dir, manifest, slurm_states=None):
    return [(job, job_state(batch_dir, manifest, job, slurm_states)) for job in manifest["jobs"]]


# ---------------------------------------------------------------- status

def status(batch_dir, task_states, out=sys.stdout):
    """Lists the state of every job; task_states(batch_dir) tells what the
    schedulers hold of them."""
    manifest = load_manifest(batch_dir)
    states = batch_states(batch_dir, manifest, task_states(batch_dir))
    width = max(len(j["name"]) for j in manifest["jobs"])
    for job, s in states:
        print(f"{job['name']:<{width}}  {job['events']:>10}  seed {job['seed']:>10}  "
              f"{s.state:<11}  {s.detail}".rstrip(), file=out)
    counts = {}
    for _, s in states:
        counts[s.state] = counts.get(s.state, 0) + 1
    order = ("complete", "running", "queued", "interrupted", "failed", "not started")
    print("lodex_batch: " + ", ".join(f"{counts[k]} {k}" for k in order if k in counts)
          + f" of {len(states)} jobs; "
          + f"{sum(s.processed for _, s in states if s.state == 'complete')} of "
          + f"{manifest['events']} events complete", file=out)
    again = [j["number"] for j, s in states if s.state in ("interrupted", "failed", "not started")]
    if again:
        print(f"lodex_batch: to resubmit (jobs {array_ranges(again)}): lodex_batch slurm {batch_dir}"
              f"   or here: lodex_batch run {batch_dir}", file=out)
    return 0 if counts.get("complete", 0) == len(states) else 1
