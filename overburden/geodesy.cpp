// WGS 84 conversions between geodetic coordinates and the ECEF frame.
#include "overburden/geodesy.hpp"

#include <cmath>

namespace lodex::overburden {

namespace {
constexpr double k_e2 = k_wgs84_f * (2.0 - k_wgs84_f);  // first eccentricity squared
}

Vec3 to_ecef(const Geodetic& g) {
  const double s = std::sin(g.lat), c = std::cos(g.lat);
  const double n = k_wgs84_a / std::sqrt(1.0 - k_e2 * s * s);
  return {(n + g.h) * c * std::cos(g.lon), (n + g.h) * c * std::sin(g.lon), (n * (1.0 - k_e2) + g.h) * s};
}

Geodetic to_geodetic(const Vec3& p) {
  // Fixed-point iteration on the latitude; near the surface each step gains
  // a factor e^2 h / N or better, so a few steps reach the rounding limit.
  Geodetic g;
  g.lon = std::atan2(p[1], p[0]);
  const double r = std::hypot(p[0], p[1]);
  double lat = std::atan2(p[2], r * (1.0 - k_e2));
  double h = 0.0;
  for (int k = 0; k < 8; ++k) {
    const double s = std::sin(lat), c = std::cos(lat);
    const double n = k_wgs84_a / std::sqrt(1.0 - k_e2 * s * s);
    // Height from the larger of the two projections, which is well conditioned.
    h = std::abs(c) > std::abs(s) ? r / c - n : p[2] / s - n * (1.0 - k_e2);
    const double next = std::atan2(p[2], r * (1.0 - k_e2 * n / (n + h)));
    if (next == lat) break;
    lat = next;
  }
  g.lat = lat;
  g.h = h;
  return g;
}

LocalFrame local_frame(const Geodetic& g) {
  const double sl = std::sin(g.lat), cl = std::cos(g.lat);
  const double so = std::sin(g.lon), co = std::cos(g.lon);
  return {{-so, co, 0.0}, {-sl * co, -sl * so, cl}, {cl * co, cl * so, sl}};
}

}  // namespace lodex::overburden
