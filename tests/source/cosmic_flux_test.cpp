// Surface intensity, its integral and the weighted surface draw.
#include "source/muon_cosmic_flux_surface.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <string>

#include "common/parameters.hpp"
#include "common/ranum.hpp"

namespace {

lodex::CsParams sea_level(int model) {
  lodex::CsParams p;
  p.cs_a = 1.0f;
  p.cs_gamma = 2.7f;
  p.cs_rc = 0.0f;
  p.model = model;
  return p;
}

struct FluxCase {
  const char* name;
  int model;
  double e, c;
  double expected;  // relative tolerance 2e-3 unless 0
};

TEST(CosmicFlux, SpotValuesAndDomain) {
  const FluxCase cases[] = {
      {"model 0 vertical 10 GeV", 0, 10.0, 1.0, 2.70e-4},
      {"model 1 vertical 10 GeV", 1, 10.0, 1.0, 6.54e-5},
      {"model 2 is zero", 2, 10.0, 1.0, 0.0},
      {"negative model is zero", -1, 10.0, 1.0, 0.0},
      {"c = 0 is zero", 0, 10.0, 0.0, 0.0},
      {"c < 0 is zero", 0, 10.0, -0.5, 0.0},
      {"c above 1 is zero", 0, 10.0, 1.0000001, 0.0},
      {"model 1 c above 1 is zero", 1, 10.0, 1.0000001, 0.0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const double f = lodex::cosmic_flux(c.e, c.c, sea_level(c.model));
    if (c.expected == 0.0) {
      EXPECT_EQ(f, 0.0);
    } else {
      EXPECT_NEAR(f, c.expected, 2e-3 * c.expected);
    }
  }
}

// The model-0 formula with its single-precision constants, written out.
TEST(CosmicFlux, Model0FollowsGaisserWithSinglePrecisionConstants) {
  lodex::CsParams p = sea_level(0);
  p.cs_a = 0.9f;
  p.cs_rc = 0.2f;
  const double e = 250.0, c = 0.6;
  const double k11 = static_cast<double>(1.1f);
  const double expected = (static_cast<double>(0.9f) * static_cast<double>(0.14f)) *
                          std::pow(e, -static_cast<double>(2.7f)) *
                          (1.0 / (1.0 + e * k11 * c / 115.0) +
                           static_cast<double>(0.054f) / (1.0 + e * k11 * c / 850.0) + static_cast<double>(0.2f));
  EXPECT_NEAR(lodex::cosmic_flux(e, c, p), expected, 1e-14 * expected);
  EXPECT_GT(lodex::cosmic_flux(e, 1.0, p), 0.0);  // c = 1 is inside the domain
}

// An independent integration (Simpson in ln E, midpoints in cos theta)
// of the same intensity over the same region.
double reference_integral(const lodex::CsParams& p) {
  const double lo = std::log(std::pow(10.0, lodex::k_lemu_low)), hi = std::log(1e6);
  const int ne = 4000, nc = 400;
  const double h = (hi - lo) / ne;
  double sum = 0.0;
  for (int i = 0; i <= ne; ++i) {
    const double e = std::exp(lo + i * h);
    double inner = 0.0;
    for (int k = 0; k < nc; ++k) inner += lodex::cosmic_flux(e, (k + 0.5) / nc, p) / nc;
    const double wsimp = (i == 0 || i == ne) ? 1.0 : (i % 2 ? 4.0 : 2.0);
    sum += wsimp * e * inner;
  }
  // The fixed grid sums both ends of the log10 E range with full weight:
  // half a step more at each end than the integral itself.
  auto end_term = [&](double e) {
    double inner = 0.0;
    for (int k = 0; k < nc; ++k) inner += lodex::cosmic_flux(e, (k + 0.5) / nc, p) / nc;
    return 0.5 * 0.00697469413280487 * std::log(10.0) * e * inner;
  };
  return sum * h / 3.0 + end_term(std::exp(lo)) + end_term(1e6);
}

TEST(CosmicFlux, IntegralOnTheFixedGridMatchesAnIndependentIntegration) {
  for (int model : {0, 1}) {
    SCOPED_TRACE(model);
    const float total = lodex::integrate_cosmic_flux(sea_level(model));
    const double ref = reference_integral(sea_level(model));
    EXPECT_NEAR(total, ref, 3e-3 * ref);  // the grid's rule in cos(theta)
  }
  EXPECT_EQ(lodex::integrate_cosmic_flux(sea_level(3)), 0.0f);
  lodex::CsParams zero = sea_level(0);
  zero.cs_a = 0.0f;
  EXPECT_EQ(lodex::integrate_cosmic_flux(zero), 0.0f);
}

// The grid sum of the integral, done apart from this code
// (docs/validation/scripts/surface_integral.py: every term in double, summed
// exactly) and rounded to single precision.  The nearest halfway points
// between floats lie more than 1e-8 (relative) away from these sums, far
// beyond the rounding of the grid: a grid or a constant that is off by one
// step changes the value.
TEST(CosmicFlux, IntegralIsPinnedToItsSingleValueForBothModels) {
  EXPECT_EQ(lodex::integrate_cosmic_flux(sea_level(0)), 0x1.fe2422p+1f);  // 3.98547769
  EXPECT_EQ(lodex::integrate_cosmic_flux(sea_level(1)), 0x1.6bbcf4p-9f);  // 0.00277510146
}

class SurfaceDraw : public ::testing::Test {
 protected:
  void SetUp() override {
    lodex::cs_params = sea_level(0);
    lodex::reset_cosmic_flux_surface();
    seed(4711);
  }
  void TearDown() override { lodex::cs_params = {}; }
  static void seed(std::int32_t s) {
    testing::internal::CaptureStdout();
    lodex::seedinit(true, s);
    testing::internal::GetCapturedStdout();
  }
};

TEST_F(SurfaceDraw, FirstCallPrintsTheIntegralOnceAndDrawsThreeDeviates) {
  double e, th, ph, w;
  testing::internal::CaptureStdout();
  lodex::muon_cosmic_flux_surface(e, th, ph, w);
  const std::string first = testing::internal::GetCapturedStdout();
  EXPECT_EQ(first, " COSMIC FLUX =   3.98547769/cm-sq/s\n");
  EXPECT_EQ(lodex::cosmu_flux.xs_cosmic_total, lodex::integrate_cosmic_flux(lodex::cs_params));

  testing::internal::CaptureStdout();
  lodex::muon_cosmic_flux_surface(e, th, ph, w);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");

  // Replay the stream: the draws are azimuth, energy, cos(theta), three per call.
  seed(4711);
  for (int i = 0; i < 3; ++i) lodex::ranum();
  const double u1 = lodex::ranum(), u2 = lodex::ranum(), u3 = lodex::ranum();
  EXPECT_EQ(ph, u1 * static_cast<double>(6.2831855f));
  EXPECT_EQ(e, std::pow(10.0, u2 * lodex::k_lemu_span + lodex::k_lemu_low));
  EXPECT_EQ(th, std::acos(u3));
  const double jac = static_cast<double>(2.30258509299404568f) * e;
  EXPECT_EQ(w, (jac * static_cast<double>(12.566371f)) * lodex::cosmic_flux(e, u3));
  // The next deviate of the stream is the fourth draw.
  const float next_expected = lodex::ranum();
  seed(4711);
  for (int i = 0; i < 6; ++i) lodex::ranum();
  EXPECT_EQ(lodex::ranum(), next_expected);
}

TEST_F(SurfaceDraw, DrawsStayInRange) {
  double e, th, ph, w;
  testing::internal::CaptureStdout();
  for (int i = 0; i < 20000; ++i) {
    lodex::muon_cosmic_flux_surface(e, th, ph, w);
    ASSERT_GE(e, std::pow(10.0, lodex::k_lemu_low));
    ASSERT_LT(e, 1e6);
    ASSERT_GT(th, 0.0);
    ASSERT_LT(th, std::numbers::pi / 2);
    ASSERT_GE(ph, 0.0);
    ASSERT_LT(ph, 2 * std::numbers::pi);
    ASSERT_GT(w, 0.0);
  }
  testing::internal::GetCapturedStdout();
}

// The weights are an unbiased estimate of the integral times 4 pi * span
// divided by the span... i.e. the mean weight times span/(4 pi) * 2 pi/(2 pi)
// reproduces the integrated intensity.
TEST_F(SurfaceDraw, MeanWeightEstimatesTheIntegral) {
  double e, th, ph, w;
  testing::internal::CaptureStdout();
  double sum = 0.0;
  const int n = 200000;
  for (int i = 0; i < n; ++i) {
    lodex::muon_cosmic_flux_surface(e, th, ph, w);
    sum += w;
  }
  testing::internal::GetCapturedStdout();
  const double estimate = sum / n * lodex::k_lemu_span / (4.0 * std::numbers::pi);
  EXPECT_NEAR(estimate, lodex::cosmu_flux.xs_cosmic_total, 0.03 * lodex::cosmu_flux.xs_cosmic_total);
}

}  // namespace
