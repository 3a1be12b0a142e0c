// Reading elevation models through GDAL, and the bilinear surface.
#include "overburden/elevation_model.hpp"

#include <gdal_priv.h>
#include <ogr_spatialref.h>

#include <algorithm>
#include <cmath>
#include <memory>

#include "common/checksum.hpp"
#include "common/errors.hpp"
#include "overburden/gdal_setup.hpp"

namespace lodex::overburden {

namespace {

// The most nodes a model may have (some 3 GB of heights).
constexpr std::size_t k_node_limit = std::size_t{400} * 1000 * 1000;

[[noreturn]] void fail(const std::string& path, const std::string& why) {
  throw InputError("lodex_overburden: elevation model " + path + ": " + why);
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

bool metres(const char* unit) {
  if (unit == nullptr) return true;
  const std::string u = unit;
  return u.empty() || u == "m" || u == "metre" || u == "meter" || u == "metres" || u == "meters";
}

struct Opened {
  std::string path;
  std::unique_ptr<GDALDataset> ds;
  double gt[6] = {};
  std::size_t w = 0, h = 0;
  std::size_t col = 0, row = 0;  // offset in the combined grid
};

}  // namespace

double ElevationModel::surface(double u, double v) const {
  std::size_t i = static_cast<std::size_t>(std::floor(u));
  std::size_t j = static_cast<std::size_t>(std::floor(v));
  if (i >= nx - 1) i = nx - 2;
  if (j >= ny - 1) j = ny - 2;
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
  for (const std::string& path : paths) {
    Opened o;
    o.path = path;
    CPLErrorReset();
    o.ds.reset(GDALDataset::Open(path.c_str(), GDAL_OF_RASTER | GDAL_OF_READONLY));
    if (!o.ds) fail(path, "GDAL cannot read it as a raster (" + gdal_last_error() + ")");
    if (o.ds->GetRasterCount() != 1) {
      fail(path, "has " + std::to_string(o.ds->GetRasterCount()) + " bands; an elevation model has one, of heights");
    }
    if (!metres(o.ds->GetRasterBand(1)->GetUnitType())) {
      fail(path, std::string("its heights are in '") + o.ds->GetRasterBand(1)->GetUnitType() +
                     "'; they must be in metres");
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
  if (m.nx * m.ny > k_node_limit) {
    fail(first.path, "the model has " + std::to_string(m.nx) + " x " + std::to_string(m.ny) +
                         " nodes, beyond the limit of " + std::to_string(k_node_limit));
  }
  if (GDALInvGeoTransform(m.geo, m.inv) == 0) fail(first.path, "its geotransform cannot be inverted");
  m.height.assign(m.nx * m.ny, NAN);
  std::vector<double> block;
  for (const Opened& o : opened) {
    GDALRasterBand* band = o.ds->GetRasterBand(1);
    int has_nodata = 0;
    const double nodata = band->GetNoDataValue(&has_nodata);
    block.resize(o.w * o.h);
    if (band->RasterIO(GF_Read, 0, 0, static_cast<int>(o.w), static_cast<int>(o.h), block.data(),
                       static_cast<int>(o.w), static_cast<int>(o.h), GDT_Float64, 0, 0, nullptr) != CE_None) {
      fail(o.path, "GDAL cannot read its heights (" + gdal_last_error() + ")");
    }
    for (std::size_t j = 0; j < o.h; ++j) {
      for (std::size_t i = 0; i < o.w; ++i) {
        double z = block[j * o.w + i];
        if ((has_nodata && z == nodata) || !std::isfinite(z)) z = NAN;
        double& slot = m.height[(o.row + j) * m.nx + o.col + i];
        if (!std::isnan(z) || std::isnan(slot)) slot = z;
      }
    }
    const auto sha = sha256_file(o.path);
    m.files.push_back({o.path, sha ? *sha : std::string("unreadable")});
  }
  for (double z : m.height) {
    if (!std::isnan(z)) m.highest = std::max(m.highest, z);
  }
  if (!std::isfinite(m.highest)) fail(first.path, "holds no height at all (every node is NODATA)");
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
