// lodex_overburden DEM [DEM ...] --lab LAT LON (--altitude H | --depth D) --density RHO
//                  --output site.map [options]
//
// The slant-depth map of a laboratory from a digital elevation model (see
// overburden/overburden.hpp).  Exit status 0 on success, 1 when the model,
// the laboratory or a direction is refused (or memory runs out), 2 on a usage
// error, 128 + the signal when SIGINT, SIGTERM, SIGHUP or SIGXCPU stops it.
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <new>
#include <string>

#include "common/arguments.hpp"
#include "common/errors.hpp"
#include "common/stop_signals.hpp"
#include "common/version.hpp"
#include "overburden/overburden.hpp"

namespace {

constexpr const char* k_usage =
    "usage: lodex_overburden DEM [DEM ...] --lab LAT LON (--altitude H | --depth D) --density RHO\n"
    "                        --output site.map [--crs EPSG:N] [--x-bearing B] [--azimuth-step DEG]\n"
    "                        [--zenith-step DEG] [--lowest-cos C] [--max-thickness MWE]\n"
    "                        [--nodata-height H] [--threads N]\n";

constexpr const char* k_help =
    "Writes the slant-depth map (SLANT_MAP of lodex_cosmic) of a laboratory from a\n"
    "digital elevation model: the rock along a straight line to the sky in every\n"
    "direction of the grid, on the WGS 84 ellipsoid (the Earth's curvature is in).\n"
    "\n"
    "  DEM                  raster files GDAL reads (GeoTIFF, ESRI ASCII grid, SRTM\n"
    "                       .hgt, ...); heights are the band's values times its scale\n"
    "                       plus its offset, in metres or feet (a band without a unit\n"
    "                       is taken as metres); several files form one model, and\n"
    "                       where they overlap they must agree\n"
    "  --crs SYSTEM         reference system of files that carry none (EPSG:4326, ...)\n"
    "  --lab LAT LON        laboratory, degrees (WGS 84); at a pole (LAT -90 or 90) the\n"
    "                       frame is the one on the meridian LON just beside it: at\n"
    "                       the South Pole north points along that meridian, at the\n"
    "                       North Pole south does, and east is 90 degrees clockwise\n"
    "                       from north seen from above\n"
    "  --altitude H         its height, m, in the model's vertical datum\n"
    "  --depth D            or its depth, m below the model's surface there\n"
    "  --density RHO        rock density, g/cm3, 0.1 to 25 (thickness = length x density)\n"
    "  --output FILE        the map, written whole or not at all (through a symbolic\n"
    "                       link, to the file it points to); never a file of the model\n"
    "  --x-bearing B        compass bearing of the generator's +x (default 90: +x east,\n"
    "                       +y north)\n"
    "  --azimuth-step DEG   azimuths 0, DEG, ... (default 1; must divide 360)\n"
    "  --zenith-step DEG    zenith angles 0, DEG, ... (default 1)\n"
    "  --lowest-cos C       up to the last zenith angle not beyond acos(C) (default 0.05)\n"
    "  --max-thickness MWE  rock beyond which a line is not followed (default 25000, at\n"
    "                       most 1e6)\n"
    "  --nodata-height H    the highest the surface may be where the model has NODATA\n"
    "                       (e.g. 0 for the sea), m; by default the highest node around\n"
    "                       each region of NODATA.  A line passing below it there is\n"
    "                       refused, one passing above it is in the air\n"
    "  --threads N          threads (default: LODEX_JOBS, else all cores); the map is the\n"
    "                       same for any N\n"
    "  --help, --version\n"
    "\n"
    "The map's azimuth is that of the muon's motion, from +x towards +y: with the\n"
    "default frame a muon arriving from compass bearing beta has phi = (270 - beta)\n"
    "mod 360.  Heights are taken above the ellipsoid.  Longitudes are taken modulo\n"
    "360 degrees, so a model across the antimeridian serves as any other; a model\n"
    "may hold a pole (e.g. EPSG:3031 round the South Pole).\n";

int usage(const std::string& why) {
  std::fprintf(stderr, "lodex_overburden: %s\n", why.c_str());
  std::fputs(k_usage, stderr);
  return 2;
}


int run(int argc, char** argv) {
  lodex::overburden::OverburdenRequest req;
  bool has_lab = false, has_altitude = false, has_depth = false, has_density = false;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    auto values = [&](int count, double* out) -> std::string {
      for (int k = 0; k < count; ++k) {
        if (i + 1 >= argc) return a + " needs " + std::to_string(count) + (count == 1 ? " value" : " values");
        const char* text = argv[++i];
        if (!lodex::number_argument(text, out[k])) return a + ": '" + text + "' is not a number";
      }
      return "";
    };
    std::string fault;
    if (a == "--help") {
      std::fputs(k_usage, stdout);
      std::fputs(k_help, stdout);
      return 0;
    } else if (a == "--version") {
      std::printf("lodex_overburden %s\n", lodex::lodex_version());
      return 0;
    } else if (a == "--lab") {
      double v[2];
      fault = values(2, v);
      req.lat = v[0];
      req.lon = v[1];
      has_lab = true;
    } else if (a == "--altitude") {
      fault = values(1, &req.altitude);
      has_altitude = true;
    } else if (a == "--depth") {
      fault = values(1, &req.depth);
      has_depth = true;
      req.by_depth = true;
    } else if (a == "--density") {
      fault = values(1, &req.density);
      has_density = true;
    } else if (a == "--x-bearing") {
      fault = values(1, &req.x_bearing);
    } else if (a == "--azimuth-step") {
      fault = values(1, &req.azimuth_step);
    } else if (a == "--zenith-step") {
      fault = values(1, &req.zenith_step);
    } else if (a == "--lowest-cos") {
      fault = values(1, &req.lowest_cos);
    } else if (a == "--max-thickness") {
      fault = values(1, &req.max_thickness);
    } else if (a == "--nodata-height") {
      fault = values(1, &req.nodata_height);
      if (fault.empty() && std::isnan(req.nodata_height)) fault = "--nodata-height nan is not a height on the Earth, m";
    } else if (a == "--threads") {
      double n = 0.0;
      fault = values(1, &n);
      if (fault.empty() && !(n >= 1.0 && n <= 4096.0 && n == std::floor(n))) {
        fault = "--threads '" + std::string(argv[i]) + "' is not a whole number from 1 to 4096";
      }
      req.threads = static_cast<unsigned>(n);
    } else if (a == "--output" || a == "--crs") {
      if (i + 1 >= argc) return usage(a + " needs a value");
      (a == "--output" ? req.output : req.crs) = argv[++i];
    } else if (a.size() > 1 && a[0] == '-' && !(a[1] >= '0' && a[1] <= '9')) {
      return usage("unknown option " + a);
    } else {
      req.models.push_back(a);
    }
    if (!fault.empty()) return usage(fault);
  }
  if (req.models.empty()) return usage("no elevation model given");
  if (!has_lab) return usage("--lab LAT LON is missing");
  if (has_altitude == has_depth) return usage("give exactly one of --altitude H and --depth D");
  if (!has_density) return usage("--density RHO is missing");
  if (req.output.empty()) return usage("--output FILE is missing");
  const std::string fault = lodex::overburden::request_fault(req);
  if (!fault.empty()) return usage(fault);
  // SIGINT, SIGTERM, SIGHUP and SIGXCPU stop the program with its temporary
  // file removed (status 128 + the signal); SIGXFSZ is ignored, so a
  // file-size limit is a failed write (status 1).
  lodex::install_stop_signals("lodex_overburden: second signal, ending at once; nothing written\n");
  try {
    lodex::overburden::make_overburden_map(req, stdout);
  } catch (const lodex::StopRequested& e) {
    std::fflush(stdout);
    std::fprintf(stderr, "lodex_overburden: %s; nothing written\n", e.what());
    return 128 + e.signal();
  } catch (const lodex::InputError& e) {
    std::fflush(stdout);
    std::fprintf(stderr, "%s\n", e.what());
    return 1;
  }
  if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
    std::fprintf(stderr, "lodex_overburden: error writing standard output\n");
    return 1;
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  // Whatever fails is said and ends the program with status 1; the
  // temporary file is removed as the work unwinds.
  try {
    return run(argc, argv);
  } catch (const std::bad_alloc&) {
    std::fflush(stdout);
    std::fprintf(stderr, "lodex_overburden: out of memory (the model, its table or the map's grid needs more than "
                         "the machine gives); nothing written\n");
  } catch (const std::exception& e) {
    std::fflush(stdout);
    std::fprintf(stderr, "lodex_overburden: %s; nothing written\n", e.what());
  } catch (...) {
    std::fflush(stdout);
    std::fprintf(stderr, "lodex_overburden: an unexpected failure; nothing written\n");
  }
  return 1;
}
