// Rock description: mean excitation energies, Sternheimer-Peierls
// density-effect parameters, and the rock taken from the command file.
#include <gtest/gtest.h>

#include <cmath>
#include <stdexcept>
#include <string>

#include "tablegen/material.hpp"
#include "tablegen/rock.hpp"

namespace lodex::tablegen {
namespace {

// Measured mean excitation energies (ICRU Report 37, 1984), eV.
struct MeasuredI {
  double z;
  double i_ev;
};
constexpr MeasuredI k_measured[] = {{6.0, 78.0}, {13.0, 166.0},
                                    {14.0, 173.0}, {26.0, 286.0}, {29.0, 322.0},
                                    {82.0, 823.0}};

// The band is relative, so it widens with Z: about 4 eV for carbon at 78 eV, about 41 eV for lead
// at 823 eV.
TEST(ExcitationEnergy, ElementalFitFollowsMeasuredValues) {
  for (const auto& m : k_measured) {
    SCOPED_TRACE("Z = " + std::to_string(m.z));
    EXPECT_NEAR(elemental_excitation_energy_ev(m.z) / m.i_ev, 1.0, 0.05);
  }
}

TEST(ExcitationEnergy, BraggAdditivityOfACompound) {
  // ln I = sum w (Z/A) ln I_i / <Z/A>
  const Material m = make_material("x", {{8.0, 16.0, 0.5}, {14.0, 28.0, 0.5}}, 2.0);
  // Z/A is 0.5 for both elements and each has half the mass, so each logarithm gets weight 0.25 /
  // 0.5 = 1/2. Both sides use the same elemental fit, so its error against measured values drops
  // out and only the mixing rule is tested.
  const double io = elemental_excitation_energy_ev(8.0), isi = elemental_excitation_energy_ev(14.0);
  EXPECT_NEAR(m.i_ev, std::sqrt(io * isi), 1e-9 * m.i_ev);  // equal Z/A: geometric mean
}

// Sternheimer, Berger, Seltzer (1984) tabulate for aluminium (I = 166 eV,
// 2.699 g/cm3, Z/A = 0.48181) C-bar = 4.2395: the plasma energy and C-bar
// formula must reproduce it.
TEST(SternheimerPeierls, CBarOfAluminium) {
  const DensityEffect d = sternheimer_peierls(166.0, 2.699, 0.48181);
  EXPECT_NEAR(d.c_bar, 4.2395, 0.01);
  EXPECT_DOUBLE_EQ(d.x1, 3.0);  // I >= 100 eV
  EXPECT_DOUBLE_EQ(d.k, 3.0);
}

TEST(SternheimerPeierls, DensityCorrectionIsContinuousAndCloseToThePdgSetForStandardRock) {
  const Material pdg = standard_rock();
  // A copy of the reference rock with only the density-effect parameters replaced, so a difference
  // between the two curves below comes from those parameters alone.
  Material sp = pdg;
  sp.sternheimer = sternheimer_peierls(pdg.i_ev, pdg.density, pdg.z_over_a());
  // x0 and x1 are where the correction changes from one branch to the next. The two sample points
  // lie 2e-9 apart; a slope of 2 ln 10 = 4.6 moves the value by only about 1e-8, so 1e-6 catches a
  // jump without tripping on the slope.
  for (double x : {sp.sternheimer.x0, sp.sternheimer.x1}) {
    EXPECT_NEAR(sp.density_correction(x - 1e-9), sp.density_correction(x + 1e-9), 1e-6);
  }
  // The step 0.25 is exact in binary, so the loop reaches X = 6.0 itself: 29 points.
  for (double x = -1.0; x <= 6.0; x += 0.25) {
    SCOPED_TRACE("X = " + std::to_string(x));
    EXPECT_NEAR(sp.density_correction(x), pdg.density_correction(x), 0.15);
  }
}

TEST(MakeMaterial, NormalisesMassFractionsAndRejectsNonsense) {
  // The fractions 2 and 6 sum to 8, giving 2/8 and 6/8.
  const Material m = make_material("x", {{8.0, 16.0, 2.0}, {14.0, 28.0, 6.0}}, 2.0);
  EXPECT_DOUBLE_EQ(m.elements[0].w, 0.25);
  EXPECT_DOUBLE_EQ(m.elements[1].w, 0.75);
  struct Bad {
    const char* why;
    std::vector<Element> elements;
    double density;
  };
  // Each row breaks one condition and keeps the others valid, so a throw can be traced to that
  // condition. NaN needs its own row because every ordered comparison with it is false: a test
  // written as density <= 0 would let it through.
  const Bad bad[] = {{"no element", {}, 2.0},
                     {"Z below 1", {{0.5, 1.0, 1.0}}, 2.0},
                     {"A below Z", {{11.0, 10.0, 1.0}}, 2.0},
                     {"zero fraction", {{11.0, 22.0, 0.0}}, 2.0},
                     {"zero density", {{11.0, 22.0, 1.0}}, 0.0},
                     {"NaN density", {{11.0, 22.0, 1.0}}, std::nan("")}};
  for (const auto& b : bad) {
    SCOPED_TRACE(b.why);
    EXPECT_THROW(make_material("x", b.elements, b.density), std::invalid_argument);
  }
}

struct CommandRockCase {
  const char* why;
  Rock2 rock;
  bool standard;
  // Exact number of messages the rock reader must add.
  std::size_t notes;
};

// Radiation lengths of the Review of Particle Physics (atomic and nuclear
// properties tables), g/cm^2, against Tsai's formula with Bragg's rule.
TEST(RadiationLength, TsaisValuesForElementsCompoundsAndStandardRock) {
  struct Case {
    const char* name;
    Material m;
    double x0;
  };
  const Case cases[] = {
      {"standard rock", standard_rock(), 26.54},
      {"hydrogen", make_material("H", {{1, 1.008, 1}}, 0.0708), 63.04},
      {"carbon", make_material("C", {{6, 12.011, 1}}, 2.0), 42.70},
      {"iron", make_material("Fe", {{26, 55.845, 1}}, 7.874), 13.84},
      {"lead", make_material("Pb", {{82, 207.2, 1}}, 11.35), 6.37},
      {"water", make_material("water", {{1, 1.008, 0.111894}, {8, 15.999, 0.888106}}, 1.0), 36.08},
  };
  for (const Case& c : cases) {
    EXPECT_NEAR(radiation_length(c.m), c.x0, 0.003 * c.x0) << c.name;
  }
}

// The mean is over atoms, so each mass fraction is first divided by A. For water w/A is 0.1110 for
// H and 0.0555 for O; the mean A is 1/0.1665 = 6.005, the mean Z (0.1110 + 8 * 0.0555)/0.1665 =
// 3.33. Weighting by mass would give a mean Z near 7.2.
TEST(MeanZA, AveragesOverTheAtoms) {
  // Water: two H and one O per molecule, 18.015 g/mol over three atoms.
  const Material water = make_material("water", {{1, 1.008, 2 * 1.008 / 18.015}, {8, 15.999, 15.999 / 18.015}}, 1.0);
  EXPECT_NEAR(mean_a(water), 18.015 / 3.0, 1e-9);
  EXPECT_NEAR(mean_z(water), 10.0 / 3.0, 1e-9);
  EXPECT_EQ(mean_z(standard_rock()), 11.0);
  EXPECT_NEAR(mean_a(standard_rock()), 22.0, 1e-12);
}

TEST(CommandFileRock, StandardRockUnlessTheFileSaysOtherwise) {
  // A zero field counts as not set. The last row shows that density alone decides too: A = 22 and
  // Z = 11 with 3.0 g/cm3 is no longer standard rock.
  const CommandRockCase cases[] = {
      {"nothing set", {}, true, 3},
      {"standard rock set", {22.0f, 11.0f, 2.65f, 26.54f}, true, 0},
      {"density missing", {22.0f, 11.0f, 0.0f, 0.0f}, true, 1},
      {"silicon-like rock", {28.0f, 14.0f, 2.33f, 0.0f}, false, 1},
      {"denser standard rock", {22.0f, 11.0f, 3.0f, 0.0f}, false, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    std::vector<std::string> notes;
    const Material m = rock_from_command_block(c.rock, notes);
    EXPECT_EQ(is_standard_rock(m), c.standard);
    EXPECT_EQ(notes.size(), c.notes);
    if (!c.standard) {
      EXPECT_NEAR(m.elements.front().z, static_cast<double>(c.rock.n_z), 1e-6);
      EXPECT_NEAR(m.density, static_cast<double>(c.rock.n_rho), 1e-6);
      // Recomputed from the material's own I, density and Z/A, so equality to rounding proves that
      // a non-standard rock does not keep the standard-rock parameters.
      const DensityEffect d = sternheimer_peierls(m.i_ev, m.density, m.z_over_a());
      EXPECT_DOUBLE_EQ(m.sternheimer.c_bar, d.c_bar);
      EXPECT_DOUBLE_EQ(m.i_ev, elemental_excitation_energy_ev(m.elements.front().z));
    }
  }
}

}  // namespace
}  // namespace lodex::tablegen
