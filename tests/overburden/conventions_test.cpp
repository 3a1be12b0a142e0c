// lodex_overburden's conventions: longitude and latitude in their order,
// azimuths from true north for the direction the muon moves, the frame's
// bearing, the files of one model, the laboratory by altitude or depth, and
// the same map on any number of threads.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "overburden_support.hpp"

namespace lodex::test {
namespace {

const std::string k_utm = "EPSG:32632";

TEST(Conventions, LongitudeAndLatitudeInTheirOrder) {
  // A model in longitude and latitude (EPSG:4326, whose authority order is
  // latitude first), with a hill 2.2 km north of the laboratory.
  const fs::path dir = test_folder("overburden_");
  const Dem dem = make_dem("EPSG:4326", 7.0, 46.5, 0.001, 201, 201, [](double lon, double lat, double, double) {
    const double n = (lat - 46.52) * 111200.0, e = (lon - 7.0) * 76500.0;
    return 1000.0 + 800.0 * std::exp(-(n * n + e * e) / (2 * 1000.0 * 1000.0));
  });
  write_dem(dem, dir / "hill.tif", "GTiff");
  const Result r = overburden(dir, "hill.tif --lab 46.5 7.0 --altitude 950 --density 1 --zenith-step 30 "
                                   "--azimuth-step 90 --output hill.map");
  ASSERT_EQ(r.status, 0) << r.err;
  const Map m = read_map(dir / "hill.map");
  EXPECT_NE(m.header.find("x 7.000000000, y 46.500000000 in the model's system"), std::string::npos) << m.header;
  // Muons from the north move towards azimuth 270.
  EXPECT_GT(m.at(60, 270), 1.4 * m.at(60, 90));
  EXPECT_GT(m.at(60, 270), 1.4 * m.at(60, 0));
  EXPECT_GT(m.at(60, 270), 1.4 * m.at(60, 180));
}

TEST(Conventions, RidgeAlongTheMeridianAwayFromTheZonesCentre) {
  // A narrow ridge along the true meridian through the laboratory at 6.5 E,
  // 2.5 degrees west of the zone's central meridian, where grid north is
  // 1.8 degrees off true north.  Muons moving along it (azimuths 90 and
  // 270) cross the most rock.
  const fs::path dir = test_folder("overburden_");
  const double lat = 46.5, lon = 6.5;
  const auto [cx, cy] = Lonlat(k_utm).model(lon, lat);
  const Dem dem = make_dem(k_utm, cx, cy, 25.0, 401, 401, [&](double, double, double glon, double glat) {
    const double e = (glon - lon) * std::cos(glat * k_deg) * 111320.0;
    return 1000.0 + 500.0 * std::exp(-e * e / (2 * 150.0 * 150.0));
  });
  write_dem(dem, dir / "ridge.tif", "GTiff");
  const Result r = overburden(dir, "ridge.tif --lab 46.5 6.5 --altitude 990 --density 1 --zenith-step 80 "
                                   "--lowest-cos 0.17 --azimuth-step 0.1 --output ridge.map");
  ASSERT_EQ(r.status, 0) << r.err;
  const Map m = read_map(dir / "ridge.map");
  for (double centre : {90.0, 270.0}) {
    double best = -1, best_az = -1;
    for (int k = -50; k <= 50; ++k) {
      const double a = centre + 0.1 * k;
      if (m.at(80, a) > best) {
        best = m.at(80, a);
        best_az = a;
      }
    }
    EXPECT_NEAR(best_az, centre, 0.2) << "thickest " << best << " m";
  }
}

// A slope rising to the east, 0.3 m per m, the laboratory 100 m below it.
Dem east_slope(double cx, double cy) {
  return make_dem(k_utm, cx, cy, 50.0, 161, 161, [cx](double x, double, double, double) {
    return 1000.0 + 0.3 * (x - cx);
  });
}

TEST(Conventions, SlopeRisingEastIsThickerForMuonsMovingWestAndTheFrameTurnsWithItsBearing) {
  const fs::path dir = test_folder("overburden_");
  const auto [cx, cy] = Lonlat(k_utm).model(7.0, 46.5);
  write_dem(east_slope(cx, cy), dir / "slope.tif", "GTiff");
  const std::string common = "slope.tif --lab 46.5 7.0 --depth 100 --density 2.65 --zenith-step 10 "
                             "--azimuth-step 15 --lowest-cos 0.5";
  ASSERT_EQ(overburden(dir, common + " --output east.map").status, 0);
  const Result r = overburden(dir, common + " --x-bearing 0 --output north.map");
  ASSERT_EQ(r.status, 0) << r.err;
  const Map east = read_map(dir / "east.map"), north = read_map(dir / "north.map");
  for (int z = 10; z <= 60; z += 10) {
    EXPECT_GT(east.at(z, 180), 1.1 * east.at(z, 0)) << z;  // moving west: from the rising side
  }
  // +x to the north: a muon of azimuth phi there moves as phi + 90 with +x east.
  for (int z = 0; z <= 60; z += 10) {
    for (int a = 0; a < 360; a += 15) {
      EXPECT_NEAR(north.at(z, a), east.at(z, (a + 90) % 360), 2e-3) << z << " " << a;
    }
  }
  EXPECT_NE(north.header.find("x-bearing 0"), std::string::npos);
}

// A smooth mountain, 1 km high and 3 km wide (Gaussian sigma), over a plain
// at 500 m, centred on 46.5 N, 7.5 E; heights as a function of longitude and
// latitude, so that every file samples the same terrain.
double smooth(double lon, double lat) {
  const double n = (lat - 46.5) * 111200.0, e = (lon - 7.5) * 76500.0;
  return 500.0 + 1000.0 * std::exp(-(n * n + e * e) / (2 * 3000.0 * 3000.0));
}

class Formats : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = test_folder("overburden_");
    const auto [cx, cy] = Lonlat(k_utm).model(7.5, 46.5);
    utm_ = make_dem(k_utm, cx, cy, 50.0, 481, 481, [](double, double, double lon, double lat) {
      return smooth(lon, lat);
    });
    write_dem(utm_, dir_ / "smooth.tif", "GTiff");
  }
  const std::string grid_ = " --lab 46.5 7.5 --altitude 480 --density 2.65 --zenith-step 5 --azimuth-step 15";
  fs::path dir_;
  Dem utm_;
};

TEST_F(Formats, GeoTiffEsriGridAndSrtmTileGiveTheSameMap) {
  // The ESRI ASCII grid in longitude and latitude, without its .prj.
  const Dem asc = make_dem("EPSG:4326", 7.5, 46.5, 0.0005, 601, 601, [](double lon, double lat, double, double) {
    return smooth(lon, lat);
  });
  write_dem(asc, dir_ / "smooth.asc", "AAIGrid", false);
  ASSERT_FALSE(fs::exists(dir_ / "smooth.prj"));
  // The SRTM tile N46E007: 1201 x 1201 nodes of 3 arc-seconds, heights
  // rounded to metres.
  const Dem hgt = make_dem("EPSG:4326", 7.5, 46.5, 1.0 / 1200, 1201, 1201, [](double lon, double lat, double, double) {
    return smooth(lon, lat);
  });
  write_dem(hgt, dir_ / "N46E007.hgt", "SRTMHGT");
  ASSERT_EQ(overburden(dir_, "smooth.tif" + grid_ + " --output tif.map").status, 0);
  const Result a = overburden(dir_, "smooth.asc --crs EPSG:4326" + grid_ + " --output asc.map");
  ASSERT_EQ(a.status, 0) << a.err;
  const Result h = overburden(dir_, "N46E007.hgt" + grid_ + " --output hgt.map");
  ASSERT_EQ(h.status, 0) << h.err;
  const Map tif = read_map(dir_ / "tif.map"), esri = read_map(dir_ / "asc.map"), srtm = read_map(dir_ / "hgt.map");
  ASSERT_EQ(tif.t.size(), 18u * 24u);
  ASSERT_EQ(esri.t.size(), tif.t.size());
  ASSERT_EQ(srtm.t.size(), tif.t.size());
  for (const auto& [key, t] : tif.t) {
    const double z = key.first / 1000.0;
    const double tolerance = std::max(0.005 * t, 2.0);
    EXPECT_NEAR(esri.t.at(key), t, tolerance) << "asc, zenith " << z << " azimuth " << key.second / 1000.0;
    EXPECT_NEAR(srtm.t.at(key), t, tolerance + 0.5 * 2.65 / std::cos(z * k_deg))
        << "hgt, zenith " << z << " azimuth " << key.second / 1000.0;
  }
  EXPECT_GT(tif.at(0, 0), 1000.0 * 2.65);  // under the summit
}

TEST_F(Formats, FilesOfOneModelAltitudeOrDepthAndThreadsGiveTheSameMap) {
  // The model cut into its western and eastern parts (sharing a column).
  Dem west = utm_, east = utm_;
  west.nx = 241;
  east.nx = 241;
  east.x0 = utm_.x0 + 240 * utm_.dx;
  west.z.clear();
  east.z.clear();
  for (int j = 0; j < utm_.ny; ++j) {
    for (int i = 0; i < 241; ++i) {
      west.z.push_back(utm_.at(i, j));
      east.z.push_back(utm_.at(240 + i, j));
    }
  }
  write_dem(west, dir_ / "west.tif", "GTiff");
  write_dem(east, dir_ / "east.tif", "GTiff");
  ASSERT_EQ(overburden(dir_, "smooth.tif" + grid_ + " --threads 1 --output whole.map").status, 0);
  const Result parts = overburden(dir_, "east.tif west.tif" + grid_ + " --threads 3 --output parts.map");
  ASSERT_EQ(parts.status, 0) << parts.err;
  auto rows = [](const fs::path& p) {
    const std::string text = slurp(p);
    return text.substr(text.find("\nzenith_deg"));
  };
  EXPECT_EQ(rows(dir_ / "parts.map"), rows(dir_ / "whole.map"));
  // The same map on 1 and 7 threads, byte for byte.
  ASSERT_EQ(overburden(dir_, "smooth.tif" + grid_ + " --threads 7 --output seven.map").status, 0);
  EXPECT_EQ(slurp(dir_ / "seven.map"), slurp(dir_ / "whole.map"));
  // The laboratory 520 m below the surface, on a node: --depth 520 and the
  // altitude of the node less 520 m.
  const auto [lx, ly] = Lonlat(k_utm).geo(utm_.x0 + 250 * utm_.dx, utm_.y0 - 230 * utm_.dy);
  char lab[128];
  std::snprintf(lab, sizeof lab, " --lab %.12f %.12f --density 2.65 --zenith-step 5 --azimuth-step 15", ly, lx);
  const double surface = utm_.at(250, 230);
  ASSERT_EQ(overburden(dir_, "smooth.tif" + std::string(lab) + " --depth 520 --output depth.map").status, 0);
  ASSERT_EQ(overburden(dir_, "smooth.tif" + std::string(lab) + " --altitude " + std::to_string(surface - 520.0) +
                                 " --output altitude.map")
                .status,
            0);
  const Map by_depth = read_map(dir_ / "depth.map"), by_altitude = read_map(dir_ / "altitude.map");
  ASSERT_EQ(by_depth.t.size(), by_altitude.t.size());
  for (const auto& [key, t] : by_depth.t) EXPECT_NEAR(by_altitude.t.at(key), t, 2e-3);
  EXPECT_NEAR(by_depth.at(0, 0), 520.0 * 2.65, 1e-3);
}

}  // namespace
}  // namespace lodex::test
