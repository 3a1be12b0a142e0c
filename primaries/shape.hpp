// The surfaces lodex_primaries puts muons on: a horizontal rectangle, a box,
// a cylinder with a vertical axis and a sphere, centred on the origin of the
// detector frame (right-handed, z up; lengths in cm).
//
// For a direction d (a unit vector, the way the muon moves) the projected
// area A(d) is the area the shape shows to a flux moving along d, so that a
// flux of muons per unit area across d puts A(d) times that many muons into
// the shape:
//   plane     LX LY |d_z|
//   box       sum over faces of area * max(0, -n.d), n the outward normal
//   cylinder  2 R H sin(theta) + pi R^2 |cos(theta)|
//   sphere    pi R^2
// An entry point is uniform over that projected area: it is the point where
// a straight line along d, uniform across the plane normal to d, first meets
// the surface.
#pragma once

#include <array>
#include <string>

#include "primaries/deviates.hpp"

namespace lodex {

enum class ShapeKind { plane, box, cylinder, sphere };

struct Shape {
  ShapeKind kind = ShapeKind::box;
  double lx = 0.0, ly = 0.0, lz = 0.0;  // plane (lx, ly) and box, cm
  double radius = 0.0, height = 0.0;    // cylinder (radius, height), sphere (radius), cm

  // "--box 1000 1000 500" and the like, for messages and summaries.
  std::string description() const;
};

using Vec3 = std::array<double, 3>;

// Part of the surface a muon entered through.  Box faces are -x, +x, -y,
// +y, -z, +z (0..5); the cylinder's side, bottom and top cap are 0, 4, 5;
// the plane is 5 when crossed downwards, 4 upwards; the sphere is 0.
struct Entry {
  Vec3 point{};
  int face = 0;
};

// Projected area A(d) in cm^2; d need not be normalised exactly (the area
// scales with the components given, as the run's flux sums do with cz).
double projected_area(const Shape& s, const Vec3& d);

// Projected area of each part of the surface (the six faces of a box, or the
// side and the two caps of a cylinder at 0, 4, 5); they add up to A(d).
std::array<double, 6> projected_parts(const Shape& s, const Vec3& d);

// An entry point for a muon moving along the unit vector d, uniform over the
// projected area.  d must have A(d) > 0.
Entry entry_point(const Shape& s, const Vec3& d, PrimaryDeviates& rng);

// Distance of p from the surface (0 on it, cm) and the outward normal there,
// for the checks of the tests and of the program's own output.
double distance_from_surface(const Shape& s, const Vec3& p);
Vec3 outward_normal(const Shape& s, const Entry& e);

// Name of a part ("top", "side", "+x" ...) for messages.
const char* part_name(const Shape& s, int face);

}  // namespace lodex
