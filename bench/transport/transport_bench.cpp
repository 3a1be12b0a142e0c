// Transport benchmarks on the standard-rock tables of the table generator:
// loading the three table files, one mid-point loss step, one
// multiple-scattering call (and its lateral integral, beside the former
// 100-sub-step midpoint sum), one vcs draw, and whole vertical muons of 1 TeV
// and 10 TeV through 3000 m.w.e. (300,000 g/cm^2) of standard rock.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>

#include "common/ranum.hpp"
#include "standard_rock_tables.hpp"
#include "transport/muon_lodex_routines.hpp"
#include "transport/muon_transport.hpp"
#include "transport/tables.hpp"

namespace {

using namespace lodex;

// Loads the standard-rock set once for the routine benchmarks.
void ensure_loaded() {
  static const bool loaded = [] {
    bench::load_standard_rock();
    std::int32_t seed = 12345;
    ranlux_generator.rluxgo(2, seed, 0, 0, nullptr);
    return true;
  }();
  (void)loaded;
}

void BM_LoadTables(benchmark::State& state) {
  const auto& dir = bench::standard_rock_table_dir();
  for (auto _ : state) {
    initialize_lodex_from(dir.path());
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_LoadTables)->Unit(benchmark::kMillisecond);

void BM_LossStep(benchmark::State& state) {
  ensure_loaded();
  const double energies[] = {3.0, 40.0, 700.0, 9000.0};
  int n = 0;
  for (auto _ : state) {
    double e_end = 0, b0 = 0, bs = 0;
    loss_step(energies[n++ & 3], 3000.0, e_end, b0, bs);
    benchmark::DoNotOptimize(e_end);
    benchmark::DoNotOptimize(b0);
  }
}
BENCHMARK(BM_LossStep);

void BM_Multiple(benchmark::State& state) {
  ensure_loaded();
  for (auto _ : state) {
    double theta = 0, phi = 0, dx = 0, dy = 0, dr = 0;
    int err = 0;
    multiple(3000.0, 1000.0, 988.0, 2.1e-3, 1.2e-6, theta, phi, dx, dy, dr, err);
    benchmark::DoNotOptimize(dx);
  }
}
BENCHMARK(BM_Multiple);

void BM_LateralIntegral(benchmark::State& state) {
  for (auto _ : state) {
    benchmark::DoNotOptimize(lateral_integral(3000.0, 1000.0, 2.1e-3, 1.2e-6));
  }
}
BENCHMARK(BM_LateralIntegral);

// The 100-sub-step midpoint sum the lateral integral used to be, with one
// exponential per sub-step, for comparison.
void BM_LateralIntegralMidpointSum(benchmark::State& state) {
  const double x0 = 3000.0, w1 = 1000.0, alpha = 2.1e-3, beta = 1.2e-6;
  const double mass = static_cast<double>(0.105655f);
  for (auto _ : state) {
    benchmark::DoNotOptimize(x0);
    const double step = x0 / 100;
    double sz = 0, zz = 0;
    do {
      zz = zz + step / 2;
      const double sz1 = w1 * std::exp(-beta * zz) - (alpha / beta) * (1 - std::exp(-beta * zz));
      if (sz1 <= mass) {
        sz = 0;
        break;
      }
      sz = sz + zz * zz * step / (sz1 * sz1);
      zz = zz + step / 2;
    } while (zz < x0);
    benchmark::DoNotOptimize(sz);
  }
}
BENCHMARK(BM_LateralIntegralMidpointSum);

void BM_Vcs(benchmark::State& state) {
  ensure_loaded();
  for (auto _ : state) {
    double v = 0;
    vcs(31, ranum(), 2, v);
    benchmark::DoNotOptimize(v);
  }
}
BENCHMARK(BM_Vcs);

// One vertical muon of the given energy through 3000 m.w.e. of standard
// rock; "survival" is the fraction that arrives alive.
void BM_Muon(benchmark::State& state, double energy) {
  ensure_loaded();
  long survivors = 0;
  for (auto _ : state) {
    double x = 0, y = 0, z = 0, cx = 0, cy = 0, cz = 1;
    double e = energy, depth = 3000.0, t = 0;
    muon_transport(x, y, z, cx, cy, cz, e, depth, t);
    survivors += e > 0;
    benchmark::DoNotOptimize(e);
  }
  state.counters["survival"] = static_cast<double>(survivors) / static_cast<double>(state.iterations());
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK_CAPTURE(BM_Muon, 1TeV, 1.0e3)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_Muon, 10TeV, 1.0e4)->Unit(benchmark::kMicrosecond);

}  // namespace
