"""The batch folder, its manifest and its seeds.

The files a batch folder holds and the names of its jobs' files; the seed
rule, the event shares and the command file derived for each job; the
manifest lodex-batch.json; and 'prepare', which lays a site out as a
batch (the tables, the job folders, the manifest).  The seed rule and the
layout are described in lodex_batch.py.
"""

import json
import os
import shutil
import subprocess
import sys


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


def base_seed(site_seed, site):
    """The base seed of a batch given no --seed, for the site's ISEED (None
    without an ISEED line): the seed RANLUX starts the site's own run from."""
    if site_seed == RANLUX_SEED_MODULUS:
        raise BatchError(f"{site}: ISEED {site_seed} starts RANLUX from an all-zero state; "
                         "give another ISEED or --seed")
    return DEFAULT_SEED if site_seed is None else ranlux_seed(site_seed)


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
            field = line[len(key):]  # the value from the column after the keyword, as lodex_cosmic reads it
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
        seed = base_seed(site_seed, site)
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
