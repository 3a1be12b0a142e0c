// Importance-sampled surface draw under a slant-depth map (SAMPLING 1 with
// SLANT_MAP).
//
// Under a mountain the rock differs from one direction to the next, so the
// density q covers the direction as well as the energy: q(cos theta, phi,
// log10 E) is piecewise constant on a grid of direction cells (k_map_costh_bins
// even bins of cos theta in (0, 1] times k_map_azimuth_bins even bins of the
// azimuth), each with a distribution of log10 E on even bins.  The grid is
// the draw's own, independent of the map's.
//
// For each direction cell the caller gives the least equivalent vertical
// depth h of the map over the cell.  A muon crosses a slab of its own
// direction's h on its way down (a deflection can lengthen or shorten its
// slant path, never its vertical advance), so no muon below the energy that
// can cross that least h arrives from the cell: q is zero only there.
// Above it q follows the arrivals as the flat draw does, with the cell's
// least slant thickness X = least h / greatest cos theta of the cell in
// place of depth / cos theta:
//   q ~ w0(E, cos) cos (floor + (1 - floor) sqrt(P(R(E) / X))).
// The weight is w0 p / q, so every sum of weights means what it means under
// the plain draw.
//
// The density is factored: each cell has one mass, and its energy
// distribution is a row shared by the cells of one cos bin whose least slant
// thickness agrees within k_map_row_step (the row's lower energy is the least
// of its cells', its shape that of its thinnest cell).  Memory stays below
// about 25 MB whatever the map.
//
// Deviates: u3 picks cos theta from the marginal of q, u1 the azimuth from
// q's azimuth distribution in that cos bin, u2 the energy from the row of
// the cell so found.  The draw allocates nothing.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "common/parameters.hpp"

namespace lodex {

inline constexpr int k_map_costh_bins = 100;
inline constexpr int k_map_azimuth_bins = 72;
inline constexpr int k_map_cells = k_map_costh_bins * k_map_azimuth_bins;
inline constexpr int k_map_lemu_bins = 200;
// Cells of one cos bin share an energy row when their least slant
// thicknesses lie within this factor of each other.
inline constexpr double k_map_row_step = 1.02;

struct MapSampling {
  bool ready = false;
  double lemu_low = 0.0;   // lower end of the energy grid: the least lower energy over the cells
  double dlemu = 0.0;      // width of a log10 E bin
  double lemu_cut_most = 0.0;  // the greatest lower energy over the cells (log10 GeV)
  int rows = 0;            // energy rows in use
  // Marginal of cos theta: costh_cdf[j] = P(cos bin < j).
  std::vector<double> costh_cdf;
  // Azimuth in cos bin j: azimuth_cdf[j * (k_map_azimuth_bins + 1) + b] = P(azimuth bin < b | j).
  std::vector<double> azimuth_cdf;
  // Cell (j, b) at j * k_map_azimuth_bins + b: its mass per unit cos theta
  // and per turn of azimuth, and the index of its energy row.
  std::vector<double> cell_density;
  std::vector<std::int32_t> cell_row;
  // Row r: density per unit log10 E in bin i at r * k_map_lemu_bins + i,
  // normalised to 1, zero below its lower energy; its distribution at
  // r * (k_map_lemu_bins + 1) + i.
  std::vector<double> row_density;
  std::vector<double> row_cdf;
};

// The least equivalent vertical depth (g/cm^2) over each direction cell,
// least_depth[j * k_map_azimuth_bins + b] for cos theta in
// [j, j + 1] / k_map_costh_bins and azimuth in [b, b + 1] 2 pi / k_map_azimuth_bins.
// lowest_lemu(depth) gives the log10 energy below which no muon crosses the
// vertical thickness depth, mean_range(lemu) the mean range (g/cm^2) at log10
// energy lemu.  A spectrum that is zero everywhere or not finite somewhere
// gets a density flat in direction and energy above each cell's lower
// energy.  Allocates; called once at start-up.
void build_map_sampling(MapSampling& s, const CsParams& p, const std::vector<double>& least_depth,
                        const std::function<double(double)>& lowest_lemu,
                        const std::function<double(double)>& mean_range);

// q per unit log10 E, cos theta and turn of azimuth at (lemu, costh, phi
// in radians, any turn); zero outside (0, 1] in cos theta and below the
// cell's lower energy.
double map_density(const MapSampling& s, double lemu, double costh, double phi);

// Maps the deviates u1 (azimuth), u2 (energy) and u3 (zenith) to log10 E,
// cos theta and phi in [0, 2 pi) under q, and returns q there.
double map_draw(const MapSampling& s, double u1, double u2, double u3, double& lemu, double& costh, double& phi);

}  // namespace lodex
