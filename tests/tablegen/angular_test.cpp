// Photonuclear deflection-angle distribution: the closed-form Q^2 integral
// against numerical quadrature of the vector-dominance spectrum, the exact
// kinematics, and the characteristic angles of the physics notes.
#include <gtest/gtest.h>

#include <boost/math/quadrature/gauss_kronrod.hpp>
#include <cmath>
#include <string>

#include "tablegen/angular.hpp"
#include "tablegen/constants.hpp"

namespace lodex::tablegen {
namespace {

constexpr double k_lambda_sq = 0.4;  // GeV^2, as in the generator's spectrum

// Q^2 at angle theta from the two-body kinematics, in long double.
long double q2_at(double e, double v, double theta) {
  const long double m = k_m_mu;
  const long double e0 = e;
  const long double e1 = (1.0L - v) * e0;
  const long double p0 = std::sqrt(e0 * e0 - m * m);
  const long double p1 = std::sqrt(e1 * e1 - m * m);
  return 2.0L * (e0 * e1 - p0 * p1 * std::cos(static_cast<long double>(theta))) - 2.0L * m * m;
}

// P(Q^2 <= q) from d2sigma/(deps dQ^2) ~ (1/Q^2) Lambda^2/(Lambda^2 + Q^2)
// [(1 - v)(1 - Qmin/Q^2) + v^2/2], integrated numerically in ln Q^2.
double numerical_q2_cdf(double v, double q_min, double q_max, double q) {
  auto f = [&](double u) {
    const double q2 = std::exp(u);
    return q2 * (1.0 / q2) * k_lambda_sq / (k_lambda_sq + q2) *
           ((1.0 - v) * (1.0 - q_min / q2) + 0.5 * v * v);
  };
  using GK = boost::math::quadrature::gauss_kronrod<double, 31>;
  const double lo = std::log(q_min);
  const double part = GK::integrate(f, lo, std::log(q), 12, 1e-10);
  const double whole = GK::integrate(f, lo, std::log(q_max), 12, 1e-10);
  return part / whole;
}

TEST(PhotonuclearAngle, MinimumQ2MatchesTheKinematics) {
  for (double e : {1.0, 10.0, 100.0}) {
    for (double v : {1e-3, 0.1, 0.5, 0.79}) {
      SCOPED_TRACE("E = " + std::to_string(e) + " v = " + std::to_string(v));
      const double exact = static_cast<double>(q2_at(e, v, 0.0));
      EXPECT_NEAR(photonuclear_q2_min(e, v), exact, 1e-7 * exact);
    }
  }
  // Far above the muon mass it tends to m^2 v^2 / (1 - v).
  const double v = 0.01;
  EXPECT_NEAR(photonuclear_q2_min(1e6, v), k_m_mu * k_m_mu * v * v / (1.0 - v),
              1e-6 * k_m_mu * k_m_mu * v * v);
}

TEST(PhotonuclearAngle, ClosedFormMatchesNumericalIntegralOfTheSpectrum) {
  for (double e : {3.0, 100.0, 1e4}) {
    for (double v : {1e-3, 0.03, 0.3, 0.7}) {
      const double q_min = photonuclear_q2_min(e, v);
      const double q_max = std::min(2.0 * k_m_nucleon * v * e, static_cast<double>(q2_at(e, v, k_pi)));
      for (double theta : {1e-6, 1e-4, 1e-3, 1e-2, 0.1}) {
        const double q = static_cast<double>(q2_at(e, v, theta));
        if (q <= q_min * (1.0 + 1e-6) || q >= q_max) continue;
        SCOPED_TRACE("E = " + std::to_string(e) + " v = " + std::to_string(v) +
                     " theta = " + std::to_string(theta));
        EXPECT_NEAR(photonuclear_angle_cdf(e, v, theta), numerical_q2_cdf(v, q_min, q_max, q), 1e-6);
      }
    }
  }
}

TEST(PhotonuclearAngle, CdfLimits) {
  EXPECT_EQ(photonuclear_angle_cdf(100.0, 0.1, 0.0), 0.0);
  EXPECT_EQ(photonuclear_angle_cdf(100.0, 0.1, k_pi), 1.0);
  // Low energy, large transfer: Q^2 = 2 M eps caps the spectrum before pi.
  EXPECT_EQ(photonuclear_angle_cdf(2.0, 0.5, 3.0), 1.0);
}

// Quantiles of the distribution, log-bisected.
double quantile(double e, double v, double p) {
  double lo = -14.0, hi = std::log10(k_pi);
  for (int n = 0; n < 80; ++n) {
    const double mid = 0.5 * (lo + hi);
    (photonuclear_angle_cdf(e, v, std::pow(10.0, mid)) < p ? lo : hi) = mid;
  }
  return std::pow(10.0, 0.5 * (lo + hi));
}

// 10 %, 50 % and 90 % angles (rad) of the same spectrum in the physics notes,
// given to two digits.
struct QuantileRow {
  double e, v, theta10, theta50, theta90;
};
constexpr QuantileRow k_quantiles[] = {
    {100.0, 0.1, 2.2e-4, 1.1e-3, 6.4e-3}, {1e3, 0.01, 2.8e-6, 3.3e-5, 4.2e-4},
    {1e3, 0.1, 2.2e-5, 1.1e-4, 6.6e-4},   {1e3, 0.5, 1.2e-4, 3.8e-4, 1.4e-3},
    {1e4, 0.1, 2.2e-6, 1.1e-5, 6.6e-5},   {1e6, 0.1, 2.2e-8, 1.1e-7, 6.6e-7},
};

TEST(PhotonuclearAngle, CharacteristicAnglesMatchThePhysicsNotes) {
  for (const auto& r : k_quantiles) {
    SCOPED_TRACE("E = " + std::to_string(r.e) + " v = " + std::to_string(r.v));
    // Two printed digits: 5 % covers the rounding of the smallest (1.1).
    EXPECT_NEAR(quantile(r.e, r.v, 0.1) / r.theta10, 1.0, 0.05);
    EXPECT_NEAR(quantile(r.e, r.v, 0.5) / r.theta50, 1.0, 0.05);
    EXPECT_NEAR(quantile(r.e, r.v, 0.9) / r.theta90, 1.0, 0.05);
  }
}

}  // namespace
}  // namespace lodex::tablegen
