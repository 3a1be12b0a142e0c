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

struct Estimate {
  double value = 0, error = -1;
};
// "label  value +- error" in the block of estimates.
Estimate estimate_after(const std::string& out, const std::string& label) {
  Estimate e;
  const auto p = out.find(label);
  if (p == std::string::npos) return e;
  char* end = nullptr;
  e.value = std::strtod(out.c_str() + p + label.size(), &end);
  const std::string rest(end, 4);
  if (rest == " +- ") e.error = std::strtod(end + 4, nullptr);
  return e;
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
  // The importance-sampled draw, built for the least vertical depth of the
  // map, against the plain draw: the same flux within the errors.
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
