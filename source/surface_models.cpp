// Sea-level spectra of SURFACE_MODEL; see surface_models.hpp.
#include "source/surface_models.hpp"

#include <cmath>

namespace lodex {

namespace {
// Chirkin's fit of the effective cosine.
constexpr double k_p1 = 0.102573, k_p2 = -0.068287, k_p3 = 0.958633, k_p4 = 0.0407253, k_p5 = 0.817285;
constexpr double k_star_norm = 1.0 + k_p1 * k_p1 + k_p2 + k_p4;

// Guan et al.: the energy shift 3.64 GeV / (c*)^1.29 of the power law.
constexpr double k_shift = 3.64, k_shift_power = 1.29;

// The bracket of pion, kaon and prompt terms at cosine c.
double bracket(double emu, double c, const CsParams& p) {
  const double x = (emu * k_gaisser_e_factor) * c;
  return 1.0 / (1.0 + x / k_pion_critical_gev) + k_gaisser_kaon_weight / (1.0 + x / k_kaon_critical_gev) +
         static_cast<double>(p.cs_rc);
}
}  // namespace

double cos_theta_star(double c) {
  const double num = c * c + k_p1 * k_p1 + k_p2 * std::pow(c, k_p3) + k_p4 * std::pow(c, k_p5);
  return std::sqrt(num / k_star_norm);
}

double gaisser_flux(double emu, double c, const CsParams& p) {
  const double gamma = -static_cast<double>(p.cs_gamma);
  return ((static_cast<double>(p.cs_a) * k_gaisser_norm) * std::pow(emu, gamma)) * bracket(emu, c, p);
}

double surface_model_flux(SurfaceModel m, double emu, double costh, const CsParams& p) {
  if (costh <= 0.0 || costh > 1.0) return 0.0;
  switch (m) {
    case SurfaceModel::gaisser:
      return gaisser_flux(emu, costh, p);
    case SurfaceModel::gaisser_cos_star:
      return gaisser_flux(emu, cos_theta_star(costh), p);
    case SurfaceModel::gccly15: {
      const double cs = cos_theta_star(costh);
      const double shifted = emu + k_shift / std::pow(cs, k_shift_power);
      return ((static_cast<double>(p.cs_a) * k_gaisser_norm) *
              std::pow(shifted, -static_cast<double>(p.cs_gamma))) *
             bracket(emu, cs, p);
    }
    case SurfaceModel::none:
      break;
  }
  return 0.0;
}

}  // namespace lodex
