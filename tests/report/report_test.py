"""The HDF5 export and the report page, on two small real runs of a
1 km.w.e. site (one per surface draw).

Hdf5Export   lodex_ntuple --hdf5 read back with h5py: every column equals
             --csv, the attributes equal the run summary; a file that cannot
             be written leaves nothing and says which.
ReportPage   lodex_report's index.html opened by Debian's chromium in
             headless mode: every image loads, nothing is missing or comes
             from outside the folder, the answers and the estimate lines on
             the page are the run's own.
"""

import csv
import html
import json
import os
import re
import resource
import shutil
import signal
import subprocess
import sys
import tempfile
import unittest

import h5py
import numpy as np

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "report"))
import lodex_report  # noqa: E402  (the functions the page is made of)

TABLES = os.environ.get("LODEX_TABLES", "")
COSMIC = os.environ.get("LODEX_COSMIC", "")
NTUPLE = os.environ.get("LODEX_NTUPLE", "")
REPORT = os.environ.get("LODEX_REPORT", "")

SITE = ("N_Z 11\nN_A 22\nN_RHO 2.65\nN_LAMBDA 26.54\nDEPTH 377.36\nMODEL 0\nCS_A 1.0\nCS_GAMMA 2.7\n"
        "CS_RC 0.0\nVERTICAL 0.0\nEVENTS 3000\n")
RUNS = (("importance", "SAMPLING 1\nISEED 11\nOUTPUT imp.hbook\nSURFACE_MODEL gccly15\n"),
        ("plain", "SAMPLING 0\nISEED 12\nOUTPUT plain.hbook\nSURFACE_VARIANTS v.txt\n"))
VARIANTS = "steeper CS_GAMMA 2.73\nprompt CS_RC 1e-4\n"


class Runs:
    """Two runs made once for the whole module: folder, ntuple path, the
    standard output of lodex_cosmic, the summary."""
    work = None
    runs = {}

    @classmethod
    def make(cls):
        if cls.work:
            return
        cls.work = tempfile.mkdtemp(prefix="lodex-report-test-")
        subprocess.run([TABLES, "--standard-rock", "--output-dir", cls.work], check=True,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        with open(os.path.join(cls.work, "v.txt"), "w") as f:
            f.write(VARIANTS)
        for name, extra in RUNS:
            with open(os.path.join(cls.work, "lodex.cmd"), "w") as f:
                f.write(SITE + extra)
            p = subprocess.run([COSMIC], cwd=cls.work, capture_output=True, text=True, check=True)
            path = os.path.join(cls.work, re.search(r"^OUTPUT (\S+)", extra, re.M).group(1))
            with open(path + ".json") as f:
                cls.runs[name] = (path, p.stdout, json.load(f))


def tearDownModule():
    if Runs.work:
        shutil.rmtree(Runs.work, ignore_errors=True)


class Hdf5Export(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        Runs.make()

    def test_rows_equal_csv_and_attributes_equal_summary(self):
        for name, (path, _, summary) in Runs.runs.items():
            with self.subTest(run=name):
                out = os.path.join(Runs.work, name + ".h5")
                subprocess.run([NTUPLE, path, "--hdf5", out], check=True)
                text = subprocess.run([NTUPLE, path, "--csv"], check=True, capture_output=True, text=True).stdout
                table = list(csv.reader(text.splitlines()))
                header, body = table[0], table[1:]
                with h5py.File(out, "r") as f:
                    rows = f["rows"][()]
                    attrs = dict(f.attrs)
                    units = dict(f["rows"].attrs)
                self.assertEqual(len(rows), summary["rows"])
                self.assertGreater(len(rows), 0)
                # The CSV writes pos(3) and dir(3) as pos1..3, dir1..3.
                names = ["id", "emu0", "emu", "x", "y", "z", "cx", "cy", "cz", "time", "weight", "nwt", "ne"]
                self.assertEqual(list(rows.dtype.names), names)
                self.assertEqual(len(header), len(names))
                for k, column in enumerate(names):
                    want = np.array([row[k] for row in body], dtype=rows.dtype[column])
                    np.testing.assert_array_equal(rows[column], want, err_msg=column)
                self.assertEqual(units["emu"], "GeV")
                self.assertEqual(units["x"], "cm")
                # The weight is no flux by itself; its label says what gives one.
                self.assertTrue(units["weight"].startswith("1 (importance weight;"), units["weight"])
                for flux, column in (("flux_sphere", rows["weight"]), ("flux_horizontal", rows["weight"] * rows["cz"])):
                    self.assertIn(flux.split("_")[1], units["weight"])
                    self.assertAlmostEqual(attrs["flux_per_weight"] * column.astype(float).sum() / attrs["events"]
                                           / attrs[flux], 1.0, places=5)
                self.assertEqual(attrs["events"], summary["sums"]["N"])
                self.assertEqual(attrs["rows"], summary["rows"])
                self.assertEqual(attrs["flux_per_weight"], summary["sums"]["flux_per_weight"])
                self.assertEqual(list(attrs["seeds"]), summary["seeds"])
                self.assertEqual(attrs["status"], summary["status"])
                for key in ("flux_horizontal", "flux_sphere", "mean_energy"):
                    self.assertAlmostEqual(attrs[key] / summary["estimates"][key]["value"], 1.0, places=12)
                    self.assertAlmostEqual(attrs[key + "_error"] / summary["estimates"][key]["error"], 1.0,
                                           places=12)
                self.assertEqual(json.loads(attrs["summary"])["sums"], summary["sums"])

    def test_merge_over_numbered_files_is_read_whole(self):
        # A merge beyond the file quota lists its numbered files in the
        # summary (by the names the merge was given); they are read beside
        # the first one, in order.
        path, _, summary = Runs.runs["plain"]
        folder = os.path.join(Runs.work, "merged")
        os.makedirs(folder, exist_ok=True)
        first, second = os.path.join(folder, "m.hbook"), os.path.join(folder, "m_2.hbook")
        shutil.copy(path, first)
        shutil.copy(path, second)
        merged = dict(summary, rows=2 * summary["rows"], ntuple_files=["elsewhere/m.hbook", "elsewhere/m_2.hbook"])
        with open(first + ".json", "w") as f:
            json.dump(merged, f)
        out = os.path.join(folder, "m.h5")
        subprocess.run([NTUPLE, first, "--hdf5", out], check=True)
        with h5py.File(out, "r") as f:
            rows = f["rows"][()]
        subprocess.run([NTUPLE, path, "--hdf5", os.path.join(Runs.work, "plain-alone.h5")], check=True)
        with h5py.File(os.path.join(Runs.work, "plain-alone.h5"), "r") as f:
            alone = f["rows"][()]
        self.assertEqual(len(rows), 2 * len(alone))
        np.testing.assert_array_equal(rows[:len(alone)], alone)
        np.testing.assert_array_equal(rows[len(alone):], alone)

    def test_unwritable_output_leaves_nothing_and_names_the_file(self):
        path = Runs.runs["plain"][0]
        out = os.path.join(Runs.work, "no-such-folder", "x.h5")
        p = subprocess.run([NTUPLE, path, "--hdf5", out], capture_output=True, text=True)
        self.assertEqual(p.returncode, 1)
        self.assertIn(out, p.stderr)
        self.assertFalse(os.path.exists(os.path.dirname(out)))
        leftovers = [n for n in os.listdir(Runs.work) if ".tmp." in n]
        self.assertEqual(leftovers, [])


# Appended to a copy of the page: after everything has loaded, the state of
# every image and every resource the page fetched, as JSON in the DOM.
CHECK_SCRIPT = """<script>
window.addEventListener('load', () => {
  const images = [...document.images].map(i => ({src: i.getAttribute('src'), url: i.currentSrc,
                                                 complete: i.complete, width: i.naturalWidth,
                                                 height: i.naturalHeight}));
  const resources = performance.getEntriesByType('resource').map(r => r.name);
  const out = document.createElement('pre');
  out.id = 'page-check';
  out.textContent = JSON.stringify({images, resources, page: location.href});
  document.body.appendChild(out);
});
</script>
"""


def chromium():
    for name in ("chromium", "chromium-browser"):
        path = shutil.which(name)
        if path:
            return path
    return None


class ReportOutputs(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        Runs.make()

    def test_an_output_that_is_an_input_is_refused_and_the_input_kept(self):
        path, _, _ = Runs.runs["plain"]
        cases = (  # what, file in the report folder, made how, the input it is
            ("the ntuple named index.html", "index.html", "copy", ""),
            ("a figure linked to the summary", "energy.png", "link-summary", ".json"),
            ("histograms hard-linked to the ntuple", "run-1.histograms.json", "hard", ""),
        )
        for what, name, how, suffix in cases:
            with self.subTest(what):
                folder = tempfile.mkdtemp(dir=Runs.work)
                target = os.path.join(folder, name)
                run = path
                if how == "copy":
                    run = target
                    shutil.copy(path, run)
                    shutil.copy(path + ".json", run + ".json")
                elif how == "link-summary":
                    os.symlink(path + ".json", target)
                else:
                    os.link(path, target)
                before = {f: open(f, "rb").read() for f in (run, run + ".json")}
                p = subprocess.run([REPORT, run, "--output", folder], capture_output=True, text=True)
                self.assertEqual(p.returncode, 1, p.stderr)
                self.assertIn(f"is {run}{suffix}, which the report reads; choose another --output", p.stderr)
                for f, data in before.items():
                    self.assertEqual(open(f, "rb").read(), data, f)


class ReportPage(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        Runs.make()
        cls.out = os.path.join(Runs.work, "report")
        cls.paths = [Runs.runs[n][0] for n, _ in RUNS]
        p = subprocess.run([REPORT, *cls.paths, "--output", cls.out], capture_output=True, text=True)
        if p.returncode != 0:
            raise AssertionError(f"lodex_report failed ({p.returncode}): {p.stderr}")
        cls.printed = p.stdout.strip()
        with open(os.path.join(cls.out, "index.html"), encoding="utf-8") as f:
            cls.page = f.read()

    def test_page_refers_only_to_files_beside_it(self):
        self.assertEqual(self.printed, os.path.abspath(os.path.join(self.out, "index.html")))
        refs = re.findall(r'(?:src|href)\s*=\s*"([^"]*)"', self.page)
        self.assertGreaterEqual(len(refs), 8)
        for ref in refs:
            with self.subTest(ref=ref):
                self.assertNotRegex(ref, r"^[a-z]+:|^//|^/|\.\.")
                self.assertTrue(os.path.isfile(os.path.join(self.out, ref)))
        self.assertNotRegex(self.page, r"@import|url\(")

    def test_answers_and_estimate_lines_are_the_runs_own(self):
        cells = re.findall(r'data-key="(\w+)" data-value="([^"]*)" data-error="([^"]*)"', self.page)
        keys = ("flux_horizontal", "flux_sphere", "mean_energy", "mean_energy_horizontal", "alpha_T")
        self.assertEqual(len(cells), len(keys) * len(RUNS))
        # One row per quantity, one cell per run in the order given.
        for k, key in enumerate(keys):
            for r, (name, _) in enumerate(RUNS):
                got_key, value, error = cells[k * len(RUNS) + r]
                want = Runs.runs[name][2]["estimates"][key]
                with self.subTest(run=name, key=key):
                    self.assertEqual(got_key, key)
                    self.assertEqual(float(value), want["value"])
                    self.assertEqual(float(error), want["error"])
        blocks = [html.unescape(b) for b in re.findall(r'<pre class="estimates">(.*?)</pre>', self.page, re.S)]
        for (name, _), block in zip(RUNS, blocks):
            printed = Runs.runs[name][1]
            start = printed.index(" Underground muons")
            with self.subTest(run=name):
                self.assertEqual(block, printed[start:start + len(block)])
                self.assertIn("muon flux, horizontal surface", block)
                self.assertIn("effective-temperature coefficient alpha_T", block)

    def test_variant_table_is_the_runs_own(self):
        tables = [html.unescape(t) for t in re.findall(r'<pre class="variants">(.*?)</pre>', self.page, re.S)]
        self.assertEqual(len(tables), 1)  # the plain run has variants, the other none
        self.assertIn("steeper", tables[0])
        self.assertIn("prompt", tables[0])
        self.assertIn("Effective-temperature coefficient alpha_T of each variant", tables[0])
        self.assertIn(tables[0], Runs.runs["plain"][1])

    def test_alpha_t_of_an_older_summary_is_not_available(self):
        # A summary written before the muons' coefficients were kept.
        cell = lodex_report.alpha_cell({"flux_sphere": {"value": 1.0, "error": 0.1}})
        self.assertIn("not available", cell)
        cell = lodex_report.alpha_cell({"alpha_T": {"value": 0.5, "error": 0.01, "unit": ""},
                                        "alpha_T_remarks": ["NOT VALID at 50 m.w.e."]})
        self.assertIn("0.500 ± 0.010", cell)  # two digits of error, the value to the same decimal
        self.assertIn("<small>NOT VALID at 50 m.w.e.</small>", cell)

    def test_spectrum_row_names_each_runs_model(self):
        row = re.search(r"surface spectrum.*?</tr>", self.page, re.S)
        self.assertIsNotNone(row)
        cells = html.unescape(row.group(0))
        self.assertIn("surface model gccly15, CS_A 1.0, CS_GAMMA 2.7, CS_RC 0.0", cells)
        self.assertIn("<td>model 0, CS_A 1.0", cells)

    def test_histograms_integrate_to_the_runs_fluxes(self):
        for k, (name, _) in enumerate(RUNS, 1):
            with open(os.path.join(self.out, f"run-{k}.histograms.json")) as f:
                h = json.load(f)
            estimates = Runs.runs[name][2]["estimates"]
            for x in h["histograms"]:
                with self.subTest(run=name, histogram=x["key"]):
                    edges = x["x"]["edges"]
                    solid_angle = 2 * np.pi if x["unit"].endswith("sr)") else 1.0
                    integral = sum(v * (b - a) * solid_angle for v, a, b in zip(x["value"], edges, edges[1:]))
                    integral += x["below"]["flux"] + x["above"]["flux"]
                    want = estimates["flux_sphere" if x["flux"] == "sphere" else "flux_horizontal"]["value"]
                    # The run adds each weight and cz before they are stored
                    # in single precision: agreement to float rounding.
                    self.assertAlmostEqual(integral / want, 1.0, delta=1e-7)
            # The energy spectrum and the intensity keep every muon in range.
            for key in ("energy", "cos_zenith"):
                x = next(x for x in h["histograms"] if x["key"] == key)
                self.assertEqual(x["below"]["entries"] + x["above"]["entries"], 0, key)

    def test_labels_say_what_is_plotted(self):
        with open(os.path.join(self.out, "run-1.histograms.json")) as f:
            h = {x["key"]: x for x in json.load(f)["histograms"]}
        self.assertIn("total energy", h["energy"]["x"]["name"])
        self.assertNotIn("lateral displacement", h["lateral"]["title"])
        self.assertIn("final direction", h["lateral"]["title"])
        # The angle of the final direction to the entry-to-end line: a
        # 1 km.w.e. site's muons keep within a few degrees of it mostly.
        angle = h["chord_angle"]
        self.assertEqual(angle["x"]["unit"], "degree")
        self.assertGreater(sum(angle["sum_w"]), 0.0)
        self.assertTrue(os.path.isfile(os.path.join(self.out, "chord_angle.png")))
        self.assertIn('src="chord_angle.png"', self.page)

    def test_rock_row_shows_the_tables_rock_beside_the_command_files(self):
        row = re.search(r"<tr><th>rock \(.*?</tr>", self.page, re.S).group(0)
        self.assertIn("command file: 11, 22, 2.65, 26.54; tables: standard rock, 11, 22, 2.65, 26.5421",
                      html.unescape(row))
        summary = json.loads(json.dumps(Runs.runs["plain"][2]))
        cases = (("N_Z 11\nN_A 22\nN_RHO 2.65\n", None),
                 ("* Rock of the physics tables\n* salt\nN_Z 11\nN_A 22\nN_RHO 2.2\nEND\n", "differ in N_RHO"),
                 ("* Rock of the physics tables\n* iron: Z 26\n* The N_ lines describe this rock\nN_Z 11\nN_A 22\n"
                  "N_RHO 2.65\nN_LAMBDA 13.84\nEND\nN_Z 26\n", "differ in N_LAMBDA"),
                 (None, "no stamp"))
        for stamp, words in cases:
            with self.subTest(stamp=stamp):
                summary["tables"]["rock_stamp"] = stamp
                text = lodex_report.rock_of(summary)
                self.assertTrue(text.startswith("command file: 11, 22, 2.65, 26.54; tables: "), text)
                if words:
                    self.assertIn(words, text)
                else:
                    self.assertNotIn("differ", text)

    def test_sky_map_texts_neither_overlap_nor_leave_the_figure(self):
        import matplotlib
        matplotlib.use("Agg")
        import matplotlib.pyplot as plt
        runs = []
        for k in range(1, len(RUNS) + 1):
            with open(os.path.join(self.out, f"run-{k}.histograms.json")) as f:
                runs.append((json.load(f), None))
        labels = ["a long run label that wraps onto a second line, as a merged run's does: lab-3kmwe.hbook"] * 2
        for n in (1, 2):
            with self.subTest(maps=n):
                fig = lodex_report.sky_figure(plt, runs[:n], labels[:n])
                fig.canvas.draw()
                r = fig.canvas.get_renderer()
                whole = fig.bbox
                title = fig._suptitle.get_window_extent(r)
                maps = [ax for ax in fig.axes if ax.name == "polar"]
                bar = [ax for ax in fig.axes if ax.name != "polar"][0].get_tightbbox(r)
                texts = [fig._suptitle, *(ax.title for ax in maps),
                         *(t.label1 for ax in maps for t in ax.xaxis.get_major_ticks())]
                for t in texts:
                    b = t.get_window_extent(r)
                    self.assertTrue(whole.x0 <= b.x0 and b.x1 <= whole.x1 and whole.y0 <= b.y0 and b.y1 <= whole.y1,
                                    f"{t.get_text()!r} leaves the figure")
                    self.assertFalse(b.overlaps(bar), f"{t.get_text()!r} overlaps the colour bar")
                self.assertTrue(bar.x1 <= whole.x1, "the colour bar's label leaves the figure")
                for ax in maps:
                    self.assertFalse(title.overlaps(ax.title.get_window_extent(r)), "title over the run label")
                plt.close(fig)

    def test_run_without_summary_fails_and_names_it(self):
        path = Runs.runs["plain"][0]
        bare = os.path.join(Runs.work, "bare.hbook")
        shutil.copy(path, bare)
        out = os.path.join(Runs.work, "bare-report")
        p = subprocess.run([REPORT, bare, "--output", out], capture_output=True, text=True)
        self.assertEqual(p.returncode, 1)
        self.assertIn(bare + ".json", p.stderr)
        self.assertFalse(os.path.exists(os.path.join(out, "index.html")))

    def test_stop_signal_and_file_size_limit_leave_no_page_nor_temporary_file(self):
        path = Runs.runs["plain"][0]
        cases = (("report-histograms:1", None, 128 + signal.SIGHUP, "interrupted by SIGHUP; no index.html written"),
                 ("report-index:15", None, 128 + signal.SIGTERM, "interrupted by SIGTERM; no index.html written"),
                 ("", 16 * 1024, 1, "lodex_report: "))
        for at, limit, status, message in cases:
            with self.subTest(at=at, limit=limit):
                out = tempfile.mkdtemp(prefix="stopped-", dir=Runs.work)
                env = dict(os.environ, LODEX_SIGNAL_AT=at)

                def limited():
                    if limit:
                        resource.setrlimit(resource.RLIMIT_FSIZE, (limit, limit))
                p = subprocess.run([REPORT, path, "--output", out], capture_output=True, text=True, env=env,
                                   preexec_fn=limited)
                self.assertEqual(p.returncode, status, p.stderr)
                self.assertIn(message, p.stderr)
                names = os.listdir(out)
                self.assertNotIn("index.html", names)
                self.assertEqual([n for n in names if ".tmp." in n], [], names)

    def test_every_image_loads_in_a_headless_browser(self):
        browser = chromium()
        self.assertIsNotNone(browser, "chromium is not installed (tools/apt-packages.txt lists it)")
        check = os.path.join(self.out, "check.html")
        with open(check, "w", encoding="utf-8") as f:
            f.write(self.page.replace("</body>", CHECK_SCRIPT + "</body>"))
        profile = tempfile.mkdtemp(prefix="lodex-chromium-")
        try:
            p = subprocess.run([browser, "--headless", "--no-sandbox", "--disable-gpu", "--disable-quic",
                                "--no-first-run", "--disable-background-networking", "--disable-component-update",
                                "--disable-sync", f"--user-data-dir={profile}", "--virtual-time-budget=10000",
                                "--dump-dom", "file://" + check],
                               capture_output=True, text=True, timeout=300)
        finally:
            shutil.rmtree(profile, ignore_errors=True)
            os.remove(check)
        self.assertEqual(p.returncode, 0, p.stderr[-2000:])
        m = re.search(r'<pre id="page-check">(.*?)</pre>', p.stdout, re.S)
        self.assertIsNotNone(m, "the check did not run:\n" + p.stdout[-2000:] + p.stderr[-2000:])
        state = json.loads(html.unescape(m.group(1)))
        srcs = re.findall(r'<img src="([^"]*)"', self.page)
        self.assertEqual([i["src"] for i in state["images"]], srcs)
        folder = "file://" + os.path.abspath(self.out) + "/"
        for image in state["images"]:
            with self.subTest(image=image["src"]):
                self.assertEqual(image["url"], folder + image["src"])
                self.assertTrue(image["complete"])
                self.assertGreater(image["width"], 0)
                self.assertGreater(image["height"], 0)
        for url in state["resources"]:
            with self.subTest(resource=url):
                self.assertTrue(url.startswith(folder), url)


if __name__ == "__main__":
    unittest.main()
