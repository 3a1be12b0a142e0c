// Sites beyond the flat overburden, run as a user runs them: a slant-depth
// map (SLANT_MAP) and a tabulated surface intensity (SURFACE_TABLE).
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "common/parameters.hpp"
#include "source/muon_cosmic_flux_surface.hpp"
#include "driver_support.hpp"

namespace fs = std::filesystem;

namespace {

using namespace lodex::test;

// Standard output without the ntuple file name line, which differs by name.
std::string estimates_of(const std::string& out) {
  const auto p = out.find(" COSMIC FLUX");
  return p == std::string::npos ? std::string() : out.substr(p);
}

// Flat overburden of DEPTH 400 (m), as the driver forms it in m.w.e.
const double k_flat_mwe = 400.0 * static_cast<double>(2.65f);

class Site : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    tables_ = fs::temp_directory_path() / ("lodex_site_tables_" + std::to_string(::getpid()));
    const Result r = make_tables(tables_);
    ASSERT_EQ(r.status, 0) << r.out << r.err;
  }
  static void TearDownTestSuite() { fs::remove_all(tables_); }

  void SetUp() override { dir_ = test_folder("lodex_site_", tables_); }
  void TearDown() override { fs::remove_all(dir_); }

  Result run(const std::string& cmd_file) {
    std::ofstream(dir_ / "lodex.cmd") << cmd_file;
    return run_in(dir_, std::string("timeout 120 '") + LODEX_COSMIC_EXE + "'");
  }
  std::string csv(const std::string& file) {
    const Result r = run_in(dir_, std::string("'") + LODEX_NTUPLE_EXE + "' " + file + " --csv");
    EXPECT_EQ(r.status, 0) << r.err;
    return r.out;
  }
  void write(const std::string& name, const std::string& text) { std::ofstream(dir_ / name) << text; }

  static fs::path tables_;
  fs::path dir_;
};
fs::path Site::tables_;

// A flat overburden written as a map: thickness depth / cos(theta) to 17
// digits on a 0.05 grid in cos(theta) and 45 degrees in azimuth.  On these
// nodes thickness * cos(theta) gives the flat depth back exactly.
std::string flat_map(double depth_mwe) {
  std::string text = "# flat ground\ncos_zenith azimuth_deg thickness_mwe\n";
  char line[128];
  for (int k = 1; k <= 20; ++k) {
    for (int a = 0; a < 360; a += 45) {
      std::snprintf(line, sizeof line, "%.2f %d %.17g\n", k / 20.0, a, depth_mwe / (k / 20.0));
      text += line;
    }
  }
  return text;
}

TEST_F(Site, FlatMapGivesExactlyTheEventsOfTheFlatDepth) {
  write("flat.map", flat_map(k_flat_mwe));
  for (const std::string sampling : {"0", "1"}) {
    SCOPED_TRACE("SAMPLING " + sampling);
    const std::string site =
        std::string(k_rock) + "DEPTH 400\nEVENTS 1500\nISEED 31\nSAMPLING " + sampling + "\n";
    const Result flat = run(site + "OUTPUT flat.hbook\n");
    ASSERT_EQ(flat.status, 0) << flat.err;
    const Result mapped = run(site + "OUTPUT mapped.hbook\nSLANT_MAP flat.map\n");
    ASSERT_EQ(mapped.status, 0) << mapped.err;
    EXPECT_EQ(estimates_of(mapped.out), estimates_of(flat.out));
    const std::string rows = csv("flat.hbook");
    EXPECT_GT(rows.size(), 1000u);
    EXPECT_EQ(csv("mapped.hbook"), rows);
  }
}

TEST_F(Site, MapFaultStopsTheRunBeforeTheFirstEvent) {
  write("bad.map", "cos_zenith azimuth_deg thickness_mwe\n1 0 1000\n1 180 -3\n");
  const Result r = run(std::string(k_rock) + "DEPTH 400\nEVENTS 100\nOUTPUT bad.hbook\nSLANT_MAP bad.map\n");
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("slant-depth map bad.map line 3: thickness_mwe -3 is negative"), std::string::npos) << r.err;
  EXPECT_FALSE(fs::exists(dir_ / "bad.hbook"));
  EXPECT_EQ(r.out.find("PROCESSED"), std::string::npos);
  const Result missing =
      run(std::string(k_rock) + "DEPTH 400\nEVENTS 100\nOUTPUT bad.hbook\nSLANT_MAP none.map\n");
  EXPECT_EQ(missing.status, 1);
  EXPECT_NE(missing.err.find("none.map: cannot open"), std::string::npos) << missing.err;
}

// A map of n points on the diagonal: every cos(theta) and every azimuth
// appears once, so the grid of n x n points has all but n of them missing.
std::string diagonal_map(int n) {
  std::string text = "cos_zenith azimuth_deg thickness_mwe\n";
  char line[96];
  for (int k = 0; k < n; ++k) {
    std::snprintf(line, sizeof line, "%.7g %.4f 1000\n", (k + 1) / static_cast<double>(n), k * 0.0036);
    text += line;
  }
  return text;
}

TEST_F(Site, BadSpectrumMapOrTableStopsTheRunNamingFileLineAndValue) {
  struct File {
    const char* name;
    std::string text;
  };
  struct Case {
    const char* name;
    std::vector<File> files;
    std::string lines;                   // appended to the command file from line 12 on
    std::vector<std::string> expected;   // each in the message
  };
  const std::string tab = "energy_gev cos_zenith intensity_cm2_s_sr_gev\n";
  const std::string cut_name = std::string(72, 'm') + ".map";
  const Case cases[] = {
      {"negative prompt term", {}, "CS_RC -0.01\n",
       {"check_parameters: lodex.cmd line 12: CS_RC -0.01: the prompt term of the surface spectrum must be a finite "
        "number, 0 or more"}},
      {"huge prompt term", {}, "CS_RC 1e38\n",
       {"CS_RC 1e+38 (lodex.cmd line 12) integrates to ", "more than 3.4028235e+38, the largest single-precision"}},
      {"huge normalisation", {}, "CS_A 1e38\n",
       {"check_parameters: the surface intensity of MODEL 0 (lodex.cmd line 5), CS_A 1e+38 (lodex.cmd line 12), "
        "CS_GAMMA 2.7 (lodex.cmd line 7), CS_RC 0 (lodex.cmd line 8) integrates to "}},
      {"model 1 with a negative index", {}, "MODEL 1\nCS_GAMMA -10\n",
       {"MODEL 1 (lodex.cmd line 12), CS_A 1 (lodex.cmd line 6), CS_GAMMA -10 (lodex.cmd line 13) integrates to ",
        "with MODEL 1 a negative CS_GAMMA makes the intensity diverge towards the horizon"}},
      {"table of huge intensities", {{"big.tab", tab + "1 0 1e300\n1 1 1e300\n1e3 0 1e200\n1e3 1 1e200\n"}},
       "SURFACE_TABLE big.tab\n",
       {"surface table big.tab line 2: the intensity integrates to 3.47375e+298/(cm2 s) over the drawn range, "
        "more than 3.4028235e+38",
        "the largest intensity is intensity_cm2_s_sr_gev 1e+300 on this line"}},
      {"table of one energy", {{"one.tab", tab + "10 0 1e-3\n10 1 1e-3\n"}}, "SURFACE_TABLE one.tab\n",
       {"surface table one.tab line 2: the table has one energy_gev node only (10)"}},
      {"table of one cos(theta)", {{"one.tab", tab + "1 0.5 1e-3\n10 0.5 1e-5\n"}}, "SURFACE_TABLE one.tab\n",
       {"surface table one.tab line 2: the table has one cos_zenith node only (0.5)"}},
      {"subnormal intensity", {{"sub.tab", tab + "1 0 1e-3\n1 1 1e-310\n10 0 1e-5\n10 1 1e-5\n"}},
       "SURFACE_TABLE sub.tab\n",
       {"surface table sub.tab line 3: intensity_cm2_s_sr_gev: '1e-310' is a subnormal number"}},
      {"map of endless zeros", {}, "SLANT_MAP '/dev/zero'\n",
       {"slant-depth map /dev/zero line 1: the line holds more than 4096 characters"}},
      {"map of 100000 distinct coordinates", {{"diagonal.map", diagonal_map(100000)}}, "SLANT_MAP diagonal.map\n",
       {"slant-depth map diagonal.map: the grid has a hole: no line gives the point (cos_zenith 1e-05, "
        "azimuth_deg 0.0036); cos_zenith 1e-05 appears on line 2, azimuth_deg 0.0036 on line 3"}},
      {"quoted map name cut at column 80", {}, "SLANT_MAP '" + cut_name + "'\n",
       {"read_parameters: lodex.cmd line 12: SLANT_MAP: the string ''" + cut_name.substr(0, 69) +
        "' is cut at column 80 before its closing apostrophe: only the first 80 columns of a line count, so here "
        "the string can hold at most 68 characters"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (const File& f : c.files) write(f.name, f.text);
    const Result r =
        run(std::string(k_rock) + "DEPTH 400\nEVENTS 100\nOUTPUT bad.hbook\n" + c.lines);
    EXPECT_EQ(r.status, 1);
    for (const std::string& e : c.expected) EXPECT_NE(r.err.find(e), std::string::npos) << e << "\n" << r.err;
    EXPECT_FALSE(fs::exists(dir_ / "bad.hbook"));
    EXPECT_EQ(r.out.find("COSMIC FLUX"), std::string::npos) << r.out;  // printed at the first event
  }
}

TEST_F(Site, MoreMuonsArriveWhereTheRockIsThinner) {
  // Vertical depth 1060 m.w.e. for muons moving towards azimuths near 0,
  // 3 times that towards 180 degrees.
  std::string text = "cos_zenith azimuth_deg thickness_mwe\n";
  char line[128];
  for (int k = 1; k <= 10; ++k) {
    for (int a = 0; a < 360; a += 90) {
      const double scale = a == 0 ? 1.0 : a == 180 ? 3.0 : 2.0;
      std::snprintf(line, sizeof line, "%.1f %d %.17g\n", k / 10.0, a, scale * k_flat_mwe / (k / 10.0));
      text += line;
    }
  }
  write("hill.map", text);
  const Result r = run(std::string(k_rock) + "DEPTH 400\nEVENTS 20000\nISEED 3\nSAMPLING 1\nOUTPUT hill.hbook\n"
                                             "SLANT_MAP hill.map\n");
  ASSERT_EQ(r.status, 0) << r.err;
  // Weighted flux of muons moving towards cx > 0 (thin side) and cx < 0.
  std::istringstream in(csv("hill.hbook"));
  std::string l;
  std::getline(in, l);
  double thin = 0, thick = 0;
  while (std::getline(in, l)) {
    std::vector<double> v;
    std::istringstream f(l);
    for (std::string x; std::getline(f, x, ',');) v.push_back(std::strtod(x.c_str(), nullptr));
    (v[6] > 0 ? thin : thick) += v[10];
  }
  EXPECT_GT(thin, 5.0 * thick) << thin << " " << thick;
  // The importance-sampled draw, its density over the map's directions,
  // against the plain draw: the same flux within the errors.
  const Result plain = run(std::string(k_rock) + "DEPTH 400\nEVENTS 40000\nISEED 4\nOUTPUT plain.hbook\n"
                                                 "SLANT_MAP hill.map\n");
  ASSERT_EQ(plain.status, 0) << plain.err;
  for (const char* label : {"muon flux, horizontal surface, 1/(cm^2 s)", "flux-weighted mean energy at depth, GeV"}) {
    const Estimate a = estimate_after(plain.out, label), b = estimate_after(r.out, label);
    ASSERT_GT(a.error, 0.0) << label << plain.out;
    EXPECT_LT(std::fabs(b.value - a.value), 3.0 * std::hypot(a.error, b.error)) << label << " " << a.value << " "
                                                                                << b.value;
  }
}

// Model 0 of k_rock's spectrum as a table, log10 E from -1 to 6 in steps of
// 0.05 and cos(theta) from 0 to 1 in steps of 0.02; at cos(theta) = 0 the
// formula's limit.  Energies from e_low only, when given.
std::string model0_table(double e_low = 0.0) {
  lodex::CsParams p;
  p.cs_a = 1.0f;
  p.cs_gamma = 2.7f;
  p.model = 0;
  return spectrum_table(p, e_low);
}

double value_after(const std::string& out, const std::string& label) {
  const auto p = out.find(label);
  return p == std::string::npos ? -1.0 : std::strtod(out.c_str() + p + label.size(), nullptr);
}

TEST_F(Site, TableOfModel0GivesModel0sIntegralAndUndergroundFlux) {
  write("model0.tab", model0_table());
  for (const std::string sampling : {"0", "1"}) {
    SCOPED_TRACE("SAMPLING " + sampling);
    const std::string site =
        std::string(k_rock) + "DEPTH 400\nEVENTS 3000\nISEED 17\nSAMPLING " + sampling + "\n";
    const Result formula = run(site + "OUTPUT formula.hbook\n");
    ASSERT_EQ(formula.status, 0) << formula.err;
    const Result table = run(site + "OUTPUT table.hbook\nSURFACE_TABLE model0.tab\n");
    ASSERT_EQ(table.status, 0) << table.err;
    EXPECT_EQ(table.err.find("warning"), std::string::npos) << table.err;
    EXPECT_NEAR(value_after(table.out, "COSMIC FLUX =") / value_after(formula.out, "COSMIC FLUX ="), 1.0, 1e-5);
    if (sampling == "0") {
      // The same events, whose weights differ by the interpolation error.
      for (const char* label : {"Estimated FLUX (g/cm-sq/s):", "Estimated mean energy:"}) {
        const double a = value_after(formula.out, label), b = value_after(table.out, label);
        ASSERT_GT(a, 0.0) << label;
        EXPECT_NEAR(b / a, 1.0, 1e-3) << label << " " << a << " " << b;
      }
    } else {
      // The density of the draw is built from the table: other draws, the
      // same flux within the errors.
      for (const char* label : {"muon flux, horizontal surface, 1/(cm^2 s)", "flux-weighted mean energy at depth, GeV"}) {
        const Estimate a = estimate_after(formula.out, label), b = estimate_after(table.out, label);
        ASSERT_GT(a.error, 0.0) << label << formula.out;
        EXPECT_LT(std::fabs(b.value - a.value), 3.0 * std::hypot(a.error, b.error)) << label;
      }
    }
  }
}

TEST_F(Site, TableThatMissesPartOfTheDrawnRangeGetsOneWarning) {
  write("part.tab", model0_table(1.0));
  const Result r = run(std::string(k_rock) + "DEPTH 400\nEVENTS 200\nOUTPUT p.hbook\nSURFACE_TABLE part.tab\n");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.err.find("lodex_cosmic: warning: surface table part.tab does not cover energies 0.106 to 1 GeV of "
                       "the drawn range"),
            std::string::npos)
      << r.err;
  EXPECT_EQ(r.err.find("warning", r.err.find("warning") + 1), std::string::npos) << r.err;
  // Muons below 1 GeV weigh nothing: the printed integral lacks them.
  EXPECT_LT(value_after(r.out, "COSMIC FLUX ="), 0.5 * 3.98547769);
}

TEST_F(Site, SummaryRecordsTheSiteFilesAndMergeRefusesRunsOfOtherFiles) {
  write("flat.map", flat_map(k_flat_mwe));
  write("thick.map", flat_map(2 * k_flat_mwe));
  write("model0.tab", model0_table());
  const std::string site = std::string(k_rock) + "DEPTH 400\nEVENTS 300\nSURFACE_TABLE model0.tab\n";
  ASSERT_EQ(run(site + "ISEED 1\nOUTPUT a.hbook\nSLANT_MAP flat.map\n").status, 0);
  fs::copy_file(dir_ / "flat.map", dir_ / "same.map");
  ASSERT_EQ(run(site + "ISEED 2\nOUTPUT b.hbook\nSLANT_MAP same.map\n").status, 0);
  ASSERT_EQ(run(site + "ISEED 3\nOUTPUT c.hbook\nSLANT_MAP thick.map\n").status, 0);
  ASSERT_EQ(run(std::string(k_rock) + "DEPTH 400\nEVENTS 300\nISEED 4\nOUTPUT d.hbook\nSLANT_MAP flat.map\n").status, 0);
  const std::string a = slurp(dir_ / "a.hbook.json");
  EXPECT_NE(a.find("\"slant_map\": \"sha256:"), std::string::npos) << a;
  EXPECT_NE(a.find("\"surface_table\": \"sha256:"), std::string::npos) << a;
  // The lodex_merge command line up to its inputs.
  const auto merge_to = [](const char* output) {
    std::string cmd = "'";
    cmd += LODEX_MERGE_EXE;
    cmd += "' --output ";
    cmd += output;
    cmd += ' ';
    return cmd;
  };
  const std::string merge = merge_to("m.hbook");
  // The same map under another name merges; another map or no table is refused.
  const Result same = run_in(dir_, merge + "a.hbook b.hbook");
  EXPECT_EQ(same.status, 0) << same.err;
  const Result thick = run_in(dir_, merge_to("m2.hbook") + "a.hbook c.hbook");
  EXPECT_NE(thick.status, 0);
  EXPECT_NE(thick.err.find("slant_map"), std::string::npos) << thick.err;
  const Result formula = run_in(dir_, merge_to("m3.hbook") + "a.hbook d.hbook");
  EXPECT_NE(formula.status, 0);
  EXPECT_NE(formula.err.find("surface_table"), std::string::npos) << formula.err;
}

TEST_F(Site, TableFaultStopsTheRunBeforeTheFirstEvent) {
  write("bad.tab", "energy_gev cos_zenith intensity\n1 1 1\n");
  const Result r = run(std::string(k_rock) + "DEPTH 400\nEVENTS 100\nOUTPUT bad.hbook\nSURFACE_TABLE bad.tab\n");
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("surface table bad.tab line 1: column 3 is named 'intensity'"), std::string::npos) << r.err;
  EXPECT_FALSE(fs::exists(dir_ / "bad.hbook"));
}

}  // namespace
