// Projected areas and entry points of the primaries' shapes; see shape.hpp.
#include "primaries/shape.hpp"

#include <cmath>
#include <cstdio>
#include <numbers>

namespace lodex {

namespace {

constexpr double k_pi = std::numbers::pi;

// A point uniform on the unit disc, by rejection from the square (no
// trigonometric call, so the same bits everywhere).
void unit_disc(PrimaryDeviates& rng, double& a, double& b) {
  do {
    a = rng.symmetric();
    b = rng.symmetric();
  } while (a * a + b * b >= 1.0);
}

// Index of the part whose share of total the uniform u falls in.
int pick_part(const std::array<double, 6>& parts, double u) {
  double total = 0.0;
  for (double p : parts) total += p;
  double target = u * total;
  int last = 0;
  for (int k = 0; k < 6; ++k) {
    if (parts[k] <= 0.0) continue;
    last = k;
    if (target < parts[k]) return k;
    target -= parts[k];
  }
  return last;  // rounding at the very top
}

}  // namespace

std::string Shape::description() const {
  char buf[160];
  switch (kind) {
    case ShapeKind::plane:
      std::snprintf(buf, sizeof buf, "--plane %.9g %.9g", lx, ly);
      break;
    case ShapeKind::box:
      std::snprintf(buf, sizeof buf, "--box %.9g %.9g %.9g", lx, ly, lz);
      break;
    case ShapeKind::cylinder:
      std::snprintf(buf, sizeof buf, "--cylinder %.9g %.9g", radius, height);
      break;
    case ShapeKind::sphere:
      std::snprintf(buf, sizeof buf, "--sphere %.9g", radius);
      break;
  }
  return buf;
}

std::array<double, 6> projected_parts(const Shape& s, const Vec3& d) {
  std::array<double, 6> a{};
  switch (s.kind) {
    case ShapeKind::plane:
      a[4] = s.lx * s.ly * std::fmax(0.0, d[2]);
      a[5] = s.lx * s.ly * std::fmax(0.0, -d[2]);
      break;
    case ShapeKind::box: {
      // A face with outward normal n shows area * max(0, -n.d).
      const double area[3] = {s.ly * s.lz, s.lx * s.lz, s.lx * s.ly};
      for (int axis = 0; axis < 3; ++axis) {
        a[2 * axis] = area[axis] * std::fmax(0.0, d[axis]);       // face -axis, n = -e
        a[2 * axis + 1] = area[axis] * std::fmax(0.0, -d[axis]);  // face +axis, n = +e
      }
      break;
    }
    case ShapeKind::cylinder: {
      const double sin_theta = std::sqrt(d[0] * d[0] + d[1] * d[1]);
      const double cap = k_pi * s.radius * s.radius;
      a[0] = 2.0 * s.radius * s.height * sin_theta;
      a[4] = cap * std::fmax(0.0, d[2]);
      a[5] = cap * std::fmax(0.0, -d[2]);
      break;
    }
    case ShapeKind::sphere:
      a[0] = k_pi * s.radius * s.radius;
      break;
  }
  return a;
}

double projected_area(const Shape& s, const Vec3& d) {
  double sum = 0.0;
  for (const double part : projected_parts(s, d)) sum += part;
  return sum;
}

Entry entry_point(const Shape& s, const Vec3& d, PrimaryDeviates& rng) {
  Entry e;
  switch (s.kind) {
    case ShapeKind::plane:
      e.face = d[2] < 0.0 ? 5 : 4;
      e.point = {s.lx * 0.5 * rng.symmetric(), s.ly * 0.5 * rng.symmetric(), 0.0};
      break;
    case ShapeKind::box: {
      // A face in proportion to its projected area, then uniform on it.
      e.face = pick_part(projected_parts(s, d), rng.uniform());
      const int axis = e.face / 2;
      const double half[3] = {0.5 * s.lx, 0.5 * s.ly, 0.5 * s.lz};
      for (int k = 0; k < 3; ++k) {
        e.point[k] = k == axis ? (e.face % 2 == 0 ? -half[k] : half[k]) : half[k] * rng.symmetric();
      }
      break;
    }
    case ShapeKind::cylinder: {
      e.face = pick_part(projected_parts(s, d), rng.uniform());
      if (e.face == 0) {
        // Side: the front half seen along d projects onto a band of width 2R
        // and height H sin(theta); an offset q uniform across it and a
        // height z uniform along the axis are uniform over the band (the
        // map has the constant Jacobian sin(theta)).  The point is on the
        // half of the side that faces the muon.
        const double sin_theta = std::sqrt(d[0] * d[0] + d[1] * d[1]);
        const double hx = d[0] / sin_theta, hy = d[1] / sin_theta;  // horizontal direction of motion
        const double q = s.radius * rng.symmetric();
        const double back = std::sqrt(std::fmax(0.0, s.radius * s.radius - q * q));
        e.point = {-hy * q - hx * back, hx * q - hy * back, s.height * 0.5 * rng.symmetric()};
      } else {
        double a = 0.0, b = 0.0;
        unit_disc(rng, a, b);
        e.point = {s.radius * a, s.radius * b, e.face == 5 ? 0.5 * s.height : -0.5 * s.height};
      }
      break;
    }
    case ShapeKind::sphere: {
      // Uniform on the disc of radius R across d, carried back along d
      // onto the sphere.  u, v: an orthonormal pair normal to d.
      Vec3 u;
      if (std::fabs(d[2]) < 0.9) {
        const double n = std::sqrt(d[0] * d[0] + d[1] * d[1]);
        u = {-d[1] / n, d[0] / n, 0.0};
      } else {
        const double n = std::sqrt(d[1] * d[1] + d[2] * d[2]);
        u = {0.0, -d[2] / n, d[1] / n};
      }
      const Vec3 v = {d[1] * u[2] - d[2] * u[1], d[2] * u[0] - d[0] * u[2], d[0] * u[1] - d[1] * u[0]};
      double a = 0.0, b = 0.0;
      unit_disc(rng, a, b);
      const double back = std::sqrt(std::fmax(0.0, 1.0 - a * a - b * b));
      for (int k = 0; k < 3; ++k) e.point[k] = s.radius * (a * u[k] + b * v[k] - back * d[k]);
      e.face = 0;
      break;
    }
  }
  return e;
}

double distance_from_surface(const Shape& s, const Vec3& p) {
  switch (s.kind) {
    case ShapeKind::plane: {
      const bool inside = std::fabs(p[0]) <= 0.5 * s.lx && std::fabs(p[1]) <= 0.5 * s.ly;
      return inside ? std::fabs(p[2]) : HUGE_VAL;
    }
    case ShapeKind::box: {
      // Inside or on the box, the distance to the nearest face.
      const double half[3] = {0.5 * s.lx, 0.5 * s.ly, 0.5 * s.lz};
      double nearest = HUGE_VAL, outside = 0.0;
      for (int k = 0; k < 3; ++k) {
        const double gap = half[k] - std::fabs(p[k]);
        if (gap < 0.0) outside = std::fmax(outside, -gap);
        nearest = std::fmin(nearest, std::fabs(gap));
      }
      return outside > 0.0 ? outside : nearest;
    }
    case ShapeKind::cylinder: {
      const double r = std::sqrt(p[0] * p[0] + p[1] * p[1]);
      const double side = r - s.radius, cap = std::fabs(p[2]) - 0.5 * s.height;
      if (side > 0.0 || cap > 0.0) return std::fmax(std::fmax(side, 0.0), std::fmax(cap, 0.0));
      return std::fmin(-side, -cap);
    }
    case ShapeKind::sphere:
      return std::fabs(std::sqrt(p[0] * p[0] + p[1] * p[1] + p[2] * p[2]) - s.radius);
  }
  return HUGE_VAL;
}

Vec3 outward_normal(const Shape& s, const Entry& e) {
  if (s.kind == ShapeKind::sphere) {
    const double r = std::sqrt(e.point[0] * e.point[0] + e.point[1] * e.point[1] + e.point[2] * e.point[2]);
    return {e.point[0] / r, e.point[1] / r, e.point[2] / r};
  }
  if (s.kind == ShapeKind::cylinder && e.face == 0) {
    const double r = std::sqrt(e.point[0] * e.point[0] + e.point[1] * e.point[1]);
    return {e.point[0] / r, e.point[1] / r, 0.0};
  }
  Vec3 n{};
  n[static_cast<std::size_t>(e.face / 2)] = e.face % 2 == 0 ? -1.0 : 1.0;
  return n;
}

const char* part_name(const Shape& s, int face) {
  static constexpr const char* k_faces[6] = {"-x", "+x", "-y", "+y", "bottom", "top"};
  if (s.kind == ShapeKind::sphere) return "sphere";
  if (s.kind == ShapeKind::cylinder && face == 0) return "side";
  return k_faces[face];
}

}  // namespace lodex
