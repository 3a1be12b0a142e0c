"""What the module's tests share: the programs of the build, and small real
runs of a 1 km.w.e. site made once per test file."""

import json
import os
import shutil
import subprocess

import pytest

PROGRAMS = {name: os.environ.get("LODEX_" + name.upper(), "")
            for name in ("tables", "cosmic", "ntuple", "merge", "overburden", "surface_reference")}

SITE = ("N_Z 11\nN_A 22\nN_RHO 2.65\nN_LAMBDA 26.54\nDEPTH 377.36\nMODEL 0\nCS_A 1.0\nCS_GAMMA 2.7\n"
        "CS_RC 0.0\nVERTICAL 0.0\nEVENTS 3000\nSAMPLING 1\n")
VARIANTS = "steeper CS_GAMMA 2.73\nprompt CS_RC 1e-4\ngccly SURFACE_MODEL gccly15\n"


def run_program(name, *args, cwd=None, check=True):
    return subprocess.run([PROGRAMS[name], *args], cwd=cwd, capture_output=True, text=True, check=check)


class Runs:
    """Two runs of one site with variants (seeds 11 and 12), their merge, a
    merge over numbered files (two copies of the first run under a summary
    that lists them), and a copy of the first run's ntuple beside the
    second's summary."""

    def __init__(self, work):
        self.work = work
        run_program("tables", "--standard-rock", "--output-dir", work)
        with open(os.path.join(work, "v.txt"), "w") as f:
            f.write(VARIANTS)
        self.single = {}
        for name, seed in (("a", 11), ("b", 12)):
            with open(os.path.join(work, "lodex.cmd"), "w") as f:
                f.write(SITE + f"ISEED {seed}\nMS_SEED {seed + 100}\nOUTPUT {name}.hbook\nSURFACE_VARIANTS v.txt\n")
            run_program("cosmic", cwd=work)
            self.single[name] = os.path.join(work, f"{name}.hbook")
        self.merged = os.path.join(work, "ab.hbook")
        run_program("merge", "--output", self.merged, self.single["a"], self.single["b"])

        folder = os.path.join(work, "numbered")
        os.makedirs(folder)
        self.numbered = os.path.join(folder, "m.hbook")
        shutil.copy(self.single["a"], self.numbered)
        shutil.copy(self.single["a"], os.path.join(folder, "m_2.hbook"))
        with open(self.single["a"] + ".json") as f:
            summary = json.load(f)
        summary = dict(summary, rows=2 * summary["rows"], ntuple_files=["elsewhere/m.hbook", "elsewhere/m_2.hbook"])
        with open(self.numbered + ".json", "w") as f:
            json.dump(summary, f)

        self.mismatched = os.path.join(work, "mismatched.hbook")
        shutil.copy(self.single["a"], self.mismatched)
        shutil.copy(self.single["b"] + ".json", self.mismatched + ".json")

    def hdf5(self, path):
        """The rows and attributes lodex_ntuple --hdf5 writes for path."""
        import h5py
        out = path + ".h5"
        if not os.path.exists(out):
            run_program("ntuple", path, "--hdf5", out)
        with h5py.File(out, "r") as f:
            return f["rows"][()], dict(f.attrs)

    def summary_text(self, path):
        return run_program("ntuple", path, "--summary").stdout


@pytest.fixture(scope="session")
def runs(tmp_path_factory):
    return Runs(str(tmp_path_factory.mktemp("runs")))
