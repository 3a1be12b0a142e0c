// Energy-loss coefficients of standard rock against the PDG muon table, and
// the internal consistency of the ionisation and knock-on integrals.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "tablegen/constants.hpp"
#include "tablegen/energy_loss.hpp"
#include "tablegen/pdg_standard_rock.hpp"

namespace lodex::tablegen {

void PrintTo(const PdgLossRow& r, std::ostream* os) { *os << "T = " << r.t << " GeV"; }

namespace {

// Agreement with Groom-Mokhov-Striganov asked from 10 GeV to 100 TeV: 1 % per
// radiative process, 0.5 % for the total b and for the full ionisation a(E).
// The row at T = 3 GeV, below that range, is held to 3 % and 2 %.
constexpr double k_process_tolerance = 0.01;
constexpr double k_total_tolerance = 0.005;
constexpr double k_low_process_tolerance = 0.03;
constexpr double k_low_total_tolerance = 0.02;
// Bremsstrahlung (elastic nuclear form factor, Hartree-Fock B = 165.8) lies
// within 0.15 % of the table from 10 GeV on; 0.3 % keeps either of its two
// choices from being undone unnoticed (B = 183 puts the high-energy rows up
// to 1 % high, the inelastic nuclear term the low-energy ones 2.6 %).
constexpr double k_brems_tolerance = 0.003;

// Known departures of pair production and the photonuclear interaction from
// the table, with the band each is held to (the measured ratios and the
// analysis are in docs/validation/energy-loss.md).  Both lie above it by up
// to 2.7 % at 10 GeV-700 GeV and come within 1 % above 1 TeV.  Pair
// production (Kelner, Kokoulin, Petrukhin, atomic electrons through
// Z (Z + zeta)): the excess is the atomic-electron term, which the table
// lowers by a correction beyond the Born approximation (a third of the term
// at 20 GeV, 2 % at 100 TeV) whose form we do not have.  Photonuclear
// (Bezrukov-Bugaev, 96.1 + 82/sqrt(eps) microbarn up to 17 GeV): the table
// takes a photon-nucleon cross-section it does not state, about 5 % lower at
// 3-17 GeV.  Pair production at 3 GeV lies 3.9 % below the table (our
// atomic-electron term zeta is zero below 3.7 GeV; the table switches pair
// production on differently near threshold).
struct Band {
  double t_lo, t_hi;  // kinetic energies of the rows, GeV
  const char* column;
  double tolerance;
};
constexpr Band k_bands[] = {
    {3.0, 3.0, "b_pair", 0.045},
    {30.0, 693.3, "b_pair", 0.025},
    {10.0, 100.0, "b_nucl", 0.025},
    {300.0, 300.0, "b_nucl", 0.0125},
    {10.0, 693.3, "b_total", 0.016},
};

double tolerance_for(double t, const std::string& column) {
  for (const auto& b : k_bands)
    if (t >= b.t_lo && t <= b.t_hi && column == b.column) return b.tolerance;
  const bool low = t < 10.0;
  if (column == "b_brems") return low ? k_low_process_tolerance : k_brems_tolerance;
  if (column == "b_total" || column == "a") return low ? k_low_total_tolerance : k_total_tolerance;
  return low ? k_low_process_tolerance : k_process_tolerance;
}

class PdgComparison : public ::testing::TestWithParam<PdgLossRow> {};

std::string row_name(const ::testing::TestParamInfo<PdgLossRow>& info) {
  std::string name = std::to_string(static_cast<long>(info.param.t));
  name.insert(name.begin(), 'T');
  return name.append("GeV");
}

TEST_P(PdgComparison, AgreesWithGroomMokhovStriganov) {
  const PdgLossRow row = GetParam();
  const double e = row.t + k_pdg_muon_mass;
  const double e_mev = 1e3 * e;
  const LossCoefficients c = loss_coefficients(standard_rock(), e);
  struct Column {
    const char* name;
    double ours;
    double pdg;
  };
  const Column columns[] = {
      {"b_brems", c.b_brems, row.brems / e_mev},
      {"b_pair", c.b_pair, row.pair / e_mev},
      {"b_nucl", c.b_nucl, row.nucl / e_mev},
      {"b_total", c.b_total(), (row.brems + row.pair + row.nucl) / e_mev},
      {"a", 1e3 * c.ionisation(), row.ionisation},
  };
  for (const auto& col : columns) {
    SCOPED_TRACE(std::string(col.name) + " at T = " + std::to_string(row.t) + " GeV");
    EXPECT_NEAR(col.ours / col.pdg, 1.0, tolerance_for(row.t, col.name));
  }
}

std::vector<PdgLossRow> rows_from_3_gev() {
  std::vector<PdgLossRow> rows;
  for (const auto& r : k_pdg_standard_rock)
    if (r.t >= 3.0) rows.push_back(r);
  return rows;
}

INSTANTIATE_TEST_SUITE_P(StandardRock, PdgComparison, ::testing::ValuesIn(rows_from_3_gev()), row_name);

// The restricted Bethe formula is the analytic integral of the knock-on
// cross-section without the radiative correction, and the correction is
// integrated the same way on both sides: b0 at the cut plus the numerical
// knock-on loss above it must equal the formula at T_cut = T_max.
TEST(Ionisation, RestrictedLossPlusKnockOnAboveCutIsTheFullLoss) {
  const Material rock = standard_rock();
  for (double e : {0.5, 2.0, 10.0, 100.0, 1e3, 1e5, 1e7}) {
    SCOPED_TRACE("E = " + std::to_string(e) + " GeV");
    const double t_max = knockon_eps_max(e);
    const double full = restricted_ionisation(rock, e, t_max);
    const double split = restricted_ionisation(rock, e, k_v_cut * e) +
                         e * b_coefficient(Process::knockon, rock, e, k_v_cut, 1.0);
    EXPECT_NEAR(split / full, 1.0, 1e-6);
  }
}

// The cut is below T_max from 1 GeV on; far below it the restricted loss
// grows only through the density effect and the spin term.
TEST(Ionisation, RestrictedLossIsBelowTheFullLoss) {
  const Material rock = standard_rock();
  for (double e : {1.0, 10.0, 1e3, 1e6}) {
    const double t_max = knockon_eps_max(e);
    EXPECT_LT(restricted_ionisation(rock, e, k_v_cut * e), restricted_ionisation(rock, e, t_max));
  }
}

// Every integral to much better than 0.1 %: the default quadrature against
// one asked for 1e-10.
TEST(Quadrature, DefaultAccuracyIsWellInsideATenthOfAPerCent) {
  const Material rock = standard_rock();
  Quadrature fine;
  fine.rel_tol = 1e-10;
  fine.max_depth = 16;
  for (double e : {1.2, 30.0, 3e3, 3e5, 1e7}) {
    SCOPED_TRACE("E = " + std::to_string(e) + " GeV");
    const LossCoefficients a = loss_coefficients(rock, e);
    const LossCoefficients b = loss_coefficients(rock, e, fine);
    const std::pair<double, double> pairs[] = {
        {a.b_brems_below, b.b_brems_below}, {a.b_pair_below, b.b_pair_below},
        {a.b_nucl_below, b.b_nucl_below},   {a.b_brems, b.b_brems},
        {a.b_pair, b.b_pair},               {a.b_nucl, b.b_nucl},
        {a.b0, b.b0},                       {a.knockon_above, b.knockon_above}};
    for (const auto& [coarse, reference] : pairs) {
      if (reference == 0.0) {
        EXPECT_EQ(coarse, 0.0);
      } else {
        EXPECT_NEAR(coarse / reference, 1.0, 1e-5);
      }
    }
  }
}

}  // namespace
}  // namespace lodex::tablegen
