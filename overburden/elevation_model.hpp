// A digital elevation model read through GDAL: one or more raster files of
// heights that together form one grid, in one reference system.  Heights
// are the band's raw values times its scale plus its offset, in metres (a
// band in feet is converted; one without a unit is taken as metres, and said).
// Files may overlap where they agree; a node they disagree on is refused.
//
// The heights are those of the grid's nodes, the centres of the raster's
// pixels; between nodes the surface is bilinear.  The model covers the
// rectangle of its nodes, node (i, j) standing at grid coordinates u = i,
// v = j (u along a raster row, v down the rows).
#pragma once

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace lodex::overburden {

struct ModelFile {
  std::string path;
  std::string sha256;
};

struct ElevationModel {
  std::vector<ModelFile> files;
  std::vector<std::string> inputs;  // every file GDAL reads for them (side files included)
  std::string crs_wkt;           // the reference system, WKT2
  std::string crs_name;          // its name, and "EPSG:N" when it has a code
  std::string crs_code;
  std::size_t nx = 0, ny = 0;    // nodes along u and v
  std::vector<double> height;    // height of node (i, j) at j * nx + i; NaN where NODATA
  double geo[6] = {};            // GDAL geotransform: pixel corner (col, row) -> (x, y)
  double inv[6] = {};            // its inverse
  double highest = -INFINITY;    // highest valid node, m
  // Geographic models: a turn of longitude in the model's unit (360 for
  // degrees), by which its x is taken modulo; 0 for projected systems.
  double turn = 0.0;
  // NODATA: for each node the region of NODATA nodes (4-connected) it
  // belongs to, numbered from 1 (0 for a node with a height), and the
  // highest node bordering each region (index 0 unused).  Empty when the
  // model has no NODATA.
  std::vector<std::uint32_t> nodata_region;
  std::vector<double> nodata_border;
  // What the reading noticed and the user should know (a band without a
  // unit, feet converted), one line each.
  std::vector<std::string> notes;

  double at(std::size_t i, std::size_t j) const { return height[j * nx + i]; }
  // The highest height around a NODATA node: that of the nodes bordering
  // its region of NODATA; -infinity for a node with a height.
  double nodata_ceiling(std::size_t i, std::size_t j) const {
    if (nodata_region.empty()) return -INFINITY;
    const std::uint32_t r = nodata_region[j * nx + i];
    return r == 0 ? -INFINITY : nodata_border[r];
  }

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
  // Whether grid point (u, v) lies in the model, or within `edge` (grid
  // units) of it: a point on an edge, or a rounding outside it, is inside.
  bool inside(double u, double v, double edge = 0.0) const {
    return u >= -edge && v >= -edge && u <= static_cast<double>(nx - 1) + edge &&
           v <= static_cast<double>(ny - 1) + edge;
  }
  // The bilinear surface at (u, v) inside the model (of the edge cell just
  // beyond an edge); NaN when a node of its cell is NODATA.
  double surface(double u, double v) const;
  // x of the model taken within half a turn of `near` (geographic models).
  double wrap_x(double x, double near) const {
    return turn > 0.0 ? near + std::remainder(x - near, turn) : x;
  }
};

// Reads the model from its files.  crs_option is the --crs text ("" when not
// given): the system of files that carry none; a file with none and no
// option, files that disagree, or an option that contradicts a file are
// refused.  Throws InputError naming the file and the fault (unreadable,
// no georeferencing, not one band of heights, a unit that is no length,
// mismatched grids, a file given twice, overlapping files that disagree,
// more nodes than the limit).
//
// Memory: 8 bytes a node for the heights, 4 more where the model has NODATA;
// the files are read a strip of rows at a time.
ElevationModel read_elevation_model(const std::vector<std::string>& paths, const std::string& crs_option);

}  // namespace lodex::overburden
