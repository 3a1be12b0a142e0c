// multiple: statuses, the two variances against independent integrals, the
// lateral integral against a long-double reference over the whole range of
// steps, and the Gaussian stage replayed from the RANMAR stream.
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

// Reference for the lateral integral int_0^x0 z^2 / w(z)^2 dz, in long
// double and in the other variable: int z(w)^2 / (w^2 (alpha + beta w)) dw
// from the end value of w to w1, z(w) the depth at which p beta is w, over
// panels geometric in w (ratio 0.98 or closer) with 8 Gauss-Legendre nodes
// each (nodes found by Newton's method on P_8).
struct LongLaw {
  long double w1, alpha, beta;
  long double at(long double z) const { return w1 - drop(z); }
  long double drop(long double z) const {  // w1 - w(z), without cancellation
    if (beta == 0) return alpha * z;
    return -(w1 + alpha / beta) * std::expm1(-beta * z);
  }
  long double depth_of(long double w) const {
    if (beta == 0) return (w1 - w) / alpha;
    return std::log1p((w1 - w) / (w + alpha / beta)) / beta;
  }
};

struct LongGauss8 {
  std::array<long double, 8> x{}, w{};
  LongGauss8() {
    const long double pi = 3.14159265358979323846264338327950288L;
    for (int i = 0; i < 8; ++i) {
      long double t = std::cos(pi * (i + 0.75L) / 8.5L);
      long double dp = 0;
      for (int it = 0; it < 100; ++it) {
        long double p0 = 1, p1 = t;
        for (int k = 2; k <= 8; ++k) {
          const long double p2 = ((2 * k - 1) * t * p1 - (k - 1) * p0) / k;
          p0 = p1;
          p1 = p2;
        }
        dp = 8 * (t * p1 - p0) / (t * t - 1);
        const long double dt = p1 / dp;
        t -= dt;
        if (std::fabs(dt) < 1e-30L) break;
      }
      x[i] = t;
      w[i] = 2 / ((1 - t * t) * dp * dp);
    }
  }
};

long double reference_lateral(double x0, double w1, double alpha, double beta) {
  static const LongGauss8 gl;
  const LongLaw law{w1, alpha, beta};
  const long double log_ratio = std::log1p(-law.drop(x0) / law.w1);
  const int m = std::max(16, static_cast<int>(std::ceil(std::fabs(log_ratio) / 0.02L)));
  // Nodes placed by their distance d = w1 - w from w1, which keeps them
  // apart when w hardly changes over the step.
  const auto drop = [&](int k) {
    return k == m ? law.drop(x0) : -law.w1 * std::expm1(log_ratio * k / m);
  };
  const auto depth = [&](long double d) {
    if (law.beta == 0) return d / law.alpha;
    return std::log1p(d / (law.w1 - d + law.alpha / law.beta)) / law.beta;
  };
  long double sum = 0;
  for (int k = 0; k < m; ++k) {
    const long double da = drop(k), db = drop(k + 1);
    for (int i = 0; i < 8; ++i) {
      const long double d = (da + db) / 2 + (db - da) / 2 * gl.x[i];
      const long double w = law.w1 - d;
      const long double z = depth(d);
      sum += gl.w[i] * (db - da) / 2 * (z * z / (w * w * (law.alpha + law.beta * w)));
    }
  }
  return sum;
}

// The 100-sub-step midpoint sum the transport used before, for the size of
// its error.
double midpoint_lateral(double x0, double w1, double alpha, double beta) {
  const double step = x0 / 100;
  double sz = 0, zz = 0;
  do {
    zz = zz + step / 2;
    const double sz1 = beta != 0 ? w1 * std::exp(-beta * zz) - (alpha / beta) * (1 - std::exp(-beta * zz))
                                 : w1 - alpha * zz;
    if (sz1 <= k_mass) return 0.0;
    sz = sz + zz * zz * step / (sz1 * sz1);
    zz = zz + step / 2;
  } while (zz < x0);
  return sz;
}

double exact_lateral(double x0, double w1, double alpha, double beta) {
  return static_cast<double>(reference_lateral(x0, w1, alpha, beta));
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
    const double sz = exact_lateral(c.x0, w1, c.alpha, c.beta);
    const double sigmax = std::sqrt(sz * k_es * k_es / k_n_lambda);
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
       exact_lateral(400.0, w5, 2e-3, 4e-6)},
      // An energy gain makes sigt negative: 1/w1^2 with no factor of x0.
      {"energy gain", 400.0, 5.0, 6.0, 2e-3, 4e-6, 1.0 / (w5 * w5) * k_es * k_es / k_n_lambda,
       exact_lateral(400.0, w5, 2e-3, 4e-6)},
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
  EXPECT_EQ(lateral_integral(600.0, w1, 2e-3, 0.0), 0.0);  // the early exit discards the sum
}

TEST_F(MultipleScattering, LateralIntegralAgreesWithTheExactIntegral) {
  // Steps from 0.01 g/cm^2 to 2e5 g/cm^2, p beta from just above the mass to
  // 1e6 GeV, loss rates alpha from 1e-3 to 5e-3 GeV cm^2/g and beta from 0 to
  // 1e-5 cm^2/g (and a negative one, where p beta rises): every result that is
  // not the mass cut-off is within 1e-9 relative of the long-double integral.
  double worst = 0, worst_midpoint = 0;
  int integrals = 0;
  for (double x0 = 0.01; x0 <= 2.0e5; x0 *= 3.7) {
    for (double w1 = 0.12; w1 <= 1.0e6; w1 *= 4.3) {
      for (const double alpha : {1e-3, 2.2e-3, 5e-3}) {
        for (const double beta : {0.0, 1e-9, 1e-7, 2e-6, 4.5e-6, 1e-5, -1e-6}) {
          SCOPED_TRACE(testing::Message() << "x0=" << x0 << " w1=" << w1 << " alpha=" << alpha
                                          << " beta=" << beta);
          const LongLaw law{w1, alpha, beta};
          const double got = lateral_integral(x0, w1, alpha, beta);
          const bool cut = !(std::min(law.at(x0 / 200), law.at(x0 - x0 / 200)) > k_mass) ||
                           !(law.at(x0) > 0);
          if (cut) {
            EXPECT_EQ(got, 0.0);
            continue;
          }
          const long double ref = reference_lateral(x0, w1, alpha, beta);
          const double rel = static_cast<double>(std::fabs((got - ref) / ref));
          EXPECT_LT(rel, 1e-9);
          worst = std::max(worst, rel);
          const double mid = midpoint_lateral(x0, w1, alpha, beta);
          if (mid > 0) worst_midpoint = std::max(worst_midpoint, static_cast<double>(std::fabs((mid - ref) / ref)));
          ++integrals;
        }
      }
    }
  }
  EXPECT_GT(integrals, 1000);  // the grid reaches the quadrature, not only the cut-off
  EXPECT_GT(worst_midpoint, 2e-5);  // the former sum was this far off
  RecordProperty("worst_relative_error", (testing::Message() << worst).GetString());
  RecordProperty("worst_relative_error_midpoint_sum", (testing::Message() << worst_midpoint).GetString());
}

TEST_F(MultipleScattering, LateralIntegralNearTheMassCutOff) {
  // Steps at whose end the energy, following the same loss law as p beta,
  // is a little above the mass: the largest ratios of w1 to the end value
  // of p beta the transport can meet (p beta stays above E - m^2 / E1, so
  // above 0).  Where p beta at the first or last checked midpoint (the step
  // cut into 100 parts) is still above the mass, the quadrature holds its
  // accuracy over the steep end of 1/w^2; elsewhere the cut-off gives 0.
  int integrals = 0, cut_offs = 0;
  for (const double e1 : {0.2, 0.3, 1.0, 8.0, 300.0, 1.0e4}) {
    for (const double beta : {0.0, 1e-7, 3e-6}) {
      for (const double above : {1e-9, 1e-5, 1e-2, 0.1, 0.5}) {
        const double alpha = 2.2e-3;
        const LongLaw energy{e1, alpha, beta};
        const double x0 = static_cast<double>(energy.depth_of(k_mass * (1 + above)));
        const double w1 = w_of(e1);
        const LongLaw law{w1, alpha, beta};
        SCOPED_TRACE(testing::Message() << "e1=" << e1 << " beta=" << beta << " above=" << above);
        ASSERT_GT(law.at(x0), 0);
        const double got = lateral_integral(x0, w1, alpha, beta);
        if (!(std::min(law.at(x0 / 200), law.at(x0 - x0 / 200)) > k_mass)) {
          EXPECT_EQ(got, 0.0);
          ++cut_offs;
          continue;
        }
        const long double ref = reference_lateral(x0, w1, alpha, beta);
        EXPECT_LT(static_cast<double>(std::fabs((got - ref) / ref)), 1e-9);
        ++integrals;
      }
    }
  }
  EXPECT_GT(integrals, 10);
  EXPECT_GT(cut_offs, 10);
  // p beta below the mass at the start, and a rising p beta starting below
  // it, are cut off at the first midpoint; no thickness, no integral; p beta
  // through 0 before the end of the step, no integral.
  EXPECT_EQ(lateral_integral(100.0, 0.1, 2.2e-3, 3e-6), 0.0);
  EXPECT_EQ(lateral_integral(1.0, 0.1, -1e-3, 0.0), 0.0);
  EXPECT_EQ(lateral_integral(0.0, 10.0, 2.2e-3, 3e-6), 0.0);
  EXPECT_EQ(lateral_integral(-5.0, 10.0, 2.2e-3, 3e-6), 0.0);
  EXPECT_EQ(lateral_integral(300.0 / 2.2e-3 / 0.996, 300.0, 2.2e-3, 0.0), 0.0);
}

TEST_F(MultipleScattering, ReferenceLateralAgreesWithTheClosedFormOfTheLinearLaw) {
  // For beta = 0, with t = alpha x0 / w1:
  //   I = (w1 / alpha^3) (1/(1 - t) + 2 ln(1 - t) - (1 - t)).
  for (const double t : {0.3, 0.7, 0.99}) {
    const double w1 = 50.0, alpha = 2e-3, x0 = t * w1 / alpha;
    const long double tl = static_cast<long double>(alpha) * x0 / w1;
    const long double a = alpha;
    const long double closed = w1 / (a * a * a) * (1 / (1 - tl) + 2 * std::log1p(-tl) - (1 - tl));
    EXPECT_LT(static_cast<double>(std::fabs(reference_lateral(x0, w1, alpha, 0.0) / closed - 1)), 1e-15);
  }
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
      const double sz = exact_lateral(x0, w_of(e1), 2.2e-3, 3e-6);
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
