// Surface-spectrum variants (SURFACE_VARIANTS) run as a user runs them: the
// reweighted sums against runs that take the variant as their own spectrum,
// a doubled table, the pulls of many small runs, the faults of the file,
// the runs without the line, and the merge and lodex_ntuple of runs with
// variants.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "results/variant_estimates.hpp"
#include "driver_support.hpp"
#include "results/run_summary.hpp"

namespace fs = std::filesystem;

namespace {

using namespace lodex::test;

// Flat overburden of 400 m of the rock (1060 m.w.e.).
const std::string k_site = std::string(k_rock) + "DEPTH 400\n";

// Gaisser's formula with the index moved by +0.03 at a fixed intensity at
// 1 TeV, as a formula variant and as the command-file lines of a run.
constexpr const char* k_steeper = "CS_GAMMA 2.73 CS_A 1.230269";
constexpr const char* k_steeper_run = "CS_GAMMA 2.73\nCS_A 1.230269\n";

lodex::CsParams params(float a, float gamma, std::int32_t model) {
  lodex::CsParams p;
  p.cs_a = a;
  p.cs_gamma = gamma;
  p.model = model;
  return p;
}

class Variants : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    tables_ = fs::temp_directory_path() / ("lodex_variants_tables_" + std::to_string(::getpid()));
    const Result r = make_tables(tables_);
    ASSERT_EQ(r.status, 0) << r.out << r.err;
  }
  static void TearDownTestSuite() { fs::remove_all(tables_); }

  void SetUp() override { dir_ = test_folder("lodex_variants_", tables_); }
  void TearDown() override { fs::remove_all(dir_); }

  Result run(const std::string& cmd_file) {
    std::ofstream(dir_ / "lodex.cmd") << cmd_file;
    return run_in(dir_, std::string("timeout 120 '") + LODEX_COSMIC_EXE + "'");
  }
  lodex::RunSummary summary(const std::string& ntuple) {
    return lodex::read_summary_file((dir_ / (ntuple + ".json")).string());
  }
  void write(const std::string& name, const std::string& text) { std::ofstream(dir_ / name) << text; }

  static fs::path tables_;
  fs::path dir_;
};
fs::path Variants::tables_;

// Every sum of a and b agrees to rounding.
void expect_same_sums(const lodex::RunSums& a, const lodex::RunSums& b) {
  EXPECT_EQ(a.events, b.events);
  EXPECT_EQ(a.stored, b.stored);
  EXPECT_EQ(a.flux_per_weight, b.flux_per_weight);
  const double lodex::RunSums::*members[] = {&lodex::RunSums::sw,   &lodex::RunSums::sw2,  &lodex::RunSums::swc,
                                             &lodex::RunSums::swc2, &lodex::RunSums::swe,  &lodex::RunSums::swe2,
                                             &lodex::RunSums::sw2e, &lodex::RunSums::sw2e2};
  for (auto m : members) {
    EXPECT_GT(b.*m, 0.0);
    EXPECT_NEAR(a.*m, b.*m, 1e-12 * b.*m);
  }
}

TEST_F(Variants, PlainDrawSumsEqualThoseOfARunWithThatSpectrum) {
  // With the plain draw the events do not depend on the spectrum, so a
  // variant's sums are those of a run of that spectrum with the same seed.
  write("steep.tab", spectrum_table(params(1.0f, 2.75f, 0)));
  write("v.txt", std::string("steeper ") + k_steeper + "\nmodel1 MODEL 1 CS_A 3.725\ntable SURFACE_TABLE steep.tab\n");
  const std::string common = k_site + "EVENTS 3000\nISEED 5\n";
  ASSERT_EQ(run(common + "OUTPUT n.hbook\nSURFACE_VARIANTS v.txt\n").status, 0);
  const Result steeper = run(common + k_steeper_run + "OUTPUT s.hbook\n");
  ASSERT_EQ(steeper.status, 0) << steeper.err;
  ASSERT_EQ(run(common + "MODEL 1\nCS_A 3.725\nOUTPUT m.hbook\n").status, 0);
  ASSERT_EQ(run(common + "SURFACE_TABLE steep.tab\nOUTPUT t.hbook\n").status, 0);
  const lodex::RunSummary n = summary("n.hbook");
  ASSERT_EQ(n.variants.size(), 3u);
  EXPECT_GT(n.sums.stored, 100);
  const char* runs[] = {"s.hbook", "m.hbook", "t.hbook"};
  for (std::size_t k = 0; k < 3; ++k) {
    SCOPED_TRACE(n.variants[k].name);
    expect_same_sums(n.variants[k].sums, summary(runs[k]).sums);
  }
}

TEST_F(Variants, DoubledTableGivesTwiceTheFluxAndARatioOfTwoWithoutError) {
  const lodex::CsParams gaisser = params(1.0f, 2.7f, 0);
  write("t.tab", spectrum_table(gaisser));
  write("t2.tab", spectrum_table(gaisser, 0.0, 2.0));
  write("v.txt", "double SURFACE_TABLE t2.tab\n");
  for (const std::string sampling : {"0", "1"}) {
    SCOPED_TRACE("SAMPLING " + sampling);
    const Result r = run(k_site + "EVENTS 2000\nISEED 8\nSAMPLING " + sampling +
                         "\nSURFACE_TABLE t.tab\nOUTPUT d.hbook\nSURFACE_VARIANTS v.txt\n");
    ASSERT_EQ(r.status, 0) << r.err;
    const lodex::RunSummary s = summary("d.hbook");
    ASSERT_EQ(s.variants.size(), 1u);
    EXPECT_GT(s.sums.stored, 100);
    const lodex::RunEstimates nominal = lodex::run_estimates(s.sums), doubled = lodex::run_estimates(s.variants[0].sums);
    EXPECT_NEAR(doubled.flux_horizontal.value, 2.0 * nominal.flux_horizontal.value,
                1e-12 * nominal.flux_horizontal.value);
    const lodex::Measured ratio = lodex::variant_ratio(s.sums, s.variants[0]);
    EXPECT_NEAR(ratio.value, 2.0, 1e-12);
    EXPECT_LE(ratio.error, 1e-12);
    fs::remove(dir_ / "d.hbook");
    fs::remove(dir_ / "d.hbook.json");
  }
}

// chi^2 of n pulls against a unit normal.  The bounds leave out 0.1 % on
// each side of the chi^2 distribution: for 30 degrees of freedom 11.59 and
// 59.70, for 29 11.00 and 58.30.
struct Chi2Bounds {
  double low, high;
};
Chi2Bounds chi2_bounds(int dof) { return dof == 30 ? Chi2Bounds{11.59, 59.70} : Chi2Bounds{11.00, 58.30}; }

TEST_F(Variants, PullsOfManySmallImportanceSampledRunsFollowAUnitNormal) {
  // 30 runs with the variant, each against an independent run of the
  // variant's spectrum (other seed): the pull of the variant's flux.  And
  // the pulls of the 30 ratios about their weighted mean against their own
  // errors.  SAMPLING 1 builds the draw from each run's own spectrum, so
  // the two runs of a pair share no events.
  constexpr int k_runs = 30;
  write("v.txt", std::string("steeper ") + k_steeper + "\n");
  std::vector<double> ratio, ratio_error;
  double chi2_flux = 0.0;
  double worst_error_ratio = 0.0;  // relative error of the ratio over that of the variant's flux
  for (int i = 1; i <= k_runs; ++i) {
    const std::string common = k_site + "SAMPLING 1\nEVENTS 1500\n";
    const Result a = run(common + "ISEED " + std::to_string(i) + "\nOUTPUT a.hbook\nSURFACE_VARIANTS v.txt\n");
    ASSERT_EQ(a.status, 0) << a.err;
    const Result b = run(common + k_steeper_run + "ISEED " + std::to_string(1000 + i) + "\nOUTPUT b.hbook\n");
    ASSERT_EQ(b.status, 0) << b.err;
    const lodex::RunSummary sa = summary("a.hbook"), sb = summary("b.hbook");
    const lodex::Measured fa = lodex::run_estimates(sa.variants.at(0).sums).flux_horizontal;
    const lodex::Measured fb = lodex::run_estimates(sb.sums).flux_horizontal;
    const double pull = (fa.value - fb.value) / std::hypot(fa.error, fb.error);
    chi2_flux += pull * pull;
    const lodex::Measured r = lodex::variant_ratio(sa.sums, sa.variants[0]);
    ASSERT_GT(r.error, 0.0);
    worst_error_ratio = std::fmax(worst_error_ratio, (r.error / r.value) / (fa.error / fa.value));
    ratio.push_back(r.value);
    ratio_error.push_back(r.error);
    for (const char* f : {"a.hbook", "a.hbook.json", "b.hbook", "b.hbook.json"}) fs::remove(dir_ / f);
  }
  double sum = 0.0, sum_weights = 0.0;
  for (int i = 0; i < k_runs; ++i) {
    const double w = 1.0 / (ratio_error[i] * ratio_error[i]);
    sum += w * ratio[i];
    sum_weights += w;
  }
  const double mean = sum / sum_weights;
  double chi2_ratio = 0.0;
  for (int i = 0; i < k_runs; ++i) chi2_ratio += std::pow((ratio[i] - mean) / ratio_error[i], 2);
  std::printf("chi2 of the flux pulls %.2f (%d runs), of the ratio pulls %.2f; ratio error / flux error %.3g at most\n",
              chi2_flux, k_runs, chi2_ratio, worst_error_ratio);
  const Chi2Bounds flux_bounds = chi2_bounds(k_runs), ratio_bounds = chi2_bounds(k_runs - 1);
  EXPECT_GT(chi2_flux, flux_bounds.low);
  EXPECT_LT(chi2_flux, flux_bounds.high);
  EXPECT_GT(chi2_ratio, ratio_bounds.low);
  EXPECT_LT(chi2_ratio, ratio_bounds.high);
  // The point of the variants: the ratio is known far better than a flux.
  EXPECT_LT(worst_error_ratio, 0.2);
}

TEST_F(Variants, FaultInTheFileStopsTheRunBeforeTheFirstEvent) {
  const std::string common = k_site + "EVENTS 100\nOUTPUT bad.hbook\n";
  struct Case {
    const char* name;
    std::string text;
    std::string message;
  } cases[] = {
      {"value", "ok CS_A 1\nbad CS_GAMMA 2,7\n", "surface variants v.txt line 2: CS_GAMMA: '2,7' is not a finite number"},
      {"table", "t SURFACE_TABLE none.tab\n", "surface table none.tab: cannot open"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    write("v.txt", c.text);
    const Result r = run(common + "SURFACE_VARIANTS v.txt\n");
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    EXPECT_FALSE(fs::exists(dir_ / "bad.hbook"));
    EXPECT_EQ(r.out.find("PROCESSED"), std::string::npos);
  }
  const Result missing = run(common + "SURFACE_VARIANTS none.txt\n");
  EXPECT_EQ(missing.status, 1);
  EXPECT_NE(missing.err.find("surface variants none.txt: cannot open"), std::string::npos) << missing.err;
}

TEST_F(Variants, HugeFilesAndValuesOutOfTheNominalRangesAreRefusedAndNothingIsWritten) {
  // The variants file is bounded like the site tables, and every variant is
  // held to the ranges and the integral limit of the run's own spectrum.
  const std::string common = k_site + "EVENTS 100\nOUTPUT bad.hbook\n";
  std::string many;
  for (int i = 1; i <= 1001; ++i) {
    many += 'v';
    many += std::to_string(i);
    many += " CS_A 1\n";
  }
  const std::string comment = "# a comment of sixty-odd characters, to fill the file with\n";
  std::string comments = "ok CS_A 1\n";
  while (comments.size() <= (std::size_t{1} << 20)) comments += comment;
  // The line holding byte 1048577.
  const auto over = std::count(comments.begin(), comments.begin() + (std::size_t{1} << 20), '\n') + 1;
  struct Case {
    const char* name;
    std::string file;  // the SURFACE_VARIANTS value
    std::string text;  // written to v.txt when file is v.txt
    std::string message;
  } cases[] = {
      {"a device", "/dev/zero", "",
       "surface variants /dev/zero line 1: the line holds more than 4096 characters"},
      {"a long line", "v.txt", "ok CS_A 1\nlong CS_A 1" + std::string(5000, ' ') + "\n",
       "surface variants v.txt line 2: the line holds more than 4096 characters"},
      {"more than 1 MiB", "v.txt", comments,
       "surface variants v.txt line " + std::to_string(over) + ": the file holds more than 1048576 bytes"},
      {"more than 1000 variants", "v.txt", many, "surface variants v.txt line 1001: more than 1000 variants"},
      {"negative prompt term", "v.txt", "ok CS_A 1\nneg CS_RC -1\n",
       "surface variants v.txt line 2: variant 'neg': CS_RC -1: the prompt term of the surface spectrum must be a "
       "finite number, 0 or more"},
      {"index far below", "v.txt", "low CS_GAMMA -50\n",
       "surface variants v.txt line 1: variant 'low': CS_GAMMA -50: the spectral index must lie between -10 and 10"},
      {"index far above", "v.txt", "high CS_GAMMA 50\n",
       "surface variants v.txt line 1: variant 'high': CS_GAMMA 50: the spectral index must lie between -10 and 10"},
      {"negative factor", "v.txt", "neg CS_A -1\n",
       "surface variants v.txt line 1: variant 'neg': CS_A -1: the normalisation of the surface spectrum must be a "
       "finite number, 0 or more"},
      {"integral beyond single precision", "v.txt", "ok CS_A 1\n# big\nbig CS_A 3e38\n",
       "surface variants v.txt line 3: variant 'big': the surface intensity of MODEL 0, CS_A 3e+38, CS_GAMMA 2.7, "
       "CS_RC 0 integrates to 1.19"},
      {"integral of a named model", "v.txt", "big SURFACE_MODEL gaisser-cos-star CS_A 1e38\n",
       "surface variants v.txt line 1: variant 'big': the surface intensity of SURFACE_MODEL gaisser-cos-star, "
       "CS_A 1e+38"},
  };
  const auto listing = [this] {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir_)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    write("v.txt", c.text);
    std::ofstream(dir_ / "lodex.cmd") << common + "SURFACE_VARIANTS '" + c.file + "'\n";
    run_in(dir_, "true");  // stdout.txt and stderr.txt exist before the listing
    const std::vector<std::string> before = listing();
    const Result r = run_in(dir_, std::string("timeout 60 '") + LODEX_COSMIC_EXE + "'");
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err.substr(0, 2000);
    EXPECT_EQ(listing(), before);
    EXPECT_EQ(r.out.find("COSMIC FLUX"), std::string::npos);
  }
}

TEST_F(Variants, TheEventsStayTheSameAndWithoutTheLineNothingChanges) {
  // The run's intensity is 0 below 1 GeV: part of a formula variant is out
  // of reach and the run says how much.
  write("part.tab", spectrum_table(params(1.0f, 2.7f, 0), 1.0));
  write("v.txt", std::string("steeper ") + k_steeper + "\n");
  const std::string common = k_site + "EVENTS 1200\nISEED 3\nSURFACE_TABLE part.tab\n";
  const Result plain = run(common + "OUTPUT plain.hbook\n");
  ASSERT_EQ(plain.status, 0) << plain.err;
  const Result with = run(common + "OUTPUT with.hbook\nSURFACE_VARIANTS v.txt\n");
  ASSERT_EQ(with.status, 0) << with.err;
  EXPECT_NE(with.err.find("lodex_cosmic: surface variants not reached whole, with the share of their integral over "
                          "the drawn range that lies where the run's intensity is 0: steeper 0.9"),
            std::string::npos)
      << with.err;
  EXPECT_EQ(plain.err.find("surface variant"), std::string::npos) << plain.err;
  // The same rows; standard output the same but for the name and the table.
  const auto csv = [this](const char* f) {
    return run_in(dir_, std::string("'") + LODEX_NTUPLE_EXE + "' " + f + " --csv").out;
  };
  EXPECT_GT(csv("plain.hbook").size(), 1000u);
  EXPECT_EQ(csv("with.hbook"), csv("plain.hbook"));
  const auto from_flux = [](const std::string& out) { return out.substr(out.find(" COSMIC FLUX")); };
  const std::string table_head = " Surface-spectrum variants:";
  ASSERT_NE(with.out.find(table_head), std::string::npos) << with.out;
  EXPECT_EQ(from_flux(with.out).substr(0, from_flux(with.out).find(table_head)), from_flux(plain.out));
  EXPECT_EQ(plain.out.find(table_head), std::string::npos);
  const std::string json = slurp(dir_ / "plain.hbook.json");
  EXPECT_EQ(json.find("SURFACE_VARIANTS"), std::string::npos);
  EXPECT_EQ(json.find("surface_variants"), std::string::npos);
  EXPECT_TRUE(summary("plain.hbook").variants.empty());
  EXPECT_NE(slurp(dir_ / "with.hbook.json").find("\"SURFACE_VARIANTS\": \"v.txt\""), std::string::npos);
}

TEST_F(Variants, MergeAddsTheVariantsSumsAndLodexNtuplePrintsTheTable) {
  write("v.txt", std::string("steeper ") + k_steeper + "\nmodel1 MODEL 1 CS_A 3.725\n");
  write("w.txt", std::string("steeper ") + k_steeper + "\n");
  const std::string common = k_site + "EVENTS 800\n";
  for (const char* run_lines : {"ISEED 1\nOUTPUT a.hbook\nSURFACE_VARIANTS v.txt\n",
                                "ISEED 2\nOUTPUT b.hbook\nSURFACE_VARIANTS v.txt\n",
                                "ISEED 3\nOUTPUT c.hbook\n", "ISEED 4\nOUTPUT d.hbook\nSURFACE_VARIANTS w.txt\n"}) {
    const Result r = run(common + run_lines);
    ASSERT_EQ(r.status, 0) << run_lines;
    // The formula's intensity is nowhere 0: every variant is reached whole
    // and no line says otherwise.
    EXPECT_EQ(r.err.find("not reached"), std::string::npos) << r.err;
  }
  const std::string merge = std::string("'") + LODEX_MERGE_EXE + "' --output ";
  const Result m = run_in(dir_, merge + "m.hbook a.hbook b.hbook");
  ASSERT_EQ(m.status, 0) << m.err;
  const lodex::RunSummary a = summary("a.hbook"), b = summary("b.hbook"), merged = summary("m.hbook");
  std::vector<lodex::VariantSums> sums = a.variants;
  ASSERT_TRUE(lodex::merge_variant_sums(sums, b.variants, nullptr));
  ASSERT_EQ(merged.variants.size(), 2u);
  for (std::size_t k = 0; k < 2; ++k) {
    EXPECT_EQ(merged.variants[k].checksum, a.variants[k].checksum);
    EXPECT_EQ(merged.variants[k].sums.swc, sums[k].sums.swc);
    EXPECT_EQ(merged.variants[k].sw_wk_c2, sums[k].sw_wk_c2);
    EXPECT_EQ(merged.variants[k].su2, sums[k].su2);
    EXPECT_EQ(merged.variants[k].sw_wk, sums[k].sw_wk);
    EXPECT_EQ(merged.variants[k].sw_wk_e, sums[k].sw_wk_e);
    EXPECT_EQ(merged.variants[k].sw_wk_e2, sums[k].sw_wk_e2);
  }
  const std::string table = lodex::variant_table(merged.sums, merged.variants);
  EXPECT_NE(m.out.find(table), std::string::npos) << m.out;
  const Result nt = run_in(dir_, std::string("'") + LODEX_NTUPLE_EXE + "' m.hbook --summary");
  ASSERT_EQ(nt.status, 0) << nt.err;
  EXPECT_NE(nt.out.find(table), std::string::npos) << nt.out;
  // Runs without variants, or with other ones, are refused.
  const std::pair<const char*, const char*> refusals[] = {
      {"c.hbook a.hbook", "a.hbook has surface variants and c.hbook has none"},
      {"a.hbook c.hbook", "a.hbook has surface variants and c.hbook has none"},
      {"a.hbook d.hbook", "a.hbook and d.hbook differ in their surface variants (2 surface variants vs 1)"},
  };
  for (const auto& [inputs, message] : refusals) {
    SCOPED_TRACE(inputs);
    const Result r = run_in(dir_, merge + "refused.hbook " + inputs);
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find(std::string("lodex_merge: ") + message), std::string::npos) << r.err;
    EXPECT_FALSE(fs::exists(dir_ / "refused.hbook"));
  }
}

}  // namespace
