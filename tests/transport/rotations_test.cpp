// coord_transform, angle_transform and the azimuth recovery.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <numbers>

#include "table_fixture.hpp"
#include "transport/muon_lodex_routines.hpp"

namespace lodex {
namespace {

using Vec = std::array<double, 3>;

constexpr double k_tol = 1e-14;  // a few roundings of unit-size quantities

Vec rotate(const Vec& v, double theta, double phi) {
  Vec out{};
  coord_transform(out[0], out[1], out[2], v[0], v[1], v[2], theta, phi);
  return out;
}

Vec unit(double theta, double phi) {
  return {std::sin(theta) * std::cos(phi), std::sin(theta) * std::sin(phi), std::cos(theta)};
}

void expect_near(const Vec& a, const Vec& b, double tol = k_tol) {
  for (int i = 0; i < 3; ++i) EXPECT_NEAR(a[static_cast<std::size_t>(i)], b[static_cast<std::size_t>(i)], tol) << "component " << i;
}

TEST(CoordTransform, Identities) {
  const double half_pi = std::numbers::pi / 2;
  struct Case {
    const char* name;
    Vec local;
    double theta1, phi1;
    Vec expected;
  };
  const Case cases[] = {
      {"theta 0 is the identity", {0.3, -0.7, 1.9}, 0.0, 2.5, {0.3, -0.7, 1.9}},
      {"theta 0, phi outside [0, 2pi)", {0.3, -0.7, 1.9}, 0.0, -11.0, {0.3, -0.7, 1.9}},
      {"local z to +x", {0, 0, 1}, half_pi, 0.0, {1, 0, std::cos(half_pi)}},
      {"local x to -z", {1, 0, 0}, half_pi, 0.0, {std::cos(half_pi), 0, -1}},
      {"local y stays", {0, 1, 0}, half_pi, 0.0, {0, 1, 0}},
      {"local z to the direction", {0, 0, 1}, 0.7, 4.0, unit(0.7, 4.0)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    expect_near(rotate(c.local, c.theta1, c.phi1), c.expected);
  }
  // theta1 = 0 gives the vector back to the rounding of cos^2 + sin^2.
  const Vec v{0.3, -0.7, 1.9};
  for (const double phi1 : {0.0, 1.234, 3.0, -7.5}) {
    const Vec r = rotate(v, 0.0, phi1);
    for (std::size_t i = 0; i < 3; ++i) EXPECT_NEAR(r[i], v[i], 4e-16 * std::fabs(v[i])) << phi1;
  }
}

TEST(CoordTransform, IsARotation) {
  test::seed_ranum(99);
  for (int n = 0; n < 200; ++n) {
    const double theta = std::numbers::pi * ranum();
    const double phi = 2 * std::numbers::pi * ranum();
    const Vec a{ranum() - 0.5, ranum() - 0.5, ranum() - 0.5};
    const Vec b{ranum() - 0.5, ranum() - 0.5, ranum() - 0.5};
    const Vec ra = rotate(a, theta, phi), rb = rotate(b, theta, phi);
    double dot = 0, rdot = 0;
    for (std::size_t i = 0; i < 3; ++i) {
      dot += a[i] * b[i];
      rdot += ra[i] * rb[i];
    }
    EXPECT_NEAR(rdot, dot, k_tol);
    // The rotation axis (-sin phi, cos phi, 0) is left in place.
    const Vec axis{-std::sin(phi), std::cos(phi), 0.0};
    // ... it is the local y-axis turned by phi about z: T maps it to itself.
    Vec local_axis{};
    coord_transform(local_axis[0], local_axis[1], local_axis[2], axis[0], axis[1], axis[2], theta, phi);
    expect_near(local_axis, axis);
  }
}

TEST(Azimuth, RecoveryWithTheRoundedConstants) {
  struct Case {
    const char* name;
    double x, y;
    double phi;
  };
  const Case cases[] = {
      {"+x", 1.0, 0.0, 0.0},
      {"x = 0, y > 0", 0.0, 2.0, 1.570796327},
      {"x = 0, y < 0", 0.0, -2.0, 4.712388981},
      {"x = 0, y = 0", 0.0, 0.0, 1.570796327},
      {"-x", -1.0, 0.0, 3.141592654},
      {"third quadrant", -1.0, -1.0, std::atan(1.0) + 3.141592654},
      {"fourth quadrant", 1.0, -1.0, -std::atan(1.0) + 6.283185308},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(azimuth(c.x, c.y), c.phi);
  }
  // A small negative atan lands just below 6.283185308, possibly above 2 pi.
  const double phi = azimuth(1.0, -1e-12);
  EXPECT_LE(phi, 6.283185308);
  EXPECT_GT(phi, 6.283185307);
}

TEST(AngleTransform, Identities) {
  struct Case {
    const char* name;
    double theta, phi, theta1, phi1;
    double expected_theta, expected_phi;
    bool exact;
  };
  const Case cases[] = {
      {"vertical entry copies the deflection", 0.0, 1.0, 0.3, 7.5, 0.3, 7.5, true},
      {"vertical entry, negative azimuth kept", 0.0, 1.0, 0.3, -1.0, 0.3, -1.0, true},
      {"no deflection keeps the direction", 0.4, 2.0, 0.0, 0.0, 0.4, 2.0, false},
      {"no deflection wraps the azimuth", 0.4, 7.0, 0.0, 0.0, 0.4, 7.0 - 6.283185308, false},
      {"no deflection, negative azimuth", 0.4, -0.5, 0.0, 0.0, 0.4, -0.5 + 6.283185308, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    double theta = c.theta, phi = c.phi;
    angle_transform(theta, phi, c.theta1, c.phi1);
    if (c.exact) {
      EXPECT_EQ(theta, c.expected_theta);
      EXPECT_EQ(phi, c.expected_phi);
    } else {
      EXPECT_NEAR(theta, c.expected_theta, k_tol);
      EXPECT_NEAR(phi, c.expected_phi, 1e-9);  // pi rounded up at the tenth decimal
    }
  }
}

TEST(AngleTransform, ComposesAsTheRotationOfTheEntryDirection) {
  test::seed_ranum(1234);
  for (int n = 0; n < 500; ++n) {
    const double theta = std::numbers::pi * ranum();
    const double phi = 2 * std::numbers::pi * ranum();
    const double theta1 = 0.5 * ranum();
    const double phi1 = 2 * std::numbers::pi * ranum();
    double t = theta, p = phi;
    angle_transform(t, p, theta1, phi1);
    SCOPED_TRACE(testing::Message() << theta << " " << phi << " " << theta1 << " " << phi1);
    // Up to the rounded pi of the azimuth recovery (about 4e-10 above pi).
    expect_near(unit(t, p), rotate(unit(theta1, phi1), theta, phi), 1e-9);
    EXPECT_GE(p, 0.0);
    EXPECT_LE(p, 6.283185308);
  }
}

}  // namespace
}  // namespace lodex
