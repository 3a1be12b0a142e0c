// Surface muon source: the sea-level differential intensity cosmic_flux and
// the weighted draw muon_cosmic_flux_surface.
#pragma once

#include <functional>

#include "common/parameters.hpp"
#include "source/importance_sampling.hpp"
#include "source/map_sampling.hpp"

namespace lodex {

// Lower end of the drawn log10(E/GeV): log10(0.106) to single precision.
inline constexpr double k_lemu_low = static_cast<double>(-0.97469413f);
// Width of the drawn log10 E interval; k_lemu_low + k_lemu_span == 6 exactly.
inline constexpr double k_lemu_span = 6.974694132804871;
static_assert(k_lemu_low + k_lemu_span == 6.0);
static_assert(6.0 - k_lemu_low == k_lemu_span);

// Physical flux per unit of weight and event, S/2 with S = k_lemu_span.  The
// draw is uniform in azimuth (2 pi), log10 E (width S) and cos(theta) (width
// 1), so an unbiased weight for the flux would be ln 10 E I(E, theta) 2 pi S;
// the weight carries 4 pi instead, hence the factor 2 pi S / 4 pi.
inline constexpr double k_flux_per_weight = k_lemu_span / 2.0;

// Differential intensity at the surface for energy emu (GeV) and cosine of
// the zenith angle costh; with cs_a = 1, per (cm^2 s sr GeV) for model 0.
// Zero outside 0 < costh <= 1 and for a model other than 0 and 1; with
// p.surface_model set, that model (surface_models.hpp) instead.  With a
// surface table in use (use_surface_table) the table's intensity instead,
// and the model and its parameters are not used.
double cosmic_flux(double emu, double costh, const CsParams& p);
double cosmic_flux(double emu, double costh);  // with the run's cs_params

// The formula of p.surface_model, or else of p.model, alone, whatever table is in use; the same domain
// as cosmic_flux (0 outside 0 < costh <= 1).
double formula_flux(double emu, double costh, const CsParams& p);

// The double sum behind integrate_cosmic_flux for any intensity(E, costh):
// the same 1001 x 1000 grid, the same order of products and sums.
double integrate_flux_grid(const std::function<double(double, double)>& intensity);

// The integral of the intensity over log10 E in [k_lemu_low, 6] and cos(theta)
// in [0, 1) on the fixed 1001 x 1000 grid, reduced to single precision
// (1/(cm^2 s), no azimuth factor).
float integrate_cosmic_flux(const CsParams& p);
// The same integral before the reduction to single precision.
double cosmic_flux_integral(const CsParams& p);

// Draws one surface muon: energy emuon (GeV), zenith angle theta and azimuth
// phi (rad) and its flux weight.  Three ranum draws, in the order azimuth,
// energy, cos(theta).  The first call of the process integrates the flux,
// stores it in cosmu_flux.xs_cosmic_total and prints it.
void muon_cosmic_flux_surface(double& emuon, double& theta, double& phi, double& weight);

// The importance-sampled draw (SAMPLING 1) from the density q of s: the same
// three ranum draws in the same order (azimuth, energy, cos(theta)), the same
// azimuth, and the weight of the plain draw times the plain density
// over q, so every expected sum of weights is unchanged.  The first call of
// the process integrates and prints the flux like muon_cosmic_flux_surface.
void muon_cosmic_flux_surface_sampled(const ImportanceSampling& s, double& emuon, double& theta,
                                      double& phi, double& weight);

// The importance-sampled draw under a slant-depth map, from the density of
// s over direction and energy: the same three ranum draws in the same order,
// u1 now picking the azimuth from q's azimuth distribution at the zenith
// angle u3 picks (map_sampling.hpp); the weight as for
// muon_cosmic_flux_surface_sampled.
void muon_cosmic_flux_surface_map(const MapSampling& s, double& emuon, double& theta, double& phi,
                                  double& weight);

// Makes the next muon_cosmic_flux_surface call integrate and print again
// (for tests that run several configurations in one process).
void reset_cosmic_flux_surface();

}  // namespace lodex
