// Knock-on electrons (delta rays) of a spin-1/2 muon: process 4.
//
// Free-electron cross-section of a spin-1/2 projectile (Particle Data Group,
// Review of Particle Physics, "Passage of particles through matter"), times
// 1 + Delta_rad, the radiative correction of S.R. Kelner, R.P. Kokoulin,
// A.A. Petrukhin, Phys. At. Nucl. 60 (1997) 657, which includes the
// bremsstrahlung of the knocked-on electron.  Per gram: N_A <Z/A> electrons.
#include <algorithm>
#include <cmath>

#include "tablegen/constants.hpp"
#include "tablegen/processes.hpp"

namespace lodex::tablegen {

namespace {
constexpr double k_rad_eps_min = 1e-4;  // GeV: no radiative correction below 0.1 MeV
}

double knockon_eps_max(double e) {
  const double m = k_m_mu;
  const double p2 = e * e - m * m;
  return 2.0 * k_m_e * p2 / (m * m + k_m_e * k_m_e + 2.0 * k_m_e * e);
}

double knockon_radiative_correction(double e, double eps) {
  if (eps <= k_rad_eps_min) return 0.0;
  const double m = k_m_mu;
  const double l1 = std::log1p(2.0 * eps / k_m_e);
  const double l2 = std::log(4.0 * e * (e - eps) / (m * m)) - l1;
  return k_alpha / (2.0 * k_pi) * l1 * std::max(l2, 0.0);
}

double knockon_dsigma_dv(const Material& mat, double e, double v) {
  const double eps = v * e;
  const double eps_max = knockon_eps_max(e);
  if (v <= 0.0 || eps >= eps_max) return 0.0;
  const double beta2 = 1.0 - k_m_mu * k_m_mu / (e * e);
  // dsigma/deps = (2 pi r_e^2 m_e / beta^2) / eps^2 [1 - beta^2 eps/eps_max + eps^2/(2E^2)];
  // per gram 2 pi r_e^2 m_e N_A <Z/A> = (K/2) <Z/A>; dsigma/dv = E dsigma/deps.
  const double spin = 1.0 - beta2 * eps / eps_max + eps * eps / (2.0 * e * e);
  return k_half_k * mat.z_over_a() / beta2 * e / (eps * eps) * spin *
         (1.0 + knockon_radiative_correction(e, eps));
}

std::vector<double> knockon_support(const Material&, double e) {
  const double v_max = knockon_eps_max(e) / e;
  if (!(v_max > 0.0)) return {};
  // Free electrons down to 10 keV; the table's lowest node is 10^-4.95 E.
  std::vector<double> pts{std::min(1e-5 / e, 0.5 * v_max)};
  const double v_rad = k_rad_eps_min / e;
  if (v_rad > pts.front() && v_rad < v_max) pts.push_back(v_rad);
  pts.push_back(v_max);
  return pts;
}

}  // namespace lodex::tablegen
