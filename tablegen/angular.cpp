// Photonuclear deflection angle from the vector-dominance (v, Q^2) spectrum.
//
//   d2sigma / (deps dQ^2) ~ (1/Q^2) Lambda^2/(Lambda^2 + Q^2)
//                           [ (1 - v)(1 - Q2min/Q^2) + v^2/2 ],  Lambda^2 = 0.4 GeV^2,
// the vector-dominance form of L.B. Borog, A.A. Petrukhin, Proc. 14th ICRC
// (Munich) 6 (1975) 1949, whose Q^2 integral gives the photonuclear energy
// loss of Kokoulin.  Its Q^2 integral is closed:
//   F(q) = c [L(q) - L(Qmin)] - (1 - v) Qmin [(1/Qmin - 1/q) - (L(q) - L(Qmin))/Lambda^2],
//   L(q) = ln(q / (q + Lambda^2)),  c = 1 - v + v^2/2.
// The angle enters through the exact two-body kinematics
//   Q^2 = 2 (E E' - p p' cos theta) - 2 m^2 = Qmin + 4 p p' sin^2(theta/2),
// with Q^2 bounded by min(2 M eps, its value at theta = pi).
#include "tablegen/angular.hpp"

#include <algorithm>
#include <cmath>

#include "tablegen/constants.hpp"

namespace lodex::tablegen {

namespace {
constexpr double k_lambda_sq = 0.4;  // GeV^2, vector-meson scale of the form factor

// F(Qmin + dq) for dq >= 0, written without cancellation.
double q2_integral(double v, double q_min, double dq) {
  const double q = q_min + dq;
  const double dl = std::log1p(dq / q_min) - std::log1p(dq / (q_min + k_lambda_sq));
  const double c = 1.0 - v + 0.5 * v * v;
  return c * dl - (1.0 - v) * (dq / q) + (1.0 - v) * q_min * dl / k_lambda_sq;
}
}  // namespace

double photonuclear_q2_min(double e, double v) {
  // 2 (E E' - p p') - 2 m^2 = 2 m^2 [v^2/(1-v) + s - m^2/(E E')] / (1 + r),
  // r = sqrt((1 - m^2/E^2)(1 - m^2/E'^2)), s = 1 - r computed as (a + b - ab)/(1 + r).
  const double m2 = k_m_mu * k_m_mu;
  const double e1 = (1.0 - v) * e;
  const double a = m2 / (e * e);
  const double b = m2 / (e1 * e1);
  const double r = std::sqrt((1.0 - a) * (1.0 - b));
  const double s = (a + b - a * b) / (1.0 + r);
  return 2.0 * m2 * (v * v / (1.0 - v) + s - m2 / (e * e1)) / (1.0 + r);
}

double photonuclear_angle_cdf(double e, double v, double theta) {
  if (!(theta > 0.0)) return 0.0;
  const double m = k_m_mu;
  const double e1 = (1.0 - v) * e;
  if (e1 <= m || theta >= k_pi) return 1.0;
  const double p = std::sqrt(e * e - m * m);
  const double p1 = std::sqrt(e1 * e1 - m * m);
  const double q_min = photonuclear_q2_min(e, v);
  const double dq_max = std::min(2.0 * k_m_nucleon * v * e - q_min, 4.0 * p * p1);
  if (!(dq_max > 0.0)) return 1.0;
  const double sh = std::sin(0.5 * theta);
  const double dq = 4.0 * p * p1 * sh * sh;
  if (dq >= dq_max) return 1.0;
  return std::clamp(q2_integral(v, q_min, dq) / q2_integral(v, q_min, dq_max), 0.0, 1.0);
}

}  // namespace lodex::tablegen
