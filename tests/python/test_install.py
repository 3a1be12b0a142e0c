"""The module installed into a virtual environment made with
--system-site-packages (numpy and matplotlib from Debian's python3), by the
one offline command docs/python.md gives, imports there without PYTHONPATH,
with lodex_batch's seed rule."""

import os
import subprocess
import sys

BUILD = os.environ.get("LODEX_BUILD_DIR", "")


def test_installs_into_a_virtual_environment(tmp_path):
    venv = tmp_path / "venv"
    subprocess.run([sys.executable, "-m", "venv", "--system-site-packages", "--without-pip", str(venv)], check=True)
    subprocess.run(["cmake", "--install", BUILD, "--component", "python", "--prefix", str(venv)], check=True,
                   capture_output=True)
    env = {k: v for k, v in os.environ.items() if k != "PYTHONPATH"}
    env["MPLBACKEND"] = "Agg"
    script = ("import lodex, lodex._jobs, numpy\n"
              "print(lodex.__file__)\n"
              "print(lodex._jobs.batch.__file__)\n"
              "print(lodex.surface_flux(numpy.array([10.0]), 1.0, model=0)[0])\n"
              "print(lodex.SlantMap.plot.__module__)\n")
    p = subprocess.run([str(venv / "bin" / "python"), "-c", script], cwd=str(tmp_path), env=env,
                       capture_output=True, text=True)
    assert p.returncode == 0, p.stderr
    where, seed_rule, flux, plot = p.stdout.split()
    assert where.startswith(str(venv) + os.sep)
    # lodex_batch's seed rule, installed with the package.
    assert seed_rule == os.path.join(os.path.dirname(where), "_batch_manifest.py")
    assert float(flux) > 0
    assert plot == "lodex._plot"
