"""SlantMap.read of a map lodex_overburden wrote (its grid and the facts of
its comment lines) and of maps the run refuses (the run's message), and
SlantMap.plot as lodex_report draws a map: its compass, its logarithmic scale,
the cap in grey, air in white, the vertical closed at the centre, the least
and greatest thickness, the file's name."""

import hashlib
import math
import os
import sys

import numpy as np
import pytest

import lodex
from conftest import run_program

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "report"))
import report_map_test  # noqa: E402  (its sloping elevation model)

ROCK = ("N_Z 11\nN_A 22\nN_RHO 2.65\nN_LAMBDA 26.54\nMODEL 0\nCS_A 1.0\nCS_GAMMA 2.7\nCS_RC 0.0\n"
        "VERTICAL 0.0\nEVENTS 10\nISEED 3\nOUTPUT m.hbook\nSLANT_MAP 'site.map'\n")


@pytest.fixture(scope="module")
def made(tmp_path_factory):
    work = tmp_path_factory.mktemp("map")
    report_map_test.write_slope(str(work / "slope.tif"))
    run_program("overburden", "slope.tif", "--lab", "46.5", "7.0", "--depth", "100", "--density", "2.65",
                "--lowest-cos", "0.35", "--x-bearing", "60", "--max-thickness", "600", "--azimuth-step", "10",
                "--output", "slope.map", cwd=str(work))
    run_program("tables", "--standard-rock", "--output-dir", str(work))
    return work


def grid_lines(path):
    """The map's (zenith, azimuth, thickness) lines, read here as text."""
    with open(path) as f:
        lines = [line.split() for line in f if line.strip() and not line.startswith("#")]
    assert lines[0] == ["zenith_deg", "azimuth_deg", "thickness_mwe"]
    return np.array([[float(v) for v in line] for line in lines[1:]])


def test_a_map_of_lodex_overburden_with_its_facts(made):
    path = str(made / "slope.map")
    m = lodex.SlantMap.read(path)
    points = grid_lines(path)
    zen, azi = np.unique(points[:, 0]), np.unique(points[:, 1])
    # Rows by increasing cos(zenith): the zenith angles the file gives, decreasing.
    np.testing.assert_array_equal(m.zenith, zen[::-1])
    np.testing.assert_array_equal(m.azimuth, azi)
    np.testing.assert_array_equal(m.cos_zenith, [1.0 if z == 0 else math.cos(math.radians(z)) for z in zen[::-1]])
    assert m.thickness.shape == (len(zen), len(azi))
    for z, a, t in points:
        assert m.thickness[list(m.zenith).index(z), list(m.azimuth).index(a)] == t
    np.testing.assert_array_equal(m.vertical_depth, m.thickness * m.cos_zenith[:, None])
    assert m.least_vertical_depth == m.vertical_depth.min()
    # The run's interpolation at the nodes gives the nodes' depths.
    np.testing.assert_allclose(m.vertical_depth_at(m.cos_zenith[:, None], m.azimuth[None, :]), m.vertical_depth,
                               rtol=1e-12)
    # The facts of the header.
    assert (m.latitude, m.longitude, m.density, m.x_bearing, m.max_thickness) == (46.5, 7.0, 2.65, 60.0, 600.0)
    assert m.capped == int((points[:, 2] == 600.0).sum()) > 0
    assert m.made_by.startswith("lodex_overburden ")
    assert "32632" in m.reference_system
    digest = hashlib.sha256(open(made / "slope.tif", "rb").read()).hexdigest()
    assert [(os.path.basename(p), h) for p, h in m.model_files] == [("slope.tif", digest)]
    assert m.surface_altitude - m.altitude == pytest.approx(100.0, abs=1e-3)


def test_a_map_without_a_header_of_facts(tmp_path):
    path = tmp_path / "flat.map"
    path.write_text("# flat, 1000 m.w.e.\ncos_zenith azimuth_deg thickness_kmwe\n" +
                    "".join(f"{c} {a} {1.0 / c}\n" for c in (0.5, 1.0) for a in (0, 90, 180, 270)))
    m = lodex.SlantMap.read(str(path))
    assert (m.latitude, m.density, m.x_bearing, m.made_by, m.model_files) == (None, None, None, None, [])
    np.testing.assert_array_equal(m.cos_zenith, [0.5, 1.0])
    np.testing.assert_array_equal(m.thickness, [[2000.0] * 4, [1000.0] * 4])
    np.testing.assert_array_equal(m.vertical_depth, np.full((2, 4), 1000.0))


REFUSED = {
    "no vertical": "cos_zenith azimuth_deg thickness_mwe\n0.5 0 100\n0.5 180 100\n",
    "negative": "cos_zenith azimuth_deg thickness_mwe\n1 0 100\n1 180 -1\n",
    "hole": "cos_zenith azimuth_deg thickness_mwe\n1 0 100\n1 180 100\n0.5 0 200\n",
    "not a number": "zenith_deg azimuth_deg thickness_mwe\n0 0 100\n0 180 1e400\n",
    "no unit": "cos_zenith azimuth thickness_mwe\n1 0 100\n",
    "azimuth": "cos_zenith azimuth_deg thickness_mwe\n1 0 100\n1 360 100\n",
}


@pytest.mark.parametrize("fault", sorted(REFUSED))
def test_a_refused_map_raises_the_runs_message(made, tmp_path, fault, capfd):
    for name in os.listdir(made):
        if name.startswith("lodex-"):
            os.symlink(made / name, tmp_path / name)
    (tmp_path / "site.map").write_text(REFUSED[fault])
    (tmp_path / "lodex.cmd").write_text(ROCK)
    with pytest.raises(ValueError) as raised:
        lodex.SlantMap.read(str(tmp_path / "site.map"))
    message = str(raised.value)
    assert "site.map" in message
    assert capfd.readouterr() == ("", "")
    p = run_program("cosmic", cwd=str(tmp_path), check=False)
    assert p.returncode != 0
    # The run names the map as its command file does, relative to its folder.
    assert message.replace(str(tmp_path / "site.map"), "site.map") in p.stderr


def test_a_missing_map_raises_oserror(tmp_path):
    with pytest.raises(FileNotFoundError) as raised:
        lodex.SlantMap.read(str(tmp_path / "none.map"))
    assert "cannot open" in str(raised.value)


def test_plot_north_up_with_the_range_below_the_cap(made, tmp_path):
    import matplotlib
    matplotlib.use("Agg")
    import matplotlib.pyplot as plt
    m = lodex.SlantMap.read(str(made / "slope.map"))
    ax = m.plot()
    # +x points to bearing 60: a muon from the north (bearing 0) moves at
    # azimuth (60 + 180 - 0) mod 360 = 240 and is drawn up, one from the east
    # at 150 to the right, each under its compass label.
    up = lambda azimuth: (ax.get_theta_offset() + ax.get_theta_direction() * math.radians(azimuth + 180.0)) % (
        2 * math.pi)
    assert up(240.0) == pytest.approx(math.pi / 2)
    assert up(150.0) == pytest.approx(0.0, abs=1e-12) or up(150.0) == pytest.approx(2 * math.pi)
    labels = {t.get_text(): t.get_position()[0] for t in ax.get_xticklabels()}
    assert labels["N"] % (2 * math.pi) == pytest.approx(math.radians(240.0 + 180.0) % (2 * math.pi))
    assert labels["E"] % (2 * math.pi) == pytest.approx(math.radians(150.0 + 180.0) % (2 * math.pi))
    mesh = ax.collections[0]
    below = m.thickness[m.thickness < 600.0]
    assert (mesh.norm.vmin, mesh.norm.vmax) == (below.min(), below.max())
    out = tmp_path / "map.png"
    ax.figure.savefig(out)
    assert out.stat().st_size > 10000
    plt.close(ax.figure)
    # On axes given.
    fig, given = plt.subplots(subplot_kw={"projection": "polar"})
    assert m.plot(ax=given) is given
    plt.close(fig)


def texts_of(fig):
    import matplotlib.text
    return [t.get_text() for t in fig.findobj(matplotlib.text.Text) if t.get_text()]


def colour_at_centre(ax):
    """The colour drawn at the zenith, with the laboratory's mark hidden."""
    for line in ax.get_lines():
        line.set_visible(False)
    fig = ax.figure
    fig.canvas.draw()
    x, y = ax.transData.transform((0.0, 0.0))
    pixels = np.asarray(fig.canvas.buffer_rgba())
    return pixels[pixels.shape[0] - 1 - int(round(y)), int(round(x)), :3] / 255.0


def test_plot_as_the_report_draws_the_map(made, tmp_path):
    # The slope's rock spans less than a factor 10 below its cap of 600.
    import matplotlib
    matplotlib.use("Agg")
    import matplotlib.pyplot as plt
    from matplotlib.colors import LogNorm, to_rgb
    m = lodex.SlantMap.read(str(made / "slope.map"))
    ax = m.plot()
    mesh = ax.collections[0]
    below = m.thickness[m.thickness < 600.0]
    assert below.max() / below.min() < 10
    assert isinstance(mesh.norm, LogNorm) and (mesh.norm.vmin, mesh.norm.vmax) == (below.min(), below.max())
    assert tuple(mesh.cmap.get_over()[:3]) == to_rgb("#c8c8c8")
    texts = texts_of(ax.figure)
    assert f"at the cap, 600 m.w.e. or more ({m.capped:,} directions)" in texts
    vertical = m.thickness[m.zenith == 0].max()
    assert f"laboratory's vertical: {vertical:,.1f} m.w.e." in texts
    assert [t for t in texts if t.startswith(f"least {m.thickness.min():,.1f} m.w.e. (from bearing ")
            and f"; greatest {m.thickness.max():,.1f} m.w.e. (from bearing " in t]
    # The map's name, not the folder it lies in.
    assert ax.get_title() == "slant-depth map slope.map"
    assert not [t for t in texts if str(made) in t]
    # The vertical's cells close at the centre in its colour.
    np.testing.assert_allclose(colour_at_centre(ax), mesh.cmap(mesh.norm(vertical))[:3], atol=0.02)
    plt.close(ax.figure)


def test_plot_shows_air_in_white_and_the_least_thickness_named(tmp_path):
    import matplotlib
    matplotlib.use("Agg")
    import matplotlib.pyplot as plt
    path = tmp_path / "air.map"
    path.write_text("cos_zenith azimuth_deg thickness_kmwe\n1 0 1\n1 90 1\n1 180 1\n1 270 1\n"
                    "0.5 0 0\n0.5 90 2\n0.5 180 30\n0.5 270 2.5\n")
    m = lodex.SlantMap.read(str(path))
    ax = m.plot()
    mesh = ax.collections[0]
    # The scale from the least rock above air, air beyond its lower end.
    assert (mesh.norm.vmin, mesh.norm.vmax) == (1000.0, 30000.0)
    assert tuple(mesh.cmap.get_bad()[:3]) == tuple(mesh.cmap.get_under()[:3]) == (1.0, 1.0, 1.0)
    texts = texts_of(ax.figure)
    assert "0: air only" in texts
    # Air (azimuth of motion 0, +x taken as east) lies to the west; the most
    # rock (azimuth 180) to the east.
    assert ("least 0.0 m.w.e. (from bearing 270°, zenith 60°); greatest 30,000.0 m.w.e. (from bearing 90°, "
            "zenith 60°)") in texts
    np.testing.assert_allclose(colour_at_centre(ax), mesh.cmap(mesh.norm(1000.0))[:3], atol=0.02)
    plt.close(ax.figure)
