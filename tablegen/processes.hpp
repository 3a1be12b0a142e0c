// Differential cross-sections of the four discrete processes, per gram of
// rock, as functions of the fractional energy transfer v.
//
// E is the total muon energy (GeV); v = epsilon / E where epsilon is the
// photon energy (bremsstrahlung), the pair energy (pair production), the
// virtual-photon energy (photonuclear) or the kinetic energy of the knock-on
// electron.  Every dsigma_dv returns cm^2/g per unit v and is zero outside
// the process's kinematic range.
#pragma once

#include <vector>

#include "tablegen/material.hpp"

namespace lodex::tablegen {

// Process numbers as in the transport tables.
enum class Process : int { brems = 1, pair = 2, photonuclear = 3, knockon = 4 };
inline constexpr Process k_processes[] = {Process::brems, Process::pair, Process::photonuclear,
                                          Process::knockon};
const char* process_name(Process p);

// Bremsstrahlung, Kelner-Kokoulin-Petrukhin (brems.cpp).
double brems_dsigma_dv(const Material& m, double e, double v);
// Direct e+e- pair production, Kokoulin-Petrukhin / Kelner-Kokoulin-Petrukhin (pair.cpp).
double pair_dsigma_dv(const Material& m, double e, double v);
// The same with the asymmetry integral done adaptively to 1e-10 (slow; the
// reference against which the fixed rule of pair_dsigma_dv is checked).
double pair_dsigma_dv_reference(const Material& m, double e, double v);
// Photonuclear interaction, Bezrukov-Bugaev (photonuclear.cpp).
double photonuclear_dsigma_dv(const Material& m, double e, double v);
// Knock-on electrons of a spin-1/2 muon with the radiative correction (knockon.cpp).
double knockon_dsigma_dv(const Material& m, double e, double v);

double dsigma_dv(Process p, const Material& m, double e, double v);

// The transfers where dsigma/dv is not smooth, in increasing order: the
// first is the lowest v with a non-zero cross-section, the last the highest,
// and in between lie kinks and steps (thresholds of a term, a switch of a
// parametrisation, the limit of one element of a mixture).  Empty when the
// process is closed at this energy.  Integrals are split at these points.
std::vector<double> support(Process p, const Material& m, double e);
std::vector<double> brems_support(const Material& m, double e);
std::vector<double> pair_support(const Material& m, double e);
std::vector<double> photonuclear_support(const Material& m, double e);
std::vector<double> knockon_support(const Material& m, double e);

// Photon-nucleon total cross-section in microbarn at photon energy eps (GeV):
// 96.1 + 82/sqrt(eps) up to 17 GeV (Kokoulin, after Bezrukov-Bugaev), above
// it 114.3 + 1.647 ln^2(0.0213 eps) (L.B. Bezrukov, E.V. Bugaev, Sov. J. Nucl.
// Phys. 33 (1981) 635).
double photon_nucleon_microbarn(double eps);

// Radiative correction to knock-on production, Delta_rad, at electron
// kinetic energy eps (GeV) for a muon of total energy e (S.R. Kelner,
// R.P. Kokoulin, A.A. Petrukhin, Phys. At. Nucl. 60 (1997) 657); zero at
// eps <= 0.1 MeV.
double knockon_radiative_correction(double e, double eps);

// Largest kinetic energy a muon of total energy e can give a free electron, GeV.
double knockon_eps_max(double e);

}  // namespace lodex::tablegen
