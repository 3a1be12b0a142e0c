// Rock along a straight line from the laboratory to the sky, through the
// bilinear surface of an elevation model on the WGS 84 ellipsoid.
//
// The line is straight in the Earth-centred frame.  Every 100 m along it
// its geodetic position is computed exactly (height along the ellipsoid's
// normal) and carried into the model's grid; in between, the grid
// coordinates and the height are linear in the distance (the line's track
// and its rise curve so slowly that this is off by under a millimetre).  The
// line is then followed cell by cell through the model's grid, and on each
// cell the height of the bilinear surface above the line is a quadratic in
// the distance, whose roots are the exact crossings: every stretch below the
// surface counts, however short, and a ridge clipped over less than a cell
// is not stepped over.
//
// A line that starts on an edge of the model, or within `edge` grid units
// of it (a rounding outside), starts inside: the edge cells reach that far.
// A cell with a NODATA node holds no surface; a line passing it above the
// heights around it (the cell's own nodes, and the nodes bordering the
// region of NODATA, or the height the user gives NODATA) is in the air
// there, one passing lower needs the surface and is refused.
#pragma once

#include <cstddef>

#include "overburden/elevation_model.hpp"
#include "overburden/geodesy.hpp"
#include "overburden/projection.hpp"

namespace lodex::overburden {

struct RayResult {
  enum Kind { complete, capped, off_model, nodata };
  Kind kind = complete;
  double rock = 0.0;      // metres of rock (the cap's length when capped)
  double distance = 0.0;  // off_model: where the line left the model, m from the laboratory
  std::size_t node_i = 0, node_j = 0;  // nodata: a NODATA node the line needs
  double bound = 0.0;                  // nodata: the height the line passed below there, m
};

class RayTracer {
 public:
  // cap: the length of rock (m) past which a line is not followed; edge:
  // grid units beyond the model's edges still taken as on them;
  // nodata_height: the highest the surface may be where the model has
  // NODATA (m), NaN for the heights of the nodes around it.
  RayTracer(const ElevationModel& model, const ModelTransform& transform, const Geodetic& lab, double cap,
            double edge, double nodata_height);

  // The rock along the line of unit ECEF direction dir.  Allocates nothing;
  // safe from many threads.
  RayResult trace(const Vec3& dir) const;

 private:
  struct Knot {
    double u, v, h;
    bool valid;
  };
  Knot knot(const Vec3& dir, double s) const;

  const ElevationModel& model_;
  const ModelTransform& transform_;
  Vec3 origin_;
  double cap_;
  double edge_;
  double nodata_height_;
  double top_;  // the highest the surface may be anywhere, m
};

}  // namespace lodex::overburden
