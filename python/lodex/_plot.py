"""Drawing a slant-depth map with matplotlib, as lodex_report shows it: a
compass of the directions the muons come from (north up, east right), the
radius the zenith angle, the colour the rock thickness."""

import math


def _compass(ax, bearing):
    """Polar axes whose angle is the generator's azimuth of the direction the
    muons come from (motion + 180 degrees), shown as a compass: north up,
    east right, +x towards the compass bearing given."""
    ax.set_theta_offset(math.radians(90.0 - bearing))
    ax.set_theta_direction(1)
    ticks = [(bearing - b) % 360.0 for b in (0, 90, 180, 270)]
    ax.set_xticks([math.radians(t) for t in ticks], ["from N", "from E", "from S", "from W"], fontsize=8)
    ax.set_ylim(0, 90)
    ax.set_yticks([30, 60, 90], ["30°", "60°", "90°"], fontsize=7)


def plot_slant_map(self, ax=None):
    """Draws the map on polar axes ax (new axes of a new figure when None) and
    returns the axes.  The colour runs from the thinnest rock of the map to
    the thickest below the cap of lodex_overburden's lines to the sky; the
    directions at the cap, whose rock is thicker still and lets next to no
    muon through, take the colour beyond the scale's end."""
    import numpy as np
    import matplotlib.pyplot as plt
    from matplotlib.colors import LogNorm, Normalize

    if ax is None:
        _, ax = plt.subplots(figsize=(6.4, 5.6), subplot_kw={"projection": "polar"})
    bearing = self.x_bearing if self.x_bearing is not None else 90.0
    thickness = np.asarray(self.thickness)
    zenith = np.asarray(self.zenith)
    order = np.argsort(zenith)
    theta = np.radians(np.asarray(self.azimuth) + 180.0)
    capped = self.max_thickness is not None and thickness.max() >= self.max_thickness
    below = thickness[thickness < self.max_thickness] if capped else thickness.ravel()
    low = float(below.min()) if below.size else float(thickness.min())
    high = float(below.max()) if below.size else float(thickness.max())
    if high <= low:
        high = low + 1.0
    norm = LogNorm(vmin=low, vmax=high) if low > 0 and high / low > 10.0 else Normalize(vmin=low, vmax=high)
    cmap = plt.get_cmap("cividis").copy()
    cmap.set_over("black")
    mesh = ax.pcolormesh(theta, zenith[order], thickness[order], shading="nearest", cmap=cmap, norm=norm)
    _compass(ax, bearing)
    label = "rock thickness, m.w.e."
    if capped:
        label += f" (black: at the cap, {self.max_thickness:g} or more)"
    ax.figure.colorbar(mesh, ax=ax, label=label, shrink=0.75, pad=0.12, extend="max" if capped else "neither")
    frame = f"+x towards bearing {bearing:g}°" if self.x_bearing is not None else "+x taken as east"
    ax.set_title(f"{self.path}\ndirection the muons come from ({frame}); radius: zenith angle", fontsize=8, pad=16)
    return ax
