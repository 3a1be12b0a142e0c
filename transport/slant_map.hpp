// Slant-depth map of a site under a mountain: the rock thickness (m.w.e.)
// along each direction, on a grid of zenith angle and azimuth.
//
// File (see grid_table.hpp for the comment and header rules):
//   # Smooth hill, thickness along each direction
//   cos_zenith  azimuth_deg  thickness_mwe
//   1.0   0     2000
//   ...
// The first column is cos(theta) (cos_zenith) or the zenith angle in degrees
// (zenith_deg); the second the azimuth in degrees, in [0, 360); the third the
// rock thickness crossed along that direction, in m.w.e. (thickness_mwe) or
// in km.w.e. (thickness_kmwe, as some other codes write it), never negative.
// The azimuth is that of the muon's direction of motion in the generator's
// frame (the stored direction cosines: cx = sin(theta) cos(phi), cy =
// sin(theta) sin(phi)); the rock of that direction lies on the opposite side,
// at phi + 180 degrees.  The grid must include the vertical (cos(theta) = 1)
// and lie inside cos(theta) in (0, 1]; below its lowest cos(theta) the map
// continues the equivalent vertical depth of that row (the thickness grows
// as 1/cos(theta), as under flat ground).
//
// The transport needs the equivalent vertical depth h = thickness cos(theta),
// which the map interpolates bilinearly in cos(theta) and azimuth (periodic
// in azimuth).  h stays finite and smooth towards the horizon where the
// thickness itself diverges, and a map of a flat overburden (thickness =
// depth / cos(theta)) gives the flat depth in every direction.
#pragma once

#include <string>
#include <vector>

namespace lodex {

struct SlantMap {
  std::string file;
  std::vector<double> costh;        // nodes, increasing, the last 1
  std::vector<double> azimuth;      // nodes in radians, increasing, in [0, 2 pi)
  std::vector<double> vertical;     // h at (costh[i], azimuth[j]) is vertical[i * azimuth.size() + j], m.w.e.
  double least_vertical = 0.0;      // smallest h over the map, m.w.e.

  // Equivalent vertical depth (m.w.e.) for a muon with direction cosine cz
  // (0 < cz <= 1) and azimuth phi (radians, any value).  Allocates nothing.
  double vertical_depth(double cz, double phi) const;

  // A lower bound of vertical_depth over each cell of a grid of n_costh even
  // bins of cz in (0, 1] and n_azimuth even bins of phi in [0, 2 pi), at
  // [j * n_azimuth + b] for cz in [j, j + 1] / n_costh and phi in
  // [b, b + 1] 2 pi / n_azimuth (m.w.e.).  The interpolation is a convex
  // combination of the nodes around the point, so the least node value of
  // the map's intervals that meet the cell bounds it; below the lowest row
  // that row's.  One pass over the nodes.
  std::vector<double> least_vertical_by_cell(int n_costh, int n_azimuth) const;
};

// Reads and checks the map at path.  Throws InputError naming the file, line
// and value of the first fault (see read_grid_table, and: a cos(theta) or
// zenith angle outside (0, 1] or [0, 90), an azimuth outside [0, 360), no
// vertical row, a negative thickness).
SlantMap read_slant_map(const std::string& path);
SlantMap parse_slant_map(const std::string& text, const std::string& file);

// A map read and checked as read_slant_map does, with its grid also as the
// file gives it, for what shows the map: the first column's name
// (cos_zenith or zenith_deg) and its node of each row of the map (rows in
// the map's order, cos(theta) increasing), the azimuths in degrees, and the
// thickness in m.w.e. (a km.w.e. file's values times 1000) at (row i,
// azimuth j) as thickness[i * azimuth_deg.size() + j].
struct SlantMapGrid {
  SlantMap map;
  std::string first_column;
  std::vector<double> first_nodes;
  std::vector<double> azimuth_deg;
  std::vector<double> thickness;
};
SlantMapGrid read_slant_map_grid(const std::string& path);

}  // namespace lodex
