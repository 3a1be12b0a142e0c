// A digital elevation model read through GDAL: one or more raster files of
// heights in metres that together form one grid, in one reference system.
//
// The heights are those of the grid's nodes, the centres of the raster's
// pixels; between nodes the surface is bilinear.  The model covers the
// rectangle of its nodes, node (i, j) standing at grid coordinates u = i,
// v = j (u along a raster row, v down the rows).
#pragma once

#include <cmath>
#include <cstddef>
#include <string>
#include <vector>

namespace lodex::overburden {

struct ModelFile {
  std::string path;
  std::string sha256;
};

struct ElevationModel {
  std::vector<ModelFile> files;
  std::string crs_wkt;           // the reference system, WKT2
  std::string crs_name;          // its name, and "EPSG:N" when it has a code
  std::string crs_code;
  std::size_t nx = 0, ny = 0;    // nodes along u and v
  std::vector<double> height;    // height of node (i, j) at j * nx + i; NaN where NODATA
  double geo[6] = {};            // GDAL geotransform: pixel corner (col, row) -> (x, y)
  double inv[6] = {};            // its inverse
  double highest = -INFINITY;    // highest valid node, m

  double at(std::size_t i, std::size_t j) const { return height[j * nx + i]; }

  // Model coordinates (x, y) of grid point (u, v), and back.
  void grid_to_model(double u, double v, double& x, double& y) const {
    const double c = u + 0.5, r = v + 0.5;
    x = geo[0] + c * geo[1] + r * geo[2];
    y = geo[3] + c * geo[4] + r * geo[5];
  }
  void model_to_grid(double x, double y, double& u, double& v) const {
    u = inv[0] + x * inv[1] + y * inv[2] - 0.5;
    v = inv[3] + x * inv[4] + y * inv[5] - 0.5;
  }
  bool inside(double u, double v) const {
    return u >= 0.0 && v >= 0.0 && u <= static_cast<double>(nx - 1) && v <= static_cast<double>(ny - 1);
  }
  // The bilinear surface at (u, v) inside the model; NaN when a node of its
  // cell is NODATA.
  double surface(double u, double v) const;
};

// Reads the model from its files.  crs_option is the --crs text ("" when not
// given): the system of files that carry none; a file with none and no
// option, files that disagree, or an option that contradicts a file are
// refused.  Throws InputError naming the file and the fault (unreadable,
// no georeferencing, not one band of heights in metres, mismatched grids).
ElevationModel read_elevation_model(const std::vector<std::string>& paths, const std::string& crs_option);

}  // namespace lodex::overburden
