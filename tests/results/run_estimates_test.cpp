// Run estimates: the fluxes, mean energy and their errors from the weight
// sums, checked against a direct computation over the per-event values, and
// the merge of the sums of two runs.
#include "results/run_estimates.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

namespace lodex {
namespace {

struct Muon {
  double w, cz, e;
};

// A small run: 7 events, 4 of which stored a muon.
const std::vector<Muon> k_muons = {{2.0e-6, 0.9, 120.0}, {5.0e-7, 0.4, 35.0}, {8.0e-6, 0.99, 800.0}, {1.0e-6, 0.7, 15.0}};
constexpr std::int64_t k_events = 7;
constexpr double k_f = 3.5;

RunSums sums_of(const std::vector<Muon>& muons, std::int64_t events) {
  RunSums s;
  s.flux_per_weight = k_f;
  s.events = events;
  for (const Muon& m : muons) s.add_stored(m.w, m.cz, m.e);
  return s;
}

// Mean and standard error of f x over n events, x zero for the events
// without a stored muon, by the two-pass textbook formula.
Measured direct_mean(const std::vector<double>& x, std::int64_t n) {
  double mean = 0.0;
  for (double v : x) mean += v;
  mean /= static_cast<double>(n);
  double ss = static_cast<double>(n - static_cast<std::int64_t>(x.size())) * mean * mean;
  for (double v : x) ss += (v - mean) * (v - mean);
  const double var = ss / static_cast<double>(n - 1);
  return {k_f * mean, k_f * std::sqrt(var / static_cast<double>(n))};
}

TEST(RunEstimates, AgreeWithADirectComputationOverTheEvents) {
  const RunEstimates e = run_estimates(sums_of(k_muons, k_events));
  std::vector<double> w, wc;
  double sw = 0.0, sw2 = 0.0, swe = 0.0;
  for (const Muon& m : k_muons) {
    w.push_back(m.w);
    wc.push_back(m.w * m.cz);
    sw += m.w;
    sw2 += m.w * m.w;
    swe += m.w * m.e;
  }
  const double r = swe / sw;
  double var_r = 0.0;
  for (const Muon& m : k_muons) var_r += (m.w * (m.e - r)) * (m.w * (m.e - r));
  var_r /= sw * sw;
  // The same ratio weighted by w cz, the horizontal-surface flux.
  double swc = 0.0, swce = 0.0;
  for (const Muon& m : k_muons) {
    swc += m.w * m.cz;
    swce += m.w * m.cz * m.e;
  }
  const double rh = swce / swc;
  double var_rh = 0.0;
  for (const Muon& m : k_muons) var_rh += (m.w * m.cz * (m.e - rh)) * (m.w * m.cz * (m.e - rh));
  var_rh /= swc * swc;

  struct Case {
    const char* name;
    Measured got, want;
  } cases[] = {
      {"sphere", e.flux_sphere, direct_mean(w, k_events)},
      {"horizontal", e.flux_horizontal, direct_mean(wc, k_events)},
      {"mean energy", e.mean_energy, {r, std::sqrt(var_r)}},
      {"mean energy, horizontal-surface weighting", e.mean_energy_horizontal, {rh, std::sqrt(var_rh)}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_NEAR(c.got.value, c.want.value, 1e-12 * std::fabs(c.want.value));
    EXPECT_NEAR(c.got.error, c.want.error, 1e-9 * c.want.error);
  }
  // Steep muons are the more energetic here: the weighting by cz raises the mean.
  EXPECT_GT(e.mean_energy_horizontal.value, e.mean_energy.value);
  EXPECT_EQ(e.events, k_events);
  EXPECT_EQ(e.stored, 4);
  EXPECT_NEAR(e.effective_muons, sw * sw / sw2, 1e-12 * sw * sw / sw2);
  // All weights equal: the effective number is the number stored.
  EXPECT_DOUBLE_EQ(run_estimates(sums_of({{1e-6, 1, 5}, {1e-6, 1, 6}, {1e-6, 1, 7}}, 9)).effective_muons, 3.0);
}

TEST(RunEstimates, EmptyAndSingleEventRunsGiveNoErrorRatherThanAWrongOne) {
  const RunEstimates none = run_estimates(sums_of({}, 0));
  EXPECT_TRUE(std::isnan(none.flux_sphere.value));
  EXPECT_TRUE(std::isnan(none.mean_energy.value));

  const RunEstimates nothing_stored = run_estimates(sums_of({}, 100));
  EXPECT_EQ(nothing_stored.flux_sphere.value, 0.0);
  EXPECT_EQ(nothing_stored.flux_sphere.error, 0.0);
  EXPECT_EQ(nothing_stored.effective_muons, 0.0);
  EXPECT_TRUE(std::isnan(nothing_stored.mean_energy.value));

  const RunEstimates one = run_estimates(sums_of({k_muons[0]}, 1));
  EXPECT_DOUBLE_EQ(one.flux_sphere.value, k_f * k_muons[0].w);
  EXPECT_TRUE(std::isnan(one.flux_sphere.error));
  EXPECT_DOUBLE_EQ(one.mean_energy.value, k_muons[0].e);
  EXPECT_TRUE(std::isnan(one.mean_energy.error));
}

TEST(RunEstimates, MergedSumsAreTheSumsOfTheWholeSample) {
  RunSums total = sums_of({k_muons[0], k_muons[1]}, 3);
  ASSERT_TRUE(merge_run_sums(total, sums_of({k_muons[2], k_muons[3]}, 4)));
  const RunSums whole = sums_of(k_muons, k_events);
  EXPECT_EQ(total.events, whole.events);
  EXPECT_EQ(total.stored, whole.stored);
  for (auto [a, b] : {std::pair{total.sw, whole.sw}, {total.sw2, whole.sw2}, {total.swc, whole.swc},
                      {total.swc2, whole.swc2}, {total.swe, whole.swe}, {total.swe2, whole.swe2},
                      {total.sw2e, whole.sw2e}, {total.sw2e2, whole.sw2e2}, {total.swce, whole.swce},
                      {total.swc2e, whole.swc2e}, {total.swc2e2, whole.swc2e2}}) {
    EXPECT_NEAR(a, b, 1e-14 * std::fabs(b));
  }
  // Weights made for another surface draw are not added.
  RunSums other = sums_of(k_muons, k_events);
  other.flux_per_weight = 1.0;
  const RunSums before = total;
  EXPECT_FALSE(merge_run_sums(total, other));
  EXPECT_EQ(total.events, before.events);
  EXPECT_EQ(total.sw, before.sw);
}

TEST(RunEstimates, BlockQuotesEveryValueWithItsUnitAndError) {
  const RunEstimates e = run_estimates(sums_of(k_muons, k_events));
  const std::string block = estimate_block(e);
  for (const char* want : {"events generated", "muons stored", "effective number of muons",
                           "horizontal surface, 1/(cm^2 s)", "unit cross-section, 1/(cm^2 s)",
                           "mean energy at depth, GeV", "horizontal-surface weighting w cz, GeV",
                           "weighted by w, the sphere flux", " +- "}) {
    EXPECT_NE(block.find(want), std::string::npos) << want << "\n" << block;
  }
  char flux[64];
  std::snprintf(flux, sizeof flux, "%.6g +- %.2g", e.flux_horizontal.value, e.flux_horizontal.error);
  EXPECT_NE(block.find(flux), std::string::npos) << block;
  // A summary written before the horizontal weighting's sums were kept
  // quotes no made-up value.
  RunSums older = sums_of(k_muons, k_events);
  older.has_horizontal_energy = false;
  EXPECT_EQ(estimate_block(run_estimates(older)).find("horizontal-surface weighting"), std::string::npos);
  std::size_t start = 0;
  while (start < block.size()) {
    const std::size_t end = block.find('\n', start);
    ASSERT_NE(end, std::string::npos);
    EXPECT_LT(end - start, 80u) << block.substr(start, end - start);
    EXPECT_EQ(block[start], ' ');
    start = end + 1;
  }
}

TEST(WeightedQuantiles, FollowTheCumulativeWeight) {
  // Value 10 carries half the weight: it is the median, whatever the order.
  std::vector<std::pair<double, double>> sample = {{30, 1.0}, {10, 5.0}, {20, 2.0}, {40, 2.0}, {5, 0.0}, {1, -1.0}};
  const auto q = weighted_quantiles(sample, {0.1, 0.5, 0.51, 0.7, 0.8, 1.0});
  const std::vector<double> want = {10, 10, 20, 20, 30, 40};
  EXPECT_EQ(q, want);
  std::vector<std::pair<double, double>> empty;
  EXPECT_TRUE(std::isnan(weighted_quantiles(empty, {0.5}).at(0)));
}

}  // namespace
}  // namespace lodex
