// Nothing that arrives lies outside the reach of the draw under a map: runs
// of the plain draw (SAMPLING 0) over a table of maps, each arriving muon's
// surface energy and direction taken from the run itself, and the density
// the importance-sampled draw would build for that map positive at every
// one of them.
#include <gtest/gtest.h>

#include <stdlib.h>  // mkdtemp

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <system_error>
#include <vector>

#include "common/parameters.hpp"
#include "run/lodex_cosmic.hpp"
#include "run/surface_sampling.hpp"
#include "source/map_sampling.hpp"
#include "source/muon_cosmic_flux_surface.hpp"
#include "tablegen/material.hpp"
#include "tablegen/table_io.hpp"
#include "tablegen/tables.hpp"
#include "transport/slant_map.hpp"

namespace {

namespace fs = std::filesystem;

struct Arrival {
  double emu0, costh0, phi0;
};
std::vector<Arrival> arrivals;
void keep(double emu0, double costh0, double phi0) { arrivals.push_back({emu0, costh0, phi0}); }

// A map on 1-degree zenith steps (down to cos 0.05) and 5-degree azimuths
// from thickness(cos, azimuth in degrees) in m.w.e.
std::string map_text(const std::function<double(double, double)>& thickness) {
  std::string text = "cos_zenith azimuth_deg thickness_mwe\n";
  char line[128];
  for (int z = 0; z <= 87; ++z) {
    const double c = z == 0 ? 1.0 : std::cos(z * 3.14159265358979323846 / 180.0);
    for (int a = 0; a < 360; a += 5) {
      std::snprintf(line, sizeof line, "%.17g %d %.17g\n", c, a, thickness(c, a));
      text += line;
    }
  }
  return text;
}

class MapReach : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    std::string pattern = (fs::temp_directory_path() / "lodex-reach-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
    lodex::tablegen::GenerateOptions opt;
    opt.threads = 2;
    lodex::tablegen::write_tables(lodex::tablegen::generate_tables(lodex::tablegen::standard_rock(), opt), dir_);
    home_ = fs::current_path();
    fs::current_path(dir_);
  }
  static void TearDownTestSuite() {
    fs::current_path(home_);
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }
  static inline fs::path dir_, home_;
};

TEST_F(MapReach, EveryArrivingMuonIsInsideTheDensityOfTheDrawUnderItsMap) {
  struct Case {
    const char* name;
    std::function<double(double, double)> thickness;
  };
  const Case cases[] = {
      {"flat map", [](double c, double) { return 1000.0 / c; }},
      {"one thin direction among thick ones",
       [](double c, double a) { return (a == 200 && c < 0.35 ? 250.0 : 2000.0) / c; }},
      // The cap of lodex_overburden: lines stopped at 25,000 m.w.e.
      {"directions at the cap",
       [](double c, double a) { return a >= 90 && a <= 150 && c < 0.5 ? 25000.0 : 900.0 / c; }},
      {"thinnest direction at the horizon", [](double, double) { return 1500.0; }},
  };
  lodex::observe_arrivals(keep);
  struct Off {
    ~Off() { lodex::observe_arrivals(nullptr); }
  } off;
  int index = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string map = "site" + std::to_string(index) + ".map";
    const std::string output = "run" + std::to_string(index) + ".hbook";
    ++index;
    std::ofstream(map) << map_text(c.thickness);
    std::ofstream("lodex.cmd") << "N_Z 11\nN_A 22\nN_RHO 2.65\nN_LAMBDA 26.54\nMODEL 0\nCS_A 1\nCS_GAMMA 2.7\n"
                                  "CS_RC 0\nSAMPLING 0\nVERTICAL 0\nEVENTS 30000\nISEED "
                               << 600 + index << "\nMS_SEED " << 7000 + index << "\nOUTPUT " << output
                               << "\nSLANT_MAP " << map << "\n";
    arrivals.clear();
    ::testing::internal::CaptureStdout();
    lodex::reset_cosmic_flux_surface();
    const int status = lodex::lodex_cosmic();
    ::testing::internal::GetCapturedStdout();
    ASSERT_EQ(status, 0);
    ASSERT_GT(arrivals.size(), 1000u);

    // The density SAMPLING 1 builds for this map and spectrum.
    const lodex::SlantMap m = lodex::read_slant_map(map);
    auto s = std::make_unique<lodex::MapSampling>();
    lodex::build_surface_map_sampling(*s, lodex::cs_params, m);
    double closest = 1e300;  // least margin (decades) of a muon's energy above the zero of its cell
    for (const Arrival& a : arrivals) {
      const double lemu = std::log10(a.emu0);
      ASSERT_GT(lodex::map_density(*s, lemu, a.costh0, a.phi0), 0.0)
          << "E " << a.emu0 << " cos " << a.costh0 << " phi " << a.phi0 << " h " << m.vertical_depth(a.costh0, a.phi0);
      int i = 0;
      while (lodex::map_density(*s, s->lemu_low + (i + 0.5) * s->dlemu, a.costh0, a.phi0) == 0.0) ++i;
      closest = std::min(closest, lemu - (s->lemu_low + i * s->dlemu));
    }
    std::printf("%s: %zu arrivals, each inside the density, the closest %.3f decades above its cell's zero\n",
                c.name, arrivals.size(), closest);
  }
}

}  // namespace
