// Slant-depth map: every fault of the file named with its line and value,
// and the interpolation of the equivalent vertical depth.
#include <gtest/gtest.h>

#include <cmath>
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "common/errors.hpp"
#include "transport/slant_map.hpp"

namespace lodex {
namespace {

constexpr double k_pi = 3.14159265358979323846;

// A 2 x 2 map: cos(theta) 0.5 and 1, azimuth 0 and 180 degrees.
constexpr const char* k_header = "# a test site\ncos_zenith azimuth_deg thickness_mwe\n";
constexpr const char* k_good_rows = "0.5 0 4000\n0.5 180 2000\n1 0 1000\n1 180 3000\n";

TEST(SlantMap, EveryFaultOfTheFileIsNamedWithItsLineAndValue) {
  struct Case {
    const char* name;
    std::string text;
    // Matched as a substring, so a case may leave out the file name or the end of the message.
    std::string expected;  // must appear in the message
  };
  const std::string h = k_header;
  const Case cases[] = {
      {"no header (unit missing)", "0.5 0 4000\n1 0 1000\n", "map.txt line 1: '0.5' is a number where the header"},
      {"column without its unit", "cos_zenith azimuth thickness_mwe\n1 0 1000\n",
       "map.txt line 1: column 2 is named 'azimuth', expected azimuth_deg"},
      {"thickness without its unit", "cos_zenith azimuth_deg thickness\n1 0 1000\n",
       "column 3 is named 'thickness', expected thickness_mwe"},
      {"header with two columns", "cos_zenith azimuth_deg\n", "line 1: the header line has 2 columns"},
      {"missing column", h + "0.5 0 4000\n0.5 180\n1 0 1000\n1 180 3000\n", "map.txt line 4: 2 columns where 3"},
      {"extra column", h + "0.5 0 4000 7\n", "map.txt line 3: 4 columns where 3"},
      {"non-numeric value", h + "0.5 0 4000\n0.5 180 2km\n1 0 1000\n1 180 3000\n",
       "map.txt line 4: thickness_mwe: '2km' is not a finite number"},
      {"non-numeric angle", h + "0.5 east 4000\n", "line 3: azimuth_deg: 'east' is not a finite number"},
      {"not finite", h + "0.5 0 inf\n", "line 3: thickness_mwe: 'inf' is not a finite number"},
      {"hole in the grid", h + "0.5 0 4000\n0.5 180 2000\n1 0 1000\n",
       "map.txt: the grid has a hole: no line gives the point (cos_zenith 1, azimuth_deg 180)"},
      {"point given twice", h + k_good_rows + "1 0 1000\n",
       "map.txt line 7: the grid point (cos_zenith 1, azimuth_deg 0) is given again; line 5 gave it first"},
      {"the repeat first in the file", h + k_good_rows + "1 0 1000\n0.5 0 4000\n",
       "map.txt line 7: the grid point (cos_zenith 1, azimuth_deg 0) is given again; line 5 gave it first"},
      {"beyond double precision", h + "0.5 0 1e400\n",
       "line 3: thickness_mwe: '1e400' is beyond the double-precision range"},
      {"below double precision", h + "0.5 1e-400 4000\n",
       "line 3: azimuth_deg: '1e-400' is below the smallest double-precision number in magnitude and would read as 0"},
      {"line too long", h + "0.5 0 4000" + std::string(5000, ' ') + "\n",
       "map.txt line 3: the line holds 5010 characters; a line may hold at most 4096"},
      {"negative thickness", h + "0.5 0 4000\n0.5 180 -2000\n1 0 1000\n1 180 3000\n",
       "map.txt line 4: thickness_mwe -2000 is negative"},
      {"horizon", h + "0 0 4000\n1 0 1000\n", "map.txt line 3: cos_zenith 0 is outside (0, 1]"},
      {"cos above 1", h + "1.5 0 4000\n1 0 1000\n", "map.txt line 3: cos_zenith 1.5 is outside (0, 1]"},
      {"cos just above 1", h + "1.0000000000000002 0 4000\n1 0 1000\n",
       "map.txt line 3: cos_zenith 1.0000000000000002 is outside (0, 1]"},
      {"zenith at the horizon", "zenith_deg azimuth_deg thickness_mwe\n0 0 1000\n90 0 9000\n",
       "map.txt line 3: zenith_deg 90 is outside [0, 90)"},
      {"no vertical", h + "0.5 0 4000\n0.9 0 1000\n",
       "map.txt: the grid stops at cos_zenith 0.9 (line 4); it must include the vertical"},
      {"azimuth of a full turn", h + "1 0 1000\n1 360 1000\n", "map.txt line 4: azimuth_deg 360 is outside [0, 360)"},
      {"no values", h, "map.txt line 2: the table holds no values"},
      {"empty file", "# only a comment\n", "no header line"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    try {
      (void)parse_slant_map(c.text, "map.txt");
      // ADD_FAILURE records the failure without leaving the test, so the remaining cases still
      // run.
      ADD_FAILURE() << "accepted";
    } catch (const InputError& e) {
      EXPECT_NE(std::string(e.what()).find(c.expected), std::string::npos) << e.what();
      // rfind with position 0 can match only at the start, so this holds only if the message
      // begins with the prefix.
      EXPECT_EQ(std::string(e.what()).rfind("slant-depth map ", 0), 0u) << e.what();
    }
  }
}

TEST(SlantMap, ByteOrderMarkBeforeTheFirstLineIsSkipped) {
  // The mark is tried before a comment line and before the column line itself, where it would
  // otherwise stick to the '#' or to the name of the first column.
  for (const std::string& first : {std::string(k_header), std::string("cos_zenith azimuth_deg thickness_mwe\n")}) {
    SCOPED_TRACE(first);
    const std::string text = first + k_good_rows;
    const SlantMap plain = parse_slant_map(text, "map.txt");
    const SlantMap marked = parse_slant_map("\xEF\xBB\xBF" + text, "map.txt");
    // Both texts hold the same digits, so the parsed values are compared exactly, with no
    // tolerance.
    EXPECT_EQ(marked.vertical, plain.vertical);
    EXPECT_EQ(marked.costh, plain.costh);
    EXPECT_EQ(marked.azimuth, plain.azimuth);
  }
}

TEST(SlantMap, MissingFileIsNamed) {
  try {
    (void)read_slant_map("no-such-map.txt");
    ADD_FAILURE() << "accepted";
  } catch (const InputError& e) {
    EXPECT_NE(std::string(e.what()).find("no-such-map.txt: cannot open"), std::string::npos) << e.what();
  }
}

TEST(SlantMap, InterpolatesTheVerticalDepthBilinearlyAndPeriodicallyInAzimuth) {
  // Equivalent vertical depths h = thickness cos(theta) at the nodes:
  //   cos 0.5: 2000 (az 0), 1000 (az 180);  cos 1: 1000 (az 0), 3000 (az 180).
  // Lines in any order, comments and blank lines between them.
  const SlantMap m = parse_slant_map(
      std::string(k_header) + "1 180 3000\n\n# rows\n0.5 180 2000\n1 0 1000\n0.5 0 4000\n", "map.txt");
  // The cases give azimuths in degrees; vertical_depth takes radians.
  const double deg = k_pi / 180.0;
  struct Case {
    double cz, phi_deg, h;
  };
  // At cos 1 and 315 degrees, the azimuth is (315 - 180) / 180 = 0.75 of the way from 3000 to the
  // 1000 of azimuth 0, which gives 1500; -45 and 675 are the same direction. The centre is (2000 +
  // 1000 + 1000 + 3000) / 4 = 1750.
  const Case cases[] = {
      {1.0, 0.0, 1000.0},    {1.0, 180.0, 3000.0},  {0.5, 0.0, 2000.0},  {0.5, 180.0, 1000.0},
      {1.0, 90.0, 2000.0},   // halfway in azimuth
      {1.0, 270.0, 2000.0},  // halfway across the turn from 180 to 360 = 0
      {1.0, 315.0, 1500.0},  {1.0, -45.0, 1500.0}, {1.0, 675.0, 1500.0},  // periodic
      {0.75, 0.0, 1500.0},   // halfway in cos(theta)
      {0.75, 90.0, 1750.0},  // the centre: the mean of the four nodes
      {0.25, 0.0, 2000.0},   {0.01, 180.0, 1000.0},  // below the lowest row: that row's h
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.cz) + " " + std::to_string(c.phi_deg));
    EXPECT_NEAR(m.vertical_depth(c.cz, c.phi_deg * deg), c.h, 1e-9);
  }
  // The smallest h of the four nodes, not the smallest thickness, which is 2000 m.w.e. in the
  // lower row.
  EXPECT_DOUBLE_EQ(m.least_vertical, 1000.0);
}

// With a single azimuth in the file the depth depends on the zenith alone, so the azimuths asked
// for below are arbitrary.
TEST(SlantMap, ZenithColumnInDegreesAndOneAzimuth) {
  // cos 60 degrees = 0.5: 4000 m.w.e. slant there is 2000 vertical.
  const SlantMap m =
      parse_slant_map("zenith_deg azimuth_deg thickness_mwe\n60 10 4000\n0 10 1000\n", "map.txt");
  EXPECT_NEAR(m.vertical_depth(1.0, 2.0), 1000.0, 1e-9);
  EXPECT_NEAR(m.vertical_depth(0.5, 5.0), 2000.0, 1e-9);
  // Halfway in the cosine gives (2000 + 1000) / 2 = 1500. Interpolating in the angle instead would
  // give about 1690, since cos 0.75 is at 41.4 degrees of the 60.
  EXPECT_NEAR(m.vertical_depth(0.75, 0.0), 1500.0, 1e-9);
}

TEST(SlantMap, ThicknessInKilometresWaterEquivalent) {
  // The map of k_good_rows with its thicknesses in km.w.e.
  const SlantMap mwe = parse_slant_map(std::string(k_header) + k_good_rows, "mwe.txt");
  const SlantMap kmwe = parse_slant_map(
      "cos_zenith azimuth_deg thickness_kmwe\n0.5 0 4\n0.5 180 2\n1 0 1.0\n1 180 3\n", "kmwe.txt");
  // Exact equality: the thicknesses in km.w.e. are whole numbers, so the factor of 1000 brings in
  // no rounding.
  EXPECT_EQ(kmwe.vertical, mwe.vertical);
  EXPECT_EQ(kmwe.least_vertical, 1000.0);
  try {
    parse_slant_map("cos_zenith azimuth_deg thickness_kmwe\n1 0 -0.5\n", "neg.txt");
    FAIL() << "negative thickness taken";
  } catch (const InputError& e) {
    // The message quotes the value and column name as written in the file, -0.5 in km.w.e., not
    // the converted -500.
    EXPECT_NE(std::string(e.what()).find("neg.txt line 2: thickness_kmwe -0.5 is negative"), std::string::npos)
        << e.what();
  }
}

TEST(SlantMap, FlatMapGivesTheFlatDepthExactlyEverywhere) {
  // Thickness depth / cos(theta), written to 17 digits on a 0.05 grid.
  const double depth = 400.0 * static_cast<double>(2.65f);
  std::string text = k_header;
  char line[128];
  for (int k = 1; k <= 20; ++k) {
    for (int a = 0; a < 360; a += 45) {
      // Two decimals write every k / 20 in full, and 17 significant digits bring a double back
      // unchanged, so the text itself loses nothing.
      std::snprintf(line, sizeof line, "%.2f %d %.17g\n", k / 20.0, a, depth / (k / 20.0));
      text += line;
    }
  }
  const SlantMap m = parse_slant_map(text, "flat.txt");
  // Cosines on the grid rows, between them, and below the lowest row at 0.05.
  for (double cz : {1.0, 0.999, 0.73, 0.5, 0.05, 0.0123}) {
    // The last azimuth is just above 2 pi, so it also tries the wrap past a full turn.
    for (double phi : {0.0, 0.3, 3.0, 6.2831855}) {
      // A quotient multiplied back by its cosine can differ from depth in the last bit, and so can
      // a weighted mean of equal nodes; EXPECT_EQ allows neither.
      EXPECT_EQ(m.vertical_depth(cz, phi), depth) << cz << " " << phi;
    }
  }
}

// A map of text rows "cos azimuth thickness" built from a function of the
// direction on the given nodes.
template <class F>
std::string map_text(const std::vector<double>& costh, const std::vector<double>& azimuth_deg, F thickness) {
  std::string text = "cos_zenith azimuth_deg thickness_mwe\n";
  char line[128];
  for (const double c : costh) {
    for (const double a : azimuth_deg) {
      std::snprintf(line, sizeof line, "%.17g %.17g %.17g\n", c, a, thickness(c, a));
      text += line;
    }
  }
  return text;
}

TEST(SlantMap, LeastVerticalDepthOfEachCellBoundsTheInterpolationOverIt) {
  // Maps whose grids do not line up with the cells: irregular nodes, a
  // first azimuth past 0, one azimuth, a lowest cos(theta) well above the
  // horizon, a narrow thin notch between thick directions, and grids finer
  // than the cells.
  struct Case {
    const char* name;
    std::string text;
  };
  const auto notch = [](double c, double a) { return (std::fabs(a - 200.0) < 1.0 && c < 0.3 ? 300.0 : 5000.0) / c; };
  const auto hill = [](double c, double a) {
    return (1000.0 + 800.0 * std::cos((a - 30.0) * k_pi / 180.0) * (1.0 - c)) / c;
  };
  std::vector<double> fine_c, fine_a;
  for (int k = 1; k <= 90; ++k) fine_c.push_back(std::cos((90 - k) * k_pi / 180.0));
  fine_c.back() = 1.0;
  for (int k = 0; k < 360; ++k) fine_a.push_back(k + 0.5);
  const Case cases[] = {
      {"irregular grid", map_text({0.13, 0.31, 0.32, 0.77, 1.0}, {7.0, 95.0, 181.5, 300.0}, hill)},
      {"one azimuth", map_text({0.05, 0.5, 1.0}, {42.0}, [](double c, double) { return 800.0 + 3000.0 * (1 - c); })},
      {"lowest cos 0.6", map_text({0.6, 0.8, 1.0}, {0.0, 120.0, 240.0}, hill)},
      {"thin notch", map_text({0.05, 0.1, 0.2, 0.3, 0.6, 1.0}, {0, 199, 200, 201, 300}, notch)},
      {"fine grid", map_text(fine_c, fine_a, hill)},
  };
  std::uint64_t state = 12345;
  const auto uniform = [&state] {
    state = state * 6364136223846793005ull + 1442695040888963407ull;
    return static_cast<double>(state >> 11) * 0x1.0p-53;
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const SlantMap m = parse_slant_map(c.text, "map.txt");
    for (const auto [nc, na] : {std::pair{100, 72}, std::pair{7, 5}}) {
      SCOPED_TRACE(std::to_string(nc) + " x " + std::to_string(na));
      const std::vector<double> least = m.least_vertical_by_cell(nc, na);
      ASSERT_EQ(least.size(), static_cast<std::size_t>(nc * na));
      // Points inside each cell, on its edges and at its corners.
      for (int j = 0; j < nc; ++j) {
        for (int b = 0; b < na; ++b) {
          const double bound = least[static_cast<std::size_t>(j * na + b)];
          ASSERT_GE(bound, m.least_vertical * (1 - 1e-9));
          for (int k = 0; k < 12; ++k) {
            const double fc = k < 4 ? (k & 1) : uniform(), fa = k < 4 ? (k >> 1) : uniform();
            const double cz = std::max((j + fc) / nc, 1e-9);
            const double phi = (b + fa) * 2.0 * k_pi / na;
            ASSERT_GE(m.vertical_depth(cz, phi), bound) << "cell " << j << " " << b << " cz " << cz << " phi " << phi;
          }
        }
      }
      // The bound is the map's own least value somewhere, not merely low.
      EXPECT_NEAR(*std::min_element(least.begin(), least.end()) / m.least_vertical, 1.0, 1e-11);
    }
  }
  // On a fine map the bound of a cell lies close to the values inside it.
  const SlantMap m = parse_slant_map(cases[4].text, "map.txt");
  const std::vector<double> least = m.least_vertical_by_cell(100, 72);
  const double inside = m.vertical_depth(0.505, 0.5 * 2.0 * k_pi / 72.0 * 21);  // cell (50, 10), centre
  EXPECT_GT(least[50 * 72 + 10], 0.97 * inside);
}

}  // namespace
}  // namespace lodex
