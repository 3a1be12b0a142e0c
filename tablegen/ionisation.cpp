// Ionisation loss below the cut (b0) and the radiative loss coefficients.
//
// Restricted energy loss of a spin-1/2 particle (Particle Data Group, Review
// of Particle Physics, "Passage of particles through matter"):
//   b0 = (K/2) <Z/A> / beta^2 [ ln(2 m_e beta^2 gamma^2 T_cut / I^2)
//        - beta^2 (1 + T_cut/T_max) - delta + (T_cut / 2E)^2 ]
// with the density correction delta of R.M. Sternheimer, M.J. Berger,
// S.M. Seltzer, At. Data Nucl. Data Tables 30 (1984) 261, plus the knock-on
// radiative correction of Kelner, Kokoulin, Petrukhin (Phys. At. Nucl. 60
// (1997) 657) integrated from 0.1 MeV to T_cut.
#include <algorithm>
#include <cmath>

#include "tablegen/constants.hpp"
#include "tablegen/energy_loss.hpp"

namespace lodex::tablegen {

double restricted_ionisation(const Material& mat, double e, double t_cut, const Quadrature& q) {
  const double m = k_m_mu;
  const double p2 = e * e - m * m;
  if (!(p2 > 0.0)) return 0.0;
  const double beta2 = p2 / (e * e);
  const double bg2 = p2 / (m * m);
  const double t_max = knockon_eps_max(e);
  t_cut = std::min(t_cut, t_max);
  const double i_gev = mat.i_ev * 1e-9;
  const double x = 0.5 * std::log10(bg2);
  const double za = mat.z_over_a();
  const double bethe = k_half_k * za / beta2 *
                       (std::log(2.0 * k_m_e * bg2 * t_cut / (i_gev * i_gev)) -
                        beta2 * (1.0 + t_cut / t_max) - mat.density_correction(x) +
                        (t_cut / (2.0 * e)) * (t_cut / (2.0 * e)));
  // Radiative part: Integral eps dsigma/deps Delta_rad deps, per gram.
  auto rad = [&](double eps) {
    const double spin = 1.0 - beta2 * eps / t_max + eps * eps / (2.0 * e * e);
    return k_half_k * za / beta2 / eps * spin * knockon_radiative_correction(e, eps);
  };
  const double t_low = 1e-4;
  const double radiative = t_cut > t_low ? integrate_log(rad, t_low, t_cut, {}, q) : 0.0;
  return bethe + radiative;
}

namespace {

// Integral of v^power dsigma/dv over [v_lo, v_hi] within the process's
// support, in ln v, split at the support's kinks: power 0 gives the cross-
// section, power 1 the loss coefficient b.
double v_moment(Process p, const Material& m, double e, double v_lo, double v_hi, int power,
                const Quadrature& q) {
  const auto pts = support(p, m, e);
  if (pts.empty()) return 0.0;
  v_lo = std::max(v_lo, pts.front());
  v_hi = std::min(v_hi, pts.back());
  if (power == 0) return integrate_log([&](double v) { return dsigma_dv(p, m, e, v); }, v_lo, v_hi, pts, q);
  return integrate_log([&](double v) { return v * dsigma_dv(p, m, e, v); }, v_lo, v_hi, pts, q);
}

}  // namespace

double b_coefficient(Process p, const Material& m, double e, double v_lo, double v_hi,
                     const Quadrature& q) {
  return v_moment(p, m, e, v_lo, v_hi, 1, q);
}

double cross_section(Process p, const Material& m, double e, double v_lo, double v_hi,
                     const Quadrature& q) {
  return v_moment(p, m, e, v_lo, v_hi, 0, q);
}

LossCoefficients continuous_loss(const Material& m, double e, const Quadrature& q) {
  LossCoefficients c;
  c.b_brems_below = b_coefficient(Process::brems, m, e, 0.0, k_v_cut, q);
  c.b_pair_below = b_coefficient(Process::pair, m, e, 0.0, k_v_cut, q);
  c.b_nucl_below = b_coefficient(Process::photonuclear, m, e, 0.0, k_v_cut, q);
  c.b0 = restricted_ionisation(m, e, k_v_cut * e, q);
  c.knockon_above = e * b_coefficient(Process::knockon, m, e, k_v_cut, 1.0, q);
  return c;
}

LossCoefficients loss_coefficients(const Material& m, double e, const Quadrature& q) {
  LossCoefficients c = continuous_loss(m, e, q);
  c.b_brems = c.b_brems_below + b_coefficient(Process::brems, m, e, k_v_cut, 1.0, q);
  c.b_pair = c.b_pair_below + b_coefficient(Process::pair, m, e, k_v_cut, 1.0, q);
  c.b_nucl = c.b_nucl_below + b_coefficient(Process::photonuclear, m, e, k_v_cut, 1.0, q);
  return c;
}

}  // namespace lodex::tablegen
