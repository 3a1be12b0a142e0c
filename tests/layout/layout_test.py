"""The programs where the README says, and the build's settings.

Every program a command of the README runs is build/bin/NAME, built by the
target NAME; the jobs setting LODEX_JOBS gives the default of
lodex_tables --threads and lodex_batch run --parallel and is refused, with
its value named, when it is not a number of jobs; the Release build compiles
for link-time optimisation; every example seeds its multiple-scattering
stream with a value of its own.
"""

import json
import os
import re
import subprocess
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
TOP = os.path.normpath(os.path.join(HERE, "..", ".."))
BIN = os.environ.get("LODEX_BIN_DIR", "")
BUILD = os.environ.get("LODEX_BUILD_DIR", "")

sys.path.insert(0, os.path.join(TOP, "batch"))
from batch_local import default_jobs  # noqa: E402
from batch_manifest import BatchError  # noqa: E402


def readme_commands():
    """The lines of the README's shell blocks."""
    with open(os.path.join(TOP, "README.md"), encoding="utf-8") as f:
        text = f.read()
    return [line for block in re.findall(r"```sh\n(.*?)```", text, re.S) for line in block.splitlines()]


class Programs(unittest.TestCase):
    def test_every_program_the_readme_runs_is_in_bin(self):
        lines = readme_commands()
        used = set()
        for line in lines:
            command = line.split("#")[0]
            used.update(re.findall(r"build/bin/(lodex_\w+)", command))
            with self.subTest(line=line):
                # No other build path, and no program by a bare name.
                self.assertNotRegex(command, r"build/(?!bin/)\w+/lodex_")
                self.assertNotRegex(command, r"^\s*lodex_\w+")
        self.assertLessEqual({"lodex_cosmic", "lodex_tables", "lodex_ntuple", "lodex_merge", "lodex_primaries",
                              "lodex_batch", "lodex_report", "lodex_overburden"}, used)
        for name in sorted(used):
            with self.subTest(program=name):
                path = os.path.join(BIN, name)
                self.assertTrue(os.access(path, os.X_OK), f"{path} is not an executable")
                p = subprocess.run([path, "--help"], capture_output=True, text=True, timeout=120)
                self.assertEqual(p.returncode, 0, p.stderr)
                self.assertIn(name, p.stdout)
                v = subprocess.run([path, "--version"], capture_output=True, text=True, timeout=120)
                self.assertEqual(v.returncode, 0, v.stderr)
                self.assertRegex(v.stdout, rf"^{name} \S+\n\Z")

    def test_every_example_seeds_both_streams_of_its_own(self):
        # Runs made from the examples and combined must not share the
        # multiple-scattering stream: each example sets an MS_SEED of its own
        # that is not RANMAR's default state 54217137.
        import glob
        files = sorted(glob.glob(os.path.join(TOP, "examples", "*.cmd")) +
                       glob.glob(os.path.join(TOP, "examples", "*", "*.cmd")))
        self.assertGreater(len(files), 8)
        seen = {}
        for path in files:
            with self.subTest(example=os.path.relpath(path, TOP)):
                with open(path, encoding="utf-8") as f:
                    keys = dict(line.split()[:2] for line in f if re.match(r"(ISEED|MS_SEED)\s+\S", line))
                self.assertIn("ISEED", keys)
                self.assertIn("MS_SEED", keys)
                ms = int(keys["MS_SEED"])
                self.assertTrue(0 <= ms <= 900000000 and ms != 54217137, ms)
                self.assertNotIn(ms, seen, f"MS_SEED {ms} also in {seen.get(ms)}")
                seen[ms] = os.path.relpath(path, TOP)

    def test_targets_are_named_after_what_they_build(self):
        p = subprocess.run(["cmake", "--build", BUILD, "--target", "help"], capture_output=True, text=True)
        targets = set(re.findall(r"^\.\.\. (\S+)", p.stdout, re.M))
        self.assertLessEqual({"lodex_cosmic", "lodex_tables", "lodex_ntuple", "lodex_merge", "lodex_primaries",
                              "lodex_batch", "lodex_report", "lodex_overburden", "lodex_primaries_lib"}, targets)
        self.assertNotIn("lodex_primaries_program", targets)

    def test_jobs_setting(self):
        jobs = os.path.join(TOP, "tools", "jobs.sh")
        env = dict(os.environ)
        env["LODEX_JOBS"] = "3"
        self.assertEqual(subprocess.run([jobs], env=env, capture_output=True, text=True).stdout.strip(), "3")
        env.pop("LODEX_JOBS")
        self.assertEqual(subprocess.run([jobs], env=env, capture_output=True, text=True).stdout.strip(),
                         str(os.cpu_count()))
        old = os.environ.get("LODEX_JOBS")
        try:
            for value in ("0", "two", "-1", "3x"):
                with self.subTest(value=value):
                    env["LODEX_JOBS"] = value
                    p = subprocess.run([jobs], env=env, capture_output=True, text=True)
                    self.assertEqual(p.returncode, 2)
                    self.assertIn(f"LODEX_JOBS='{value}'", p.stderr)
                    with tempfile.TemporaryDirectory() as d:
                        p = subprocess.run([os.path.join(BIN, "lodex_tables"), "--standard-rock", "--output-dir", d],
                                           env=env, capture_output=True, text=True)
                        self.assertEqual(p.returncode, 1)
                        self.assertIn(f"LODEX_JOBS='{value}'", p.stderr)
                        self.assertEqual(os.listdir(d), [])
                    os.environ["LODEX_JOBS"] = value
                    with self.assertRaisesRegex(BatchError, re.escape(f"LODEX_JOBS='{value}'")):
                        default_jobs()
            os.environ["LODEX_JOBS"] = "5"
            self.assertEqual(default_jobs(), 5)
        finally:
            if old is None:
                os.environ.pop("LODEX_JOBS", None)
            else:
                os.environ["LODEX_JOBS"] = old

    def test_release_build_compiles_for_link_time_optimisation(self):
        if os.environ.get("LODEX_EXPECT_LTO") != "1":
            self.skipTest("not a Release build with link-time optimisation")
        with open(os.path.join(BUILD, "compile_commands.json")) as f:
            commands = json.load(f)
        transport = [c["command"] for c in commands if c["file"].endswith("transport/muon_lodex.cpp")]
        self.assertTrue(transport)
        for c in transport:
            self.assertRegex(c, r"-flto\b")
            self.assertIn("-ffp-contract=off", c)


if __name__ == "__main__":
    unittest.main()
