// lodex_overburden's geometry on analytic terrains written through GDAL,
// against lines to the sky traced independently through PROJ: the curved
// Earth under a plateau, a cone, a line through two ridges, a ridge one cell
// wide that a line clips.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "overburden_support.hpp"

namespace lodex::test {
namespace {

// The laboratory: 46.5 N, 7.0 E, in UTM zone 32N (central meridian 9 E).
constexpr double k_lat = 46.5, k_lon = 7.0;
const std::string k_utm = "EPSG:32632";

std::string lab_args(double lat = k_lat, double lon = k_lon) {
  char b[96];
  std::snprintf(b, sizeof b, "--lab %.10g %.10g", lat, lon);
  return b;
}

TEST(Geometry, PlateauGivesTheExactChordOfTheCurvedSurface) {
  // A plateau at 2000 m above the ellipsoid over a laboratory 1 km below
  // it, on 40 km with 50 m cells; density 1, so the map holds metres.
  const fs::path dir = test_folder("overburden_");
  const auto [cx, cy] = Lonlat(k_utm).model(k_lon, k_lat);
  const Dem dem = make_dem(k_utm, cx, cy, 50.0, 801, 801, [](double, double, double, double) { return 2000.0; });
  write_dem(dem, dir / "plateau.tif", "GTiff");
  const Result r = overburden(dir, "plateau.tif " + lab_args() + " --depth 1000 --density 1 --output plateau.map");
  ASSERT_EQ(r.status, 0) << r.err;
  const Map m = read_map(dir / "plateau.map");
  const Reference ref(k_utm);
  for (int z = 0; z <= 87; ++z) {
    for (int a : {0, 45, 90, 180, 270}) {
      // The muon moving towards azimuth a came from bearing 270 - a.
      const double exact = ref.chord(k_lon, k_lat, 1000.0, z, 270.0 - a, 2000.0);
      EXPECT_NEAR(m.at(z, a), exact, 0.1) << "zenith " << z << " azimuth " << a;
    }
  }
  // The curvature: shorter than D / cos(theta) by 14 m at 80 degrees and by
  // 115 m at 85.
  EXPECT_NEAR(1000.0 / std::cos(80 * k_deg) - m.at(80, 0), 14.0, 1.0);
  EXPECT_NEAR(1000.0 / std::cos(85 * k_deg) - m.at(85, 0), 115.0, 3.0);
  EXPECT_NEAR(m.at(0, 0), 1000.0, 1e-3);
}

TEST(Geometry, LinesStopAtTheCapWhichTheMapHolds) {
  // A plateau 1 km above the laboratory, 10 km across: lines beyond 79
  // degrees leave it underground, but not before 1500 m of rock.
  const fs::path dir = test_folder("overburden_");
  const auto [cx, cy] = Lonlat(k_utm).model(k_lon, k_lat);
  write_dem(make_dem(k_utm, cx, cy, 50.0, 201, 201, [](double, double, double, double) { return 2000.0; }),
            dir / "plateau.tif", "GTiff");
  const std::string args = "plateau.tif " + lab_args() + " --depth 1000 --density 1 --azimuth-step 30";
  const Result off = overburden(dir, args + " --output off.map");
  EXPECT_EQ(off.status, 1);
  EXPECT_NE(off.err.find("leave the model below its surface"), std::string::npos) << off.err;
  EXPECT_FALSE(fs::exists(dir / "off.map"));
  const Result r = overburden(dir, args + " --max-thickness 1500 --output capped.map");
  ASSERT_EQ(r.status, 0) << r.err;
  const Map m = read_map(dir / "capped.map");
  int capped = 0;
  for (int z = 0; z <= 87; ++z) {
    for (int a = 0; a < 360; a += 30) {
      const double t = m.at(z, a);
      if (z <= 48) {
        EXPECT_NEAR(t, 1000.0 / std::cos(z * k_deg), 0.5) << z;  // the curvature: under 0.2 m
      } else {
        EXPECT_EQ(t, 1500.0) << z;
      }
      capped += t == 1500.0;
    }
  }
  EXPECT_NE(m.header.find("# max thickness 1500 m.w.e.: " + std::to_string(capped) + " directions hold that cap"),
            std::string::npos)
      << m.header;
}

TEST(Geometry, ConeAboveTheLaboratory) {
  // A cone with its apex 500 m above the laboratory and flanks of slope
  // 1/2 over a plain 300 m below it; 5 m cells, the apex on a node.
  const fs::path dir = test_folder("overburden_");
  const auto [cx, cy] = Lonlat(k_utm).model(k_lon, k_lat);
  auto cone = [cx = cx, cy = cy](double x, double y) {
    return 1000.0 + std::max(0.0, 800.0 - 0.5 * std::hypot(x - cx, y - cy));
  };
  const Dem dem = make_dem(k_utm, cx, cy, 5.0, 801, 801,
                           [&](double x, double y, double, double) { return cone(x, y); });
  write_dem(dem, dir / "cone.tif", "GTiff");
  const Result r = overburden(dir, "cone.tif " + lab_args() +
                                       " --altitude 1300 --density 2 --zenith-step 10 --azimuth-step 45 "
                                       "--output cone.map");
  ASSERT_EQ(r.status, 0) << r.err;
  const Map m = read_map(dir / "cone.map");
  const Reference ref(k_utm);
  for (int z = 0; z <= 80; z += 10) {
    for (int a = 0; a < 360; a += 45) {
      const double rock = ref.thickness(k_lon, k_lat, 1300.0, z, 270.0 - a, cone, 1200.0, 2.0);
      // Flat ground would give 500 / (cos + sin / 2).
      EXPECT_NEAR(rock, 500.0 / (std::cos(z * k_deg) + 0.5 * std::sin(z * k_deg)), 0.2) << z;
      EXPECT_NEAR(m.at(z, a), 2.0 * rock, 2.0 * 0.1) << "zenith " << z << " azimuth " << a;
    }
  }
}

// Two north-south ridges of the grid, one over the laboratory, one 3 km to
// its east, over a plain 50 m above it; 25 m cells.
struct Ridges {
  double cx, cy;
  double operator()(double x, double y) const {
    (void)y;
    return 1000.0 + 600.0 * std::exp(-std::pow(x - cx, 2) / (2 * 400.0 * 400.0)) +
           800.0 * std::exp(-std::pow(x - cx - 3000.0, 2) / (2 * 400.0 * 400.0));
  }
};

TEST(Geometry, LineThroughTwoRidgesCountsBoth) {
  const fs::path dir = test_folder("overburden_");
  const auto [cx, cy] = Lonlat(k_utm).model(k_lon, k_lat);
  const Ridges ridges{cx, cy};
  const Dem dem = make_dem(k_utm, cx, cy, 25.0, 481, 481,
                           [&](double x, double y, double, double) { return ridges(x, y); });
  write_dem(dem, dir / "ridges.tif", "GTiff");
  const Result r = overburden(dir, "ridges.tif " + lab_args() +
                                       " --altitude 950 --density 1 --zenith-step 2.5 --azimuth-step 180 "
                                       "--output ridges.map");
  ASSERT_EQ(r.status, 0) << r.err;
  const Map m = read_map(dir / "ridges.map");
  const Reference ref(k_utm);
  auto surface = [&](double x, double y) { return dem.surface(x, y); };
  int twice = 0;
  for (double z = 65.0; z <= 85.0; z += 2.5) {
    // Muons moving west (azimuth 180) come from the east, through both.
    int stretches = 0;
    const double rock = ref.thickness(k_lon, k_lat, 950.0, z, 90.0, surface, 5900.0, 1.0, &stretches);
    EXPECT_NEAR(m.at(z, 180), rock, 0.1) << "zenith " << z << " (" << stretches << " stretches)";
    if (stretches == 2) ++twice;
  }
  EXPECT_GE(twice, 4);  // most of these lines cross both ridges
}

TEST(Geometry, RidgeOneCellWideClippedOverLessThanACell) {
  // A plain at 1000 m, 50 m cells, and one column of nodes 1 km east of the
  // laboratory raised to 1100 m: a ridge of bilinear flanks 2 cells wide.
  // The line towards the east at zenith 81.75 degrees passes some 5 m below
  // its crest and stays in it over about 5 m, a tenth of a cell.
  const fs::path dir = test_folder("overburden_");
  const auto [cx, cy] = Lonlat(k_utm).model(k_lon, k_lat);
  Dem dem = make_dem(k_utm, cx, cy, 50.0, 121, 121, [](double, double, double, double) { return 1000.0; });
  for (int j = 0; j < dem.ny; ++j) dem.at(80, j) = 1100.0;
  write_dem(dem, dir / "thin.tif", "GTiff");
  const Result r = overburden(dir, "thin.tif " + lab_args() +
                                       " --altitude 950 --density 1 --zenith-step 0.25 --azimuth-step 90 "
                                       "--lowest-cos 0.1425 --output thin.map");
  ASSERT_EQ(r.status, 0) << r.err;
  const Map m = read_map(dir / "thin.map");
  const Reference ref(k_utm);
  auto surface = [&](double x, double y) { return dem.surface(x, y); };
  const double plain = ref.thickness(k_lon, k_lat, 950.0, 81.75, 90.0, surface, 900.0, 0.5);
  int stretches = 0;
  const double rock = ref.thickness(k_lon, k_lat, 950.0, 81.75, 90.0, surface, 2500.0, 0.01, &stretches);
  ASSERT_EQ(stretches, 2);
  ASSERT_GT(rock - plain, 1.0);
  ASSERT_LT(rock - plain, 25.0);
  EXPECT_NEAR(m.at(81.75, 180), rock, 0.1);
}

}  // namespace
}  // namespace lodex::test
