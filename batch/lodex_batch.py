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
import contextlib
import ctypes
import fcntl
import hashlib
import json
import os
import shutil
import signal
import socket
import subprocess
import sys
import time

MANIFEST = "lodex-batch.json"
SITE_COPY = "site.cmd"
TABLES_DIR = "tables"
TABLE_FILES = (
    "lodex-eloss-zel.dat",
    "lodex-double-diff-rock.dat",
    "lodex-cross-sections-zel.dat",
    "lodex-tables.rock",
)
COMMAND_FILE = "lodex.cmd"
LOG_FILE = "lodex.log"          # standard output of lodex_cosmic
ERR_FILE = "lodex.err"          # standard error of lodex_cosmic
EXIT_FILE = "lodex.exit"        # its exit status, written when it ends
RUNNING_FILE = "lodex.running"  # "host pid lock" while a local run is going; the run holds
                                # a lock on it (older runners wrote "host pid" only)
SLURM_FILE = "lodex.slurm"      # "array-task host" of the last Slurm task
SLURM_DIR = "slurm"
SUBMISSIONS = "submissions.json"
MERGED = "merged.hbook"
MERGE_STAGING = ".merge-new"   # a new merge is made here, then moved over the earlier one
START_LOCK = ".run.lock"       # held by the command that starts jobs (run, slurm)
MERGE_LOCK = ".merge.lock"
SITE_FILES = (("SLANT_MAP", "site.map"), ("SURFACE_TABLE", "site.tab"))  # keyword, name in tables/
DEFAULT_OUTPUT = "lodex.hbook"

SEED_MODULUS = 2**31 - 1
SEED_MULTIPLIER = 48271
RANLUX_SEED_MODULUS = 2147483563  # RLUXGO takes seeds modulo this number
SEED_MAX = RANLUX_SEED_MODULUS - 1  # the largest seed RANLUX takes as itself
DEFAULT_SEED = 314159265  # lodex_cosmic's seed without an ISEED line
EVENTS_MAX = 2**31 - 1    # EVENTS is a 32-bit integer
COLUMNS = 80              # only the first 80 columns of a command line count
MS_SEED_MODULUS = 900000001  # RANMAR takes seeds 0 .. 900000000
MS_SEED_DEFAULT = 54217137   # RMARIN makes it RANMAR's default state

# What a job folder holds besides the run's ntuple: OUTPUT (and its summary
# OUTPUT.json) may be none of these.
JOB_FILES = ((COMMAND_FILE, LOG_FILE, ERR_FILE, EXIT_FILE, RUNNING_FILE, SLURM_FILE) + TABLE_FILES
             + tuple(name for _, name in SITE_FILES))


class BatchError(Exception):
    """A fault the user must mend; the message says what and where."""


# ---------------------------------------------------------------- seeds, shares

def ranlux_seed(seed):
    """The seed RANLUX starts from for an ISEED (what a summary records)."""
    if seed <= 0:
        return DEFAULT_SEED
    return seed - RANLUX_SEED_MODULUS if seed > RANLUX_SEED_MODULUS else seed


def handed_out(seed):
    """Whether the seed rule hands the seed to a job."""
    return 1 <= seed <= SEED_MAX and seed % MS_SEED_MODULUS != MS_SEED_DEFAULT


def job_seeds(base, jobs):
    """The seeds of jobs 1..jobs from the base seed (rule in the module text)."""
    if not 1 <= base <= SEED_MAX:
        raise BatchError(f"seed {base} is outside 1 .. {SEED_MAX}, the seeds RANLUX takes as seeds of their own")
    if not handed_out(base):
        raise BatchError(f"seed {base} would give MS_SEED {MS_SEED_DEFAULT}, RANMAR's default state; "
                         "choose another seed")
    seeds = [base]
    for _ in range(jobs - 1):
        seed = seeds[-1]
        while True:
            seed = seed * SEED_MULTIPLIER % SEED_MODULUS
            if handed_out(seed):
                break
        seeds.append(seed)
    return seeds


def ms_seeds(seeds):
    """MS_SEED of each job: its RANLUX seed mod 900000001, distinct across
    the batch (two seeds 900000001 apart would share one)."""
    owner = {}
    for k, seed in enumerate(seeds):
        ms = seed % MS_SEED_MODULUS
        if ms == MS_SEED_DEFAULT:
            raise BatchError(f"job {k + 1} (seed {seed}) would get MS_SEED {ms}, RANMAR's default state; "
                             "choose another --seed")
        if ms in owner:
            raise BatchError(f"jobs {owner[ms] + 1} and {k + 1} (seeds {seeds[owner[ms]]} and {seed}) would share "
                             f"MS_SEED {ms}; choose another --seed")
        owner[ms] = k
    return [s % MS_SEED_MODULUS for s in seeds]


def event_shares(events, jobs):
    """Events of each job: the first events mod jobs jobs get one more."""
    if jobs < 1:
        raise BatchError(f"--jobs {jobs}: at least one job is needed")
    if events < jobs:
        raise BatchError(f"--events {events} is fewer than --jobs {jobs}: every job needs an event")
    base, extra = divmod(events, jobs)
    shares = [base + 1 if k < extra else base for k in range(jobs)]
    if shares[0] > EVENTS_MAX:
        raise BatchError(f"--events {events} over {jobs} jobs gives {shares[0]} events to a job, "
                         f"more than EVENTS can hold ({EVENTS_MAX}); use more jobs")
    return shares


def array_ranges(numbers):
    """Slurm --array list of job numbers, runs compressed: 1-3,5,7-8."""
    parts = []
    numbers = sorted(numbers)
    i = 0
    while i < len(numbers):
        j = i
        while j + 1 < len(numbers) and numbers[j + 1] == numbers[j] + 1:
            j += 1
        parts.append(str(numbers[i]) if i == j else f"{numbers[i]}-{numbers[j]}")
        i = j + 1
    return ",".join(parts)


# ---------------------------------------------------------------- command file

def _text_item(field):
    """First free-format text item of field: (value, present)."""
    s = field.lstrip(" \t")
    if not s or s[0] in ",/":
        return None
    if s[0] in "'\"":
        q = s[0]
        out, i = [], 1
        while i < len(s):
            if s[i] == q:
                if i + 1 < len(s) and s[i + 1] == q:
                    out.append(q)
                    i += 2
                    continue
                return "".join(out)
            out.append(s[i])
            i += 1
        return None  # unterminated: the reader itself rejects it
    end = len(s)
    for sep in " \t,/":
        k = s.find(sep)
        if k != -1:
            end = min(end, k)
    return s[:end]


def _integer_item(field):
    s = field.lstrip(" \t")
    if not s or s[0] in ",/":
        return None
    end = len(s)
    for sep in " \t,/":
        k = s.find(sep)
        if k != -1:
            end = min(end, k)
    word = s[:end]
    digits = word[1:] if word[:1] in "+-" else word
    if not digits.isdigit():
        raise ValueError(word)
    return int(word)


def _active_lines(text):
    """(number, first 80 columns) of the lines lodex_cosmic reads: up to END."""
    for number, raw in enumerate(text.splitlines(), 1):
        line = raw[:COLUMNS]
        if line.startswith("END"):
            return
        yield number, line


def after_end(text, label):
    """The warning lodex_cosmic gives for lines of text after END (neither
    blank nor comments), which are not read; None when there are none."""
    lines = text.splitlines()
    end = next((n for n, raw in enumerate(lines, 1) if raw.startswith("END")), None)
    if end is None:
        return None
    text_lines = [(n, raw) for n, raw in enumerate(lines[end:], end + 1)
                  if raw.strip(" \t") and raw[0] not in "* "]
    if not text_lines:
        return None
    (first, raw), more = text_lines[0], len(text_lines) - 1
    shown = raw[:COLUMNS]
    tail = (f" and the {more} line{'s' if more > 1 else ''} of text after it are not read (move them before END)"
            if more else " is not read (move it before END)")
    return f"{label} line {first} '{shown}' comes after END (line {end}), which ends the reading: it{tail}"


def site_values(text, label):
    """The ISEED and OUTPUT values of a command file, as lodex_cosmic reads
    them (keyword in column 1, first 80 columns, later line wins, END stops)."""
    seed, output = None, None
    for number, line in _active_lines(text):
        if line.startswith("ISEED"):
            try:
                value = _integer_item(line[5:])
            except ValueError as e:
                raise BatchError(f"{label} line {number}: ISEED: unreadable integer '{e}'") from None
            if value is not None:
                seed = value
        elif line.startswith("OUTPUT"):
            value = _text_item(line[7:])
            if value is not None:
                output = value
    return seed, output


def site_file_names(text, label):
    """The SLANT_MAP and SURFACE_TABLE names a command file sets (keyword ->
    (name, line number)); a quoted name cut at column 80 is refused."""
    names = {}
    for number, line in _active_lines(text):
        for key, _ in SITE_FILES:
            if not line.startswith(key):
                continue
            field = line[len(key) + 1:]
            value = _text_item(field)
            if value is None and field.lstrip(" \t")[:1] in ("'", '"'):
                raise BatchError(f"{label} line {number}: {key}: the quoted name does not end within "
                                 f"the first {COLUMNS} columns: {field.strip()}")
            if value is not None:
                names[key] = (value, number)
    return names


def derive_command_file(text, events, seed, output, ms_seed=None, site_files=None):
    """The site's command file with EVENTS, ISEED and OUTPUT replaced (and
    MS_SEED, and the keywords of site_files, keyword -> name in the job
    folder, when given): their lines before END become comments and the
    job's own lines go just before END (or at the end)."""
    lines = text.splitlines()
    job_lines = [f"EVENTS {events}", f"ISEED {seed}", f"OUTPUT '{output}'"]
    if ms_seed is not None:
        job_lines.append(f"MS_SEED {ms_seed}")
    job_lines += [f"{key} '{name}'" for key, name in (site_files or {}).items()]
    keys = tuple(line.split()[0] for line in job_lines)
    out = [f"* lodex_batch job: {', '.join(keys[:-1])} and {keys[-1]} set below; the site's lines for them",
           "* are kept as comments (marked '*batch*')."]
    placed = False
    for raw in lines:
        line = raw[:COLUMNS]
        if not placed and line.startswith("END"):
            out.extend(job_lines)
            placed = True
        if not placed and line.startswith(keys):
            out.append("*batch* " + raw)
        else:
            out.append(raw)
    if not placed:
        out.extend(job_lines)
    return "\n".join(out) + "\n"


# ---------------------------------------------------------------- files

def write_whole(path, content):
    """Writes content to path through a temporary name and a rename."""
    tmp = f"{path}.tmp.{os.getpid()}"
    with open(tmp, "w", encoding="utf-8", errors="surrogateescape") as f:
        f.write(content)
        f.flush()
        os.fsync(f.fileno())
    os.replace(tmp, path)


def read_text(path):
    with open(path, encoding="utf-8", errors="replace") as f:
        return f.read()


def read_json(path):
    with open(path, encoding="utf-8") as f:
        return json.load(f)


def load_manifest(batch_dir):
    path = os.path.join(batch_dir, MANIFEST)
    try:
        manifest = read_json(path)
    except FileNotFoundError:
        raise BatchError(f"{path}: no such file; is {batch_dir} a folder made by 'lodex_batch prepare'?") from None
    except (OSError, ValueError) as e:
        raise BatchError(f"{path}: unreadable manifest: {e}") from None
    for key in ("jobs", "output", "events"):
        if key not in manifest:
            raise BatchError(f"{path}: manifest has no '{key}'")
    return manifest


def job_dir(batch_dir, job):
    return os.path.join(batch_dir, job["name"])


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
    """The state of a job from its files, and from Slurm where it is known
    there (slurm_states: job number -> Slurm state name)."""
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


# ---------------------------------------------------------------- prepare

def prepare(site, jobs, events, seed, batch_dir, programs, out=sys.stdout):
    try:
        with open(site, encoding="utf-8", errors="surrogateescape") as f:
            text = f.read()
    except OSError as e:
        raise BatchError(f"{site}: {e.strerror}") from None
    warning = after_end(text, site)
    if warning:
        print(f"lodex_batch: warning: {warning}", file=sys.stderr)
    site_seed, site_output = site_values(text, site)
    if seed is None:
        # The seed RANLUX takes for the site's ISEED.
        if site_seed == RANLUX_SEED_MODULUS:
            raise BatchError(f"{site}: ISEED {site_seed} starts RANLUX from an all-zero state; "
                             "give another ISEED or --seed")
        seed = DEFAULT_SEED if site_seed is None else ranlux_seed(site_seed)
    shares = event_shares(events, jobs)
    seeds = job_seeds(seed, jobs)
    ms_seeds(seeds)  # refused here, before anything is made, if two would coincide
    output = os.path.basename(site_output) if site_output else DEFAULT_OUTPUT
    if not output or len(f"OUTPUT '{output}'") > COLUMNS:
        raise BatchError(f"{site}: OUTPUT '{site_output}' gives no usable file name for the jobs")
    check_job_output(output, site_output, site)
    site_files = site_file_paths(site, text)

    if os.path.exists(batch_dir) and (not os.path.isdir(batch_dir) or os.listdir(batch_dir)):
        raise BatchError(f"{batch_dir} exists and is not an empty folder; a batch is prepared once")
    created = not os.path.exists(batch_dir)
    os.makedirs(batch_dir, exist_ok=True)
    try:
        return _lay_out(site, text, shares, seeds, seed, output, site_files, batch_dir, programs, out)
    except BaseException:
        # Nothing half-made stays behind: the same command can be given again.
        for entry in os.listdir(batch_dir):
            path = os.path.join(batch_dir, entry)
            if os.path.isdir(path) and not os.path.islink(path):
                shutil.rmtree(path)
            else:
                os.remove(path)
        if created:
            os.rmdir(batch_dir)
        raise


def check_job_output(output, site_output, site):
    """Refuses a job OUTPUT that would replace a file of the job's folder
    (its command file, log, exit status, a table link, ...) or whose summary
    would, or that names no file inside the folder."""
    if output in (".", "..") or "/" in output:
        raise BatchError(f"{site}: OUTPUT '{site_output}' gives the jobs the name '{output}', which is not a "
                         "file in the job's folder; name a file")
    for name in JOB_FILES:
        if output in (name, name + ".json") or output + ".json" == name:
            raise BatchError(f"{site}: OUTPUT '{site_output}' gives the jobs the name '{output}', which their "
                             f"folder uses for {name}; choose another OUTPUT")


def site_file_paths(site, text):
    """The slant-depth map and surface table the site names (keyword ->
    path).  lodex_cosmic reads a relative name from its working directory,
    which for the site's command file is the folder that holds it; a name
    found only from the current folder is taken from there."""
    paths = {}
    for key, (name, number) in site_file_names(text, site).items():
        tried = [name] if os.path.isabs(name) else [os.path.join(os.path.dirname(os.path.abspath(site)), name),
                                                    os.path.abspath(name)]
        found = next((p for p in tried if os.path.isfile(p)), None)
        if found is None:
            raise BatchError(f"{site} line {number}: {key} '{name}': no such file (looked for "
                             + " and ".join(dict.fromkeys(tried)) + ")")
        paths[key] = found
    return paths


def _lay_out(site, text, shares, seeds, seed, output, site_files, batch_dir, programs, out):
    events, jobs = sum(shares), len(shares)
    write_whole(os.path.join(batch_dir, SITE_COPY), text)

    tables = os.path.join(batch_dir, TABLES_DIR)
    os.makedirs(tables)
    tables_from = _site_tables(site, tables, program(programs, "lodex_tables"))
    # The map and the surface table are copied beside the tables (the batch
    # keeps the files it was prepared with) and linked into every job under
    # short names, so the jobs read them whatever the site called them.
    job_files = {}
    for key, copy in SITE_FILES:
        if key in site_files:
            shutil.copyfile(site_files[key], os.path.join(tables, copy))
            job_files[key] = copy
    ms = ms_seeds(seeds)

    width = max(4, len(str(jobs)))
    job_list = []
    for k in range(jobs):
        name = f"job-{k + 1:0{width}d}"
        jdir = os.path.join(batch_dir, name)
        os.makedirs(jdir)
        write_whole(os.path.join(jdir, COMMAND_FILE),
                    derive_command_file(text, shares[k], seeds[k], output, ms[k], job_files))
        for table in TABLE_FILES + tuple(job_files.values()):
            if not os.path.exists(os.path.join(tables, table)):
                continue  # tables made elsewhere may come without a stamp
            os.symlink(os.path.join("..", TABLES_DIR, table), os.path.join(jdir, table))
        job_list.append({"number": k + 1, "name": name, "events": shares[k], "seed": seeds[k],
                         "ms_seed": ms[k]})

    manifest = {
        "format": "lodex-batch 1",
        "site": os.path.abspath(site),
        "events": events,
        "seed": seed,
        "seed_rule": f"job 1: the base seed; job k+1: the next of s -> {SEED_MULTIPLIER} * s mod {SEED_MODULUS} "
                     f"after seed(k) that is at most {SEED_MAX} and whose MS_SEED is not {MS_SEED_DEFAULT}; "
                     f"MS_SEED: seed mod {MS_SEED_MODULUS}",
        "output": output,
        "site_files": {key: path for key, path in site_files.items()},
        "tables": tables_from,
        "job_width": width,
        "jobs": job_list,
    }
    write_whole(os.path.join(batch_dir, MANIFEST), json.dumps(manifest, indent=2) + "\n")
    print(f"lodex_batch: {batch_dir}: {jobs} jobs, {events} events "
          f"({shares[-1]}" + (f" to {shares[0]}" if shares[0] != shares[-1] else "")
          + f" per job), base seed {seed}, {tables_from}", file=out)
    return manifest


def _site_tables(site, tables, tool):
    """Puts the site's physics tables into the batch's tables folder and says
    where they came from.  The tables beside the site's command file (the ones
    a single run there reads) are copied after lodex_tables --check has
    compared their stamp with the command file, as lodex_cosmic would; only a
    site folder without tables gets new ones, made by lodex_tables from the
    command file's rock as a single run's folder would get them."""
    site_dir = os.path.dirname(os.path.abspath(site))
    names = TABLE_FILES[:3]
    present = [t for t in names if os.path.isfile(os.path.join(site_dir, t))]
    log_path = os.path.join(tables, "lodex_tables.log")
    if present and len(present) < len(names):
        missing = [t for t in names if t not in present]
        raise BatchError(f"{site_dir} holds {', '.join(present)} but not {', '.join(missing)}; make the "
                         f"tables there again with lodex_tables, or remove them")
    if present:
        with open(log_path, "w", encoding="utf-8") as log:
            result = subprocess.run([tool, "--check", site_dir, "--command-file", site], stdout=log,
                                    stderr=subprocess.PIPE, text=True)
        if result.returncode != 0:
            raise BatchError(f"the physics tables beside {site} do not fit its rock: " + result.stderr.strip())
        if result.stderr.strip():
            print(result.stderr.strip().replace("lodex_tables: ", "lodex_batch prepare: ", 1), file=sys.stderr)
        for table in TABLE_FILES:
            source = os.path.join(site_dir, table)
            if os.path.isfile(source):
                shutil.copyfile(source, os.path.join(tables, table))
        return f"the tables of {site_dir}"
    with open(log_path, "w", encoding="utf-8") as log:
        result = subprocess.run([tool, "--command-file", site, "--output-dir", tables], stdout=log,
                                stderr=subprocess.PIPE, text=True)
    if result.returncode != 0:
        raise BatchError(f"lodex_tables failed for the rock of {site} (status {result.returncode}): "
                         + result.stderr.strip())
    return f"tables made by lodex_tables for the rock of {site} (its folder has none)"


def program(programs, name):
    path = (programs or {}).get(name) or shutil.which(name)
    if not path or not os.path.exists(path):
        raise BatchError(f"{name} not found (build it, or put it on PATH)")
    return os.path.abspath(path)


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

    def __init__(self, batch_dir, manifest, cosmic, parallel, out):
        self.batch_dir = batch_dir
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
        states = batch_states(self.batch_dir, self.manifest, slurm_task_states(self.batch_dir))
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


def run(batch_dir, parallel, programs, out=sys.stdout):
    manifest = load_manifest(batch_dir)
    if parallel is None:
        parallel = default_jobs()
    if parallel < 1:
        raise BatchError(f"--parallel {parallel}: at least one job at a time")
    cosmic = program(programs, "lodex_cosmic")
    with hold_lock(os.path.join(batch_dir, START_LOCK), "run"):
        return LocalRunner(batch_dir, manifest, cosmic, parallel, out).run()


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


# ---------------------------------------------------------------- status

def status(batch_dir, out=sys.stdout):
    manifest = load_manifest(batch_dir)
    states = batch_states(batch_dir, manifest, slurm_task_states(batch_dir))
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


# ---------------------------------------------------------------- merge

def merge_files(summary_path):
    """The files of a merge: its ntuple, the numbered files its summary lists
    (in the merge's folder) and the summary itself, last."""
    ntuple = summary_path[:-len(".json")]
    files = [ntuple]
    try:
        listed = read_json(summary_path).get("ntuple_files") or []
    except (OSError, ValueError, AttributeError):
        listed = []
    for f in listed:
        path = os.path.join(os.path.dirname(ntuple), os.path.basename(f))
        if path not in files:
            files.append(path)
    return files + [summary_path]


def replace_merge(new_summary, merged, out):
    """Moves a complete new merge (its ntuple files and summary, beside
    new_summary) over the earlier merge of the batch, with the signals that
    stop a program held meanwhile: the earlier summary goes first and the new
    one comes last, so no summary ever describes the other merge's rows."""
    old = merge_files(merged + ".json") if os.path.exists(merged + ".json") else [merged]
    new = merge_files(new_summary)
    held = {signal.SIGINT, signal.SIGTERM, signal.SIGHUP, signal.SIGQUIT}
    if any(os.path.exists(p) for p in old):
        print(f"lodex_batch: replacing the earlier merge {merged}", file=out)
    mask = signal.pthread_sigmask(signal.SIG_BLOCK, held)
    try:
        for path in [merged + ".json"] + [p for p in old if p != merged + ".json"]:
            try:
                os.remove(path)
            except FileNotFoundError:
                pass
        for path in new:
            os.replace(path, os.path.join(os.path.dirname(merged), os.path.basename(path)))
    finally:
        signal.pthread_sigmask(signal.SIG_SETMASK, mask)


def merge(batch_dir, allow_partial, programs, out=sys.stdout):
    manifest = load_manifest(batch_dir)
    merged = os.path.join(batch_dir, MERGED)
    staging = os.path.join(batch_dir, MERGE_STAGING)
    with hold_lock(os.path.join(batch_dir, MERGE_LOCK), "merge"):
        shutil.rmtree(staging, ignore_errors=True)  # what a merge killed earlier left
        states = batch_states(batch_dir, manifest, slurm_task_states(batch_dir))
        complete = [j for j, s in states if s.state == "complete"]
        missing = [(j, s) for j, s in states if s.state != "complete"]
        for job, s in missing:
            print(f"lodex_batch: {job['name']} {s.state}" + (f": {s.detail}" if s.detail else "")
                  + (" (left out of the merge)" if allow_partial else ""), file=out)
        if missing and not allow_partial:
            raise BatchError(f"{len(missing)} of {len(states)} jobs are not complete; not merged "
                             "(--allow-partial merges the complete ones only)")
        if not complete:
            raise BatchError("no job is complete; nothing to merge")
        tool = program(programs, "lodex_merge")
        # The new merge is made aside and replaces the earlier one only when
        # it is complete: the earlier one may hold the only intact copy of a
        # job's rows.
        os.mkdir(staging)
        try:
            return _merge_into(staging, merged, batch_dir, manifest, states, complete, missing, tool, out)
        finally:
            shutil.rmtree(staging, ignore_errors=True)


def _merge_into(staging, merged, batch_dir, manifest, states, complete, missing, tool, out):
    new = os.path.join(staging, MERGED)
    kept = f"; the earlier merge {merged} is kept" if os.path.exists(merged) else ""
    inputs = [os.path.join(job_dir(batch_dir, j), manifest["output"]) for j in complete]
    result = subprocess.run([tool, "--output", new] + inputs, capture_output=True, text=True)
    if result.stdout:
        out.write(result.stdout.replace(new, merged))
    if result.returncode == 0 and result.stderr:  # its notes and warnings
        out.write(result.stderr.replace(new, merged))
    if result.returncode != 0:
        raise BatchError(f"lodex_merge failed (status {result.returncode}): {result.stderr.strip()}{kept}")
    events = sum(j["events"] for j in complete)
    try:
        summary = read_json(new + ".json")
        held = int(summary["events"]["processed"])
        rows = summary.get("rows")
        files = summary.get("ntuple_files") or []
    except (OSError, ValueError, KeyError, TypeError) as e:
        raise BatchError(f"{merged}.json: unreadable merged summary: {e}{kept}") from None
    if held != events:
        raise BatchError(f"{merged}.json says {held} events; the {len(complete)} jobs hold {events}{kept}")
    # The files are named as they will be once moved into the batch folder.
    files = [os.path.join(batch_dir, os.path.basename(f)) for f in files]
    if files:
        summary["ntuple_files"] = files
    if isinstance(summary.get("parameters"), dict):
        summary["parameters"]["OUTPUT"] = merged
        # The site files the jobs read, by their copies in tables/ (relative
        # to the merge's folder, as a run's are to its own): lodex_report
        # finds the map there, and the checksums the jobs recorded stay.
        for key, name in SITE_FILES:
            if summary["parameters"].get(key):
                summary["parameters"][key] = os.path.join(TABLES_DIR, name)
    # The merged summary says which part of the batch it holds.
    summary["batch"] = {
        "folder": os.path.abspath(batch_dir),
        "jobs": len(states),
        "events": manifest["events"],
        "merged_jobs": [j["name"] for j in complete],
        "left_out": [{"job": j["name"], "state": s.state, "detail": s.detail} for j, s in missing],
    }
    write_whole(new + ".json", json.dumps(summary, indent=2) + "\n")
    replace_merge(new + ".json", merged, out)
    print(f"lodex_batch: {merged}: {len(complete)} of {len(states)} jobs, {held} events"
          + (f" of the batch's {manifest['events']}" if missing else "")
          + (f", {rows} rows" if rows is not None else ""), file=out)
    if files:
        print(f"lodex_batch: the rows are split over {len(files)} ntuple files (RZ quota): "
              + " ".join(files), file=out)
    return 0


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
    p = sub.add_parser("run", help="run the jobs not complete on this machine")
    p.add_argument("dir")
    p.add_argument("--parallel", type=int)
    # Options it does not know go to sbatch, whole (no abbreviations).
    p = sub.add_parser("slurm", help="submit the jobs not complete as a Slurm job array",
                       allow_abbrev=False)
    p.add_argument("dir")
    p.add_argument("--dry-run", action="store_true")
    p = sub.add_parser("status", help="state of every job")
    p.add_argument("dir")
    p = sub.add_parser("merge", help="merge the complete jobs with lodex_merge")
    p.add_argument("dir")
    p.add_argument("--allow-partial", action="store_true")

    args, extra = parser.parse_known_args(argv)
    if extra and args.command != "slurm":
        parser.error("unrecognised arguments: " + " ".join(extra))
    try:
        if args.command == "prepare":
            prepare(args.site, args.jobs, args.events, args.seed, args.dir, programs, out)
            return 0
        if args.command == "run":
            return run(args.dir, args.parallel, programs, out)
        if args.command == "slurm":
            return slurm(args.dir, extra, args.dry_run, programs, out)
        if args.command == "status":
            return status(args.dir, out)
        return merge(args.dir, args.allow_partial, programs, out)
    except BatchError as e:
        out.flush()
        print(f"lodex_batch {args.command}: {e}", file=sys.stderr)
        return 1


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
