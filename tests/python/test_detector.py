"""lodex.primaries and lodex.overburden against lodex_primaries and
lodex_overburden: the same muons and files for the same request and seed,
the same map byte for byte; their refusals as ValueError."""

import json
import os
import subprocess

import numpy as np
import pytest

import lodex

TOP = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
DEM = os.path.join(TOP, "examples", "mountain", "mountain.tif")


def program(name, *args, cwd=None):
    path = os.path.join(os.environ["LODEX_BUILD_DIR"], "bin", name)
    return subprocess.run([path, *map(str, args)], cwd=cwd, capture_output=True, text=True, check=True)


@pytest.fixture(scope="module")
def run_path(tmp_path_factory):
    work = tmp_path_factory.mktemp("detector")
    lodex.set_table_cache(str(work / "tables"))
    site = lodex.Site(depth_mwe=1000, events=3000, seed=41, ms_seed=42, vertical=-1.0)
    path = str(work / "run" / "run.hbook")
    site.run(output=path)
    yield path
    lodex.set_table_cache(None)


REQUESTS = [
    ("box", lodex.Box(1000, 800, 500), ["--box", 1000, 800, 500], dict(events=400, seed=7)),
    ("plane", lodex.Plane(300, 200), ["--plane", 300, 200], dict(events=300)),
    ("cylinder", lodex.Cylinder(250, 400), ["--cylinder", 250, 400], dict(seconds=30.0, seed=9)),
    ("sphere", lodex.Sphere(100), ["--sphere", 100],
     dict(events=200, seed=3, start="2027-01-01T00:00:00Z", teff_amplitude=0.05, teff_phase=190.0)),
]


def options(kw):
    out = []
    for key, flag in (("events", "--events"), ("seconds", "--seconds"), ("seed", "--seed"), ("start", "--start"),
                      ("teff_amplitude", "--teff-amplitude"), ("teff_phase", "--teff-phase")):
        if key in kw:
            out += [flag, kw[key]]
    return out


@pytest.mark.parametrize("name,shape,flags,kw", REQUESTS, ids=[r[0] for r in REQUESTS])
def test_the_muons_are_those_of_lodex_primaries(run_path, tmp_path, name, shape, flags, kw):
    csv = tmp_path / "prog.csv"
    program("lodex_primaries", run_path, *flags, *options(kw), "--output", csv)
    mu = lodex.primaries(run_path, shape=shape, output=tmp_path / "py.csv", **kw)
    with open(str(csv) + ".json") as f:
        summary = json.load(f)
    assert mu.exposure == summary["exposure_seconds"] and mu.n_eff == summary["effective_muons"]
    assert tuple(mu.rate) == (summary["rate"]["value"], summary["rate"]["error"])
    assert mu.seed == summary["seed"] and len(mu) == summary["muons"] > 0
    # The file written on request is the program's, and the array its rows.
    assert (tmp_path / "py.csv").read_bytes() == csv.read_bytes()
    names = open(csv).read().splitlines()
    rows = [line for line in names if not line.startswith("#")][1:]
    assert len(rows) == len(mu)
    first = rows[0].split(",")
    assert [int(first[0]), int(first[1])] == [mu["event"][0], mu["pdg"][0]]
    assert float(first[2]) == mu["x"][0] and np.float32(first[12]) == mu["emu0"][0]
    assert set(np.unique(mu["pdg"])) <= {13, -13}
    np.testing.assert_allclose(np.sqrt(mu["px"] ** 2 + mu["py"] ** 2 + mu["pz"] ** 2 + 0.1056583755 ** 2), mu["E"],
                               rtol=1e-9)


def test_hepmc3_on_request_is_the_programs(run_path, tmp_path):
    program("lodex_primaries", run_path, "--box", 100, 100, 100, "--events", 50, "--output", tmp_path / "p.hepmc3")
    mu = lodex.primaries(run_path, shape=lodex.Box(100, 100, 100), events=50, output=tmp_path / "m.hepmc3")
    assert len(mu) == 50
    assert (tmp_path / "m.hepmc3").read_bytes() == (tmp_path / "p.hepmc3").read_bytes()


@pytest.mark.parametrize("kw,message", [
    (dict(events=0), "argument events: 0 is not a whole number from 1 to 10000000"),
    (dict(seconds=-1.0), "argument seconds: -1.0 is not a positive time"),
    (dict(teff_amplitude=0.1, teff_phase=10.0), "the seasonal modulation needs start"),
    (dict(start="2027-01-01T00:00:00Z", teff_amplitude=1.5, teff_phase=10.0),
     "argument teff_amplitude: 1.5 is not from 0 to below 1"),
    (dict(start="2027-01-01T00:00:00Z", teff_amplitude=0.1), "teff_amplitude and teff_phase go together"),
    (dict(start="someday", teff_amplitude=0.1, teff_phase=10.0), "someday"),
])
def test_refused_requests_raise(run_path, kw, message):
    with pytest.raises(ValueError, match=message):
        lodex.primaries(run_path, shape=lodex.Box(100, 100, 100), **kw)


def test_the_map_is_lodex_overburden_s(tmp_path):
    program("lodex_overburden", DEM, "--lab", 46.5, 7.0, "--altitude", 990, "--density", 2.65,
            "--azimuth-step", 5, "--zenith-step", 5, "--output", tmp_path / "prog.map")
    m = lodex.overburden([DEM], 46.5, 7.0, altitude=990, density=2.65, azimuth_step=5, zenith_step=5)
    m.save(tmp_path / "py.map")
    prog = (tmp_path / "prog.map").read_text().splitlines()
    mine = (tmp_path / "py.map").read_text().splitlines()
    assert [l for l in mine if "lodex_overburden" not in l] == [l for l in prog if "lodex_overburden" not in l]
    assert len(mine) == len(prog)
    np.testing.assert_array_equal(m.thickness, lodex.SlantMap.read(str(tmp_path / "prog.map")).thickness)
    assert m.latitude == 46.5 and m.density == 2.65


def test_a_map_the_program_refuses_raises(tmp_path):
    with pytest.raises(ValueError, match="lodex_overburden"):
        lodex.overburden([DEM], 46.5, 7.0, altitude=990, density=-1)
    with pytest.raises(ValueError):
        lodex.overburden([DEM], 10.0, 7.0, altitude=990, density=2.65)   # outside the model
    with pytest.raises(ValueError, match="none.tif: GDAL cannot read it"):
        lodex.overburden([str(tmp_path / "none.tif")], 46.5, 7.0, altitude=990, density=2.65)
