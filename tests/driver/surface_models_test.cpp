// SURFACE_MODEL run as a user runs it: gaisser is the run without the
// keyword, file for file, and merges with it; a variant naming a model is
// the direct run of that model; gccly15 at sea level against the measured
// intensities; the refusals before the first event.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <numbers>
#include <string>

#include "driver_support.hpp"
#include "results/ntuple_reader.hpp"
#include "results/run_summary.hpp"

namespace fs = std::filesystem;

namespace {

using namespace lodex::test;

// The rock of k_rock without its spectrum lines, 40 m of it (106 m.w.e.).
constexpr const char* k_rock_only = "N_Z 11\nN_A 22\nN_RHO 2.65\nN_LAMBDA 26.54\nCS_A 1\nCS_GAMMA 2.7\nCS_RC 0\n";
const std::string k_shallow = std::string(k_rock_only) + "DEPTH 40\n";

class SurfaceModelRuns : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    tables_ = fs::temp_directory_path() / ("lodex_models_tables_" + std::to_string(::getpid()));
    const Result r = make_tables(tables_);
    ASSERT_EQ(r.status, 0) << r.out << r.err;
  }
  static void TearDownTestSuite() { fs::remove_all(tables_); }
  void SetUp() override { dir_ = test_folder("lodex_models_", tables_); }
  void TearDown() override { fs::remove_all(dir_); }

  Result run(const std::string& cmd_file) {
    std::ofstream(dir_ / "lodex.cmd") << cmd_file;
    return run_in(dir_, std::string("timeout 120 '") + LODEX_COSMIC_EXE + "'");
  }
  Result merge(const std::string& args) { return run_in(dir_, std::string("'") + LODEX_MERGE_EXE + "' " + args); }
  lodex::RunSummary summary(const std::string& ntuple) {
    return lodex::read_summary_file((dir_ / (ntuple + ".json")).string());
  }
  static fs::path tables_;
  fs::path dir_;
};
fs::path SurfaceModelRuns::tables_;

TEST_F(SurfaceModelRuns, GaisserIsTheRunWithoutTheKeywordAndMergesWithIt) {
  for (const std::string sampling : {"0", "1"}) {
    SCOPED_TRACE("SAMPLING " + sampling);
    const std::string common = k_shallow + "EVENTS 1500\nISEED 4\nOUTPUT r.hbook\nSAMPLING " + sampling + "\n";
    const Result without = run(common + "MODEL 0\n");
    ASSERT_EQ(without.status, 0) << without.err;
    fs::rename(dir_ / "r.hbook", dir_ / "without.hbook");
    const Result with = run(common + "SURFACE_MODEL gaisser\n");
    ASSERT_EQ(with.status, 0) << with.err;
    EXPECT_EQ(with.out, without.out);
    // Standard error differs only where the start-up lines name the spectrum.
    std::string said = with.err;
    const std::string named = "spectrum: SURFACE_MODEL gaisser,", numbered = "spectrum: MODEL 0,";
    ASSERT_NE(said.find(named), std::string::npos) << said;
    said.replace(said.find(named), named.size(), numbered);
    EXPECT_EQ(said, without.err);
    EXPECT_GT(summary("r.hbook").sums.stored, 50);
    // The same file but for the minute of its writing in the HBOOK header:
    // the same size and the same rows, value for value.
    EXPECT_GT(fs::file_size(dir_ / "r.hbook"), 1000u);
    EXPECT_EQ(fs::file_size(dir_ / "r.hbook"), fs::file_size(dir_ / "without.hbook"));
    const auto rows = [this](const char* f) {
      return run_in(dir_, std::string("'") + LODEX_NTUPLE_EXE + "' " + f + " --csv").out;
    };
    EXPECT_GT(rows("r.hbook").size(), 1000u);
    EXPECT_EQ(rows("r.hbook"), rows("without.hbook"));
    EXPECT_NE(slurp(dir_ / "r.hbook.json").find("\"SURFACE_MODEL\": \"gaisser\""), std::string::npos);
    fs::remove(dir_ / "r.hbook");
    fs::remove(dir_ / "r.hbook.json");
  }
  // Runs of MODEL 0 and of SURFACE_MODEL gaisser (with a MODEL line it does
  // not use) merge; a run of another model does not.
  const std::string common = k_shallow + "EVENTS 600\n";
  ASSERT_EQ(run(common + "MODEL 0\nISEED 1\nOUTPUT a.hbook\n").status, 0);
  const Result b = run(common + "MODEL 1\nSURFACE_MODEL gaisser\nISEED 2\nOUTPUT b.hbook\n");
  ASSERT_EQ(b.status, 0);
  EXPECT_NE(b.err.find("lodex.cmd line 10: MODEL 1 is not used: SURFACE_MODEL gaisser (lodex.cmd line 11)"),
            std::string::npos)
      << b.err;
  ASSERT_EQ(run(common + "SURFACE_MODEL gccly15\nISEED 3\nOUTPUT c.hbook\n").status, 0);
  const Result m = merge("--output m.hbook a.hbook b.hbook");
  ASSERT_EQ(m.status, 0) << m.err;
  EXPECT_EQ(summary("m.hbook").sums.stored, summary("a.hbook").sums.stored + summary("b.hbook").sums.stored);
  for (const char* inputs : {"a.hbook c.hbook", "b.hbook c.hbook"}) {
    SCOPED_TRACE(inputs);
    const Result r = merge(std::string("--output refused.hbook ") + inputs);
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("SURFACE_MODEL \"gaisser\" vs \"gccly15\""), std::string::npos) << r.err;
    EXPECT_FALSE(fs::exists(dir_ / "refused.hbook"));
  }
}

void expect_same_sums(const lodex::RunSums& a, const lodex::RunSums& b) {
  EXPECT_EQ(a.events, b.events);
  EXPECT_EQ(a.stored, b.stored);
  const double lodex::RunSums::*members[] = {&lodex::RunSums::sw,   &lodex::RunSums::sw2,  &lodex::RunSums::swc,
                                             &lodex::RunSums::swc2, &lodex::RunSums::swe,  &lodex::RunSums::swe2,
                                             &lodex::RunSums::sw2e, &lodex::RunSums::sw2e2};
  for (auto m : members) {
    EXPECT_GT(b.*m, 0.0);
    EXPECT_NEAR(a.*m, b.*m, 1e-12 * b.*m);
  }
}

TEST_F(SurfaceModelRuns, AVariantNamingAModelIsTheDirectRunOfThatModel) {
  // With the plain draw the events do not depend on the spectrum.  The
  // nominal run of gccly15 carries MODEL 0 as a variant (MODEL in its own
  // meaning, not under the run's SURFACE_MODEL).
  std::ofstream(dir_ / "v.txt") << "star SURFACE_MODEL gaisser-cos-star\ngccly SURFACE_MODEL gccly15 CS_GAMMA 2.75\n"
                                   "plain MODEL 0\n";
  const std::string common = k_shallow + "EVENTS 3000\nISEED 5\nSURFACE_VARIANTS v.txt\n";
  const Result n = run(common + "SURFACE_MODEL gccly15\nOUTPUT n.hbook\n");
  ASSERT_EQ(n.status, 0) << n.err;
  const std::string direct = k_shallow + "EVENTS 3000\nISEED 5\n";
  ASSERT_EQ(run(direct + "SURFACE_MODEL gaisser-cos-star\nOUTPUT s.hbook\n").status, 0);
  ASSERT_EQ(run(direct + "SURFACE_MODEL gccly15\nCS_GAMMA 2.75\nOUTPUT g.hbook\n").status, 0);
  ASSERT_EQ(run(direct + "MODEL 0\nOUTPUT p.hbook\n").status, 0);
  const lodex::RunSummary s = summary("n.hbook");
  ASSERT_EQ(s.variants.size(), 3u);
  EXPECT_GT(s.sums.stored, 100);
  const char* runs[] = {"s.hbook", "g.hbook", "p.hbook"};
  for (std::size_t k = 0; k < 3; ++k) {
    SCOPED_TRACE(s.variants[k].name);
    expect_same_sums(s.variants[k].sums, summary(runs[k]).sums);
  }
  // The printed table names every variant.
  EXPECT_NE(n.out.find("gccly"), std::string::npos) << n.out;
}

TEST_F(SurfaceModelRuns, Gccly15AtSeaLevelGivesTheMeasuredIntensities) {
  // PDG review "Cosmic rays": vertical muons above 1 GeV/c about 70 /(m^2 s
  // sr); a horizontal detector counts about 1 /(cm^2 min).  Tolerance +-25 %,
  // fixed before the run.
  constexpr double k_tolerance = 0.25;
  constexpr double k_vertical = 70e-4;      // 1/(cm^2 s sr)
  constexpr double k_horizontal = 1.0 / 60;  // 1/(cm^2 s)
  constexpr int k_events = 100000;
  const Result r = run(std::string(k_rock_only) + "DEPTH 0\nSURFACE_MODEL gccly15\nEVENTS " +
                       std::to_string(k_events) + "\nISEED 11\nOUTPUT sea.hbook\n");
  ASSERT_EQ(r.status, 0) << r.err;
  const lodex::RunSummary s = summary("sea.hbook");
  const double horizontal = lodex::run_estimates(s.sums).flux_horizontal.value;
  // The vertical intensity above 1 GeV from the muons within cos > 0.98
  // (intensity falling as cos^2: 2 % below the vertical one on average).
  constexpr double k_cone = 0.98;
  double sum_w = 0.0;
  lodex::NtupleReader reader((dir_ / "sea.hbook").string());
  lodex::Parent row;
  while (reader.next(row)) {
    if (row.nt_dir[2] > k_cone && row.nt_emu > 1.0f) sum_w += static_cast<double>(row.nt_weight);
  }
  const double vertical = sum_w / k_events * s.sums.flux_per_weight / (2.0 * std::numbers::pi * (1.0 - k_cone));
  std::printf("gccly15 at sea level: vertical above 1 GeV %.1f /(m2 s sr), horizontal detector %.3f /(cm2 min)\n",
              vertical * 1e4, horizontal * 60.0);
  EXPECT_NEAR(vertical, k_vertical, k_tolerance * k_vertical);
  EXPECT_NEAR(horizontal, k_horizontal, k_tolerance * k_horizontal);
}

TEST_F(SurfaceModelRuns, RefusalsNameTheFileLineAndValue) {
  const std::string common = k_shallow + "EVENTS 100\nOUTPUT bad.hbook\n";
  std::ofstream(dir_ / "sky.tab") << spectrum_table(lodex::CsParams{1.0f, 2.7f, 0.0f, 0.0f, 0});
  const struct {
    const char* name;
    std::string lines;
    std::string message;
  } cases[] = {
      {"unknown name", "SURFACE_MODEL gccly16\n",
       "read_parameters: lodex.cmd line 11: SURFACE_MODEL: 'gccly16' is not a surface model"},
      {"beside a surface table", "SURFACE_TABLE sky.tab\nSURFACE_MODEL gccly15\n",
       "lodex.cmd line 11: SURFACE_TABLE 'sky.tab': a surface table cannot be used with SURFACE_MODEL gccly15 "
       "(lodex.cmd line 12)"},
      {"a common value out of range", "SURFACE_MODEL gaisser-cos-star\nCS_GAMMA 11\n",
       "lodex.cmd line 12: CS_GAMMA 11: the spectral index must lie between -10 and 10"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Result r = run(common + c.lines);
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    EXPECT_FALSE(fs::exists(dir_ / "bad.hbook"));
    EXPECT_FALSE(fs::exists(dir_ / "bad.hbook.json"));
    EXPECT_EQ(r.out.find("COSMIC FLUX"), std::string::npos) << r.out;
  }
}

}  // namespace
