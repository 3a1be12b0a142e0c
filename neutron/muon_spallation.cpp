// Spallation-neutron sampling.
//
// Trial energies are uniform below 4 GeV and accepted with probability
//   prob = (exp(-7 E_n)/E_n + b_x exp(-2 E_n)) / 1000,
//   b_x  = 0.52 - 0.58 exp(-0.0099 E_mu),
// so the spectrum is a soft evaporation-like term plus a harder term that
// builds up with the muon energy.  Where prob >= 1 (E_n below about 1 MeV)
// every trial is accepted; where prob < 0 none is.
#include "neutron/muon_spallation.hpp"

#include <cmath>

#include "common/errors.hpp"
#include "common/ranum.hpp"

namespace lodex {

namespace {
constexpr double k_range = 4.0;                                   // GeV
constexpr double k_atten = static_cast<double>(0.0099f);          // per GeV of muon energy
constexpr double k_asymptote = static_cast<double>(0.52f);
constexpr double k_correction = static_cast<double>(0.58f);
constexpr double k_slope1 = 7.0;                                  // per GeV
constexpr double k_slope2 = 2.0;                                  // per GeV
constexpr double k_scale = 1000.0;
constexpr double k_weight_power = static_cast<double>(0.79f);
constexpr double k_weight_factor = 3.2e-6;

// A cheap bound that decides most trials without an exponential: for
// E_n >= 0.1 GeV, exp(-7 E_n)/E_n <= exp(-0.7)/0.1 < 4.97 and
// b_x exp(-2 E_n) < 0.52, so prob < 0.0055; a deviate at or above
// k_reject_above is rejected whatever the exact prob.  The exact test below
// decides every other trial, so the accepted energies are unchanged.
constexpr double k_bound_energy = 0.1;
constexpr double k_reject_above = 0.006;
}  // namespace

void muon_spallation(double emu, double& e_n, double& weight_n) {
  // With a NaN energy prob is NaN and no trial is ever accepted.
  require_finite_energy(emu, "muon_spallation");
  const double bx = k_asymptote - k_correction * std::exp(-k_atten * emu);
  for (;;) {
    const double u1 = ranum();
    e_n = k_range * u1;
    const double u2 = ranum();
    if (e_n >= k_bound_energy && u2 >= k_reject_above) continue;
    const double prob =
        (std::exp(-k_slope1 * e_n) / e_n + bx * std::exp(-k_slope2 * e_n)) / k_scale;
    if (u2 < prob) break;
  }
  weight_n = std::pow(emu, k_weight_power) * k_weight_factor;
}

}  // namespace lodex
