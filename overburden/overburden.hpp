// lodex_overburden: the slant-depth map (SLANT_MAP) of a laboratory from a
// digital elevation model.
//
// From the laboratory one straight line goes to the sky along each direction
// of the map's grid, in the local east-north-up frame at the laboratory
// (true north, on the WGS 84 ellipsoid); the rock it crosses below the
// model's surface, times the density, is the map's thickness.  The map's
// azimuth is that of the muon's motion in the generator's frame, measured
// from +x towards +y, with +x towards the compass bearing x_bearing and +y
// 90 degrees anticlockwise from it seen from above: a muon arriving from
// bearing beta has phi = (x_bearing + 180 - beta) mod 360.
#pragma once

#include <cmath>
#include <cstddef>
#include <cstdio>
#include <string>
#include <vector>

#include "overburden/ray_trace.hpp"

namespace lodex::overburden {

struct OverburdenRequest {
  std::vector<std::string> models;  // elevation model files, one model
  std::string crs;                  // --crs, for files without a system
  double lat = 0.0, lon = 0.0;      // laboratory, degrees (WGS 84)
  bool by_depth = false;            // --depth rather than --altitude
  double altitude = 0.0;            // m, the model's vertical datum
  double depth = 0.0;               // m below the model's surface
  double density = 0.0;             // g/cm3
  std::string output;
  double x_bearing = 90.0;          // compass bearing of +x, degrees
  double azimuth_step = 1.0, zenith_step = 1.0;  // degrees
  double lowest_cos = 0.05;
  double max_thickness = 25000.0;   // m.w.e.
  double nodata_height = NAN;       // --nodata-height: the highest NODATA may be, m; NaN: the heights around it
  unsigned threads = 0;             // 0: LODEX_JOBS, else all cores
};

// The physical ranges of the request's numbers.
inline constexpr double k_least_density = 0.1, k_most_density = 25.0;  // g/cm3
inline constexpr double k_most_thickness = 1e6;                        // m.w.e.
inline constexpr std::size_t k_most_directions = std::size_t{1} << 24;

// The checks of the request's numbers that need no file: "" when sound,
// else what is wrong (a usage error).
std::string request_fault(const OverburdenRequest& req);

// The map's grid: zenith angles 0, step, ... up to the last not beyond
// acos(lowest_cos); azimuths 0, step, ... below 360.  Degrees.
std::vector<double> zenith_grid(const OverburdenRequest& req);
std::vector<double> azimuth_grid(const OverburdenRequest& req);

// The unit ECEF direction to the sky of the muon of zenith angle theta and
// azimuth phi (degrees, the map's convention) at the laboratory's frame.
Vec3 sky_direction(const LocalFrame& frame, double x_bearing, double theta, double phi);

// Makes and writes the map; progress and figures go to out.  Throws
// InputError naming the file and the fault when the model, the laboratory or
// a line to the sky is unfit, and StopRequested when a stop signal arrives;
// the output is then left as it was and the hidden temporary file removed.
// The map is written as ".NAME.<pid>.part" beside its name (through a
// symbolic link, beside the file it points to) and renamed onto it whole;
// the temporaries of killed runs on NAME are removed first.
void make_overburden_map(const OverburdenRequest& req, std::FILE* out);

}  // namespace lodex::overburden
