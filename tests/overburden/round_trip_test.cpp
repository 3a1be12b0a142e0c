// lodex_overburden's maps read by lodex_cosmic as they are: the map of flat
// ground gives the flux of the flat run at the same depth, and maps of a
// slope (also seen from above its surface, with directions through air
// only) run.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <string>

#include "overburden_support.hpp"

namespace lodex::test {
namespace {

const std::string k_utm = "EPSG:32632";
constexpr const char* k_rock =
    "N_Z 11\nN_A 22\nN_RHO 2.65\nN_LAMBDA 26.54\nMODEL 0\nCS_A 1\nCS_GAMMA 2.7\nCS_RC 0\nVERTICAL 0\n";

struct Estimate {
  double value = 0, error = -1;
};
// "label  value +- error" in a run's block of estimates.
Estimate estimate_after(const std::string& out, const std::string& label) {
  Estimate e;
  const auto p = out.find(label);
  if (p == std::string::npos) return e;
  char* end = nullptr;
  e.value = std::strtod(out.c_str() + p + label.size(), &end);
  if (std::string(end, 4) == " +- ") e.error = std::strtod(end + 4, nullptr);
  return e;
}

class RoundTrip : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = test_folder("overburden_");
    std::ofstream(dir_ / "lodex.cmd") << k_rock;
    const Result t = run_in(dir_, std::string("'") + LODEX_TABLES_EXE + "'");
    ASSERT_EQ(t.status, 0) << t.err;
  }
  Result cosmic(const std::string& lines) {
    std::ofstream(dir_ / "lodex.cmd") << k_rock << lines;
    return run_in(dir_, std::string("'") + LODEX_COSMIC_EXE + "'");
  }
  fs::path dir_;
};

TEST_F(RoundTrip, FlatGroundGivesTheFluxOfTheFlatRun) {
  // Flat ground 400 m above the laboratory (1060 m.w.e.), 20 km across.
  const auto [cx, cy] = Lonlat(k_utm).model(7.0, 46.5);
  write_dem(make_dem(k_utm, cx, cy, 100.0, 201, 201, [](double, double, double, double) { return 1400.0; }),
            dir_ / "flat.tif", "GTiff");
  const Result m = overburden(dir_, "flat.tif --lab 46.5 7.0 --depth 400 --density 2.65 --output flat.map");
  ASSERT_EQ(m.status, 0) << m.err;
  const Result flat = cosmic("DEPTH 400\nEVENTS 20000\nISEED 7\nSAMPLING 1\nOUTPUT flat.hbook\n");
  ASSERT_EQ(flat.status, 0) << flat.err;
  const Result mapped = cosmic("DEPTH 1\nEVENTS 20000\nISEED 7\nSAMPLING 1\nOUTPUT mapped.hbook\nSLANT_MAP flat.map\n");
  ASSERT_EQ(mapped.status, 0) << mapped.err;
  for (const char* label : {"muon flux, horizontal surface, 1/(cm^2 s)", "flux-weighted mean energy at depth, GeV"}) {
    const Estimate a = estimate_after(flat.out, label), b = estimate_after(mapped.out, label);
    ASSERT_GT(a.error, 0.0) << label << flat.out;
    ASSERT_GT(b.error, 0.0) << label << mapped.out;
    EXPECT_LT(std::fabs(b.value - a.value), 3.0 * std::hypot(a.error, b.error)) << label << " " << a.value << " "
                                                                                << b.value;
  }
}

TEST_F(RoundTrip, MapsOfASlopeRun) {
  // A slope rising east, 0.3 m per m: the laboratory 100 m below it, with
  // +x north, and 10 m above it (directions to the west through air only).
  const auto [cx, cy] = Lonlat(k_utm).model(7.0, 46.5);
  write_dem(make_dem(k_utm, cx, cy, 50.0, 161, 161, [cx = cx](double x, double, double, double) {
              return 1000.0 + 0.3 * (x - cx);
            }),
            dir_ / "slope.tif", "GTiff");
  for (const std::string site : {"--depth 100 --x-bearing 0", "--altitude 1010"}) {
    const Result m = overburden(dir_, "slope.tif --lab 46.5 7.0 " + site + " --density 2.65 --lowest-cos 0.5 "
                                      "--output slope.map");
    ASSERT_EQ(m.status, 0) << m.err;
    const Result r = cosmic("DEPTH 1\nEVENTS 300\nISEED 3\nOUTPUT slope.hbook\nSLANT_MAP slope.map\n");
    EXPECT_EQ(r.status, 0) << site << "\n" << r.err;
    EXPECT_NE(r.out.find("muon flux, horizontal surface"), std::string::npos) << r.out;
    fs::remove(dir_ / "slope.hbook");
    fs::remove(dir_ / "slope.hbook.json");
  }
  EXPECT_NE(read_map(dir_ / "slope.map").t.size(), 0u);
  EXPECT_EQ(read_map(dir_ / "slope.map").at(30, 0), 0.0);  // moving east: from the west, through air
}

}  // namespace
}  // namespace lodex::test
