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

// Agreement with Groom-Mokhov-Striganov asked from 3 GeV to 100 TeV: 3 % per
// radiative process, 2 % for the total b and for the full ionisation a(E).
constexpr double k_process_tolerance = 0.03;
constexpr double k_total_tolerance = 0.02;
// Two known differences of the recommended model set from the table:
// - pair production at T = 3 GeV: the GMS column switches pair production on
//   differently at low energy; KKP lies 3.9 % below it there (10 GeV: +0.6 %).
// - total b at T = 30 GeV: bremsstrahlung (B = 183), pair and photonuclear
//   all lie about 2.3 % high at this one energy, so their sum does too.
struct Exception {
  double t;
  const char* column;
  double tolerance;
};
constexpr Exception k_exceptions[] = {{3.0, "b_pair", 0.045}, {30.0, "b_total", 0.025}};

double tolerance_for(double t, const std::string& column, double normal) {
  for (const auto& x : k_exceptions)
    if (x.t == t && column == x.column) return x.tolerance;
  return normal;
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
    double tolerance;
  };
  const Column columns[] = {
      {"b_brems", c.b_brems, row.brems / e_mev, k_process_tolerance},
      {"b_pair", c.b_pair, row.pair / e_mev, k_process_tolerance},
      {"b_nucl", c.b_nucl, row.nucl / e_mev, k_process_tolerance},
      {"b_total", c.b_total(), (row.brems + row.pair + row.nucl) / e_mev, k_total_tolerance},
      {"a", 1e3 * c.ionisation(), row.ionisation, k_total_tolerance},
  };
  for (const auto& col : columns) {
    SCOPED_TRACE(std::string(col.name) + " at T = " + std::to_string(row.t) + " GeV");
    const double tol = tolerance_for(row.t, col.name, col.tolerance);
    EXPECT_NEAR(col.ours / col.pdg, 1.0, tol);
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
