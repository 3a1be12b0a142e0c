// Temperature coefficient of a surface muon; see temperature_coefficient.hpp.
#include "source/temperature_coefficient.hpp"

#include "source/surface_models.hpp"

namespace lodex {

TemperatureSplit temperature_split(const CsParams& p, bool table) {
  TemperatureSplit s;
  if (table) {
    s.stand_in = true;
    return s;
  }
  switch (p.surface_model) {
    case SurfaceModel::gaisser:
      s.rc = static_cast<double>(p.cs_rc);
      return s;
    case SurfaceModel::gaisser_cos_star:
    case SurfaceModel::gccly15:
      s.cos_star = true;
      s.rc = static_cast<double>(p.cs_rc);
      return s;
    case SurfaceModel::none:
      break;
  }
  if (p.model == 0) {
    s.rc = static_cast<double>(p.cs_rc);
  } else {
    s.stand_in = true;
  }
  return s;
}

double temperature_coefficient_at(double emu, double c, double rc) {
  if (!(emu > 0.0) || !(c > 0.0)) return 0.0;
  const double xp = ((emu * k_gaisser_e_factor) * c) / k_pion_critical_gev;
  const double xk = ((emu * k_gaisser_e_factor) * c) / k_kaon_critical_gev;
  const double num = xp / ((1.0 + xp) * (1.0 + xp)) + k_gaisser_kaon_weight * xk / ((1.0 + xk) * (1.0 + xk));
  const double den = 1.0 / (1.0 + xp) + k_gaisser_kaon_weight / (1.0 + xk) + rc;
  return den > 0.0 ? num / den : 0.0;
}

double temperature_coefficient(const TemperatureSplit& split, double emu, double costh) {
  if (!(costh > 0.0)) return 0.0;
  const double c = costh > 1.0 ? 1.0 : costh;
  return temperature_coefficient_at(emu, split.cos_star ? cos_theta_star(c) : c, split.rc);
}

}  // namespace lodex
