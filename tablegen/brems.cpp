// Muon bremsstrahlung on the screened nucleus and on atomic electrons.
//
// S.R. Kelner, R.P. Kokoulin, A.A. Petrukhin, preprint MEPhI 024-95 (1995);
// Phys. At. Nucl. 62 (1999) 1894, with the two choices that reproduce the
// Groom-Mokhov-Striganov muon tables (At. Data Nucl. Data Tables 78 (2001)
// 183):
//
//   dsigma/dv = (16/3) alpha (r_e m_e/m)^2 (1/v) (1 - v + 3/4 v^2) Z (Z Phi_n + Phi_e)
//   Phi_n = ln[B Z^-1/3 m/m_e / (1 + delta sqrt(e) B Z^-1/3 / m_e)] - Delta_n
//   Delta_n = ln[D_n / (1 + delta (D_n sqrt(e) - 2) / m)],  D_n = 1.54 A^0.27
//
// - The nuclear form factor enters through the whole Delta_n: the elastic
//   nucleus only.  The inelastic nuclear term that Kelner et al. add back,
//   +Delta_n/Z (so that D_n becomes D_n^(1-1/Z)), is left out; with it
//   b_brems of standard rock lies 2.6 % above the table at 10 GeV, where
//   screening plays no part, and 1 % above it at 100 TeV.
// - The screening constant B is the Hartree-Fock radiation logarithm of
//   Kelner, Kokoulin and Petrukhin (1997), 165.8 for Z = 11, instead of the
//   Thomas-Fermi 183, which left b_brems 1 % high in complete screening.
//
// With both, b_brems of standard rock lies within 0.15 % of the table at
// every tabulated energy from 10 GeV to 100 TeV (docs/validation/energy-loss.md).
// The atomic-electron term keeps the Thomas-Fermi B' = 1429 and the
// electron-recoil limit on the photon energy.
#include <algorithm>
#include <cmath>

#include "tablegen/constants.hpp"
#include "tablegen/processes.hpp"

namespace lodex::tablegen {

namespace {

// Hartree-Fock radiation logarithm of Z = 11 (Kelner, Kokoulin, Petrukhin
// 1997).  Only this value is built in, and it is used for every Z > 1: for
// other elements it stands in for their own Hartree-Fock value, which is not
// tabulated here.
constexpr double k_b_screen = 165.8;     // B, Z > 1
constexpr double k_b1_screen = 1429.0;   // B', Z > 1
constexpr double k_b_hydrogen = 202.4;   // B, hydrogen
constexpr double k_b1_hydrogen = 446.0;  // B', hydrogen

// v_max = 1 - (3/4) sqrt(e) (m/E) Z^(1/3): above it the nuclear term vanishes.
double brems_v_max(double z, double e) {
  return 1.0 - 0.75 * k_sqrt_e * (k_m_mu / e) * std::cbrt(z);
}

// Photon energy limit of the atomic-electron term, as a fraction of E:
// eps'_max = E / (1 + m^2 / (2 m_e E)).
double brems_electron_v_max(double e) {
  return 1.0 / (1.0 + k_m_mu * k_m_mu / (2.0 * k_m_e * e));
}

// Per atom, cm^2.
double brems_atom(const Element& el, double e, double v) {
  const double z = el.z;
  if (v <= 0.0 || v >= brems_v_max(z, e)) return 0.0;
  const bool hydrogen = z < 1.5;
  const double b = hydrogen ? k_b_hydrogen : k_b_screen;
  const double b1 = hydrogen ? k_b1_hydrogen : k_b1_screen;
  const double z13 = std::cbrt(z);
  const double m = k_m_mu;
  const double delta = m * m * v / (2.0 * e * (1.0 - v));  // minimum momentum transfer

  // ln[B Z^-1/3 m / (m_e + delta sqrt(e) B Z^-1/3)] - ln[D_n m / (m + delta (D_n sqrt(e) - 2))]
  const double dn = 1.54 * std::pow(el.a, 0.27);
  double phi_n = std::log(b / z13 * (m + delta * (dn * k_sqrt_e - 2.0)) /
                          (dn * (k_m_e + delta * k_sqrt_e * b / z13)));
  phi_n = std::max(phi_n, 0.0);

  double phi_e = 0.0;
  if (v < brems_electron_v_max(e)) {
    const double bz = b1 / (z13 * z13);
    phi_e = std::log(bz * m /
                     ((1.0 + delta * m / (k_m_e * k_m_e * k_sqrt_e)) * (k_m_e + delta * k_sqrt_e * bz)));
    phi_e = std::max(phi_e, 0.0);
  }
  const double re_ratio = k_r_e * k_m_e / m;
  return 16.0 / 3.0 * k_alpha * re_ratio * re_ratio / v * (1.0 - v + 0.75 * v * v) * z *
         (z * phi_n + phi_e);
}

}  // namespace

double brems_dsigma_dv(const Material& mat, double e, double v) {
  double s = 0.0;
  for (const auto& el : mat.elements) s += el.w * k_n_avogadro / el.a * brems_atom(el, e, v);
  return s;
}

std::vector<double> brems_support(const Material& mat, double e) {
  std::vector<double> pts;
  double v_hi = 0.0;
  for (const auto& el : mat.elements) {
    const double vm = brems_v_max(el.z, e);
    if (vm > 0.0) pts.push_back(vm);
    v_hi = std::max(v_hi, vm);
  }
  if (v_hi <= 0.0) return {};
  const double ve = brems_electron_v_max(e);
  if (ve < v_hi) pts.push_back(ve);
  // dsigma/dv ~ 1/v: the loss integral from 1e-12 misses a fraction 1e-9.
  pts.push_back(1e-12);
  std::sort(pts.begin(), pts.end());
  pts.erase(std::unique(pts.begin(), pts.end()), pts.end());
  return pts;
}

}  // namespace lodex::tablegen
