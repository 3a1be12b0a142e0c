// The importance-sampled draw under a slant-depth map, run as a user runs
// it: exact against the plain draw and against a long run of the draw
// built for the map's least vertical depth alone, what it says at start-up
// and records in the summary; and without a map the examples' draws as
// they always were, byte for byte.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "driver_support.hpp"

namespace fs = std::filesystem;

namespace {

using namespace lodex::test;

class MapDraw : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    tables_ = fs::temp_directory_path() / ("lodex_map_draw_tables_" + std::to_string(::getpid()));
    const Result r = make_tables(tables_);
    ASSERT_EQ(r.status, 0) << r.out << r.err;
  }
  static void TearDownTestSuite() { fs::remove_all(tables_); }

  void SetUp() override { dir_ = test_folder("lodex_map_draw_", tables_); }
  void TearDown() override { fs::remove_all(dir_); }

  Result run(const std::string& cmd_file) {
    std::ofstream(dir_ / "lodex.cmd") << cmd_file;
    return run_in(dir_, std::string("timeout 300 '") + LODEX_COSMIC_EXE + "'");
  }
  void write(const std::string& name, const std::string& text) { std::ofstream(dir_ / name) << text; }

  static fs::path tables_;
  fs::path dir_;
};
fs::path MapDraw::tables_;

std::uint64_t fnv1a(const std::string& bytes) {
  std::uint64_t h = 0xcbf29ce484222325ull;
  for (const unsigned char c : bytes) h = (h ^ c) * 0x100000001b3ull;
  return h;
}

// An example's command file with its EVENTS and OUTPUT replaced.
std::string example(const std::string& name, long events, const std::string& output) {
  std::string text = slurp(fs::path(LODEX_EXAMPLES_DIR) / name);
  text = std::regex_replace(text, std::regex("\nEVENTS [^\n]*"), "\nEVENTS " + std::to_string(events));
  text = std::regex_replace(text, std::regex("\nOUTPUT [^\n]*"), "\nOUTPUT " + output);
  return text;
}

// A map from thickness(cos, azimuth in degrees), m.w.e., on cos(theta) from
// lowest to 1 in steps of 0.05 and azimuths every 30 degrees.
std::string map_text(double lowest, const std::function<double(double, double)>& thickness) {
  std::string text = "cos_zenith azimuth_deg thickness_mwe\n";
  char line[128];
  for (int k = static_cast<int>(std::lround(lowest * 20)); k <= 20; ++k) {
    for (int a = 0; a < 360; a += 30) {
      std::snprintf(line, sizeof line, "%.2f %d %.17g\n", k / 20.0, a, thickness(k / 20.0, a));
      text += line;
    }
  }
  return text;
}

constexpr const char* k_flux = "muon flux, horizontal surface, 1/(cm^2 s)";
constexpr const char* k_energy = "flux-weighted mean energy at depth, GeV";
constexpr const char* k_alpha = "effective-temperature coefficient alpha_T";

TEST_F(MapDraw, ExamplesWithoutAMapDrawAsBeforeByteForByte) {
  // Standard output up to the mean energy's line (start-up line included)
  // and rows of 2000 events of the examples' own command files and seeds, as
  // the program wrote them before the draw under a map existed (the rows as
  // lodex_ntuple --csv prints them).  The block of estimates that follows is
  // the program's own and may gain lines.  A change of the tables or of the
  // transport moves these figures.
  struct Case {
    const char* example;
    std::uint64_t out, rows;
  };
  const Case cases[] = {
      {"lab-1kmwe.cmd", 0xd22fa61de5e21440ull, 0x39b5cee88bc620f7ull},
      {"lab-3kmwe.cmd", 0x7d152250b13e212bull, 0x4cf38b1f2dcb411eull},
      {"lab-6kmwe.cmd", 0xb00d72f48d6a87cdull, 0xa8de1f7d1026bf94ull},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.example);
    const Result r = run(example(c.example, 2000, "pin.hbook"));
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find(" SURFACE SAMPLING 1: importance-sampled draw from "), std::string::npos);
    const std::size_t mean = r.out.find("Estimated mean energy:");
    ASSERT_NE(mean, std::string::npos) << r.out;
    EXPECT_EQ(fnv1a(r.out.substr(0, r.out.find('\n', mean) + 1)), c.out) << r.out;
    const Result rows = run_in(dir_, std::string("'") + LODEX_NTUPLE_EXE + "' pin.hbook --csv");
    ASSERT_EQ(rows.status, 0) << rows.err;
    EXPECT_EQ(fnv1a(rows.out), c.rows);
    EXPECT_EQ(slurp(dir_ / "pin.hbook.json").find("sampling_density"), std::string::npos);
  }
}

TEST_F(MapDraw, UnderACheapMountainAgreesWithThePlainDraw) {
  // 0.4 to 1.5 km.w.e. of slant rock: thin straight down, thick towards the
  // horizon on one side; below cos 0.3 the lowest row's vertical depth
  // goes on (at least 120 m.w.e.).
  write("hill.map", map_text(0.3, [](double c, double a) {
          return 400.0 + 1600.0 * (1.0 - c) * (1.0 + std::cos(a * 3.14159265358979323846 / 180.0)) / 2.0;
        }));
  const std::string site = std::string(k_rock) + "SLANT_MAP hill.map\nVERTICAL 0\n";
  const Result plain = run(site + "SAMPLING 0\nEVENTS 40000\nISEED 21\nMS_SEED 2101\nOUTPUT plain.hbook\n");
  ASSERT_EQ(plain.status, 0) << plain.err;
  const Result sampled = run(site + "SAMPLING 1\nEVENTS 10000\nISEED 22\nMS_SEED 2202\nOUTPUT map.hbook\n");
  ASSERT_EQ(sampled.status, 0) << sampled.err;
  for (const char* label : {k_flux, k_energy, k_alpha}) {
    SCOPED_TRACE(label);
    const Estimate a = estimate_after(plain.out, label), b = estimate_after(sampled.out, label);
    ASSERT_GT(a.error, 0.0) << plain.out;
    ASSERT_GT(b.error, 0.0) << sampled.out;
    EXPECT_LT(std::fabs(b.value - a.value), 3.0 * std::hypot(a.error, b.error)) << a.value << " +- " << a.error
                                                                                << " vs " << b.value << " +- "
                                                                                << b.error;
  }
  // A quarter of the events, a smaller error.
  EXPECT_LT(estimate_after(sampled.out, k_flux).error / estimate_after(sampled.out, k_flux).value,
            estimate_after(plain.out, k_flux).error / estimate_after(plain.out, k_flux).value);

  // The start-up line: the lower energies over the cells and their number.
  const std::smatch said = [&] {
    std::smatch m;
    std::regex_search(sampled.out, m,
                      std::regex(" SURFACE SAMPLING 1: importance-sampled draw from the map, lower energy from\n? "
                                 "+([0-9.]+) to\n? +([0-9.]+) GeV over\n? 7200 direction cells\n"));
    return m;
  }();
  ASSERT_FALSE(said.empty()) << sampled.out;
  const double low = std::stod(said[1]), high = std::stod(said[2]);
  EXPECT_GT(low, 0.1);
  EXPECT_GT(high, 3.0 * low);  // the vertical's 400 m.w.e. against the horizon's 120
  EXPECT_EQ(plain.out.find("SURFACE SAMPLING"), std::string::npos);

  // The summary says which density the draw used; the merge keeps it.
  EXPECT_NE(slurp(dir_ / "map.hbook.json").find("\"sampling_density\": \"map\""), std::string::npos);
  EXPECT_EQ(slurp(dir_ / "plain.hbook.json").find("sampling_density"), std::string::npos);
  for (const char* order : {"plain.hbook map.hbook", "map.hbook plain.hbook"}) {
    SCOPED_TRACE(order);
    const Result merged = run_in(dir_, std::string("'") + LODEX_MERGE_EXE + "' --output m.hbook " + order);
    ASSERT_EQ(merged.status, 0) << merged.err;
    const std::string m = slurp(dir_ / "m.hbook.json");
    EXPECT_NE(m.find("\"sampling_density\": \"map\""), std::string::npos) << m;
    EXPECT_NE(m.find("\"SAMPLING\": ["), std::string::npos) << m;
    fs::remove(dir_ / "m.hbook");
    fs::remove(dir_ / "m.hbook.json");
  }
}

TEST_F(MapDraw, NearlyFlatMapGivesTheFluxOfTheDepth) {
  // A flat overburden of 1060 m.w.e. with one node a tenth of a per cent
  // thicker: the draw is built from the map, over direction cells, and
  // gives the flux of the flat draw of DEPTH 400.
  const double depth = 400.0 * static_cast<double>(2.65f);
  write("flat.map", map_text(0.05, [depth](double c, double a) {
          return (c == 0.5 && a == 90 ? 1.001 : 1.0) * depth / c;
        }));
  const Result flat = run(std::string(k_rock) + "DEPTH 400\nSAMPLING 1\nEVENTS 6000\nISEED 5\nOUTPUT f.hbook\n");
  ASSERT_EQ(flat.status, 0) << flat.err;
  const Result mapped =
      run(std::string(k_rock) + "SLANT_MAP flat.map\nSAMPLING 1\nEVENTS 6000\nISEED 6\nOUTPUT m.hbook\n");
  ASSERT_EQ(mapped.status, 0) << mapped.err;
  EXPECT_NE(mapped.out.find("draw from the map"), std::string::npos) << mapped.out;
  for (const char* label : {k_flux, k_energy}) {
    SCOPED_TRACE(label);
    const Estimate a = estimate_after(flat.out, label), b = estimate_after(mapped.out, label);
    ASSERT_GT(a.error, 0.0) << flat.out;
    EXPECT_LT(std::fabs(b.value - a.value), 3.0 * std::hypot(a.error, b.error)) << a.value << " vs " << b.value;
    // About as efficient as the flat draw at its own site.
    EXPECT_LT(b.error / b.value, 2.0 * a.error / a.value);
  }
}

TEST_F(MapDraw, ExampleMountainAgreesWithALongRunOfTheDrawOfTheLeastVerticalDepth) {
  // examples/mountain: the map made by lodex_overburden from the example's
  // elevation model, the example's command file.  Reference: 40,000,000
  // events (4 runs of 10,000,000, ISEED 5101 to 5104, MS_SEED 515001 to
  // 515004) of this command file with the draw built for the map's least
  // vertical depth alone, as the program drew before the density over
  // direction cells (commit acc7832): through a horizontal surface
  // 8.5362e-9 +- 0.0418e-9 /(cm^2 s), the mean of the four.
  const double reference = 8.5362e-9, reference_error = 0.0418e-9;
  const Result map = run_in(dir_, std::string("'") + LODEX_OVERBURDEN_EXE + "' '" + LODEX_EXAMPLES_DIR +
                                      "/mountain/mountain.tif' --lab 46.5 7.0 --altitude 990 --density 2.65 "
                                      "--output site.map --threads 2");
  ASSERT_EQ(map.status, 0) << map.err;
  const Result r = run(example("mountain/lab.cmd", 60000, "mountain.hbook"));
  ASSERT_EQ(r.status, 0) << r.err;
  const Estimate f = estimate_after(r.out, k_flux);
  ASSERT_GT(f.error, 0.0) << r.out;
  EXPECT_LT(f.error / f.value, 0.01);
  EXPECT_LT(std::fabs(f.value - reference), 3.0 * std::hypot(f.error, reference_error))
      << f.value << " +- " << f.error << " vs " << reference << " +- " << reference_error;
}

}  // namespace
