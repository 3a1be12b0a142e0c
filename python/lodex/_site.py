"""Sites and runs: lodex.Site, lodex.Rock and site.run.

A Site is a command file held as keyword values.  Every keyword of the
command file has a Python name (its own in lower case; ISEED is also `seed`;
`depth_mwe` gives DEPTH in m.w.e. of the site's rock).  The values are
checked by the reader and the checks of the run, so a value the run would
refuse raises ValueError naming the argument and the value, worded as the run
words it.

site.run() writes the command file into the run's folder, puts the physics
tables of the site's rock beside it (made once into the table cache) and runs
lodex_cosmic in this process; it returns the run as lodex.open_run reads it.
"""

import atexit
import hashlib
import os
import re
import shutil
import sys
import tempfile
import threading

from . import _lodex

TABLE_FILES = ("lodex-eloss-zel.dat", "lodex-double-diff-rock.dat", "lodex-cross-sections-zel.dat",
               "lodex-tables.rock")

# The command file's keywords in the order of its table: name -> value type.
KEYWORDS = {
    "CS_A": "real", "CS_GAMMA": "real", "CS_RC": "real", "N_RHO": "real", "N_A": "real", "N_Z": "real",
    "N_LAMBDA": "real", "MODEL": "integer", "VERTICAL": "double", "DEPTH": "real", "EVENTS": "integer",
    "OUTPUT": "text", "SAMPLING": "integer", "SLANT_MAP": "text", "SURFACE_TABLE": "text",
    "SURFACE_VARIANTS": "text", "SURFACE_MODEL": "text", "ISEED": "integer", "MS_SEED": "integer",
}
ALIASES = {"seed": "ISEED", "depth_m": "DEPTH"}
ROCK_KEYWORDS = ("N_Z", "N_A", "N_RHO", "N_LAMBDA")
# What a Site sets unless told otherwise (None removes a keyword).
DEFAULTS = {"CS_A": "1.0", "CS_GAMMA": "2.7", "CS_RC": "0.0", "VERTICAL": "0.0", "SAMPLING": "1",
            "SURFACE_MODEL": "gccly15"}
# The files of a site, kept as absolute paths and written into a command
# file relative to the folder it is for (a line holds 80 columns).
SITE_FILES = ("SLANT_MAP", "SURFACE_TABLE", "SURFACE_VARIANTS")
MAX_COLUMNS = 80
_SEPARATORS = re.compile(r"[\s,/'\"]")

_cache = {"folder": None}


def table_cache():
    """The folder under which the tables of each rock are made on first use:
    set_table_cache's, else $XDG_CACHE_HOME/lodex/tables (~/.cache/lodex/tables)."""
    if _cache["folder"]:
        return _cache["folder"]
    base = os.environ.get("XDG_CACHE_HOME") or os.path.join(os.path.expanduser("~"), ".cache")
    return os.path.join(base, "lodex", "tables")


def set_table_cache(folder):
    """Names the folder of the table cache (None: the default)."""
    _cache["folder"] = None if folder is None else os.path.abspath(os.fspath(folder))


def _float32_text(value):
    """The shortest decimal of the single-precision number the run reads from
    the decimal text of value."""
    import numpy as np
    return str(np.float32(float(repr(float(value)))))


class Rock:
    """The rock of a site: standard rock, or a compound of elements (Z, A,
    mass fraction w) with its density in g/cm^3, as lodex_tables makes its
    tables (--standard-rock, or --element Z,A,W ... --density RHO)."""

    def __init__(self, elements=None, density=None):
        self.elements = [tuple(float(x) for x in e) for e in (elements or [])]
        for e in self.elements:
            if len(e) != 3:
                raise ValueError(f"argument elements: {e}: an element is (Z, A, w)")
        self.density = None if density is None else float(density)
        if not self.elements and self.density is not None:
            raise ValueError("argument density: goes with elements (Rock.standard() has its own)")
        self.stamp = _lodex._rock_stamp(self.elements, self.density)
        self.values = {}
        for line in self.stamp.splitlines():
            word = line.split()
            if len(word) == 2 and word[0] in ROCK_KEYWORDS:
                self.values[word[0]] = _float32_text(float(word[1]))

    @classmethod
    def standard(cls):
        """Standard rock: Z 11, A 22, 2.65 g/cm^3."""
        return cls()

    @property
    def key(self):
        return hashlib.sha256(self.stamp.encode()).hexdigest()[:16]

    def tables(self, folder=None):
        """The folder holding this rock's tables, made there when missing:
        folder, or the cache's folder of this rock."""
        folder = os.path.abspath(os.fspath(folder)) if folder else os.path.join(table_cache(), self.key)
        if not all(os.path.exists(os.path.join(folder, f)) for f in TABLE_FILES):
            # Made aside and moved in whole: another process may look for
            # them at the same time.
            parent = os.path.dirname(folder)
            os.makedirs(parent, exist_ok=True)
            aside = tempfile.mkdtemp(prefix=".tables-", dir=parent)
            try:
                _lodex._make_tables(self.elements, self.density, aside)
                if os.path.isdir(folder):
                    for f in TABLE_FILES:
                        os.replace(os.path.join(aside, f), os.path.join(folder, f))
                else:
                    try:
                        os.rename(aside, folder)
                    except OSError:  # made meanwhile by another process
                        pass
            finally:
                shutil.rmtree(aside, ignore_errors=True)
        return folder

    def __eq__(self, other):
        return isinstance(other, Rock) and self.stamp == other.stamp

    def __repr__(self):
        if not self.elements:
            return "Rock.standard()"
        return f"Rock(elements={self.elements!r}, density={self.density!r})"


def _keyword_of(name):
    if name in ALIASES:
        return ALIASES[name]
    keyword = name.upper()
    if keyword not in KEYWORDS:
        raise TypeError(f"Site: no command-file keyword is called {name!r} "
                        f"(the keywords: {', '.join(k.lower() for k in KEYWORDS)}, seed, depth_mwe)")
    return keyword


def _python_name(keyword):
    return "seed" if keyword == "ISEED" else keyword.lower()


def _text_of(keyword, value):
    """The command-file text of a value."""
    kind = KEYWORDS[keyword]
    if kind == "text":
        text = os.fspath(value)
        if not isinstance(text, str):
            raise ValueError(f"argument {_python_name(keyword)}: {value!r} is not a text")
        if keyword in SITE_FILES:
            return os.path.abspath(text)
        return _quoted(text)
    if isinstance(value, bool):
        raise ValueError(f"argument {_python_name(keyword)}: {value!r} is not a number")
    if kind == "integer":
        if isinstance(value, float) and value.is_integer():
            value = int(value)
        if not isinstance(value, int) and not hasattr(value, "__index__"):
            raise ValueError(f"argument {_python_name(keyword)}: {value!r} is not an integer")
        return str(int(value))
    try:
        number = float(value)
    except (TypeError, ValueError):
        raise ValueError(f"argument {_python_name(keyword)}: {value!r} is not a number") from None
    if number != number or number in (float("inf"), float("-inf")):
        raise ValueError(f"argument {_python_name(keyword)}: {keyword} {value!r} is not a finite number")
    return _float32_text(number) if kind == "real" else repr(number)


def _quoted(text):
    """A text value as the command file reads it back."""
    if text and not _SEPARATORS.search(text):
        return text
    return "'" + text.replace("'", "''") + "'"


def _applied(values, keywords, depth_mwe):
    """values (keyword -> text) with the Python arguments applied, in the
    order of the keyword table."""
    for name, value in keywords.items():
        keyword = _keyword_of(name)
        if value is None:
            values.pop(keyword, None)
        else:
            values[keyword] = _text_of(keyword, value)
    if depth_mwe is not None:
        if "DEPTH" in values:
            raise ValueError("arguments depth and depth_mwe: give one of them")
        rho = float(_float32_text(float(values.get("N_RHO", "0"))))
        if rho <= 0:
            raise ValueError(f"argument depth_mwe: {depth_mwe!r} needs a positive N_RHO")
        values["DEPTH"] = _text_of("DEPTH", float(depth_mwe) / rho)
    return {k: values[k] for k in KEYWORDS if k in values}


def _rock_of(found):
    """The rock lodex_tables makes the tables of from a command file's values."""
    import numpy as np
    values = {k: v for k, v, _ in found}
    standard = Rock.standard()
    given = [values.get(k, float(standard.values[k])) or float(standard.values[k]) for k in ("N_Z", "N_A", "N_RHO")]
    if [np.float32(x) for x in given] == [np.float32(standard.values[k]) for k in ("N_Z", "N_A", "N_RHO")]:
        return standard
    return Rock(elements=[(given[0], given[1], 1.0)], density=given[2])


def _command_text(values, folder):
    """The lines of values; the site's files relative to folder (None: by
    their names alone, for the checks, which do not open them)."""
    lines = []
    for keyword, value in values.items():
        if keyword in SITE_FILES:
            value = _quoted(os.path.basename(value) if folder is None else os.path.relpath(value, folder))
        line = f"{keyword} {value}"
        if len(line) > MAX_COLUMNS:
            raise ValueError(f"argument {_python_name(keyword)}: {value} is too long: a "
                             f"command-file line holds {MAX_COLUMNS} columns")
        lines.append(line)
    return "\n".join(lines + ["END"]) + "\n"


class Site:
    """A site: the keyword values of a command file.

        site = lodex.Site(depth_mwe=3000, rock=lodex.Rock.standard(), surface_model="gccly15",
                          sampling=1, events=100000, seed=12345, ms_seed=100100)
        run = site.run()

    Keywords by their lower-case names (cs_a, cs_gamma, cs_rc, model,
    vertical, depth (m), events, output, sampling, slant_map, surface_table,
    surface_variants, surface_model, ms_seed, n_z, n_a, n_rho, n_lambda),
    ISEED as seed, and depth_mwe (DEPTH = depth_mwe / N_RHO).  rock gives
    N_Z, N_A, N_RHO, N_LAMBDA and the tables (default: standard rock);
    tables names a folder of tables to use instead of the cache's.
    """

    def __init__(self, rock=None, depth_mwe=None, tables=None, **keywords):
        self.rock = rock if rock is not None else Rock.standard()
        if not isinstance(self.rock, Rock):
            raise TypeError("argument rock: a lodex.Rock (Rock.standard() or Rock(elements=..., density=...))")
        self.tables_folder = None if tables is None else os.path.abspath(os.fspath(tables))
        values = dict(self.rock.values)
        values.update(DEFAULTS)
        self._values = _applied(values, keywords, depth_mwe)
        self._check()

    # ------------------------------------------------------------ values
    def __getitem__(self, keyword):
        return self._values[keyword.upper()]

    @property
    def values(self):
        """The keyword values as the command file gives them (text), in the order of its table."""
        return dict(self._values)

    @property
    def depth_mwe(self):
        """DEPTH x N_RHO in single precision, as the run forms the overburden."""
        import numpy as np
        return float(np.float32(self._values.get("DEPTH", "0"))) * float(np.float32(self._values.get("N_RHO", "0")))

    def replace(self, depth_mwe=None, **keywords):
        """A copy with keywords changed (None removes one)."""
        site = Site.__new__(Site)
        site.rock, site.tables_folder = self.rock, self.tables_folder
        values = dict(self._values)
        if depth_mwe is not None:
            values.pop("DEPTH", None)
        site._values = _applied(values, keywords, depth_mwe)
        site._check()
        return site

    def __eq__(self, other):
        return isinstance(other, Site) and self._values == other._values and self.rock == other.rock

    def __repr__(self):
        inner = ", ".join(f"{_python_name(k)}={v}" for k, v in self._values.items())
        return f"Site({inner})"

    # ------------------------------------------------------ command file

    def command_file(self, folder=None, **changes):
        """The command file of the site, one keyword line each in the order
        of the keyword table, ending with END; the site's files (SLANT_MAP,
        SURFACE_TABLE, SURFACE_VARIANTS) named relative to folder (default:
        the working folder), where the file is to be read.  changes: keyword
        values for this text only."""
        values = _applied(dict(self._values), changes, None)
        return _command_text(values, os.path.abspath(os.fspath(folder)) if folder is not None else os.getcwd())

    @classmethod
    def from_command_file(cls, path, rock=None, tables=None):
        """The site of a command file: the values its lines set (a keyword no
        line sets stays unset).  rock: the rock of the tables (default: the
        one lodex_tables makes from the file, standard rock when N_Z, N_A
        and N_RHO are its, else one element of that Z, A and density)."""
        path = os.fspath(path)
        found, _ = _lodex._parse_command_file(path)
        site = cls.__new__(cls)
        site.rock = rock if rock is not None else _rock_of(found)
        site.tables_folder = None if tables is None else os.path.abspath(os.fspath(tables))
        site._values = {}
        here = os.path.dirname(os.path.abspath(path))
        for keyword, value, _line in found:
            if keyword not in KEYWORDS:
                continue
            kind = KEYWORDS[keyword]
            if keyword in SITE_FILES:
                value = os.path.join(here, value)
            site._values[keyword] = (_float32_text(value) if kind == "real" else
                                     _text_of(keyword, value))
        site._check()
        return site

    def _check(self):
        """The reader's and the run's checks, a fault raised as ValueError
        naming the argument."""
        # The run checks the values when it has events to generate; a site is
        # checked as such a run would be.
        events = int(self._values.get("EVENTS", "0")) or 1
        values = _applied(dict(self._values), {"events": events}, None)
        text = _command_text(values, None)
        names = {}
        for number, line in enumerate(text.splitlines(), start=1):
            names[number] = "argument " + _python_name(line.split(" ", 1)[0])

        def named(message):
            message = re.sub(r"^(read_parameters|check_parameters): ", "", message, flags=re.M)
            message = re.sub(r"site \(not set\): ([A-Z_]+)", lambda m: f"argument {_python_name(m.group(1))} "
                             f"(not set): {m.group(1)}", message)
            return re.sub(r"site line (\d+)", lambda m: names.get(int(m.group(1)), m.group(0)), message)

        try:
            self.warnings = [named(w) for w in _lodex._check_command_text(text, "site")]
        except ValueError as e:
            raise ValueError(named(str(e))) from None

    # --------------------------------------------------------------- run
    def run(self, events=None, output=None, jobs=1, progress=None, echo=False):
        """Runs lodex_cosmic for the site in this process and returns the
        run (lodex.Run).

        events: EVENTS for this run (default: the site's).  output: the
        ntuple's path (its folder gets lodex.cmd and links to the tables, as
        a lodex_cosmic run there needs); None: a temporary folder removed
        when the interpreter ends.  jobs > 1: that many seeded jobs in
        processes of their own, merged as lodex_batch merges them.
        progress: a progress bar for runs longer than a few seconds (None:
        on a terminal or in a notebook).  echo: the program's standard
        output written to sys.stdout after the run.  The run's standard
        error (its notes and how it ended) goes to sys.stderr.

        Ctrl-C (SIGINT) stops the run after the event in hand, as it stops
        lodex_cosmic: the ntuple keeps the events so far, its summary says
        interrupted, and the run is returned.
        """
        from . import _jobs
        from ._lodex import open_run
        site = self if events is None else self.replace(events=events)
        folder, name = _output_folder(output)
        if int(jobs) > 1:
            return _jobs.run_jobs(site, int(jobs), folder, name, progress, echo)
        tables = site.rock.tables(site.tables_folder)
        text = site.command_file(folder, output=name)
        _prepare_folder(folder, text, tables)
        total = int(site._values.get("EVENTS", "0"))
        status, out, err = _run_here(folder, total, progress)
        if echo and out:
            sys.stdout.write(out)
        if err:
            sys.stderr.write(err)
        path = os.path.join(folder, name)
        if status != 0 and not os.path.exists(path + ".json"):
            raise RuntimeError(f"lodex_cosmic ended with status {status}: {err.strip()}")
        return open_run(path)


_temporary = []

# The run's state is the process's: one run (or merge) at a time, whichever
# thread asks.
run_lock = threading.Lock()


@atexit.register
def _remove_temporary():
    for folder in _temporary:
        shutil.rmtree(folder, ignore_errors=True)


def _output_folder(output):
    if output is None:
        folder = tempfile.mkdtemp(prefix="lodex-run-")
        _temporary.append(folder)
        return folder, "run.hbook"
    path = os.path.abspath(os.fspath(output))
    os.makedirs(os.path.dirname(path), exist_ok=True)
    return os.path.dirname(path), os.path.basename(path)


def _prepare_folder(folder, text, tables):
    """lodex.cmd and links to the tables in folder (a table file of the folder's
    own is left; the run compares its stamp with the site's rock)."""
    with open(os.path.join(folder, "lodex.cmd"), "w") as f:
        f.write(text)
    for table in TABLE_FILES:
        link = os.path.join(folder, table)
        if os.path.islink(link):
            os.remove(link)
        if not os.path.lexists(link):
            os.symlink(os.path.join(tables, table), link)


def _run_here(folder, total, progress):
    """lodex_cosmic in folder in this process: (status, stdout, stderr)."""
    from . import _progress
    with tempfile.TemporaryDirectory(prefix="lodex-out-") as scratch:
        out_path, err_path = os.path.join(scratch, "out"), os.path.join(scratch, "err")
        bar = _progress.Bar(total, progress)
        bar.start()
        try:
            with run_lock:
                status = _lodex._run_cosmic(folder, out_path, err_path)
        finally:
            bar.stop()
            with open(out_path, errors="replace") as f:
                out = f.read()
            with open(err_path, errors="replace") as f:
                err = f.read()
    return status, out, err
