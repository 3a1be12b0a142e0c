// Reading elevation models through GDAL, and the bilinear surface.
#include "overburden/elevation_model.hpp"

#include <gdal_priv.h>
#include <ogr_spatialref.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <memory>

#include "common/checksum.hpp"
#include "common/errors.hpp"
#include "results/run_summary.hpp"
#include "overburden/gdal_setup.hpp"

namespace lodex::overburden {

namespace {

// The most nodes a model may have: their heights take 8 bytes each, some
// 3.2 GB at the limit, and the map of NODATA regions 4 more where the model
// has NODATA (the files are read a strip at a time, beside them).
constexpr std::size_t k_node_limit = std::size_t{400} * 1000 * 1000;
constexpr std::size_t k_bytes_per_node = sizeof(double), k_nodata_bytes_per_node = sizeof(std::uint32_t);

// Values read from a file at a time.
constexpr std::size_t k_strip_values = std::size_t{1} << 22;

[[noreturn]] void fail(const std::string& path, const std::string& why) {
  throw InputError("lodex_overburden: elevation model " + path + ": " + why);
}

std::string gigabytes(double bytes) {
  char b[32];
  std::snprintf(b, sizeof b, "%.1f GB", bytes / 1e9);
  return b;
}

std::string number(double v) {
  char b[48];
  std::snprintf(b, sizeof b, "%.10g", v);
  return b;
}

std::string describe(const OGRSpatialReference& srs) {
  const char* name = srs.GetName();
  return name != nullptr ? name : "unnamed reference system";
}

// "EPSG:N" of the system, from its own code or by identification; "" when
// it has none.
std::string code_of(const OGRSpatialReference& srs) {
  OGRSpatialReference probe(srs);
  const char* auth = probe.GetAuthorityName(nullptr);
  if (auth == nullptr) {
    probe.AutoIdentifyEPSG();
    auth = probe.GetAuthorityName(nullptr);
  }
  const char* code = probe.GetAuthorityCode(nullptr);
  if (auth == nullptr || code == nullptr) return "";
  return std::string(auth) + ":" + code;
}

bool same_system(const OGRSpatialReference& a, const OGRSpatialReference& b) {
  const char* const options[] = {"IGNORE_DATA_AXIS_TO_SRS_AXIS_MAPPING=YES",
                                 "CRITERION=EQUIVALENT_EXCEPT_AXIS_ORDER_GEOGCRS", nullptr};
  return a.IsSame(&b, options) != 0;
}

std::string lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// Metres per unit of a band's unit name; 0 for a name that is no length this
// reader knows.  Spellings of the metre and of the international and US
// survey feet.
double metres_per_unit(const std::string& unit) {
  const std::string u = lower(unit);
  for (const char* m : {"m", "metre", "meter", "metres", "meters"}) {
    if (u == m) return 1.0;
  }
  for (const char* f : {"ft", "foot", "feet", "international foot", "international feet", "foot (international)"}) {
    if (u == f) return 0.3048;
  }
  for (const char* f : {"us survey foot", "us survey feet", "us-ft", "ftus", "us_survey_foot", "foot_us",
                        "us foot", "us feet", "foot (us survey)"}) {
    if (u == f) return 1200.0 / 3937.0;
  }
  return 0.0;
}

struct Opened {
  std::string path;
  std::unique_ptr<GDALDataset> ds;
  double gt[6] = {};
  std::size_t w = 0, h = 0;
  std::size_t col = 0, row = 0;  // offset in the combined grid
  double scale = 1.0, offset = 0.0;  // metres = (raw x scale + offset) x unit
  double unit = 1.0;
  bool has_nodata = false;
  double nodata = 0.0;
  double rounding = 0.0;  // absolute part of the rounding of its heights, m
  double relative = 0.0;  // and the relative part

  double metres(double raw) const { return (raw * scale + offset) * unit; }
  bool valid(double raw) const { return !(has_nodata && raw == nodata) && std::isfinite(raw); }
  bool covers(std::size_t gi, std::size_t gj) const {
    return gi >= col && gj >= row && gi < col + w && gj < row + h;
  }
  // Its height at node (gi, gj) of the combined grid, NaN for NODATA.
  double height_at(std::size_t gi, std::size_t gj) const {
    double raw = 0.0;
    if (ds->GetRasterBand(1)->RasterIO(GF_Read, static_cast<int>(gi - col), static_cast<int>(gj - row), 1, 1, &raw,
                                       1, 1, GDT_Float64, 0, 0, nullptr) != CE_None) {
      return NAN;
    }
    return valid(raw) ? metres(raw) : NAN;
  }
};

// Numbers the 4-connected regions of NODATA nodes and finds the highest
// node bordering each (its 8 neighbours counted).
void map_nodata_regions(ElevationModel& m) {
  const std::size_t nx = m.nx, ny = m.ny;
  m.nodata_region.assign(nx * ny, 0);
  m.nodata_border.assign(1, -INFINITY);
  std::vector<std::size_t> stack;
  for (std::size_t start = 0; start < nx * ny; ++start) {
    if (!std::isnan(m.height[start]) || m.nodata_region[start] != 0) continue;
    const auto region = static_cast<std::uint32_t>(m.nodata_border.size());
    double border = -INFINITY;
    m.nodata_region[start] = region;
    stack.assign(1, start);
    while (!stack.empty()) {
      const std::size_t k = stack.back();
      stack.pop_back();
      const std::size_t i = k % nx, j = k / nx;
      for (int dj = -1; dj <= 1; ++dj) {
        for (int di = -1; di <= 1; ++di) {
          if ((di == 0 && dj == 0) || (di < 0 && i == 0) || (dj < 0 && j == 0) || (di > 0 && i + 1 == nx) ||
              (dj > 0 && j + 1 == ny)) {
            continue;
          }
          const auto n = static_cast<std::size_t>(static_cast<std::ptrdiff_t>(k) +
                                                  dj * static_cast<std::ptrdiff_t>(nx) + di);
          const double z = m.height[n];
          if (!std::isnan(z)) {
            border = std::max(border, z);
          } else if ((di == 0 || dj == 0) && m.nodata_region[n] == 0) {
            m.nodata_region[n] = region;
            stack.push_back(n);
          }
        }
      }
    }
    m.nodata_border.push_back(border);
  }
}


}  // namespace

double ElevationModel::surface(double u, double v) const {
  // The cell of (u, v); a point a rounding beyond an edge takes the edge cell.
  const std::size_t i = static_cast<std::size_t>(std::clamp(std::floor(u), 0.0, static_cast<double>(nx - 2)));
  const std::size_t j = static_cast<std::size_t>(std::clamp(std::floor(v), 0.0, static_cast<double>(ny - 2)));
  const double fx = u - static_cast<double>(i), fy = v - static_cast<double>(j);
  const double z00 = at(i, j), z10 = at(i + 1, j), z01 = at(i, j + 1), z11 = at(i + 1, j + 1);
  return z00 * (1.0 - fx) * (1.0 - fy) + z10 * fx * (1.0 - fy) + z01 * (1.0 - fx) * fy + z11 * fx * fy;
}

ElevationModel read_elevation_model(const std::vector<std::string>& paths, const std::string& crs_option) {
  gdal_setup();
  ElevationModel m;
  OGRSpatialReference option_srs;
  option_srs.SetAxisMappingStrategy(OAMS_TRADITIONAL_GIS_ORDER);
  if (!crs_option.empty() && option_srs.SetFromUserInput(crs_option.c_str()) != OGRERR_NONE) {
    throw InputError("lodex_overburden: --crs '" + crs_option + "' is no reference system GDAL knows (" +
                     gdal_last_error() + ")");
  }
  std::unique_ptr<OGRSpatialReference> system;  // the model's
  std::string system_from;                      // the file it came from
  std::vector<Opened> opened;
  for (std::size_t p = 0; p < paths.size(); ++p) {
    const std::string& path = paths[p];
    const std::vector<std::string> earlier(paths.begin(), paths.begin() + static_cast<std::ptrdiff_t>(p));
    if (const std::string same = same_file_as(path, earlier); !same.empty()) {
      fail(path, "is the same file as " + same + ", given twice; name each file of the model once");
    }
    Opened o;
    o.path = path;
    CPLErrorReset();
    o.ds.reset(GDALDataset::Open(path.c_str(), GDAL_OF_RASTER | GDAL_OF_READONLY));
    if (!o.ds) fail(path, "GDAL cannot read it as a raster (" + gdal_last_error() + ")");
    if (o.ds->GetRasterCount() != 1) {
      fail(path, "has " + std::to_string(o.ds->GetRasterCount()) + " bands; an elevation model has one, of heights");
    }
    GDALRasterBand* band = o.ds->GetRasterBand(1);
    const char* unit_name = band->GetUnitType();
    const std::string unit = unit_name != nullptr ? unit_name : "";
    if (unit.empty()) {
      m.notes.push_back("elevation model " + path + ": its band names no unit; its heights are taken as metres");
    } else {
      o.unit = metres_per_unit(unit);
      if (o.unit == 0.0) {
        fail(path, "its heights are in '" + unit + "', which is no length this program knows (metres or feet)");
      }
      if (o.unit != 1.0) {
        m.notes.push_back("elevation model " + path + ": its heights are in '" + unit + "', converted to metres (" +
                          number(o.unit) + " m each)");
      }
    }
    int has = 0;
    o.scale = band->GetScale(&has);
    if (!has) o.scale = 1.0;
    o.offset = band->GetOffset(&has);
    if (!has) o.offset = 0.0;
    if (!(std::isfinite(o.scale) && std::isfinite(o.offset) && o.scale != 0.0)) {
      fail(path, "its band's scale " + number(o.scale) + " and offset " + number(o.offset) +
                     " give no heights (a finite scale other than 0 and a finite offset are needed)");
    }
    o.nodata = band->GetNoDataValue(&has);
    o.has_nodata = has != 0;
    // The rounding of the stored heights: a step of the integer types, a few
    // units in the last place of the floating ones.
    const GDALDataType type = band->GetRasterDataType();
    if (GDALDataTypeIsInteger(type)) {
      o.rounding = std::abs(o.scale * o.unit);
    } else {
      o.relative = GDALGetDataTypeSizeBits(type) <= 32 ? 1e-6 : 1e-12;
    }
    if (o.ds->GetGeoTransform(o.gt) != CE_None) fail(path, "has no georeferencing (no geotransform)");
    o.w = static_cast<std::size_t>(o.ds->GetRasterXSize());
    o.h = static_cast<std::size_t>(o.ds->GetRasterYSize());
    if (o.w < 2 || o.h < 2) fail(path, "has fewer than 2 x 2 nodes");
    // Its reference system, or the option's.
    const OGRSpatialReference* own = o.ds->GetSpatialRef();
    std::unique_ptr<OGRSpatialReference> srs;
    if (own != nullptr && !own->IsEmpty()) {
      srs = std::make_unique<OGRSpatialReference>(*own);
      if (srs->IsCompound()) srs->StripVertical();
      srs->SetAxisMappingStrategy(OAMS_TRADITIONAL_GIS_ORDER);
      if (!crs_option.empty() && !same_system(*srs, option_srs)) {
        fail(path, "its reference system (" + describe(*srs) + ") contradicts --crs " + crs_option +
                       " (" + describe(option_srs) + ")");
      }
    } else if (!crs_option.empty()) {
      srs = std::make_unique<OGRSpatialReference>(option_srs);
      srs->SetAxisMappingStrategy(OAMS_TRADITIONAL_GIS_ORDER);
    } else {
      fail(path, "has no reference system; name it with --crs (e.g. --crs EPSG:4326 or --crs EPSG:32633)");
    }
    if (!system) {
      system = std::move(srs);
      system_from = path;
    } else if (!same_system(*system, *srs)) {
      fail(path, "its reference system (" + describe(*srs) + ") differs from that of " + system_from + " (" +
                     describe(*system) + "); the files of one model share one system");
    }
    opened.push_back(std::move(o));
  }
  if (opened.empty()) throw InputError("lodex_overburden: no elevation model file given");

  // One grid: a single file as it is, several on the grid of the first.
  const Opened& first = opened.front();
  std::copy(first.gt, first.gt + 6, m.geo);
  if (opened.size() > 1) {
    const double dx = first.gt[1], dy = first.gt[5];
    for (const Opened& o : opened) {
      if (o.gt[2] != 0.0 || o.gt[4] != 0.0) fail(o.path, "is rotated; only north-up files can be joined into one model");
      if (std::abs(o.gt[1] - dx) > 1e-9 * std::abs(dx) || std::abs(o.gt[5] - dy) > 1e-9 * std::abs(dy)) {
        fail(o.path, "its cells differ in size from those of " + first.path);
      }
    }
    double x0 = first.gt[0], y0 = first.gt[3];
    for (const Opened& o : opened) {
      x0 = dx > 0 ? std::min(x0, o.gt[0]) : std::max(x0, o.gt[0]);
      y0 = dy > 0 ? std::min(y0, o.gt[3]) : std::max(y0, o.gt[3]);
    }
    m.geo[0] = x0;
    m.geo[3] = y0;
    for (Opened& o : opened) {
      const double c = (o.gt[0] - x0) / dx, r = (o.gt[3] - y0) / dy;
      if (std::abs(c - std::round(c)) > 1e-6 || std::abs(r - std::round(r)) > 1e-6) {
        fail(o.path, "its nodes are not on the grid of " + first.path);
      }
      o.col = static_cast<std::size_t>(std::llround(c));
      o.row = static_cast<std::size_t>(std::llround(r));
    }
  }
  for (const Opened& o : opened) {
    m.nx = std::max(m.nx, o.col + o.w);
    m.ny = std::max(m.ny, o.row + o.h);
  }
  if (m.nx > k_node_limit / m.ny) {
    const double nodes = static_cast<double>(m.nx) * static_cast<double>(m.ny);
    fail(first.path, "the model has " + std::to_string(m.nx) + " x " + std::to_string(m.ny) + " nodes, which take " +
                         gigabytes(nodes * k_bytes_per_node) + " of heights (" +
                         gigabytes(nodes * (k_bytes_per_node + k_nodata_bytes_per_node)) +
                         " with NODATA), beyond the limit of " + std::to_string(k_node_limit) + " nodes (" +
                         gigabytes(static_cast<double>(k_node_limit) * k_bytes_per_node) + ", " +
                         gigabytes(static_cast<double>(k_node_limit) * (k_bytes_per_node + k_nodata_bytes_per_node)) +
                         " with NODATA); cut the model to the laboratory's surroundings");
  }
  if (GDALInvGeoTransform(m.geo, m.inv) == 0) fail(first.path, "its geotransform cannot be inverted");
  m.height.assign(m.nx * m.ny, NAN);
  // Tolerance of an overlap: the coarsest rounding among the files so far.
  double rounding = 0.0, relative = 0.0;
  std::vector<double> strip;
  for (std::size_t f = 0; f < opened.size(); ++f) {
    const Opened& o = opened[f];
    rounding = std::max(rounding, o.rounding);
    relative = std::max(relative, o.relative);
    GDALRasterBand* band = o.ds->GetRasterBand(1);
    const std::size_t rows = std::max<std::size_t>(1, std::min(o.h, k_strip_values / o.w));
    strip.resize(rows * o.w);
    for (std::size_t j0 = 0; j0 < o.h; j0 += rows) {
      const std::size_t n = std::min(rows, o.h - j0);
      if (band->RasterIO(GF_Read, 0, static_cast<int>(j0), static_cast<int>(o.w), static_cast<int>(n), strip.data(),
                         static_cast<int>(o.w), static_cast<int>(n), GDT_Float64, 0, 0, nullptr) != CE_None) {
        fail(o.path, "GDAL cannot read its heights (" + gdal_last_error() + ")");
      }
      for (std::size_t j = 0; j < n; ++j) {
        for (std::size_t i = 0; i < o.w; ++i) {
          const double raw = strip[j * o.w + i];
          if (!o.valid(raw)) continue;
          const double z = o.metres(raw);
          double& slot = m.height[(o.row + j0 + j) * m.nx + o.col + i];
          if (!std::isnan(slot) && std::abs(slot - z) > rounding + relative * std::max(std::abs(z), std::abs(slot))) {
            // The earlier file that holds the other height there.
            const std::size_t gi = o.col + i, gj = o.row + j0 + j;
            std::string other = "an earlier file";
            double theirs = slot;
            for (std::size_t e = 0; e < f; ++e) {
              if (!opened[e].covers(gi, gj)) continue;
              const double h = opened[e].height_at(gi, gj);
              if (!std::isnan(h) && std::abs(h - z) > rounding + relative * std::max(std::abs(z), std::abs(h))) {
                other = opened[e].path;
                theirs = h;
                break;
              }
            }
            double x = 0.0, y = 0.0;
            m.grid_to_model(static_cast<double>(gi), static_cast<double>(gj), x, y);
            fail(o.path, "its node at x " + number(x) + ", y " + number(y) + " (column " + std::to_string(i) +
                             ", row " + std::to_string(j0 + j) + ") holds " + number(z) + " m where " + other +
                             " holds " + number(theirs) +
                             " m; files of one model may overlap only where they agree (within the rounding of "
                             "their formats)");
          }
          slot = z;
        }
      }
    }
    m.inputs.push_back(o.path);
    if (char** list = o.ds->GetFileList(); list != nullptr) {
      for (char** f = list; *f != nullptr; ++f) m.inputs.emplace_back(*f);
      CSLDestroy(list);
    }
    const auto sha = sha256_file(o.path);
    m.files.push_back({o.path, sha ? *sha : std::string("unreadable")});
  }
  for (double z : m.height) {
    if (!std::isnan(z)) m.highest = std::max(m.highest, z);
  }
  if (!std::isfinite(m.highest)) fail(first.path, "holds no height at all (every node is NODATA)");
  if (std::any_of(m.height.begin(), m.height.end(), [](double z) { return std::isnan(z); })) map_nodata_regions(m);
  if (system->IsGeographic()) {
    const double radians = system->GetAngularUnits(nullptr);
    if (radians > 0.0) m.turn = 2.0 * 3.14159265358979323846 / radians;
  }
  char* wkt = nullptr;
  const char* const wkt_options[] = {"FORMAT=WKT2_2019", nullptr};
  system->exportToWkt(&wkt, wkt_options);
  m.crs_wkt = wkt != nullptr ? wkt : "";
  CPLFree(wkt);
  m.crs_name = describe(*system);
  m.crs_code = code_of(*system);
  return m;
}

}  // namespace lodex::overburden
