// Figure of merit of the two surface draws: FOM = 1 / (relative variance of
// the horizontal-surface flux estimate x CPU seconds), for the laboratories
// at 3 and 6 km.w.e. of standard rock (examples/lab-3kmwe.cmd,
// lab-6kmwe.cmd).  Each benchmark runs whole events (surface draw, transport,
// neutron sample) from several seeds and estimates the flux through a
// horizontal surface, F = sum(w cz) / N over the muons that arrive inside the
// acceptance, from the weights themselves:
//   fom          from the per-event variance of w cz over all events,
//   fom_seeds    from the spread of the per-seed estimates,
//   ess_per_s    effective sample size (sum w)^2 / sum w^2 per CPU second.
// For the importance-sampled draw it also gives fom_plain_via_is: the
// figure of merit of the plain draw at the same depth, with that draw's
// per-event variance estimated from the importance-sampled events (the
// second moment E_p[(w0 cz)^2] = E_q[w w0 cz^2]) and its CPU time per event
// measured by the SAMPLING 0 benchmark; this estimate does not depend on the
// handful of rare heavy muons that dominate the plain draw's variance.
//
// It also bounds what any other density of (log10 E, cos theta) could give
// at the same depth.  The grid of q is grouped into coarse cells k (10 x 10
// of its cells); a density q' = r_k q in cell k, with cell masses m_k = r_k
// pi_k summing to 1 (pi_k the mass of q in k), has the per-event second
// moment sum A_k / m_k, A_k = pi_k E_q[(w cz A)^2 ; k], and the cost per
// event sum m_k c_k, c_k the mean CPU time of an event drawn in k.  The
// product of the two is least for m_k ~ sqrt(A_k / c_k) (the cost-aware
// optimum; m_k ~ sqrt(A_k) is the least variance).  fom_bound is the best
// FOM over m_k ~ sqrt(A_k) c_k^-g, g in [0, 1], evaluated on the same events
// (optimistic: cells where no muon arrived in the sample get no mass);
// bound_ratio = fom_bound / fom_plain_via_is, the largest ratio to the plain
// draw that a density of the surface energy and zenith could reach here.
// rel_var_event is the per-event relative variance of the flux estimate,
// rel_var_min that of the least-variance density.
//
// CPU time is the thread's CPU clock around the event loop.  The goal: FOM
// with SAMPLING 1 at least 20 times that of SAMPLING 0 at 3 km.w.e., 50
// times at 6 km.w.e.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "cern/ranmar.hpp"
#include "common/command_file.hpp"
#include "common/parameters.hpp"
#include "common/ranum.hpp"
#include "neutron/muon_spallation.hpp"
#include "run/surface_sampling.hpp"
#include "source/muon_cosmic_flux_surface.hpp"
#include "smoke.hpp"
#include "standard_rock_tables.hpp"
#include "thread_clock.hpp"
#include "transport/muon_transport.hpp"

namespace {

using namespace lodex;

using bench::thread_seconds;

// The plain weight of a muon at (E, cos): ln 10 (single) E 4 pi (single) I.
double plain_weight(double e, double c) {
  return (static_cast<double>(2.30258509299404568f) * e * static_cast<double>(12.566371f)) * cosmic_flux(e, c);
}

constexpr int k_seeds = 5;
const char* const k_labs[] = {LODEX_EXAMPLES_DIR "/lab-3kmwe.cmd", LODEX_EXAMPLES_DIR "/lab-6kmwe.cmd"};

// CPU seconds per event of the plain draw, per laboratory, from the
// SAMPLING 0 benchmark (run first).
double plain_cost[2] = {0.0, 0.0};

// Coarse cells of the bound: groups of k_group x k_group cells of q.
constexpr int k_group = 10;
constexpr int k_coarse_costh = k_is_costh_bins / k_group;
constexpr int k_coarse_lemu = k_is_lemu_bins / k_group;
constexpr int k_coarse = k_coarse_costh * k_coarse_lemu;

int coarse_cell(const ImportanceSampling& s, double lemu, double costh) {
  const int j = std::clamp(static_cast<int>(costh * k_is_costh_bins), 0, k_is_costh_bins - 1) / k_group;
  const int i = std::clamp(static_cast<int>((lemu - s.lemu_cut) / s.dlemu), 0, k_is_lemu_bins - 1) / k_group;
  return j * k_coarse_lemu + i;
}

struct Bound {
  double fom = 0.0;
  double g = 0.0;
  double rel_var_min = 0.0;
};

// The best FOM over the family m_k ~ sqrt(A_k) c_k^-g (see the head of the
// file); a2[k] = sum over the events of cell k of (w cz A)^2 / n, cost[k]
// their CPU seconds, count[k] their number; mean the flux estimate.
Bound best_density(const ImportanceSampling& s, const std::vector<double>& a2, const std::vector<double>& cost,
                   const std::vector<long>& count, double mean) {
  std::vector<double> pi(k_coarse, 0.0);
  const double cell = s.dlemu / k_is_costh_bins;
  for (int j = 0; j < k_is_costh_bins; ++j)
    for (int i = 0; i < k_is_lemu_bins; ++i)
      pi[static_cast<std::size_t>((j / k_group) * k_coarse_lemu + i / k_group)] +=
          s.density[static_cast<std::size_t>(j * k_is_lemu_bins + i)] * cell;
  Bound best;
  best.rel_var_min = 1e300;
  std::vector<double> m(k_coarse, 0.0);
  for (int step = 0; step <= 20; ++step) {
    const double g = step / 20.0;
    double norm = 0.0;
    for (int k = 0; k < k_coarse; ++k) {
      const auto u = static_cast<std::size_t>(k);
      m[u] = 0.0;
      if (a2[u] > 0.0 && count[u] > 0) m[u] = std::sqrt(pi[u] * a2[u]) * std::pow(cost[u] / count[u], -g);
      norm += m[u];
    }
    double second = 0.0, c = 0.0;
    for (int k = 0; k < k_coarse; ++k) {
      const auto u = static_cast<std::size_t>(k);
      if (!(m[u] > 0.0)) continue;
      m[u] /= norm;
      second += pi[u] * a2[u] / m[u];
      c += m[u] * cost[u] / count[u];
    }
    const double rel_var = second / (mean * mean) - 1.0;
    best.rel_var_min = std::min(best.rel_var_min, rel_var);
    const double fom = 1.0 / (rel_var * c);
    if (fom > best.fom) {
      best.fom = fom;
      best.g = g;
    }
  }
  return best;
}

// Args: laboratory (0: 3 km.w.e., 1: 6 km.w.e.), sampling, events per seed.
void BM_SamplingFom(benchmark::State& state) {
  const int lab = static_cast<int>(state.range(0));
  const int sampling = static_cast<int>(state.range(1));
  const long per_seed = state.range(2);
  const CommandFile cmd = parse_command_file(k_labs[lab]);
  cs_params = cmd.cs_params;
  cosmu_flux = cmd.cosmu_flux;
  cosmu_flux.sampling = sampling;
  bench::load_standard_rock();
  rock2 = cmd.rock2;
  const double depth = static_cast<double>(cs_params.zel_depth) * static_cast<double>(rock2.n_rho);
  const double b0 = thread_seconds();
  prepare_surface_sampling(depth);
  const double build_s = thread_seconds() - b0;
  reset_cosmic_flux_surface();
  {
    double e = 0, theta = 0, phi = 0, w = 0;
    draw_surface_muon(e, theta, phi, w);  // integrates and prints the surface flux, untimed
  }

  double sum_w = 0, sum_w2 = 0, sum_f = 0, sum_f2 = 0, sum_m2_plain = 0, cpu = 0;
  double seed_f[k_seeds] = {};
  long events = 0, stored = 0;
  // Per coarse cell of q (SAMPLING 1): sum of (w cz A)^2, CPU time, events.
  std::vector<double> cell_a2(k_coarse, 0.0), cell_cost(k_coarse, 0.0);
  std::vector<long> cell_count(k_coarse, 0);
  const ImportanceSampling& q = surface_sampling();
  for (auto _ : state) {
    for (int k = 0; k < k_seeds; ++k) {
      std::int32_t seed = 1000 + 17 * k;
      ranlux_generator.rluxgo(2, seed, 0, 0, nullptr);
      ranmar_stream = Ranmar();
      double f_seed = 0;
      const double c0 = thread_seconds();
      for (long n = 0; n < per_seed; ++n) {
        const double e0 = sampling == 1 ? thread_seconds() : 0.0;
        double emu0 = 0, theta0 = 0, phi0 = 0, weight = 0;
        draw_surface_muon(emu0, theta0, phi0, weight);
        double cx0 = std::sin(theta0) * std::cos(phi0), cy0 = std::sin(theta0) * std::sin(phi0);
        double cz0 = std::cos(theta0);
        const double cz_surface = cz0;
        double x0 = 0, y0 = 0, z0 = 0, ttime = 0, emuon = emu0, depth_mwe = depth;
        muon_transport(x0, y0, z0, cx0, cy0, cz0, emuon, depth_mwe, ttime);
        double en = 0, neut_wt = 0;
        muon_spallation(emuon, en, neut_wt);
        const bool arrives = emuon > 0.0 && cz0 > cosmu_flux.vertical;
        if (sampling == 1) {
          const auto k = static_cast<std::size_t>(coarse_cell(q, std::log10(emu0), cz_surface));
          cell_cost[k] += thread_seconds() - e0;
          ++cell_count[k];
          if (arrives) cell_a2[k] += (weight * cz0) * (weight * cz0);
        }
        if (!arrives) continue;
        ++stored;
        const double f = weight * cz0;
        sum_w += weight;
        sum_w2 += weight * weight;
        sum_f += f;
        sum_f2 += f * f;
        f_seed += f;
        sum_m2_plain += f * plain_weight(emu0, cz_surface) * cz0;
      }
      cpu += thread_seconds() - c0;
      seed_f[k] = f_seed / static_cast<double>(per_seed);
      events += per_seed;
    }
  }
  const double n = static_cast<double>(events);
  const double mean = sum_f / n;
  const double rel_var_event = (sum_f2 / n - mean * mean) / (mean * mean);  // per event
  const double rel_var = rel_var_event / n;
  double m = 0, v = 0;
  for (const double f : seed_f) m += f / k_seeds;
  for (const double f : seed_f) v += (f - m) * (f - m) / (k_seeds - 1);
  const double rel_var_seeds = v / k_seeds / (m * m);
  const double cost = cpu / n;
  if (sampling == 0) plain_cost[lab] = cost;

  state.counters["flux_h"] = mean;
  state.counters["rel_err"] = std::sqrt(rel_var);
  state.counters["cpu_s"] = cpu;
  state.counters["us_per_event"] = cost * 1e6;
  state.counters["stored_frac"] = static_cast<double>(stored) / n;
  state.counters["ess"] = sum_w * sum_w / sum_w2;
  state.counters["ess_per_s"] = sum_w * sum_w / sum_w2 / cpu;
  state.counters["fom"] = 1.0 / (rel_var * cpu);
  state.counters["fom_seeds"] = 1.0 / (rel_var_seeds * cpu);
  state.counters["rel_var_event"] = rel_var_event;
  if (sampling == 1) {
    state.counters["build_ms"] = build_s * 1e3;
    for (double& a : cell_a2) a /= n;
    const Bound bound = best_density(q, cell_a2, cell_cost, cell_count, mean);
    state.counters["fom_bound"] = bound.fom;
    state.counters["bound_g"] = bound.g;
    state.counters["rel_var_min"] = bound.rel_var_min;
    if (plain_cost[lab] > 0.0) {
      const double rel_var_plain = (sum_m2_plain / n - mean * mean) / (mean * mean);
      const double fom_plain = 1.0 / (rel_var_plain * plain_cost[lab]);
      state.counters["fom_plain_via_is"] = fom_plain;
      state.counters["ratio"] = 1.0 / (rel_var * cpu) / fom_plain;
      state.counters["bound_ratio"] = bound.fom / fom_plain;
    }
  }
  state.SetItemsProcessed(events);
}

// Events per seed: the plain draw needs many for a variance at all.
BENCHMARK(BM_SamplingFom)
    ->ArgNames({"lab", "sampling", "per_seed"})
    ->Args({0, 0, bench::sized(8000, 20)})
    ->Args({0, 1, bench::sized(4000, 20)})
    ->Args({1, 0, bench::sized(8000, 20)})
    ->Args({1, 1, bench::sized(4000, 20)})
    ->Iterations(1)
    ->Unit(benchmark::kSecond);

}  // namespace
