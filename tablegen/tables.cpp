// Generation of the three transport tables for one rock.
#include "tablegen/tables.hpp"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <thread>

#include "tablegen/angular.hpp"
#include "tablegen/constants.hpp"
#include "tablegen/energy_loss.hpp"

namespace lodex::tablegen {

double loss_node_energy(int i) { return std::pow(10.0, 0.1 * (i - 1) - 1.0); }
double energy_node_energy(int j) { return std::pow(10.0, 0.1 * (j - 1)); }
double v_node(int i) { return std::pow(10.0, -0.05 * (i - 1)); }

double angle_node(int a) {
  if (a <= 11) return -10.0 + 0.5 * (a - 1);
  if (a <= 49) return -5.0 + (std::log10(k_pi) + 5.0) * (a - 11) / 38.0;
  return 0.5;
}

std::vector<double> cumulative_cross_section(Process p, const Material& m, double e,
                                             const Quadrature& q) {
  std::vector<double> out(k_v_nodes, 0.0);
  const auto pts = support(p, m, e);
  if (pts.empty()) return out;
  auto g = [&](double v) { return dsigma_dv(p, m, e, v); };
  double sum = 0.0;
  for (int i = 2; i <= k_v_nodes; ++i) {
    const double lo = std::max(v_node(i), pts.front());
    const double hi = std::min(v_node(i - 1), pts.back());
    if (hi > lo) sum += integrate_log(g, lo, hi, pts, q);
    out[static_cast<std::size_t>(i - 1)] = sum;
  }
  return out;
}

namespace {

void fill_loss_node(TableSet& t, const Material& m, int i, const Quadrature& q) {
  const double e = loss_node_energy(i);
  const LossCoefficients c = continuous_loss(m, e, q);
  t.emulo(i, 1) = c.b_brems_below;
  t.emulo(i, 2) = c.b_pair_below;
  t.emulo(i, 3) = c.b_nucl_below;
  t.emulo(i, 4) = c.knockon_above;
  t.emulo(i, 5) = c.bs();
  t.emulo(i, 6) = c.b0;
}

void fill_energy_node(TableSet& t, const Material& m, int j, const Quadrature& q) {
  const double e = energy_node_energy(j);
  for (Process p : k_processes) {
    const auto cs = cumulative_cross_section(p, m, e, q);
    const int k = static_cast<int>(p);
    for (int i = 1; i <= k_v_nodes; ++i) t.cs2(i, j, k) = cs[static_cast<std::size_t>(i - 1)];
  }
}

void fill_angle_energy_node(TableSet& t, int k) {
  const double e = std::pow(10.0, t.ema[static_cast<std::size_t>(k - 1)]);
  for (int mv = 1; mv <= k_angle_v_nodes; ++mv) {
    const double v = std::pow(10.0, t.va[static_cast<std::size_t>(mv - 1)]);
    for (int a = 1; a <= k_angle_nodes; ++a) {
      const double theta = std::pow(10.0, t.anga[static_cast<std::size_t>(a - 1)]);
      t.dang(a, mv, k) = photonuclear_angle_cdf(e, v, theta);
    }
  }
}

}  // namespace

TableSet generate_tables(const Material& m, const GenerateOptions& opt) {
  TableSet t;
  for (int k = 1; k <= k_angle_energy_nodes; ++k) t.ema[static_cast<std::size_t>(k - 1)] = 0.1 * (k - 1);
  for (int mv = 1; mv <= k_angle_v_nodes; ++mv) t.va[static_cast<std::size_t>(mv - 1)] = -0.1 * mv;
  for (int a = 1; a <= k_angle_nodes; ++a) t.anga[static_cast<std::size_t>(a - 1)] = angle_node(a);

  // Work items, the heaviest first: energy nodes 1..71 of the cross-sections,
  // loss nodes 2..81, angle energy nodes 1..61.  Workers take the next item
  // from a shared counter; each item writes its own cells only.
  const int n_loss = k_loss_nodes - 1;
  const int n_items = k_energy_nodes + n_loss + k_angle_energy_nodes;
  std::atomic<int> next{0};
  auto run = [&]() {
    for (int item = next++; item < n_items; item = next++) {
      if (item < k_energy_nodes) {
        fill_energy_node(t, m, item + 1, opt.quadrature);
      } else if (item < k_energy_nodes + n_loss) {
        fill_loss_node(t, m, item - k_energy_nodes + 2, opt.quadrature);
      } else {
        fill_angle_energy_node(t, item - k_energy_nodes - n_loss + 1);
      }
    }
  };
  const unsigned n_workers = std::max(1u, opt.threads);
  std::vector<std::thread> pool;
  for (unsigned w = 1; w < n_workers; ++w) pool.emplace_back(run);
  run();
  for (auto& th : pool) th.join();
  // Node 1 (0.1 GeV) lies below the muon mass: it repeats node 2.
  for (int c = 1; c <= k_loss_columns; ++c) t.emulo(1, c) = t.emulo(2, c);
  return t;
}

}  // namespace lodex::tablegen
