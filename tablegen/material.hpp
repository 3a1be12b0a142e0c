// Rock description for the table generator: elements with mass fractions,
// density, mean excitation energy and Sternheimer density-effect parameters.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace lodex::tablegen {

// One element of the rock: atomic number, mass number (g/mol) and mass
// fraction.  Z and A may be effective, non-integer values.
struct Element {
  double z{};
  double a{};
  double w{1.0};
};

// Sternheimer's density-effect parameters (R.M. Sternheimer, M.J. Berger,
// S.M. Seltzer, At. Data Nucl. Data Tables 30 (1984) 261):
//   delta = 2 ln10 X - c_bar                      X >= x1
//         = 2 ln10 X - c_bar + a (x1 - X)^k       x0 <= X < x1
//         = delta0 10^(2 (X - x0))                X < x0,     X = log10(p/m).
struct DensityEffect {
  double c_bar{};
  double x0{};
  double x1{};
  double a{};
  double k{};
  double delta0{};
};

struct Material {
  std::string name;
  std::vector<Element> elements;  // mass fractions sum to 1
  double density{};               // g/cm^3 (enters only the density effect)
  double i_ev{};                  // mean excitation energy, eV
  DensityEffect sternheimer;

  // <Z/A> = sum w_i Z_i / A_i, mol/g.
  double z_over_a() const;
  // The density-effect correction delta at X = log10(p/m).
  double density_correction(double x) const;
};

// Groom-Mokhov-Striganov standard rock: Z = 11, A = 22, 2.65 g/cm^3,
// I = 136.4 eV and the Sternheimer set of the PDG muon table.
Material standard_rock();

// Semi-empirical mean excitation energy of an element, eV:
// I/Z = 12 + 7/Z (Z < 13), 9.76 + 58.8 Z^-1.19 (Z >= 13); hydrogen 19.2 eV.
// As quoted in W.R. Leo, Techniques for Nuclear and Particle Physics
// Experiments (Springer, 1994), ch. 2.
double elemental_excitation_energy_ev(double z);

// Sternheimer-Peierls general formulas for a condensed medium of mean
// excitation energy i_ev and plasma energy 28.816 sqrt(rho <Z/A>) eV
// (R.M. Sternheimer, R.F. Peierls, Phys. Rev. B 3 (1971) 3681).
DensityEffect sternheimer_peierls(double i_ev, double density, double z_over_a);

// A material from its elements.  Missing I comes from Bragg additivity of the
// elemental values; missing density-effect parameters from the
// Sternheimer-Peierls formulas.  Mass fractions are normalised to 1.
// Throws std::invalid_argument on non-physical input.
Material make_material(std::string name, std::vector<Element> elements, double density,
                       std::optional<double> i_ev = std::nullopt,
                       std::optional<DensityEffect> sternheimer = std::nullopt);

// Mean atomic and mass number of the atoms of the rock: with atom fractions
// n_i proportional to w_i / A_i, <A> = sum n_i A_i = 1 / sum(w_i / A_i) and
// <Z> = sum n_i Z_i = <A> <Z/A>.  One element gives its own Z and A.
double mean_z(const Material& m);
double mean_a(const Material& m);

// Radiation length of the rock, g/cm^2: 1/X0 = sum w_i / X0_i with Tsai's
// elemental X0_i (Y.S. Tsai, Rev. Mod. Phys. 46 (1974) 815, as in the
// Review of Particle Physics):
//   1/X0_i = 4 alpha r_e^2 N_A / A_i {Z^2 [L_rad - f(Z)] + Z L'_rad},
// L_rad = ln(184.15 Z^-1/3), L'_rad = ln(1194 Z^-2/3) from Z = 5 (Tsai's
// values below), f(Z) the Coulomb correction.  26.54 g/cm^2 for standard rock.
double radiation_length(const Material& m);

// True when the material is the built-in standard rock (same elements,
// density, I and density-effect parameters).
bool is_standard_rock(const Material& m);

// One-line description, e.g. "Z 11 A 22 (w 1), rho 2.65 g/cm3, I 136.4 eV,
// Sternheimer C 3.7738 x0 0.0492 x1 3.0549 a 0.083 k 3.412 delta0 0".
std::string describe(const Material& m);

}  // namespace lodex::tablegen
