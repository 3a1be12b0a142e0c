// What lodex_overburden makes of its files: an --output that is a file of
// the model, links, the band's scale, offset and unit, files that overlap,
// and NODATA bounded by the heights around it.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "overburden_support.hpp"

namespace lodex::test {
namespace {

const std::string k_lab = " --lab 46.5 7.0 --altitude 1000 --density 2.65";

class Inputs : public UtmSite {
 protected:
  // A plateau at `height` m, 4 km across with 50 m cells, over the laboratory.
  Dem plateau(double height, int nx = 81, double shift = 0.0) const {
    return make_dem(k_utm, cx_ + shift, cy_, 50.0, nx, 81, [height](double, double, double, double) { return height; });
  }
  // Its vertical, the map being made with zenith 0 only.
  Result vertical(const std::string& files, double& thickness) {
    const Result r = overburden(dir_, files + k_lab + " --lowest-cos 1 --azimuth-step 90 --output v.map");
    thickness = r.status == 0 ? read_map(dir_ / "v.map").at(0, 0) : NAN;
    return r;
  }
};

TEST_F(Inputs, OutputThatIsAFileOfTheModelIsRefusedAndLinksAreFollowed) {
  write_dem(plateau(2000.0), dir_ / "victim.tif", "GTiff");
  write_dem(plateau(2000.0), dir_ / "grid.asc", "AAIGrid");  // with grid.prj beside it
  fs::create_hard_link(dir_ / "victim.tif", dir_ / "hard.map");
  fs::create_symlink("victim.tif", dir_ / "link.map");
  const std::string before = slurp(dir_ / "victim.tif"), prj = slurp(dir_ / "grid.prj");
  struct Case {
    std::string files, output, named;
  };
  const Case refused[] = {
      {"victim.tif", "victim.tif", "victim.tif"},  {"victim.tif", "./victim.tif", "victim.tif"},
      {"victim.tif", "hard.map", "victim.tif"},    {"victim.tif", "link.map", "victim.tif"},
      {"grid.asc", "grid.prj", "grid.prj"},        {"grid.asc", "grid.asc", "grid.asc"},
  };
  for (const Case& c : refused) {
    SCOPED_TRACE(c.files + " --output " + c.output);
    const Result r = overburden(dir_, c.files + k_lab + " --lowest-cos 1 --output " + c.output);
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_NE(r.err.find("--output " + c.output + " is "), std::string::npos) << r.err;
    EXPECT_NE(r.err.find(c.named + ", a file of the elevation model"), std::string::npos) << r.err;
    EXPECT_EQ(slurp(dir_ / "victim.tif"), before);
    EXPECT_EQ(slurp(dir_ / "grid.prj"), prj);
  }
  // A link to another file, existing or not yet: the file it points to gets
  // the map, the link stays.
  fs::create_directories(dir_ / "maps");
  std::ofstream(dir_ / "maps" / "old.map") << "earlier map\n";
  fs::create_symlink("maps/old.map", dir_ / "site.map");
  fs::create_symlink("maps/new.map", dir_ / "fresh.map");
  for (const char* link : {"site.map", "fresh.map"}) {
    SCOPED_TRACE(link);
    const Result r = overburden(dir_, "victim.tif" + k_lab + " --lowest-cos 1 --output " + link);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(fs::is_symlink(dir_ / link));
    const Map m = read_map(dir_ / link);
    EXPECT_NEAR(m.at(0, 0), 2650.0, 0.01);
  }
  EXPECT_EQ(names_in(dir_ / "maps"), (std::vector<std::string>{"new.map", "old.map"}));
}

// Heights are raw x scale + offset, in metres; feet are converted, a band
// without a unit is taken as metres and said, a unit that is no length is
// refused by name.  Every case stores a plateau 1000 m above the laboratory.
TEST_F(Inputs, BandScaleOffsetAndUnit) {
  struct Case {
    const char* name;
    Band band;
    double per_metre;  // stored units per metre
    int status;
    std::string said;  // on standard output (status 0) or error
  };
  const double us_foot = 1200.0 / 3937.0;
  const Case cases[] = {
      {"Int16 with scale 0.1", {GDT_Int16, 0.1, 0.0, "m"}, 1.0, 0, ""},
      {"Float32 with scale 2 and offset 1000", {GDT_Float32, 2.0, 1000.0, "metre"}, 1.0, 0, ""},
      {"UInt16 with offset -500", {GDT_UInt16, 1.0, -500.0, "Meters"}, 1.0, 0, ""},
      {"unit M", {GDT_Float64, 1.0, 0.0, "M"}, 1.0, 0, ""},
      {"no unit", {GDT_Float64, 1.0, 0.0, ""}, 1.0, 0, "its band names no unit; its heights are taken as metres"},
      {"feet", {GDT_Float64, 1.0, 0.0, "ft"}, 1.0 / 0.3048, 0, "its heights are in 'ft', converted to metres"},
      {"US survey feet, Int32 with scale 0.01", {GDT_Int32, 0.01, 0.0, "US survey foot"}, 1.0 / us_foot, 0,
       "its heights are in 'US survey foot', converted to metres"},
      {"a unit that is no length", {GDT_Float64, 1.0, 0.0, "furlong"}, 1.0, 1,
       "plateau.tif: its heights are in 'furlong', which is no length"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Dem d = plateau(2000.0);
    for (double& z : d.z) z *= c.per_metre;
    write_dem(d, dir_ / "plateau.tif", "GTiff", true, c.band);
    double t = NAN;
    const Result r = vertical("plateau.tif", t);
    ASSERT_EQ(r.status, c.status) << r.err;
    if (c.status == 0) {
      EXPECT_NEAR(t, 2650.0, 0.03);  // 1000 m of rock, to the rounding of the stored feet
      if (c.said.empty()) {
        EXPECT_EQ(r.out.find("note:"), std::string::npos) << r.out;
      } else {
        EXPECT_NE(r.out.find("note: elevation model plateau.tif: " + c.said), std::string::npos) << r.out;
      }
    } else {
      EXPECT_NE(r.err.find(c.said), std::string::npos) << r.err;
    }
  }
}

// Files of one model that overlap are one model where they agree, to the
// rounding of their formats; where they disagree the model is refused,
// naming both files and a node, whatever their order.  A file given twice
// is refused.
TEST_F(Inputs, OverlappingFiles) {
  auto tilted = [this](double x, double, double, double) { return 2000.0 + 0.013 * (x - cx_); };
  write_dem(plateau(2000.0), dir_ / "a.tif", "GTiff");
  write_dem(plateau(3000.0), dir_ / "b.tif", "GTiff");
  write_dem(plateau(2000.0), dir_ / "copy.tif", "GTiff");
  write_dem(plateau(2000.0, 41, 1000.0), dir_ / "east_half.tif", "GTiff");  // its west half lies on a.tif's east
  const Dem slope = make_dem(k_utm, cx_, cy_, 50.0, 81, 81, tilted);
  write_dem(slope, dir_ / "slope.tif", "GTiff");
  write_dem(slope, dir_ / "slope16.tif", "GTiff", true, Band{GDT_Int16, 1.0, 0.0, "m"});  // rounded to the metre
  fs::create_hard_link(dir_ / "a.tif", dir_ / "a_again.tif");
  struct Case {
    std::string files;
    int status;
    double vertical;                  // status 0
    std::vector<std::string> named;  // status 1
  };
  const Case cases[] = {
      {"a.tif b.tif", 1, 0, {"elevation model b.tif: its node at x ", "holds 3000 m where a.tif holds 2000 m"}},
      {"b.tif a.tif", 1, 0, {"elevation model a.tif: its node at x ", "holds 2000 m where b.tif holds 3000 m"}},
      {"a.tif copy.tif", 0, 2650.0, {}},
      {"a.tif east_half.tif", 0, 2650.0, {}},
      {"slope.tif slope16.tif", 0, 2650.0, {}},
      {"slope16.tif slope.tif", 0, 2650.0, {}},
      {"a.tif a.tif", 1, 0, {"elevation model a.tif: is the same file as a.tif, given twice"}},
      {"a.tif ./a.tif", 1, 0, {"elevation model ./a.tif: is the same file as a.tif, given twice"}},
      {"a.tif a_again.tif", 1, 0, {"elevation model a_again.tif: is the same file as a.tif"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.files);
    double t = NAN;
    const Result r = vertical(c.files, t);
    ASSERT_EQ(r.status, c.status) << r.err;
    if (c.status == 0) {
      EXPECT_NEAR(t, c.vertical, 1.5) << r.out;
    }
    for (const std::string& e : c.named) EXPECT_NE(r.err.find(e), std::string::npos) << e << "\n" << r.err;
  }
}

// NODATA (a sea east of the laboratory) bounds the surface by the heights
// around it: a line passing above the highest node bordering the sea is in
// the air there, even below the model's highest point (a hill 2.5 km west);
// one passing lower is refused, unless --nodata-height puts the sea lower.
TEST_F(Inputs, NodataIsRefusedOnlyBelowTheHeightsAroundIt) {
  // A plain at 100 m, 50 m cells, 8 km across; the sea beyond 1.5 km east of
  // the laboratory; a hill of 1400 m 2.5 km west; for the second model a
  // ridge of 1400 m along the sea's north shore, 2.5 km north.
  auto make = [&](bool ridge) {
    Dem d = make_dem(k_utm, cx_, cy_, 50.0, 161, 161, [&](double x, double y, double, double) {
      const double hill = 1300.0 * std::exp(-(std::pow(x - cx_ + 2500.0, 2) + std::pow(y - cy_, 2)) / (2 * 300.0 * 300.0));
      if (x >= cx_ + 1500.0 && y >= cy_ + 2500.0 && ridge) return 1400.0;
      if (x >= cx_ + 1500.0) return -9999.0;
      return 100.0 + hill;
    });
    d.has_nodata = true;
    return d;
  };
  write_dem(make(false), dir_ / "coast.tif", "GTiff");
  write_dem(make(true), dir_ / "ridge.tif", "GTiff");
  const std::string grid = " --density 1 --lowest-cos 0.17 --zenith-step 10 --azimuth-step 90 --output sea.map";
  struct Case {
    const char* name;
    std::string args;
    int status;
    std::string said;
  };
  const Case cases[] = {
      // Lines east reach the sea at 314 m and more at 80 degrees.
      {"above the coast", "coast.tif --lab 46.5 7.0 --altitude 50", 0, ""},
      {"below the ridge on the shore", "ridge.tif --lab 46.5 7.0 --altitude 50", 1,
       "passes there below 1400.0 m, the highest node around that NODATA"},
      {"above a sea given as 0 m", "ridge.tif --lab 46.5 7.0 --altitude 50 --nodata-height 0", 0, ""},
      // Lines east reach the coast underground.
      {"under the coast", "coast.tif --lab 46.5 7.0 --depth 600", 1, "passes there below 100.0 m"},
      {"under the coast, sea at 0 m", "coast.tif --lab 46.5 7.0 --depth 600 --nodata-height 0", 1,
       "passes there below 100.0 m, the highest of --nodata-height and the nodes beside it"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Result r = overburden(dir_, c.args + grid);
    ASSERT_EQ(r.status, c.status) << r.err;
    if (c.status == 0) {
      // Eastwards (muons moving west, azimuth 180) only the plain's 50 m.
      const Map m = read_map(dir_ / "sea.map");
      for (int z = 0; z <= 80; z += 10) EXPECT_NEAR(m.at(z, 180), 50.0 / std::cos(z * k_deg), 0.5) << z;
    } else {
      EXPECT_NE(r.err.find("crosses a NODATA node of the model"), std::string::npos) << r.err;
      EXPECT_NE(r.err.find(c.said), std::string::npos) << r.err;
    }
  }
}

}  // namespace
}  // namespace lodex::test
