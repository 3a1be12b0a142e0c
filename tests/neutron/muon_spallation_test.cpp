// Spallation-neutron sampler: ranges, draw count and weight.
#include "neutron/muon_spallation.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "common/errors.hpp"
#include "common/ranum.hpp"

namespace {

void seed(std::int32_t s) {
  testing::internal::CaptureStdout();
  lodex::seedinit(true, s);
  testing::internal::GetCapturedStdout();
}

// Straight from the definition: every trial evaluates the exact probability.
int reference_draws(double emu, double& e_n) {
  int draws = 0;
  const double bx = static_cast<double>(0.52f) - static_cast<double>(0.58f) * std::exp(-static_cast<double>(0.0099f) * emu);
  for (;;) {
    e_n = 4.0 * lodex::ranum();
    const double prob = (std::exp(-7.0 * e_n) / e_n + bx * std::exp(-2.0 * e_n)) / 1000.0;
    const double u2 = lodex::ranum();
    draws += 2;
    if (u2 < prob) return draws;
  }
}

TEST(MuonSpallation, MatchesTheDefinitionDrawForDraw) {
  const double energies[] = {0.0, 0.5, 5.0, 11.0, 100.0, 1000.0, 1e5};
  for (double emu : energies) {
    SCOPED_TRACE(emu);
    for (int rep = 0; rep < 30; ++rep) {
      seed(1000 + rep);
      double ref_e = 0.0;
      const int n = reference_draws(emu, ref_e);
      const float after_ref = lodex::ranum();
      seed(1000 + rep);
      double e_n = -1.0, w = -1.0;
      lodex::muon_spallation(emu, e_n, w);
      ASSERT_EQ(e_n, ref_e);
      ASSERT_EQ(lodex::ranum(), after_ref);  // same, even number of draws
      ASSERT_EQ(n % 2, 0);
      ASSERT_GT(e_n, 0.0);
      ASSERT_LT(e_n, 4.0);
      EXPECT_EQ(w, std::pow(emu, static_cast<double>(0.79f)) * 3.2e-6);
    }
  }
}

TEST(MuonSpallation, WeightValues) {
  seed(7);
  double e_n, w;
  lodex::muon_spallation(0.0, e_n, w);
  EXPECT_EQ(w, 0.0);
  lodex::muon_spallation(1000.0, e_n, w);
  EXPECT_NEAR(w, 7.5e-4, 0.05e-4);
}

TEST(MuonSpallation, StoppedMuonSamplesOnlySoftNeutrons) {
  // b_x < 0 for a stopped muon: no trial above ~0.45 GeV can be accepted.
  seed(11);
  double e_n, w;
  double emax = 0.0;
  for (int i = 0; i < 300; ++i) {
    lodex::muon_spallation(0.0, e_n, w);
    emax = std::max(emax, e_n);
  }
  EXPECT_LT(emax, 0.5);
}

// With a NaN energy no trial would ever be accepted: the sampler refuses
// every non-finite energy before its first draw.
TEST(MuonSpallation, ANonFiniteEnergyStopsBeforeTheFirstDraw) {
  for (const double emu : {std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity(),
                           -std::numeric_limits<double>::infinity()}) {
    SCOPED_TRACE(emu);
    seed(77);
    double e_n = -1.0, w = -1.0;
    EXPECT_THROW(lodex::muon_spallation(emu, e_n, w), lodex::NonFiniteEnergy);
    const float next = lodex::ranum();
    seed(77);
    EXPECT_EQ(next, lodex::ranum());
  }
}

}  // namespace
