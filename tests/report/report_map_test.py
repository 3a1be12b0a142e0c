"""The report of a run under a slant-depth map made by lodex_overburden from
an elevation model that the test writes with Debian's python3-gdal: a slope
rising to the east over the laboratory, against a flat run.

MountainMap  the sector table shows the muons from the east (+x) fewer by
             more than 5 sigma; the draw row names the density of each run; the map's picture and the ratio of the sky
             maps are on the page; the map is found from the run's summary
             and checked against the checksum the run recorded (or given by
             --map); the page names each run's frame, gives the map's depths
             and no absolute path; the map alone gets its picture before any
             run; a batch merge of the site is reported without --map, and a
             report that fails leaves the earlier one as it was.
Conventions  one table of the page's rules: compass bearings from the
             generator's azimuth and back, the quarters, the frame's source,
             and the precision of values with errors.
"""

import os
import re
import shutil
import subprocess
import tempfile
import unittest

import sys

import numpy as np
from osgeo import gdal, osr

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "report"))
import lodex_report  # noqa: E402  (the rules the page follows)

TABLES = os.environ.get("LODEX_TABLES", "")
COSMIC = os.environ.get("LODEX_COSMIC", "")
REPORT = os.environ.get("LODEX_REPORT", "")
OVERBURDEN = os.environ.get("LODEX_OVERBURDEN", "")
BATCH = os.environ.get("LODEX_BATCH", "")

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


def contents(folder):
    """Every file of folder by name, with its bytes."""
    out = {}
    for name in os.listdir(folder):
        with open(os.path.join(folder, name), "rb") as f:
            out[name] = f.read()
    return out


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

    def test_draw_row_names_the_density_of_each_run(self):
        # The run under the map drew from the density over its directions,
        # the flat run from the flat density.
        row = re.search(r"<tr><th>draw</th><td>([^<]*)</td><td>([^<]*)</td>", self.page)
        self.assertIsNotNone(row, self.page[:3000])
        self.assertEqual(row.group(1), "SAMPLING 1 (importance-sampled, density from the map)")
        self.assertEqual(row.group(2), "SAMPLING 1 (importance-sampled)")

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

    def test_page_names_the_frames_and_the_maps_depths_and_no_absolute_path(self):
        self.assertNotIn(self.work, self.page)
        self.assertNotIn('"/', self.page)
        rows = dict(re.findall(r"<tr><th>([^<]*)</th>(.*?)</tr>", self.page, re.S))
        directions = rows["directions (compass bearing β the muons come from)"]
        self.assertIn("+x towards bearing 90° (from the map&#x27;s header)", directions)
        self.assertIn("the default frame, +x east and +y north", directions)
        site = rows["site"]
        self.assertRegex(site, r"slant-depth map \.\./slope\.map: vertical [0-9,.]+ m\.w\.e\.; slant thickness [0-9,.]+ to "
                               r"[0-9,.]+ m\.w\.e\.")
        vertical = float(re.search(r"vertical ([0-9,.]+)", site).group(1).replace(",", ""))
        self.assertAlmostEqual(vertical, 265.0, delta=1.0)  # 100 m of rock of 2.65 g/cm3
        self.assertIn("<td>../slope.hbook</td>", rows["ntuple"])  # relative to the page's folder
        self.assertIn("from N", self.page)  # the quarters' heads

    def test_map_alone_gets_its_picture_before_any_run(self):
        out = os.path.join(self.work, "picture")
        p = subprocess.run([REPORT, "--map", os.path.join(self.work, "slope.map"), "--output", out],
                           capture_output=True, text=True)
        self.assertEqual(p.returncode, 0, p.stderr)
        with open(os.path.join(out, "index.html"), encoding="utf-8") as f:
            page = f.read()
        self.assertGreater(os.path.getsize(os.path.join(out, "map.png")), 10000)
        self.assertIn("<td>../slope.map</td>", page)
        self.assertIn("from the map&#x27;s header", page)
        # The slope rises to the east: the least rock lies to the west, the
        # most to the east.
        m = re.search(r"least [0-9,.]+ m\.w\.e\. \(from bearing ([0-9]+)°.*?greatest [0-9,.]+ m\.w\.e\. "
                      r"\(from bearing ([0-9]+)°", page)
        self.assertIsNotNone(m, page)
        self.assertAlmostEqual(float(m.group(1)), 270.0, delta=30.0)
        self.assertAlmostEqual(float(m.group(2)), 90.0, delta=30.0)
        self.assertEqual(sorted(os.listdir(out)), ["index.html", "map.png"])
        p = subprocess.run([REPORT, "--map", os.path.join(self.work, "slope.map"), "--x-bearing", "0", "--output", out],
                           capture_output=True, text=True)
        self.assertEqual(p.returncode, 1)
        self.assertIn("--x-bearing 0 contradicts the x-bearing 90", p.stderr)

    def test_batch_merge_is_reported_without_map_and_a_failed_report_keeps_the_earlier(self):
        batch = os.path.join(self.work, "batch")
        site = os.path.join(self.work, "site.cmd")
        with open(site, "w") as f:
            f.write(ROCK + "SLANT_MAP slope.map\nISEED 5\nOUTPUT site.hbook\nEND\n")
        for args in (["prepare", site, "--jobs", "2", "--events", "2000", batch], ["run", batch, "--parallel", "2"],
                     ["merge", batch]):
            p = subprocess.run([BATCH, *args], capture_output=True, text=True)
            self.assertEqual(p.returncode, 0, p.stdout + p.stderr)
        merged = os.path.join(batch, "merged.hbook")
        out = os.path.join(self.work, "batch-report")
        p = subprocess.run([REPORT, merged, "--output", out], capture_output=True, text=True)
        self.assertEqual(p.returncode, 0, p.stderr)
        self.assertTrue(os.path.isfile(os.path.join(out, "map.png")))
        with open(os.path.join(out, "index.html"), encoding="utf-8") as f:
            page = f.read()
        self.assertIn("slant-depth map ../batch/tables/site.map: vertical", page)
        before = contents(out)
        # A report that fails half-way (its map is not the one the jobs read)
        # leaves the earlier report whole and nothing beside it.
        p = subprocess.run([REPORT, merged, "--map", os.path.join(self.work, "slope.hbook.json"), "--output", out],
                           capture_output=True, text=True)
        self.assertEqual(p.returncode, 1)
        self.assertIn("its checksum", p.stderr)
        self.assertEqual(contents(out), before)
        self.assertEqual([n for n in os.listdir(self.work) if n.startswith(".batch-report")], [])
        # A folder that holds something no report writes is refused, not replaced.
        with open(os.path.join(out, "notes.txt"), "w") as f:
            f.write("mine\n")
        p = subprocess.run([REPORT, merged, "--output", out], capture_output=True, text=True)
        self.assertEqual(p.returncode, 1)
        self.assertIn("holds notes.txt, which no report writes", p.stderr)
        self.assertTrue(os.path.isfile(os.path.join(out, "notes.txt")))


class Conventions(unittest.TestCase):
    def test_directions_and_precision(self):
        r = lodex_report
        header_map = {"bearing": 30.0, "path": "site.map"}
        cases = (  # what, value, expected
            # The generator's azimuth of the direction the muons come from
            # (motion + 180 degrees) as a compass bearing, +x east: moving
            # towards +x (east) they come from the west.
            ("moving +x, +x east", r.bearing_from(0.0 + 180.0, 90.0), 270.0),
            ("moving +y (north), +x east", r.bearing_from(90.0 + 180.0, 90.0), 180.0),
            ("moving +x, +x towards 30", r.bearing_from(180.0, 30.0), 210.0),
            # and back: a muon from the north has phi 270 with +x east
            ("from N, +x east", r.generator_azimuth(0.0, 90.0), 270.0),
            ("from E, +x east", r.generator_azimuth(90.0, 90.0), 180.0),
            ("from 210, +x towards 30", r.generator_azimuth(210.0, 30.0), 0.0),
            ("quarter N up to 45", r.sector_of(44.9), "N"),
            ("quarter E from 45", r.sector_of(45.0), "E"),
            ("quarter N from 315", r.sector_of(315.0), "N"),
            ("quarter W below 315", r.sector_of(314.9), "W"),
            ("frame from the map's header", r.frame_of(header_map, None), (30.0, "from the map's header")),
            ("header agrees with --x-bearing", r.frame_of(header_map, 390.0)[0], 30.0),
            ("frame given", r.frame_of(None, 120.0), (120.0, "given by --x-bearing")),
            ("no frame: +x east", r.frame_of({"bearing": None, "path": "x.map"}, None)[0], 90.0),
            # Two significant digits of error, the value to the same decimal.
            ("small values", r.with_error(8.53e-9, 2.6e-10), "(8.53 ± 0.26) × 10⁻⁹"),
            ("flux", r.with_error(7.1974e-07, 4.04e-09), "(7.197 ± 0.040) × 10⁻⁷"),
            ("energy", r.with_error(186.34, 2.34), "186.3 ± 2.3"),
            ("trailing zeros kept", r.with_error(0.5, 0.01), "0.500 ± 0.010"),
            ("error rounding up a digit", r.with_error(12.0, 0.0996), "12.00 ± 0.10"),
            ("error above one", r.with_error(4001.53, 26.4), "4002 ± 26"),
            ("large values", r.with_error(123456.0, 789.0), "(1.2346 ± 0.0079) × 10⁵"),
            ("negative", r.with_error(-0.25, 0.013), "-0.250 ± 0.013"),
            ("error above the value", r.with_error(0.002, 0.013), "0.002 ± 0.013"),
            ("no error", r.with_error(3.25, None), "3.25"),
            ("nothing stored", r.with_error(None, None), "not estimated"),
            ("paths relative to the page", r.shown_path("/a/b/run.hbook", "/a/report"), "../b/run.hbook"),
            ("a run's relative name from its folder", r.shown_path("site.map", "/a/report", "/a/batch"),
             "../batch/site.map"),
        )
        for what, got, want in cases:
            with self.subTest(what):
                if isinstance(want, float):
                    self.assertAlmostEqual(got, want, places=9)
                else:
                    self.assertEqual(got, want)
        with self.assertRaisesRegex(lodex_report.ReportError, "--x-bearing 45 contradicts the x-bearing 30"):
            lodex_report.frame_of(header_map, 45.0)


if __name__ == "__main__":
    unittest.main()
