// Tabulated surface intensity: the faults of the file, the interpolation,
// the warning for a table that does not cover the drawn range, and a table
// written from model 0 against model 0 itself.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <string>

#include "common/errors.hpp"
#include "common/parameters.hpp"
#include "source/muon_cosmic_flux_surface.hpp"
#include "source/surface_table.hpp"

namespace lodex {
namespace {

constexpr const char* k_header = "energy_gev cos_zenith intensity_cm2_s_sr_gev\n";

TEST(SurfaceTable, EveryFaultOfTheFileIsNamedWithItsLineAndValue) {
  struct Case {
    const char* name;
    std::string text;
    std::string expected;
  };
  const std::string h = k_header;
  const Case cases[] = {
      {"unit missing", "energy cos_zenith intensity_cm2_s_sr_gev\n1 1 1\n",
       "tab.txt line 1: column 1 is named 'energy', expected energy_gev"},
      {"no header", "1 1 1e-3\n", "tab.txt line 1: '1' is a number where the header"},
      {"missing column", h + "1 1\n", "tab.txt line 2: 2 columns where 3"},
      {"non-numeric", h + "1 1 1e-3\n10 1 lots\n", "tab.txt line 3: intensity_cm2_s_sr_gev: 'lots' is not a finite number"},
      {"hole", h + "1 0 1e-3\n1 1 1e-3\n10 1 1e-5\n",
       "tab.txt: the grid has a hole: no line gives the point (energy_gev 10, cos_zenith 0)"},
      {"zero intensity", h + "1 1 1e-3\n10 1 0\n", "tab.txt line 3: intensity_cm2_s_sr_gev 0 is not positive"},
      {"negative intensity", h + "1 1 -1e-3\n", "tab.txt line 2: intensity_cm2_s_sr_gev -0.001 is not positive"},
      {"energy not positive", h + "0 1 1e-3\n", "tab.txt line 2: energy_gev 0 is not positive"},
      {"cos above 1", h + "1 1.2 1e-3\n", "tab.txt line 2: cos_zenith 1.2 is outside [0, 1]"},
      {"cos just above 1", h + "1 1.0000000000000002 1e-3\n",
       "tab.txt line 2: cos_zenith 1.0000000000000002 is outside [0, 1]"},
      {"cos just below 0", h + "1 -1e-300 1e-3\n", "tab.txt line 2: cos_zenith -1e-300 is outside [0, 1]"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    try {
      (void)parse_surface_table(c.text, "tab.txt");
      ADD_FAILURE() << "accepted";
    } catch (const InputError& e) {
      EXPECT_NE(std::string(e.what()).find(c.expected), std::string::npos) << e.what();
    }
  }
}

TEST(SurfaceTable, LogIntensityIsLinearInLogEnergyAndInCosTheta) {
  // I = 0.1 E^-2 exp(2 c) on nodes E = 1, 100 and c = 0, 1: the
  // interpolation is exact for it; outside the table the intensity is 0.
  char line[128];
  std::string text = k_header;
  for (double e : {1.0, 100.0}) {
    for (double c : {0.0, 1.0}) {
      std::snprintf(line, sizeof line, "%g %g %.17g\n", e, c, 0.1 * std::pow(e, -2.0) * std::exp(2.0 * c));
      text += line;
    }
  }
  const SurfaceTable t = parse_surface_table(text, "tab.txt");
  for (double e : {1.0, 3.0, 10.0, 99.0, 100.0}) {
    for (double c : {0.0, 0.3, 1.0}) {
      EXPECT_NEAR(t.intensity(e, c) / (0.1 * std::pow(e, -2.0) * std::exp(2.0 * c)), 1.0, 1e-12) << e << " " << c;
    }
  }
  EXPECT_EQ(t.intensity(0.99, 0.5), 0.0);
  EXPECT_EQ(t.intensity(100.01, 0.5), 0.0);
  EXPECT_EQ(t.intensity(10.0, -0.01), 0.0);
  EXPECT_EQ(t.intensity(10.0, 1.01), 0.0);
  const auto gaps = surface_table_gaps(t);
  ASSERT_TRUE(gaps.has_value());
  EXPECT_NE(gaps->find("surface table tab.txt does not cover energies 0.106 to 1 GeV, energies 100 to 1e+06 GeV"),
            std::string::npos)
      << *gaps;
  EXPECT_NE(gaps->find("100 to 1e+06 GeV of the drawn range"), std::string::npos) << *gaps;  // angles covered
}

TEST(SurfaceTable, GapsInCosThetaAreNamed) {
  const SurfaceTable t =
      parse_surface_table(std::string(k_header) + "0.1 0.2 1\n0.1 0.9 1\n1e6 0.2 1e-20\n1e6 0.9 1e-20\n", "t");
  const auto gaps = surface_table_gaps(t);
  ASSERT_TRUE(gaps.has_value());
  EXPECT_NE(gaps->find("does not cover cos(theta) 0 to 0.2, cos(theta) 0.9 to 1 of the drawn range"),
            std::string::npos)
      << *gaps;
}

// Model 0 with the default site's spectrum, as a table: log10 E from -1 to 6
// in steps of 0.05 and cos(theta) from 0 to 1 in steps of 0.02; at
// cos(theta) = 0 the formula's limit.
std::string model0_table(const CsParams& p) {
  std::string text = "# model 0\n" + std::string(k_header);
  char line[128];
  for (int i = 0; i <= 140; ++i) {
    const double e = std::pow(10.0, -1.0 + 0.05 * i);
    for (int j = 0; j <= 50; ++j) {
      const double c = j / 50.0;
      std::snprintf(line, sizeof line, "%.17g %.17g %.17g\n", e, c, cosmic_flux(e, c > 0 ? c : 1e-300, p));
      text += line;
    }
  }
  return text;
}

TEST(SurfaceTable, TableOfModel0ReproducesItsIntegralAndIntensity) {
  CsParams p;
  p.cs_a = 1.0f;
  p.cs_gamma = 2.7f;
  p.model = 0;
  const SurfaceTable t = parse_surface_table(model0_table(p), "model0.txt");
  EXPECT_FALSE(surface_table_gaps(t).has_value());
  const double formula = integrate_cosmic_flux(p);
  use_surface_table(&t);
  const double tabulated = integrate_cosmic_flux(p);
  // Energies and angles that matter at depth: 10 GeV to 100 TeV, cos > 0.3.
  double worst = 0.0;
  for (double le = 1.0; le <= 5.0; le += 0.013) {
    for (double c = 0.3; c <= 1.0; c += 0.0117) {
      const double e = std::pow(10.0, le);
      const double tab = cosmic_flux(e, c, p);
      use_surface_table(nullptr);
      worst = std::max(worst, std::fabs(tab / cosmic_flux(e, c, p) - 1.0));
      use_surface_table(&t);
    }
  }
  use_surface_table(nullptr);
  // The integral is dominated by energies below 10 GeV; the table's
  // grid in log E follows the curvature of the spectrum closely (measured:
  // 1.3e-6 for the integral, 4.9e-4 at worst for the intensity).
  EXPECT_NEAR(tabulated / formula, 1.0, 1e-5) << tabulated << " " << formula;
  EXPECT_LT(worst, 1e-3) << worst;
  std::printf("integral: formula %.6g table %.6g (ratio - 1 = %.2e); largest intensity departure above 10 GeV "
              "and cos 0.3: %.2e\n",
              formula, tabulated, tabulated / formula - 1.0, worst);
}

}  // namespace
}  // namespace lodex
