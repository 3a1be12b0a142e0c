// Cross-sections and loss coefficients of standard rock against the
// regression values evaluated independently from the same published
// formulas (physics notes of the project, reference values section E; the
// bremsstrahlung entries from a separate evaluation of the formula with the
// elastic nuclear form factor and B = 165.8, see brems.cpp), the
// one-pass cumulative integral against direct integrals, and the fixed
// asymmetry rule of pair production against an adaptive one.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>

#include "tablegen/energy_loss.hpp"
#include "tablegen/tables.hpp"

namespace lodex::tablegen {
namespace {

// A reference printed with a few significant digits ("9.3e-7"): its
// rounding unit is half a unit in its last digit.
double half_unit(const char* text) {
  const char* e = std::strpbrk(text, "eE");
  const std::string mantissa = e ? std::string(text, e) : std::string(text);
  const int exponent = e ? std::atoi(e + 1) : 0;
  const auto point = mantissa.find('.');
  const int decimals = point == std::string::npos ? 0 : static_cast<int>(mantissa.size() - point - 1);
  return 0.5 * std::pow(10.0, exponent - decimals);
}

// Our value agrees with the printed reference to its printed digits (and to
// 0.2 % where it has more digits than that).
void expect_matches_printed(double ours, const char* ref) {
  const double r = std::strtod(ref, nullptr);
  EXPECT_NEAR(ours, r, 1.02 * half_unit(ref) + 2e-3 * std::abs(r)) << "reference " << ref;
}

struct CoefficientRow {
  double e;  // total energy, GeV
  const char* sigma[4];         // sigma_k(v >= 1e-3), cm^2/g
  const char* b_below[3];       // b_brems, b_pair, b_nucl for v < 1e-3, 1e-6 cm^2/g
  const char* b0;               // MeV cm^2/g
};

constexpr CoefficientRow k_coefficients[] = {
    {1.0, {"7.356e-6", "6.53e-6", "9.3e-7", "7.33e-2"}, {"0.00209", "0", "0"}, "1.521"},
    {10.0, {"1.050e-5", "1.204e-4", "4.26e-6", "7.80e-3"}, {"0.00222", "0.0286", "0"}, "1.755"},
    {100.0, {"1.263e-5", "2.773e-4", "9.03e-6", "8.11e-4"}, {"0.00224", "0.170", "0"}, "1.954"},
    {1e3, {"1.366e-5", "3.676e-4", "8.94e-6", "8.47e-5"}, {"0.00224", "0.318", "0.0029"}, "2.157"},
    {1e4, {"1.401e-5", "3.934e-4", "8.32e-6", "8.91e-6"}, {"0.00224", "0.394", "0.0027"}, "2.377"},
    {1e5, {"1.409e-5", "3.983e-4", "9.13e-6", "9.46e-7"}, {"0.00224", "0.418", "0.0024"}, "2.618"},
    {1e6, {"1.410e-5", "3.991e-4", "1.08e-5", "1.01e-7"}, {"0.00224", "0.423", "0.0025"}, "2.886"},
    {1e7, {"1.411e-5", "3.992e-4", "1.31e-5", "1.08e-8"}, {"0.00224", "0.424", "0.0029"}, "3.183"},
};

class Coefficients : public ::testing::TestWithParam<CoefficientRow> {};

TEST_P(Coefficients, MatchRegressionValues) {
  const CoefficientRow row = GetParam();
  const Material rock = standard_rock();
  for (Process p : k_processes) {
    SCOPED_TRACE(process_name(p));
    const auto cs = cumulative_cross_section(p, rock, row.e);
    expect_matches_printed(cs[k_v_node_cut - 1], row.sigma[static_cast<int>(p) - 1]);
  }
  const LossCoefficients c = continuous_loss(rock, row.e);
  expect_matches_printed(1e6 * c.b_brems_below, row.b_below[0]);
  expect_matches_printed(1e6 * c.b_pair_below, row.b_below[1]);
  expect_matches_printed(1e6 * c.b_nucl_below, row.b_below[2]);
  expect_matches_printed(1e3 * c.b0, row.b0);
}

std::string energy_name(double e) {
  std::string name = std::to_string(static_cast<long>(e));
  name.insert(name.begin(), 'E');
  name.append("GeV");
  return name;
}
void PrintTo(const CoefficientRow& r, std::ostream* os) { *os << "E = " << r.e << " GeV"; }

INSTANTIATE_TEST_SUITE_P(StandardRock, Coefficients, ::testing::ValuesIn(k_coefficients),
                         [](const auto& info) { return energy_name(info.param.e); });

// sigma_k(v >= v_cut) at v_cut = 0.01, 0.1, 0.5.
struct ShapeRow {
  double e;
  const char* sigma[4][3];
};
void PrintTo(const ShapeRow& r, std::ostream* os);

constexpr ShapeRow k_shapes[] = {
    {10.0,
     {{"5.64e-6", "1.80e-6", "2.71e-7"},
      {"1.44e-5", "1.80e-7", "2.95e-9"},
      {"4.26e-6", "1.31e-6", "1.37e-7"},
      {"7.11e-4", "3.76e-5", "0"}}},
    {1e3,
     {{"8.52e-6", "3.58e-6", "8.15e-7"},
      {"3.45e-5", "5.97e-7", "1.27e-8"},
      {"3.85e-6", "1.08e-6", "1.35e-7"},
      {"8.07e-6", "5.96e-7", "4.43e-8"}}},
    {1e5,
     {{"8.94e-6", "3.97e-6", "1.05e-6"},
      {"3.68e-5", "7.05e-7", "1.80e-8"},
      {"4.76e-6", "1.48e-6", "1.97e-7"},
      {"9.02e-8", "6.69e-9", "5.06e-10"}}},
};

class CumulativeShape : public ::testing::TestWithParam<ShapeRow> {};

TEST_P(CumulativeShape, MatchesRegressionValuesAndDirectIntegrals) {
  const ShapeRow row = GetParam();
  const Material rock = standard_rock();
  const double cuts[] = {0.01, 0.1, 0.5};
  for (Process p : k_processes) {
    SCOPED_TRACE(process_name(p));
    const int k = static_cast<int>(p) - 1;
    const auto cs = cumulative_cross_section(p, rock, row.e);
    for (int c = 0; c < 3; ++c) {
      SCOPED_TRACE("v >= " + std::to_string(cuts[c]));
      const double direct = cross_section(p, rock, row.e, cuts[c], 1.0);
      expect_matches_printed(direct, row.sigma[k][c]);
    }
    // The running sum at nodes 21 (v = 0.1) and 41 (v = 0.01) is the direct
    // integral from the node up.
    for (int i : {21, 41, 61, 81}) {
      SCOPED_TRACE("node " + std::to_string(i));
      const double direct = cross_section(p, rock, row.e, v_node(i), 1.0);
      EXPECT_NEAR(cs[static_cast<std::size_t>(i - 1)], direct, 1e-5 * direct);
    }
  }
}

void PrintTo(const ShapeRow& r, std::ostream* os) { *os << "E = " << r.e << " GeV"; }

INSTANTIATE_TEST_SUITE_P(StandardRock, CumulativeShape, ::testing::ValuesIn(k_shapes),
                         [](const auto& info) { return energy_name(info.param.e); });

// Twenty Gauss-Legendre nodes in ln(1 - rho) against an adaptive integral,
// away from the pair threshold.
TEST(PairProduction, AsymmetryRuleAgreesWithAdaptiveIntegral) {
  const Material rock = standard_rock();
  for (double e : {2.0, 10.0, 1e3, 1e5, 1e7}) {
    for (double v : {1e-4, 1e-3, 0.01, 0.1, 0.5, 0.9, 0.99}) {
      const double reference = pair_dsigma_dv_reference(rock, e, v);
      if (reference == 0.0) continue;
      SCOPED_TRACE("E = " + std::to_string(e) + ", v = " + std::to_string(v));
      EXPECT_NEAR(pair_dsigma_dv(rock, e, v) / reference, 1.0, 1e-4);
    }
  }
}

// Close to threshold the fixed rule is off by up to 0.15 % at single v, with
// alternating sign; the table integrals over v must still be good to 1e-4.
TEST(PairProduction, IntegralsNearThresholdAgreeWithAdaptiveAsymmetryIntegral) {
  const Material rock = standard_rock();
  for (double e : {1.3, 2.5}) {
    const auto pts = support(Process::pair, rock, e);
    for (int i : {51, 61}) {
      SCOPED_TRACE("E = " + std::to_string(e) + " node " + std::to_string(i));
      const double lo = std::max(v_node(i), pts.front());
      const double reference = integrate_log(
          [&](double v) { return pair_dsigma_dv_reference(rock, e, v); }, lo, pts.back(), pts);
      EXPECT_NEAR(cross_section(Process::pair, rock, e, v_node(i), 1.0) / reference, 1.0, 1e-4);
    }
  }
}

// A compound's cross-section per gram is the mass-weighted sum of its
// elements', for every process.
TEST(Material, CrossSectionsAddByMassFraction) {
  const Material a = make_material("a", {{6.0, 12.0, 1.0}}, 2.0);
  const Material b = make_material("b", {{20.0, 40.0, 1.0}}, 2.0);
  const Material ab = make_material("ab", {{6.0, 12.0, 0.3}, {20.0, 40.0, 0.7}}, 2.0);
  for (Process p : k_processes) {
    for (double e : {5.0, 1e3, 1e6}) {
      for (double v : {1e-3, 0.05, 0.3}) {
        SCOPED_TRACE(std::string(process_name(p)) + " E = " + std::to_string(e) +
                     " v = " + std::to_string(v));
        const double mixed = dsigma_dv(p, ab, e, v);
        const double sum = 0.3 * dsigma_dv(p, a, e, v) + 0.7 * dsigma_dv(p, b, e, v);
        EXPECT_NEAR(mixed, sum, 1e-12 * std::abs(sum));
      }
    }
  }
}

}  // namespace
}  // namespace lodex::tablegen
