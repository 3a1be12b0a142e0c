// lodex_overburden's refusals: each names what is wrong, writes nothing,
// leaves an earlier map as it was and exits 1 (2 for a usage error).
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "overburden_support.hpp"

namespace lodex::test {
namespace {

class Refusals : public UtmSite {
 protected:
  void SetUp() override {
    UtmSite::SetUp();
    const double cx = cx_, cy = cy_;
    // A hill over a plain at 1000 m, 4 km across with 50 m cells.
    hill_ = make_dem(k_utm, cx, cy, 50.0, 81, 81, [cx, cy](double x, double y, double, double) {
      return 1000.0 + 300.0 * std::exp(-(std::pow(x - cx, 2) + std::pow(y - cy, 2)) / (2 * 500.0 * 500.0));
    });
    write_dem(hill_, dir_ / "hill.tif", "GTiff");
  }
  Dem hill_;
};

TEST_F(Refusals, EachNamesTheFaultAndWritesNothing) {
  // Files for the cases: the hill in UTM zone 33 (another system), as an
  // ESRI grid without a system, on a datum PROJ cannot relate to WGS 84,
  // with a NODATA node where the lines go and one in a far corner.
  {
    Dem other = hill_;
    other.crs = "EPSG:32633";
    write_dem(other, dir_ / "zone33.tif", "GTiff");
    write_dem(hill_, dir_ / "bare.asc", "AAIGrid", false);
    Dem local = make_dem("EPSG:4326", 7.0, 46.5, 0.001, 41, 41, [](double, double, double, double) { return 1000.0; });
    local.crs = "+proj=longlat +ellps=intl +no_defs";
    write_dem(local, dir_ / "local.tif", "GTiff");
    Dem hole = hill_;
    hole.has_nodata = true;
    hole.at(44, 40) = hole.nodata;  // 200 m east of the laboratory
    write_dem(hole, dir_ / "hole.tif", "GTiff");
    std::ofstream(dir_ / "text.tif") << "not a raster\n";
  }
  const std::string lab = " --lab 46.5 7.0 --altitude 900 --density 2.65";
  struct Case {
    std::string name, args;
    int status;
    std::vector<std::string> expected;
  };
  const std::vector<Case> cases = {
      {"laboratory outside the model", "hill.tif --lab 46.6 7.0 --altitude 900 --density 2.65", 1,
       {"--lab 46.6 7", "lies outside the model, which spans x"}},
      {"no reference system", "bare.asc" + lab, 1, {"bare.asc: has no reference system; name it with --crs"}},
      {"files in two systems", "hill.tif zone33.tif" + lab, 1,
       {"zone33.tif: its reference system (WGS 84 / UTM zone 33N) differs from that of hill.tif"}},
      {"--crs against the file's", "hill.tif --crs EPSG:4326" + lab, 1,
       {"hill.tif: its reference system (WGS 84 / UTM zone 32N) contradicts --crs EPSG:4326"}},
      {"ballpark datum", "local.tif" + lab, 1, {"to WGS 84 but a ballpark one"}},
      {"NODATA on a line", "hole.tif" + lab, 1, {"crosses a NODATA node of the model, at x", "latitude 46.5"}},
      {"line off the model underground", "hill.tif --lab 46.5 7.0 --depth 600 --density 2.65", 1,
       {"directions (zenith ", "leave the model below its surface, where it ends", "extend the model"}},
      {"not a raster", "text.tif" + lab, 1, {"elevation model text.tif: GDAL cannot read it as a raster"}},
      {"missing file", "none.tif" + lab, 1, {"elevation model none.tif: GDAL cannot read it"}},
      {"density zero", "hill.tif --lab 46.5 7.0 --altitude 900 --density 0", 2,
       {"--density 0 is not a positive finite density"}},
      {"density negative", "hill.tif --lab 46.5 7.0 --altitude 900 --density -2.65", 2, {"--density -2.65 is not"}},
      {"density not finite", "hill.tif --lab 46.5 7.0 --altitude 900 --density inf", 2, {"--density inf is not"}},
      {"density not a number", "hill.tif --lab 46.5 7.0 --altitude 900 --density nan", 2, {"--density nan is not"}},
      {"azimuth step not dividing the turn", "hill.tif" + lab + " --azimuth-step 7", 2,
       {"--azimuth-step 7 does not divide 360 degrees"}},
      {"azimuth step zero", "hill.tif" + lab + " --azimuth-step 0", 2, {"--azimuth-step 0 does not divide"}},
      {"zenith step zero", "hill.tif" + lab + " --zenith-step 0", 2, {"--zenith-step 0 is not in (0, 90)"}},
      {"zenith step beyond the horizon", "hill.tif" + lab + " --zenith-step 95", 2, {"--zenith-step 95 is not"}},
      {"lowest cosine zero", "hill.tif" + lab + " --lowest-cos 0", 2, {"--lowest-cos 0 is not in (0, 1]"}},
      {"altitude and depth", "hill.tif --lab 46.5 7.0 --altitude 900 --depth 10 --density 2", 2,
       {"exactly one of --altitude H and --depth D"}},
      {"no density", "hill.tif --lab 46.5 7.0 --altitude 900", 2, {"--density RHO is missing"}},
  };
  for (const Case& c : cases) {
    std::ofstream(dir_ / "site.map") << "earlier map\n";
    const Result r = overburden(dir_, c.args + " --output site.map");
    EXPECT_EQ(r.status, c.status) << c.name << "\n" << r.err;
    for (const std::string& e : c.expected) EXPECT_NE(r.err.find(e), std::string::npos) << c.name << ": " << e << "\n" << r.err;
    EXPECT_EQ(slurp(dir_ / "site.map"), "earlier map\n") << c.name;
    for (const auto& f : fs::directory_iterator(dir_)) {
      EXPECT_EQ(f.path().filename().string().find("site.map."), std::string::npos) << c.name << ": " << f.path();
    }
  }
  // The same files where no line needs them: NODATA in a corner that the
  // lines, up to 60 degrees, pass above the model's highest point,
  // the model's system given once more by --crs, the ESRI grid with --crs.
  Dem corner = hill_;
  corner.has_nodata = true;
  corner.at(0, 0) = corner.nodata;
  write_dem(corner, dir_ / "corner.tif", "GTiff");
  for (const std::string& ok : {"corner.tif --lowest-cos 0.5" + lab, "hill.tif --crs EPSG:32632" + lab, "bare.asc --crs EPSG:32632" + lab}) {
    const Result r = overburden(dir_, ok + " --output ok.map");
    EXPECT_EQ(r.status, 0) << ok << "\n" << r.err;
  }
}

}  // namespace
}  // namespace lodex::test
