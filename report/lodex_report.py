"""lodex_report: one page with the facts, the answers and the distributions
at depth of one or more lodex_cosmic runs.

  lodex_report RUN.hbook [RUN2.hbook ...] --output DIR [--map FILE ...] [--x-bearing B]
  lodex_report --map SITE.map --output DIR [--x-bearing B]

writes DIR/index.html and the figures beside it as PNG files (nothing on the
page comes from outside DIR), and, per run, the histograms it drew as
DIR/run-<k>.histograms.json.  Each run needs its summary RUN.hbook.json; a
merged run is read with every ntuple file its summary lists.  Given only a
slant-depth map, the page is the picture of the map, before any run.

The folder is made whole beside DIR (.DIR.tmp.<pid>) and put in DIR's place
only when complete, the earlier report removed then: a report that fails
leaves the earlier one as it was.  A DIR that holds files no report writes
is refused.

Directions: every figure and table gives the compass bearing the muons come
from (clockwise from true north; north up, east right).  The bearing of the
generator's +x comes from the map's header (lodex_overburden writes it),
else from --x-bearing, else the README's default frame (+x east, +y north);
the page says which.  A muon from bearing b has the generator's azimuth of
motion phi = (x-bearing + 180 - b) mod 360.

Errors are given to two significant digits and the value to the same
decimal; paths on the page are relative to its folder.

The weighted histograms are made in one pass over the rows by
`lodex_ntuple RUN --histograms H.json` (C++); this script only draws them,
with Debian's python3-matplotlib.  Every bin carries a one-standard-deviation
error from the sum of the squared weights of its muons.  Two normalisations
appear, each named on its figure:

  weight w       the flux through a sphere of unit cross-section; per unit of
                 solid angle, the intensity (1/(cm^2 s sr))
  weight w cz    the flux through a horizontal surface, what a flat detector
                 in the laboratory counts (1/(cm^2 s))

Several runs are drawn together, each labelled from its summary (site, draw,
events).  Exit status: 0 when the page is written, 1 when a run cannot be
read or a file cannot be written (the message names it), 2 on a usage error,
128 + the signal when SIGINT, SIGTERM, SIGHUP or SIGXCPU stops it (its
temporary files, and those of the lodex_ntuple it runs, are removed; no
index.html is written).  SIGXFSZ is ignored, so a file-size limit is a failed
write (status 1).
"""

import argparse
import hashlib
import html
import json
import math
import os
import re
import signal
import shutil
import subprocess
import sys
import textwrap

# The quarters of the sky table: the compass bearing the muons come from,
# centred on the four points.
SECTORS = ("N", "E", "S", "W")

# The compass bearing of the generator's +x where neither the map nor the
# command line gives one: the README's frame, +x east and +y north.
DEFAULT_X_BEARING = 90.0

FIGURES = (
    ("energy", "energy.png", "Energy spectrum at depth"),
    ("cos_zenith", "cos_zenith.png", "Intensity against cos(zenith)"),
    ("azimuth", "azimuth.png", "Compass bearing the muons come from"),
    ("sky", "sky.png", "Sky map: intensity by the direction the muons come from"),
    ("surface_energy", "surface_energy.png", "Surface energy of the muons that arrive"),
    ("lateral", "lateral.png", "End point's distance from the line along the final direction"),
    ("chord_angle", "chord_angle.png", "Angle of the final direction to the line from entry to end point"),
    ("delay", "delay.png", "Delay behind light"),
    ("neutrons", "neutrons.png", "Spallation-neutron columns against muon energy"),
)

DENSITY_LABELS = {
    "energy": "dΦ/dE",
    "cos_zenith": "intensity I",
    "azimuth": "dΦ/dβ",
    "surface_energy": "dΦ/dE₀",
    "lateral": "dΦ/dr",
    "chord_angle": "dΦ/dα",
    "delay": "dΦ/dt",
}


class ReportError(Exception):
    pass


class Stopped(Exception):
    """A stop signal arrived; the report ends with 128 + the signal."""

    def __init__(self, signum):
        super().__init__(signal.Signals(signum).name)
        self.signum = signum


# ---------------------------------------------------------------- directions

def bearing_from(azimuth_from, x_bearing):
    """The compass bearing (degrees clockwise from true north) of the
    direction the muons come from, for the generator's azimuth of that
    direction (its azimuth of motion + 180 degrees, from +x towards +y) with
    +x towards the compass bearing x_bearing (+y towards x_bearing - 90)."""
    return (x_bearing - azimuth_from) % 360.0


def generator_azimuth(bearing, x_bearing):
    """The generator's azimuth of motion phi of a muon that comes from the
    compass bearing given: what a command file or a map of this frame
    holds."""
    return (x_bearing + 180.0 - bearing) % 360.0


def sector_of(bearing):
    """The compass quarter (N, E, S, W) a bearing lies in, each centred on
    its point."""
    return SECTORS[int(((bearing + 45.0) % 360.0) // 90.0) % 4]


def frame_of(site_map, given):
    """The compass bearing of the generator's +x for a run (or a map) and
    where it comes from: the map's header, --x-bearing, or the default
    frame.  A --x-bearing that contradicts the map's header is refused."""
    recorded = site_map["bearing"] if site_map is not None else None
    if recorded is not None:
        if given is not None and not math.isclose((given - recorded + 180.0) % 360.0, 180.0, abs_tol=1e-9):
            raise ReportError(f"--x-bearing {given:g} contradicts the x-bearing {recorded:g} of the header of "
                              f"{site_map['path']}; the map's frame is that of the run that read it")
        return recorded % 360.0, "from the map's header"
    if given is not None:
        return given % 360.0, "given by --x-bearing"
    return DEFAULT_X_BEARING, "the default frame, +x east and +y north (no map header gives one; --x-bearing B sets it)"


def frame_text(bearing, source):
    return (f"+x towards bearing {bearing:g}° ({source}); a muon from bearing β has the generator's azimuth of "
            f"motion φ = ({bearing:g}° + 180° − β) mod 360°")


# ---------------------------------------------------------------- numbers and paths

SUPERSCRIPT = str.maketrans("-0123456789", "⁻⁰¹²³⁴⁵⁶⁷⁸⁹")


def with_error(value, error):
    """value ± error, the error to two significant digits and the value to
    the same decimal; a common power of ten outside 0.001 to 99999."""
    if value is None or not math.isfinite(value):
        return "not estimated"
    if error is None or not math.isfinite(error) or error <= 0.0:
        return f"{value:.6g}"
    last = math.floor(math.log10(error)) - 1  # the decimal of the error's second digit
    if round(error, -last) >= 10.0 ** (last + 2):  # 0.0996 is 0.10, not 0.100
        last += 1
    err = round(error, -last)
    top = max(abs(round(value, -last)), err)
    power = math.floor(math.log10(top))
    if -3 <= power < 5:
        digits = max(0, -last)
        return f"{round(value, -last):.{digits}f} ± {err:.{digits}f}"
    digits = max(0, power - last)
    scale = 10.0 ** power
    return f"({value / scale:.{digits}f} ± {err / scale:.{digits}f}) × 10{str(power).translate(SUPERSCRIPT)}"


def shown_path(path, out, base=None):
    """A path as the page shows it: relative to the report's folder (a
    relative path is taken from base, the folder of the run that names
    it)."""
    if not os.path.isabs(path) and base is not None:
        path = os.path.join(base, path)
    return os.path.relpath(os.path.abspath(path), os.path.abspath(out))


def stop_on_signals():
    """SIGINT, SIGTERM, SIGHUP and SIGXCPU raise Stopped where the report is;
    SIGXFSZ is ignored, so that a write past a file-size limit fails."""
    def stop(signum, frame):
        raise Stopped(signum)
    for s in (signal.SIGINT, signal.SIGTERM, signal.SIGHUP, signal.SIGXCPU):
        signal.signal(s, stop)
    signal.signal(signal.SIGXFSZ, signal.SIG_IGN)


def stop_point(step):
    """Test hook, as the C++ tools have it: raises the signal LODEX_SIGNAL_AT
    asks for ("STEP" for SIGTERM, "STEP:N" for signal N) at that step."""
    at = os.environ.get("LODEX_SIGNAL_AT", "")
    name, _, number = at.partition(":")
    if name == step:
        signal.raise_signal(int(number) if number else signal.SIGTERM)


def read_json(path, what):
    try:
        with open(path) as f:
            return json.load(f)
    except OSError as e:
        raise ReportError(f"cannot read {what} {path}: {e.strerror}")
    except ValueError as e:
        raise ReportError(f"{what} {path} is not valid JSON: {e}")


def inputs_of(run):
    """The files read for a run: its ntuple files (the numbered files its
    summary lists, beside the first) and its summary."""
    files = [run, run + ".json"]
    try:
        with open(run + ".json") as f:
            numbered = json.load(f).get("ntuple_files") or []
    except (OSError, ValueError, AttributeError):
        numbered = []  # lodex_ntuple says what is wrong with the summary
    folder = os.path.dirname(run)
    files += [os.path.join(folder, os.path.basename(str(n))) for n in numbered[1:]]
    return files


def same_file(a, b):
    """The same file: the same path once links are resolved, or (where both
    exist) the same device and inode."""
    if os.path.realpath(a) == os.path.realpath(b):
        return True
    try:
        return os.path.samefile(a, b)
    except OSError:
        return False


REPORT_FILE = re.compile(r"(index\.html|[a-z_]+\.png|run-[0-9]+\.histograms\.json)")


def check_outputs(runs, maps, out):
    """Refuses a folder where a file the report writes is a file it reads,
    that holds a file it reads (the folder is replaced whole), or that holds
    files no report writes."""
    names = ["index.html", "map.png", "ratio.png"] + [name for _, name, _ in FIGURES]
    names += [f"run-{k}.histograms.json" for k in range(1, len(runs) + 1)]
    read = [f for run in runs for f in inputs_of(run)] + [m for m in maps if m]
    for name in names:
        path = os.path.join(out, name)
        for f in read:
            if same_file(path, f):
                raise ReportError(f"the output {path} is {f}, which the report reads; choose another --output")
    if not os.path.isdir(out):
        if os.path.lexists(out):
            raise ReportError(f"the output {out} is not a folder; choose another --output")
        return
    folder = os.path.realpath(out)
    for f in read:
        if os.path.realpath(f).startswith(folder + os.sep):
            raise ReportError(f"the output folder {out} holds {f}, which the report reads, and is replaced whole; "
                              "choose another --output")
    foreign = sorted(n for n in os.listdir(out) if not REPORT_FILE.fullmatch(n))
    if foreign:
        raise ReportError(f"the output folder {out} holds {foreign[0]}, which no report writes; it is replaced "
                          "whole, so choose an empty or new folder, or an earlier report's")


def staging_folder(out):
    """The folder beside out in which the report is made."""
    parent, name = os.path.split(os.path.abspath(out))
    return os.path.join(parent, f".{name}.tmp.{os.getpid()}")


def swap_in(staging, out):
    """Puts the complete report in staging in out's place; the earlier
    report is removed once the new one stands there."""
    old = None
    # No stop signal between the two renames: out is always one report.
    held = {signal.SIGINT, signal.SIGTERM, signal.SIGHUP, signal.SIGXCPU}
    mask = signal.pthread_sigmask(signal.SIG_BLOCK, held)
    try:
        if os.path.isdir(out):
            old = staging[:-len(f".tmp.{os.getpid()}")] + f".old.{os.getpid()}"
            os.rename(out, old)
        try:
            os.rename(staging, out)
        except OSError:
            if old:
                os.rename(old, out)
            raise
    finally:
        signal.pthread_sigmask(signal.SIG_SETMASK, mask)
    if old:
        shutil.rmtree(old, ignore_errors=True)


def histograms_of(ntuple, run, out_path):
    """The histograms of one run, made by lodex_ntuple in one pass."""
    p = subprocess.Popen([ntuple, run, "--histograms", out_path], stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                         text=True)
    try:
        stop_point("report-histograms")
        _, errors = p.communicate()
    except Stopped:
        # The export ends at once, and its temporary file goes with it.
        p.kill()
        p.wait()
        try:
            os.remove(f"{out_path}.tmp.{p.pid}")
        except OSError:
            pass
        raise
    if p.returncode != 0:
        raise ReportError(errors.strip() or f"{ntuple} {run} --histograms failed ({p.returncode})")
    return read_json(out_path, "histograms")


def site_of(summary, site_map=None, out=None):
    """The site in a few words; under a map, given the map, its vertical,
    least and greatest thickness."""
    p = summary.get("parameters", {})
    if p.get("SLANT_MAP"):
        if site_map is None:
            return f"slant-depth map {os.path.basename(str(p['SLANT_MAP']))}"
        name = shown_path(site_map["path"], out) if out else os.path.basename(site_map["path"])
        return f"slant-depth map {name}: {depths_of(site_map)}"
    depth, rho = p.get("DEPTH"), p.get("N_RHO")
    if depth is None:
        return "depth not recorded"
    if rho:
        return f"flat, {depth:g} m of rock ({depth * rho:.0f} m.w.e.)"
    return f"flat, {depth:g} m of rock"


def table_rock(stamp):
    """The rock's name and the N_Z, N_A, N_RHO (and, where recorded,
    N_LAMBDA) values of the stamp lodex_tables leaves beside its tables
    (lodex-tables.rock): the first comment line after the heading names the
    rock (its name before a colon), the N_ lines come before END."""
    description, values = "", {}
    for line in stamp.splitlines():
        line = line.strip()
        if line == "END":
            break
        if line.startswith("*"):
            text = line[1:].strip()
            if text and not description and not text.startswith("Rock of the physics tables"):
                description = text.split(":", 1)[0].strip()
            continue
        parts = line.split()
        if len(parts) == 2 and parts[0] in ("N_Z", "N_A", "N_RHO", "N_LAMBDA"):
            values[parts[0]] = parts[1]
    return description, values


def rock_of(summary):
    """The command file's rock beside the rock the tables were made for."""
    p = summary["parameters"]
    def number(v):
        try:
            return f"{float(v):.6g}"  # the stamp's values are single precision
        except (TypeError, ValueError):
            return str(v)

    mine = ", ".join(number(p.get(k, "?")) for k in ("N_Z", "N_A", "N_RHO", "N_LAMBDA"))
    stamp = (summary.get("tables") or {}).get("rock_stamp")
    if not stamp:
        return f"command file: {mine}; tables: no stamp beside them (taken as they are)"
    description, values = table_rock(stamp)
    keys = ("N_Z", "N_A", "N_RHO") + (("N_LAMBDA",) if "N_LAMBDA" in values else ())
    theirs = ", ".join(number(values.get(k, "?")) for k in keys) if values else "values not stated"
    text = f"command file: {mine}; tables: {description + ', ' if description else ''}{theirs}"
    # The run compares N_Z, N_A, N_RHO in single precision and N_LAMBDA with
    # the tables' radiation length within 1 %.
    differ = [k for k, v in values.items() if k in p
              and not math.isclose(float(v), float(p[k]), rel_tol=1e-2 if k == "N_LAMBDA" else 1e-6)]
    if differ:
        text += f" (differ in {', '.join(differ)}: the run used tables of another rock)"
    return text


def spectrum_of(summary, run=None, out=None):
    """The surface spectrum in a few words; a table's path relative to the
    report's folder out (given the run whose folder its name is relative
    to)."""
    p = summary.get("parameters", {})
    if p.get("SURFACE_TABLE"):
        table = str(p["SURFACE_TABLE"])
        if run is not None and out is not None:
            table = shown_path(table, out, os.path.dirname(run) or ".")
        return f"surface table {table}"
    if p.get("SURFACE_MODEL"):
        return (f"surface model {p['SURFACE_MODEL']}, CS_A {p.get('CS_A', '?')}, CS_GAMMA {p.get('CS_GAMMA', '?')}, "
                f"CS_RC {p.get('CS_RC', '?')}")
    return (f"model {p.get('MODEL', '?')}, CS_A {p.get('CS_A', '?')}, CS_GAMMA {p.get('CS_GAMMA', '?')}, "
            f"CS_RC {p.get('CS_RC', '?')}")


def draw_of(summary):
    p = summary.get("parameters", {})
    s = p.get("SAMPLING", 0)
    if s == 1 and p.get("sampling_density") == "map":
        return "SAMPLING 1 (importance-sampled, density from the map)"
    return "SAMPLING 1 (importance-sampled)" if s == 1 else f"SAMPLING {s} (plain)"


def labels_of(summaries, paths):
    """Legend labels from the summaries; the file name is added when two
    runs would otherwise read the same."""
    labels = [f"{site_of(s)}, SAMPLING {s.get('parameters', {}).get('SAMPLING', 0)}, "
              f"{s['events']['processed']:,} events" for s in summaries]
    if len(set(labels)) < len(labels):
        labels = [f"{l} ({os.path.basename(p)})" for l, p in zip(labels, paths)]
    return labels


def sky_sectors(h, x_bearing=DEFAULT_X_BEARING):
    """Mean intensity (1/(cm^2 s sr)) over each compass quarter the muons
    come from (N, E, S, W, each centred on its point), all zenith bins
    together, with its error."""
    sky = h["sky"]
    scale = h["flux_per_weight"] / h["events"] if h["events"] else 0.0
    az = sky["azimuth"]["edges"]
    cz = sky["cos_zenith"]["edges"]
    sums = {name: [0.0, 0.0, 0.0] for name in SECTORS}  # sum w, sum w^2, solid angle
    for ia in range(len(az) - 1):
        quarter = sums[sector_of(bearing_from(0.5 * (az[ia] + az[ia + 1]), x_bearing))]
        for ic in range(len(cz) - 1):
            quarter[2] += math.radians(az[ia + 1] - az[ia]) * (cz[ic + 1] - cz[ic])
            quarter[0] += sky["sum_w"][ic][ia]
            quarter[1] += sky["sum_w2"][ic][ia]
    return {name: (scale * sw / omega, scale * math.sqrt(sw2) / omega) if omega > 0 else (float("nan"),) * 2
            for name, (sw, sw2, omega) in sums.items()}


def sector_difference(sectors, a, b):
    (va, ea), (vb, eb) = sectors[a], sectors[b]
    e = math.hypot(ea, eb)
    return (va - vb) / e if e > 0 else float("nan")


def centres(edges, log):
    if log:
        return [math.sqrt(a * b) for a, b in zip(edges[:-1], edges[1:])]
    return [0.5 * (a + b) for a, b in zip(edges[:-1], edges[1:])]


def plot_histogram(plt, key, runs, labels, path, bearings=None):
    fig, ax = plt.subplots(figsize=(6.4, 4.4))
    h0 = None
    bearings = bearings or [DEFAULT_X_BEARING] * len(runs)
    for (h, _), label, bearing in zip(runs, labels, bearings):
        x = next(x for x in h["histograms"] if x["key"] == key)
        h0 = h0 or x
        log = x["x"]["scale"] == "log"
        c = centres(x["x"]["edges"], log)
        if key == "azimuth":  # the generator's azimuth the muons come from, as a compass bearing
            c = [bearing_from(a, bearing) for a in c]
        pts = [(xc, v, e) for xc, v, e in zip(c, x["value"], x["error"]) if v > 0]
        if pts:
            xs, vs, es = zip(*pts)
            ax.errorbar(xs, vs, yerr=es, fmt="o", ms=3, capsize=0, label=label)
    log = h0["x"]["scale"] == "log"
    if log:
        ax.set_xscale("log")
    if key != "azimuth":
        ax.set_yscale("log")
    unit = f" ({h0['x']['unit']})" if h0["x"]["unit"] else ""
    weight = "w" if h0["flux"] == "sphere" else "w·cz"
    name, title = h0["x"]["name"], h0["title"]
    if key == "azimuth":
        name = title = "compass bearing β the muons come from"
        ax.set_xlim(0.0, 360.0)
        ax.set_xticks([0, 45, 90, 135, 180, 225, 270, 315, 360],
                      ["N", "NE", "E", "SE", "S", "SW", "W", "NW", "N"])
    label_axes(ax, name + unit, f"{DENSITY_LABELS.get(key, key)}, {h0['unit']}",
               f"{title}\nweight {weight}: {h0['flux']} flux")
    save(plt, fig, path)


def label_axes(ax, xlabel, ylabel, title):
    ax.set_xlabel(xlabel)
    ax.set_ylabel(ylabel)
    ax.set_title(title, fontsize=9)
    ax.grid(alpha=0.3)
    if ax.get_legend_handles_labels()[0]:  # a run without muons draws nothing
        ax.legend(fontsize=7)


def save(plt, fig, path):
    fig.tight_layout()
    fig.savefig(path, dpi=90)
    plt.close(fig)


def sky_figure(plt, runs, labels, bearings=None):
    """The sky maps side by side, each a compass (north up, east right) in
    its run's frame: each run's label above its map, the figure's title above
    the labels, the colour bar right of the last map's "E"."""
    from matplotlib.colors import LogNorm
    n = len(runs)
    width = 5.0 * n + 2.0
    fig, axes = plt.subplots(1, n, figsize=(width, 5.8), subplot_kw={"projection": "polar"}, squeeze=False)
    # Room above the maps for two lines of run label and the title, and
    # right of them for the "+x" label and the colour bar (in inches).
    fig.subplots_adjust(left=0.5 / width, right=1.0 - 2.0 / width, top=0.78, bottom=0.05, wspace=0.35)
    values = [v for h, _ in runs for row in h["sky"]["value"] for v in row if v > 0]
    norm = LogNorm(vmin=min(values), vmax=max(values)) if values else None
    mesh = None
    bearings = bearings or [DEFAULT_X_BEARING] * n
    for ax, (h, _), label, bearing in zip(axes[0], runs, labels, bearings):
        theta, zenith, value = sky_grid(h)
        # rows of value go with increasing cos(zenith), i.e. decreasing zenith
        grid = [[v if v > 0 else float("nan") for v in row] for row in value]
        mesh = ax.pcolormesh(theta, zenith, grid, norm=norm, shading="flat", cmap="viridis")
        compass_axes(ax, bearing)
        ax.set_title("\n".join(textwrap.wrap(label, 40)), fontsize=8, pad=14)
    if mesh is not None:
        right = axes[0][-1].get_position()
        bar = fig.add_axes([1.0 - 1.3 / width, right.y0 + 0.1 * right.height, 0.18 / width, 0.8 * right.height])
        fig.colorbar(mesh, cax=bar, label="intensity, 1/(cm² s sr)  (weight w)")
    fig.suptitle("compass bearing the muons come from (north up, east right); radius: zenith angle", fontsize=9,
                 y=0.975)
    return fig


def plot_sky(plt, runs, labels, path, bearings=None):
    fig = sky_figure(plt, runs, labels, bearings)
    fig.savefig(path, dpi=90)
    plt.close(fig)


def plot_neutrons(plt, runs, labels, path):
    fig, axes = plt.subplots(1, 2, figsize=(10, 4.2))
    for ax, index in zip(axes, (0, 1)):
        p0 = None
        for (h, _), label in zip(runs, labels):
            p = h["profiles"][index]
            p0 = p0 or p
            c = centres(p["x"]["edges"], True)
            pts = [(x, m, e if e is not None else 0.0) for x, m, e in zip(c, p["mean"], p["error"]) if m is not None]
            if pts:
                xs, ms, es = zip(*pts)
                ax.errorbar(xs, ms, yerr=es, fmt="o", ms=3, capsize=0, label=label)
        ax.set_xscale("log")
        unit = f" ({p0['unit']})" if p0["unit"] else ""
        label_axes(ax, f"{p0['x']['name']} ({p0['x']['unit']})", f"weighted mean of {p0['column']}{unit}",
                   f"{p0['title']}\neach muon weighted by w")
    save(plt, fig, path)


def draw_figures(runs, labels, out, bearings):
    import matplotlib
    matplotlib.use("Agg")
    import matplotlib.pyplot as plt
    for key, name, _ in FIGURES:
        path = os.path.join(out, name)
        if key == "sky":
            plot_sky(plt, runs, labels, path, bearings)
        elif key == "neutrons":
            plot_neutrons(plt, runs, labels, path)
        else:
            plot_histogram(plt, key, runs, labels, path, bearings)


# The slant-depth map of a run under a mountain, and its pictures.

def read_slant_map(path):
    """The map at path: zenith angles and azimuths (degrees, increasing),
    thickness[i][j] in m.w.e. at (zenith[i], azimuth[j]), the compass
    bearing of the generator's +x and the thickness cap that lodex_overburden
    records in its comments (None when the map gives none), and those
    comments."""
    bearing, cap, header, points, comments = None, None, None, {}, []
    try:
        with open(path, encoding="utf-8-sig") as f:
            lines = list(f)
    except OSError as e:
        raise ReportError(f"cannot read the slant-depth map {path}: {e.strerror}")
    except UnicodeDecodeError as e:
        raise ReportError(f"slant-depth map {path}: not a text file ({e.reason})")
    for n, line in enumerate(lines, 1):
        text = line.strip()
        if not text:
            continue
        if text.startswith("#"):
            comments.append(text.lstrip("#").strip())
            m = re.search(r"x-bearing (-?[0-9]+(?:\.[0-9]*)?(?:[eE][-+]?[0-9]+)?)$", text)
            if m:
                bearing = float(m.group(1))
            m = re.match(r"#\s*max thickness ([0-9.eE+-]+) m\.w\.e\.", text)
            if m:
                cap = float(m.group(1))
            continue
        fields = text.split()
        if header is None:
            header = fields
            continue
        try:
            a, b, t = (float(x) for x in fields)
        except ValueError:
            raise ReportError(f"slant-depth map {path} line {n}: '{text}' is not three numbers")
        zenith = a if header[0] == "zenith_deg" else math.degrees(math.acos(max(-1.0, min(1.0, a))))
        points[(round(zenith, 9), b)] = t * (1000.0 if header[2] == "thickness_kmwe" else 1.0)
    if header is None or not points:
        raise ReportError(f"slant-depth map {path}: no grid points")
    zen = sorted({z for z, _ in points})
    azi = sorted({a for _, a in points})
    grid = [[points.get((z, a), float("nan")) for a in azi] for z in zen]
    return {"path": path, "zenith": zen, "azimuth": azi, "thickness": grid, "bearing": bearing, "cap": cap,
            "comments": comments}


def map_extremes(site_map, x_bearing):
    """The vertical thickness, and the least and greatest thickness with the
    compass bearing and zenith angle of each, in m.w.e."""
    cells = [(t, site_map["zenith"][i], site_map["azimuth"][j])
             for i, row in enumerate(site_map["thickness"]) for j, t in enumerate(row) if t == t]
    vertical = max((t for t, z, _ in cells if z == 0.0), default=float("nan"))
    least, most = min(cells), max(cells)
    where = lambda c: (c[0], bearing_from(c[2] + 180.0, x_bearing), c[1])
    return vertical, where(least), where(most)


def capped_count(site_map):
    cap = site_map["cap"]
    if cap is None:
        return 0
    return sum(1 for row in site_map["thickness"] for t in row if t >= cap)


def depths_of(site_map, x_bearing=None):
    """The map's vertical, least and greatest thickness in words."""
    vertical, least, most = map_extremes(site_map, DEFAULT_X_BEARING if x_bearing is None else x_bearing)
    text = f"vertical {vertical:,.1f} m.w.e.; slant thickness {least[0]:,.1f} to {most[0]:,.1f} m.w.e."
    if site_map["cap"] is not None and most[0] >= site_map["cap"]:
        text += f" (the cap, in {capped_count(site_map):,} of {sum(len(r) for r in site_map['thickness']):,} directions)"
    return text


def map_of(summary, run, given=None):
    """The slant-depth map the run used (its summary's SLANT_MAP, relative to
    the run's folder, or the file given), checked against the checksum the
    run recorded; None for a run without a map."""
    name = summary.get("parameters", {}).get("SLANT_MAP")
    if not name:
        return None
    path = given or os.path.join(os.path.dirname(run) or ".", str(name))
    try:
        with open(path, "rb") as f:
            digest = "sha256:" + hashlib.sha256(f.read()).hexdigest()
    except OSError as e:
        raise ReportError(f"slant-depth map of {run}: cannot read {path} ({e.strerror}); "
                          "give the map the run read with --map FILE")
    recorded = summary.get("tables", {}).get("slant_map")
    if recorded and digest != recorded:
        raise ReportError(f"slant-depth map {path}: its checksum {digest} is not the {recorded} that {run} read; "
                          "give the map the run read with --map FILE")
    site_map = read_slant_map(path)
    site_map["sha256"] = digest
    return site_map


def compass_axes(ax, bearing):
    """Polar axes whose angle is the generator's azimuth of the direction the
    muons come from (motion + 180 degrees) and which show it as a compass:
    north up, east right (+x towards the compass bearing given)."""
    # Compass bearing of arrival = bearing - angle, drawn clockwise from north.
    ax.set_theta_offset(math.radians(90.0 - bearing))
    ax.set_theta_direction(1)
    ticks = [(bearing - b) % 360.0 for b in (0, 90, 180, 270)]
    ax.set_xticks([math.radians(t) for t in ticks], list(SECTORS), fontsize=9)
    ax.set_ylim(0, 90)
    ax.set_yticks([30, 60, 90], ["30°", "60°", "90°"], fontsize=7)


def sky_grid(h):
    sky = h["sky"]
    theta = [math.radians(a) for a in sky["azimuth"]["edges"]]
    zenith = [math.degrees(math.acos(max(-1.0, min(1.0, c)))) for c in sky["cos_zenith"]["edges"]]
    return theta, zenith, sky["value"]


def cell_edges(centres, periodic):
    """Edges of the cells around grid points: half-way between neighbours;
    a periodic axis (azimuth) wraps round, the zenith starts at 0 and ends
    half a step beyond its last point (not beyond 90 degrees)."""
    mids = [0.5 * (a + b) for a, b in zip(centres[:-1], centres[1:])]
    if periodic:
        first = 0.5 * (centres[0] + centres[-1] - 360.0) if len(centres) > 1 else centres[0] - 180.0
        return [first] + mids + [first + 360.0]
    step = centres[-1] - centres[-2] if len(centres) > 1 else 1.0
    return [max(0.0, centres[0] - 0.5 * step)] + mids + [min(90.0, centres[-1] + 0.5 * step)]


def draw_thickness(fig, ax, site_map, bearing):
    """The map's thickness by the compass bearing the muons come from, on a
    logarithmic scale from the least thickness to the greatest below the
    cap; the directions at the cap in grey, air (0) in white, the
    laboratory's vertical marked at the centre."""
    import copy
    import matplotlib
    from matplotlib.colors import LogNorm
    from matplotlib.patches import Patch
    values = [t for row in site_map["thickness"] for t in row if t == t]
    cap = site_map["cap"]
    below = [t for t in values if t > 0 and (cap is None or t < cap)] or [t for t in values if t > 0] or [1.0]
    lo, hi = min(below), max(below)
    if hi <= lo:
        hi = lo * 1.01
    cmap = copy.copy(matplotlib.colormaps["cividis"])
    cmap.set_over("#c8c8c8")
    cmap.set_under("white")
    cmap.set_bad("white")  # LogNorm masks the zeros of air
    theta = [math.radians(a + 180.0) for a in cell_edges(site_map["azimuth"], True)]
    zenith = cell_edges(site_map["zenith"], False)
    mesh = ax.pcolormesh(theta, zenith, site_map["thickness"], norm=LogNorm(vmin=lo, vmax=hi), cmap=cmap,
                         shading="flat")
    compass_axes(ax, bearing)
    capped = capped_count(site_map)
    extend = ("both" if capped else "min") if min(values) <= 0 else ("max" if capped else "neither")
    bar = fig.colorbar(mesh, ax=ax, label="rock thickness, m.w.e. (logarithmic)", shrink=0.75, pad=0.12,
                       extend=extend)
    ticks = [m * 10.0 ** k for k in range(math.floor(math.log10(lo)), math.floor(math.log10(hi)) + 1)
             for m in (1, 1.5, 2, 3, 5, 7)]
    ticks = [t for t in ticks if lo <= t <= hi]
    if len(ticks) > 8:
        ticks = [t for t in ticks if f"{t:g}"[0] in "125"]
    bar.set_ticks([lo] + [t for t in ticks if lo * 1.08 < t < hi / 1.08] + [hi],
                  labels=[f"{t:,.0f}" for t in [lo] + [t for t in ticks if lo * 1.08 < t < hi / 1.08] + [hi]])
    bar.ax.minorticks_off()
    vertical, least, most = map_extremes(site_map, bearing)
    ax.plot([0.0], [0.0], marker="+", ms=16, mew=2.5, color="red", linestyle="none",
            label=f"laboratory's vertical: {vertical:,.1f} m.w.e.")
    handles = ax.get_legend_handles_labels()[0]
    if capped:
        handles.append(Patch(color="#c8c8c8", label=f"at the cap, {cap:,.0f} m.w.e. or more ({capped:,} directions)"))
    if min(values) <= 0:
        handles.append(Patch(facecolor="white", edgecolor="#888888", label="0: air only"))
    ax.legend(handles=handles, fontsize=7, loc="upper center", bbox_to_anchor=(0.5, -0.06), frameon=False)
    return vertical, least, most


def extremes_text(least, most):
    return (f"least {least[0]:,.1f} m.w.e. (from bearing {least[1]:.0f}°, zenith {least[2]:g}°); "
            f"greatest {most[0]:,.1f} m.w.e. (from bearing {most[1]:.0f}°, zenith {most[2]:g}°)")


def plot_map_alone(plt, site_map, bearing, name, path):
    """The picture of a map before any run."""
    fig, ax = plt.subplots(1, 1, figsize=(7.0, 7.2), subplot_kw={"projection": "polar"})
    _, least, most = draw_thickness(fig, ax, site_map, bearing)
    ax.set_title("\n".join(textwrap.wrap(f"slant-depth map {os.path.basename(name)}", 50)), fontsize=9, pad=18)
    fig.suptitle("rock thickness by the compass bearing the muons come from (north up, east right); "
                 "radius: zenith angle", fontsize=8.5)
    fig.text(0.5, 0.015, extremes_text(least, most), ha="center", fontsize=7.5)
    save_figure(plt, fig, path, (0, 0.03, 1, 0.95))


def plot_map(plt, site_map, h, label, bearing, path):
    """The map's thickness by the direction the muons come from beside the
    run's sky map, both as a compass."""
    from matplotlib.colors import LogNorm
    fig, axes = plt.subplots(1, 2, figsize=(11.0, 5.8), subplot_kw={"projection": "polar"})
    _, least, most = draw_thickness(fig, axes[0], site_map, bearing)
    axes[0].set_title("\n".join(textwrap.wrap(f"slant-depth map {os.path.basename(site_map['path'])}", 40)),
                      fontsize=8, pad=16)
    st, sz, sv = sky_grid(h)
    values = [v for row in sv for v in row if v > 0]
    grid = [[v if v > 0 else float("nan") for v in row] for row in sv]
    mesh = axes[1].pcolormesh(st, sz, grid, norm=LogNorm(vmin=min(values), vmax=max(values)) if values else None,
                              shading="flat", cmap="viridis")
    compass_axes(axes[1], bearing)
    fig.colorbar(mesh, ax=axes[1], label="intensity, 1/(cm² s sr)  (weight w)", shrink=0.75, pad=0.12)
    axes[1].set_title("\n".join(textwrap.wrap(f"muons at depth: {label}", 40)), fontsize=8, pad=16)
    fig.suptitle(f"compass bearing the muons come from, north up, east right (+x towards bearing {bearing:g}°); "
                 "radius: zenith angle", fontsize=9)
    fig.text(0.27, 0.015, extremes_text(least, most), ha="center", fontsize=7)
    save_figure(plt, fig, path, (0, 0.03, 1, 0.94))


def plot_ratio(plt, mapped, flat, labels, bearing, path):
    """The ratio of the sky maps of a run under a map and a flat run."""
    from matplotlib.colors import LogNorm
    (hm, lm), (hf, lf) = (mapped, labels[0]), (flat, labels[1])
    st, sz, vm = sky_grid(hm)
    _, _, vf = sky_grid(hf)
    ratio = [[a / b if a > 0 and b > 0 else float("nan") for a, b in zip(ra, rb)] for ra, rb in zip(vm, vf)]
    finite = [r for row in ratio for r in row if r == r]
    fig, ax = plt.subplots(1, 1, figsize=(6.4, 5.6), subplot_kw={"projection": "polar"})
    span = max(max(finite), 1.0 / min(finite)) if finite else 10.0
    mesh = ax.pcolormesh(st, sz, ratio, norm=LogNorm(vmin=1.0 / span, vmax=span), shading="flat", cmap="RdBu_r")
    compass_axes(ax, bearing)
    fig.colorbar(mesh, ax=ax, label="intensity ratio", shrink=0.75, pad=0.12)
    ax.set_title("\n".join(textwrap.wrap(f"{lm} / {lf}", 50)), fontsize=8, pad=16)
    fig.suptitle("ratio of the sky maps by the compass bearing the muons come from, north up, east right",
                 fontsize=9)
    save_figure(plt, fig, path, (0, 0, 1, 0.94))


def save_figure(plt, fig, path, rect):
    """Lays the figure out within rect (of the figure, room left for its
    titles and notes) and writes it."""
    fig.tight_layout(rect=rect)
    fig.savefig(path, dpi=90)
    plt.close(fig)


def pyplot():
    import matplotlib
    matplotlib.use("Agg")
    import matplotlib.pyplot as plt
    return plt


def map_figures(runs, labels, maps, bearings, out, shown):
    """Draws the map beside the sky map of the first run under a map, and the
    ratio of its sky map to that of the first flat run; returns the page's
    section (empty without a map).  shown: the map's path as the page gives
    it."""
    mapped = [k for k, m in enumerate(maps) if m is not None]
    if not mapped:
        return ""
    plt = pyplot()
    k = mapped[0]
    site_map = maps[k]
    plot_map(plt, site_map, runs[k][0], labels[k], bearings[k], os.path.join(out, "map.png"))
    items = [("map.png", f"The map beside the sky map of {labels[k]}")]
    flat = [j for j, m in enumerate(maps) if m is None]
    if flat:
        j = flat[0]
        plot_ratio(plt, runs[k][0], runs[j][0], [labels[k], labels[j]], bearings[k], os.path.join(out, "ratio.png"))
        items.append(("ratio.png", f"Sky map of {labels[k]} over that of {labels[j]}"))
    figures = "".join(f'<figure><img src="{name}" alt="{esc(title)}"><figcaption>{esc(title)}</figcaption></figure>'
                      for name, title in items)
    return (f"<h2>Slant-depth map</h2><p>{esc(shown)}: the rock thickness by the compass bearing the muons come "
            f"from (north up, east right; logarithmic scale, the directions at the cap in grey, the laboratory's "
            f"vertical marked +), beside the muons that arrive.  The map: {esc(depths_of(site_map, bearings[k]))}</p>"
            f"{figures}")


PAGE_STYLE = """<style>
body { font-family: sans-serif; margin: 1.5em; max-width: 110em; }
table { border-collapse: collapse; margin: 0.5em 0 1em; }
th, td { border: 1px solid #bbb; padding: 0.2em 0.5em; text-align: left; vertical-align: top; }
pre { background: #f4f4f4; padding: 0.5em; }
figure { display: inline-block; margin: 0.5em; vertical-align: top; }
img { max-width: 100%; }
.sectors td, .sectors th { white-space: nowrap; }
</style>"""


def map_page(site_map, shown, bearing, source, out):
    """The page of a map alone: its picture and what its header says."""
    plot_map_alone(pyplot(), site_map, bearing, shown, os.path.join(out, "map.png"))
    _, least, most = map_extremes(site_map, bearing)
    facts = [("map", shown), ("SHA-256", site_map["sha256"]), ("thickness", depths_of(site_map, bearing)),
             ("least and greatest", extremes_text(least, most)), ("directions", frame_text(bearing, source)),
             ("grid", f"{len(site_map['zenith'])} zenith angles ({site_map['zenith'][0]:g}° to "
                      f"{site_map['zenith'][-1]:g}°) × {len(site_map['azimuth'])} azimuths")]
    rows = "".join(f"<tr><th>{esc(k)}</th><td>{esc(v)}</td></tr>" for k, v in facts)
    header = esc("\n".join(site_map["comments"])) or "(no comment lines)"
    return f"""<!DOCTYPE html>
<html lang="en"><head><meta charset="utf-8"><title>lodex slant-depth map</title>
{PAGE_STYLE}</head><body>
<h1>lodex slant-depth map</h1>
<table>{rows}</table>
<figure><img src="map.png" alt="slant-depth map"><figcaption>The rock thickness by the compass bearing the muons
come from (north up, east right; radius: zenith angle from the vertical).  The scale is logarithmic from the least
thickness to the greatest below the cap; directions at the cap are grey, the laboratory's vertical is the red +
at the centre.  Muons come mostly through the dark (thin) directions.</figcaption></figure>
<h2>The map's header</h2>
<pre>{header}</pre>
</body></html>
"""


def esc(x):
    return html.escape(str(x))


def answer_cell(key, measured):
    # A value or error that cannot be estimated (no muon stored) is null in
    # the summary.
    v, e = measured["value"], measured["error"]
    text = with_error(v, e)
    return (f'<td class="answer" data-key="{key}" data-value="{v!r}" data-error="{e!r}">'
            f"{esc(text)} {esc(measured.get('unit', ''))}</td>")


def alpha_cell(estimates):
    # alpha_T with the remarks under it; a summary written before the
    # muons' coefficients were kept has none.
    alpha = estimates.get("alpha_T")
    if alpha is None:
        return '<td class="answer" data-key="alpha_T">not available (an older run summary)</td>'
    remarks = "".join(f"<br><small>{esc(r)}</small>" for r in estimates.get("alpha_T_remarks", []))
    return answer_cell("alpha_T", alpha)[:-len("</td>")] + remarks + "</td>"


def page(runs, paths, labels, extra="", maps=None, frames=None, out="."):
    """The page; maps: each run's map (None for a flat run); frames: each
    run's x-bearing and its source; out: the report's folder, to which the
    paths shown are relative."""
    cols = "".join(f"<th>{esc(l)}</th>" for l in labels)
    facts = []
    maps = maps or [None] * len(runs)
    frames = frames or [(DEFAULT_X_BEARING, "the default frame")] * len(runs)

    def row(name, values):
        facts.append(f"<tr><th>{esc(name)}</th>" + "".join(f"<td>{esc(v)}</td>" for v in values) + "</tr>")

    sums = [s for _, s in runs]
    row("ntuple", [shown_path(p, out) for p in paths])
    row("files read", [", ".join(os.path.basename(f) for f in h["files"]) for h, _ in runs])
    row("site", [site_of(s, m, out) for s, m in zip(sums, maps)])
    row("directions (compass bearing β the muons come from)", [frame_text(b, src) for b, src in frames])
    row("rock (Z, A, density g/cm³, radiation length g/cm²): the command file's; the tables'",
        [rock_of(s) for s in sums])
    row("surface spectrum", [spectrum_of(s, run, out) for s, run in zip(sums, paths)])
    row("draw", [draw_of(s) for s in sums])
    row("accepted cz above", [s["parameters"].get("VERTICAL", "?") for s in sums])
    row("events (processed of requested)",
        [f"{s['events']['processed']:,} of {s['events']['requested']:,}" for s in sums])
    row("rows", [f"{s['rows']:,}" for s in sums])
    row("seeds", [" ".join(str(x) for x in s.get("seeds", [])) for s in sums])
    row("status", [f"{s['status']} ({s['status_detail']})" for s in sums])
    row("merged from", [f"{len(s['inputs'])} runs" if s.get("inputs") else "single run" for s in sums])
    row("CPU time", [f"{s['cpu_seconds']:.1f} s" for s in sums])
    row("start, end (UTC)", [f"{s['start']} – {s['end']}" for s in sums])
    row("version", [f"{s['program']} {s['version']}" for s in sums])

    answers = []
    for key, name in (("flux_horizontal", "muon flux, horizontal surface"),
                      ("flux_sphere", "muon flux, sphere of unit cross-section"),
                      ("mean_energy", "mean energy at depth, weighted by the sphere flux (w)"),
                      ("mean_energy_horizontal", "mean energy at depth, weighted by the horizontal-surface flux (w·cz)")):
        answers.append(f"<tr><th>{esc(name)}</th>" + "".join(
            answer_cell(key, s["estimates"][key]) if s["estimates"].get(key) is not None
            else f'<td class="answer" data-key="{key}">not available (an older run summary)</td>' for s in sums)
            + "</tr>")
    answers.append("<tr><th>effective-temperature coefficient alpha_T</th>"
                   + "".join(alpha_cell(s["estimates"]) for s in sums) + "</tr>")
    blocks = "".join(f"<h3>{esc(l)}</h3><pre class=\"estimates\">{esc(h['estimate_block'] + h.get('alpha_t_block', ''))}"
                     "</pre>" for (h, _), l in zip(runs, labels))

    sector_rows = []
    for (h, _), l, (bearing, _) in zip(runs, labels, frames):
        sec = sky_sectors(h, bearing)
        cells = "".join(f"<td>{esc(with_error(*sec[n]))}</td>" for n in SECTORS)
        dns, dew = sector_difference(sec, "N", "S"), sector_difference(sec, "E", "W")
        sector_rows.append(f"<tr><th>{esc(l)}</th>{cells}<td>{dns:+.1f} σ</td><td>{dew:+.1f} σ</td></tr>")
    sector_head = "".join(f"<th>from {n}</th>" for n in SECTORS)

    # The table of each run's surface-spectrum variants, as the run printed it.
    variants = "".join(f"<h3>{esc(l)}</h3><pre class=\"variants\">"
                       f"{esc(h['variant_table'] + h.get('variant_alpha_table', ''))}</pre>"
                       for (h, _), l in zip(runs, labels) if h.get("variant_table"))
    variants = f"<h2>Surface-spectrum variants</h2>{variants}" if variants else ""

    figures = "".join(f'<figure><img src="{name}" alt="{esc(title)}"><figcaption>{esc(title)}</figcaption></figure>'
                      for _, name, title in FIGURES)
    return f"""<!DOCTYPE html>
<html lang="en"><head><meta charset="utf-8"><title>lodex run report</title>
{PAGE_STYLE}</head><body>
<h1>lodex run report</h1>
<p>Directions on this page: the compass bearing β the muons come from, clockwise from true north; the pictures
have north up and east right, the zenith angle as the radius.  The row "directions" gives, per run, the bearing of
the generator's +x and where it comes from.  Errors: one standard deviation, statistical, to two significant
digits, the value to the same decimal.  Paths are relative to this page's folder.</p>
<h2>Runs</h2>
<table><tr><th></th>{cols}</tr>{''.join(facts)}</table>
<h2>Answers</h2>
<p>One standard deviation, statistical.  The mean energy is given in both weightings: by the flux through a
sphere of unit cross-section (weight w, as the run's "Estimated mean energy" line) and by the flux through a
horizontal surface (w·cz, what a flat detector in the laboratory sees).</p>
<table><tr><th></th>{cols}</tr>{''.join(answers)}</table>
{blocks}
{variants}
<h2>Distributions at depth</h2>
<p>Error bars: ±1σ from the sum of the squared weights in each bin.  Weight w: the flux through a sphere of
unit cross-section (per steradian, the intensity); weight w·cz: the flux through a horizontal surface.
The rows hold the final direction only, not the direction at the surface: the end point's distance from
the straight line through the entry point along the final direction is, for a deflected muon, about the
deflection angle times the path (hundreds of metres below a GeV), not a lateral displacement from the surface
direction; beside it, the angle between the final direction and the line from the entry point to the end
point.  Energies are total energies (the muon mass included).  The delay is the time of flight less |pos|/c (below about 10⁻³ ns it is the
rounding of the stored single-precision time).</p>
{figures}
<h2>Sky sectors</h2>
<p>Mean intensity (1/(cm² s sr), weight w) over each quarter of compass bearing the muons come from (each
centred on its point), all zenith angles together, and the difference of opposite quarters in standard
deviations.</p>
<table class="sectors"><tr><th></th>{sector_head}<th>N − S</th><th>E − W</th></tr>{''.join(sector_rows)}</table>
{extra}
</body></html>
"""


def tool_version(program, name):
    """NAME and the version of the build it belongs to, as PROGRAM --version
    of the same build says it ("lodex_ntuple VERSION")."""
    try:
        said = subprocess.run([program, "--version"], capture_output=True, text=True, timeout=60).stdout.split()
    except OSError:
        said = []
    return f"{name} {said[-1] if said else 'unknown'}"


def main(argv, ntuple):
    if argv == ["--version"]:
        print(tool_version(ntuple, "lodex_report"))
        return 0
    ap = argparse.ArgumentParser(prog="lodex_report",
                                 description="One HTML page with the facts, answers and distributions at depth "
                                             "of lodex_cosmic runs; given only --map, the picture of a "
                                             "slant-depth map before any run.")
    ap.add_argument("runs", nargs="*", metavar="RUN.hbook", help="ntuple files, each with its summary RUN.hbook.json")
    ap.add_argument("--output", required=True, metavar="DIR",
                    help="folder of index.html and the figures (made beside it, then put in its place whole)")
    ap.add_argument("--map", action="append", default=[], metavar="FILE",
                    help="the slant-depth map of a run under a mountain, where its summary's SLANT_MAP path does "
                         "not lead to it (once per such run, in their order); without runs, the map to picture")
    ap.add_argument("--x-bearing", type=float, metavar="B",
                    help="compass bearing of the generator's +x for runs and maps whose map header gives none "
                         f"(default {DEFAULT_X_BEARING:g}: +x east, +y north)")
    args = ap.parse_args(argv)
    if not args.runs and len(args.map) != 1:
        ap.error("give the runs to report, or one --map FILE to picture the map alone")
    if args.x_bearing is not None and not math.isfinite(args.x_bearing):
        ap.error(f"--x-bearing {args.x_bearing}: not a finite number of degrees")
    stop_on_signals()
    staging = staging_folder(args.output)
    try:
        check_outputs(args.runs, args.map, args.output)
        os.mkdir(staging)
        if not args.runs:
            site_map = read_slant_map(args.map[0])
            with open(args.map[0], "rb") as f:
                site_map["sha256"] = "sha256:" + hashlib.sha256(f.read()).hexdigest()
            bearing, source = frame_of(site_map, args.x_bearing)
            text = map_page(site_map, shown_path(args.map[0], args.output), bearing, source, staging)
        else:
            text = run_page(args, ntuple, staging)
        index = os.path.join(staging, "index.html")
        with open(index, "w", encoding="utf-8") as f:
            f.write(text)
        stop_point("report-index")
        swap_in(staging, args.output)
    except Stopped as e:
        shutil.rmtree(staging, ignore_errors=True)
        print(f"lodex_report: interrupted by {e}; no index.html written", file=sys.stderr)
        return 128 + e.signum
    except (ReportError, OSError) as e:
        shutil.rmtree(staging, ignore_errors=True)
        print(f"lodex_report: {e}", file=sys.stderr)
        return 1
    print(os.path.abspath(os.path.join(args.output, "index.html")))
    return 0


def run_page(args, ntuple, staging):
    """Draws the runs' figures into staging and returns their page."""
    runs = []
    for k, run in enumerate(args.runs, 1):
        h = histograms_of(ntuple, run, os.path.join(staging, f"run-{k}.histograms.json"))
        runs.append((h, read_json(run + ".json", "run summary")))
    given = list(args.map)
    maps = [map_of(s, run, given.pop(0) if given and s.get("parameters", {}).get("SLANT_MAP") else None)
            for (_, s), run in zip(runs, args.runs)]
    frames = [frame_of(m, args.x_bearing) for m in maps]
    bearings = [b for b, _ in frames]
    labels = labels_of([s for _, s in runs], args.runs)
    draw_figures(runs, labels, staging, bearings)
    shown = next((shown_path(m["path"], args.output) for m in maps if m is not None), "")
    extra = map_figures(runs, labels, maps, bearings, staging, shown)
    return page(runs, args.runs, labels, extra, maps, frames, args.output)
