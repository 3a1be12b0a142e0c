// Sea-level muon spectra chosen by name (SURFACE_MODEL): the intensity of a
// model at energy E and zenith cosine, and the effective zenith cosine of a
// curved atmosphere that two of them use.
//
//   gaisser           T. K. Gaisser, Cosmic Rays and Particle Physics
//                     (Cambridge, 1990):
//                       I = A 0.14 E^-gamma [1/(1 + 1.1 E c/115) + 0.054/(1 + 1.1 E c/850) + r_c]
//                     with c = cos(theta); the formula of MODEL 0, value for
//                     value.  Holds above about 10 GeV and for theta below
//                     about 70 degrees (flat atmosphere, no muon decay).
//   gaisser-cos-star  the same with c replaced, in the pion and kaon terms,
//                     by the effective cosine c* of a curved atmosphere
//                     (cos_theta_star); extends it towards the horizon.
//   gccly15           M. Guan, M.-C. Chu, J. Cao, K.-B. Luk, C. Yang,
//                     arXiv:1509.06176 (2015):
//                       I = A 0.14 [E + 3.64/(c*)^1.29]^-gamma
//                           [1/(1 + 1.1 E c*/115) + 0.054/(1 + 1.1 E c*/850) + r_c]
//                     the shifted energy in the power law only; the spectrum
//                     flattens below a few GeV (E dI/dE peaks near 2 GeV), so
//                     it holds down to about 1 GeV and at every zenith angle.
//
// E in GeV, I in 1/(cm^2 s sr GeV) for A = 1; A = CS_A, gamma = CS_GAMMA,
// r_c = CS_RC for every model.
#pragma once

#include "common/parameters.hpp"

namespace lodex {

// Gaisser's constants, written as float literals: the single-precision
// values of the decimal numbers, widened where they meet double arithmetic
// (MODEL 0 has always computed with these).
inline constexpr double k_gaisser_norm = static_cast<double>(0.14f);         // normalisation
inline constexpr double k_gaisser_e_factor = static_cast<double>(1.1f);      // 1.1 E cos in both terms
inline constexpr double k_gaisser_kaon_weight = static_cast<double>(0.054f);  // kaon term weight
inline constexpr double k_pion_critical_gev = 115.0;                          // critical energies, GeV
inline constexpr double k_kaon_critical_gev = 850.0;
static_assert(k_gaisser_e_factor == 1.100000023841858);
static_assert(k_gaisser_kaon_weight == 0.05400000140070915);

// Effective cosine of the zenith angle in a curved atmosphere (D. Chirkin,
// hep-ph/0407078): the cosine a flat atmosphere would need for the same
// slant depth of muon production,
//   c* = sqrt[(c^2 + P1^2 + P2 c^P3 + P4 c^P5) / (1 + P1^2 + P2 + P4)],
// P1..P5 = 0.102573, -0.068287, 0.958633, 0.0407253, 0.817285.  1 at c = 1,
// about 0.1035 at c = 0 (so finite at the horizon); for 0 <= c <= 1.
double cos_theta_star(double costh);

// Intensity of model m (not none) at energy emu (GeV) and cos(theta) costh
// with the factor, index and prompt term of p; 0 outside 0 < costh <= 1.
double surface_model_flux(SurfaceModel m, double emu, double costh, const CsParams& p);

// Gaisser's formula with the cosine c in its pion and kaon terms: MODEL 0
// and SURFACE_MODEL gaisser take it with c = cos(theta), gaisser-cos-star
// with c = cos_theta_star(cos(theta)).  Arithmetic fixed: runs of MODEL 0
// keep their bits.
double gaisser_flux(double emu, double c, const CsParams& p);

}  // namespace lodex
