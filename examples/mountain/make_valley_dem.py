#!/usr/bin/env python3
"""Writes the synthetic elevation model of a massif with a valley on one side.

A massif whose top lies 1.4 km above the laboratory (at 2400 m) ends 300 m
west of it in a flank that falls to a valley floor at 900 m, 100 m below the
laboratory's level, 1.8 km to the west; the valley runs north-south.  Lines
towards the west near the horizon cross the flank (thin in equivalent
vertical depth, about 3.5 km.w.e. of slant rock), every other direction
crosses the massif (thick towards the horizon, up to the cap).  The grid
and the writer are those of make_dem.py beside it: 30 km x 30 km of 100 m
cells in UTM zone 32N (EPSG:32632), centred on latitude 46.5 N, longitude
7.0 E.  The laboratory lies at 1000 m altitude under the centre:

    python3 make_valley_dem.py valley.tif
    lodex_overburden valley.tif --lab 46.5 7.0 --altitude 1000 --density 2.65 --output valley.map

Needs Debian's python3-gdal and python3-numpy.
"""
import sys

import numpy as np

sys.dont_write_bytecode = True  # no cache folder beside the example
from make_dem import CELL, EPSG, LAT, LON, write_dem  # noqa: E402

TOP = 2400.0                # the massif, m
FLOOR = 900.0               # the valley floor, m
FLANK = (-1800.0, -300.0)   # the flank's foot and top, m east of the laboratory


def massif(x, y):
    # A smooth step from the valley floor to the massif across the flank.
    t = np.clip((x - FLANK[0]) / (FLANK[1] - FLANK[0]), 0.0, 1.0)
    return FLOOR + (TOP - FLOOR) * t * t * (3.0 - 2.0 * t) + 0.0 * y


def main(argv):
    if len(argv) != 2:
        print(__doc__.strip().splitlines()[0], file=sys.stderr)
        print("usage: make_valley_dem.py OUTPUT.tif", file=sys.stderr)
        return 2
    n = write_dem(argv[1], massif)
    print(f"{argv[1]}: {n} x {n} nodes of {CELL:g} m in EPSG:{EPSG}, massif at {TOP:g} m, valley floor "
          f"at {FLOOR:g} m from {-FLANK[0]:g} m west, centred on {LAT} N {LON} E")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
