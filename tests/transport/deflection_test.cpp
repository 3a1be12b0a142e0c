// mu_scatt and defl: the characteristic angles recovered from the replayed
// deviates, the draws consumed per call, the bins and corners of the
// photonuclear table, and the invalid process index.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <unistd.h>

#include "common/errors.hpp"
#include "common/parameters.hpp"
#include "table_fixture.hpp"
#include "transport/muon_lodex_routines.hpp"

namespace lodex {
namespace {

constexpr double s(float f) { return static_cast<double>(f); }

// Bremsstrahlung characteristic angles, from the parametrisation as written.
struct BremsAngles {
  double the1, the2, the3;
};
BremsAngles brems_angles(double e, double v, float n_z) {
  const double ak1 = s(0.092f) * std::pow(e, s(-1.0f / 3.0f));
  const double ak3 = s(0.22f) * std::pow(e, s(-0.92f));
  const double ak4 = s(0.26f) * std::pow(e, s(-0.91f));
  const double an = s(0.81f) * std::sqrt(e) / (std::sqrt(e) + s(1.8f));
  const double ak2 = (s(0.052f) / e) * s(static_cast<float>(std::pow(s(n_z), -0.25)));
  const double at = std::min(ak1 * std::sqrt(v), ak2);
  const double the1 = std::max(at, ak3 * v);
  const double the2 = ak4 * std::pow(v, 1 + an) * std::pow(1 - v, -an);
  const double ak5 = ak4 * std::pow(0.5, 1 + an) * std::pow(0.5, -an) / s(1.4142135f);
  return {the1, the2, ak5 / std::sqrt(1 - v)};
}

// Pair-production characteristic angle, with the single-precision a_min
// optionally uncapped.
double pair_angle(double e, double v, bool cap = true) {
  const float ee = static_cast<float>(e), vv = static_cast<float>(v);
  float a_min = 0.00089f * std::sqrt(std::sqrt(vv)) * (1.0f + 1.5e-5f * ee) + 0.032f * vv / (vv + 1.0f);
  if (cap && a_min > 0.1f) a_min = 0.1f;
  const double d = v - s(0.001022f) / e;
  return s(a_min) * ((std::log(e) + s(2.3f)) / e) / (1 - v) * (d * d) / v / v;
}

struct Call {
  double theta = -1, phi = -1;
  int draws = 0;
};

// mu_scatt with the deviates it will draw known beforehand.
Call scatter(int jp, double e, double v, std::vector<float>& upcoming) {
  upcoming = test::peek_ranum(64);
  const Ranlux before = ranlux_generator;
  Call c;
  mu_scatt(jp, e, v, c.theta, c.phi);
  c.draws = test::draws_since(before);
  return c;
}

// The characteristic angle a single-attempt call of process 1 or 2 used:
// theta^2 = -L the_mean^2 with L = ln y held in single precision.
double observed_mean(const Call& c, float y) {
  const double l = static_cast<float>(std::log(static_cast<double>(y)));
  return c.theta / std::sqrt(-l);
}

class Deflection : public ::testing::Test {
 protected:
  void SetUp() override {
    rock2 = {};
    rock2.n_z = 11.0f;
    test::seed_ranum(2024);
  }
  void TearDown() override { rock2 = {}; }
};

TEST_F(Deflection, BremsstrahlungChoosesItsAngleByV) {
  // Find the transfer where the2 crosses 0.2 (single) at 10 GeV.
  const double e = 10.0;
  double lo = 0.5, hi = 1.0 - 1e-12;
  ASSERT_LT(brems_angles(e, lo, 11.0f).the2, s(0.2f));
  ASSERT_GE(brems_angles(e, hi, 11.0f).the2, s(0.2f));
  while (std::nextafter(lo, 1.0) < hi) {
    const double mid = lo + (hi - lo) / 2;
    (brems_angles(e, mid, 11.0f).the2 < s(0.2f) ? lo : hi) = mid;
  }
  struct Case {
    const char* name;
    double v;
    int which;  // 1, 2, 3: the1, the2, the3
  };
  const Case cases[] = {
      {"v = 0.5 takes the1", 0.5, 1},
      {"just above 0.5 takes the2", std::nextafter(0.5, 1.0), 2},
      {"the2 just below 0.2 (single)", lo, 2},
      {"the2 at or above 0.2 (single) takes the3", hi, 3},
      {"v = 0.01", 0.01, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const BremsAngles a = brems_angles(e, c.v, 11.0f);
    const double expected = c.which == 1 ? a.the1 : c.which == 2 ? a.the2 : a.the3;
    std::vector<float> y;
    const Call call = scatter(1, e, c.v, y);
    if (call.draws != 2) continue;  // a rejected attempt: covered below
    EXPECT_NEAR(observed_mean(call, y[0]), expected, 1e-12 * expected);
    EXPECT_EQ(call.phi, s(y[1]) * 6.2831854820251465);
  }
  // the2 and the3 meet at v = 0.5.
  const BremsAngles half = brems_angles(e, 0.5, 11.0f);
  EXPECT_NEAR(half.the2, half.the3, 1e-6 * half.the2);
  EXPECT_NE(half.the1, half.the2);
}

TEST_F(Deflection, PairProductionCapsAMinAtHighEnergy) {
  struct Case {
    const char* name;
    double e, v;
    bool capped;
  };
  const Case cases[] = {
      {"1 TeV", 1.0e3, 0.3, false},
      {"10 GeV, small v", 10.0, 0.01, false},
      {"1e7 GeV, v near 1: a_min capped", 1.0e7, 0.999, true},
      {"5e6 GeV, v near 1: below the cap", 5.0e6, 0.999, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(pair_angle(c.e, c.v, true) != pair_angle(c.e, c.v, false), c.capped);
    std::vector<float> y;
    const Call call = scatter(2, c.e, c.v, y);
    ASSERT_EQ(call.draws, 2);
    const double expected = pair_angle(c.e, c.v);
    EXPECT_NEAR(observed_mean(call, y[0]), expected, 1e-12 * expected);
  }
}

TEST_F(Deflection, AnglesAbovePiAreDrawnAgain) {
  // A pair-production angle of about 3 rad: a third of the draws exceed pi.
  const double e = 1.0e3, v = 0.99995;
  const double q = pair_angle(e, v) * pair_angle(e, v);
  ASSERT_GT(std::sqrt(q), 2.0);
  int rejected_calls = 0;
  for (int n = 0; n < 40; ++n) {
    std::vector<float> y;
    const Call call = scatter(2, e, v, y);
    int attempt = 0;
    double theta = 0;
    for (;; ++attempt) {
      const double l = static_cast<float>(std::log(static_cast<double>(y[static_cast<std::size_t>(attempt)])));
      theta = std::sqrt(-l * q);
      if (theta <= s(3.1415927f)) break;
    }
    EXPECT_EQ(call.draws, attempt + 2);
    EXPECT_EQ(call.theta, theta);
    EXPECT_LE(call.theta, s(3.1415927f));
    rejected_calls += attempt > 0;
  }
  EXPECT_GT(rejected_calls, 0);
}

TEST_F(Deflection, InvalidProcessPrintsItsLineAndFails) {
  for (const int jp : {0, 4, -3}) {
    SCOPED_TRACE(jp);
    double theta = 0, phi = 0;
    // Standard output is sent to standard error in the child to check the
    // line; the run is abandoned with a failure status, as lodex_cosmic's
    // main ends it.
    EXPECT_EXIT(
        {
          ::dup2(2, 1);
          try {
            mu_scatt(jp, 10.0, 0.5, theta, phi);
          } catch (const RunAbandoned&) {
            std::fflush(stdout);
            std::exit(EXIT_FAILURE);
          }
        },
        ::testing::ExitedWithCode(EXIT_FAILURE), "Invalid jp argument on mu_scat " + std::to_string(jp));
    // Nothing ends the process by itself: a host of the run goes on.
    EXPECT_THROW(mu_scatt(jp, 10.0, 0.5, theta, phi), RunAbandoned);
  }
}

// ---- Photonuclear table ----------------------------------------------------

// ema(k) = (k-1)/10, va(m) = -m/10, anga(a) = -5 + (a-1)/10 and a
// cumulative distribution linear in the angle node, scaled per corner:
// dang(a, m, k) = (a-1)/48 * f(m, k) (so the corner value is
// -5 + 4.8 y / f(m, k) while y <= f).  Corner (m, k) = (29, 61) tops out at
// 0.5, so larger deviates run off its table.
double corner_scale(int m, int k) { return m == 29 && k == 61 ? 0.5 : 1.0 / (1.0 + 0.02 * m + 0.003 * k); }
double corner_value(float y, int m, int k) {
  const double f = corner_scale(m, k);
  return y > 48.0 / 48.0 * f ? -5.0 : -5.0 + 4.8 * y / f;
}

class Photonuclear : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    auto t = test::make_indexed_tables();
    for (int k = 1; k <= 61; ++k) t->ang.ema(k) = static_cast<float>((k - 1) / 10.0);
    for (int m = 1; m <= 30; ++m) t->ang.va(m) = static_cast<float>(-m / 10.0);
    for (int a = 1; a <= 50; ++a) t->ang.anga(a) = static_cast<float>(-5.0 + (a - 1) / 10.0);
    for (int k = 1; k <= 61; ++k)
      for (int m = 1; m <= 30; ++m)
        for (int a = 1; a <= 50; ++a)
          t->ang.dang(a, m, k) = static_cast<float>(std::min(a - 1, 48) / 48.0 * corner_scale(m, k));
    test::TempDir dir;
    test::write_and_load(*t, dir.path());
  }
  void SetUp() override { test::seed_ranum(77); }
};

TEST_F(Photonuclear, BinsAndCornersOfTheTable) {
  struct Case {
    const char* name;
    double em, v;
    int k1, m1;
  };
  const Case cases[] = {
      {"just above 1 GeV", 1.0000001, 0.05, 1, 13},
      {"v = 0.5", 50.0, 0.5, 17, 3},
      {"v near 1", 50.0, 0.99, 17, 1},
      {"v below 1e-3", 50.0, 5e-4, 17, 29},
      {"1e6 GeV", 1.0e6, 0.05, 60, 13},
      {"above 1e6 GeV: extrapolated", 3.0e6, 5e-4, 60, 29},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    bool saw_deflection = false, saw_none = false;
    for (int n = 0; n < 200; ++n) {
      const std::vector<float> y = test::peek_ranum(2);
      const Ranlux before = ranlux_generator;
      double theta = -1, phi = -1;
      defl(c.em, 3, c.v, theta, phi);
      ASSERT_EQ(test::draws_since(before), 2);
      const double eml = std::log10(c.em), vl = std::log10(c.v);
      const int k2 = c.k1 + 1, m2 = c.m1 + 1;
      const double va1 = -c.m1 / 10.0, va2 = -m2 / 10.0;
      const double e1 = (c.k1 - 1) / 10.0, e2 = (k2 - 1) / 10.0;
      const double ang1 = corner_value(y[0], c.m1, c.k1) +
                          (corner_value(y[0], m2, c.k1) - corner_value(y[0], c.m1, c.k1)) * (vl - va1) / (va2 - va1);
      const double ang2 = corner_value(y[0], c.m1, k2) +
                          (corner_value(y[0], m2, k2) - corner_value(y[0], c.m1, k2)) * (vl - va1) / (va2 - va1);
      const double angt = ang1 + (ang2 - ang1) * (eml - e1) / (e2 - e1);
      if (angt > s(-4.6f) + 1e-5) {
        ASSERT_GT(theta, 0.0);
        EXPECT_NEAR(std::log10(theta), angt, 1e-5 * std::max(1.0, std::fabs(angt))) << "y=" << y[0];
        EXPECT_EQ(phi, s(y[1]) * 6.283185308);
        saw_deflection = true;
      } else if (angt < s(-4.6f) - 1e-5) {
        EXPECT_EQ(theta, 0.0);
        EXPECT_EQ(phi, 0.0);  // the azimuth deviate is drawn all the same
        saw_none = true;
      }
    }
    EXPECT_TRUE(saw_deflection);
    EXPECT_TRUE(saw_none);
  }
}

TEST_F(Photonuclear, DrawsAndLeavesTheAnglesAtOrBelow1GeV) {
  struct Case {
    int ip;
    double em;
    int draws;
    bool writes;
  };
  const Case cases[] = {{3, 1.0, 1, false}, {3, 0.5, 1, false}, {3, 1.0000001, 2, true},
                        {1, 50.0, 0, false}, {4, 50.0, 0, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "ip=" << c.ip << " em=" << c.em);
    const Ranlux before = ranlux_generator;
    double theta = -1, phi = -1;
    defl(c.em, c.ip, 0.3, theta, phi);
    EXPECT_EQ(test::draws_since(before), c.draws);
    EXPECT_EQ(theta == -1 && phi == -1, !c.writes);
  }
  // Through mu_scatt, process 3 goes to defl.
  const Ranlux before = ranlux_generator;
  double theta = -1, phi = -1;
  mu_scatt(3, 1.0, 0.3, theta, phi);
  EXPECT_EQ(test::draws_since(before), 1);
  EXPECT_EQ(theta, -1);
}

TEST_F(Photonuclear, ACornerOffTheTableContributesMinus5) {
  // At 3e6 GeV and v = 5e-4 the corner (29, 61) ends at 0.5: a deviate above
  // it gives -5 there while the other corners keep their values.
  int off_table = 0;
  for (int n = 0; n < 100; ++n) {
    const std::vector<float> y = test::peek_ranum(1);
    double theta = -1, phi = -1;
    defl(3.0e6, 3, 5e-4, theta, phi);
    if (y[0] <= 0.5f) continue;
    ++off_table;
    const double vl = std::log10(5e-4), eml = std::log10(3.0e6);
    const double c11 = corner_value(y[0], 29, 60), c21 = corner_value(y[0], 30, 60);
    const double c12 = -5.0, c22 = corner_value(y[0], 30, 61);
    const double ang1 = c11 + (c21 - c11) * (vl + 2.9) / -0.1;
    const double ang2 = c12 + (c22 - c12) * (vl + 2.9) / -0.1;
    const double angt = ang1 + (ang2 - ang1) * (eml - 5.9) / 0.1;
    if (angt > -4.6 + 1e-5) {
      EXPECT_NEAR(std::log10(theta), angt, 1e-5 * std::max(1.0, std::fabs(angt)));
    } else if (angt < -4.6 - 1e-5) {
      EXPECT_EQ(theta, 0.0);
    }
  }
  EXPECT_GT(off_table, 10);
}

}  // namespace
}  // namespace lodex
