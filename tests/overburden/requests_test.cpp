// lodex_overburden's requests at their limits: grids too fine to hold and
// models too large, checked before anything is allocated; densities and caps
// outside physical ranges; and the stops: signals, a file-size limit, a
// killed run's temporary file.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "overburden_support.hpp"

namespace lodex::test {
namespace {

const std::string k_lab = " --lab 46.5 7.0 --altitude 1000";

class Requests : public UtmSite {
 protected:
  void SetUp() override {
    UtmSite::SetUp();
    // A plateau at 2000 m, 40 km across with 100 m cells.
    write_dem(make_dem(k_utm, cx_, cy_, 100.0, 401, 401, [](double, double, double, double) { return 2000.0; }),
              dir_ / "plateau.tif", "GTiff");
  }
  // A GeoTIFF of nx x ny nodes whose tiles are never written (a few bytes on
  // the disk), its corner node at (x0, y0).
  void sparse(const std::string& name, int nx, int ny, double x0, double y0) const {
    GDALAllRegister();
    const char* const options[] = {"SPARSE_OK=TRUE", "TILED=YES", nullptr};
    GDALDriver* drv = GetGDALDriverManager()->GetDriverByName("GTiff");
    std::unique_ptr<GDALDataset> ds(
        drv->Create((dir_ / name).c_str(), nx, ny, 1, GDT_Float32, const_cast<char**>(options)));
    ASSERT_NE(ds, nullptr);
    double gt[6] = {x0 - 50.0, 100.0, 0.0, y0 + 50.0, 0.0, -100.0};
    ds->SetGeoTransform(gt);
    const OGRSpatialReference s = srs_of(k_utm);
    ds->SetSpatialRef(&s);
  }
  Result run(const std::string& limits, const std::string& args) const {
    return run_in(dir_, limits + "'" + LODEX_OVERBURDEN_EXE + "' " + args);
  }
};

// What no map may be: each refused at once with its reason, and nothing
// written.  Under a memory limit (where the build allows one) a request
// that would take memory before its refusal shows it.
TEST_F(Requests, LimitsAreCheckedBeforeAnythingIsAllocated) {
  sparse("huge.tif", 20001, 20001, cx_ - 1e6, cy_ + 1e6);
  sparse("tile_a.tif", 2, 2, cx_, cy_);
  sparse("tile_b.tif", 2, 2, cx_ + 3e6, cy_ - 3e6);
  sparse("big.tif", 14143, 14143, cx_ - 7e5, cy_ + 7e5);
  struct Case {
    const char* limits;
    std::string args;
    int status;
    std::string said;
  };
  const std::string grid_refusal = "has more directions than a slant-depth map may hold (16,777,216)";
  const Case cases[] = {
      {"ulimit -v 2000000;", "plateau.tif --density 2.65 --azimuth-step 1e-9", 2, grid_refusal},
      {"ulimit -v 2000000;", "plateau.tif --density 2.65 --zenith-step 1e-7", 2, grid_refusal},
      {"ulimit -v 2000000;", "plateau.tif --density 2.65 --zenith-step 1e-3 --azimuth-step 1e-5", 2, grid_refusal},
      {"", "huge.tif --density 2.65", 1,
       "huge.tif: the model has 20001 x 20001 nodes, which take 3.2 GB of heights (4.8 GB with NODATA), beyond the "
       "limit of 400000000 nodes (3.2 GB, 4.8 GB with NODATA)"},
      {"", "tile_a.tif tile_b.tif --density 2.65", 1, "the model has 30002 x 30002 nodes, which take 7.2 GB"},
      {"ulimit -v 1000000;", "big.tif --density 2.65", 1, "lodex_overburden: out of memory"},
      {"", "plateau.tif --density 1e300", 2, "--density 1e+300 is outside the densities of rock, ice and water (0.1 to 25 g/cm3)"},
      {"", "plateau.tif --density 0.05", 2, "--density 0.05 is outside"},
      {"", "plateau.tif --density 25.5", 2, "--density 25.5 is outside"},
      {"", "plateau.tif --density 2.65 --max-thickness 1e100", 2, "--max-thickness 1e+100 is beyond 1000000 m.w.e."},
      {"", "plateau.tif --density 1e300 --max-thickness 1e100", 2, "--density 1e+300 is outside"},
      {"", "plateau.tif --density 2.65 --nodata-height inf", 2, "--nodata-height inf is not a height"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.limits) + c.args);
    if (*c.limits != '\0' && k_address_sanitizer) continue;
    std::ofstream(dir_ / "site.map") << "earlier map\n";
    const Result r = run(c.limits, c.args + k_lab + " --output site.map");
    EXPECT_EQ(r.status, c.status) << r.err;
    EXPECT_NE(r.err.find(c.said), std::string::npos) << r.err;
    EXPECT_EQ(slurp(dir_ / "site.map"), "earlier map\n");
    EXPECT_EQ(names_in(dir_), (std::vector<std::string>{"big.tif", "huge.tif", "plateau.tif", "site.map",
                                                         "stderr.txt", "stdout.txt", "tile_a.tif", "tile_b.tif"}));
  }
}

// At the ends of the ranges every line of the map is whole: three numbers
// and its newline, one line a direction.
TEST_F(Requests, MapsAtTheEndsOfTheRangesAreWhole) {
  for (const std::string& args : {std::string("--density 25 --max-thickness 1e6"), std::string("--density 0.1 --max-thickness 1")}) {
    SCOPED_TRACE(args);
    const Result r = run("", "plateau.tif" + k_lab + " " + args + " --azimuth-step 10 --output site.map");
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string text = slurp(dir_ / "site.map");
    ASSERT_FALSE(text.empty());
    EXPECT_EQ(text.back(), '\n');
    std::istringstream in(text);
    std::string line;
    int rows = 0;
    bool header = true;
    while (std::getline(in, line)) {
      if (line[0] == '#') continue;
      if (header) {
        EXPECT_EQ(line, "zenith_deg azimuth_deg thickness_mwe");
        header = false;
        continue;
      }
      std::istringstream f(line);
      double z = -1, a = -1, t = -1;
      std::string rest;
      EXPECT_TRUE(f >> z >> a >> t) << line;
      EXPECT_FALSE(f >> rest) << line;
      ++rows;
    }
    EXPECT_EQ(rows, 88 * 36);
  }
}

// A stop signal, where the map is traced or once it is written under its
// temporary name: the temporary is removed, an earlier map kept, status 128
// + the signal.  A file-size limit is a failed write.
TEST_F(Requests, SignalsAndAFileSizeLimitLeaveTheEarlierMap) {
  struct Case {
    std::string limits;
    int status;
    std::string said;
  };
  const Case cases[] = {
      {"LODEX_SIGNAL_AT=overburden-trace", 143, "lodex_overburden: interrupted by SIGTERM; nothing written"},
      {"LODEX_SIGNAL_AT=overburden-written", 143, "lodex_overburden: interrupted by SIGTERM; nothing written"},
      {"LODEX_SIGNAL_AT=overburden-written:2", 130, "lodex_overburden: interrupted by SIGINT; nothing written"},
      {"LODEX_SIGNAL_AT=overburden-trace:1", 129, "interrupted by SIGHUP"},
      {"ulimit -f 100;", 1, "File too large; nothing written"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.limits);
    std::ofstream(dir_ / "site.map") << "earlier map\n";
    const Result r = run(c.limits + " ", "plateau.tif --density 2.65" + k_lab + " --output site.map");
    EXPECT_EQ(r.status, c.status) << r.err;
    EXPECT_NE(r.err.find(c.said), std::string::npos) << r.err;
    EXPECT_EQ(slurp(dir_ / "site.map"), "earlier map\n");
    EXPECT_EQ(names_in(dir_), (std::vector<std::string>{"plateau.tif", "site.map", "stderr.txt", "stdout.txt"}));
  }
}

// A run killed (SIGKILL) once its map is written leaves it under a hidden
// temporary name, which no reader takes for a map; the next run on the same
// map removes it.
TEST_F(Requests, KilledRunLeavesAHiddenTemporaryTheNextRunRemoves) {
  std::ofstream(dir_ / "site.map") << "earlier map\n";
  const Result killed = run("LODEX_SIGNAL_AT=overburden-written:9 ", "plateau.tif --density 2.65" + k_lab +
                                                                        " --output site.map");
  EXPECT_NE(killed.status, 0);
  EXPECT_EQ(slurp(dir_ / "site.map"), "earlier map\n");
  std::vector<std::string> left;
  for (const std::string& name : names_in(dir_)) {
    if (name != "plateau.tif" && name != "site.map" && name != "stderr.txt" && name != "stdout.txt") left.push_back(name);
  }
  ASSERT_FALSE(left.empty());
  for (const std::string& name : left) {
    EXPECT_EQ(name.rfind(".site.map.", 0), 0u) << name;
    EXPECT_TRUE(name.size() > 5 && (name.substr(name.size() - 5) == ".part" || name.substr(name.size() - 5) == ".lock"))
        << name;
  }
  const Result next = run("", "plateau.tif --density 2.65" + k_lab + " --output site.map");
  ASSERT_EQ(next.status, 0) << next.err;
  EXPECT_EQ(names_in(dir_), (std::vector<std::string>{"plateau.tif", "site.map", "stderr.txt", "stdout.txt"}));
  EXPECT_NEAR(read_map(dir_ / "site.map").at(0, 0), 2650.0, 0.01);
}

}  // namespace
}  // namespace lodex::test
