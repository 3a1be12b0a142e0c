"""surface_flux, temperature_coefficient and cos_theta_star against the C++
of the run (surface_reference), bit for bit, on a grid of points with the
boundaries of the domain and the drawn range, for every model and for
spectrum values that single precision does not hold exactly."""

import math
import subprocess

import numpy as np
import pytest

import lodex
from conftest import PROGRAMS

MODELS = ["gaisser", "gaisser-cos-star", "gccly15", 0, 1]
LOW = float(np.float32(-0.97469413))  # log10 of the lowest drawn energy, as the run holds it

ENERGIES = np.array([10.0 ** LOW, 0.106, 0.5, 1.0, 3.64, 10.0, 115.0, 850.0, 1e3, 12345.678, 1e6, 2e6])
COSINES = np.array([-0.5, -0.0, 0.0, 5e-324, 1e-19, 1e-3, 0.05, 0.1035, 0.3, 0.5, math.nextafter(1.0, 0.0), 1.0,
                    math.nextafter(1.0, 2.0), 1.5])
# (cs_a, cs_gamma, cs_rc) as a command file would give them; none but the
# zeros and 1 is a single-precision number.
SPECTRA = [("1.0", "2.7", "0.0"), ("1.230269", "2.73", "1e-4"), ("3.725", "2.65", "0.3"), ("0.14", "-0.1", "0")]


def reference(mode, args, e, c):
    e, c = np.broadcast_arrays(np.asarray(e, dtype=float), np.asarray(c, dtype=float))
    text = "".join(f"{x.hex()} {y.hex()}\n" for x, y in zip(e.ravel(), c.ravel()))
    p = subprocess.run([PROGRAMS["surface_reference"], mode, *args], input=text, capture_output=True, text=True,
                       check=True)
    return np.array([float.fromhex(v) for v in p.stdout.split()]).reshape(e.shape)


@pytest.mark.parametrize("model", MODELS)
@pytest.mark.parametrize("spectrum", SPECTRA)
def test_surface_flux_is_the_runs_to_the_bit(model, spectrum):
    e, c = np.meshgrid(ENERGIES, COSINES, indexing="ij")
    a, g, rc = spectrum
    mine = lodex.surface_flux(e, c, model=model, cs_a=float(a), cs_gamma=float(g), cs_rc=float(rc))
    theirs = reference("flux", [str(model), a, g, rc], e, c)
    assert mine.shape == e.shape
    assert mine.dtype == np.float64
    np.testing.assert_array_equal(mine, theirs)
    # Zero outside 0 < cos <= 1.
    assert (mine[(c <= 0) | (c > 1)] == 0).all()
    assert (mine[(c >= 1e-3) & (c <= 1)] > 0).all()


def test_values_are_rounded_as_the_command_file_reads_them():
    # 2.7 as a double lies between two singles; the run holds strtof("2.7").
    e, c = 10.0, 1.0
    exact = lodex.surface_flux(e, c, model="gaisser", cs_gamma=2.7)
    assert exact == reference("flux", ["gaisser", "1", "2.7", "0"], e, c)
    assert exact == lodex.surface_flux(e, c, model="gaisser", cs_gamma=float(np.float32(2.7)))
    assert exact != lodex.surface_flux(e, c, model="gaisser", cs_gamma=float(np.nextafter(np.float32(2.7), np.float32(3))))
    # A double that is a midpoint of two singles: a cast rounds it to the
    # even one, the command file its decimal to the one above.
    mid = 2.7000004053115845
    assert float(np.float32(mid)) == 2.700000286102295
    line = lodex.surface_flux(e, c, model="gaisser", cs_gamma=mid)
    assert line == reference("flux", ["gaisser", "1", repr(mid), "0"], e, c)
    assert line == lodex.surface_flux(e, c, model="gaisser", cs_gamma=2.700000524520874)
    assert line != lodex.surface_flux(e, c, model="gaisser", cs_gamma=2.700000286102295)
    # The README's values at E = 10 GeV, vertical.
    assert lodex.surface_flux(10.0, 1.0, model=0) == pytest.approx(2.70e-4, rel=2e-3)
    assert lodex.surface_flux(10.0, 1.0, model=1) == pytest.approx(6.54e-5, rel=2e-3)


def test_broadcasting_and_scalars():
    e = np.logspace(0, 4, 5)
    c = np.linspace(0.1, 1.0, 4)[:, None]
    grid = lodex.surface_flux(e, c)
    assert grid.shape == (4, 5)
    for i in range(4):
        for j in range(5):
            assert grid[i, j] == lodex.surface_flux(float(e[j]), float(c[i, 0]))
    assert isinstance(lodex.surface_flux(10.0, 0.5), float)
    assert lodex.surface_flux(10.0, 0.5, model=np.int64(1)) == lodex.surface_flux(10.0, 0.5, model=1)
    with pytest.raises(TypeError):
        lodex.surface_flux(10.0, 0.5, model=True)
    assert lodex.surface_flux([10.0], np.float32(0.5)).dtype == np.float64


@pytest.mark.parametrize("model", MODELS + ["table"])
@pytest.mark.parametrize("rc", ["0", "1e-4"])
def test_temperature_coefficient_is_the_runs(model, rc):
    e, c = np.meshgrid(ENERGIES, COSINES, indexing="ij")
    mine = lodex.temperature_coefficient(e, c, model=model, cs_rc=float(rc))
    np.testing.assert_array_equal(mine, reference("alpha", [str(model), rc], e, c))
    assert ((mine >= 0) & (mine < 1)).all()


def test_temperature_coefficient_values():
    # Vertical, r_c = 0, flat cosine: 0.457 at 100 GeV, 0.837 at 1 TeV, 0.973 at 10 TeV.
    a = lodex.temperature_coefficient([100.0, 1e3, 1e4], 1.0, model="gaisser")
    np.testing.assert_allclose(a, [0.457, 0.837, 0.973], atol=5e-4)


def test_cos_theta_star_is_the_runs():
    c = np.array([0.0, 1e-3, 0.05, 0.1, 0.5, 0.9, 1.0])
    mine = lodex.cos_theta_star(c)
    np.testing.assert_array_equal(mine, reference("star", [], np.zeros_like(c), c))
    assert mine[-1] == 1.0
    np.testing.assert_allclose(lodex.cos_theta_star([0.0, math.cos(math.radians(60))]), [0.1035, 0.5028], atol=1e-4)


@pytest.mark.parametrize("kwargs, words", [
    ({"model": "gaiser"}, "model 'gaiser' is not a surface model"),
    ({"model": 2}, "MODEL 2 is no formula"),
    ({"model": 10**30}, "MODEL 1000000000000000000000000000000 is no formula"),
    ({"cs_a": -1.0}, "argument cs_a: CS_A -1: the normalisation of the surface spectrum must be"),
    ({"cs_gamma": 10.5}, "CS_GAMMA 10.5"),
    ({"cs_rc": float("nan")}, "CS_RC nan"),
    ({"cs_a": 1e39}, "CS_A inf"),
])
def test_bad_spectra_raise_valueerror_naming_the_value(kwargs, words):
    with pytest.raises(ValueError) as raised:
        lodex.surface_flux(10.0, 1.0, **kwargs)
    assert words in str(raised.value)
