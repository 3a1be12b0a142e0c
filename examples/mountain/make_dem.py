#!/usr/bin/env python3
"""Writes the synthetic elevation model of the mountain example as a GeoTIFF.

A plain at 1000 m with a mountain rising 1.5 km above it (a main summit and a
lower shoulder to its north-east), on a grid of 30 km x 30 km with 100 m cells
in UTM zone 32N (EPSG:32632), centred on latitude 46.5 N, longitude 7.0 E,
2 degrees west of the zone's central meridian (9 E), where grid north and
true north are 1.45 degrees apart.  The laboratory of the example lies under
the summit at about the level of the plain.

    python3 make_dem.py mountain.tif

Needs Debian's python3-gdal and python3-numpy.
"""
import sys

import numpy as np
from osgeo import gdal, osr

LAT, LON = 46.5, 7.0        # the laboratory, degrees (WGS 84)
CELL = 100.0                # m
HALF = 15000.0              # half the model's side, m
PLAIN = 1000.0              # m
EPSG = 32632                # UTM zone 32N


def write_dem(path, surface):
    """Writes the model of heights surface(x, y) (m; x east and y north of
    the laboratory, m) on the grid of this example as a GeoTIFF; returns the
    number of nodes along a side."""
    gdal.UseExceptions()
    utm = osr.SpatialReference()
    utm.ImportFromEPSG(EPSG)
    wgs = osr.SpatialReference()
    wgs.ImportFromEPSG(4326)
    for srs in (utm, wgs):
        # (lon, lat) and (easting, northing), whatever the authority's order.
        srs.SetAxisMappingStrategy(osr.OAMS_TRADITIONAL_GIS_ORDER)
    x0, y0, _ = osr.CoordinateTransformation(wgs, utm).TransformPoint(LON, LAT)
    n = int(round(2 * HALF / CELL)) + 1
    # Node (i, j) at the centre of pixel (i, j): x0 - HALF + i CELL, y0 + HALF - j CELL.
    x = (np.arange(n) * CELL - HALF)[None, :]
    y = (HALF - np.arange(n) * CELL)[:, None]
    height = np.broadcast_to(surface(x, y), (n, n))
    drv = gdal.GetDriverByName("GTiff")
    ds = drv.Create(path, n, n, 1, gdal.GDT_Float32, options=["COMPRESS=DEFLATE", "PREDICTOR=3", "ZLEVEL=9"])
    ds.SetGeoTransform((x0 - HALF - CELL / 2, CELL, 0.0, y0 + HALF + CELL / 2, 0.0, -CELL))
    ds.SetProjection(utm.ExportToWkt())
    band = ds.GetRasterBand(1)
    band.SetUnitType("m")
    band.WriteArray(height.astype(np.float32))
    ds.FlushCache()
    ds = None
    return n


def mountain(x, y):
    summit = 1500.0 * np.exp(-(x ** 2 + y ** 2) / (2 * 2500.0 ** 2))
    shoulder = 700.0 * np.exp(-((x - 2500.0) ** 2 + (y - 3000.0) ** 2) / (2 * 1800.0 ** 2))
    return PLAIN + np.maximum(summit, shoulder)


def main(argv):
    if len(argv) != 2:
        print(__doc__.strip().splitlines()[0], file=sys.stderr)
        print("usage: make_dem.py OUTPUT.tif", file=sys.stderr)
        return 2
    n = write_dem(argv[1], mountain)
    print(f"{argv[1]}: {n} x {n} nodes of {CELL:g} m in EPSG:{EPSG}, summit {PLAIN + 1500:g} m "
          f"over the plain at {PLAIN:g} m, centred on {LAT} N {LON} E")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
