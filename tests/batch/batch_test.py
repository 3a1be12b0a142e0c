#!/usr/bin/env python3
"""lodex_batch: seed rule, event shares, derived command files, job states,
and the run / status / slurm / merge bookkeeping.

The bookkeeping tests run the jobs with fake_cosmic.py in place of
lodex_cosmic (fast, and able to fail or be interrupted on demand); prepare
uses the real lodex_tables (LODEX_TABLES).  The end-to-end runs with the real
programs are in batch_slurm_test.py.
"""
import fcntl
import hashlib
import io
import json
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE = os.path.normpath(os.path.join(HERE, "..", "..", "batch"))
sys.path.insert(0, SOURCE)
from batch_manifest import (BatchError, DEFAULT_SEED, SEED_MAX, TABLE_FILES, after_end,  # noqa: E402
                            array_ranges, derive_command_file, event_shares, job_seeds, load_manifest, ms_seeds,
                            prepare, read_json, site_values)
from batch_jobs import _pid_alive, batch_states, job_state, processed_so_far  # noqa: E402
from batch_slurm import slurm, slurm_task_states  # noqa: E402
from lodex_batch import main  # noqa: E402

FAKE = os.path.join(HERE, "fake_cosmic.py")
TABLES = os.environ.get("LODEX_TABLES")
COSMIC = os.environ.get("LODEX_COSMIC")
MERGE = os.environ.get("LODEX_MERGE")
NTUPLE = os.environ.get("LODEX_NTUPLE")
EXAMPLE = os.path.normpath(os.path.join(HERE, "..", "..", "examples", "lab-3kmwe.cmd"))


class SeedsAndShares(unittest.TestCase):
    def test_seed_sequence_is_the_minimal_standard_generator(self):
        # 48271 modulo 2^31 - 1 from 1: the published MINSTD sequence
        # (std::minstd_rand seeded with 1 gives 48271, 182605794, 1291394886, ...).
        self.assertEqual(job_seeds(1, 4), [1, 48271, 182605794, 1291394886])
        self.assertEqual(job_seeds(12345, 1), [12345])

    def test_seeds_are_distinct_and_valid_for_many_jobs(self):
        for base in (1, 12345, 314159265, SEED_MAX):
            seeds = job_seeds(base, 50_000)
            self.assertEqual(len(set(seeds)), len(seeds), base)
            self.assertTrue(all(1 <= s <= SEED_MAX for s in seeds), base)
            self.assertEqual(seeds[0], base)

    def test_bad_base_seeds_are_refused(self):
        for base in (0, -5, 2**31 - 1, 2**31):
            with self.assertRaisesRegex(BatchError, f"seed {base}"):
                job_seeds(base, 3)

    def test_seeds_are_only_those_ranlux_and_ranmar_take_as_their_own(self):
        # RANLUX gives a seed s > 2147483563 the stream of s - 2147483563, and
        # MS_SEED 54217137 is RANMAR's default state: the rule steps over
        # the seeds of the sequence that would give either.
        minstd, inverse = 2**31 - 1, pow(48271, -1, 2**31 - 1)
        for landing in (2147483563, 2147483600, 2147483646, 54217137, 954217138, 1854217139):
            with self.subTest(landing=landing):
                before = landing * inverse % minstd
                self.assertEqual(before * 48271 % minstd, landing)
                seeds = job_seeds(before, 2)
                self.assertNotEqual(seeds[1], landing)
                step = landing
                while step > 2147483562 or step % 900000001 == 54217137:
                    step = step * 48271 % minstd
                self.assertEqual(seeds[1], step)
        for base in (1, 314159265, 2147483562):
            seeds = job_seeds(base, 20_000)
            self.assertEqual(len(set(seeds)), len(seeds))
            self.assertTrue(all(1 <= s <= 2147483562 for s in seeds))
            self.assertNotIn(54217137, [s % 900000001 for s in seeds])
        for base in (2147483563, 2147483564, 2147483646, 54217137, 954217138):
            with self.subTest(base=base), self.assertRaisesRegex(BatchError, f"seed {base}"):
                job_seeds(base, 1)

    def test_event_shares(self):
        cases = [  # events, jobs, shares
            (10, 1, [10]),
            (10, 4, [3, 3, 2, 2]),
            (12, 4, [3, 3, 3, 3]),
            (5, 5, [1, 1, 1, 1, 1]),
            (10**9, 3, [333333334, 333333333, 333333333]),
        ]
        for events, jobs, shares in cases:
            self.assertEqual(event_shares(events, jobs), shares, (events, jobs))
        for events, jobs, what in [(10, 0, "--jobs 0"), (3, 4, "fewer than --jobs 4"),
                                   (10**10, 2, "more than EVENTS can hold")]:
            with self.assertRaisesRegex(BatchError, what):
                event_shares(events, jobs)

    def test_array_ranges(self):
        for numbers, ranges in [([1], "1"), ([1, 2, 3], "1-3"), ([5, 1, 2, 7, 8], "1-2,5,7-8"),
                              ([2, 4, 6], "2,4,6")]:
            self.assertEqual(array_ranges(numbers), ranges)


class CommandFiles(unittest.TestCase):
    def active(self, text, key):
        """Values of key's lines before END, as the reader would meet them."""
        found = []
        for line in text.splitlines():
            line = line[:80]
            if line.startswith("END"):
                break
            if line.startswith(key):
                found.append(line[len(key):].strip())
        return found

    def test_site_values(self):
        cases = [  # text, (seed, output)
            ("EVENTS 10\n", (None, None)),
            ("ISEED 7\nOUTPUT a.hbook\nISEED 9\n", (9, "a.hbook")),
            ("OUTPUT 'out/run 1.hbook'\n", (None, "out/run 1.hbook")),
            ("OUTPUT \"it''s\"\n", (None, "it''s")),
            ("OUTPUT 'it''s'\n", (None, "it's")),
            ("OUTPUTxrun1.hbook\n", (None, "run1.hbook")),
            ("ISEED12\nEND\nISEED 13\nOUTPUT late.hbook\n", (12, None)),
            (" ISEED 5\n*ISEED 6\niseed 7\nISEED ,8\n", (None, None)),
            ("ISEED" + " " * 74 + "12345\n", (1, None)),  # only 80 columns count
        ]
        for text, expected in cases:
            self.assertEqual(site_values(text, "site.cmd"), expected, text)

    def test_text_after_end_is_named_as_lodex_cosmic_names_it(self):
        # The cases of the command-file reader's own test.
        with open(os.path.join(HERE, "..", "data", "after-end.json"), encoding="utf-8") as f:
            cases = json.load(f)
        for c in cases:
            with self.subTest(c["name"]):
                self.assertEqual(after_end(c["text"], "lodex.cmd"), c["warning"])

    def test_unreadable_seed_names_file_and_line(self):
        with self.assertRaisesRegex(BatchError, r"site.cmd line 2: ISEED: unreadable integer '1\.5'"):
            site_values("EVENTS 3\nISEED 1.5\n", "site.cmd")

    def test_derived_file_replaces_only_the_active_lines(self):
        cases = [
            "N_Z 11\nEVENTS 100\nISEED 3\nOUTPUT x.hbook\nEND\n",
            "EVENTS100\nEVENTS 200\nN_RHO 2.65\n",                       # no END
            "EVENTS 100\nEND\nEVENTS 999\nISEED 4\n",                    # lines after END
            "* EVENTS 5\n events 6\nevents 7\nDEPTH 1000\nEND\n",       # comments, lower case
        ]
        for site in cases:
            job = derive_command_file(site, 250, 48271, "lab.hbook")
            self.assertEqual(self.active(job, "EVENTS"), ["250"], site)
            self.assertEqual(site_values(job, "job"), (48271, "lab.hbook"), site)
            # Everything else of the site survives, in order; the replaced
            # lines stay as comments.
            expected, before_end = [], True
            for line in site.splitlines():
                before_end = before_end and not line.startswith("END")
                replaced = before_end and line.startswith(("EVENTS", "ISEED", "OUTPUT"))
                expected.append("*batch* " + line if replaced else line)
            job_lines = {"EVENTS 250", "ISEED 48271", "OUTPUT 'lab.hbook'"}
            self.assertEqual([l for l in job.splitlines()[2:] if l not in job_lines], expected, site)


def write(path, text):
    with open(path, "w") as f:
        f.write(text)


def read(path):
    with open(path) as f:
        return f.read()


@unittest.skipUnless(TABLES, "LODEX_TABLES (the lodex_tables program) is not set")
class Batches(unittest.TestCase):
    """A prepared batch of the example site, with fake runs."""

    programs = {"lodex_tables": TABLES, "lodex_cosmic": FAKE}

    @classmethod
    def setUpClass(cls):
        # One prepared batch, copied for each test (the table links are relative).
        cls.template = tempfile.TemporaryDirectory()
        cls.template_dir = os.path.join(cls.template.name, "batch")
        prepare(EXAMPLE, 3, 1000, None, cls.template_dir, cls.programs, io.StringIO())

    @classmethod
    def tearDownClass(cls):
        cls.template.cleanup()

    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory()
        self.dir = os.path.join(self.tmp.name, "batch")
        shutil.copytree(self.template_dir, self.dir, symlinks=True)
        self.manifest = load_manifest(self.dir)
        self.runlog = os.path.join(self.tmp.name, "runs.log")
        os.environ["FAKE_COSMIC_LOG"] = self.runlog
        os.environ["FAKE_COSMIC_MODE"] = "ok"

    def tearDown(self):
        for key in ("FAKE_COSMIC_LOG", "FAKE_COSMIC_MODE", "FAKE_COSMIC_SECONDS"):
            os.environ.pop(key, None)
        self.tmp.cleanup()

    def prepare(self, d, jobs, events, seed=None, site=EXAMPLE):
        out = io.StringIO()
        prepare(site, jobs, events, seed, d, self.programs, out)
        return out.getvalue()

    def cli(self, *args):
        out = io.StringIO()
        code = main(list(args), self.programs, out)
        return code, out.getvalue()

    def runs(self):
        """Seeds of the runs started so far, in order."""
        if not os.path.exists(self.runlog):
            return []
        return [int(l.split()[1]) for l in read(self.runlog).splitlines() if l.startswith("start")]

    def states(self):
        return [s.state for _, s in batch_states(self.dir, self.manifest)]

    def test_prepare_lays_out_jobs(self):
        m = self.manifest
        self.assertEqual([j["events"] for j in m["jobs"]], [334, 333, 333])
        self.assertEqual([j["seed"] for j in m["jobs"]], job_seeds(12345, 3))  # the site's ISEED
        self.assertEqual(m["output"], "lab-3kmwe.hbook")
        for job in m["jobs"]:
            jdir = os.path.join(self.dir, job["name"])
            text = read(os.path.join(jdir, "lodex.cmd"))
            self.assertEqual(site_values(text, "job"), (job["seed"], "lab-3kmwe.hbook"))
            self.assertIn(f"\nEVENTS {job['events']}\n", text)
            for table in TABLE_FILES:
                link = os.path.join(jdir, table)
                self.assertTrue(os.path.islink(link), link)  # linked, not copied
                self.assertEqual(os.path.realpath(link),
                                 os.path.realpath(os.path.join(self.dir, "tables", table)))
                self.assertGreater(os.path.getsize(link), 0)
        self.assertEqual(self.states(), ["not started"] * 3)

    def test_prepare_refusals(self):
        with self.assertRaisesRegex(BatchError, "not an empty folder"):
            self.prepare(self.dir, jobs=2, events=10)
        other = os.path.join(self.tmp.name, "other")
        with self.assertRaisesRegex(BatchError, "fewer than --jobs"):
            self.prepare(other, jobs=5, events=4)
        bad = os.path.join(self.tmp.name, "bad.cmd")
        write(bad, "N_Z eleven\n")
        with self.assertRaisesRegex(BatchError, r"lodex_tables failed.*bad.cmd line 1: N_Z"):
            self.prepare(other, jobs=2, events=10, site=bad)
        self.assertFalse(os.path.exists(other))  # nothing half-made is left
        code, _ = self.cli("prepare", EXAMPLE, os.path.join(self.tmp.name, "x"), "--jobs", "2",
                           "--events", "10", "--seed", "0")
        self.assertEqual(code, 1)

    def test_prepare_takes_the_site_folders_own_tables_and_checks_their_stamp(self):
        # A compound rock made beside its command file: the batch must run on
        # these tables, not on tables remade from the file's mean Z and A.
        site_dir = os.path.join(self.tmp.name, "granite")
        os.makedirs(site_dir)
        made = subprocess.run([TABLES, "--threads", "2", "--element", "8,16,0.55", "--element", "14,28.086,0.45",
                               "--density", "2.7", "--output-dir", site_dir], capture_output=True, text=True)
        self.assertEqual(made.returncode, 0, made.stderr)
        rock = [l for l in made.stdout.splitlines() if l.startswith("N_")]
        self.assertEqual([l.split()[0] for l in rock], ["N_Z", "N_A", "N_RHO", "N_LAMBDA"])
        site = os.path.join(site_dir, "lodex.cmd")
        write(site, "\n".join(rock) + "\nDEPTH 100\nEVENTS 10\nISEED 5\nOUTPUT g.hbook\n")
        d = os.path.join(self.tmp.name, "gb")
        out = self.prepare(d, jobs=2, events=10, site=site)
        self.assertIn(f"the tables of {site_dir}", out)
        self.assertEqual(load_manifest(d)["tables"], f"the tables of {site_dir}")
        for table in TABLE_FILES:
            with open(os.path.join(site_dir, table), "rb") as a, open(os.path.join(d, "tables", table), "rb") as b:
                self.assertEqual(a.read(), b.read(), table)
            self.assertTrue(os.path.islink(os.path.join(d, "job-0001", table)))

        # The same site with another N_Z is refused, naming line and values.
        write(site, "N_Z 11\n" + "\n".join(rock[1:]) + "\nDEPTH 100\nEVENTS 10\nOUTPUT g.hbook\n")
        d2 = os.path.join(self.tmp.name, "gb2")
        with self.assertRaisesRegex(BatchError, r"(?s)do not fit its rock.*lodex.cmd line 1: N_Z 11, but "):
            self.prepare(d2, jobs=2, events=10, site=site)
        self.assertFalse(os.path.exists(d2))

        # Half a set of tables is refused; a folder without any gets new ones.
        os.remove(os.path.join(site_dir, "lodex-eloss-zel.dat"))
        with self.assertRaisesRegex(BatchError, "but not lodex-eloss-zel.dat"):
            self.prepare(d2, jobs=2, events=10, site=site)
        self.assertIn("tables made by lodex_tables for the rock of", self.prepare(d2, jobs=2, events=10))

    def test_prepare_refuses_outputs_the_job_folder_uses_or_that_leave_it(self):
        for output in ("lodex.exit", "lodex.cmd", "lodex.log", "lodex.err", "lodex.running", "lodex.slurm",
                       "lodex-eloss-zel.dat", "lodex-double-diff-rock.dat", "lodex-cross-sections-zel.dat",
                       "lodex-tables.rock", "site.map", "site.tab", "lodex.cmd.json", "results/lodex.log",
                       "..", "results/..", "."):
            with self.subTest(output=output):
                site = os.path.join(self.tmp.name, "site.cmd")
                write(site, read(EXAMPLE).replace("OUTPUT lab-3kmwe.hbook", f"OUTPUT '{output}'"))
                d = os.path.join(self.tmp.name, "out")
                with self.assertRaisesRegex(BatchError, f"OUTPUT '{output}' gives the jobs the name"):
                    self.prepare(d, jobs=2, events=10, site=site)
                self.assertFalse(os.path.exists(d))
        site = os.path.join(self.tmp.name, "site.cmd")
        write(site, read(EXAMPLE).replace("OUTPUT lab-3kmwe.hbook", "OUTPUT 'results/lodex.hbook.v2'"))
        self.prepare(os.path.join(self.tmp.name, "fine"), jobs=1, events=10, site=site)

    def test_site_seed_is_taken_as_ranlux_takes_it(self):
        site = os.path.join(self.tmp.name, "site.cmd")
        for iseed, base in (("2147483564", 1), ("2147483647", 84), ("-3", DEFAULT_SEED)):
            with self.subTest(iseed=iseed):
                write(site, read(EXAMPLE).replace("ISEED 12345", f"ISEED {iseed}"))
                d = os.path.join(self.tmp.name, "s" + iseed)
                self.prepare(d, jobs=1, events=10, site=site)
                self.assertEqual(load_manifest(d)["jobs"][0]["seed"], base)
        write(site, read(EXAMPLE).replace("ISEED 12345", "ISEED 2147483563"))
        with self.assertRaisesRegex(BatchError, "ISEED 2147483563 starts RANLUX from an all-zero state"):
            self.prepare(os.path.join(self.tmp.name, "zero"), jobs=1, events=10, site=site)

    def test_explicit_seed_and_site_without_output(self):
        site = os.path.join(self.tmp.name, "plain.cmd")
        write(site, "N_Z 11\nN_A 22\nN_RHO 2.65\n")
        d = os.path.join(self.tmp.name, "plain")
        self.prepare(d, jobs=2, events=7, seed=99)
        m = load_manifest(d)
        self.assertEqual([j["seed"] for j in m["jobs"]], [99, 99 * 48271])
        d2 = os.path.join(self.tmp.name, "plain2")
        self.prepare(d2, jobs=1, events=7, site=site)
        m2 = load_manifest(d2)
        self.assertEqual((m2["output"], m2["jobs"][0]["seed"]), ("lodex.hbook", DEFAULT_SEED))

    def test_every_job_gets_its_own_gaussian_seed(self):
        for job in self.manifest["jobs"]:
            self.assertEqual(job["ms_seed"], job["seed"] % 900000001)
            text = read(os.path.join(self.dir, job["name"], "lodex.cmd"))
            self.assertEqual(CommandFiles.active(None, text, "MS_SEED"), [str(job["ms_seed"])])
        self.assertEqual(len({j["ms_seed"] for j in self.manifest["jobs"]}), 3)
        # Two seeds 900000001 apart would share one: refused before anything is made.
        with self.assertRaisesRegex(BatchError, "jobs 1 and 2 .* would share MS_SEED 5"):
            ms_seeds([5, 900000006])
        d = os.path.join(self.tmp.name, "clash")
        seeds = job_seeds(1, 200000)
        first = {}
        clash = next(k for k, s in enumerate(seeds) if first.setdefault(s % 900000001, k) != k)
        with self.assertRaisesRegex(BatchError, "would share MS_SEED"):
            self.prepare(d, jobs=clash + 1, events=clash + 1, seed=1)
        self.assertFalse(os.path.exists(d))
        # A job that ran with another MS_SEED is not complete.
        job = self.manifest["jobs"][0]
        jdir = os.path.join(self.dir, job["name"])
        write(os.path.join(jdir, "lab-3kmwe.hbook"), "rows")
        for ms_seed, state in ((job["ms_seed"], "complete"), (job["ms_seed"] + 1, "failed"), (None, "failed")):
            parameters = {"MS_SEED": ms_seed} if ms_seed is not None else {}
            write(os.path.join(jdir, "lab-3kmwe.hbook.json"), json.dumps(
                {"status": "complete", "seed": job["seed"], "parameters": parameters,
                 "events": {"requested": job["events"], "processed": job["events"]}}))
            self.assertEqual(job_state(self.dir, self.manifest, job).state, state, ms_seed)

    def test_prepare_links_the_site_map_and_surface_table(self):
        # The site's names are relative to the site's folder, and one is
        # quoted up to column 79: every job reads the batch's copies under
        # short names.
        site_dir = os.path.join(self.tmp.name, "site", "maps")
        os.makedirs(site_dir)
        long_name = "m" * 55 + ".map"
        write(os.path.join(site_dir, long_name), "cos_zenith azimuth_deg thickness_mwe\n1 0 3000\n")
        write(os.path.join(self.tmp.name, "site", "spectrum.tab"), "energy_gev cos_zenith intensity\n")
        site = os.path.join(self.tmp.name, "site", "lab.cmd")
        write(site, read(EXAMPLE).replace("END\n", f"SLANT_MAP 'maps/{long_name}'\nSURFACE_TABLE spectrum.tab\nEND\n"))
        d = os.path.join(self.tmp.name, "mountain")
        self.prepare(d, jobs=2, events=10, site=site)
        m = load_manifest(d)
        for job in m["jobs"]:
            jdir = os.path.join(d, job["name"])
            text = read(os.path.join(jdir, "lodex.cmd"))
            for key, name, source in (("SLANT_MAP", "site.map", os.path.join(site_dir, long_name)),
                                      ("SURFACE_TABLE", "site.tab", os.path.join(self.tmp.name, "site", "spectrum.tab"))):
                self.assertEqual(CommandFiles.active(None, text, key), [f"'{name}'"])
                self.assertTrue(os.path.islink(os.path.join(jdir, name)))
                self.assertEqual(read(os.path.join(jdir, name)), read(source))
        # From another working directory, the same.
        here = os.getcwd()
        self.addCleanup(os.chdir, here)
        os.chdir(self.tmp.name)
        self.prepare("mountain2", jobs=1, events=10, site=os.path.join("site", "lab.cmd"))
        self.assertEqual(read(os.path.join("mountain2", "job-0001", "site.tab")),
                         read(os.path.join("site", "spectrum.tab")))

    def test_prepare_refuses_site_files_it_cannot_read(self):
        cases = [  # line added to the site, message
            ("SLANT_MAP 'nowhere.map'", r"lab.cmd line \d+: SLANT_MAP 'nowhere.map': no such file \(looked for .*nowhere.map"),
            ("SURFACE_TABLE missing.tab", r"lab.cmd line \d+: SURFACE_TABLE 'missing.tab': no such file"),
            ("SLANT_MAP '" + "x" * 75 + ".map'", r"lab.cmd line \d+: SLANT_MAP: the quoted name does not end within the first 80 columns"),
            # Without a blank after the keyword the value starts right after it, as lodex_cosmic reads it.
            ("SLANT_MAP'nowhere.map'", r"lab.cmd line \d+: SLANT_MAP 'nowhere.map': no such file"),
            ("SURFACE_TABLEmissing.tab", r"lab.cmd line \d+: SURFACE_TABLE 'missing.tab': no such file"),
        ]
        for line, message in cases:
            site = os.path.join(self.tmp.name, "lab.cmd")
            write(site, read(EXAMPLE).replace("END\n", line + "\nEND\n"))
            d = os.path.join(self.tmp.name, "refused")
            with self.assertRaisesRegex(BatchError, message):
                self.prepare(d, jobs=2, events=10, site=site)
            self.assertFalse(os.path.exists(d))

    def start_runner(self, parallel, seconds="30"):
        """'lodex_batch run --parallel P' in its own process with slow
        stand-in runs; returns it once P runs have started."""
        bindir = os.path.join(self.tmp.name, "bin")
        os.makedirs(bindir, exist_ok=True)
        if not os.path.exists(os.path.join(bindir, "lodex_cosmic")):
            os.symlink(FAKE, os.path.join(bindir, "lodex_cosmic"))
        env = dict(os.environ, PATH=bindir + os.pathsep + os.environ["PATH"],
                   FAKE_COSMIC_MODE="slow", FAKE_COSMIC_SECONDS=seconds)
        proc = subprocess.Popen([sys.executable, os.path.join(SOURCE, "lodex_batch.py"), "run", self.dir,
                                 "--parallel", str(parallel)], env=env, stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
        self.addCleanup(proc.wait)
        self.addCleanup(lambda: proc.poll() is None and proc.kill())
        deadline = time.monotonic() + 60
        while len(self.runs()) < parallel:
            self.assertLess(time.monotonic(), deadline, "the runs did not start")
            time.sleep(0.05)
        return proc

    def test_run_and_slurm_share_one_lock(self):
        # A stand-in sbatch that records what it was asked to submit, and
        # fails as sbatch does when the script is not there.
        bindir = os.path.join(self.tmp.name, "sbin")
        os.mkdir(bindir)
        submitted = os.path.join(self.tmp.name, "sbatch.log")
        write(os.path.join(bindir, "sbatch"),
              "#!/bin/sh\n[ -f \"$2\" ] || { echo \"sbatch: error: Unable to open file $2\" >&2; exit 1; }\n"
              f"echo \"$@\" >> '{submitted}'\necho 4242\n")
        os.chmod(os.path.join(bindir, "sbatch"), 0o755)
        path = os.environ["PATH"]
        self.addCleanup(lambda: os.environ.__setitem__("PATH", path))
        os.environ["PATH"] = bindir + os.pathsep + path
        here = os.getcwd()
        self.addCleanup(os.chdir, here)
        os.chdir(self.tmp.name)  # the batch by a relative name

        runner = self.start_runner(1)  # jobs 2 and 3 wait in the runner's queue
        code, out = self.cli("slurm", "batch")
        self.assertEqual(code, 1, out)
        self.assertFalse(os.path.exists(submitted))  # nothing submitted twice
        code, out = self.cli("run", "batch")
        self.assertEqual(code, 1, out)
        runner.send_signal(signal.SIGTERM)
        self.assertEqual(runner.wait(timeout=60), 128 + signal.SIGTERM)
        self.assertEqual(self.states(), ["interrupted", "not started", "not started"])
        code, out = self.cli("slurm", "batch")
        self.assertEqual(code, 0, out)
        self.assertIn("submitted job array 4242 (3 tasks: 1-3)", out)
        self.assertEqual(read(submitted).split(), ["--parsable",
                                                   os.path.join(os.path.abspath("batch"), "slurm", "array-001.sh")])

    def test_runs_die_with_their_runner_and_stale_files_block_nothing(self):
        # job-0001's lodex.running names a live process that is no run of the
        # job (this test), as after a reboot: the job is run all the same.
        host = __import__("socket").gethostname()
        write(os.path.join(self.dir, "job-0001", "lodex.running"), f"{host} {os.getpid()}\n")
        runner = self.start_runner(3)
        pids = [int(l.split()[2]) for l in read(self.runlog).splitlines() if l.startswith("start")]
        self.assertEqual(len(pids), 3)
        self.assertEqual(self.states(), ["running"] * 3)
        runner.kill()  # SIGKILL: the runner has no say
        runner.wait()
        deadline = time.monotonic() + 30
        while any(_pid_alive(p) for p in pids):
            self.assertLess(time.monotonic(), deadline, "the runs outlived their runner")
            time.sleep(0.05)
        self.assertEqual(self.states(), ["interrupted"] * 3)  # stopped in order: each left a summary
        code, out = self.cli("run", self.dir)
        self.assertEqual(code, 0, out)
        self.assertEqual(self.states(), ["complete"] * 3)

    def test_run_completes_and_a_second_run_starts_nothing(self):
        code, out = self.cli("run", self.dir, "--parallel", "2")
        self.assertEqual(code, 0, out)
        self.assertIn("3 of 3 jobs complete, 1000 of 1000 events", out)
        self.assertEqual(sorted(self.runs()), sorted(j["seed"] for j in self.manifest["jobs"]))
        code, out = self.cli("run", self.dir)
        self.assertEqual(code, 0, out)
        self.assertIn("3 jobs already complete; skipped", out)
        self.assertEqual(len(self.runs()), 3)
        code, out = self.cli("status", self.dir)
        self.assertEqual(code, 0)
        self.assertIn("3 complete of 3 jobs; 1000 of 1000 events complete", out)

    def test_run_keeps_to_the_parallel_limit(self):
        os.environ["FAKE_COSMIC_MODE"] = "slow"
        os.environ["FAKE_COSMIC_SECONDS"] = "2"
        code, out = self.cli("run", self.dir, "--parallel", "2")
        self.assertEqual(code, 0, out)
        level, highest = 0, 0
        for line in read(self.runlog).splitlines():
            level += 1 if line.startswith("start") else -1
            highest = max(highest, level)
        self.assertEqual(highest, 2)

    def test_failed_job_is_reported_and_rerun_alone(self):
        second = self.manifest["jobs"][1]
        os.environ["FAKE_COSMIC_MODE"] = f"fail:{second['seed']}"
        code, out = self.cli("run", self.dir)
        self.assertEqual(code, 1)
        self.assertIn("job-0002 failed: exit status 1: lodex_cosmic: cannot read lodex-eloss-zel.dat", out)
        self.assertIn("2 of 3 jobs complete, 667 of 1000 events", out)
        code, out = self.cli("status", self.dir)
        self.assertEqual(code, 1)
        self.assertIn("2 complete, 1 failed of 3 jobs", out)
        self.assertIn("to resubmit (jobs 2)", out)
        code, out = self.cli("merge", self.dir)
        self.assertEqual(code, 1)
        self.assertIn("job-0002 failed: exit status 1", out)
        self.assertFalse(os.path.exists(os.path.join(self.dir, "merged.hbook")))
        os.environ["FAKE_COSMIC_MODE"] = "ok"
        code, out = self.cli("run", self.dir)
        self.assertEqual(code, 0, out)
        self.assertEqual(self.runs()[3:], [second["seed"]])

    def test_job_states_from_the_files_a_run_leaves(self):
        job = self.manifest["jobs"][0]
        jdir = os.path.join(self.dir, job["name"])
        summary = os.path.join(jdir, "lab-3kmwe.hbook.json")

        def summary_of(status, processed, requested=job["events"], seed=job["seed"], ntuple=None):
            s = {"status": status, "status_detail": "d", "seed": seed,
                 "events": {"requested": requested, "processed": processed}}
            if ntuple is not None:
                s["ntuple_sha256"] = "sha256:" + __import__("hashlib").sha256(ntuple.encode()).hexdigest()
            return json.dumps(s)

        dead = subprocess.Popen(["true"])
        dead.wait()
        # A run of this job as an older runner recorded it ("host pid"): a
        # process working in the job's folder.
        worker = subprocess.Popen(["sleep", "60"], cwd=jdir)
        self.addCleanup(worker.wait)
        self.addCleanup(worker.kill)
        host = __import__("socket").gethostname()
        cases = [  # files to write, state, words of the detail
            ({}, "not started", ""),
            ({summary: summary_of("complete", 334), "lab-3kmwe.hbook": "rows"}, "complete", ""),
            ({summary: summary_of("complete", 334)}, "failed", "the ntuple lab-3kmwe.hbook is missing"),
            ({summary: summary_of("complete", 334, ntuple="rows"), "lab-3kmwe.hbook": "rows"}, "complete", ""),
            ({summary: summary_of("complete", 334, ntuple="rows"), "lab-3kmwe.hbook": "other rows"},
             "failed", "is not the one its summary was written for"),
            ({summary: summary_of("complete", 300, 300)}, "failed", "the job asks for 334"),
            ({summary: summary_of("complete", 334, seed=1)}, "failed", "seed 1"),
            ({summary: summary_of("interrupted", 120)}, "interrupted", "120 of 334 events"),
            ({summary: summary_of("failed", 0)}, "failed", "status 'failed'"),
            ({summary: "{\"status\": "}, "failed", "unreadable summary"),
            ({"lodex.exit": "2\n", "lodex.err": "x\nread_parameters: lodex.cmd line 3\n"},
             "failed", "exit status 2: read_parameters: lodex.cmd line 3"),
            ({"lodex.exit": "0\n"}, "failed", "no summary lab-3kmwe.hbook.json"),
            ({"lodex.exit": "137\n"}, "failed", "exit status 137 (signal 9)"),
            ({"lodex.exit": "143\n"}, "interrupted", "stopped by signal 15"),
            ({"lodex.running": f"{host} {dead.pid}\n"}, "failed", "without an exit status"),
            # The number now belongs to another process (this test), as after
            # a reboot or a kill: the file is stale, whichever runner wrote it.
            ({"lodex.running": f"{host} {os.getpid()}\n"}, "failed", "without an exit status"),
            ({"lodex.running": f"{host} {os.getpid()} lock\n"}, "failed", "without an exit status"),
            ({"lodex.running": f"{host} {worker.pid}\n"}, "running", f"pid {worker.pid}"),
            ({"lodex.slurm": "17_1 node3\n"}, "failed", "Slurm task 17_1 node3 ended"),
        ]
        # A job of a batch prepared when the rule still handed out seeds above
        # 2147483562: its run records the seed as RANLUX takes it.
        old = dict(job, seed=2147483600)
        write(summary, json.dumps({"status": "complete", "status_detail": "d", "seed": 37,
                                   "events": {"requested": job["events"], "processed": job["events"]}}))
        write(os.path.join(jdir, "lab-3kmwe.hbook"), "rows")
        self.assertEqual(job_state(self.dir, {**self.manifest, "jobs": [old]},
                                      {k: v for k, v in old.items() if k != "ms_seed"}).state, "complete")
        for files, state, words in cases:
            for name in ("lab-3kmwe.hbook", "lab-3kmwe.hbook.json", "lodex.exit", "lodex.err", "lodex.running", "lodex.slurm"):
                if os.path.exists(os.path.join(jdir, name)):
                    os.remove(os.path.join(jdir, name))
            for name, text in files.items():
                write(os.path.join(jdir, name), text)
            s = job_state(self.dir, self.manifest, job)
            self.assertEqual(s.state, state, files)
            self.assertIn(words, s.detail, files)
        # A run holds the lock on its lodex.running: running, whatever its number.
        os.remove(os.path.join(jdir, "lodex.slurm"))
        write(os.path.join(jdir, "lodex.running"), f"{host} {dead.pid} lock\n")
        with open(os.path.join(jdir, "lodex.running")) as held:
            fcntl.flock(held, fcntl.LOCK_EX)
            self.assertEqual(job_state(self.dir, self.manifest, job).state, "running")
        self.assertEqual(job_state(self.dir, self.manifest, job).state, "failed")
        os.remove(os.path.join(jdir, "lodex.running"))
        # Slurm's word counts while its task is queued or running.
        self.assertEqual(job_state(self.dir, self.manifest, job, {1: "PENDING"}).state, "queued")
        self.assertEqual(job_state(self.dir, self.manifest, job, {1: "RUNNING"}).state, "running")
        self.assertEqual(job_state(self.dir, self.manifest, job, {2: "RUNNING"}).state, "not started")
        s = job_state(self.dir, self.manifest, job, {1: "TIMEOUT"})
        self.assertEqual((s.state, s.detail), ("failed", "Slurm task ended: timeout"))
        write(os.path.join(jdir, "lodex.slurm"), "17_1 node3\n")
        self.assertIn("ended without an exit status; Slurm: timeout",
                      job_state(self.dir, self.manifest, job, {1: "TIMEOUT"}).detail)

    def test_interrupted_batch_resumes(self):
        bindir = os.path.join(self.tmp.name, "bin")
        os.mkdir(bindir)
        os.symlink(FAKE, os.path.join(bindir, "lodex_cosmic"))
        env = dict(os.environ, PATH=bindir + os.pathsep + os.environ["PATH"],
                   FAKE_COSMIC_MODE="slow", FAKE_COSMIC_SECONDS="1.5")
        proc = subprocess.Popen([sys.executable, os.path.join(SOURCE, "lodex_batch.py"), "run",
                                 self.dir, "--parallel", "1"], env=env, text=True,
                                stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
        seeds = [j["seed"] for j in self.manifest["jobs"]]
        lines = []
        for line in proc.stdout:  # the first job done and the second under way: stop the batch
            lines.append(line)
            if "job-0001 complete" in line:
                deadline = time.monotonic() + 60
                while seeds[1] not in self.runs() and time.monotonic() < deadline:
                    time.sleep(0.05)
                proc.send_signal(signal.SIGINT)
                break
        lines += proc.stdout.readlines()
        out = "".join(lines)
        self.assertEqual(proc.wait(), 128 + signal.SIGINT, out)
        self.assertIn("job-0002 interrupted", out)
        self.assertIn("1 jobs not started; run again to resume", out)
        self.assertEqual(self.states(), ["complete", "interrupted", "not started"])
        first = os.path.join(self.dir, "job-0001", "lab-3kmwe.hbook")
        stamp = os.stat(first).st_mtime_ns

        code, out = self.cli("run", self.dir)
        self.assertEqual(code, 0, out)
        self.assertEqual(self.states(), ["complete"] * 3)
        runs = self.runs()
        self.assertEqual(runs[:2], seeds[:2])
        self.assertEqual(sorted(runs[2:]), sorted(seeds[1:]))  # jobs 2 and 3, side by side
        self.assertEqual(os.stat(first).st_mtime_ns, stamp)  # the complete job was not touched

    def test_slurm_states_from_squeue_and_sacct(self):
        bindir = os.path.join(self.tmp.name, "bin")
        os.mkdir(bindir)
        # Job array 77 (an older one, 70, said otherwise): task 1 failed in
        # accounting, 2 waits, 3 runs.
        write(os.path.join(bindir, "squeue"), "#!/bin/sh\necho '77_2 PENDING'\necho '77_3 RUNNING'\n")
        write(os.path.join(bindir, "sacct"), "#!/bin/sh\necho '70_1|COMPLETED'\necho '77_1|NODE_FAIL'\n"
                                             "echo '77_2|PENDING'\necho '77_3|RUNNING'\n")
        for tool in ("squeue", "sacct"):
            os.chmod(os.path.join(bindir, tool), 0o755)
        os.mkdir(os.path.join(self.dir, "slurm"))
        write(os.path.join(self.dir, "slurm", "submissions.json"),
              json.dumps([{"job_id": "70", "array": "1"}, {"job_id": "77", "array": "1-3"}]))
        path = os.environ["PATH"]
        self.addCleanup(lambda: os.environ.__setitem__("PATH", path))
        os.environ["PATH"] = bindir + os.pathsep + path

        self.assertEqual(slurm_task_states(self.dir), {1: "NODE_FAIL", 2: "PENDING", 3: "RUNNING"})
        code, out = self.cli("status", self.dir)
        self.assertEqual(code, 1)
        self.assertRegex(out, r"job-0001 .* failed +Slurm task ended: node_fail")
        self.assertRegex(out, r"job-0002 .* queued +Slurm: pending")
        self.assertRegex(out, r"job-0003 .* running +Slurm: running")
        self.assertIn("to resubmit (jobs 1)", out)
        code, out = self.cli("run", self.dir)  # runs job 1 only, leaves Slurm's jobs alone
        self.assertIn("job-0002 is queued elsewhere", out)
        self.assertEqual(self.runs(), [self.manifest["jobs"][0]["seed"]])
        code, out = self.cli("slurm", self.dir, "--dry-run")
        self.assertIn("nothing to submit", out)
        # Slurm's file-name patterns cannot hold a blank: refused, not garbled.
        blank = os.path.join(self.tmp.name, "my batch")
        shutil.copytree(self.template_dir, blank, symlinks=True)
        with self.assertRaisesRegex(BatchError, "cannot name a path with a blank"):
            slurm(blank, [], True, self.programs, io.StringIO())

    def test_slurm_dry_run_script_runs_the_missing_jobs(self):
        os.environ["FAKE_COSMIC_MODE"] = f"fail:{self.manifest['jobs'][1]['seed']}"
        self.cli("run", self.dir)
        code, out = self.cli("slurm", self.dir, "--dry-run", "-p", "short", "--time=10",
                             "--mem", "500M")
        self.assertEqual(code, 0, out)
        script = os.path.join(self.dir, "slurm", "array-001.sh")
        text = read(script)
        self.assertIn("#SBATCH --array=2\n", text)
        self.assertIn("#SBATCH -p short\n#SBATCH --time=10\n#SBATCH --mem 500M\n", text)
        self.assertIn(f"#SBATCH --output={os.path.abspath(self.dir)}/job-%4a/slurm-%A_%4a.out", text)
        # The task body, as Slurm would run it for array task 2.
        os.environ["FAKE_COSMIC_MODE"] = "ok"
        task = subprocess.run(["sh", script], env=dict(os.environ, SLURM_ARRAY_TASK_ID="2",
                                                        SLURM_ARRAY_JOB_ID="41"))
        self.assertEqual(task.returncode, 0)
        self.assertEqual(self.states(), ["complete"] * 3)
        self.assertEqual(read(os.path.join(self.dir, "job-0002", "lodex.slurm")).split()[0], "41_2")
        code, out = self.cli("slurm", self.dir, "--dry-run")
        self.assertIn("nothing to submit", out)
        # Slurm's file-name patterns cannot hold a blank: refused, not garbled.
        blank = os.path.join(self.tmp.name, "my batch")
        shutil.copytree(self.template_dir, blank, symlinks=True)
        with self.assertRaisesRegex(BatchError, "cannot name a path with a blank"):
            slurm(blank, [], True, self.programs, io.StringIO())


@unittest.skipUnless(TABLES and COSMIC and MERGE and NTUPLE,
                     "LODEX_TABLES, LODEX_COSMIC, LODEX_MERGE and LODEX_NTUPLE are not all set")
class RealRuns(unittest.TestCase):
    """A small batch of the 1 km.w.e. example with the real programs: a job
    that fails, the merges refused and partial, the job mended and rerun
    alone, and the full merge equal to the jobs' rows in job order."""

    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory()
        self.addCleanup(self.tmp.cleanup)
        self.dir = os.path.join(self.tmp.name, "batch")
        self.programs = {"lodex_tables": TABLES, "lodex_cosmic": COSMIC, "lodex_merge": MERGE}

    def cli(self, *args):
        out = io.StringIO()
        code = main(list(args), self.programs, out)
        return code, out.getvalue()

    def rows(self, path):
        text = subprocess.run([NTUPLE, path, "--csv"], capture_output=True, text=True, check=True).stdout
        return text.splitlines()[1:]

    def test_failed_job_partial_merge_and_rerun(self):
        site = os.path.normpath(os.path.join(HERE, "..", "..", "examples", "lab-1kmwe.cmd"))
        code, out = self.cli("prepare", site, self.dir, "--jobs", "3", "--events", "600")
        self.assertEqual(code, 0, out)
        manifest = load_manifest(self.dir)
        second = os.path.join(self.dir, "job-0002", "lodex.cmd")
        good = read(second)
        write(second, good.replace("\nEVENTS 200\n", "\nEVENTS 2e2\n"))

        code, out = self.cli("run", self.dir, "--parallel", "2")
        self.assertEqual(code, 1, out)
        self.assertRegex(out, r"job-0002 failed: exit status 1: .*lodex.cmd line \d+: EVENTS")
        code, out = self.cli("merge", self.dir)
        self.assertEqual(code, 1, out)
        self.assertFalse(os.path.exists(os.path.join(self.dir, "merged.hbook")))

        code, out = self.cli("merge", self.dir, "--allow-partial")
        self.assertEqual(code, 0, out)
        self.assertIn("job-0002 failed", out)
        self.assertIn("2 of 3 jobs, 400 events of the batch's 600", out)
        merged = read_json(os.path.join(self.dir, "merged.hbook.json"))
        self.assertEqual(merged["events"]["processed"], 400)
        self.assertEqual(merged["batch"]["merged_jobs"], ["job-0001", "job-0003"])
        self.assertEqual([(x["job"], x["state"]) for x in merged["batch"]["left_out"]], [("job-0002", "failed")])

        write(second, good)
        code, out = self.cli("run", self.dir)
        self.assertEqual(code, 0, out)
        self.assertIn("2 jobs already complete; skipped", out)
        code, out = self.cli("merge", self.dir)
        self.assertEqual(code, 0, out)
        self.assertIn("replacing the earlier merge", out)
        merged_path = os.path.join(self.dir, "merged.hbook")
        merged = read_json(merged_path + ".json")
        self.assertEqual((merged["status"], merged["events"]["processed"], merged["batch"]["left_out"]),
                         ("complete", 600, []))
        job_rows = []
        job_n = 0
        for job in manifest["jobs"]:
            path = os.path.join(self.dir, job["name"], manifest["output"])
            job_rows += self.rows(path)
            summary = read_json(path + ".json")
            self.assertEqual(summary["seed"], job["seed"])
            job_n += summary["sums"]["N"]
        self.assertGreater(len(job_rows), 0)
        self.assertEqual(self.rows(merged_path), job_rows)  # the jobs' rows, in job order
        self.assertEqual((merged["rows"], merged["sums"]["N"]), (len(job_rows), job_n))
        self.assertEqual(merged["ms_seeds"], [j["ms_seed"] for j in manifest["jobs"]])

        # A job's ntuple damaged on disk after that merge: the next merge
        # fails, and the earlier merge (now the only intact copy of that
        # job's rows) stays as it was, as does the other merge the folder
        # holds; what a killed merge left aside is cleared.
        before = {}
        for path in (merged_path, merged_path + ".json"):
            with open(path, "rb") as f:
                before[path] = f.read()
        damaged = os.path.join(self.dir, "job-0002", manifest["output"])
        with open(damaged, "r+b") as f:
            f.truncate(os.path.getsize(damaged) // 2)
        os.makedirs(os.path.join(self.dir, ".merge-new", "merged.hbook"))
        code, out = self.cli("merge", self.dir)
        self.assertEqual(code, 1, out)
        for path, content in before.items():
            with open(path, "rb") as f:
                self.assertEqual(f.read(), content, path)
        self.assertFalse(os.path.exists(os.path.join(self.dir, ".merge-new")))

    def test_site_map_and_surface_table_by_relative_names(self):
        # The mountain example as it stands in its folder: the map and the
        # table named relative to it, the batch prepared from elsewhere.
        site_dir = os.path.join(self.tmp.name, "site")
        os.mkdir(site_dir)
        shutil.copy(os.path.join(HERE, "..", "..", "examples", "mountain.map"), site_dir)
        subprocess.run([sys.executable, os.path.join(HERE, "..", "..", "examples", "surface_table_model0.py"),
                        os.path.join(site_dir, "model0.tab")], check=True, capture_output=True)
        site = os.path.join(site_dir, "lab-mountain.cmd")
        shutil.copy(os.path.join(HERE, "..", "..", "examples", "lab-mountain.cmd"), site)
        code, out = self.cli("prepare", site, self.dir, "--jobs", "2", "--events", "400")
        self.assertEqual(code, 0, out)
        code, out = self.cli("run", self.dir)
        self.assertEqual(code, 0, out)
        manifest = load_manifest(self.dir)
        for job in manifest["jobs"]:
            summary = read_json(os.path.join(self.dir, job["name"], manifest["output"] + ".json"))
            self.assertEqual(summary["parameters"]["SLANT_MAP"], "site.map")
            self.assertEqual(summary["parameters"]["MS_SEED"], job["ms_seed"])
            # The very files the site names.
            for key, name in (("slant_map", "mountain.map"), ("surface_table", "model0.tab")):
                with open(os.path.join(site_dir, name), "rb") as f:
                    self.assertEqual(summary["tables"][key], "sha256:" + hashlib.sha256(f.read()).hexdigest())
        code, out = self.cli("merge", self.dir)
        self.assertEqual(code, 0, out)
        # The merge's summary leads to the copies the jobs read, relative to
        # its folder, with the checksums they recorded.
        merged = read_json(os.path.join(self.dir, "merged.hbook.json"))
        for key, name, checksum in (("SLANT_MAP", "site.map", "slant_map"),
                                    ("SURFACE_TABLE", "site.tab", "surface_table")):
            with self.subTest(key):
                self.assertEqual(merged["parameters"][key], os.path.join("tables", name))
                with open(os.path.join(self.dir, merged["parameters"][key]), "rb") as f:
                    self.assertEqual(merged["tables"][checksum], "sha256:" + hashlib.sha256(f.read()).hexdigest())

    def test_interrupted_batch_resumes_to_the_same_rows(self):
        site = os.path.normpath(os.path.join(HERE, "..", "..", "examples", "lab-1kmwe.cmd"))
        again = os.path.join(self.tmp.name, "uninterrupted")
        for d in (self.dir, again):
            code, out = self.cli("prepare", site, d, "--jobs", "2", "--events", "30000")
            self.assertEqual(code, 0, out)
        launcher = os.environ.get("LODEX_BATCH")
        cmd = [launcher] if launcher else [sys.executable, os.path.join(SOURCE, "lodex_batch.py")]
        env = dict(os.environ)
        env["PATH"] = os.path.dirname(COSMIC) + os.pathsep + env["PATH"]
        proc = subprocess.Popen(cmd + ["run", self.dir, "--parallel", "2"], env=env, text=True,
                                stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
        logs = [os.path.join(self.dir, f"job-000{k}", "lodex.log") for k in (1, 2)]
        deadline = time.monotonic() + 120
        while not all(processed_so_far(os.path.dirname(l)) for l in logs):  # both in the event loop
            self.assertLess(time.monotonic(), deadline)
            self.assertIsNone(proc.poll(), "the jobs ended before they could be interrupted")
            time.sleep(0.05)
        proc.send_signal(signal.SIGINT)
        out = proc.communicate()[0]
        self.assertEqual(proc.returncode, 128 + signal.SIGINT, out)
        manifest = load_manifest(self.dir)
        states = batch_states(self.dir, manifest)
        self.assertEqual([s.state for _, s in states], ["interrupted"] * 2, out)
        # Stopped part way: with a summary that says how far, or without one
        # when the run had no time to write it.
        self.assertTrue(all(s.processed < 15000 for _, s in states), states)
        code, out = self.cli("merge", self.dir)
        self.assertEqual(code, 1, out)

        for d in (self.dir, again):
            code, out = self.cli("run", d)
            self.assertEqual(code, 0, out)
        for job in manifest["jobs"]:
            resumed = os.path.join(self.dir, job["name"], manifest["output"])
            straight = os.path.join(again, job["name"], manifest["output"])
            self.assertEqual(self.rows(resumed), self.rows(straight), job["name"])
            self.assertEqual(read_json(resumed + ".json")["sums"], read_json(straight + ".json")["sums"])


if __name__ == "__main__":
    unittest.main()
