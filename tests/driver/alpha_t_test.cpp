// The site's effective-temperature coefficient alpha_T from runs as a user
// makes them: rising with depth, at 2.1 km.w.e. near the value MINOS
// measured, its printed error against the spread of many seeds, a merge
// giving the run of all the events, the value in lodex_ntuple --summary,
// an older summary without it merged as not available, and the marks of a
// shallow site and of a spectrum without its own split.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "driver_support.hpp"
#include "results/run_summary.hpp"

namespace fs = std::filesystem;

namespace {

using namespace lodex::test;

class AlphaTRuns : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    tables_ = fs::temp_directory_path() / ("lodex_alpha_tables_" + std::to_string(::getpid()));
    const Result r = make_tables(tables_);
    ASSERT_EQ(r.status, 0) << r.out << r.err;
  }
  static void TearDownTestSuite() { fs::remove_all(tables_); }
  void SetUp() override { dir_ = test_folder("lodex_alpha_", tables_); }
  void TearDown() override { fs::remove_all(dir_); }

  // A run of standard rock at kmwe km.w.e.; its summary.
  lodex::RunSummary run_at(double kmwe, int events, int seed, const std::string& name, Result* result = nullptr,
                           const std::string& extra = "") {
    char depth[64];
    // Metres of rock, rounded up so that DEPTH x N_RHO is not below kmwe.
    std::snprintf(depth, sizeof depth, "DEPTH %.4f\n", std::ceil(kmwe * 1e7 / 2.65) / 1e4);
    std::ofstream(dir_ / "lodex.cmd") << k_rock << depth << "SAMPLING 1\nVERTICAL 0\nEVENTS " << events
                                      << "\nISEED " << seed << "\nOUTPUT " << name << "\n"
                                      << extra;
    const Result r = run_in(dir_, std::string("timeout 300 '") + LODEX_COSMIC_EXE + "'");
    if (result) *result = r;
    EXPECT_EQ(r.status, 0) << r.err;
    return lodex::read_summary_file((dir_ / (name + ".json")).string());
  }
  static fs::path tables_;
  fs::path dir_;
};
fs::path AlphaTRuns::tables_;

lodex::Measured alpha_of(const lodex::RunSummary& s) { return lodex::run_estimates(s.sums).alpha_t; }

// The value on the alpha_T line of a program's output, or NaN.
double printed_alpha(const std::string& out) {
  const std::string label = "effective-temperature coefficient alpha_T";
  const std::size_t at = out.find(label);
  if (at == std::string::npos) return std::nan("");
  return std::strtod(out.c_str() + at + label.size(), nullptr);
}

// Published values rise from about 0.4 at a few hundred m.w.e. to about 0.9
// at 3-4 km.w.e.; MINOS's far detector at 2,100 m.w.e. measured
// 0.874 +- 0.009 (stat) +- 0.010 (syst) with its own definition of T_eff.
TEST_F(AlphaTRuns, RisesWithDepthAndMeetsTheMinosValue) {
  const double depths[] = {0.1, 1.0, 2.1, 4.0};
  std::vector<lodex::Measured> alpha;
  for (int k = 0; k < 4; ++k) {
    SCOPED_TRACE(depths[k]);
    Result r;
    const lodex::RunSummary s = run_at(depths[k], 6000, 40 + k, "d.hbook", &r);
    alpha.push_back(alpha_of(s));
    EXPECT_EQ(printed_alpha(r.out), std::strtod(lodex::measured_text(alpha.back()).c_str(), nullptr)) << r.out;
    // The line comes after the block of estimates.
    EXPECT_GT(r.out.find("effective-temperature coefficient alpha_T"), r.out.find("flux-weighted mean energy"));
    EXPECT_EQ(r.out.find("NOT VALID"), std::string::npos) << r.out;  // 100 m.w.e. and deeper
  }
  for (int k = 1; k < 4; ++k) {
    EXPECT_GT(alpha[k].value - alpha[k - 1].value, 3.0 * std::hypot(alpha[k].error, alpha[k - 1].error))
        << depths[k - 1] << " to " << depths[k] << " km.w.e.";
  }
  // At 100 m.w.e. (muons of some 20 GeV at the surface and more) well below that.
  EXPECT_GT(alpha[0].value, 0.15);
  EXPECT_LT(alpha[0].value, 0.45);
  EXPECT_NEAR(alpha[2].value, 0.874, 0.05);
  EXPECT_LT(alpha[3].value, 1.0);
}

// Over 50 seeds the standard deviation of alpha_T is its mean printed error
// within 0.7-1.3 (the spread of 50 values is known to about 10 %).
TEST_F(AlphaTRuns, PrintedErrorAgreesWithTheSpreadOfFiftySeeds) {
  std::vector<double> values, errors;
  for (int seed = 1; seed <= 50; ++seed) {
    const lodex::Measured a = alpha_of(run_at(2.1, 1000, seed, "s.hbook"));
    values.push_back(a.value);
    errors.push_back(a.error);
  }
  double mean = 0.0, mean_error = 0.0;
  for (std::size_t k = 0; k < values.size(); ++k) mean += values[k], mean_error += errors[k];
  mean /= 50.0, mean_error /= 50.0;
  double ss = 0.0;
  for (double v : values) ss += (v - mean) * (v - mean);
  const double spread = std::sqrt(ss / 49.0);
  EXPECT_GT(spread / mean_error, 0.7) << spread << " " << mean_error;
  EXPECT_LT(spread / mean_error, 1.3) << spread << " " << mean_error;
}

TEST_F(AlphaTRuns, MergeIsTheRunOfAllEventsAndOlderSummariesHaveNone) {
  const lodex::RunSummary a = run_at(2.1, 1500, 7, "a.hbook");
  const lodex::RunSummary b = run_at(2.1, 2500, 8, "b.hbook");
  const Result m = run_in(dir_, std::string("'") + LODEX_MERGE_EXE + "' a.hbook b.hbook --output m.hbook");
  ASSERT_EQ(m.status, 0) << m.err;
  const lodex::RunSummary merged = lodex::read_summary_file((dir_ / "m.hbook.json").string());
  lodex::RunSums all = a.sums;
  ASSERT_TRUE(lodex::merge_run_sums(all, b.sums));
  EXPECT_TRUE(merged.sums.has_alpha);
  EXPECT_EQ(merged.sums.swa, all.swa);
  EXPECT_EQ(merged.sums.sw2a, all.sw2a);
  EXPECT_EQ(merged.sums.sw2a2, all.sw2a2);
  lodex::RunSummary of_all;
  of_all.sums = all;
  EXPECT_EQ(alpha_of(merged).value, alpha_of(of_all).value);
  const double alpha = alpha_of(merged).value;
  EXPECT_NEAR(printed_alpha(m.out), alpha, 1e-5) << m.out;
  // The weighted mean of the two runs' values.
  EXPECT_NEAR(alpha, (alpha_of(a).value * a.sums.sw + alpha_of(b).value * b.sums.sw) / (a.sums.sw + b.sums.sw),
              1e-12);
  const Result shown = run_in(dir_, std::string("'") + LODEX_NTUPLE_EXE + "' m.hbook --summary");
  ASSERT_EQ(shown.status, 0) << shown.err;
  EXPECT_NEAR(printed_alpha(shown.out), alpha, 1e-5) << shown.out;

  // b's summary as an earlier version wrote it: merged, alpha_T not available.
  {
    lodex::Json j = lodex::Json::parse(slurp(dir_ / "b.hbook.json"));
    for (const char* key : {"sum_w_a", "sum_w2_a", "sum_w2_a2"}) j["sums"].erase(key);
    j["estimates"].erase("alpha_T");
    j["estimates"].erase("alpha_T_remarks");
    std::ofstream(dir_ / "b.hbook.json") << j.dump(2);
  }
  const Result old = run_in(dir_, std::string("'") + LODEX_MERGE_EXE + "' a.hbook b.hbook --output o.hbook");
  ASSERT_EQ(old.status, 0) << old.err;
  EXPECT_NE(old.out.find("effective-temperature coefficient alpha_T            not available"), std::string::npos)
      << old.out;
  const lodex::Json o = lodex::Json::parse(slurp(dir_ / "o.hbook.json"));
  EXPECT_TRUE(o["estimates"]["alpha_T"].is_null());
  EXPECT_FALSE(o["sums"].contains("sum_w_a"));
  const Result old_shown = run_in(dir_, std::string("'") + LODEX_NTUPLE_EXE + "' b.hbook --summary");
  EXPECT_NE(old_shown.out.find("not available"), std::string::npos) << old_shown.out;
}

// With the plain draw the events do not depend on the spectrum, so a
// variant's alpha_T (its weights, its own split) is that of the direct run of
// its model; MODEL 1 and a surface table take Gaisser's split at cos(theta).
TEST_F(AlphaTRuns, EachVariantHasTheAlphaTOfItsOwnModel) {
  std::ofstream(dir_ / "v.txt") << "star SURFACE_MODEL gaisser-cos-star\nprompt CS_RC 2e-4\nalt MODEL 1\n";
  const std::string plain = "SAMPLING 0\nMODEL 0\n";
  Result r;
  const lodex::RunSummary n = run_at(1.0, 3000, 9, "n.hbook", &r, plain + "SURFACE_VARIANTS v.txt\n");
  ASSERT_EQ(n.variants.size(), 3u);
  const lodex::RunSummary star = run_at(1.0, 3000, 9, "star.hbook", nullptr, plain + "SURFACE_MODEL gaisser-cos-star\n");
  const lodex::RunSummary prompt = run_at(1.0, 3000, 9, "prompt.hbook", nullptr, plain + "CS_RC 2e-4\n");
  const lodex::RunSummary alt = run_at(1.0, 3000, 9, "alt.hbook", nullptr, plain + "MODEL 1\n");
  const lodex::RunSummary* direct[] = {&star, &prompt, &alt};
  for (std::size_t k = 0; k < 3; ++k) {
    SCOPED_TRACE(n.variants[k].name);
    const double want = alpha_of(*direct[k]).value;
    EXPECT_NEAR(lodex::run_estimates(n.variants[k].sums).alpha_t.value, want, 1e-9 * want);
    EXPECT_NE(r.out.find(n.variants[k].name + std::string(18 - n.variants[k].name.size(), ' ') + " " +
                         lodex::measured_text(lodex::run_estimates(n.variants[k].sums).alpha_t)),
              std::string::npos)
        << r.out;
  }
  // A prompt term lowers the coefficient of the muons it adds to; the
  // curved atmosphere changes it little at 1 km.w.e.
  EXPECT_LT(alpha_of(prompt).value, alpha_of(n).value);
}

TEST_F(AlphaTRuns, ShallowSitesAndStandInSplitsAreMarked) {
  Result shallow;
  run_at(0.05, 500, 3, "sh.hbook", &shallow);
  EXPECT_NE(shallow.out.find("(NOT VALID at 50 m.w.e.: it holds from about 100 m.w.e. down"), std::string::npos)
      << shallow.out;
  Result model1;
  const lodex::RunSummary s = run_at(1.0, 500, 3, "m1.hbook", &model1, "MODEL 1\n");
  EXPECT_NE(model1.out.find("(MODEL 1: each muon's coefficient is that of Gaisser's pion-kaon split"),
            std::string::npos)
      << model1.out;
  const lodex::Json j = lodex::Json::parse(slurp(dir_ / "m1.hbook.json"));
  EXPECT_NE(j["estimates"]["alpha_T_remarks"][0].get<std::string>().find("MODEL 1"), std::string::npos);
  EXPECT_GT(alpha_of(s).value, 0.0);
}

}  // namespace
