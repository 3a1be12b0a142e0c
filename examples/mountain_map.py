#!/usr/bin/env python3
"""Writes the slant-depth map of a synthetic mountain site (SLANT_MAP).

    python3 mountain_map.py mountain.map [--plain 1000] [--hill 3000]
                            [--offset 1500] [--width 800]

The laboratory lies under a plain covered by PLAIN m.w.e. of rock, with a
smooth (Gaussian) hill of height HILL and width WIDTH whose top is OFFSET
east of the laboratory (+x); all lengths in m.w.e. (metres of rock times its
density).  For each direction the script follows the line from the
laboratory back towards the sky until it leaves the rock; its length is the
thickness.  Muons arriving from the east (moving west, azimuth 180 degrees
in the generator's frame) cross the hill; those from the west see about the
plain alone.  Grid: cos(theta) 0.05 to 1 by 0.05, azimuth 0 to 350 degrees
by 10.
"""
import argparse
import math


def surface(x, y, a):
    r2 = (x - a.offset) ** 2 + y ** 2
    return a.plain + a.hill * math.exp(-r2 / (2.0 * a.width ** 2))


def thickness(c, phi_deg, a):
    """Rock crossed by a muon of direction cosine c moving towards azimuth phi."""
    s_theta = math.sqrt(max(0.0, 1.0 - c * c))
    phi = math.radians(phi_deg)
    # Back along the muon's path: towards -(cx, cy) horizontally, up by c.
    ux, uy = -s_theta * math.cos(phi), -s_theta * math.sin(phi)
    def above(s):  # > 0 once the point is above the ground
        return s * c - surface(s * ux, s * uy, a)
    top = (a.plain + a.hill) / c
    step = top / 4000.0
    s = 0.0
    while above(s + step) < 0.0:
        s += step
    lo, hi = s, s + step
    for _ in range(60):
        mid = 0.5 * (lo + hi)
        if above(mid) < 0.0:
            lo = mid
        else:
            hi = mid
    return 0.5 * (lo + hi)


def main():
    p = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    p.add_argument("output")
    p.add_argument("--plain", type=float, default=1000.0)
    p.add_argument("--hill", type=float, default=3000.0)
    p.add_argument("--offset", type=float, default=1500.0)
    p.add_argument("--width", type=float, default=800.0)
    a = p.parse_args()
    with open(a.output, "w") as out:
        out.write("# Synthetic mountain site: plain %g m.w.e., Gaussian hill %g m.w.e. high and %g wide,\n"
                  "# its top %g m.w.e. east (+x) of the laboratory.  Azimuth: the muon's direction of\n"
                  "# motion in the generator's frame (the rock it crossed lies at azimuth + 180).\n"
                  % (a.plain, a.hill, a.width, a.offset))
        out.write("cos_zenith azimuth_deg thickness_mwe\n")
        for k in range(1, 21):
            c = k / 20.0
            for phi in range(0, 360, 10):
                out.write("%.2f %d %.2f\n" % (c, phi, thickness(c, phi, a)))


if __name__ == "__main__":
    main()
