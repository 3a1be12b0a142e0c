// Surface-spectrum variants file: every fault named with its file, line and
// value; formula values not given keep the run's; a table variant found
// beside the file; the checksum of a definition; the intensity of a
// variant whatever table the run itself uses; the part of a variant's
// integral that the run's intensity does not reach.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <string>

#include "common/errors.hpp"
#include "common/parameters.hpp"
#include "source/muon_cosmic_flux_surface.hpp"
#include "source/surface_table.hpp"
#include "source/surface_variants.hpp"

namespace fs = std::filesystem;

namespace lodex {
namespace {

CsParams gaisser() {
  CsParams p;
  p.cs_a = 1.0f;
  p.cs_gamma = 2.7f;
  p.model = 0;
  return p;
}

// A small table of constant intensity 1e-3 over E 1 to 1e6 GeV.
constexpr const char* k_table =
    "energy_gev cos_zenith intensity_cm2_s_sr_gev\n1 0 1e-3\n1 1 1e-3\n1e6 0 1e-3\n1e6 1 1e-3\n";

class VariantsFile : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("lodex_variants_" + std::to_string(::getpid()));
    fs::create_directories(dir_);
    std::ofstream(dir_ / "flat.tab") << k_table;
  }
  void TearDown() override {
    use_surface_table(nullptr);
    fs::remove_all(dir_);
  }
  SurfaceVariants parse(const std::string& text) {
    return parse_surface_variants(text, "v.txt", gaisser(), dir_.string());
  }
  fs::path dir_;
};

TEST_F(VariantsFile, EveryFaultIsNamedWithItsLineAndValue) {
  struct Case {
    const char* name;
    std::string text;
    std::string expected;  // after "surface variants v.txt"
  } cases[] = {
      {"no value", "# c\na CS_GAMMA\n", " line 2: CS_GAMMA: no value after the keyword"},
      {"not a number", "a CS_GAMMA 2.7x\n", " line 1: CS_GAMMA: '2.7x' is not a finite number"},
      {"infinite", "a CS_A inf\n", " line 1: CS_A: 'inf' is not a finite number"},
      {"model", "a MODEL 2\n", " line 1: MODEL: '2' is not a model (0 or 1)"},
      {"unknown keyword", "a CS_B 1\n",
       " line 1: 'CS_B' is not MODEL, SURFACE_MODEL, CS_A, CS_GAMMA, CS_RC or SURFACE_TABLE"},
      {"surface model", "a SURFACE_MODEL gccly", " line 1: SURFACE_MODEL: 'gccly' is not a surface model"},
      {"model and surface model", "a SURFACE_MODEL gccly15 MODEL 1",
       " line 1: MODEL and SURFACE_MODEL in one variant"},
      {"name alone", "\na\n", " line 2: variant 'a' gives no MODEL"},
      {"twice", "a CS_A 1 CS_A 2\n", " line 1: CS_A is given twice"},
      {"same name", "a CS_A 1\n\na CS_A 2\n", " line 3: name 'a' is already used on line 1"},
      {"name character", "a/b CS_A 1\n", " line 1: name 'a/b' holds '/'"},
      {"long name", "abcdefghijklmnopq CS_A 1\n", " line 1: name 'abcdefghijklmnopq' is longer than 16"},
      {"table and formula", "a SURFACE_TABLE flat.tab CS_A 2\n",
       " line 1: SURFACE_TABLE and a formula value in one variant"},
      {"nothing drawn", "ok CS_A 2\nzero CS_A 0\n", " line 2: variant 'zero' (MODEL 0 CS_A 0 CS_GAMMA 2.7 CS_RC 0) "
                                                    "has no intensity anywhere in the drawn range"},
      {"unterminated", "a SURFACE_TABLE 'flat.tab\n", " line 1: unterminated string 'flat.tab"},
      {"empty", "# nothing\n\n", ": defines no variant"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    try {
      parse(c.text);
      ADD_FAILURE() << "no error";
    } catch (const InputError& e) {
      EXPECT_NE(std::string(e.what()).find("surface variants v.txt" + c.expected), std::string::npos) << e.what();
    }
  }
  // A fault of a variant's table names the table's file and line.
  std::ofstream(dir_ / "bad.tab") << "energy_gev cos_zenith intensity_cm2_s_sr_gev\n1 1 -2\n";
  EXPECT_THROW(
      {
        try {
          parse("a SURFACE_TABLE bad.tab\n");
        } catch (const InputError& e) {
          EXPECT_NE(std::string(e.what()).find("bad.tab line 2: intensity_cm2_s_sr_gev -2 is not positive"),
                    std::string::npos)
              << e.what();
          throw;
        }
      },
      InputError);
  EXPECT_THROW(parse("a SURFACE_TABLE none.tab\n"), InputError);
  EXPECT_THROW(read_surface_variants((dir_ / "none.txt").string(), gaisser()), InputError);
}

TEST_F(VariantsFile, FormulaValuesNotGivenKeepTheRunsAndTheDefinitionIsChecksummed) {
  const SurfaceVariants v = parse("# index\ngamma+0.03  CS_GAMMA 2.73 CS_A 1.230269\nm1 MODEL 1\n"
                                  "cascade SURFACE_TABLE 'flat.tab'\n");
  ASSERT_EQ(v.list.size(), 3u);
  EXPECT_EQ(v.list[0].name, "gamma+0.03");
  EXPECT_EQ(v.list[0].line, 2);
  EXPECT_EQ(v.list[0].definition, "MODEL 0 CS_A 1.230269 CS_GAMMA 2.73 CS_RC 0");
  EXPECT_EQ(v.list[1].definition, "MODEL 1 CS_A 1 CS_GAMMA 2.7 CS_RC 0");
  EXPECT_EQ(v.list[2].definition.rfind("SURFACE_TABLE sha256:", 0), 0u);
  CsParams p = gaisser();
  p.cs_gamma = 2.73f;
  p.cs_a = 1.230269f;
  for (double e : {1.0, 30.0, 1000.0, 2e5}) {
    for (double c : {0.05, 0.5, 1.0}) {
      EXPECT_EQ(v.list[0].intensity(e, c), formula_flux(e, c, p));
      EXPECT_NEAR(v.list[2].intensity(e, c), 1e-3, 1e-15);
    }
  }
  EXPECT_EQ(v.list[1].intensity(10.0, 0.0), 0.0);
  // The checksum follows the name and the definition, not the layout.
  const SurfaceVariants same = parse("gamma+0.03 CS_A 1.2302690 CS_GAMMA 2.730\n");
  EXPECT_EQ(same.list[0].checksum, v.list[0].checksum);
  EXPECT_NE(parse("gamma+0.03 CS_A 1.23027 CS_GAMMA 2.73\n").list[0].checksum, v.list[0].checksum);
  EXPECT_NE(parse("other CS_A 1.230269 CS_GAMMA 2.73\n").list[0].checksum, v.list[0].checksum);
}

TEST_F(VariantsFile, AFormulaVariantIsTheFormulaWhateverTableTheRunUses) {
  const SurfaceTable nominal = parse_surface_table(k_table, "flat.tab");
  use_surface_table(&nominal);
  const SurfaceVariants v = parse("g CS_GAMMA 2.7\n");
  EXPECT_NEAR(cosmic_flux(100.0, 0.5, gaisser()), 1e-3, 1e-15);  // the run's table
  EXPECT_EQ(v.list[0].intensity(100.0, 0.5), formula_flux(100.0, 0.5, gaisser()));
  use_surface_table(nullptr);
  EXPECT_EQ(v.list[0].intensity(100.0, 0.5), cosmic_flux(100.0, 0.5, gaisser()));
}

TEST_F(VariantsFile, PartOfTheIntegralWhereTheRunsIntensityIsZero) {
  const SurfaceVariants v = parse("g CS_GAMMA 2.7\n");
  // The run's intensity: Gaisser's formula above 10 GeV only.
  const auto above_10 = [](double e, double c) { return e >= 10.0 ? formula_flux(e, c, gaisser()) : 0.0; };
  const VariantReach r = variant_reach(v.list[0], above_10);
  EXPECT_EQ(r.total, integrate_flux_grid([](double e, double c) { return formula_flux(e, c, gaisser()); }));
  const double above = integrate_flux_grid(above_10);
  EXPECT_NEAR(r.unreached, r.total - above, 1e-12 * r.total);
  EXPECT_GT(r.unreached / r.total, 0.9);  // most muons at the surface are below 10 GeV
  EXPECT_EQ(variant_reach(v.list[0], [](double e, double c) { return formula_flux(e, c, gaisser()); }).unreached, 0.0);
}

}  // namespace
}  // namespace lodex
