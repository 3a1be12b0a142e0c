"""Detector muons and slant-depth maps made in the interpreter, by the code
of lodex_primaries and lodex_overburden.

    mu = lodex.primaries(run, shape=lodex.Box(1000, 1000, 500), events=10000)
    mu["px"], mu.exposure, mu.rate, mu.n_eff
    m = lodex.overburden(["dem.tif"], 45.0, 7.0, depth=1400, density=2.7)
"""

import collections
import json
import os
import shutil
import sys
import tempfile

import numpy as np

from . import _lodex


class Shape:
    kind = None
    names = ()

    def __init__(self, *sizes):
        if len(sizes) != len(self.names):
            raise TypeError(f"{type(self).__name__} takes {', '.join(self.names)} (cm)")
        self.sizes = [float(s) for s in sizes]

    def __repr__(self):
        return f"{type(self).__name__}({', '.join(repr(s) for s in self.sizes)})"


class Plane(Shape):
    """A horizontal rectangle lx by ly (cm) at the origin (--plane LX LY)."""
    kind, names = "plane", ("lx", "ly")


class Box(Shape):
    """A box lx by ly by lz (cm) centred on the origin (--box LX LY LZ)."""
    kind, names = "box", ("lx", "ly", "lz")


class Cylinder(Shape):
    """A cylinder of radius r and height h (cm) with a vertical axis (--cylinder R H)."""
    kind, names = "cylinder", ("r", "h")


class Sphere(Shape):
    """A sphere of radius r (cm) (--sphere R)."""
    kind, names = "sphere", ("r",)


# A value with its one-standard-deviation error, as a run's Measured.
Measured = collections.namedtuple("Measured", "value error")


class Muons(np.ndarray):
    """The muons as a numpy structured array (the columns of the CSV file of
    lodex_primaries), with the sample's facts: exposure (s), rate (Measured,
    1/s), n_eff, seed, and the whole summary (summary)."""

    def __array_finalize__(self, obj):
        for name in ("exposure", "rate", "n_eff", "seed", "summary"):
            setattr(self, name, getattr(obj, name, None))


_COLUMNS = [("event", "i8"), ("pdg", "i4"), ("x", "f8"), ("y", "f8"), ("z", "f8"), ("px", "f8"), ("py", "f8"),
            ("pz", "f8"), ("E", "f8"), ("t", "f8"), ("t_ns", "i8"), ("row", "i8"), ("emu0", "f4"), ("nwt", "f4"),
            ("ne", "f4")]


def _read_csv(path):
    with open(path) as f:
        lines = [line for line in f if not line.startswith("#")]
    header = lines[0].strip().split(",")
    if header != [name for name, _ in _COLUMNS]:
        raise ValueError(f"{path}: columns {header}, not those of lodex_primaries")
    dtype = np.dtype(_COLUMNS)
    if len(lines) == 1:
        return np.zeros(0, dtype)
    return np.loadtxt(lines[1:], delimiter=",", dtype=dtype, ndmin=1)


def _run_paths(runs):
    if isinstance(runs, (str, os.PathLike)) or hasattr(runs, "path"):
        runs = [runs]
    return [os.fspath(r.path if hasattr(r, "path") else r) for r in runs]


def primaries(runs, shape, events=None, seconds=None, seed=None, start=None, teff_amplitude=None,
              teff_phase=None, teff_file=None, charge_ratio=None, allow_partial=False, absolute_time=False,
              output=None):
    """Unweighted muons entering shape from the rows of runs (a Run, a path,
    or a list of them), as lodex_primaries draws them: events muons (default
    1000), or a Poisson number over seconds of exposure; seed (default:
    derived from the runs and the request, as the program derives it);
    start with teff_amplitude and teff_phase, or with teff_file, for a
    seasonal modulation of the arrival times.  output: also write the muons
    to FILE.csv or FILE.hepmc3 (with FILE.json beside it).  Returns Muons.
    A request the program refuses raises ValueError with its message."""
    if not isinstance(shape, Shape):
        raise TypeError("argument shape: lodex.Plane, lodex.Box, lodex.Cylinder or lodex.Sphere")
    if events is not None and seconds is not None:
        raise ValueError("arguments events and seconds: give one of them")
    if seconds is None and events is None:
        events = 1000
    request = dict(inputs=_run_paths(runs), kind=shape.kind, sizes=shape.sizes,
                   events=int(events or 0), seconds=float(seconds or 0.0), seed=seed,
                   charge_ratio=float(charge_ratio or 0.0), allow_partial=bool(allow_partial),
                   absolute_time=bool(absolute_time), start=start or "", teff_amplitude=teff_amplitude,
                   teff_phase=teff_phase, teff_file=os.fspath(teff_file) if teff_file else "")
    _check_request(request, seconds)
    with tempfile.TemporaryDirectory(prefix="lodex-primaries-") as scratch:
        csv = os.path.join(scratch, "muons.csv")
        err = _call_primaries(request, csv, scratch)
        with open(csv + ".json") as f:
            summary = json.load(f)
        muons = _read_csv(csv).view(Muons)
        if output is not None:
            output = os.fspath(output)
            if output.endswith(".csv"):
                shutil.copyfile(csv, output)
                summary_out = dict(summary, output=output)
                with open(output + ".json", "w") as f:
                    json.dump(summary_out, f, indent=2)
                    f.write("\n")
            else:
                _call_primaries(dict(request, seed=summary["seed"] if seed is None else seed), output, scratch)
    if err:
        sys.stderr.write(err)
    muons.exposure = summary["exposure_seconds"]
    muons.rate = Measured(summary["rate"]["value"], summary["rate"]["error"])
    muons.n_eff = summary["effective_muons"]
    muons.seed = summary["seed"]
    muons.summary = summary
    return muons


def _check_request(r, seconds):
    """The checks lodex_primaries makes of its arguments, worded by the
    arguments' names."""
    def bad(name, value, what):
        raise ValueError(f"argument {name}: {value!r} {what}")
    if seconds is not None and not r["seconds"] > 0:
        bad("seconds", seconds, "is not a positive time")
    if seconds is None and not 1 <= r["events"] <= 10000000:
        bad("events", r["events"], "is not a whole number from 1 to 10000000 (the most one call writes; make "
            "further calls with other seeds for more)")
    if r["seed"] is not None and not (isinstance(r["seed"], int) and 0 <= r["seed"] < 2**64):
        bad("seed", r["seed"], "is not a whole number from 0 to 2^64 - 1")
    if r["charge_ratio"] < 0:
        bad("charge_ratio", r["charge_ratio"], "is not a positive ratio")
    amplitude, phase = r["teff_amplitude"], r["teff_phase"]
    if amplitude is not None and not 0 <= amplitude < 1:
        bad("teff_amplitude", amplitude, "is not from 0 to below 1")
    if phase is not None and not 0 <= phase < 366:
        bad("teff_phase", phase, "is not a day of the year from 0 to below 366")
    seasonal = amplitude is not None or phase is not None or r["teff_file"]
    if seasonal and not r["start"]:
        raise ValueError("the seasonal modulation needs start (the UTC time the exposure starts)")
    if r["start"]:
        if (amplitude is not None or phase is not None) and r["teff_file"]:
            raise ValueError("give teff_amplitude and teff_phase or teff_file, not both")
        if (amplitude is None) != (phase is None):
            raise ValueError("arguments teff_amplitude and teff_phase go together")
        if not seasonal:
            raise ValueError("start needs teff_amplitude and teff_phase, or teff_file")


def _call_primaries(request, output, scratch):
    out_path, err_path = os.path.join(scratch, "out"), os.path.join(scratch, "err")
    status = _lodex._primaries(**request, output=output, stdout_path=out_path, stderr_path=err_path)
    with open(err_path) as f:
        err = f.read()
    if status != 0:
        raise ValueError(err.strip() or f"lodex_primaries: status {status}")
    return err


def overburden(dem_files, lat, lon, depth=None, altitude=None, density=None, crs=None, x_bearing=90.0,
               azimuth_step=1.0, zenith_step=1.0, lowest_cos=0.05, max_thickness=25000.0, threads=0,
               output=None):
    """The slant-depth map of a laboratory at lat, lon (degrees, WGS 84),
    depth m below the model's surface or at altitude m, in rock of density
    g/cm^3, from the elevation model files, as lodex_overburden makes it
    (the same options by name).  Returns lodex.SlantMap; output: the map's
    file (default: a temporary one); map.save(path) writes it elsewhere."""
    if (depth is None) == (altitude is None):
        raise ValueError("arguments depth and altitude: give exactly one of them")
    if density is None:
        raise ValueError("argument density: the rock's density (g/cm^3) is needed")
    if isinstance(dem_files, (str, os.PathLike)):
        dem_files = [dem_files]
    if output is None:
        from ._site import _temporary
        folder = tempfile.mkdtemp(prefix="lodex-map-")
        _temporary.append(folder)
        output = os.path.join(folder, "site.map")
    output = os.path.abspath(os.fspath(output))
    with tempfile.TemporaryDirectory(prefix="lodex-overburden-") as scratch:
        out_path = os.path.join(scratch, "out")
        _lodex._overburden([os.fspath(f) for f in dem_files], float(lat), float(lon),
                           None if depth is None else float(depth), None if altitude is None else float(altitude),
                           float(density), output, crs or "", float(x_bearing), float(azimuth_step),
                           float(zenith_step), float(lowest_cos), float(max_thickness), int(threads), out_path)
    return _lodex.SlantMap.read(output)


def save_slant_map(self, path):
    """Writes the map's file, as it was read, to path."""
    shutil.copyfile(os.path.abspath(self.path), os.fspath(path))
