// A C++ loop over the surface intensity of each model, the function
// lodex.surface_flux evaluates: one call of formula_flux per point, its value
// stored in an array, over 2^20 points spread over the drawn range (log10 E
// uniform from the lowest drawn energy to 10^6 GeV, cos(theta) in (0, 1)).
// python_bench.py evaluates the same points from Python side by side.
#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

#include "common/parameters.hpp"
#include "source/muon_cosmic_flux_surface.hpp"

namespace {

constexpr int k_points = 1 << 20;

// The k-th point of n, as python_bench.py makes it.
double energy_at(int k, int n) { return std::pow(10.0, lodex::k_lemu_low + lodex::k_lemu_span * (k + 0.5) / n); }
double cos_at(int k) { return std::fmod((k + 0.5) * 0.6180339887498949, 1.0); }

// Model m: 0 and 1 are MODEL 0 and 1, 2 to 4 the named models gaisser,
// gaisser-cos-star and gccly15.
lodex::CsParams spectrum(int m) {
  lodex::CsParams p;
  p.cs_a = 1.0f;
  p.cs_gamma = 2.7f;
  p.cs_rc = 0.0f;
  if (m <= 1) {
    p.model = m;
  } else {
    p.surface_model = static_cast<lodex::SurfaceModel>(m - 1);
  }
  return p;
}

void BM_SurfaceFluxLoop(benchmark::State& state) {
  const lodex::CsParams p = spectrum(static_cast<int>(state.range(0)));
  std::vector<double> e(k_points), c(k_points), out(k_points);
  for (int k = 0; k < k_points; ++k) {
    e[k] = energy_at(k, k_points);
    c[k] = cos_at(k);
  }
  for (auto _ : state) {
    for (int k = 0; k < k_points; ++k) out[k] = lodex::formula_flux(e[k], c[k], p);
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * k_points);
}
BENCHMARK(BM_SurfaceFluxLoop)->ArgName("model")->DenseRange(0, 4)->Unit(benchmark::kMillisecond);

}  // namespace
