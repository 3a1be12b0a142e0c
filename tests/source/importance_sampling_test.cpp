// Importance-sampled surface draw: weights against the densities, expected
// weights against the plain draw and against a quadrature, the deviates
// it consumes, and the density's support.
#include "source/importance_sampling.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <numbers>

#include "common/parameters.hpp"
#include "common/ranum.hpp"
#include "source/muon_cosmic_flux_surface.hpp"

namespace {

using lodex::ImportanceSampling;

lodex::CsParams sea_level() {
  lodex::CsParams p;
  p.cs_a = 1.0f;
  p.cs_gamma = 2.7f;
  p.cs_rc = 0.0f;
  p.model = 0;
  return p;
}

// A mean range growing like the one of standard rock (2.45 km.w.e. at 1 TeV,
// 6.1 at 10 TeV), in g/cm^2.
double mean_range(double lemu) {
  const double e = std::pow(10.0, lemu);
  return 2.45e5 * std::log1p(e / 700.0) / std::log1p(1000.0 / 700.0);
}

constexpr double k_depth = 3.0e5;           // 3 km.w.e. in g/cm^2
const double k_lemu_cut = std::log10(700.0);  // a lower energy bound as a run would find it

// The plain weight: ln 10 (single) E 4 pi (single) I(E, cos).
double plain_weight(double e, double c) {
  return (static_cast<double>(2.30258509299404568f) * e * static_cast<double>(12.566371f)) *
         lodex::cosmic_flux(e, c);
}

class ImportanceDraw : public ::testing::Test {
 protected:
  void SetUp() override {
    lodex::cs_params = sea_level();
    lodex::reset_cosmic_flux_surface();
    s_ = std::make_unique<ImportanceSampling>();
    lodex::build_importance_sampling(*s_, lodex::cs_params, k_depth, k_lemu_cut, mean_range);
    // The first draw of the process integrates and prints the flux.
    ::testing::internal::CaptureStdout();
    double e = 0, theta = 0, phi = 0, w = 0;
    lodex::muon_cosmic_flux_surface(e, theta, phi, w);
    ::testing::internal::GetCapturedStdout();
  }
  static void seed(std::int32_t s) {
    ::testing::internal::CaptureStdout();  // RLUXGO's report lines
    lodex::seedinit(true, s);
    ::testing::internal::GetCapturedStdout();
  }
  std::unique_ptr<ImportanceSampling> s_;
};

TEST_F(ImportanceDraw, WeightTimesDensityIsPlainWeightTimesPlainDensity) {
  seed(4711);
  for (int n = 0; n < 100000; ++n) {
    double e = 0, theta = 0, phi = 0, w = 0;
    lodex::muon_cosmic_flux_surface_sampled(*s_, e, theta, phi, w);
    const double c = std::cos(theta);
    const double lemu = std::log10(e);
    ASSERT_GE(lemu, s_->lemu_cut - 1e-12);
    ASSERT_LE(lemu, 6.0);
    ASSERT_GT(c, 0.0);
    ASSERT_LE(c, 1.0);
    ASSERT_GE(phi, 0.0);
    ASSERT_LT(phi, 2.0 * std::numbers::pi);
    const double q = lodex::importance_density(*s_, lemu, c);
    ASSERT_GT(q, 0.0);
    const double lhs = w * q;
    const double rhs = plain_weight(e, c) * (1.0 / lodex::k_lemu_span);
    ASSERT_NEAR(lhs / rhs, 1.0, 1e-9) << "E " << e << " cos " << c;
  }
}

TEST_F(ImportanceDraw, SameDeviatesInTheSameOrderAsThePlainDraw) {
  seed(99);
  double e0 = 0, t0 = 0, phi0 = 0, w0 = 0;
  lodex::muon_cosmic_flux_surface(e0, t0, phi0, w0);
  const float next0 = lodex::ranum();
  seed(99);
  double e1 = 0, t1 = 0, phi1 = 0, w1 = 0;
  lodex::muon_cosmic_flux_surface_sampled(*s_, e1, t1, phi1, w1);
  const float next1 = lodex::ranum();
  EXPECT_EQ(phi0, phi1);    // the azimuth is the plain one
  EXPECT_EQ(next0, next1);  // three deviates each, so the stream goes on alike
  EXPECT_NE(e0, e1);
}

// Mean and standard error of a running sum.
struct Mean {
  double s = 0, s2 = 0;
  int n = 0;
  void add(double x) { s += x, s2 += x * x, ++n; }
  double mean() const { return s / n; }
  double error() const { return std::sqrt((s2 / n - mean() * mean()) / (n - 1)); }
};

// Test functions of (E, cos): the expected weight times each of them.  The
// draw is built for muons that arrive, so the functions are arrival
// indicators without the transport: the arrival probability of the draw's
// own model, and regions of the range over the slant thickness.  (The
// plain expected weight over the whole surface is not among them: there q
// sits at its floor almost everywhere, and its estimate would need far
// more draws than a test can make; the weight identity above covers it.)
double ratio(double e, double c) { return mean_range(std::log10(e)) * c / k_depth; }
struct Observable {
  const char* name;
  double (*h)(double e, double c);
};
const Observable k_observables[] = {
    {"arrival model", [](double e, double c) { return lodex::arrival_probability(ratio(e, c)); }},
    {"arrival model, cos (horizontal surface)",
     [](double e, double c) { return c * lodex::arrival_probability(ratio(e, c)); }},
    {"range beyond the slant", [](double e, double c) { return ratio(e, c) >= 1.0 ? 1.0 : 0.0; }},
    {"range beyond the slant, above 10 TeV",
     [](double e, double c) { return ratio(e, c) >= 1.0 && e > 1e4 ? 1.0 : 0.0; }},
    {"range beyond 0.8 slant, cos < 0.7",
     [](double e, double c) { return ratio(e, c) >= 0.8 && c < 0.7 ? 1.0 : 0.0; }},
};

TEST_F(ImportanceDraw, ExpectedWeightsAgreeWithThePlainDrawAndWithAQuadrature) {
  constexpr int k_n = 400000;
  constexpr int k_obs = sizeof k_observables / sizeof k_observables[0];
  Mean sampled[k_obs], plain[k_obs];
  const double e_cut = std::pow(10.0, s_->lemu_cut);
  seed(2024);
  for (int n = 0; n < k_n; ++n) {
    double e = 0, theta = 0, phi = 0, w = 0;
    lodex::muon_cosmic_flux_surface_sampled(*s_, e, theta, phi, w);
    for (int k = 0; k < k_obs; ++k) sampled[k].add(w * k_observables[k].h(e, std::cos(theta)));
  }
  // The plain draw, over the same region: only energies above the bound
  // count (below it the importance draw has no muon, and no muon arrives).
  // Its weights are spread far wider, so it gets more draws.
  for (int n = 0; n < 10 * k_n; ++n) {
    double e = 0, theta = 0, phi = 0, w = 0;
    lodex::muon_cosmic_flux_surface(e, theta, phi, w);
    const double in = e >= e_cut ? 1.0 : 0.0;
    for (int k = 0; k < k_obs; ++k) plain[k].add(in * w * k_observables[k].h(e, std::cos(theta)));
  }
  // Midpoint quadrature of the plain expectation over the region.
  double quad[k_obs] = {};
  constexpr int k_ne = 3000, k_nc = 1000;
  const double dl = (6.0 - s_->lemu_cut) / k_ne;
  for (int i = 0; i < k_ne; ++i) {
    const double e = std::pow(10.0, s_->lemu_cut + (i + 0.5) * dl);
    for (int j = 0; j < k_nc; ++j) {
      const double c = (j + 0.5) / k_nc;
      const double w = plain_weight(e, c) * dl * (1.0 / k_nc) / lodex::k_lemu_span;
      for (int k = 0; k < k_obs; ++k) quad[k] += w * k_observables[k].h(e, c);
    }
  }
  for (int k = 0; k < k_obs; ++k) {
    SCOPED_TRACE(k_observables[k].name);
    const Mean& a = sampled[k];
    const Mean& b = plain[k];
    EXPECT_LT(std::fabs(a.mean() - b.mean()), 4.0 * std::hypot(a.error(), b.error()))
        << a.mean() << " +- " << a.error() << " vs " << b.mean() << " +- " << b.error();
    EXPECT_LT(std::fabs(a.mean() - quad[k]), 4.0 * a.error() + 2e-3 * quad[k])
        << a.mean() << " +- " << a.error() << " vs quadrature " << quad[k];
    // For the flux estimates it is built for, the importance draw must be
    // the sharper of the two per draw.
    if (k < 2) {
      EXPECT_LT(3.0 * a.error() * std::sqrt(k_n), b.error() * std::sqrt(10.0 * k_n));
    }
  }
}

TEST_F(ImportanceDraw, DensityIsPositiveAboveTheBoundAndZeroBelow) {
  const ImportanceSampling& s = *s_;
  double total = 0;
  for (int j = 0; j < lodex::k_is_costh_bins; ++j) {
    for (int i = 0; i < lodex::k_is_lemu_bins; ++i) {
      const double q = s.density[static_cast<std::size_t>(j * lodex::k_is_lemu_bins + i)];
      ASSERT_GT(q, 0.0) << "cell " << i << ", " << j;
      total += q * s.dlemu / lodex::k_is_costh_bins;
    }
  }
  EXPECT_NEAR(total, 1.0, 1e-12);
  EXPECT_DOUBLE_EQ(s.lemu_cut, k_lemu_cut);
  EXPECT_EQ(lodex::importance_density(s, k_lemu_cut - 1e-9, 0.9), 0.0);
  EXPECT_GT(lodex::importance_density(s, k_lemu_cut + 1e-9, 0.9), 0.0);
  EXPECT_GT(lodex::importance_density(s, 5.999, 1e-6), 0.0);  // horizontal, highest energy
  EXPECT_EQ(lodex::importance_density(s, 3.0, 0.0), 0.0);
  // It is shaped after what arrives: far more near the vertical than near
  // the horizontal, and most at the energies that just cross the depth.
  const int bin_07 = static_cast<int>(0.7 * lodex::k_is_costh_bins);
  EXPECT_GT(1.0 - s.costh_cdf[static_cast<std::size_t>(bin_07)], 0.8);  // P(cos > 0.7)
  EXPECT_GT(lodex::importance_density(s, 3.5, 0.95), 10.0 * lodex::importance_density(s, 3.5, 0.2));
  EXPECT_GT(lodex::importance_density(s, 3.3, 0.95), 100.0 * lodex::importance_density(s, 5.0, 0.95));
}

TEST_F(ImportanceDraw, BoundOutsideTheEnergyRangeIsClamped) {
  auto s = std::make_unique<ImportanceSampling>();
  lodex::build_importance_sampling(*s, lodex::cs_params, k_depth, -5.0, mean_range);
  EXPECT_EQ(s->lemu_cut, lodex::k_lemu_low);
  lodex::build_importance_sampling(*s, lodex::cs_params, k_depth, 9.0, mean_range);
  EXPECT_LT(s->lemu_cut, 6.0);
  EXPECT_GT(s->dlemu, 0.0);
}

TEST_F(ImportanceDraw, ZeroSpectrumGivesAFlatDensityAndZeroWeights) {
  lodex::cs_params.model = 2;
  auto s = std::make_unique<ImportanceSampling>();
  lodex::build_importance_sampling(*s, lodex::cs_params, k_depth, k_lemu_cut, mean_range);
  const double flat = 1.0 / ((6.0 - s->lemu_cut));
  EXPECT_NEAR(lodex::importance_density(*s, 4.0, 0.5), flat, 1e-12 * flat);
  seed(5);
  for (int n = 0; n < 100; ++n) {
    double e = 0, theta = 0, phi = 0, w = 1;
    lodex::muon_cosmic_flux_surface_sampled(*s, e, theta, phi, w);
    EXPECT_EQ(w, 0.0);
  }
}

TEST(ArrivalShape, RisesFromTheFloorToOneWithTheRangeOverTheSlant) {
  EXPECT_EQ(lodex::arrival_probability(0.0), 0.0);
  EXPECT_EQ(lodex::arrival_probability(0.6), 0.0);
  EXPECT_NEAR(lodex::arrival_probability(1.0), 0.45, 1e-12);
  EXPECT_GT(lodex::arrival_probability(100.0), 0.999);
  EXPECT_LE(lodex::arrival_probability(1e9), 1.0);
  double last = 0.0;
  for (double x = 0.3; x < 50.0; x *= 1.01) {
    const double p = lodex::arrival_probability(x);
    ASSERT_GE(p, last) << x;
    last = p;
  }
  EXPECT_EQ(lodex::arrival_shape(1e3, 1e6), lodex::k_arrival_floor);
  EXPECT_NEAR(lodex::arrival_shape(1e9, 1e6), 1.0, 1e-3);
  EXPECT_NEAR(lodex::arrival_shape(1e6, 1e6), std::sqrt(0.45), 1e-4);
  EXPECT_EQ(lodex::arrival_shape(0.0, 1e6), lodex::k_arrival_floor);
  EXPECT_EQ(lodex::arrival_shape(1e6, 0.0), lodex::k_arrival_floor);
}

}  // namespace
