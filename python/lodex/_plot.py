"""Drawing a slant-depth map with matplotlib as lodex_report draws it: a
compass of the directions the muons come from (north up, east right), the
radius the zenith angle, the colour the rock thickness on a logarithmic
scale from the least thickness to the greatest below the cap."""

import math
import os
import textwrap

# The colours of the cells off the scale: at the cap, and air.
CAPPED_COLOUR = "#c8c8c8"
AIR_COLOUR = "white"


def _compass(ax, bearing):
    """Polar axes whose angle is the generator's azimuth of the direction the
    muons come from (motion + 180 degrees), shown as a compass: north up,
    east right, +x towards the compass bearing given."""
    ax.set_theta_offset(math.radians(90.0 - bearing))
    ax.set_theta_direction(1)
    ticks = [(bearing - b) % 360.0 for b in (0, 90, 180, 270)]
    ax.set_xticks([math.radians(t) for t in ticks], ["N", "E", "S", "W"], fontsize=9)
    ax.set_ylim(0, 90)
    ax.set_yticks([30, 60, 90], ["30°", "60°", "90°"], fontsize=7)


def _cell_edges(centres, periodic):
    """Edges of the cells around grid points, half-way between neighbours:
    the azimuth wraps round; the zenith starts at 0, so the vertical's cells
    close at the centre, and ends half a step beyond its last point (not
    beyond 90 degrees)."""
    import numpy as np
    centres = np.asarray(centres, dtype=float)
    mids = 0.5 * (centres[:-1] + centres[1:])
    if periodic:
        first = 0.5 * (centres[0] + centres[-1] - 360.0) if len(centres) > 1 else centres[0] - 180.0
        return np.concatenate([[first], mids, [first + 360.0]])
    step = centres[-1] - centres[-2] if len(centres) > 1 else 1.0
    return np.concatenate([[max(0.0, centres[0] - 0.5 * step)], mids, [min(90.0, centres[-1] + 0.5 * step)]])


def _bearing_from(azimuth, bearing):
    """The compass bearing a muon moving at the generator's azimuth comes
    from, with +x towards the compass bearing given."""
    return (bearing - (azimuth + 180.0)) % 360.0


def map_extremes(self, bearing):
    """The vertical thickness, and the least and the greatest thickness each
    with the compass bearing and zenith angle it lies at (m.w.e., degrees);
    of equal thicknesses the one nearest the vertical, then of the least
    azimuth, is the least, the other way round the greatest."""
    import numpy as np
    zenith, azimuth = np.meshgrid(np.asarray(self.zenith), np.asarray(self.azimuth), indexing="ij")
    t, z, a = (np.ravel(v) for v in (np.asarray(self.thickness), zenith, azimuth))
    order = np.lexsort((a, z, t))
    vertical = float(t[z == 0.0].max())
    where = lambda k: (float(t[k]), _bearing_from(float(a[k]), bearing), float(z[k]))
    return vertical, where(order[0]), where(order[-1])


def extremes_text(least, most):
    return (f"least {least[0]:,.1f} m.w.e. (from bearing {least[1]:.0f}°, zenith {least[2]:g}°); "
            f"greatest {most[0]:,.1f} m.w.e. (from bearing {most[1]:.0f}°, zenith {most[2]:g}°)")


def _scale_ticks(low, high):
    """The colour bar's ticks: its ends, and the round numbers between."""
    ticks = [m * 10.0 ** k for k in range(math.floor(math.log10(low)), math.floor(math.log10(high)) + 1)
             for m in (1, 1.5, 2, 3, 5, 7)]
    ticks = [t for t in ticks if low <= t <= high]
    if len(ticks) > 8:
        ticks = [t for t in ticks if f"{t:g}"[0] in "125"]
    return [low] + [t for t in ticks if low * 1.08 < t < high / 1.08] + [high]


def plot_slant_map(self, ax=None):
    """Draws the map on polar axes ax (new axes of a new figure when None) and
    returns the axes.  The colour runs on a logarithmic scale from the least
    thickness of the map to the greatest below the cap of lodex_overburden's
    lines to the sky; the directions at the cap (whose rock is thicker still
    and lets next to no muon through) are grey, air (0) white; a red + marks
    the laboratory's vertical, and the least and greatest thickness are
    written under the map."""
    import numpy as np
    import matplotlib
    import matplotlib.pyplot as plt
    from matplotlib.colors import LogNorm
    from matplotlib.patches import Patch

    own = ax is None
    if own:
        fig, ax = plt.subplots(figsize=(7.0, 7.2), subplot_kw={"projection": "polar"})
    bearing = self.x_bearing if self.x_bearing is not None else 90.0
    # Rows by increasing zenith angle, from the vertical outwards.
    order = np.argsort(np.asarray(self.zenith))
    zenith = np.asarray(self.zenith)[order]
    thickness = np.asarray(self.thickness)[order]
    cap = self.max_thickness
    values = thickness[np.isfinite(thickness)]
    below = values[(values > 0) & (values < cap)] if cap is not None else values[values > 0]
    if below.size == 0:
        below = values[values > 0] if (values > 0).any() else np.array([1.0])
    low, high = float(below.min()), float(below.max())
    if high <= low:
        high = low * 1.01
    cmap = matplotlib.colormaps["cividis"].copy()
    cmap.set_over(CAPPED_COLOUR)
    cmap.set_under(AIR_COLOUR)
    cmap.set_bad(AIR_COLOUR)  # the logarithmic scale masks the zeros of air
    theta = np.radians(_cell_edges(self.azimuth, True) + 180.0)
    ax.grid(False)  # the mesh covers the grid of the axes
    mesh = ax.pcolormesh(theta, _cell_edges(zenith, False), thickness, norm=LogNorm(vmin=low, vmax=high),
                         cmap=cmap, shading="flat")
    _compass(ax, bearing)
    capped = int((values >= cap).sum()) if cap is not None else 0
    air = bool((values <= 0).any())
    extend = ("both" if capped else "min") if air else ("max" if capped else "neither")
    bar = ax.figure.colorbar(mesh, ax=ax, label="rock thickness, m.w.e. (logarithmic)", shrink=0.75, pad=0.12,
                             extend=extend)
    ticks = _scale_ticks(low, high)
    bar.set_ticks(ticks, labels=[f"{t:,.0f}" for t in ticks])
    bar.ax.minorticks_off()

    vertical, least, most = map_extremes(self, bearing)
    ax.plot([0.0], [0.0], marker="+", ms=16, mew=2.5, color="red", linestyle="none",
            label=f"laboratory's vertical: {vertical:,.1f} m.w.e.")
    handles = ax.get_legend_handles_labels()[0]
    if capped:
        handles.append(Patch(color=CAPPED_COLOUR,
                             label=f"at the cap, {cap:,.0f} m.w.e. or more ({capped:,} directions)"))
    if air:
        handles.append(Patch(facecolor=AIR_COLOUR, edgecolor="#888888", label="0: air only"))
    legend = ax.legend(handles=handles, fontsize=7, loc="upper center", bbox_to_anchor=(0.5, -0.06), frameon=False)
    ax.annotate(extremes_text(least, most), xy=(0.5, 0.0), xycoords=legend, xytext=(0, -6),
                textcoords="offset points", ha="center", va="top", fontsize=7.5)
    name = os.path.basename(self.path)
    ax.set_title("\n".join(textwrap.wrap(f"slant-depth map {name}", 50)), fontsize=9, pad=18)
    if own:
        frame = "" if self.x_bearing is not None else "; +x taken as east, the map records no x-bearing"
        fig.suptitle("\n".join(textwrap.wrap("rock thickness by the compass bearing the muons come from (north up, "
                                              f"east right{frame}); radius: zenith angle", 110)), fontsize=8.5)
        fig.tight_layout(rect=(0, 0.03, 1, 0.95))
    return ax
