// The line from the laboratory through the model, cell by cell.
#include "overburden/ray_trace.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

namespace lodex::overburden {

namespace {

constexpr double k_knot_step = 100.0;  // m between exact geodetic points
constexpr double k_never = std::numeric_limits<double>::infinity();

// Roots of c2 t^2 + c1 t + c0 strictly inside (lo, hi), increasing; their count.
int roots_inside(double c2, double c1, double c0, double lo, double hi, double out[2]) {
  int n = 0;
  auto keep = [&](double r) {
    if (r > lo && r < hi) out[n++] = r;
  };
  if (c2 == 0.0) {
    if (c1 != 0.0) keep(-c0 / c1);
  } else {
    const double disc = c1 * c1 - 4.0 * c2 * c0;
    if (disc < 0.0) return 0;
    const double q = -0.5 * (c1 + std::copysign(std::sqrt(disc), c1));
    if (q != 0.0) {
      keep(q / c2);
      keep(c0 / q);
    } else {
      keep(0.0);
    }
  }
  if (n == 2 && out[0] > out[1]) std::swap(out[0], out[1]);
  return n;
}

// The cell of the line's start on one axis: a start on a cell boundary
// belongs to the cell the line moves into.
long start_cell(double u, double du) {
  const double f = std::floor(u);
  return static_cast<long>(f == u && du < 0.0 ? f - 1.0 : f);
}

}  // namespace

RayTracer::RayTracer(const ElevationModel& model, const ModelTransform& transform, const Geodetic& lab, double cap,
                     double edge, double nodata_height)
    : model_(model), transform_(transform), origin_(to_ecef(lab)), cap_(cap), edge_(edge),
      nodata_height_(nodata_height),
      top_(std::isnan(nodata_height) ? model.highest : std::max(model.highest, nodata_height)) {}

RayTracer::Knot RayTracer::knot(const Vec3& dir, double s) const {
  const Vec3 p{origin_[0] + s * dir[0], origin_[1] + s * dir[1], origin_[2] + s * dir[2]};
  const Geodetic g = to_geodetic(p);
  Knot k{0.0, 0.0, g.h, false};
  double x = 0.0, y = 0.0;
  if (transform_.table_to_model(g.lon, g.lat, x, y)) {
    model_.model_to_grid(x, y, k.u, k.v);
    k.valid = true;
  }
  return k;
}

RayResult RayTracer::trace(const Vec3& dir) const {
  RayResult r;
  const long nx = static_cast<long>(model_.nx), ny = static_cast<long>(model_.ny);
  double s_a = 0.0;
  Knot a = knot(dir, 0.0);
  if (!a.valid || !model_.inside(a.u, a.v, edge_)) {
    r.kind = RayResult::off_model;
    return r;
  }
  // Whether the line is below the surface where it has got to.
  bool under = model_.surface(a.u, a.v) > a.h;
  for (;;) {
    const Knot b = knot(dir, s_a + k_knot_step);
    if (!b.valid) {
      // Far beyond the model's edge (the table reaches past it): the line has
      // left the model within this stretch; say where it was last inside.
      if (under) {
        r.kind = RayResult::off_model;
        r.distance = s_a;
      }
      return r;
    }
    const double du = b.u - a.u, dv = b.v - a.v, dh = b.h - a.h;
    long i = start_cell(a.u, du), j = start_cell(a.v, dv);
    if (model_.inside(a.u, a.v, edge_)) {
      i = std::clamp(i, 0L, nx - 2);
      j = std::clamp(j, 0L, ny - 2);
    }
    const long si = du > 0.0 ? 1 : -1, sj = dv > 0.0 ? 1 : -1;
    double t = 0.0;
    for (;;) {
      if (i < 0 || j < 0 || i > nx - 2 || j > ny - 2) {
        // On the model's edge: beyond it lies no surface to compare with.
        if (under) {
          r.kind = RayResult::off_model;
          r.distance = s_a + t * k_knot_step;
        }
        return r;
      }
      // The cell's sides; those of the edge cells lie `edge` beyond the edge.
      const double u_lo = i == 0 ? -edge_ : static_cast<double>(i);
      const double u_hi = i == nx - 2 ? static_cast<double>(nx - 1) + edge_ : static_cast<double>(i + 1);
      const double v_lo = j == 0 ? -edge_ : static_cast<double>(j);
      const double v_hi = j == ny - 2 ? static_cast<double>(ny - 1) + edge_ : static_cast<double>(j + 1);
      const double tu = du > 0.0 ? (u_hi - a.u) / du : (du < 0.0 ? (u_lo - a.u) / du : k_never);
      const double tv = dv > 0.0 ? (v_hi - a.v) / dv : (dv < 0.0 ? (v_lo - a.v) / dv : k_never);
      const double t_end = std::min({tu, tv, 1.0});
      if (t_end > t) {
        const std::size_t ci = static_cast<std::size_t>(i), cj = static_cast<std::size_t>(j);
        const double z00 = model_.at(ci, cj), z10 = model_.at(ci + 1, cj);
        const double z01 = model_.at(ci, cj + 1), z11 = model_.at(ci + 1, cj + 1);
        if (std::isnan(z00) || std::isnan(z10) || std::isnan(z01) || std::isnan(z11)) {
          // The highest the surface may be on the cell: its nodes with a
          // height, and for its NODATA nodes the given height or that of the
          // nodes around their region.
          const double z[4] = {z00, z10, z01, z11};
          double bound = -INFINITY;
          int first_bad = -1;
          for (int k = 0; k < 4; ++k) {
            const std::size_t ni = ci + static_cast<std::size_t>(k % 2), nj = cj + static_cast<std::size_t>(k / 2);
            if (!std::isnan(z[k])) {
              bound = std::max(bound, z[k]);
            } else {
              if (first_bad < 0) first_bad = k;
              bound = std::max(bound, std::isnan(nodata_height_) ? model_.nodata_ceiling(ni, nj) : nodata_height_);
            }
          }
          if (std::min(a.h + t * dh, a.h + t_end * dh) <= bound) {
            r.kind = RayResult::nodata;
            r.node_i = ci + static_cast<std::size_t>(first_bad % 2);
            r.node_j = cj + static_cast<std::size_t>(first_bad / 2);
            r.bound = bound;
            return r;
          }
          under = false;
        } else {
          // Surface height above the line, f(t) = c0 + c1 t + c2 t^2, with
          // z = p + q fx + w fy + d fx fy on the cell.
          const double q = z10 - z00, w = z01 - z00, d = z00 - z10 - z01 + z11;
          const double fx = a.u - static_cast<double>(i), fy = a.v - static_cast<double>(j);
          const double c0 = z00 + q * fx + w * fy + d * fx * fy - a.h;
          const double c1 = q * du + w * dv + d * (fx * dv + fy * du) - dh;
          const double c2 = d * du * dv;
          double cut[2];
          const int n = roots_inside(c2, c1, c0, t, t_end, cut);
          double from = t;
          for (int k = 0; k <= n; ++k) {
            const double to = k < n ? cut[k] : t_end;
            const double mid = 0.5 * (from + to);
            under = c0 + mid * (c1 + mid * c2) > 0.0;
            if (under) {
              r.rock += (to - from) * k_knot_step;
              if (r.rock >= cap_) {
                r.kind = RayResult::capped;
                r.rock = cap_;
                return r;
              }
            }
            from = to;
          }
        }
      }
      if (t_end >= 1.0) break;
      if (tu <= tv) i += si;
      if (tv <= tu) j += sj;
      t = t_end;
    }
    // Above every height of the model the line stays in the air: its height
    // grows all the way for directions above the horizon.
    if (b.h > top_ && a.h > top_) return r;
    a = b;
    s_a += k_knot_step;
  }
}

}  // namespace lodex::overburden
