// Helpers of the lodex_overburden tests: elevation models written through
// GDAL, the program run in a scratch folder, its map read back, and an
// independent tracer of lines to the sky (PROJ's geodetic conversions,
// sampled finely and bisected) to compare the maps with.
#pragma once

#include <gtest/gtest.h>

#include <gdal_priv.h>
#include <ogr_spatialref.h>
#include <proj.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace lodex::test {

namespace fs = std::filesystem;

constexpr double k_deg = 3.14159265358979323846 / 180.0;

inline std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

struct Result {
  int status = -1;
  std::string out, err;
};

// Runs command in dir with its streams captured.
inline Result run_in(const fs::path& dir, const std::string& command) {
  const std::string cmd = "cd '" + dir.string() + "' && " + command + " > stdout.txt 2> stderr.txt";
  const int raw = std::system(cmd.c_str());
  Result r;
  r.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
  r.out = slurp(dir / "stdout.txt");
  r.err = slurp(dir / "stderr.txt");
  return r;
}

inline Result overburden(const fs::path& dir, const std::string& args) {
  return run_in(dir, std::string("'") + LODEX_OVERBURDEN_EXE + "' " + args);
}

// The names in a folder, sorted.
inline std::vector<std::string> names_in(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

#if defined(__SANITIZE_ADDRESS__)
constexpr bool k_address_sanitizer = true;  // its shadow memory needs more than any small memory limit
#else
constexpr bool k_address_sanitizer = false;
#endif

// An empty folder <prefix><pid>_<test name> under the temporary folder.
inline fs::path test_folder(const std::string& prefix) {
  const fs::path dir = fs::temp_directory_path() /
                       (prefix + std::to_string(::getpid()) + "_" +
                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
  fs::remove_all(dir);
  fs::create_directories(dir);
  return dir;
}

// A spatial reference in the traditional GIS order (easting or longitude first).
inline OGRSpatialReference srs_of(const std::string& text) {
  OGRSpatialReference s;
  s.SetFromUserInput(text.c_str());
  s.SetAxisMappingStrategy(OAMS_TRADITIONAL_GIS_ORDER);
  return s;
}

// Geographic (lon, lat, degrees) <-> model coordinates of one system, through
// GDAL's coordinate transformation.
class Lonlat {
 public:
  explicit Lonlat(const std::string& crs) : wgs_(srs_of("EPSG:4326")), model_(srs_of(crs)) {
    to_model_.reset(OGRCreateCoordinateTransformation(&wgs_, &model_));
    to_geo_.reset(OGRCreateCoordinateTransformation(&model_, &wgs_));
  }
  std::pair<double, double> model(double lon, double lat) const {
    double x = lon, y = lat;
    to_model_->Transform(1, &x, &y);
    return {x, y};
  }
  std::pair<double, double> geo(double x, double y) const {
    to_geo_->Transform(1, &x, &y);
    return {x, y};
  }

 private:
  OGRSpatialReference wgs_, model_;
  std::unique_ptr<OGRCoordinateTransformation> to_model_, to_geo_;
};

// An elevation model on a regular north-up grid: node (i, j) at
// (x0 + i dx, y0 - j dy) of the system crs ("" for none), height z[j nx + i].
struct Dem {
  std::string crs;
  double x0 = 0.0, y0 = 0.0, dx = 0.0, dy = 0.0;
  int nx = 0, ny = 0;
  std::vector<double> z;
  bool has_nodata = false;
  double nodata = -9999.0;

  double& at(int i, int j) { return z[static_cast<std::size_t>(j) * nx + i]; }
  double at(int i, int j) const { return z[static_cast<std::size_t>(j) * nx + i]; }
  // The bilinear surface at model point (x, y); NaN outside.
  double surface(double x, double y) const {
    const double u = (x - x0) / dx, v = (y0 - y) / dy;
    if (!(u >= 0 && v >= 0 && u <= nx - 1 && v <= ny - 1)) return NAN;
    const int i = std::min(static_cast<int>(u), nx - 2), j = std::min(static_cast<int>(v), ny - 2);
    const double a = u - i, b = v - j;
    return (at(i, j) * (1 - a) + at(i + 1, j) * a) * (1 - b) + (at(i, j + 1) * (1 - a) + at(i + 1, j + 1) * a) * b;
  }
};

// A model of nx x ny nodes centred on (cx, cy) of crs, heights from f(x, y,
// lon, lat).
inline Dem make_dem(const std::string& crs, double cx, double cy, double cell, int nx, int ny,
                    const std::function<double(double, double, double, double)>& f) {
  Dem d;
  d.crs = crs;
  d.dx = d.dy = cell;
  d.nx = nx;
  d.ny = ny;
  d.x0 = cx - cell * (nx - 1) / 2.0;
  d.y0 = cy + cell * (ny - 1) / 2.0;
  d.z.resize(static_cast<std::size_t>(nx) * ny);
  const Lonlat ll(crs);
  for (int j = 0; j < ny; ++j) {
    for (int i = 0; i < nx; ++i) {
      const double x = d.x0 + i * cell, y = d.y0 - j * cell;
      const auto [lon, lat] = ll.geo(x, y);
      d.at(i, j) = f(x, y, lon, lat);
    }
  }
  return d;
}

// How a band stores its heights: the type, the scale and offset (raw values
// are (height - offset) / scale, rounded for integer types) and the unit
// name ("" for none).
struct Band {
  GDALDataType type = GDT_Float64;
  double scale = 1.0, offset = 0.0;
  std::string unit;
};

// Writes d through GDAL's driver (GTiff, AAIGrid, SRTMHGT); with_crs false
// leaves the file without a reference system (and no .prj beside it).
inline void write_dem(const Dem& d, const fs::path& path, const char* driver, bool with_crs = true,
                      const Band& stored = Band{}) {
  GDALAllRegister();
  const bool hgt = std::string(driver) == "SRTMHGT";
  const GDALDataType type = hgt ? GDT_Int16 : stored.type;
  GDALDriver* mem = GetGDALDriverManager()->GetDriverByName("MEM");
  std::unique_ptr<GDALDataset> src(mem->Create("", d.nx, d.ny, 1, type, nullptr));
  double gt[6] = {d.x0 - d.dx / 2, d.dx, 0.0, d.y0 + d.dy / 2, 0.0, -d.dy};
  src->SetGeoTransform(gt);
  if (with_crs && !d.crs.empty()) {
    const OGRSpatialReference s = srs_of(d.crs);
    src->SetSpatialRef(&s);
  }
  std::vector<double> z = d.z;
  for (double& v : z) {
    if (d.has_nodata && v == d.nodata) continue;
    v = (v - stored.offset) / stored.scale;
    if (GDALDataTypeIsInteger(type)) v = std::round(v);
  }
  GDALRasterBand* band = src->GetRasterBand(1);
  if (d.has_nodata) band->SetNoDataValue(d.nodata);
  if (stored.scale != 1.0) band->SetScale(stored.scale);
  if (stored.offset != 0.0) band->SetOffset(stored.offset);
  if (!stored.unit.empty()) band->SetUnitType(stored.unit.c_str());
  ASSERT_EQ(band->RasterIO(GF_Write, 0, 0, d.nx, d.ny, z.data(), d.nx, d.ny, GDT_Float64, 0, 0, nullptr), CE_None);
  GDALDriver* drv = GetGDALDriverManager()->GetDriverByName(driver);
  ASSERT_NE(drv, nullptr) << driver;
  std::unique_ptr<GDALDataset> out(drv->CreateCopy(path.c_str(), src.get(), TRUE, nullptr, nullptr, nullptr));
  ASSERT_NE(out, nullptr) << path << ": " << CPLGetLastErrorMsg();
  out.reset();
  if (!with_crs) {
    fs::path prj = path;
    prj.replace_extension(".prj");
    fs::remove(prj);
  }
}

// A map read back: thickness by (zenith, azimuth) in thousandths of a degree.
struct Map {
  std::string header;  // the comment lines
  std::map<std::pair<long, long>, double> t;
  double at(double zenith, double azimuth) const {
    const auto it = t.find({std::lround(zenith * 1000), std::lround(azimuth * 1000)});
    return it == t.end() ? NAN : it->second;
  }
};

inline Map read_map(const fs::path& path) {
  Map m;
  std::ifstream in(path);
  std::string line;
  bool header = false;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') {
      m.header += line + "\n";
      continue;
    }
    if (!header) {
      header = true;
      continue;
    }
    double z = 0, a = 0, t = 0;
    std::istringstream f(line);
    f >> z >> a >> t;
    m.t[{std::lround(z * 1000), std::lround(a * 1000)}] = t;
  }
  return m;
}

// Lines to the sky traced independently: positions through PROJ's geodetic
// (cart) conversion on WGS 84, the local frame from its finite differences.
class Reference {
 public:
  explicit Reference(const std::string& crs) : ll_(crs) {
    ctx_ = proj_context_create();
    cart_ = proj_create(ctx_, "+proj=cart +ellps=WGS84");
  }
  ~Reference() {
    proj_destroy(cart_);
    proj_context_destroy(ctx_);
  }
  using V = std::array<double, 3>;
  V ecef(double lon, double lat, double h) const {
    const PJ_COORD c = proj_trans(cart_, PJ_FWD, proj_coord(lon * k_deg, lat * k_deg, h, 0));
    return {c.xyz.x, c.xyz.y, c.xyz.z};
  }
  // lon, lat (degrees), h
  V geodetic(const V& p) const {
    const PJ_COORD c = proj_trans(cart_, PJ_INV, proj_coord(p[0], p[1], p[2], 0));
    return {c.lpz.lam / k_deg, c.lpz.phi / k_deg, c.lpz.z};
  }
  // Unit direction of elevation 90 - theta towards compass bearing beta at
  // the laboratory.
  V direction(double lon, double lat, double h, double theta, double beta) const {
    const V o = ecef(lon, lat, h);
    auto unit = [](V v) {
      const double n = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
      return V{v[0] / n, v[1] / n, v[2] / n};
    };
    auto diff = [&](const V& a) { return V{a[0] - o[0], a[1] - o[1], a[2] - o[2]}; };
    const V up = unit(diff(ecef(lon, lat, h + 1.0)));
    // North along the meridian; at the North Pole the opposite of the step
    // down it.
    V north = lat + 1e-6 <= 90.0 ? unit(diff(ecef(lon, lat + 1e-6, h))) : unit(diff(ecef(lon, lat - 1e-6, h)));
    if (lat + 1e-6 > 90.0) north = V{-north[0], -north[1], -north[2]};
    const double k = north[0] * up[0] + north[1] * up[1] + north[2] * up[2];
    north = unit(V{north[0] - k * up[0], north[1] - k * up[1], north[2] - k * up[2]});
    const V east{north[1] * up[2] - north[2] * up[1], north[2] * up[0] - north[0] * up[2],
                 north[0] * up[1] - north[1] * up[0]};
    const double st = std::sin(theta * k_deg), ct = std::cos(theta * k_deg);
    const double e = st * std::sin(beta * k_deg), n = st * std::cos(beta * k_deg);
    return {e * east[0] + n * north[0] + ct * up[0], e * east[1] + n * north[1] + ct * up[1],
            e * east[2] + n * north[2] + ct * up[2]};
  }
  // Height of the surface above the line at distance s: surface(x, y) - h.
  double above(const V& o, const V& d, double s, const std::function<double(double, double)>& surface) const {
    const V g = geodetic(V{o[0] + s * d[0], o[1] + s * d[1], o[2] + s * d[2]});
    const auto [x, y] = ll_.model(g[0], g[1]);
    return surface(x, y) - g[2];
  }
  // Rock along the line from the laboratory towards (theta, beta), sampled
  // every ds over [0, s_max] with each crossing bisected; stretches gets the
  // number of stretches below the surface.
  double thickness(double lon, double lat, double h, double theta, double beta,
                   const std::function<double(double, double)>& surface, double s_max, double ds,
                   int* stretches = nullptr) const {
    const V o = ecef(lon, lat, h), d = direction(lon, lat, h, theta, beta);
    double total = 0.0, s0 = 0.0, f0 = above(o, d, 0.0, surface);
    double entered = f0 > 0 ? 0.0 : -1.0;
    int n = f0 > 0 ? 1 : 0;
    for (double s1 = ds; s1 <= s_max + 1e-9; s1 += ds) {
      const double f1 = above(o, d, s1, surface);
      if ((f0 > 0) != (f1 > 0)) {
        double a = s0, b = s1;
        for (int k = 0; k < 60 && b - a > 1e-6; ++k) {
          const double m = 0.5 * (a + b);
          ((above(o, d, m, surface) > 0) == (f0 > 0) ? a : b) = m;
        }
        const double c = 0.5 * (a + b);
        if (f1 > 0) {
          entered = c;
          ++n;
        } else {
          total += c - entered;
          entered = -1.0;
        }
      }
      s0 = s1;
      f0 = f1;
    }
    if (entered >= 0) total += s_max - entered;
    if (stretches) *stretches = n;
    return total;
  }
  // Distance at which the line first reaches height top (above the
  // ellipsoid), by bisection.
  double chord(double lon, double lat, double h, double theta, double beta, double top) const {
    const V o = ecef(lon, lat, h), d = direction(lon, lat, h, theta, beta);
    double a = 0.0, b = 1e5;
    for (int k = 0; k < 100; ++k) {
      const double m = 0.5 * (a + b);
      (geodetic(V{o[0] + m * d[0], o[1] + m * d[1], o[2] + m * d[2]})[2] < top ? a : b) = m;
    }
    return 0.5 * (a + b);
  }

 private:
  Lonlat ll_;
  PJ_CONTEXT* ctx_ = nullptr;
  PJ* cart_ = nullptr;
};

// A scratch folder per test and the laboratory's site, 46.5 N 7.0 E, in UTM
// zone 32N (central meridian 9 E): its model coordinates (cx_, cy_).
class UtmSite : public ::testing::Test {
 protected:
  static constexpr const char* k_utm = "EPSG:32632";
  void SetUp() override {
    dir_ = test_folder("overburden_");
    const auto [cx, cy] = Lonlat(k_utm).model(7.0, 46.5);
    cx_ = cx;
    cy_ = cy;
  }
  fs::path dir_;
  double cx_ = 0, cy_ = 0;
};

}  // namespace lodex::test
