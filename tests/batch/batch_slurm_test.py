#!/usr/bin/env python3
"""End to end: a 4-job batch through a real single-node Slurm cluster equals
the same 4 jobs run by 'lodex_batch run', row for row and sum for sum, and
each merge holds exactly the union of its jobs.

Starts munged, slurmctld and slurmd as root through tools/slurm_cluster.sh in
a temporary folder and stops them by their pid files at the end, whatever
happens.  Without root the test is skipped (exit status 77) with a message.
"""
import json
import os
import signal
import subprocess
import sys
import tempfile
import time
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
TOP = os.path.normpath(os.path.join(HERE, "..", ".."))
CLUSTER = os.path.join(TOP, "tools", "slurm_cluster.sh")
SITE = os.path.join(TOP, "examples", "lab-1kmwe.cmd")
BATCH = os.environ.get("LODEX_BATCH")
NTUPLE = os.environ.get("LODEX_NTUPLE")
JOBS, EVENTS = 4, 1200


def sh(*args, env=None, check=True):
    result = subprocess.run(list(args), capture_output=True, text=True, env=env)
    if check and result.returncode != 0:
        raise AssertionError(f"{' '.join(args)}: status {result.returncode}\n{result.stdout}{result.stderr}")
    return result


def load(path):
    with open(path) as f:
        return json.load(f)


def rows(path):
    """The rows of an ntuple file as text lines (%.9g: every float exact)."""
    return sh(NTUPLE, path, "--csv").stdout.splitlines()[1:]


class SlurmBatch(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory(prefix="lodex-slurm-")
        self.addCleanup(self.tmp.cleanup)
        self.local = os.path.join(self.tmp.name, "local")
        # The Slurm batch by a relative name, as the README's layout has it.
        here = os.getcwd()
        os.chdir(self.tmp.name)
        self.addCleanup(os.chdir, here)
        self.slurm = "slurm"
        for d in (self.local, self.slurm):
            sh(BATCH, "prepare", SITE, "--jobs", str(JOBS), "--events", str(EVENTS), d)

    def start_cluster(self):
        cluster = os.path.join(self.tmp.name, "cluster")
        # Registered first, so the daemons stop even when the start fails half way.
        self.addCleanup(lambda: sh(CLUSTER, "stop", cluster, check=False))
        sh(CLUSTER, "start", cluster)
        return dict(os.environ, SLURM_CONF=os.path.join(cluster, "slurm.conf"))

    def wait_settled(self, d, env, timeout=240):
        """Polls 'lodex_batch status' until no job is queued or running;
        returns its exit status and output."""
        deadline = time.monotonic() + timeout
        while True:
            result = sh(BATCH, "status", d, env=env, check=False)
            states = [line.split()[4] for line in result.stdout.splitlines() if line.startswith("job-")]
            if not {"queued", "running"} & set(states):
                return result.returncode, result.stdout
            if time.monotonic() > deadline:
                self.fail(f"the Slurm batch did not settle in {timeout} s:\n{result.stdout}"
                          f"{result.stderr}{self.logs(d)}")
            time.sleep(2)

    def logs(self, d):
        text = ""
        for root, _, files in os.walk(d):
            for f in files:
                if f.startswith("slurm-") or f == "lodex.err":
                    with open(os.path.join(root, f)) as log:
                        text += f"--- {os.path.basename(root)}/{f}\n" + log.read()
        return text

    def test_slurm_batch_equals_local_batch(self):
        manifest = load(os.path.join(self.local, "lodex-batch.json"))
        names = [j["name"] for j in manifest["jobs"]]
        output = manifest["output"]
        # prepare reproduces the job list bit for bit.
        for name in names:
            for f in ("lodex.cmd", "lodex-eloss-zel.dat", "lodex-cross-sections-zel.dat",
                      "lodex-double-diff-rock.dat"):
                with open(os.path.join(self.local, name, f), "rb") as a, \
                        open(os.path.join(self.slurm, name, f), "rb") as b:
                    self.assertEqual(a.read(), b.read(), f"{name}/{f}")

        run = sh(BATCH, "run", self.local, "--parallel", "2")
        self.assertIn(f"{JOBS} of {JOBS} jobs complete, {EVENTS} of {EVENTS} events", run.stdout)

        # Job 3 of the Slurm batch fails at first (an unreadable EVENTS value),
        # is named by status, and is resubmitted alone once mended.
        third = os.path.join(self.slurm, names[2], "lodex.cmd")
        with open(third) as f:
            good = f.read()
        with open(third, "w") as f:
            f.write(good.replace(f"\nEVENTS {EVENTS // JOBS}\n", "\nEVENTS many\n"))

        env = self.start_cluster()
        submit = sh(BATCH, "slurm", self.slurm, env=env)
        self.assertIn(f"submitted job array", submit.stdout)
        self.assertIn(f"({JOBS} tasks: 1-{JOBS})", submit.stdout)
        code, status = self.wait_settled(self.slurm, env)
        self.assertEqual(code, 1, status)
        self.assertRegex(status, rf"{names[2]} .* failed +exit status 1: .*EVENTS")
        self.assertIn(f"{JOBS - 1} complete, 1 failed of {JOBS} jobs", status)
        self.assertIn("to resubmit (jobs 3)", status)
        with open(third, "w") as f:
            f.write(good)
        submit = sh(BATCH, "slurm", self.slurm, env=env)
        self.assertIn("(1 tasks: 3)", submit.stdout)
        code, status = self.wait_settled(self.slurm, env)
        self.assertEqual(code, 0, status + self.logs(self.slurm))
        self.assertIn(f"{JOBS} complete of {JOBS} jobs; {EVENTS} of {EVENTS} events complete", status)
        for name in names:  # Slurm wrote its per-task logs into the job's folder
            self.assertTrue(any(f.startswith("slurm-") and f.endswith(".out")
                                for f in os.listdir(os.path.join(self.slurm, name))), name)
        # Nothing left to submit.
        again = sh(BATCH, "slurm", self.slurm, env=env)
        self.assertIn("nothing to submit", again.stdout)

        job_rows = []
        for name in names:
            local_rows = rows(os.path.join(self.local, name, output))
            self.assertEqual(local_rows, rows(os.path.join(self.slurm, name, output)), name)
            job_rows += local_rows
            a = load(os.path.join(self.local, name, output + ".json"))
            b = load(os.path.join(self.slurm, name, output + ".json"))
            self.assertEqual((a["sums"], a["rows"], a["seed"]), (b["sums"], b["rows"], b["seed"]), name)
        self.assertGreater(len(job_rows), 0)

        merged = {}
        for d in (self.local, self.slurm):
            result = sh(BATCH, "merge", d)
            self.assertIn(f"{JOBS} of {JOBS} jobs, {EVENTS} events", result.stdout)
            path = os.path.join(d, "merged.hbook")
            merged[d] = (rows(path), load(path + ".json"))
        (local_rows, local_summary), (slurm_rows, slurm_summary) = merged[self.local], merged[self.slurm]
        self.assertEqual(local_rows, slurm_rows)
        self.assertEqual(local_summary["sums"], slurm_summary["sums"])
        self.assertEqual(local_summary["status"], "complete")
        self.assertEqual(local_summary["rows"], len(job_rows))
        self.assertEqual(sorted(local_rows), sorted(job_rows))  # the union of the jobs, nothing more


if __name__ == "__main__":
    if os.geteuid() != 0:
        print("batch.Slurm skipped: starting munged, slurmctld and slurmd for the single-node "
              "test cluster needs root, and this test does not run as root")
        sys.exit(77)
    # A SIGTERM (a test driver's timeout) fails the test instead of killing
    # it, so the cleanups still stop the daemons.
    signal.signal(signal.SIGTERM, lambda signum, frame: sys.exit(f"batch.Slurm: signal {signum}"))
    for name, value in (("LODEX_BATCH", BATCH), ("LODEX_NTUPLE", NTUPLE)):
        if not value:
            print(f"batch.Slurm: {name} is not set (run the test through ctest)")
            sys.exit(1)
    unittest.main()
