// Energy-loss coefficients of a muon in rock: the continuous part below the
// cut v = 1e-3 (b0, bs) and the mean losses above it.
#pragma once

#include "tablegen/material.hpp"
#include "tablegen/processes.hpp"
#include "tablegen/quadrature.hpp"

namespace lodex::tablegen {

// b_k over [v_lo, v_hi]: Integral v dsigma_k/dv dv, cm^2/g (the mean loss of
// process k per g/cm^2 divided by E).
double b_coefficient(Process p, const Material& m, double e, double v_lo, double v_hi,
                     const Quadrature& q = {});

// sigma_k over [v_lo, v_hi]: Integral dsigma_k/dv dv, cm^2/g.
double cross_section(Process p, const Material& m, double e, double v_lo, double v_hi,
                     const Quadrature& q = {});

// Restricted ionisation loss for knock-on energies up to t_cut, GeV cm^2/g:
// the Bethe formula of a spin-1/2 projectile with the Sternheimer density
// correction, plus the radiative correction integrated from 0.1 MeV to t_cut.
// With t_cut = T_max it is the full ionisation loss.
double restricted_ionisation(const Material& m, double e, double t_cut, const Quadrature& q = {});

// Everything the loss table and the validation need at total energy e (GeV).
struct LossCoefficients {
  double b_brems_below{};  // cm^2/g, v < 1e-3
  double b_pair_below{};
  double b_nucl_below{};
  double b0{};              // GeV cm^2/g, restricted ionisation (T <= min(1e-3 E, T_max))
  double knockon_above{};   // GeV cm^2/g, mean knock-on loss at v >= 1e-3
  double b_brems{};         // cm^2/g, all v
  double b_pair{};
  double b_nucl{};

  double bs() const { return b_brems_below + b_pair_below + b_nucl_below; }
  double b_total() const { return b_brems + b_pair + b_nucl; }
  // Full ionisation loss a(E), GeV cm^2/g.
  double ionisation() const { return b0 + knockon_above; }
};

// All members.
LossCoefficients loss_coefficients(const Material& m, double e, const Quadrature& q = {});
// Only the members of the loss table: the below-cut b's, b0 and the knock-on
// loss above the cut (b_brems, b_pair, b_nucl stay 0).
LossCoefficients continuous_loss(const Material& m, double e, const Quadrature& q = {});

}  // namespace lodex::tablegen
