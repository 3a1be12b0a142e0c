// The WGS 84 ellipsoid: geodetic coordinates and the Earth-centred,
// Earth-fixed (ECEF) frame, and the local east-north-up frame.
//
// Geodetic height is measured along the ellipsoid's normal, so a surface of
// constant height is parallel to the ellipsoid and a straight line through
// the ECEF frame rises above it as the Earth curves away.
#pragma once

#include <array>

namespace lodex::overburden {

using Vec3 = std::array<double, 3>;

inline constexpr double k_wgs84_a = 6378137.0;                 // semi-major axis, m
inline constexpr double k_wgs84_f = 1.0 / 298.257223563;       // flattening
inline constexpr double k_pi = 3.14159265358979323846;
inline constexpr double k_deg = k_pi / 180.0;

struct Geodetic {
  double lat = 0.0;  // radians
  double lon = 0.0;  // radians
  double h = 0.0;    // metres above the ellipsoid
};

// ECEF position (m) of a geodetic point.
Vec3 to_ecef(const Geodetic& g);

// Geodetic point of an ECEF position, to far better than a millimetre for
// points within a few hundred kilometres of the surface.  Allocates nothing.
Geodetic to_geodetic(const Vec3& p);

// Unit vectors of the local east, north and up (the ellipsoid's normal) at a
// geodetic point, in the ECEF frame.
struct LocalFrame {
  Vec3 east, north, up;
};
LocalFrame local_frame(const Geodetic& g);

}  // namespace lodex::overburden
