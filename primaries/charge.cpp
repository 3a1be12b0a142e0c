// Pion-kaon model of the muon charge ratio; see charge.hpp.
#include "primaries/charge.hpp"

#include <cmath>

namespace lodex {

double pion_kaon_charge_ratio(double e, double cos_theta) {
  const double x = e * std::fabs(cos_theta);    // vertical surface energy, GeV
  const double pion = 1.0 / (1.0 + 1.1 * x / 115.0);  // critical energy of pions, 115 GeV
  const double kaon = 1.0 / (1.0 + 1.1 * x / 850.0);  // critical energy of kaons, 850 GeV
  const double plus = k_opera_f_pi * pion + 0.054 * k_opera_f_k * kaon;
  const double minus = (1.0 - k_opera_f_pi) * pion + 0.054 * (1.0 - k_opera_f_k) * kaon;
  return plus / minus;
}

}  // namespace lodex
