// Physical constants of the table generator (GeV, cm, g, mol).
//
// Values as in the Review of Particle Physics (Particle Data Group); the muon
// mass is the PDG value, not the transport's rounded 0.105655 GeV, which makes
// no difference to the tables.
#pragma once

#include <numbers>

namespace lodex::tablegen {

inline constexpr double k_alpha = 1.0 / 137.035999;        // fine-structure constant
inline constexpr double k_r_e = 2.8179403e-13;             // classical electron radius, cm
inline constexpr double k_m_e = 0.51099895e-3;             // electron mass, GeV
inline constexpr double k_m_mu = 0.1056584;                // muon mass, GeV
inline constexpr double k_n_avogadro = 6.02214076e23;      // 1/mol
inline constexpr double k_sqrt_e = 1.6487212707001282;     // sqrt(e), KKP screening
inline constexpr double k_m_nucleon = 0.5 * (0.938272 + 0.939565);  // GeV, mean of p and n
inline constexpr double k_microbarn = 1e-30;               // cm^2
// K/2 = 2 pi N_A r_e^2 m_e c^2 in GeV cm^2/mol (PDG: K = 0.307075 MeV cm^2/mol).
inline constexpr double k_half_k = 0.5 * 0.307075e-3;
inline constexpr double k_ln10 = std::numbers::ln10;
inline constexpr double k_pi = std::numbers::pi;

// The fractional transfer that separates continuous loss from discrete
// interactions: v node 61 of the cross-section table, 10^-3.
inline constexpr double k_v_cut = 1e-3;

}  // namespace lodex::tablegen
