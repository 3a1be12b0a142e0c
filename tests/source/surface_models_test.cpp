// Sea-level spectra chosen by name: the effective zenith cosine, values
// against hand computations, the gaisser model against MODEL 0 bit for bit,
// and the integral the run prints against an independent quadrature.
#include "source/surface_models.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <numbers>

#include "common/parameters.hpp"
#include "source/muon_cosmic_flux_surface.hpp"

namespace lodex {
namespace {

CsParams named(SurfaceModel m, float a = 1.0f, float gamma = 2.7f, float rc = 0.0f) {
  CsParams p;
  p.cs_a = a;
  p.cs_gamma = gamma;
  p.cs_rc = rc;
  p.surface_model = m;
  return p;
}

double cos_deg(double deg) { return std::cos(deg * std::numbers::pi / 180.0); }

TEST(SurfaceModels, EffectiveCosineOfTheCurvedAtmosphere) {
  // Chirkin's fit at the angles quoted with it.
  const std::array<std::array<double, 2>, 4> cases = {{{0.0, 1.0}, {60.0, 0.502797}, {80.0, 0.195747}, {89.0, 0.105333}}};
  for (const auto& [deg, expected] : cases) {
    SCOPED_TRACE(deg);
    EXPECT_NEAR(cos_theta_star(cos_deg(deg)), expected, 1e-6);
  }
  // Finite and above the flat cosine at the horizon, equal to it overhead.
  EXPECT_NEAR(cos_theta_star(0.0), 0.1035, 1e-4);
  EXPECT_GT(cos_theta_star(0.05), 0.05);
}

TEST(SurfaceModels, ValuesAgainstHandComputations) {
  // 1/(cm^2 s sr GeV), worked out from the formulas as published.
  struct Case {
    double e, deg;
    double gaisser, cos_star, gccly15;
  } cases[] = {
      {1.0, 0.0, 1.46224e-1, 1.46224e-1, 2.31963e-3},
      {100.0, 60.0, 4.05299e-7, 4.04608e-7, 3.21912e-7},
      {1000.0, 85.0, 6.60433e-10, 5.43196e-10, 4.76516e-10},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.e << " GeV, " << c.deg << " deg");
    const double costh = cos_deg(c.deg);
    const std::pair<SurfaceModel, double> models[] = {
        {SurfaceModel::gaisser, c.gaisser}, {SurfaceModel::gaisser_cos_star, c.cos_star}, {SurfaceModel::gccly15, c.gccly15}};
    for (const auto& [m, expected] : models) {
      SCOPED_TRACE(surface_model_name(m));
      EXPECT_NEAR(formula_flux(c.e, costh, named(m)), expected, 1e-5 * expected);
      EXPECT_EQ(cosmic_flux(c.e, costh, named(m)), formula_flux(c.e, costh, named(m)));
    }
  }
}

TEST(SurfaceModels, CommonValuesActOnEveryModel) {
  const double e = 30.0, c = 0.4;
  for (const SurfaceModel m : {SurfaceModel::gaisser, SurfaceModel::gaisser_cos_star, SurfaceModel::gccly15}) {
    SCOPED_TRACE(surface_model_name(m));
    const double base = formula_flux(e, c, named(m));
    EXPECT_NEAR(formula_flux(e, c, named(m, 2.5f)), 2.5 * base, 1e-12 * base);
    // The prompt term adds CS_RC times the power law: the difference of two
    // values of CS_RC is the power-law factor alone.
    const double prompt = formula_flux(e, c, named(m, 1.0f, 2.7f, 0.5f)) - base;
    const double power_law =
        0.14 * std::pow(m == SurfaceModel::gccly15 ? e + 3.64 / std::pow(cos_theta_star(c), 1.29) : e, -2.7);
    EXPECT_NEAR(prompt, 0.5 * power_law, 1e-6 * prompt);
    // A steeper index lowers the intensity above the shift.
    EXPECT_LT(formula_flux(e, c, named(m, 1.0f, 2.8f)), base);
    for (const double bad : {0.0, -0.1, 1.0000001}) EXPECT_EQ(formula_flux(e, bad, named(m)), 0.0);
  }
}

TEST(SurfaceModels, GaisserIsModel0BitForBitAndTheModelReplacesModel) {
  CsParams model0;
  model0.cs_a = 0.9f;
  model0.cs_gamma = 2.65f;
  model0.cs_rc = 0.2f;
  CsParams g = model0;
  g.surface_model = SurfaceModel::gaisser;
  g.model = 1;  // not used beside SURFACE_MODEL
  for (double e = 0.106; e < 1e6; e *= 1.7) {
    for (double c = 0.01; c <= 1.0; c += 0.07) EXPECT_EQ(formula_flux(e, c, g), formula_flux(e, c, model0)) << e << " " << c;
  }
  EXPECT_EQ(cosmic_flux_integral(g), cosmic_flux_integral(model0));
  // gaisser-cos-star is gaisser at the effective cosine.
  CsParams cs = g;
  cs.surface_model = SurfaceModel::gaisser_cos_star;
  EXPECT_EQ(formula_flux(500.0, 0.2, cs), formula_flux(500.0, cos_theta_star(0.2), g));
}

// The models as published, written out here in double precision.
double published(SurfaceModel m, double e, double c) {
  const double p1 = 0.102573, p2 = -0.068287, p3 = 0.958633, p4 = 0.0407253, p5 = 0.817285;
  const double cs = m == SurfaceModel::gaisser
                        ? c
                        : std::sqrt((c * c + p1 * p1 + p2 * std::pow(c, p3) + p4 * std::pow(c, p5)) /
                                    (1 + p1 * p1 + p2 + p4));
  const double shifted = m == SurfaceModel::gccly15 ? e + 3.64 / std::pow(cs, 1.29) : e;
  return 0.14 * std::pow(shifted, -2.7) * (1 / (1 + 1.1 * e * cs / 115) + 0.054 / (1 + 1.1 * e * cs / 850));
}

// Gauss-Legendre with 8 points on each of n equal parts of [a, b].
template <class F>
double gauss(F&& f, double a, double b, int n) {
  static constexpr double x[4] = {0.1834346424956498, 0.5255324099163290, 0.7966664774136267, 0.9602898564975363};
  static constexpr double w[4] = {0.3626837833783620, 0.3137066458778873, 0.2223810344533745, 0.1012285362903763};
  double s = 0.0;
  const double h = (b - a) / n;
  for (int i = 0; i < n; ++i) {
    const double mid = a + (i + 0.5) * h;
    for (int k = 0; k < 4; ++k) s += w[k] * (f(mid - 0.5 * h * x[k]) + f(mid + 0.5 * h * x[k]));
  }
  return s * 0.5 * h;
}

TEST(SurfaceModels, TheRunsIntegralAgainstAnIndependentQuadrature) {
  // The run integrates on a fixed grid of 1001 log10 E nodes spaced span/1000
  // from log10(0.106) and 1000 cos(theta) nodes from 0 to 0.999, each node
  // weighed with its full step.  That rule is written out here from the
  // published formulas (a part of the integral rounded the same way, not the
  // code's), and must agree to 1e-4.  The integral over the drawn range by
  // Gauss-Legendre bounds how far the rule is from the exact value: it
  // counts half a step beyond each end in energy, which for a spectrum
  // falling as E^-1.7 per unit log10 E adds about 1.2 %.
  const double lemu_low = static_cast<double>(-0.97469413f), step = 0.00697469413280487;
  for (const SurfaceModel m : {SurfaceModel::gaisser, SurfaceModel::gaisser_cos_star, SurfaceModel::gccly15}) {
    SCOPED_TRACE(surface_model_name(m));
    double rule = 0.0;
    for (int i = 0; i <= 1000; ++i) {
      const double e = std::pow(10.0, lemu_low + i * step);
      for (int k = 1; k < 1000; ++k) rule += std::log(10.0) * e * published(m, e, k * 0.001) * step * 0.001;
    }
    const double run = cosmic_flux_integral(named(m));
    EXPECT_NEAR(run, rule, 1e-4 * rule);
    EXPECT_EQ(integrate_cosmic_flux(named(m)), static_cast<float>(run));
    const double exact = gauss(
        [m](double lemu) {
          const double e = std::pow(10.0, lemu);
          return std::log(10.0) * e * gauss([m, e](double c) { return published(m, e, c); }, 0.0, 1.0, 16);
        },
        lemu_low, 6.0, 140);
    std::printf("%s: the run's integral %.6g /(cm2 s), exact %.6g, rule / exact - 1 = %.4f\n",
                std::string(surface_model_name(m)).c_str(), run, exact, run / exact - 1.0);
    EXPECT_NEAR(run, exact, 0.015 * exact);
  }
}

}  // namespace
}  // namespace lodex
