// Rock description: standard rock, elemental I, Sternheimer-Peierls
// density-effect parameters, and the density correction itself.
#include "tablegen/material.hpp"

#include <cmath>
#include <cstdio>
#include <stdexcept>

#include "tablegen/constants.hpp"

namespace lodex::tablegen {

double Material::z_over_a() const {
  double s = 0.0;
  for (const auto& e : elements) s += e.w * e.z / e.a;
  return s;
}

// Tests the regions from high x down, so each branch needs one bound. The power term vanishes at
// x1, where the upper two branches meet. Standard rock at x = 1 gives 4.605 - 3.774 + 0.083 *
// 2.0549^3.412, about 1.80.
double Material::density_correction(double x) const {
  const auto& d = sternheimer;
  if (x >= d.x1) return 2.0 * k_ln10 * x - d.c_bar;
  if (x >= d.x0) return 2.0 * k_ln10 * x - d.c_bar + d.a * std::pow(d.x1 - x, d.k);
  return d.delta0 * std::pow(10.0, 2.0 * (x - d.x0));
}

Material standard_rock() {
  Material m;
  m.name = "standard rock";
  m.elements = {{11.0, 22.0, 1.0}};
  m.density = 2.65;
  // Set directly, since the elemental fit would give 12 * 11 + 7 = 139 eV for Z 11.
  m.i_ev = 136.4;
  // Header of the PDG muon table for standard rock (Groom, Mokhov, Striganov,
  // At. Data Nucl. Data Tables 78 (2001) 183).
  m.sternheimer = {3.7738, 0.0492, 3.0549, 0.0830, 3.4120, 0.0};
  return m;
}

double elemental_excitation_energy_ev(double z) {
  if (z < 1.5) return 19.2;  // molecular hydrogen
  if (z < 13.0) return 12.0 * z + 7.0;
  return 9.76 * z + 58.8 * std::pow(z, -0.19);
}

// For I 136.4 eV, density 2.65 and <Z/A> 0.5 the plasma energy is 33.17 eV, giving c_bar 3.828, x0
// 0.2, x1 3 and a about 0.132.
DensityEffect sternheimer_peierls(double i_ev, double density, double z_over_a) {
  const double plasma_ev = 28.816 * std::sqrt(density * z_over_a);  // h-bar omega_p
  DensityEffect d;
  d.c_bar = 2.0 * std::log(i_ev / plasma_ev) + 1.0;
  // Solids and liquids.
  if (i_ev < 100.0) {
    d.x1 = 2.0;
    d.x0 = d.c_bar < 3.681 ? 0.2 : 0.326 * d.c_bar - 1.0;
  } else {
    d.x1 = 3.0;
    // At c_bar = 5.215 the linear form gives 0.2 as well, so x0 does not jump at the switch; the
    // same holds for 3.681 above.
    d.x0 = d.c_bar < 5.215 ? 0.2 : 0.326 * d.c_bar - 1.5;
  }
  d.k = 3.0;
  // delta is continuous (zero) at X = x0.
  d.a = (d.c_bar - 2.0 * k_ln10 * d.x0) / std::pow(d.x1 - d.x0, d.k);
  d.delta0 = 0.0;
  return d;
}

Material make_material(std::string name, std::vector<Element> elements, double density,
                       std::optional<double> i_ev, std::optional<DensityEffect> sternheimer) {
  if (elements.empty()) throw std::invalid_argument("rock without elements");
  double wsum = 0.0;
  for (const auto& e : elements) {
    // The negated comparisons in these checks also refuse NaN.
    if (!(e.z >= 1.0 && e.z <= 100.0)) throw std::invalid_argument("element Z out of range 1..100");
    if (!(e.a >= e.z && e.a < 300.0)) throw std::invalid_argument("element A out of range Z..300");
    if (!(e.w > 0.0)) throw std::invalid_argument("element mass fraction not positive");
    wsum += e.w;
  }
  if (!(density > 0.0 && density < 30.0)) throw std::invalid_argument("density out of range");
  // Any common scale works, so 60 and 40 become 0.6 and 0.4. This must precede z_over_a(), which
  // does not divide by the sum.
  for (auto& e : elements) e.w /= wsum;

  Material m;
  m.name = std::move(name);
  m.elements = std::move(elements);
  m.density = density;
  if (i_ev) {
    if (!(*i_ev > 0.0)) throw std::invalid_argument("mean excitation energy not positive");
    m.i_ev = *i_ev;
  } else {
    // Bragg additivity: ln I = sum w_i (Z_i/A_i) ln I_i / <Z/A>.
    double s = 0.0;
    for (const auto& e : m.elements) s += e.w * e.z / e.a * std::log(elemental_excitation_energy_ev(e.z));
    // Dividing by <Z/A> turns the weights into electron fractions, so a single element gets back
    // its own I.
    m.i_ev = std::exp(s / m.z_over_a());
  }
  m.sternheimer = sternheimer ? *sternheimer : sternheimer_peierls(m.i_ev, m.density, m.z_over_a());
  return m;
}

// Weights by atoms, not mass: equal masses of A 10 and A 40 give 1 / (0.05 + 0.0125) = 16, not 25.
double mean_a(const Material& m) {
  double s = 0.0;
  for (const auto& e : m.elements) s += e.w / e.a;
  return 1.0 / s;
}

double mean_z(const Material& m) { return mean_a(m) * m.z_over_a(); }

namespace {

// Tsai's radiation length of one element, g/cm^2.
double element_radiation_length(double z, double a) {
  // 1 / (4 alpha r_e^2 N_A) in g/cm^2, with A in g/mol.
  constexpr double k_x0_scale = 716.408;
  constexpr double k_alpha = 1.0 / 137.035999;
  double l_rad = 0.0, l_rad_prime = 0.0;
  // Tsai's values for the lightest elements, where the Thomas-Fermi forms fail.
  static constexpr double k_light[4][2] = {{5.31, 6.144}, {4.79, 5.621}, {4.74, 5.805}, {4.71, 5.924}};
  // The table holds whole Z from 1 to 4, indexed by Z - 1, so Z must be at least 1, as
  // make_material ensures. A fractional Z such as 3.5 takes the logarithms.
  if (z < 4.5 && std::fabs(z - std::round(z)) < 1e-9) {
    const auto& l = k_light[static_cast<int>(std::round(z)) - 1];
    l_rad = l[0];
    l_rad_prime = l[1];
  } else {
    l_rad = std::log(184.15 * std::pow(z, -1.0 / 3.0));
    l_rad_prime = std::log(1194.0 * std::pow(z, -2.0 / 3.0));
  }
  const double a2 = (k_alpha * z) * (k_alpha * z);
  const double coulomb = a2 * (1.0 / (1.0 + a2) + 0.20206 - 0.0369 * a2 + 0.0083 * a2 * a2 - 0.002 * a2 * a2 * a2);
  // For Z 11, A 22: 15761 / (121 * 4.409 + 60.35) is about 26.54.
  return k_x0_scale * a / (z * z * (l_rad - coulomb) + z * l_rad_prime);
}

}  // namespace

double radiation_length(const Material& m) {
  double inverse = 0.0;
  for (const auto& e : m.elements) inverse += e.w / element_radiation_length(e.z, e.a);
  return 1.0 / inverse;
}

// Compares exactly, so any changed parameter makes the rock non-standard; the name is ignored. The
// size test must come before front().
bool is_standard_rock(const Material& m) {
  const Material s = standard_rock();
  if (m.elements.size() != 1) return false;
  const auto& e = m.elements.front();
  const auto& a = m.sternheimer;
  const auto& b = s.sternheimer;
  return e.z == 11.0 && e.a == 22.0 && m.density == s.density && m.i_ev == s.i_ev &&
         a.c_bar == b.c_bar && a.x0 == b.x0 && a.x1 == b.x1 && a.a == b.a && a.k == b.k &&
         a.delta0 == b.delta0;
}

std::string describe(const Material& m) {
  std::string s;
  char buf[200];
  for (const auto& e : m.elements) {
    std::snprintf(buf, sizeof buf, "Z %g A %g (w %g), ", e.z, e.a, e.w);
    s += buf;
  }
  const auto& d = m.sternheimer;
  std::snprintf(buf, sizeof buf,
                "rho %g g/cm3, I %g eV, Sternheimer C %.5g x0 %.5g x1 %.5g a %.5g k %.5g delta0 %g",
                m.density, m.i_ev, d.c_bar, d.x0, d.x1, d.a, d.k, d.delta0);
  return s + buf;
}

}  // namespace lodex::tablegen
