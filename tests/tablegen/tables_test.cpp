// The generated standard-rock table set: the invariants the transport relies
// on, and each column in its place.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "standard_tables.hpp"
#include "tablegen/angular.hpp"
#include "tablegen/constants.hpp"
#include "tablegen/energy_loss.hpp"

namespace lodex::tablegen {
namespace {

using testing::standard_rock_tables;

TEST(GeneratedTables, CrossSectionsAreCumulativeAndPositiveAtTheCut) {
  const TableSet& t = standard_rock_tables();
  for (int k = 1; k <= k_n_processes; ++k) {
    for (int j = 1; j <= k_energy_nodes; ++j) {
      SCOPED_TRACE("process " + std::to_string(k) + " energy node " + std::to_string(j));
      EXPECT_EQ(t.cs2(1, j, k), 0.0);  // nothing at v >= 1
      for (int i = 2; i <= k_v_nodes; ++i) ASSERT_GE(t.cs2(i, j, k), t.cs2(i - 1, j, k)) << "node " << i;
      // Every process can be drawn at every energy node.
      ASSERT_GT(t.cs2(k_v_node_cut, j, k), 0.0);
    }
  }
}

TEST(GeneratedTables, CrossSectionColumnsHoldTheirProcesses) {
  const TableSet& t = standard_rock_tables();
  const Material rock = standard_rock();
  for (int j : {1, 24, 71}) {
    for (Process p : k_processes) {
      SCOPED_TRACE(std::string(process_name(p)) + " node " + std::to_string(j));
      const auto cs = cumulative_cross_section(p, rock, energy_node_energy(j));
      for (int i : {2, 30, 61, 100})
        EXPECT_EQ(t.cs2(i, j, static_cast<int>(p)), cs[static_cast<std::size_t>(i - 1)]);
    }
  }
}

TEST(GeneratedTables, LossColumnsHoldTheirCoefficients) {
  const TableSet& t = standard_rock_tables();
  const Material rock = standard_rock();
  for (int i : {2, 11, 40, 81}) {
    SCOPED_TRACE("loss node " + std::to_string(i));
    const LossCoefficients c = continuous_loss(rock, loss_node_energy(i));
    EXPECT_EQ(t.emulo(i, 1), c.b_brems_below);
    EXPECT_EQ(t.emulo(i, 2), c.b_pair_below);
    EXPECT_EQ(t.emulo(i, 3), c.b_nucl_below);
    EXPECT_EQ(t.emulo(i, 4), c.knockon_above);
    EXPECT_EQ(t.emulo(i, 5), c.b_brems_below + c.b_pair_below + c.b_nucl_below);
    EXPECT_EQ(t.emulo(i, 6), c.b0);
  }
  for (int c = 1; c <= k_loss_columns; ++c) EXPECT_EQ(t.emulo(1, c), t.emulo(2, c)) << "column " << c;
  // b0 rises with energy from 1 GeV on (the minimum of the restricted loss
  // lies below it).
  for (int i = 12; i <= k_loss_nodes; ++i) EXPECT_GT(t.emulo(i, 6), t.emulo(i - 1, 6)) << "node " << i;
}

TEST(GeneratedTables, AngularGridsAndDistributions) {
  const TableSet& t = standard_rock_tables();
  for (int k = 1; k <= k_angle_energy_nodes; ++k) EXPECT_NEAR(t.ema[k - 1], 0.1 * (k - 1), 1e-12);
  for (int m = 1; m <= k_angle_v_nodes; ++m) EXPECT_NEAR(t.va[m - 1], -0.1 * m, 1e-12);
  for (int a = 2; a <= k_angle_nodes; ++a) EXPECT_GT(t.anga[a - 1], t.anga[a - 2]);
  // Well below the smallest deflection the transport keeps (10^-4.6 rad), and
  // up to pi at node 49, the last node the sampler reads.
  EXPECT_LE(t.anga[0], -9.5);
  EXPECT_NEAR(t.anga[48], std::log10(k_pi), 1e-12);
  for (int k = 1; k <= k_angle_energy_nodes; ++k) {
    for (int m = 1; m <= k_angle_v_nodes; ++m) {
      SCOPED_TRACE("energy node " + std::to_string(k) + " v node " + std::to_string(m));
      for (int a = 1; a <= k_angle_nodes; ++a) {
        ASSERT_GE(t.dang(a, m, k), 0.0);
        ASSERT_LE(t.dang(a, m, k), 1.0);
        if (a > 1) {
          ASSERT_GE(t.dang(a, m, k), t.dang(a - 1, m, k)) << "angle node " << a;
        }
      }
      EXPECT_EQ(t.dang(49, m, k), 1.0);
    }
  }
}

// Where a photonuclear interaction can happen (eps >= 0.2 GeV) the first
// angle node lies below the bulk of the distribution, so that the sampler's
// interpolation resolves it.
TEST(GeneratedTables, FirstAngleNodeLiesBelowTheDistribution) {
  const TableSet& t = standard_rock_tables();
  for (int k = 1; k <= k_angle_energy_nodes; ++k) {
    for (int m = 1; m <= k_angle_v_nodes; ++m) {
      const double eps = std::pow(10.0, t.ema[k - 1] + t.va[m - 1]);
      if (eps < 0.2) continue;
      EXPECT_LT(t.dang(1, m, k), 0.1) << "energy node " << k << " v node " << m;
    }
  }
}

}  // namespace
}  // namespace lodex::tablegen
