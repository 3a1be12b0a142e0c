"""The report of a run under a slant-depth map made by lodex_overburden from
an elevation model that the test writes with Debian's python3-gdal: a slope
rising to the east over the laboratory, against a flat run.

MountainMap  the sector table shows the muons from the east (+x) fewer by
             more than 5 sigma; the map's picture and the ratio of the sky
             maps are on the page; the map is found from the run's summary
             and checked against the checksum the run recorded (or given by
             --map).
"""

import os
import re
import shutil
import subprocess
import tempfile
import unittest

import numpy as np
from osgeo import gdal, osr

TABLES = os.environ.get("LODEX_TABLES", "")
COSMIC = os.environ.get("LODEX_COSMIC", "")
REPORT = os.environ.get("LODEX_REPORT", "")
OVERBURDEN = os.environ.get("LODEX_OVERBURDEN", "")

ROCK = ("N_Z 11\nN_A 22\nN_RHO 2.65\nN_LAMBDA 26.54\nMODEL 0\nCS_A 1.0\nCS_GAMMA 2.7\nCS_RC 0.0\n"
        "VERTICAL 0.0\nEVENTS 5000\nSAMPLING 1\n")


def write_slope(path):
    """A slope rising 0.3 m per m towards the east (UTM zone 32N, 50 m
    cells, 8 km across) through 1000 m at 46.5 N, 7.0 E."""
    gdal.UseExceptions()
    utm, wgs = osr.SpatialReference(), osr.SpatialReference()
    utm.ImportFromEPSG(32632)
    wgs.ImportFromEPSG(4326)
    for s in (utm, wgs):
        s.SetAxisMappingStrategy(osr.OAMS_TRADITIONAL_GIS_ORDER)
    cx, cy, _ = osr.CoordinateTransformation(wgs, utm).TransformPoint(7.0, 46.5)
    n, cell = 161, 50.0
    x = (np.arange(n) - (n - 1) / 2) * cell
    z = np.repeat((1000.0 + 0.3 * x)[None, :], n, axis=0)
    ds = gdal.GetDriverByName("GTiff").Create(path, n, n, 1, gdal.GDT_Float64)
    ds.SetGeoTransform((cx - (n - 1) / 2 * cell - cell / 2, cell, 0, cy + (n - 1) / 2 * cell + cell / 2, 0, -cell))
    ds.SetProjection(utm.ExportToWkt())
    ds.GetRasterBand(1).WriteArray(z)
    ds = None


class MountainMap(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.work = tempfile.mkdtemp(prefix="lodex-report-map-test-")
        run = lambda args, **kw: subprocess.run(args, cwd=cls.work, capture_output=True, text=True, check=True, **kw)
        run([TABLES, "--standard-rock", "--output-dir", cls.work])
        write_slope(os.path.join(cls.work, "slope.tif"))
        run([OVERBURDEN, "slope.tif", "--lab", "46.5", "7.0", "--depth", "100", "--density", "2.65", "--lowest-cos", "0.35",
             "--output", "slope.map"])
        for extra in ("SLANT_MAP slope.map\nISEED 5\nOUTPUT slope.hbook\n", "DEPTH 100\nISEED 6\nOUTPUT flat.hbook\n"):
            with open(os.path.join(cls.work, "lodex.cmd"), "w") as f:
                f.write(ROCK + extra)
            run([COSMIC])
        cls.runs = [os.path.join(cls.work, n) for n in ("slope.hbook", "flat.hbook")]
        cls.out = os.path.join(cls.work, "report")
        p = subprocess.run([REPORT, *cls.runs, "--output", cls.out], capture_output=True, text=True)
        if p.returncode != 0:
            raise AssertionError(f"lodex_report failed ({p.returncode}): {p.stderr}")
        with open(os.path.join(cls.out, "index.html"), encoding="utf-8") as f:
            cls.page = f.read()

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.work, ignore_errors=True)

    def test_sector_table_shows_the_east_darker(self):
        table = self.page[self.page.index("<h2>Sky sectors</h2>"):]
        rows = re.findall(r"<tr><th>[^<]*</th>(?:<td>[^<]*</td>){4}<td>([+-][0-9.]+) σ</td><td>([+-][0-9.]+) σ</td>",
                          table)
        self.assertEqual(len(rows), 2, table[:2000])
        (north_minus_south, east_minus_west), flat = [tuple(map(float, r)) for r in rows]
        self.assertLess(east_minus_west, -5.0)        # the slope: fewer muons from the east
        self.assertLess(abs(north_minus_south), 4.0)  # which it leaves alike north and south
        self.assertLess(max(map(abs, flat)), 4.0)     # flat ground: none

    def test_map_and_ratio_pictures_are_on_the_page(self):
        for name in ("map.png", "ratio.png"):
            with self.subTest(name=name):
                self.assertIn(f'<img src="{name}"', self.page)
                self.assertGreater(os.path.getsize(os.path.join(self.out, name)), 10000)
        self.assertIn("<h2>Slant-depth map</h2>", self.page)

    def test_map_is_checked_against_the_runs_checksum(self):
        moved = os.path.join(self.work, "moved.map")
        shutil.copy(os.path.join(self.work, "slope.map"), moved)
        with open(os.path.join(self.work, "slope.map"), "a") as f:
            f.write("# edited after the run\n")
        try:
            out = os.path.join(self.work, "report-edited")
            p = subprocess.run([REPORT, self.runs[0], "--output", out], capture_output=True, text=True)
            self.assertEqual(p.returncode, 1)
            self.assertIn("slope.map: its checksum", p.stderr)
            self.assertIn("--map FILE", p.stderr)
            p = subprocess.run([REPORT, self.runs[0], "--map", moved, "--output", out], capture_output=True, text=True)
            self.assertEqual(p.returncode, 0, p.stderr)
            self.assertTrue(os.path.isfile(os.path.join(out, "map.png")))
        finally:
            shutil.move(moved, os.path.join(self.work, "slope.map"))


if __name__ == "__main__":
    unittest.main()
