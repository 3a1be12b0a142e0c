// Estimates under surface-spectrum variants: the ratio to the nominal flux
// and its error from the kept sums against a direct computation over the
// muons, whatever the reference ratio of the expansion; the error of a
// variant that is the nominal spectrum times a constant; the merge of the
// sums; the spread and the printed table.
#include "results/variant_estimates.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <limits>
#include <string>
#include <vector>

namespace lodex {
namespace {

struct Muon {
  double w, wk, cz, e;  // nominal and variant weight, final cz, energy
};

const std::vector<Muon> k_muons = {{2.0e-6, 2.3e-6, 0.9, 120.0},
                                   {5.0e-7, 4.1e-7, 0.4, 35.0},
                                   {8.0e-6, 9.5e-6, 0.99, 800.0},
                                   {1.0e-6, 0.8e-6, 0.7, 15.0},
                                   {3.0e-6, 3.3e-6, 0.2, 60.0}};
constexpr std::int64_t k_events = 9;
constexpr double k_f = 3.5;

void fill(RunSums& nominal, VariantSums& v, const std::vector<Muon>& muons) {
  nominal.flux_per_weight = v.sums.flux_per_weight = k_f;
  nominal.events = v.sums.events = k_events;
  for (const Muon& m : muons) {
    nominal.add_stored(m.w, m.cz, m.e);
    v.add_stored(m.w, m.wk, m.cz, m.e);
  }
}

TEST(VariantRatio, AgreesWithADirectComputationForAnyReference) {
  double swc = 0.0, swkc = 0.0;
  for (const Muon& m : k_muons) {
    swc += m.w * m.cz;
    swkc += m.wk * m.cz;
  }
  const double r = swkc / swc;
  double num = 0.0;
  for (const Muon& m : k_muons) num += (m.wk * m.cz - r * m.w * m.cz) * (m.wk * m.cz - r * m.w * m.cz);
  const double err = std::sqrt(num) / swc;
  // The reference ratio only conditions the sums: 0 is the plain expansion.
  for (double reference : {0.0, 1.0, r, 1.3, -4.0}) {
    SCOPED_TRACE(reference);
    RunSums nominal;
    VariantSums v;
    v.reference = reference;
    fill(nominal, v, k_muons);
    const Measured m = variant_ratio(nominal, v);
    EXPECT_NEAR(m.value, r, 1e-15 * r);
    EXPECT_NEAR(m.error, err, 1e-12 * err);
    // The variant's own flux is the estimate of its sums.
    EXPECT_DOUBLE_EQ(run_estimates(v.sums).flux_horizontal.value, k_f * swkc / static_cast<double>(k_events));
  }
}

TEST(VariantRatio, NominalTimesAConstantHasNoErrorAtAll) {
  // Weights that differ from twice the nominal by rounding only, as a table
  // with every intensity doubled gives them.  About the reference ratio the
  // error stays at the size of that rounding.
  std::vector<Muon> muons;
  for (int i = 0; i < 2000; ++i) {
    const double w = 1e-6 * (1.0 + 0.37 * std::sin(i)), cz = 0.5 + 0.49 * std::cos(3.0 * i);
    muons.push_back({w, 2.0 * w * (1.0 + (i % 3 - 1) * 1.1e-16), cz, 100.0 + i});
  }
  RunSums nominal;
  VariantSums v;
  v.reference = 2.0 * (1.0 + 3e-16);  // a ratio of integrals, itself rounded
  fill(nominal, v, muons);
  const Measured m = variant_ratio(nominal, v);
  EXPECT_NEAR(m.value, 2.0, 1e-12);
  EXPECT_LT(m.error, 1e-12);
  EXPECT_NEAR(run_estimates(v.sums).flux_horizontal.value, 2.0 * run_estimates(nominal).flux_horizontal.value,
              1e-12 * run_estimates(nominal).flux_horizontal.value);
}

// The difference of the mean energies and its error, against the first-order
// sum over the muons of the two means' linearised fluctuations:
//   sum_i [w_k,i (E_i - <E>_k) / sum w_k - w_i (E_i - <E>) / sum w]^2.
TEST(VariantEnergyDifference, AgreesWithADirectComputationOverTheSameMuons) {
  double sw = 0.0, swk = 0.0, swe = 0.0, swke = 0.0;
  for (const Muon& m : k_muons) {
    sw += m.w;
    swk += m.wk;
    swe += m.w * m.e;
    swke += m.wk * m.e;
  }
  const double e = swe / sw, ek = swke / swk;
  double var = 0.0;
  for (const Muon& m : k_muons) {
    const double t = m.wk * (m.e - ek) / swk - m.w * (m.e - e) / sw;
    var += t * t;
  }
  RunSums nominal;
  VariantSums v;
  fill(nominal, v, k_muons);
  const Measured d = variant_energy_difference(nominal, v);
  EXPECT_NEAR(d.value, ek - e, 1e-12 * e);
  EXPECT_NEAR(d.error, std::sqrt(var), 1e-9 * std::sqrt(var));
  // Far below the error of either mean alone: the events are shared.
  EXPECT_LT(d.error, 0.2 * run_estimates(nominal).mean_energy.error);
  EXPECT_NEAR(run_estimates(v.sums).mean_energy.value, ek, 1e-12 * ek);
}

TEST(VariantEnergyDifference, NominalTimesAConstantAndMissingSums) {
  std::vector<Muon> muons;
  for (int i = 0; i < 2000; ++i) {
    const double w = 1e-6 * (1.0 + 0.37 * std::sin(i)), cz = 0.5 + 0.49 * std::cos(3.0 * i);
    muons.push_back({w, 2.0 * w * (1.0 + (i % 3 - 1) * 1.1e-16), cz, 100.0 + i});
  }
  RunSums nominal;
  VariantSums v;
  fill(nominal, v, muons);
  const Measured d = variant_energy_difference(nominal, v);
  const double nominal_error = run_estimates(nominal).mean_energy.error;
  EXPECT_NEAR(d.value, 0.0, 1e-12 * 1000.0);
  EXPECT_LT(d.error, 1e-6 * nominal_error);
  // A summary written before the cross sums were kept: no error to quote.
  v.sw_wk = v.sw_wk_e = v.sw_wk_e2 = std::numeric_limits<double>::quiet_NaN();
  EXPECT_TRUE(std::isnan(variant_energy_difference(nominal, v).error));
  EXPECT_NE(variant_table(nominal, {v}).find("+- (none)"), std::string::npos);
}

TEST(VariantRatio, NotANumberWhereItCannotBeEstimated) {
  RunSums nominal;
  VariantSums v;
  fill(nominal, v, {});
  EXPECT_TRUE(std::isnan(variant_ratio(nominal, v).value));
  fill(nominal, v, {k_muons[0]});
  EXPECT_EQ(variant_ratio(nominal, v).value, k_muons[0].wk / k_muons[0].w);
  EXPECT_TRUE(std::isnan(variant_ratio(nominal, v).error));
}

TEST(VariantSums, MergeAddsTheSumsOfMatchingVariantsOnly) {
  const std::vector<Muon> first(k_muons.begin(), k_muons.begin() + 2), second(k_muons.begin() + 2, k_muons.end());
  RunSums n_all, n1, n2;
  VariantSums all, one, two;
  for (VariantSums* v : {&all, &one, &two}) {
    v->name = "gamma+0.03";
    v->checksum = "sha256:ab";
    v->reference = 1.1;
  }
  fill(n_all, all, k_muons);
  fill(n1, one, first);
  fill(n2, two, second);
  std::vector<VariantSums> total = {one};
  ASSERT_TRUE(merge_variant_sums(total, {two}, nullptr));
  EXPECT_EQ(total[0].sums.stored, 5);
  EXPECT_EQ(total[0].sums.events, 2 * k_events);
  EXPECT_NEAR(total[0].sums.swc, all.sums.swc, 1e-15 * all.sums.swc);
  EXPECT_NEAR(total[0].sw_wk_c2, all.sw_wk_c2, 1e-15 * all.sw_wk_c2);
  EXPECT_NEAR(total[0].su2, all.su2, 1e-14 * all.su2);
  EXPECT_NEAR(total[0].sw_wk, all.sw_wk, 1e-15 * all.sw_wk);
  EXPECT_NEAR(total[0].sw_wk_e, all.sw_wk_e, 1e-15 * all.sw_wk_e);
  EXPECT_NEAR(total[0].sw_wk_e2, all.sw_wk_e2, 1e-15 * all.sw_wk_e2);

  struct Case {
    const char* what;
    void (*spoil)(std::vector<VariantSums>&);
    const char* why;
  } cases[] = {
      {"name", [](std::vector<VariantSums>& v) { v[0].name = "model1"; }, "surface variant gamma+0.03 vs model1"},
      {"checksum", [](std::vector<VariantSums>& v) { v[0].checksum = "sha256:cd"; },
       "surface variant gamma+0.03 defined differently"},
      {"reference", [](std::vector<VariantSums>& v) { v[0].reference = 1.2; },
       "surface variant gamma+0.03: reference ratio"},
      {"count", [](std::vector<VariantSums>& v) { v.push_back(v[0]); }, "1 surface variants vs 2"},
      {"weights", [](std::vector<VariantSums>& v) { v[0].sums.flux_per_weight = 1.0; },
       "surface variant gamma+0.03: flux per unit of weight"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<VariantSums> base = {one}, other = {two};
    c.spoil(other);
    std::string why;
    EXPECT_FALSE(merge_variant_sums(base, other, &why));
    EXPECT_EQ(why, c.why);
    EXPECT_EQ(base[0].sums.stored, one.sums.stored);
    EXPECT_EQ(base[0].su2, one.su2);
  }
}

TEST(VariantTable, QuotesEachVariantAndTheSpreadOfTheRatios) {
  RunSums nominal;
  std::vector<VariantSums> variants(3);
  const double factors[] = {1.2, 0.9, 1.05};
  const char* names[] = {"high", "low", "mid"};
  for (std::size_t k = 0; k < 3; ++k) {
    variants[k].name = names[k];
    std::vector<Muon> muons = k_muons;
    for (Muon& m : muons) m.wk = factors[k] * m.w;
    RunSums n;
    fill(n, variants[k], muons);
    nominal = n;
  }
  EXPECT_NEAR(variant_spread(nominal, variants), 0.5 * (1.2 - 0.9), 1e-15);
  const std::string t = variant_table(nominal, variants);
  for (const char* line : {"   nominal ", "   high ", "   low ", "   mid ", "half of (largest - smallest) ratio   0.15\n",
                           "a spread of models, not a\n", "<E> - nominal <E>\n",
                           "share their fluctuations", "errors are far below"}) {
    EXPECT_NE(t.find(line), std::string::npos) << line << "\n" << t;
  }
  EXPECT_NE(t.find(measured_text(variant_ratio(nominal, variants[0]))), std::string::npos) << t;
  // A variant's mean energy is quoted as its difference to the nominal one
  // (about 0 for the nominal spectrum times a constant), not as its own mean.
  const std::string own = measured_text(run_estimates(variants[0].sums).mean_energy);
  EXPECT_EQ(t.find(own, t.find("   high")), std::string::npos) << t;
  const Measured d = variant_energy_difference(nominal, variants[0]);
  EXPECT_LT(std::fabs(d.value), 1e-9 * run_estimates(nominal).mean_energy.value);
  char text[64];
  std::snprintf(text, sizeof text, "%+.6g +- %.2g", d.value, d.error);
  EXPECT_NE(t.find(text, t.find("   high")), std::string::npos) << text << "\n" << t;
  EXPECT_EQ(t.find(" \n"), std::string::npos) << "trailing blanks\n" << t;
  EXPECT_EQ(variant_table(nominal, {}), "");
  // One variant has no spread to quote.
  EXPECT_EQ(variant_table(nominal, {variants[0]}).find("spread"), std::string::npos);
}

}  // namespace
}  // namespace lodex
