// The importance-sampled draw under a slant-depth map: its start-up and its
// cost per event against the flat draw.
//
//   BM_MapSamplingBuild/points:N   the density built for a map of N points
//       (0.1 x 0.1 degree: 900 zenith angles x 3600 azimuths; the largest
//       map the reader accepts, 4096 x 4096), from the loaded tables: CPU
//       time (build_ms) and the bytes the density and its scratch hold
//       (bytes).  Targets: at most 1 s and 64 MB.
//   BM_SampledSurfaceDraw/map:M          one surface muon of the flat draw (M = 0)
//       and of the draw under a map (M = 1), three ranum draws included.
//   BM_NearlyFlatEvent/map:M      whole events (draw, transport, neutron
//       sample) at 3 km.w.e. of standard rock: the flat draw of DEPTH
//       (M = 0) against the draw under a map of the same depth with one node
//       a tenth of a per cent thicker (M = 1), which draws the same muons up
//       to the density's grid.  Target: M = 1 within 5 % of M = 0.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <memory>
#include <vector>

#include "cern/ranmar.hpp"
#include "common/parameters.hpp"
#include "common/ranum.hpp"
#include "neutron/muon_spallation.hpp"
#include "run/surface_sampling.hpp"
#include "source/muon_cosmic_flux_surface.hpp"
#include "standard_rock_tables.hpp"
#include "thread_clock.hpp"
#include "transport/muon_transport.hpp"
#include "transport/slant_map.hpp"

namespace {

using namespace lodex;

constexpr double k_pi = 3.14159265358979323846;
constexpr double k_depth_mwe = 3000.0;

// A hill: vertical depth 3 km.w.e., 30 % more or less with the azimuth and
// the zenith angle, on nz zenith angles (down to 87 degrees) and na azimuths.
SlantMap hill_map(int nz, int na) {
  SlantMap m;
  m.file = "hill";
  for (int i = 0; i < nz; ++i) m.costh.push_back(std::cos((87.0 - 87.0 * i / (nz - 1)) * k_pi / 180.0));
  m.costh.back() = 1.0;
  for (int j = 0; j < na; ++j) m.azimuth.push_back(2.0 * k_pi * j / na);
  m.vertical.resize(static_cast<std::size_t>(nz) * static_cast<std::size_t>(na));
  m.least_vertical = INFINITY;
  for (int i = 0; i < nz; ++i) {
    for (int j = 0; j < na; ++j) {
      const double h = k_depth_mwe * (1.0 + 0.3 * (1.0 - m.costh[static_cast<std::size_t>(i)]) *
                                                std::cos(m.azimuth[static_cast<std::size_t>(j)]));
      m.vertical[static_cast<std::size_t>(i) * static_cast<std::size_t>(na) + static_cast<std::size_t>(j)] = h;
      m.least_vertical = std::min(m.least_vertical, h);
    }
  }
  return m;
}

// The flat depth as a map, one node a tenth of a per cent thicker.
SlantMap nearly_flat_map() {
  SlantMap m;
  m.file = "nearly flat";
  for (int i = 1; i <= 20; ++i) m.costh.push_back(i / 20.0);
  for (int j = 0; j < 8; ++j) m.azimuth.push_back(2.0 * k_pi * j / 8);
  m.vertical.assign(20 * 8, k_depth_mwe);
  m.vertical[9 * 8 + 2] *= 1.001;
  m.least_vertical = k_depth_mwe;
  return m;
}

void set_sea_level() {
  cs_params = {1.0f, 2.7f, 0.0f, 0.0f, 0};
  cosmu_flux.sampling = 1;
  cosmu_flux.vertical = 0.0f;
}

std::size_t bytes_of(const MapSampling& s) {
  return sizeof(double) * (s.costh_cdf.capacity() + s.azimuth_cdf.capacity() + s.cell_density.capacity() +
                           s.row_density.capacity() + s.row_cdf.capacity()) +
         sizeof(std::int32_t) * s.cell_row.capacity();
}

void BM_MapSamplingBuild(benchmark::State& state) {
  bench::load_standard_rock();
  set_sea_level();
  const int nz = state.range(0) == 0 ? 900 : 4096;
  const int na = state.range(0) == 0 ? 3600 : 4096;
  const SlantMap m = hill_map(nz, na);
  auto s = std::make_unique<MapSampling>();
  double cpu = 0.0;
  long builds = 0;
  for (auto _ : state) {
    const double t0 = bench::thread_seconds();
    build_surface_map_sampling(*s, cs_params, m);
    cpu += bench::thread_seconds() - t0;
    ++builds;
    benchmark::DoNotOptimize(s->cell_density.data());
  }
  state.counters["points"] = static_cast<double>(nz) * na;
  state.counters["build_ms"] = 1e3 * cpu / static_cast<double>(builds);
  // The density, and the least depths per cell it is built from.
  state.counters["bytes"] = static_cast<double>(bytes_of(*s) + sizeof(double) * k_map_cells);
  state.counters["rows"] = s->rows;
}
BENCHMARK(BM_MapSamplingBuild)->ArgName("points")->Arg(0)->Arg(1)->Iterations(3)->Unit(benchmark::kMillisecond);

void BM_SampledSurfaceDraw(benchmark::State& state) {
  bench::load_standard_rock();
  set_sea_level();
  const SlantMap m = hill_map(88, 360);
  prepare_surface_sampling(k_depth_mwe, state.range(0) == 1 ? &m : nullptr);
  reset_cosmic_flux_surface();
  std::int32_t seed = 77;
  ranlux_generator.rluxgo(2, seed, 0, 0, nullptr);
  double e = 0, theta = 0, phi = 0, w = 0;
  draw_surface_muon(e, theta, phi, w);  // integrates and prints the surface flux, untimed
  for (auto _ : state) {
    draw_surface_muon(e, theta, phi, w);
    benchmark::DoNotOptimize(w);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_SampledSurfaceDraw)->ArgName("map")->Arg(0)->Arg(1);

void BM_NearlyFlatEvent(benchmark::State& state) {
  bench::load_standard_rock();
  set_sea_level();
  const SlantMap m = nearly_flat_map();
  const SlantMap* map = state.range(0) == 1 ? &m : nullptr;
  prepare_surface_sampling(k_depth_mwe, map);
  reset_cosmic_flux_surface();
  std::int32_t seed = 4321;
  ranlux_generator.rluxgo(2, seed, 0, 0, nullptr);
  ranmar_stream = Ranmar();
  double e = 0, theta = 0, phi = 0, w = 0;
  draw_surface_muon(e, theta, phi, w);
  long stored = 0, events = 0;
  for (auto _ : state) {
    double emu0 = 0, theta0 = 0, phi0 = 0, weight = 0;
    draw_surface_muon(emu0, theta0, phi0, weight);
    double cx0 = std::sin(theta0) * std::cos(phi0), cy0 = std::sin(theta0) * std::sin(phi0);
    double cz0 = std::cos(theta0);
    double x0 = 0, y0 = 0, z0 = 0, ttime = 0, emuon = emu0;
    double depth = map != nullptr ? map->vertical_depth(cz0, phi0) : k_depth_mwe;
    muon_transport(x0, y0, z0, cx0, cy0, cz0, emuon, depth, ttime);
    double en = 0, neut_wt = 0;
    muon_spallation(emuon, en, neut_wt);
    stored += emuon > 0.0 ? 1 : 0;
    ++events;
  }
  state.counters["stored_frac"] = static_cast<double>(stored) / static_cast<double>(events);
  state.SetItemsProcessed(state.iterations());
  cosmu_flux.sampling = 0;
  prepare_surface_sampling(k_depth_mwe, nullptr);  // the early stop off again
}
BENCHMARK(BM_NearlyFlatEvent)->ArgName("map")->Arg(0)->Arg(1)->MinTime(3.0)->Unit(benchmark::kMicrosecond);

}  // namespace
