// lodex_overburden at the edges of a model and of the Earth's coordinates:
// a laboratory on a model's edge, models across the antimeridian (which must
// map as their twins at other longitudes do), and a model round the South
// Pole.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <string>
#include <tuple>
#include <vector>

#include "overburden_support.hpp"

namespace lodex::test {
namespace {

std::string lab_args(double lat, double lon) {
  char b[96];
  std::snprintf(b, sizeof b, "--lab %.12g %.12g", lat, lon);
  return b;
}

// The number after `label` in text (NaN when absent).
double number_after(const std::string& text, const std::string& label) {
  const auto p = text.find(label);
  return p == std::string::npos ? NAN : std::strtod(text.c_str() + p + label.size(), nullptr);
}

// A plateau at 2000 m on latitude and longitude, 9.0 to 9.25 E and 46.5 to
// 46.75 N (node centres), under a laboratory 1 km below: on each edge and
// corner the vertical holds the plateau's depth, and a line that leaves the
// model underground is refused.
TEST(Edges, LaboratoryOnAnEdgeIsInside) {
  const fs::path dir = test_folder("overburden_");
  const Dem dem =
      make_dem("EPSG:4326", 9.125, 46.625, 0.0025, 101, 101, [](double, double, double, double) { return 2000.0; });
  write_dem(dem, dir / "plateau.tif", "GTiff");
  struct Case {
    const char* name;
    double lat, lon;
  };
  const Case cases[] = {{"west edge", 46.625, 9.0},    {"east edge", 46.625, 9.25}, {"south edge", 46.5, 9.125},
                        {"north edge", 46.75, 9.125},  {"south-east corner", 46.5, 9.25},
                        {"north-west corner", 46.75, 9.0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string args = "plateau.tif " + lab_args(c.lat, c.lon) + " --altitude 1000 --density 1";
    const Result r = overburden(dir, args + " --lowest-cos 1 --azimuth-step 90 --output edge.map");
    ASSERT_EQ(r.status, 0) << r.err;
    const Map m = read_map(dir / "edge.map");
    for (int a = 0; a < 360; a += 90) EXPECT_NEAR(m.at(0, a), 1000.0, 1e-3) << "azimuth " << a;
    // Down to 30 degrees some lines leave the model through its edge at once.
    const Result off = overburden(dir, args + " --lowest-cos 0.85 --zenith-step 10 --output off.map");
    EXPECT_EQ(off.status, 1) << off.err;
    EXPECT_NE(off.err.find("leave the model below its surface"), std::string::npos) << off.err;
    EXPECT_FALSE(fs::exists(dir / "off.map"));
  }
}

// A laboratory just outside a model is refused with its coordinates and the
// model's to enough digits to show that it is outside.
TEST(Edges, LaboratoryJustOutsideIsRefusedWithDigitsThatShowIt) {
  const fs::path dir = test_folder("overburden_");
  write_dem(make_dem("EPSG:4326", 9.125, 46.625, 0.0025, 101, 101, [](double, double, double, double) { return 2000.0; }),
            dir / "geographic.tif", "GTiff");
  const auto [cx, cy] = Lonlat("EPSG:32632").model(7.0, 46.5);
  const Dem utm = make_dem("EPSG:32632", cx, cy, 50.0, 81, 81, [](double, double, double, double) { return 2000.0; });
  write_dem(utm, dir / "utm.tif", "GTiff");
  const double east = utm.x0 + 80 * 50.0;  // the easternmost nodes
  const auto [lon_out, lat_out] = Lonlat("EPSG:32632").geo(east + 0.4, cy);
  struct Case {
    const char* name;
    std::string file;
    double lat, lon;
    double x, x_end;  // the laboratory's x and the model's last node's, in the model's system
    double digit;     // what the digits must resolve
  };
  const Case cases[] = {
      {"latitude and longitude", "geographic.tif", 46.625, 9.2501, 9.2501, 9.25, 1e-6},
      {"UTM", "utm.tif", lat_out, lon_out, east + 0.4, east, 1e-3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Result r = overburden(dir, c.file + " " + lab_args(c.lat, c.lon) + " --altitude 1000 --density 1 --output o.map");
    ASSERT_EQ(r.status, 1) << r.err;
    ASSERT_NE(r.err.find("lies outside the model"), std::string::npos) << r.err;
    EXPECT_NEAR(number_after(r.err, " (x "), c.x, c.digit) << r.err;
    EXPECT_NEAR(number_after(r.err.substr(r.err.find("spans x ")), " to "), c.x_end, c.digit) << r.err;
  }
}

// Models across the antimeridian against their twins: the same terrain in
// the same coordinates relative to the laboratory, at a longitude far from
// it (a geographic model shifted by whole degrees, a UTM model in the zone
// whose central meridian lies as far from its laboratory).  The maps agree,
// and so do the tables of the transformations, which span the models' own
// few degrees of longitude.
TEST(Edges, ModelsAcrossTheAntimeridianMapAsTheirTwins) {
  const fs::path dir = test_folder("overburden_");
  struct Case {
    const char* name;
    std::string crs, twin_crs;
    double lon, lat;            // the model's centre
    double twin_lon;            // the twin's (geographic twins only; UTM twins share the coordinates)
    double lab_lon, twin_lab_lon;
    double half;                // half the model's width, in its units
  };
  const Case cases[] = {
      {"longitudes above 180", "EPSG:4326", "EPSG:4326", 180.0, 65.0, 8.0, 179.95, 7.95, 0.2},
      {"longitudes below -180", "EPSG:4326", "EPSG:4326", -180.0, 65.0, 8.0, 179.99, 7.99, 0.2},
      {"UTM zone 60 at 65 N", "EPSG:32660", "EPSG:32632", 180.0, 65.0, 0.0, -179.98, 12.02, 10000.0},
      {"UTM zone 1 at the equator", "EPSG:32601", "EPSG:32631", 180.0, 0.5, 0.0, 179.99, -0.01, 10000.0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const bool geographic = c.crs == "EPSG:4326";
    double cx = c.lon, cy = c.lat;
    if (!geographic) std::tie(cx, cy) = Lonlat(c.crs).model(c.lon, c.lat);
    const double cell = c.half / 100.0;
    // A slope rising east with a hill north-east of the laboratory.
    auto terrain = [&](double x0, double y0) {
      return [=](double x, double y, double, double) {
        const double du = (x - x0) / c.half, dv = (y - y0) / c.half;
        return 2000.0 + 200.0 * du + 300.0 * std::exp(-(std::pow(du - 0.2, 2) + std::pow(dv - 0.1, 2)) / 0.05);
      };
    };
    write_dem(make_dem(c.crs, cx, cy, cell, 201, 201, terrain(cx, cy)), dir / "across.tif", "GTiff");
    const double tx = geographic ? c.twin_lon : cx;
    write_dem(make_dem(c.twin_crs, tx, cy, cell, 201, 201, terrain(tx, cy)), dir / "twin.tif", "GTiff");
    const std::string grid = " --altitude 1000 --density 2 --lowest-cos 0.3 --zenith-step 5 --azimuth-step 15";
    const Result r = overburden(dir, "across.tif " + lab_args(c.lat, c.lab_lon) + grid + " --output across.map");
    ASSERT_EQ(r.status, 0) << r.err;
    const Result t = overburden(dir, "twin.tif " + lab_args(c.lat, c.twin_lab_lon) + grid + " --output twin.map");
    ASSERT_EQ(t.status, 0) << t.err;
    const Map m = read_map(dir / "across.map"), w = read_map(dir / "twin.map");
    ASSERT_EQ(m.t.size(), w.t.size());
    EXPECT_GT(m.at(0, 0), 1500.0);
    for (const auto& [key, thickness] : w.t) {
      ASSERT_TRUE(m.t.count(key)) << key.first << " " << key.second;
      EXPECT_NEAR(m.t.at(key), thickness, 0.01) << "zenith " << key.first / 1000.0 << " azimuth " << key.second / 1000.0;
    }
    auto table = [](const std::string& out) {
      const auto p = out.find("table of the transformation: ");
      return p == std::string::npos ? std::string() : out.substr(p, out.find(',', p) - p);
    };
    EXPECT_FALSE(table(r.out).empty()) << r.out;
    EXPECT_EQ(table(r.out), table(t.out));
  }
}

// Models 30 km across round the poles in polar stereographic systems
// (EPSG:3031 south, EPSG:3995 north), a plane rising 0.1 m in 10 m along the
// system's x, over laboratories at the poles and near them, against lines
// traced independently.  At a pole the frame is that of the meridian given.
TEST(Edges, SitesRoundThePoles) {
  const fs::path dir = test_folder("overburden_");
  auto plane = [](double x, double) { return 2800.0 + 0.01 * x; };
  struct Case {
    std::string crs;
    double lat, lon;
  };
  const Case cases[] = {{"EPSG:3031", -90.0, 0.0},  {"EPSG:3031", -90.0, 90.0}, {"EPSG:3031", -89.99, 45.0},
                        {"EPSG:3031", -89.95, 0.0}, {"EPSG:3995", 90.0, 0.0},   {"EPSG:3995", 89.97, -120.0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.crs + " " + lab_args(c.lat, c.lon));
    write_dem(make_dem(c.crs, 0.0, 0.0, 100.0, 301, 301, [&](double x, double y, double, double) { return plane(x, y); }),
              dir / "pole.tif", "GTiff");
    const Reference ref(c.crs);
    const Result r = overburden(dir, "pole.tif " + lab_args(c.lat, c.lon) +
                                         " --altitude 1000 --density 1 --lowest-cos 0.3 --zenith-step 10 "
                                         "--azimuth-step 45 --output pole.map");
    ASSERT_EQ(r.status, 0) << r.err;
    const Map m = read_map(dir / "pole.map");
    for (int z = 0; z <= 70; z += 10) {
      for (int a = 0; a < 360; a += 45) {
        const double rock = ref.thickness(c.lon, c.lat, 1000.0, z, 270.0 - a, plane, 6500.0, 5.0);
        EXPECT_NEAR(m.at(z, a), rock, 0.2) << "zenith " << z << " azimuth " << a;
      }
    }
  }
}

}  // namespace
}  // namespace lodex::test
