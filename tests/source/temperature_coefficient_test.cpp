// Each surface muon's temperature coefficient a = (T/I) dI/dT: values against
// hand computations for a fixture of rows, the spectrum each model's split
// stands for, and a against a numerical derivative of the spectra's own
// pion and kaon terms.
#include "source/temperature_coefficient.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

#include "common/parameters.hpp"
#include "source/surface_models.hpp"

namespace lodex {
namespace {

double cos_deg(double deg) { return std::cos(deg * std::numbers::pi / 180.0); }

CsParams params(std::int32_t model, SurfaceModel named, float rc) {
  CsParams p;
  p.cs_a = 1.0f;
  p.cs_gamma = 2.7f;
  p.cs_rc = rc;
  p.model = model;
  p.surface_model = named;
  return p;
}

// Rows of surface energy and direction, a worked out by hand from
//   a = [x/(1+x)^2 + 0.054 y/(1+y)^2] / [1/(1+x) + 0.054/(1+y) + r_c],
// x = 1.1 E c/115, y = 1.1 E c/850.
TEST(TemperatureCoefficient, RowsAgainstHandComputations) {
  struct Row {
    const char* what;
    double e, deg;
    std::int32_t model;
    SurfaceModel named;
    float rc;
    double expected;
  } rows[] = {
      {"vertical 100 GeV", 100.0, 0.0, 0, SurfaceModel::none, 0.0f, 0.456869},
      {"vertical 1 TeV", 1000.0, 0.0, 0, SurfaceModel::none, 0.0f, 0.837387},
      {"vertical 10 TeV", 10000.0, 0.0, 0, SurfaceModel::none, 0.0f, 0.972933},
      {"vertical 1 TeV, CS_RC 1e-4", 1000.0, 0.0, 0, SurfaceModel::none, 1e-4f, 0.836679},
      {"vertical 10 TeV, CS_RC 1e-4", 10000.0, 0.0, 0, SurfaceModel::none, 1e-4f, 0.966139},
      {"300 GeV at 45 degrees, gaisser", 300.0, 45.0, 0, SurfaceModel::gaisser, 0.0f, 0.618175},
      {"1 TeV at 60 degrees, MODEL 0", 1000.0, 60.0, 0, SurfaceModel::none, 0.0f, 0.757867},
      // c* = 0.502797 at 60 degrees, 0.131807 at 85.
      {"1 TeV at 60 degrees, gaisser-cos-star", 1000.0, 60.0, 0, SurfaceModel::gaisser_cos_star, 0.0f, 0.758607},
      {"1 TeV at 85 degrees, gccly15", 1000.0, 85.0, 0, SurfaceModel::gccly15, 0.0f, 0.518766},
      {"1 TeV at 85 degrees, MODEL 0", 1000.0, 85.0, 0, SurfaceModel::none, 0.0f, 0.425776},
      // MODEL 1 has no split of its own: Gaisser's at cos(theta), no prompt term.
      {"1 TeV at 85 degrees, MODEL 1", 1000.0, 85.0, 1, SurfaceModel::none, 1e-4f, 0.425776},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    const TemperatureSplit split = temperature_split(params(r.model, r.named, r.rc), false);
    const double a = temperature_coefficient(split, r.e, cos_deg(r.deg));
    EXPECT_NEAR(a, r.expected, 2e-6);
  }
}

TEST(TemperatureCoefficient, SplitOfEachSpectrum) {
  const TemperatureSplit table = temperature_split(params(0, SurfaceModel::gccly15, 1e-4f), true);
  EXPECT_TRUE(table.stand_in);
  EXPECT_FALSE(table.cos_star);
  EXPECT_EQ(table.rc, 0.0);
  const TemperatureSplit model1 = temperature_split(params(1, SurfaceModel::none, 1e-4f), false);
  EXPECT_TRUE(model1.stand_in);
  EXPECT_EQ(model1.rc, 0.0);
  const TemperatureSplit gccly15 = temperature_split(params(1, SurfaceModel::gccly15, 1e-4f), false);
  EXPECT_FALSE(gccly15.stand_in);  // a named model replaces MODEL
  EXPECT_TRUE(gccly15.cos_star);
  EXPECT_EQ(gccly15.rc, static_cast<double>(1e-4f));
  const TemperatureSplit model0 = temperature_split(params(0, SurfaceModel::none, 2e-4f), false);
  EXPECT_FALSE(model0.stand_in || model0.cos_star);
  EXPECT_EQ(model0.rc, static_cast<double>(2e-4f));
}

// a is the logarithmic derivative of the intensity with respect to the
// critical energies scaled together: with eps -> (1 + h) eps in the pion and
// kaon terms, (I(+h) - I(-h)) / (2 h I) -> a.  The gccly15 energy shift and
// the prompt term do not move with them.
TEST(TemperatureCoefficient, LogarithmicDerivativeOfTheSpectra) {
  const double rc = static_cast<double>(3e-4f);
  auto intensity = [&](double e, double c, double shift_c, double scale) {
    const double x = 1.1 * e * c / (115.0 * scale), y = 1.1 * e * c / (850.0 * scale);
    const double shifted = shift_c > 0.0 ? e + 3.64 / std::pow(shift_c, 1.29) : e;
    return 0.14 * std::pow(shifted, -2.7) * (1.0 / (1.0 + x) + 0.054 / (1.0 + y) + rc);
  };
  const double h = 1e-5;
  for (const double e : {20.0, 150.0, 2000.0, 50000.0}) {
    for (const double deg : {0.0, 50.0, 80.0}) {
      SCOPED_TRACE(testing::Message() << e << " GeV, " << deg << " deg");
      const double c = cos_deg(deg), cs = cos_theta_star(c);
      const double flat = (intensity(e, c, 0.0, 1.0 + h) - intensity(e, c, 0.0, 1.0 - h)) /
                          (2.0 * h * intensity(e, c, 0.0, 1.0));
      const double star = (intensity(e, cs, cs, 1.0 + h) - intensity(e, cs, cs, 1.0 - h)) /
                          (2.0 * h * intensity(e, cs, cs, 1.0));
      const double a_flat = temperature_coefficient(temperature_split(params(0, SurfaceModel::none, 3e-4f), false), e, c);
      const double a_star =
          temperature_coefficient(temperature_split(params(0, SurfaceModel::gccly15, 3e-4f), false), e, c);
      EXPECT_NEAR(a_flat, flat, 1e-6);
      EXPECT_NEAR(a_star, star, 1e-6);
      EXPECT_GE(a_flat, 0.0);
      EXPECT_LT(a_flat, 1.0);
    }
  }
  // Outside the spectrum's domain the coefficient is 0, never a NaN.
  const TemperatureSplit s = temperature_split(params(0, SurfaceModel::none, 0.0f), false);
  EXPECT_EQ(temperature_coefficient(s, 100.0, 0.0), 0.0);
  EXPECT_EQ(temperature_coefficient(s, 0.0, 1.0), 0.0);
}

}  // namespace
}  // namespace lodex
