"""The local scheduler: 'lodex_batch run' runs the jobs on this machine."""

import contextlib
import ctypes
import fcntl
import os
import signal
import socket
import subprocess
import sys
import time

from batch_manifest import (BatchError, ERR_FILE, EXIT_FILE, LOG_FILE, RUNNING_FILE, SLURM_FILE, START_LOCK,
                            job_dir, load_manifest, program, write_whole)
from batch_jobs import batch_states, hold_lock, job_state, processed_so_far
from batch_scheduler import Scheduler


# ---------------------------------------------------------------- run

PR_SET_PDEATHSIG = 1  # prctl option: the signal a process gets when its parent dies


def _libc():
    try:
        return ctypes.CDLL(None, use_errno=True) if sys.platform.startswith("linux") else None
    except OSError:
        return None


class LocalRunner:
    """Runs the unfinished jobs of a batch here, at most `parallel` at once.

    Each run holds a lock on its job's lodex.running (the file descriptor is
    handed to lodex_cosmic), so a run is known to be alive by its lock, not
    by a process number that may be reused; and each run gets SIGTERM when
    the runner dies, however it dies, so it stops in order (an interrupted
    summary) instead of going on unseen.
    """

    def __init__(self, batch_dir, manifest, cosmic, parallel, task_states, out):
        self.batch_dir = batch_dir
        self.task_states = task_states  # batch_dir -> what the schedulers hold
        self.manifest = manifest
        self.cosmic = cosmic
        self.parallel = parallel
        self.out = out
        self.running = {}  # job number -> (job, Popen, start time)
        self.stop_signal = None
        self.tty = out.isatty()
        self.libc = _libc()

    def _die_with_runner(self):
        """Called in the child before lodex_cosmic starts."""
        runner = os.getpid()
        libc = self.libc

        def arrange():
            if libc is not None:
                libc.prctl(PR_SET_PDEATHSIG, signal.SIGTERM, 0, 0, 0)
            if os.getppid() != runner:  # the runner died before the line above
                os._exit(128 + signal.SIGTERM)
        return arrange

    def _start(self, job):
        jdir = job_dir(self.batch_dir, job)
        for stale in (self.manifest["output"], self.manifest["output"] + ".json", EXIT_FILE, SLURM_FILE):
            try:
                os.remove(os.path.join(jdir, stale))
            except FileNotFoundError:
                pass
        running = os.path.join(jdir, RUNNING_FILE)
        lock = os.open(f"{running}.tmp.{os.getpid()}", os.O_WRONLY | os.O_CREAT | os.O_TRUNC | os.O_CLOEXEC,
                       0o644)
        try:
            fcntl.flock(lock, fcntl.LOCK_EX)
            with open(os.path.join(jdir, LOG_FILE), "wb") as log, \
                    open(os.path.join(jdir, ERR_FILE), "wb") as err:
                proc = subprocess.Popen([self.cosmic], cwd=jdir, stdin=subprocess.DEVNULL,
                                        stdout=log, stderr=err, start_new_session=True,
                                        pass_fds=(lock,), preexec_fn=self._die_with_runner())
            os.write(lock, f"{socket.gethostname()} {proc.pid} lock\n".encode())
            os.replace(f"{running}.tmp.{os.getpid()}", running)
        except BaseException:
            with contextlib.suppress(FileNotFoundError):
                os.remove(f"{running}.tmp.{os.getpid()}")
            raise
        finally:
            os.close(lock)  # the run's copy keeps the lock until it ends
        self.running[job["number"]] = (job, proc, time.monotonic())

    def _finish(self, number, code):
        if code < 0:
            code = 128 - code  # killed by a signal: as a shell reports it
        job, _, started = self.running.pop(number)
        jdir = job_dir(self.batch_dir, job)
        write_whole(os.path.join(jdir, EXIT_FILE), f"{code}\n")
        os.remove(os.path.join(jdir, RUNNING_FILE))
        state = job_state(self.batch_dir, self.manifest, job)
        self._clear()
        print(f"lodex_batch: {job['name']} {state.state} after {time.monotonic() - started:.0f} s"
              + (f" ({state.detail})" if state.state != "complete" and state.detail else ""),
              file=self.out, flush=True)
        return state

    def _clear(self):
        if self.tty:
            self.out.write("\r\033[K")

    def _progress(self, done_events, done_jobs, queued):
        total = self.manifest["events"]
        now = done_events + sum(processed_so_far(job_dir(self.batch_dir, j))
                                for j, _, _ in self.running.values())
        line = (f"lodex_batch: {done_jobs}/{len(self.manifest['jobs'])} jobs complete, "
                f"{len(self.running)} running, {queued} waiting; events {now}/{total} "
                f"({100.0 * now / total:.1f} %)")
        if self.tty:
            self.out.write("\r\033[K" + line)
        else:
            self.out.write(line + "\n")
        self.out.flush()

    def _on_signal(self, signum, _frame):
        self.stop_signal = signum
        for _, proc, _ in self.running.values():
            try:
                proc.send_signal(signum)
            except ProcessLookupError:
                pass

    def run(self):
        states = batch_states(self.batch_dir, self.manifest, self.task_states(self.batch_dir))
        done_events = sum(s.processed for _, s in states if s.state == "complete")
        done_jobs = sum(1 for _, s in states if s.state == "complete")
        todo = [j for j, s in states if s.state not in ("complete", "running", "queued")]
        for job, s in states:
            if s.state in ("running", "queued"):
                print(f"lodex_batch: {job['name']} is {s.state} elsewhere ({s.detail}); left alone",
                      file=self.out)
        if done_jobs:
            print(f"lodex_batch: {done_jobs} jobs already complete; skipped", file=self.out)
        failed = []
        previous = {signal.SIGINT: signal.signal(signal.SIGINT, self._on_signal),
                    signal.SIGTERM: signal.signal(signal.SIGTERM, self._on_signal)}
        try:
            last_progress = time.monotonic()
            while (todo and self.stop_signal is None) or self.running:
                while todo and self.stop_signal is None and len(self.running) < self.parallel:
                    self._start(todo.pop(0))
                time.sleep(0.2)
                for number, (job, proc, _) in list(self.running.items()):
                    code = proc.poll()
                    if code is None:
                        continue
                    state = self._finish(number, code)
                    if state.state == "complete":
                        done_jobs += 1
                        done_events += state.processed
                    else:
                        failed.append((job, state))
                interval = 1.0 if self.tty else 30.0
                if self.running and time.monotonic() - last_progress >= interval:
                    self._progress(done_events, done_jobs, len(todo))
                    last_progress = time.monotonic()
        finally:
            for sig, handler in previous.items():
                signal.signal(sig, handler)
        self._clear()
        total = len(self.manifest["jobs"])
        print(f"lodex_batch: {done_jobs} of {total} jobs complete, "
              f"{done_events} of {self.manifest['events']} events", file=self.out)
        for job, state in failed:
            print(f"lodex_batch: {job['name']} {state.state}: {state.detail}", file=self.out)
        if self.stop_signal is not None:
            print(f"lodex_batch: stopped by signal {self.stop_signal}; "
                  f"{len(todo)} jobs not started; run again to resume", file=self.out)
            return 128 + self.stop_signal
        if done_jobs < total:
            print("lodex_batch: run the same command again to retry the jobs not complete",
                  file=self.out)
            return 1
        return 0


def default_jobs():
    """The jobs setting LODEX_JOBS (a whole number from 1 up), else the
    number of cores: the default of --parallel."""
    text = os.environ.get("LODEX_JOBS", "")
    if not text:
        return os.cpu_count() or 1
    if not text.isdigit() or int(text) < 1:
        raise BatchError(f"LODEX_JOBS='{text}' is not a whole number of jobs from 1 up")
    return int(text)


def run(batch_dir, parallel, programs, task_states, out=sys.stdout):
    manifest = load_manifest(batch_dir)
    if parallel is None:
        parallel = default_jobs()
    if parallel < 1:
        raise BatchError(f"--parallel {parallel}: at least one job at a time")
    cosmic = program(programs, "lodex_cosmic")
    with hold_lock(os.path.join(batch_dir, START_LOCK), "run"):
        return LocalRunner(batch_dir, manifest, cosmic, parallel, task_states, out).run()


class LocalScheduler(Scheduler):
    """'lodex_batch run DIR [--parallel P]': the jobs on this machine."""

    name = "run"
    help = "run the jobs not complete on this machine"

    def add_arguments(self, parser):
        parser.add_argument("--parallel", type=int)

    def start(self, args, extra, programs, task_states, out):
        return run(args.dir, args.parallel, programs, task_states, out)
