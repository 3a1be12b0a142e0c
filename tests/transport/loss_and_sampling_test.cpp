// vdem, vem and the mid-point loss step; the process draw and vcs, with
// their boundary draws and the guards for tables outside the contract.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "table_fixture.hpp"
#include "transport/muon_lodex_routines.hpp"
#include "transport/tables.hpp"

namespace lodex {
namespace {

constexpr double k_rel = 1e-12;  // interpolation done in another operation order

// Loss coefficients linear in the row: b0(i) = (190 + i) 1e-5 GeV/(g/cm^2),
// bs(i) = (300 + i) 1e-8 cm^2/g, so interpolation and extrapolation in
// log10 E are checked against the straight line through two rows.
class ContinuousLoss : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    auto t = test::make_indexed_tables();
    for (int i = 1; i <= 81; ++i) {
      t->coenlo.emulo(i, 6) = static_cast<float>((190 + i) * 1e-5);
      t->coenlo.emulo(i, 5) = static_cast<float>((300 + i) * 1e-8);
    }
    test::TempDir dir;
    test::write_and_load(*t, dir.path());
  }
  static double b0_row(int i) { return coenlo.emulo(i, 6); }
  static double bs_row(int i) { return coenlo.emulo(i, 5); }
  // Straight line through rows i-1 and i of column col, at log10 E = e1.
  static double line(int i, int col, double e1) {
    const double x0 = coenlo.emc(i - 1), x1 = coenlo.emc(i);
    const double y0 = coenlo.emulo(i - 1, col), y1 = coenlo.emulo(i, col);
    return y0 + (y1 - y0) * ((e1 - x0) / (x1 - x0));
  }
};

// The row lookup must pick the row a scan from row 2 picks, on and next to
// every node of the grid, between nodes, outside the grid and for NaN.
TEST_F(ContinuousLoss, VdemRowIsTheOneAScanFromRowTwoFinds) {
  const auto scanned = [](double e1, double& b0, double& bs) {
    int i = 2;
    while (i <= 81 && e1 > static_cast<double>(coenlo.emc(i))) ++i;
    if (i > 81) i = 81;
    bs = line(i, 5, e1);
    if (e1 <= 0.0) bs = 0.0;
    b0 = line(i, 6, e1);
    if (e1 < 0.0 && e1 > static_cast<double>(-0.1f)) b0 = b0_row(10);
    if (e1 <= static_cast<double>(-0.9f)) b0 = b0_row(2);
  };
  // Rows that are not on one straight line, so a neighbouring row would
  // interpolate to another value.
  const Coenlo saved = coenlo;
  for (int i = 1; i <= 81; ++i) {
    coenlo.emulo(i, 6) = static_cast<float>(i * i * 1e-5);
    coenlo.emulo(i, 5) = static_cast<float>(i * i * i * 1e-8);
  }
  std::vector<double> points = {-5.0, -1.0, 7.5, 12.0, std::numeric_limits<double>::quiet_NaN()};
  for (int i = 1; i <= 81; ++i) {
    const double node = coenlo.emc(i);
    points.insert(points.end(), {node, std::nextafter(node, -10.0), std::nextafter(node, 10.0), node + 0.05});
  }
  for (double e1 : points) {
    SCOPED_TRACE(e1);
    double b0 = 0, bs = 0, rb0 = 0, rbs = 0;
    vdem_log10(e1, b0, bs);
    scanned(e1, rb0, rbs);
    if (std::isnan(e1)) {
      EXPECT_TRUE(std::isnan(b0) && std::isnan(rb0));
      continue;
    }
    EXPECT_NEAR(b0, rb0, k_rel * std::fabs(rb0));
    EXPECT_NEAR(bs, rbs, k_rel * std::fabs(rbs));
  }
  coenlo = saved;
}

TEST_F(ContinuousLoss, VdemAtTheBoundariesOfItsLowEnergyRules) {
  const double below_1 = std::nextafter(1.0, 0.0);
  struct Case {
    const char* name;
    double em;
    double b0;
    double bs;
  };
  const double e_mid = std::pow(10.0, -0.45);    // between rows 6 and 7
  const double e_1e8 = 1e8;                      // above the last row
  const Case cases[] = {
      // e1 = 0: bs = 0, and b0 interpolated between rows 10 and 11, which
      // ends almost exactly on row 11 because emc(11) = 2^-26.
      {"1 GeV exactly", 1.0, line(11, 6, 0.0), 0.0},
      // Just below 1 GeV b0 is held at row 10: b0 jumps at 1 GeV.
      {"just below 1 GeV", below_1, b0_row(10), 0.0},
      {"0.9 GeV", 0.9, b0_row(10), 0.0},
      {"10^-0.45 GeV: interpolated, bs = 0", e_mid, line(7, 6, std::log10(e_mid)), 0.0},
      {"0.13 GeV: just above 10^-0.9", 0.13, line(3, 6, std::log10(0.13)), 0.0},
      {"0.12 GeV: held at row 2", 0.12, b0_row(2), 0.0},
      {"0.05 GeV: below the grid, held at row 2", 0.05, b0_row(2), 0.0},
      {"100 GeV: on a row", 100.0, b0_row(31), bs_row(31)},
      {"above 10^7: extrapolated", e_1e8, line(81, 6, 8.0), line(81, 5, 8.0)},
      {"1.5 GeV", 1.5, line(13, 6, std::log10(1.5)), line(13, 5, std::log10(1.5))},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    double b0 = -1, bs = -1;
    vdem(c.em, b0, bs);
    EXPECT_NEAR(b0, c.b0, k_rel * c.b0);
    EXPECT_NEAR(bs, c.bs, k_rel * c.bs);
    if (c.bs == 0.0) {
      EXPECT_EQ(bs, 0.0);
    }
  }
  double b0_at_1 = 0, bs = 0, b0_below = 0;
  vdem(1.0, b0_at_1, bs);
  vdem(below_1, b0_below, bs);
  EXPECT_NEAR(b0_at_1, b0_row(11), 1e-7 * b0_row(11));
  EXPECT_EQ(b0_below, b0_row(10));
  EXPECT_NE(b0_at_1, b0_below);
}

TEST_F(ContinuousLoss, VemSwitchesToTheExponentialAbove1em6) {
  const double k = static_cast<double>(1e-6f);
  const double em0 = 1.0e4;
  const double b0 = 2.0e-3;
  const auto first_order = [&](double bs, double t) { return em0 - b0 * t - bs * t * em0; };
  const auto exponential = [&](double bs, double t) {
    return em0 * std::exp(-bs * t) - (b0 / bs) * (1.0 - std::exp(-bs * t));
  };
  struct Case {
    const char* name;
    double bs;
    double t;
    bool first;
  };
  const Case cases[] = {
      {"bs t exactly 1e-6 (single)", k, 1.0, true},
      {"bs t just above", k, std::nextafter(1.0, 2.0), false},
      {"bs t well above", 4e-6, 1.0e4, false},
      {"bs t below", 1e-7, 1.0, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_NE(first_order(c.bs, c.t), exponential(c.bs, c.t));  // the forms can be told apart
    double em = 0;
    vem(em0, b0, c.bs, c.t, em);
    EXPECT_EQ(em, c.first ? first_order(c.bs, c.t) : exponential(c.bs, c.t));
  }
  double em = 0;
  vem(3.0, 2.0e-3, 0.0, 500.0, em);
  EXPECT_EQ(em, 3.0 - 2.0e-3 * 500.0);  // bs = 0: exactly em0 - b0 t
  vem(3.0, 2.0e-3, 0.0, 5000.0, em);
  EXPECT_LT(em, 0.0);                    // beyond the range: negative, not clamped
  vem(3.0, 2.0e-3, 4e-6, 1.0e5, em);
  EXPECT_LT(em, 0.0);
}

TEST_F(ContinuousLoss, LossStepUsesAndLeavesTheMidPointCoefficients) {
  struct Case {
    const char* name;
    double e;
    double s;
  };
  const Case cases[] = {
      {"short step at 50 GeV", 50.0, 1000.0},
      {"long step at 10 TeV", 1.0e4, 2.0e5},
      {"first estimate floored at the mass", 2.0, 5000.0},
      {"below 1 GeV", 0.5, 100.0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    double b0 = 0, bs = 0;
    vdem(c.e, b0, bs);
    const double emf = std::max(c.e - (c.e * bs + b0) * c.s, k_muon_mass);
    const double emi = std::pow(10.0, (std::log10(emf) + std::log10(c.e)) / 2.0);
    double b0_mid = 0, bs_mid = 0, e_end = 0;
    vdem(emi, b0_mid, bs_mid);
    vem(c.e, b0_mid, bs_mid, c.s, e_end);

    double got_b0 = 0, got_bs = 0, got_end = 0;
    loss_step(c.e, c.s, got_end, got_b0, got_bs);
    EXPECT_EQ(got_b0, b0_mid);
    EXPECT_EQ(got_bs, bs_mid);
    EXPECT_EQ(got_end, e_end);
  }
}

// ---- Interaction sampling --------------------------------------------------

// Nodes 10 to 12 carry the process draws, nodes 1 to 3 the vcs columns.
class InteractionSampling : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    auto t = test::make_indexed_tables();
    Sig& s = t->sig;
    const auto set_whole = [&](int j, float c1, float c2, float c3, float c4) {
      s.cs2(k_j0, j, 1) = c1;
      s.cs2(k_j0, j, 2) = c2;
      s.cs2(k_j0, j, 3) = c3;
      s.cs2(k_j0, j, 4) = c4;
    };
    set_whole(10, 1, 1, 2, 0);  // al1 = 1/4, al1 + al2 = 1/2, no process 4
    set_whole(11, 1, 1, 1, 1);
    for (int k = 1; k <= 4; ++k)
      for (int i = 1; i <= 100; ++i) s.cs2(i, 12, k) = 0.0f;  // no coefficient at all
    // Nodes 13 to 71: columns within the contract, starting at 0.
    for (int k = 1; k <= 4; ++k)
      for (int j = 13; j <= 71; ++j)
        for (int i = 1; i <= k_j0; ++i) s.cs2(i, j, k) = static_cast<float>((i - 1) * (i - 1 + k + j));
    for (int i = 1; i <= 100; ++i) {
      // Process 1, node 1: cs1(i) = (i-1)/60.
      s.cs2(i, 1, 1) = static_cast<float>(i <= k_j0 ? i - 1 : 100);
      // Process 2, node 1: a run of equal entries from node 21 to 30.
      s.cs2(i, 1, 2) = static_cast<float>(i <= 21 ? i - 1 : i <= 30 ? 20 : i - 10);
      // Process 3, node 1: positive first entry equal to the second.
      s.cs2(i, 1, 3) = static_cast<float>(i == 1 ? 10 : 10 + (i - 2));
      // Process 3, node 2: positive first entry below the second.
      s.cs2(i, 2, 3) = static_cast<float>(i == 1 ? 5 : 10 + (i - 2));
      // Process 1, node 3: a column that rises and falls (outside the
      // contract), searched node by node.
      s.cs2(i, 3, 1) = static_cast<float>(i % 7 + 1);
    }
    test::TempDir dir;
    test::write_and_load(*t, dir.path());
  }
};

TEST_F(InteractionSampling, ProcessDrawBoundariesGoToTheLowerProcess) {
  const float above = std::nextafter(0.25f, 1.0f);
  const float largest = std::nextafter(1.0f, 0.0f);
  struct Case {
    int j;
    float u;
    int ip;
  };
  const Case cases[] = {
      {10, 1e-19f, 1}, {10, 0.25f, 1},  {10, above, 2},   {10, 0.5f, 2},
      {10, std::nextafter(0.5f, 1.0f), 3}, {10, largest, 3},  // no process 4 at node 10
      {11, 0.75f, 3},  {11, std::nextafter(0.75f, 1.0f), 4}, {11, largest, 4},
      {12, 0.1f, 4},   // no coefficient: process 4, which does not deflect
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "j=" << c.j << " u=" << c.u);
    EXPECT_EQ(draw_process(c.j, c.u), c.ip);
  }
}

TEST_F(InteractionSampling, VcsAtAndBetweenTheNodes) {
  const auto v_node = [](int i) { return std::pow(10.0, static_cast<double>(sig.v2(i))); };
  struct Case {
    const char* name;
    int j;
    int ip;
    float yfl;
    double v1;
    double tolerance = 1e-13;
  };
  const Case cases[] = {
      {"on node 2", 1, 1, sig.cs1(2, 1, 1), v_node(2)},
      {"on node 10", 1, 1, sig.cs1(10, 1, 1), v_node(10)},
      {"on the last node", 1, 1, sig.cs1(k_j0, 1, 1), v_node(k_j0)},
      {"half-way up the first interval", 1, 1, sig.cs1(2, 1, 1) / 2,
       std::pow(10.0, static_cast<double>(sig.v2(2)) / 2)},
      {"first entry of a run of equal entries", 1, 2, sig.cs1(21, 1, 2), v_node(21)},
      // one single-precision step above an entry: v a relative 2e-7 below its node
      {"just above the run", 1, 2, std::nextafter(sig.cs1(30, 1, 2), 1.0f), v_node(30), 1e-8},
      {"below a positive first entry", 1, 3, sig.cs1(1, 1, 3) / 2, 1.0},
      {"on a first entry equal to the second", 1, 3, sig.cs1(1, 1, 3), 1.0},
      {"far below a positive first entry", 2, 3, sig.cs1(1, 2, 3) / 10, 1.0},
      {"node without coefficient", 12, 4, 0.5f, 0.0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    double v1 = -1;
    vcs(c.j, c.yfl, c.ip, v1);
    EXPECT_NEAR(v1, c.v1, c.tolerance);
  }
  // Just above a node the transfer is just below its value.
  double v1 = 0;
  vcs(1, std::nextafter(sig.cs1(10, 1, 1), 1.0f), 1, v1);
  EXPECT_LT(v1, v_node(10));
  EXPECT_GT(v1, v_node(11));
}

// vcs with the node found by a scan from node 2, as the search reads
// without bisection.
double vcs_by_scan(int j, float yfl, int ip) {
  const Sig& s = sig;
  if (!(s.cs1(s.j0, j, ip) > 0.0f)) return 0.0;
  int i = 2;
  while (i < s.j0 && yfl > s.cs1(i, j, ip)) ++i;
  const double lo = s.cs1(i - 1, j, ip), hi = s.cs1(i, j, ip);
  const double x0 = s.v2(i - 1), x1 = s.v2(i);
  double v3 = hi - lo > 0.0 ? x0 + (x1 - x0) / (hi - lo) * (static_cast<double>(yfl) - lo) : i == 2 ? x0 : x1;
  if (v3 > 0.0) v3 = 0.0;
  return std::pow(10.0, v3);
}

TEST_F(InteractionSampling, BisectionFindsTheNodeOfTheScan) {
  // Every column, at every entry, one single-precision step either side of
  // it, and at the ends of the deviate's range: the same transfer.
  EXPECT_EQ(sig.cs1_rising(1, 2), 1);  // a run of equal entries never falls
  EXPECT_EQ(sig.cs1_rising(3, 1), 0);  // rises and falls: scanned
  for (int j = 1; j <= 71; ++j) {
    for (int ip = 1; ip <= 4; ++ip) {
      std::vector<float> ys{0.0f, 1e-19f, std::nextafter(1.0f, 0.0f), 1.0f, 2.0f,
                            std::numeric_limits<float>::quiet_NaN()};
      for (int i = 1; i <= 100; ++i) {
        const float c = sig.cs1(i, j, ip);
        ys.insert(ys.end(), {c, std::nextafter(c, -1.0f), std::nextafter(c, 2.0f)});
      }
      for (const float y : ys) {
        double v1 = -1;
        vcs(j, y, ip, v1);
        const double expected = vcs_by_scan(j, y, ip);
        if (std::isnan(expected)) {
          EXPECT_TRUE(std::isnan(v1));
        } else {
          ASSERT_EQ(v1, expected) << "j=" << j << " ip=" << ip << " y=" << y;
        }
      }
    }
  }
}

TEST_F(InteractionSampling, TransfersStayBetween0001And1) {
  test::seed_ranum(4711);
  for (int n = 0; n < 20000; ++n) {
    const int j = 13 + n % 59;  // indexed nodes, all normalised
    const int ip = 1 + n % 4;
    double v1 = 0;
    vcs(j, ranum(), ip, v1);
    ASSERT_GE(v1, 0.001 * (1 - 1e-12));
    ASSERT_LT(v1, 1.0);  // cs1(1) = 0: never the whole energy
    ASSERT_LE(v1, 1.0);
  }
  // Every tabulated column, even those outside the contract, gives a
  // transfer in [0, 1] and never a NaN.
  for (int j = 1; j <= 12; ++j) {
    for (int ip = 1; ip <= 4; ++ip) {
      for (const float y : {1e-19f, 0.01f, 0.5f, 0.99f, std::nextafter(1.0f, 0.0f)}) {
        double v1 = -1;
        vcs(j, y, ip, v1);
        ASSERT_TRUE(v1 >= 0.0 && v1 <= 1.0) << "j=" << j << " ip=" << ip << " y=" << y << " v1=" << v1;
      }
    }
  }
}

TEST(EnergyNode, MapsEnergiesToTheirNode) {
  struct Case {
    double e;
    int j;
  };
  const Case cases[] = {{1.0000001, 1}, {1.1, 1}, {1.2, 2}, {10.0, 11}, {1.0e6, 61},
                        {8.9e6, 70}, {9.0e6, 71}, {1.0e7, 71}, {1.0e9, 71}};
  for (const auto& c : cases) EXPECT_EQ(energy_node(c.e), c.j) << c.e;
}

}  // namespace
}  // namespace lodex
