// coord_transform, angle_transform and the azimuth recovery; the trig of a
// direction by algebra (vector_trig, scattering_trig) against the trig
// functions of its angles.
#include <gtest/gtest.h>

#include <algorithm>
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


// The trig functions of the angles a direction is recovered as, for the
// algebraic forms to be held against.
void expect_trig_near(const DirectionTrig& got, const DirectionTrig& want, double tol) {
  EXPECT_NEAR(got.c, want.c, tol);
  EXPECT_NEAR(got.s, want.s, tol);
  EXPECT_NEAR(got.cp, want.cp, tol);
  EXPECT_NEAR(got.sp, want.sp, tol);
}

TEST(VectorTrig, AgreesWithTheTrigOfTheRecoveredAngles) {
  // The algebra is exact in real arithmetic, the rounded pi and 2 pi of the
  // azimuth recovery included (their offsets, 4e-10 and 8e-10, are well
  // above the tolerance); what is left is the rounding of either side.
  const auto angles_trig = [](double x, double y, double z) {
    return direction_trig(std::acos(std::clamp(z, -1.0, 1.0)), azimuth(x, y));
  };
  struct Case {
    const char* name;
    double x, y, z;
  };
  const double r = std::sqrt(0.5);
  const Case cases[] = {
      {"first quadrant", 0.36, 0.48, 0.8},     {"second quadrant", -0.36, 0.48, -0.8},
      {"third quadrant", -0.6, -0.48, 0.64},   {"fourth quadrant", 0.6, -0.48, 0.64},
      {"x = 0, y > 0", 0.0, 0.6, 0.8},          {"x = 0, y < 0", 0.0, -0.6, -0.8},
      {"straight up, rounded above 1", 0.0, 0.0, 1.0000000000000002},
      {"straight down", 0.0, 0.0, -1.0},        {"+x axis", 1.0, 0.0, 0.0},
      {"-x axis", -1.0, 0.0, 0.0},              {"near vertical", 1e-9, -2e-9, 1.0 - 2.5e-18},
      {"diagonal", r * 0.6, -r * 0.6, 0.8},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    expect_trig_near(vector_trig(c.x, c.y, c.z), angles_trig(c.x, c.y, c.z), 4e-16);
  }
  test::seed_ranum(4242);
  for (int n = 0; n < 2000; ++n) {
    // Directions from a few degrees of vertical to all of the sphere.
    const double theta = std::numbers::pi * std::pow(ranum(), 3.0);
    const double phi = 2 * std::numbers::pi * ranum();
    const Vec v = unit(theta, phi);
    SCOPED_TRACE(testing::Message() << theta << " " << phi);
    expect_trig_near(vector_trig(v[0], v[1], v[2]), angles_trig(v[0], v[1], v[2]), 1e-15);
  }
}

TEST(ScatteringTrig, AgreesWithTheTrigOfTheDeflectionAngles) {
  // Deflections from 1e-7 rad to 1 rad in every quadrant, and on the axes;
  // the single-precision pi and 2 pi of the azimuth (offsets 9e-8 and
  // 1.7e-7) are carried through.
  const auto angles_trig = [](const ScatteringTangents& t) {
    return direction_trig(scattering_angle(t), scattering_azimuth(t));
  };
  const auto tangents = [](double thetax, double thetay) {
    return ScatteringTangents{thetax, std::tan(thetax), std::tan(thetay)};
  };
  struct Case {
    const char* name;
    double thetax, thetay;
  };
  const Case cases[] = {
      {"thetax 0, thetay > 0", 0.0, 0.01}, {"thetax 0, thetay < 0", 0.0, -0.01},
      {"thetay 0, thetax > 0", 0.01, 0.0}, {"thetay 0, thetax < 0", -0.01, 0.0},
      {"both positive", 0.3, 0.2},         {"thetax < 0, thetay > 0", -1e-5, 3e-5},
      {"both negative", -0.7, -0.1},       {"thetax > 0, thetay < 0", 2e-7, -1e-7},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const ScatteringTangents t = tangents(c.thetax, c.thetay);
    EXPECT_TRUE(scattering_turns(t));
    expect_trig_near(scattering_trig(t), angles_trig(t), 4e-16);
  }
  EXPECT_FALSE(scattering_turns(tangents(0.0, 0.0)));
  test::seed_ranum(777);
  for (int n = 0; n < 2000; ++n) {
    const double size = std::pow(10.0, -7.0 * ranum());
    const ScatteringTangents t = tangents(size * (ranum() - 0.5), size * (ranum() - 0.5));
    SCOPED_TRACE(testing::Message() << t.tx << " " << t.ty);
    const DirectionTrig got = scattering_trig(t), want = angles_trig(t);
    expect_trig_near(got, want, 1e-15);
    EXPECT_NEAR(got.s, want.s, 1e-15 * want.s);  // small angles: relative
  }
}

TEST(ComposeDirection, IsTheVectorOfAngleTransform) {
  test::seed_ranum(31);
  for (int n = 0; n < 500; ++n) {
    const double theta = std::numbers::pi * ranum();
    const double phi = 2 * std::numbers::pi * ranum();
    const double theta1 = 0.5 * ranum();
    const double phi1 = 2 * std::numbers::pi * ranum();
    double x = 0, y = 0, z = 0;
    compose_direction(direction_trig(theta, phi), direction_trig(theta1, phi1), x, y, z);
    double t = theta, p = phi;
    angle_transform(t, p, theta1, phi1);
    EXPECT_EQ(std::acos(std::clamp(z, -1.0, 1.0)), t);
    EXPECT_EQ(azimuth(x, y), p);
  }
}

}  // namespace
}  // namespace lodex
