// The three transport tables for one rock, in double precision, indexed from
// 1 with the first index varying fastest, as the transport stores them.
//
//   emulo(i, c)    continuous loss at energy node i = 1..81, log10(E/GeV) = (i-1)/10 - 1:
//                  c = 1 b_brems(v < 1e-3), 2 b_pair(v < 1e-3), 3 b_nucl(v < 1e-3)   [cm^2/g]
//                  c = 4 mean knock-on loss at v >= 1e-3                          [GeV cm^2/g]
//                  c = 5 bs = b_brems + b_pair + b_nucl below the cut             [cm^2/g]
//                  c = 6 b0, restricted ionisation (transfers below min(1e-3 E, T_max)) [GeV cm^2/g]
//                  Node 1 (0.1 GeV, below the muon mass) repeats node 2.
//   cs2(i, j, k)   sigma_k(v >= 10^(-0.05 (i-1))) in cm^2/g at energy node j = 1..71,
//                  log10(E/GeV) = (j-1)/10, for process k = 1 brems, 2 pair,
//                  3 photonuclear, 4 knock-on; i = 1..100, so rows 62..100 run on
//                  below the cut down to v = 10^-4.95.
//   ema(k), va(m), anga(a), dang(a, m, k)
//                  photonuclear deflection: log10(E/GeV) = 0.0..6.0 (61 nodes),
//                  log10 v = -0.1..-3.0 (30 nodes), log10(theta/rad) at 50 nodes,
//                  dang = P(theta <= 10^anga(a)) at (v node m, energy node k).
// E is the total muon energy.
#pragma once

#include <cstddef>
#include <vector>

#include "tablegen/material.hpp"
#include "tablegen/processes.hpp"
#include "tablegen/quadrature.hpp"

namespace lodex::tablegen {

inline constexpr int k_loss_nodes = 81;
inline constexpr int k_loss_columns = 6;
inline constexpr int k_v_nodes = 100;
inline constexpr int k_v_node_cut = 61;  // v = 1e-3
inline constexpr int k_energy_nodes = 71;
inline constexpr int k_n_processes = 4;
inline constexpr int k_angle_energy_nodes = 61;
inline constexpr int k_angle_v_nodes = 30;
inline constexpr int k_angle_nodes = 50;

struct TableSet {
  std::vector<double> emulo_data = std::vector<double>(k_loss_nodes * k_loss_columns);
  std::vector<double> cs2_data = std::vector<double>(k_v_nodes * k_energy_nodes * k_n_processes);
  std::vector<double> ema = std::vector<double>(k_angle_energy_nodes);
  std::vector<double> va = std::vector<double>(k_angle_v_nodes);
  std::vector<double> anga = std::vector<double>(k_angle_nodes);
  std::vector<double> dang_data =
      std::vector<double>(k_angle_nodes * k_angle_v_nodes * k_angle_energy_nodes);

  double& emulo(int i, int c) { return emulo_data[idx(i, c, 1, k_loss_nodes, k_loss_columns)]; }
  double emulo(int i, int c) const { return emulo_data[idx(i, c, 1, k_loss_nodes, k_loss_columns)]; }
  double& cs2(int i, int j, int k) { return cs2_data[idx(i, j, k, k_v_nodes, k_energy_nodes)]; }
  double cs2(int i, int j, int k) const { return cs2_data[idx(i, j, k, k_v_nodes, k_energy_nodes)]; }
  double& dang(int a, int m, int k) { return dang_data[idx(a, m, k, k_angle_nodes, k_angle_v_nodes)]; }
  double dang(int a, int m, int k) const {
    return dang_data[idx(a, m, k, k_angle_nodes, k_angle_v_nodes)];
  }

 private:
  static std::size_t idx(int i, int j, int k, int ni, int nj) {
    return static_cast<std::size_t>((i - 1) + ni * ((j - 1) + nj * (k - 1)));
  }
};

// Grid values.
double loss_node_energy(int i);    // GeV, node i of emulo
double energy_node_energy(int j);  // GeV, node j of cs2
double v_node(int i);              // 10^(-0.05 (i-1))
// The angle grid, log10(theta/rad): nodes 1..11 from -10 to -5 in steps of
// 0.5 (below the smallest deflection the transport keeps, 10^-4.6 rad), nodes
// 11..49 evenly from -5 to log10(pi), node 50 at 0.5.  The sampler never goes
// past node 49, where every distribution has reached 1.
double angle_node(int a);

// sigma_k(v >= v_node(i)) for i = 1..100 at total energy e, cm^2/g, in one
// pass over v: the integral over each interval between neighbouring nodes is
// added to the running sum.
std::vector<double> cumulative_cross_section(Process p, const Material& m, double e,
                                             const Quadrature& q = {});

struct GenerateOptions {
  Quadrature quadrature;
  unsigned threads = 1;  // energy nodes are shared out over this many threads
};

TableSet generate_tables(const Material& m, const GenerateOptions& opt = {});

}  // namespace lodex::tablegen
