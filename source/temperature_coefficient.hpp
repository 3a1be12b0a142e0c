// Temperature coefficient of a surface muon: how its intensity follows the
// temperature T of the upper atmosphere, where the pions and kaons that
// give the muons are made.
//
// In Gaisser's formula the critical energies of pions and kaons,
// eps_pi = 115 GeV and eps_K = 850 GeV, are both proportional to T; the
// prompt term r_c and the low-energy factor of gccly15 do not depend on it.
// With x_pi = 1.1 E c / eps_pi and x_K = 1.1 E c / eps_K,
//   a = (T/I) dI/dT
//     = [x_pi/(1 + x_pi)^2 + 0.054 x_K/(1 + x_K)^2] / [1/(1 + x_pi) + 0.054/(1 + x_K) + r_c],
// in [0, 1): about 0 far below eps_pi (the mesons decay before they
// interact whatever T is), near 1 far above eps_K (they interact first, and
// a warmer, thinner atmosphere lets more of them decay).  c is cos(theta)
// for MODEL 0 and SURFACE_MODEL gaisser, the effective cosine c* of a
// curved atmosphere for gaisser-cos-star and gccly15.  MODEL 1 and a
// SURFACE_TABLE have no such split of their own: they take Gaisser's at the
// same E and cos(theta), without a prompt term.
//
// The coefficient leaves out the muons' decay in flight (which makes the
// rate of low-energy muons fall with temperature); it describes muons that
// reach about 100 m.w.e. and more.  The flux-weighted mean of a over the
// muons a site stores is its effective-temperature coefficient alpha_T:
// dR/R = alpha_T dT_eff/T_eff.
#pragma once

#include "common/parameters.hpp"

namespace lodex {

// Below this vertical depth (m.w.e.) the muons' decay in flight, which
// their temperature coefficients leave out, matters, and alpha_T is not
// valid.
inline constexpr double k_alpha_t_min_depth_mwe = 100.0;

// The pion-kaon split a spectrum's coefficient uses.
struct TemperatureSplit {
  bool cos_star = false;  // the effective cosine c* in place of cos(theta)
  double rc = 0.0;        // prompt term r_c (single-precision CS_RC widened)
  bool stand_in = false;  // MODEL 1 or a table: Gaisser's split in their place
};

// The split of a formula spectrum with the run's parameters (model, surface
// model, CS_RC), or of a tabulated one (table true).
TemperatureSplit temperature_split(const CsParams& p, bool table);

// The coefficient at cosine c (already c* where the split takes it), energy
// emu (GeV) and prompt term rc.  0 for emu <= 0 or c <= 0.
double temperature_coefficient_at(double emu, double c, double rc);

// The coefficient of a surface muon of energy emu (GeV) and cos(theta)
// costh under the split.  Allocates nothing.
double temperature_coefficient(const TemperatureSplit& split, double emu, double costh);

}  // namespace lodex
