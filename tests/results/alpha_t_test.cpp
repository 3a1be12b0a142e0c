// The site's effective-temperature coefficient alpha_T = sum(w a)/sum(w):
// value and first-order error against a direct computation over the muons,
// the merge of two runs' sums equal to the sums of all muons, and runs
// without the sums of a (older summaries) quoted as not available.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "results/run_estimates.hpp"
#include "results/variant_estimates.hpp"

namespace lodex {
namespace {

struct Muon {
  double w, a;
};
const std::vector<Muon> k_muons = {{2.0e-6, 0.81}, {5.0e-7, 0.42}, {8.0e-6, 0.93}, {1.0e-6, 0.65}, {3.0e-6, 0.88}};

RunSums sums_of(const std::vector<Muon>& muons, std::int64_t events) {
  RunSums s;
  s.flux_per_weight = 3.5;
  s.events = events;
  for (const Muon& m : muons) {
    s.add_stored(m.w, 0.9, 100.0);
    s.add_alpha(m.w, m.a);
  }
  return s;
}

TEST(AlphaT, WeightedMeanAndErrorAgainstTheMuons) {
  double sw = 0.0, swa = 0.0;
  for (const Muon& m : k_muons) sw += m.w, swa += m.w * m.a;
  const double mean = swa / sw;
  double var = 0.0;  // sum (w_i (a_i - mean))^2 / (sum w)^2
  for (const Muon& m : k_muons) var += (m.w * (m.a - mean)) * (m.w * (m.a - mean));
  var /= sw * sw;
  const RunEstimates e = run_estimates(sums_of(k_muons, 9));
  EXPECT_TRUE(e.has_alpha);
  EXPECT_NEAR(e.alpha_t.value, mean, 1e-15);
  EXPECT_NEAR(e.alpha_t.error, std::sqrt(var), 1e-12 * std::sqrt(var));
  const std::string block = alpha_t_block(e, {"a remark"});
  EXPECT_NE(block.find("effective-temperature coefficient alpha_T"), std::string::npos) << block;
  EXPECT_NE(block.find(measured_text(e.alpha_t)), std::string::npos) << block;
  EXPECT_NE(block.find("(a remark)"), std::string::npos) << block;
  // One muon: a value, no error.
  const RunEstimates one = run_estimates(sums_of({k_muons[0]}, 3));
  EXPECT_DOUBLE_EQ(one.alpha_t.value, 0.81);
  EXPECT_TRUE(std::isnan(one.alpha_t.error));
}

TEST(AlphaT, MergeEqualsTheRunOfAllMuonsAndLosesItWithAnOlderRun) {
  RunSums total = sums_of({k_muons[0], k_muons[1]}, 4);
  ASSERT_TRUE(merge_run_sums(total, sums_of({k_muons[2], k_muons[3], k_muons[4]}, 5)));
  const RunSums whole = sums_of(k_muons, 9);
  for (auto [a, b] : {std::pair{total.swa, whole.swa}, {total.sw2a, whole.sw2a}, {total.sw2a2, whole.sw2a2}}) {
    EXPECT_NEAR(a, b, 1e-15 * std::fabs(b));
  }
  const RunEstimates merged = run_estimates(total), all = run_estimates(whole);
  EXPECT_NEAR(merged.alpha_t.value, all.alpha_t.value, 1e-15);
  EXPECT_NEAR(merged.alpha_t.error, all.alpha_t.error, 1e-12 * all.alpha_t.error);

  RunSums older = sums_of(k_muons, 9);
  older.has_alpha = false;  // read from a summary without the sums of a
  older.swa = older.sw2a = older.sw2a2 = 0.0;
  ASSERT_TRUE(merge_run_sums(total, older));
  const RunEstimates e = run_estimates(total);
  EXPECT_FALSE(e.has_alpha);
  EXPECT_TRUE(std::isnan(e.alpha_t.value));
  EXPECT_NE(alpha_t_block(e, {}).find("not available"), std::string::npos);
}

TEST(AlphaT, EachVariantQuotesItsOwn) {
  VariantSums v;
  v.name = "harder";
  v.sums = sums_of(k_muons, 9);
  VariantSums older = v;
  older.name = "older";
  older.sums.has_alpha = false;
  const std::string table = variant_alpha_table({v, older});
  EXPECT_NE(table.find("harder"), std::string::npos) << table;
  EXPECT_NE(table.find(measured_text(run_estimates(v.sums).alpha_t)), std::string::npos) << table;
  EXPECT_NE(table.find("older              not available"), std::string::npos) << table;
  EXPECT_EQ(variant_alpha_table({}), "");
}

}  // namespace
}  // namespace lodex
