// Surface flux model and sampling.
//
// Model 0: T. K. Gaisser, Cosmic Rays and Particle Physics (Cambridge, 1990),
// the sea-level muon intensity
//   dN/dE dOmega = A 0.14 E^-gamma [1/(1 + 1.1 E cos/115) + 0.054/(1 + 1.1 E cos/850) + r_c]
// in /(cm^2 s sr GeV), with the normalisation A, the index gamma and the
// prompt term r_c free.  Model 1: a second parametrisation with the angular
// factor (E + 15)/(E + 15/cos) for the curvature of the atmosphere.  With
// SURFACE_MODEL the named model of surface_models.hpp instead of either.
#include "source/muon_cosmic_flux_surface.hpp"

#include <cmath>

#include "common/free_format.hpp"
#include "common/ranum.hpp"
#include "source/surface_models.hpp"
#include "source/surface_table.hpp"

namespace lodex {

namespace {
// Constants.  Those written as float literals are the single-precision
// values of the decimal numbers, widened where they meet double arithmetic.
constexpr double k_ln10 = static_cast<double>(2.30258509299404568f);   // ln 10 (single)
constexpr double k_two_pi = static_cast<double>(6.2831855f);          // 2 pi (single)
constexpr double k_four_pi = static_cast<double>(12.566371f);         // 4 pi (single)
constexpr double k_dlemu = 0.00697469413280487;           // log10 E step: span / 1000
constexpr double k_dcosth = static_cast<double>(0.001f);  // cos(theta) step
constexpr int k_energy_passes = 1001;
constexpr int k_costh_passes = 1000;
static_assert(k_ln10 == 2.3025851249694824);

bool first = true;  // the first draw integrates and prints the flux
}  // namespace

double cosmic_flux(double emu, double costh, const CsParams& p) {
  if (costh <= 0.0 || costh > 1.0) return 0.0;
  if (const SurfaceTable* t = surface_table_in_use()) [[unlikely]] return t->intensity(emu, costh);
  return formula_flux(emu, costh, p);
}

double formula_flux(double emu, double costh, const CsParams& p) {
  if (costh <= 0.0 || costh > 1.0) return 0.0;
  if (p.surface_model != SurfaceModel::none) return surface_model_flux(p.surface_model, emu, costh, p);
  switch (p.model) {
    case 0:
      return gaisser_flux(emu, costh, p);
    case 1: {
      const double gamma = -static_cast<double>(p.cs_gamma);
      return (static_cast<double>(p.cs_a) * 372.0) / (emu * costh + 80.0) *
             std::pow(5.0 * emu + 10.0 / costh, gamma) * (emu + 15.0) / (emu + 15.0 / costh);
    }
    default:
      return 0.0;
  }
}

double cosmic_flux(double emu, double costh) { return cosmic_flux(emu, costh, cs_params); }

float integrate_cosmic_flux(const CsParams& p) { return static_cast<float>(cosmic_flux_integral(p)); }

double cosmic_flux_integral(const CsParams& p) {
  return integrate_flux_grid([&p](double energy, double costh) { return cosmic_flux(energy, costh, p); });
}

double integrate_flux_grid(const std::function<double(double, double)>& intensity) {
  double sum = 0.0;
  double lemu = k_lemu_low;
  for (int i = 0; i < k_energy_passes; ++i) {
    const double energy = std::pow(10.0, lemu);
    const double jacobian = k_ln10 * energy;
    double costh = 0.0;
    for (int k = 0; k < k_costh_passes; ++k) {
      sum += ((jacobian * intensity(energy, costh)) * k_dlemu) * k_dcosth;
      costh += k_dcosth;
    }
    lemu += k_dlemu;
  }
  return sum;
}

namespace {
// On the first draw of the process: integrate the flux, keep and print it.
void integrate_once() {
  if (!first) return;
  first = false;
  cosmu_flux.xs_cosmic_total = integrate_cosmic_flux(cs_params);
  print_free({ff::text("COSMIC FLUX = "), ff::real(cosmu_flux.xs_cosmic_total), ff::text("/cm-sq/s")});
}
}  // namespace

void muon_cosmic_flux_surface(double& emuon, double& theta, double& phi, double& weight) {
  integrate_once();
  const double u1 = ranum();
  const double u2 = ranum();
  const double u3 = ranum();
  phi = u1 * k_two_pi;
  const double lemu = u2 * k_lemu_span + k_lemu_low;
  emuon = std::pow(10.0, lemu);
  const double jacobian = k_ln10 * emuon;
  const double costh = u3;
  theta = std::acos(costh);
  // The weight carries 4 pi and no factor for the log10 E span.
  weight = (jacobian * k_four_pi) * cosmic_flux(emuon, costh);
}

namespace {
// Energy, zenith angle and weight of a muon drawn from a density q at
// log10 energy lemu and cos(theta) costh: the plain weight times the plain
// density over q (1/S per unit log10 E, cos(theta) and turn of azimuth).
void weigh_sampled_muon(double lemu, double costh, double q, double& emuon, double& theta, double& weight) {
  emuon = std::pow(10.0, lemu);
  const double jacobian = k_ln10 * emuon;
  theta = std::acos(costh);
  const double plain = (jacobian * k_four_pi) * cosmic_flux(emuon, costh);
  weight = plain * (1.0 / k_lemu_span) / q;
}
}  // namespace

void muon_cosmic_flux_surface_sampled(const ImportanceSampling& s, double& emuon, double& theta,
                                      double& phi, double& weight) {
  integrate_once();
  const double u1 = ranum();
  const double u2 = ranum();
  const double u3 = ranum();
  phi = u1 * k_two_pi;
  double lemu = 0.0, costh = 0.0;
  const double q = importance_draw(s, u2, u3, lemu, costh);
  weigh_sampled_muon(lemu, costh, q, emuon, theta, weight);
}

void muon_cosmic_flux_surface_map(const MapSampling& s, double& emuon, double& theta, double& phi,
                                  double& weight) {
  integrate_once();
  const double u1 = ranum();
  const double u2 = ranum();
  const double u3 = ranum();
  double lemu = 0.0, costh = 0.0;
  const double q = map_draw(s, u1, u2, u3, lemu, costh, phi);
  weigh_sampled_muon(lemu, costh, q, emuon, theta, weight);
}

void reset_cosmic_flux_surface() { first = true; }

}  // namespace lodex
