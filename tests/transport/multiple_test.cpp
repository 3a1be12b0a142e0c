// multiple: statuses, the two variances against independent integrals, the
// lateral sub-step integral against the plain sub-step sum, and the Gaussian
// stage replayed from the RANMAR stream.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <numbers>

#include "cern/corset.hpp"
#include "cern/ranmar.hpp"
#include "common/parameters.hpp"
#include "table_fixture.hpp"
#include "transport/muon_lodex_routines.hpp"

namespace lodex {
namespace {

constexpr double k_mass = static_cast<double>(0.105655f);
constexpr double k_es = static_cast<double>(0.015f);
constexpr float k_n_lambda = 26.54f;  // standard rock, g/cm^2

double w_of(double e) {  // p beta
  const double p = std::sqrt(e * e - k_mass * k_mass);
  const double g = e / k_mass;
  return p * (std::sqrt(g * g - 1.0) / g);
}

// The lateral integral evaluated sub-step by sub-step with its own
// exponential, as the midpoint rule reads.
LateralIntegral plain_lateral(double x0, double w1, double alpha, double beta) {
  const double step = x0 / 100;
  double sz = 0, zz = 0;
  int n = 0;
  do {
    zz = zz + step / 2;
    const double sz1 = beta != 0 ? w1 * std::exp(-beta * zz) - (alpha / beta) * (1 - std::exp(-beta * zz))
                                 : w1 - alpha * zz;
    ++n;
    if (sz1 <= k_mass) return {0.0, n};
    sz = sz + zz * zz * step / (sz1 * sz1);
    zz = zz + step / 2;
  } while (zz < x0);
  return {sz, n};
}

// Integral of dw / (w^2 (alpha + beta w)) from w2 to w1 by Simpson's rule:
// the path integral of 1/(p beta)^2 along the loss law, independently of
// the closed form.
double angular_integral(double w1, double w2, double alpha, double beta) {
  const int n = 20000;
  const double h = (w1 - w2) / n;
  const auto f = [&](double w) { return 1.0 / (w * w * (alpha + beta * w)); };
  double s = f(w2) + f(w1);
  for (int i = 1; i < n; ++i) s += (i % 2 ? 4 : 2) * f(w2 + i * h);
  return s * h / 3;
}

class MultipleScattering : public ::testing::Test {
 protected:
  void SetUp() override {
    rock2 = {};
    rock2.n_lambda = k_n_lambda;
  }
  void TearDown() override { rock2 = {}; }

  struct Out {
    double theta = 7, phi = 7, deltax = 7, deltay = 7, deltar = 7;
    int err = -1;
  };
  static Out call(double x0, double e1, double e2, double alpha, double beta) {
    Out o;
    multiple(x0, e1, e2, alpha, beta, o.theta, o.phi, o.deltax, o.deltay, o.deltar, o.err);
    return o;
  }

  // The outputs of steps 11 to 15 for the given sigmas, from a copy of the
  // Gaussian stream (which is left untouched).
  static Out gaussian_stage(double sigmat, double sigmax, double x0) {
    const Ranmar saved = ranmar_stream;
    const float st = static_cast<float>(sigmat), sx = static_cast<float>(sigmax);
    const float ro = std::sqrt(3.0f) / 2.0f;
    const std::array<float, 4> v{st * st, ro * st * sx, ro * st * sx, sx * sx};
    std::array<float, 4> c{};
    corset(v, c, 2);
    std::array<float, 2> a{}, b{};
    corgen(c, a, 2);
    corgen(c, b, 2);
    ranmar_stream = saved;
    Out o;
    const double tx = std::tan(static_cast<double>(a[0])), ty = std::tan(static_cast<double>(b[0]));
    o.theta = std::atan(std::sqrt(tx * tx + ty * ty));
    o.phi = scattering_azimuth(a[0], b[0]);
    o.deltax = a[1];
    o.deltay = b[1];
    o.deltar = sigmat * sigmat * x0;
    o.err = 0;
    return o;
  }
  static void expect_matches(const Out& got, const Out& expected, double tol) {
    EXPECT_EQ(got.err, expected.err);
    EXPECT_NEAR(got.theta, expected.theta, tol * expected.theta);
    EXPECT_NEAR(got.deltax, expected.deltax, tol * std::fabs(expected.deltax));
    EXPECT_NEAR(got.deltay, expected.deltay, tol * std::fabs(expected.deltay));
    EXPECT_NEAR(got.deltar, expected.deltar, tol * expected.deltar);
    EXPECT_NEAR(got.phi, expected.phi, 1e-5);
  }
};

TEST_F(MultipleScattering, FailuresWriteOnlyTheStatus) {
  struct Case {
    const char* name;
    double x0, e1, e2;
    int err;
  };
  const Case cases[] = {
      {"entry energy at the mass", 10.0, k_mass, 5.0, k_ms_energy_at_mass},
      {"exit energy at the mass", 10.0, 5.0, k_mass, k_ms_energy_at_mass},
      {"exit energy below the mass", 10.0, 5.0, 0.1, k_ms_energy_at_mass},
      {"zero thickness at equal energies", 0.0, 5.0, 5.0, k_ms_no_displacement},
      {"negative thickness", -3.0, 5.0, 5.0, k_ms_no_displacement},
  };
  const Ranmar before = ranmar_stream;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Out o = call(c.x0, c.e1, c.e2, 2e-3, 4e-6);
    EXPECT_EQ(o.err, c.err);
    EXPECT_EQ(o.theta, 7);
    EXPECT_EQ(o.phi, 7);
    EXPECT_EQ(o.deltax, 7);
    EXPECT_EQ(o.deltay, 7);
    EXPECT_EQ(o.deltar, 7);
  }
  // No Gaussian pair was drawn.
  Ranmar a = before, b = ranmar_stream;
  EXPECT_EQ(a.next(), b.next());
}

TEST_F(MultipleScattering, VariancesAgainstIndependentIntegrals) {
  struct Case {
    const char* name;
    double x0, e1, e2, alpha, beta;
  };
  const Case cases[] = {
      {"10 TeV, long step", 5.0e4, 1.0e4, 7.5e3, 2.2e-3, 4.0e-6},
      {"100 GeV, short step", 500.0, 100.0, 98.9, 2.2e-3, 3.0e-6},
      {"beta = 0: linear forms", 300.0, 0.9, 0.3, 2.0e-3, 0.0},
      {"1 GeV, beta = 0", 100.0, 1.0, 0.8, 2.0e-3, 0.0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const double w1 = w_of(c.e1), w2 = w_of(c.e2);
    const double sigt = angular_integral(w1, w2, c.alpha, c.beta);
    const double sigmat = std::sqrt(sigt * k_es * k_es / k_n_lambda);
    const LateralIntegral lat = plain_lateral(c.x0, w1, c.alpha, c.beta);
    ASSERT_GT(lat.sz, 0.0);
    const double sigmax = std::sqrt(lat.sz * k_es * k_es / k_n_lambda);
    const Out expected = gaussian_stage(sigmat, sigmax, c.x0);
    expect_matches(call(c.x0, c.e1, c.e2, c.alpha, c.beta), expected, 1e-5);
  }
}

TEST_F(MultipleScattering, SpecialForms) {
  struct Case {
    const char* name;
    double x0, e1, e2, alpha, beta;
    double sigmat2;  // expected squared angle sigma
    double sz;       // expected lateral integral
  };
  const double w5 = w_of(5.0);
  const double w1 = w_of(1.0);
  const Case cases[] = {
      // Equal energies: the energy itself, not p beta, whatever sigt was.
      {"equal energies", 400.0, 5.0, 5.0, 2e-3, 4e-6,
       400.0 * 0.0002249999899417163 / 5.0 / 5.0 / k_n_lambda,
       plain_lateral(400.0, w5, 2e-3, 4e-6).sz},
      // An energy gain makes sigt negative: 1/w1^2 with no factor of x0.
      {"energy gain", 400.0, 5.0, 6.0, 2e-3, 4e-6, 1.0 / (w5 * w5) * k_es * k_es / k_n_lambda,
       plain_lateral(400.0, w5, 2e-3, 4e-6).sz},
      // p beta falls to the mass within the step: constant-momentum value.
      {"early exit of the lateral integral", 600.0, 1.0, 0.2, 2e-3, 0.0,
       angular_integral(w1, w_of(0.2), 2e-3, 0.0) * k_es * k_es / k_n_lambda,
       600.0 * 600.0 * 600.0 / 3.0 / (w1 * w1)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Out expected = gaussian_stage(std::sqrt(c.sigmat2),
                                        std::sqrt(c.sz * k_es * k_es / k_n_lambda), c.x0);
    expect_matches(call(c.x0, c.e1, c.e2, c.alpha, c.beta), expected, 1e-5);
  }
  EXPECT_EQ(lateral_integral(600.0, w1, 2e-3, 0.0).sz, 0.0);  // the early exit discards the sum
}

TEST_F(MultipleScattering, LateralIntegralKeepsTheSubStepRule) {
  struct Case {
    double x0;
    int substeps;
  };
  // The depth zz is accumulated by half steps and the loop ends on zz < x0:
  // at 1.1 the sum falls just short after 100 sub-steps.
  const Case cases[] = {{1.1, 101}, {1000.0, 100}, {0.3, 100}, {2.5e4, 100}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.x0);
    EXPECT_EQ(lateral_integral(c.x0, 5.0e4, 2e-3, 4e-6).substeps, c.substeps);
    EXPECT_EQ(lateral_integral(c.x0, 5.0e4, 2e-3, 0.0).substeps, c.substeps);
    EXPECT_EQ(plain_lateral(c.x0, 5.0e4, 2e-3, 4e-6).substeps, c.substeps);
  }
}

// The same sum with every sub-step's depth, exponential and quotient in
// long double: a reference for the rounding of both double evaluations.
long double long_double_lateral(double x0, double w1, double alpha, double beta) {
  const double step = x0 / 100;
  double zz = 0;
  long double sz = 0;
  do {
    zz = zz + step / 2;
    const long double z = zz;
    const long double b = beta;
    const long double sz1 = w1 * std::exp(-b * z) - (static_cast<long double>(alpha) / b) * -std::expm1(-b * z);
    if (sz1 <= k_mass) return 0;
    sz += z * z * step / (sz1 * sz1);
    zz = zz + step / 2;
  } while (zz < x0);
  return sz;
}

TEST_F(MultipleScattering, LateralRecurrenceAgreesWithThePlainSumToRounding) {
  // Over steps from 1 g/cm^2 to 2e5 g/cm^2 and p beta from 1 GeV to 1e5
  // GeV, with beta of both signs, the sub-step recurrence stays as close to
  // the long-double sum as the plain double sum does (whose own error
  // reaches about 2e-12 here, from the cancellation in 1 - exp).
  double worst_fast = 0, worst_plain = 0;
  for (double x0 = 1.0; x0 <= 2.0e5; x0 *= 3.7) {
    for (double w1 = 1.0; w1 <= 1.0e5; w1 *= 4.3) {
      for (const double beta : {1e-7, 2e-6, 4.5e-6, -1e-6}) {
        const double alpha = 2.2e-3;
        const LateralIntegral plain = plain_lateral(x0, w1, alpha, beta);
        const LateralIntegral fast = lateral_integral(x0, w1, alpha, beta);
        SCOPED_TRACE(testing::Message() << "x0=" << x0 << " w1=" << w1 << " beta=" << beta);
        ASSERT_EQ(fast.substeps, plain.substeps);
        if (plain.sz == 0.0) {
          EXPECT_EQ(fast.sz, 0.0);
          continue;
        }
        const long double ref = long_double_lateral(x0, w1, alpha, beta);
        const double rel_fast = static_cast<double>(std::fabs((fast.sz - ref) / ref));
        const double rel_plain = static_cast<double>(std::fabs((plain.sz - ref) / ref));
        worst_fast = std::max(worst_fast, rel_fast);
        worst_plain = std::max(worst_plain, rel_plain);
        EXPECT_LT(rel_fast, 1e-12);
        EXPECT_LT(std::fabs(fast.sz - plain.sz) / plain.sz, 3e-12);
      }
    }
  }
  RecordProperty("worst_relative_error_recurrence", std::to_string(worst_fast));
  RecordProperty("worst_relative_error_plain", std::to_string(worst_plain));
}

TEST_F(MultipleScattering, AzimuthQuadrants) {
  const double pi = std::numbers::pi;
  struct Case {
    const char* name;
    double thetax, thetay;
    double lo, hi;  // phi in [lo, hi]
  };
  const Case cases[] = {
      {"thetax 0, thetay >= 0", 0.0, 0.01, 1.5707963705062866, 1.5707963705062866},
      {"thetax 0, thetay 0", 0.0, 0.0, 1.5707963705062866, 1.5707963705062866},
      {"thetax 0, thetay < 0", 0.0, -0.01, 4.71238911151886, 4.71238911151886},
      {"both positive", 0.01, 0.02, 0.0, pi / 2},
      {"thetax < 0, thetay > 0", -0.01, 0.02, pi / 2, pi},
      {"both negative", -0.01, -0.02, pi, 3 * pi / 2},
      {"thetax > 0, thetay < 0", 0.01, -0.02, 3 * pi / 2, 2 * pi},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const double phi = scattering_azimuth(c.thetax, c.thetay);
    EXPECT_GE(phi, c.lo);
    EXPECT_LE(phi, c.hi);
    EXPECT_LT(phi, 6.2831854820251465);
  }
}

TEST_F(MultipleScattering, CallsDrawNewPairsAndLeaveTheUniformStreamAlone) {
  test::seed_ranum(5);
  const Ranlux uniform_before = ranlux_generator;
  Out previous;
  for (int n = 0; n < 2000; ++n) {
    const double e1 = 2.0 + n, e2 = e1 * 0.9;
    const double x0 = 100.0 + 10.0 * n;
    if (n < 50) {
      const double sigt = angular_integral(w_of(e1), w_of(e2), 2.2e-3, 3e-6);
      const double sz = plain_lateral(x0, w_of(e1), 2.2e-3, 3e-6).sz;
      const Out expected = gaussian_stage(std::sqrt(sigt * k_es * k_es / k_n_lambda),
                                          std::sqrt(sz * k_es * k_es / k_n_lambda), x0);
      const Ranmar saved = ranmar_stream;
      expect_matches(call(x0, e1, e2, 2.2e-3, 3e-6), expected, 1e-5);
      ranmar_stream = saved;
    }
    const Out o = call(x0, e1, e2, 2.2e-3, 3e-6);
    ASSERT_LT(o.theta, std::numbers::pi / 2);
    ASSERT_GE(o.phi, 0.0);
    ASSERT_LT(o.phi, 6.2831854820251465);
    ASSERT_NE(o.deltax, previous.deltax);
    previous = o;
  }
  EXPECT_EQ(test::draws_since(uniform_before, 0), 0);
}

}  // namespace
}  // namespace lodex
