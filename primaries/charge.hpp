// Charge of the primaries: the mu+/mu- ratio of the pion-kaon model.
//
// Pion-kaon model of the muon charge ratio, the form fitted by OPERA,
// N. Agafonova et al. (OPERA), "Measurement of the TeV atmospheric muon
// charge ratio with the complete OPERA data set", Eur. Phys. J. C 74 (2014)
// 2933, DOI 10.1140/epjc/s10052-014-2933-0:
//   with x = E cos(theta) the vertical surface energy (GeV),
//   R = [f_pi / (1 + 1.1 x / 115 GeV) + 0.054 f_K / (1 + 1.1 x / 850 GeV)]
//     / [(1 - f_pi) / (1 + 1.1 x / 115 GeV) + 0.054 (1 - f_K) / (1 + 1.1 x / 850 GeV)]
// where f_pi and f_K are the fractions of positive muons from pion and from
// kaon decays, 115 and 850 GeV the critical energies of pions and kaons and
// 0.054 the kaon-to-pion ratio of the muon production weights.  OPERA
// measured R of about 1.38 over 1-20 TeV of surface energy, where the fit
// holds; outside that range the model is an extrapolation (prompt muons,
// which it leaves out, matter from some hundreds of TeV on).
#pragma once

namespace lodex {

// Fractions fitted by OPERA (Eur. Phys. J. C 74 (2014) 2933, the fit of
// R(E cos theta) to the single- and multiple-muon data together).
inline constexpr double k_opera_f_pi = 0.5512;
inline constexpr double k_opera_f_k = 0.705;

// R = N(mu+)/N(mu-) of the model at surface energy e (GeV) and zenith
// cosine cos_theta.
double pion_kaon_charge_ratio(double e, double cos_theta);

// Fraction of positive muons for a ratio R: R / (1 + R).
inline double positive_fraction(double ratio) { return ratio / (1.0 + ratio); }

// PDG codes of the muons.
inline constexpr int k_pdg_mu_minus = 13;
inline constexpr int k_pdg_mu_plus = -13;

}  // namespace lodex
