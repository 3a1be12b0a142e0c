// Photonuclear interaction of muons: energy-transfer cross-section.
//
// L.B. Bezrukov, E.V. Bugaev, Sov. J. Nucl. Phys. 33 (1981) 635: the
// virtual-photon spectrum with the vector-meson terms m1^2 = 0.54 GeV^2 and
// m2^2 = 1.80 GeV^2, and nuclear shadowing through G(x).  Photon-nucleon
// cross-section: the low-energy fit 96.1 + 82/sqrt(eps) microbarn up to
// 17 GeV, the Bezrukov-Bugaev fit above (Sov. J. Nucl. Phys. 32 (1980) 847).
// Transfers from eps = 0.2 GeV (pion production) to E - m.
#include <algorithm>
#include <cmath>

#include "tablegen/constants.hpp"
#include "tablegen/processes.hpp"

namespace lodex::tablegen {

namespace {

constexpr double k_m1_sq = 0.54;        // GeV^2
constexpr double k_m2_sq = 1.80;        // GeV^2
constexpr double k_eps_min = 0.2;       // GeV, lowest transfer
constexpr double k_eps_switch = 17.0;   // GeV, low-energy fit below, BB above

// Nuclear shadowing factor G(x) = (3/x^3) [x^2/2 - 1 + e^-x (1 + x)].
double shadowing(double x) {
  if (x < 1e-2) return 1.0 - 0.375 * x + 0.1 * x * x;  // series, avoids cancellation
  return 3.0 / (x * x * x) * (0.5 * x * x - 1.0 + std::exp(-x) * (1.0 + x));
}

}  // namespace

double photon_nucleon_microbarn(double eps) {
  if (eps <= k_eps_switch) return 96.1 + 82.0 / std::sqrt(eps);
  const double l = std::log(0.0213 * eps);
  return 114.3 + 1.647 * l * l;
}

double photonuclear_dsigma_dv(const Material& mat, double e, double v) {
  const double eps = v * e;
  const double m = k_m_mu;
  if (eps < k_eps_min || v >= 1.0 - m / e) return 0.0;
  const double sigma_ub = photon_nucleon_microbarn(eps);
  const double t = m * m * v * v / (1.0 - v);
  const double kappa = 1.0 - 2.0 / v + 2.0 / (v * v);
  const double m2t = 2.0 * m * m / t;
  const double term_g = kappa * std::log1p(k_m1_sq / t) - kappa * k_m1_sq / (k_m1_sq + t) - m2t;
  const double term_1 = 0.25 * (kappa * std::log1p(k_m2_sq / t) - m2t);
  const double term_s1 = m * m / (2.0 * t) * 0.75 * k_m1_sq / (k_m1_sq + t);
  const double term_s2 = m * m / (2.0 * t) * 0.25 * (k_m2_sq / t) * std::log1p(t / k_m2_sq);

  double s = 0.0;
  for (const auto& el : mat.elements) {
    const double g = el.z < 1.5 ? 1.0 : shadowing(0.00282 * std::cbrt(el.a) * sigma_ub);
    // Per nucleus (alpha/2pi) A sigma v {...}; per gram N_A/A of it.
    s += el.w * (0.75 * g * term_g + term_1 + g * term_s1 + term_s2);
  }
  return k_n_avogadro * k_alpha / (2.0 * k_pi) * sigma_ub * k_microbarn * v * s;
}

std::vector<double> photonuclear_support(const Material&, double e) {
  const double v_min = k_eps_min / e;
  const double v_max = 1.0 - k_m_mu / e;
  if (v_min >= v_max) return {};
  std::vector<double> pts{v_min};
  const double v_switch = k_eps_switch / e;
  if (v_switch > v_min && v_switch < v_max) pts.push_back(v_switch);
  pts.push_back(v_max);
  return pts;
}

}  // namespace lodex::tablegen
