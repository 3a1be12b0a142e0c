"""docs/tutorial.ipynb executed headless (Debian's jupyter-nbconvert and
python3-ipykernel): every cell runs, its four plots are there, and the
fluxes it prints lie within their errors of the published ones (the depth
scan of docs/validation/depth-scan.json, the mountain and its flat site of
the README)."""

import json
import os
import re
import resource
import subprocess

import pytest

HERE = os.path.dirname(os.path.abspath(__file__))
TOP = os.path.dirname(os.path.dirname(HERE))
NOTEBOOK = os.path.join(TOP, "docs", "tutorial.ipynb")


def within(value, error, published, published_error, sigmas=3.0):
    return abs(value - published) <= sigmas * (error ** 2 + published_error ** 2) ** 0.5


@pytest.fixture(scope="module")
def executed(tmp_path_factory):
    work = tmp_path_factory.mktemp("tutorial")
    env = dict(os.environ, XDG_CACHE_HOME=str(work / "cache"), PYDEVD_DISABLE_FILE_VALIDATION="1")
    env.pop("MPLBACKEND", None)  # the kernel's inline backend keeps the figures
    before = resource.getrusage(resource.RUSAGE_CHILDREN)
    subprocess.run(["jupyter-nbconvert", "--to", "notebook", "--execute", NOTEBOOK, "--output-dir", str(work),
                    "--ExecutePreprocessor.timeout=600"], cwd=os.path.dirname(NOTEBOOK), env=env, check=True,
                   capture_output=True)
    after = resource.getrusage(resource.RUSAGE_CHILDREN)
    cpu = after.ru_utime + after.ru_stime - before.ru_utime - before.ru_stime
    print(f"tutorial: {cpu:.1f} s of CPU")
    import nbformat
    return nbformat.read(str(work / "tutorial.ipynb"), as_version=4)


def printed(nb):
    return "".join(o.get("text", "") for c in nb.cells if c.cell_type == "code" for o in c.outputs
                   if o.get("output_type") == "stream" and o.get("name") == "stdout")


def test_every_plot_is_there(executed):
    images = [o for c in executed.cells if c.cell_type == "code" for o in c.outputs
              if "image/png" in o.get("data", {})]
    assert len(images) == 4
    assert all(len(o["data"]["image/png"]) > 5000 for o in images)


def test_the_depth_scan_is_the_published_one(executed):
    with open(os.path.join(TOP, "docs", "validation", "depth-scan.json")) as f:
        published = {row["depth_kmwe"]: row for row in json.load(f)}
    lines = re.findall(r"^FLUX depth (\S+) km\.w\.e\. (\S+) \+- (\S+)", printed(executed), re.M)
    assert sorted(float(d) for d, _, _ in lines) == sorted(float(d) for d in published)
    for depth, value, error in lines:
        p = published[int(float(depth))]
        assert within(float(value), float(error), p["horiz"], p["horiz_err"]), depth


def test_the_mountain_and_the_flat_site_are_the_readme_s(executed):
    with open(os.path.join(TOP, "README.md")) as f:
        readme = f.read()
    found = re.search(r"sees (\S+) ± (\S+) × 10⁻⁹ muons/\(cm² s\) through a horizontal surface\s+against (\S+) ± "
                      r"(\S+) × 10⁻⁹ at the flat site", readme)
    assert found, "the README's mountain figures"
    figures = {"mountain": (float(found[1]) * 1e-9, float(found[2]) * 1e-9),
               "flat": (float(found[3]) * 1e-9, float(found[4]) * 1e-9)}
    lines = dict((name, (float(v), float(e))) for name, v, e in
                 re.findall(r"^FLUX (mountain|flat) (\S+) \+- (\S+)", printed(executed), re.M))
    assert set(lines) == set(figures)
    for name, (value, error) in lines.items():
        assert within(value, error, *figures[name]), name
