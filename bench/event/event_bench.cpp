// Whole events of the default laboratory with the plain draw
// (examples/lab-3kmwe-plain.cmd: 3000 m.w.e. of standard rock, Gaisser's
// sea-level spectrum, standard-rock tables from
// the table generator): the body of the driver's event loop, that is the
// surface draw, the transport to depth and the neutron sample, without the
// ntuple row (see bench_output for that).  Each phase is timed with the
// steady clock inside the loop, so the counters give the split of the
// per-event time between them on the same events, in the run's own order of
// random draws.  The phase clock is the thread's CPU-time clock, so time the
// thread spends waiting for a core on a shared machine is not counted (each
// reading costs a fraction of a microsecond, which inflates mostly the short
// surface phase; BM_SurfaceDraw times that one alone).  The surface flux
// integral of the first draw is made before the timed loop.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>

#include "neutron/muon_spallation.hpp"
#include "common/command_file.hpp"
#include "common/parameters.hpp"
#include "cern/ranmar.hpp"
#include "common/ranum.hpp"
#include "source/muon_cosmic_flux_surface.hpp"
#include "smoke.hpp"
#include "standard_rock_tables.hpp"
#include "thread_clock.hpp"
#include "transport/muon_transport.hpp"

namespace {

using namespace lodex;

using bench::thread_seconds;

// Run parameters of the default laboratory, its seed, the tables.
void set_up_default_run() {
  const CommandFile cmd = parse_command_file(LODEX_EXAMPLES_DIR "/lab-3kmwe-plain.cmd");
  rock2 = cmd.rock2;
  cs_params = cmd.cs_params;
  cosmu_flux = cmd.cosmu_flux;
  outinfo = cmd.outinfo;
  bench::load_standard_rock();
  rock2 = cmd.rock2;  // the command file's rock (standard rock) for the transport
  reset_cosmic_flux_surface();
  double e = 0, theta = 0, phi = 0, w = 0;
  muon_cosmic_flux_surface(e, theta, phi, w);  // integrates and prints the surface flux
  // Both random streams from their start, as in a run: the timed events are
  // the first events of lodex_cosmic with this command file.
  ranlux_generator.rluxgo(2, cmd.iseed.value_or(k_default_iseed), 0, 0, nullptr);
  ranmar_stream = Ranmar();
}

void BM_DefaultEvent(benchmark::State& state) {
  set_up_default_run();
  const double depth = static_cast<double>(cs_params.zel_depth) * static_cast<double>(rock2.n_rho);
  double t_surface = 0, t_transport = 0, t_neutron = 0;
  long stored = 0;
  for (auto _ : state) {
    const double c0 = thread_seconds();
    double emu0 = 0, theta0 = 0, phi0 = 0, weight = 0;
    muon_cosmic_flux_surface(emu0, theta0, phi0, weight);
    double cx0 = std::sin(theta0) * std::cos(phi0);
    double cy0 = std::sin(theta0) * std::sin(phi0);
    double cz0 = std::cos(theta0);
    const double c1 = thread_seconds();
    double x0 = 0, y0 = 0, z0 = 0, ttime = 0, emuon = emu0, depth_mwe = depth;
    muon_transport(x0, y0, z0, cx0, cy0, cz0, emuon, depth_mwe, ttime);
    const double c2 = thread_seconds();
    double en = 0, neut_wt = 0;
    muon_spallation(emuon, en, neut_wt);
    const double c3 = thread_seconds();
    t_surface += c1 - c0;
    t_transport += c2 - c1;
    t_neutron += c3 - c2;
    stored += emuon > 0.0 && cz0 > cosmu_flux.vertical;
    benchmark::DoNotOptimize(en);
  }
  const double total = t_surface + t_transport + t_neutron;
  using benchmark::Counter;
  state.counters["surface_us"] = Counter(t_surface * 1e6, Counter::kAvgIterations);
  state.counters["transport_us"] = Counter(t_transport * 1e6, Counter::kAvgIterations);
  state.counters["neutron_us"] = Counter(t_neutron * 1e6, Counter::kAvgIterations);
  state.counters["surface_pct"] = 100.0 * t_surface / total;
  state.counters["transport_pct"] = 100.0 * t_transport / total;
  state.counters["neutron_pct"] = 100.0 * t_neutron / total;
  state.counters["stored_frac"] = static_cast<double>(stored) / static_cast<double>(state.iterations());
  state.SetItemsProcessed(state.iterations());
}
// Enough events per repetition to sample the energy spectrum: a few per cent
// of the surface muons carry most of the transport time.
BENCHMARK(BM_DefaultEvent)->Unit(benchmark::kMicrosecond)->Iterations(lodex::bench::sized(20000, 20));

// The surface draw alone: energy, direction and weight of one muon.
void BM_SurfaceDraw(benchmark::State& state) {
  set_up_default_run();
  for (auto _ : state) {
    double emu0 = 0, theta0 = 0, phi0 = 0, weight = 0;
    muon_cosmic_flux_surface(emu0, theta0, phi0, weight);
    benchmark::DoNotOptimize(weight);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_SurfaceDraw);

// The neutron sampler alone, at the final energies of the default run: 0 for
// the four muons in five that stop in the rock, a few hundred GeV for the
// others (its cost hardly depends on the energy).
void BM_NeutronSample(benchmark::State& state) {
  set_up_default_run();
  const double energies[] = {0.0, 0.0, 0.0, 0.0, 300.0};
  int n = 0;
  for (auto _ : state) {
    double en = 0, neut_wt = 0;
    muon_spallation(energies[n], en, neut_wt);
    n = n == 4 ? 0 : n + 1;
    benchmark::DoNotOptimize(en);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_NeutronSample)->Unit(benchmark::kMicrosecond);

}  // namespace
