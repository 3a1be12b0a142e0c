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
// CPU time is the thread's CPU clock around the event loop.  The goal: FOM
// with SAMPLING 1 at least 20 times that of SAMPLING 0 at 3 km.w.e., 50
// times at 6 km.w.e.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <memory>
#include <string>

#include "cern/ranmar.hpp"
#include "common/command_file.hpp"
#include "common/parameters.hpp"
#include "common/ranum.hpp"
#include "neutron/muon_spallation.hpp"
#include "run/surface_sampling.hpp"
#include "source/muon_cosmic_flux_surface.hpp"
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
  for (auto _ : state) {
    for (int k = 0; k < k_seeds; ++k) {
      std::int32_t seed = 1000 + 17 * k;
      ranlux_generator.rluxgo(2, seed, 0, 0, nullptr);
      ranmar_stream = Ranmar();
      double f_seed = 0;
      const double c0 = thread_seconds();
      for (long n = 0; n < per_seed; ++n) {
        double emu0 = 0, theta0 = 0, phi0 = 0, weight = 0;
        draw_surface_muon(emu0, theta0, phi0, weight);
        double cx0 = std::sin(theta0) * std::cos(phi0), cy0 = std::sin(theta0) * std::sin(phi0);
        double cz0 = std::cos(theta0);
        const double cz_surface = cz0;
        double x0 = 0, y0 = 0, z0 = 0, ttime = 0, emuon = emu0, depth_mwe = depth;
        muon_transport(x0, y0, z0, cx0, cy0, cz0, emuon, depth_mwe, ttime);
        double en = 0, neut_wt = 0;
        muon_spallation(emuon, en, neut_wt);
        if (!(emuon > 0.0 && cz0 > cosmu_flux.vertical)) continue;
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
  if (sampling == 1) {
    state.counters["build_ms"] = build_s * 1e3;
    if (plain_cost[lab] > 0.0) {
      const double rel_var_plain = (sum_m2_plain / n - mean * mean) / (mean * mean);
      state.counters["fom_plain_via_is"] = 1.0 / (rel_var_plain * plain_cost[lab]);
    }
  }
  state.SetItemsProcessed(events);
}

// Events per seed: the plain draw needs many for a variance at all.
BENCHMARK(BM_SamplingFom)
    ->ArgNames({"lab", "sampling", "per_seed"})
    ->Args({0, 0, 8000})
    ->Args({0, 1, 2000})
    ->Args({1, 0, 8000})
    ->Args({1, 1, 2000})
    ->Iterations(1)
    ->Unit(benchmark::kSecond);

}  // namespace
