// Cost of the surface-spectrum variants (SURFACE_VARIANTS) per stored muon:
// the reweighting of one muon to the first n formula variants of
// examples/surface_variants.txt (the nominal intensity once, each variant's
// once, each pion-kaon split's temperature coefficient other than the run's
// once, and the sums), on surface energies and directions drawn from the
// default laboratory's spectrum above 500 GeV, where the muons that reach
// 3 km.w.e. start.  Only stored muons are reweighted, so the cost per event
// is this time times the stored fraction (about 0.2 at 3 km.w.e. with the
// plain draw), over the time of a whole event (BM_DefaultEvent).
#include <benchmark/benchmark.h>

#include <cmath>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "common/command_file.hpp"
#include "common/parameters.hpp"
#include "run/variant_weights.hpp"
#include "source/muon_cosmic_flux_surface.hpp"
#include "source/temperature_coefficient.hpp"

namespace {

using namespace lodex;

constexpr int k_muons = 4096;  // surface points cycled through

void BM_VariantWeights(benchmark::State& state) {
  const CommandFile cmd = parse_command_file(LODEX_EXAMPLES_DIR "/lab-3kmwe.cmd");
  cs_params = cmd.cs_params;
  // The first n lines of the example file that define a variant.
  std::ifstream in(LODEX_EXAMPLES_DIR "/surface_variants.txt");
  std::string line, text;
  int n = 0;
  while (n < state.range(0) && std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    text += line + "\n";
    ++n;
  }
  const std::string file = "bench_variants.txt";
  std::ofstream(file) << text;
  site_files.surface_variants = file;
  load_surface_variants();
  std::remove(file.c_str());
  // Surface points: log10 E uniform in [2.7, 5], cos(theta) in (0.3, 1].
  std::vector<double> energy(k_muons), costh(k_muons), weight(k_muons), alpha(k_muons);
  const TemperatureSplit split = temperature_split(cs_params, false);
  for (int i = 0; i < k_muons; ++i) {
    const double u = (i * 0.6180339887498949) - std::floor(i * 0.6180339887498949);
    const double v = (i * 0.7548776662466927) - std::floor(i * 0.7548776662466927);
    energy[i] = std::pow(10.0, 2.7 + 2.3 * u);
    costh[i] = 0.3 + 0.7 * (1.0 - v);
    weight[i] = 12.566371 * 2.302585 * energy[i] * cosmic_flux(energy[i], costh[i]);
    alpha[i] = temperature_coefficient(split, energy[i], costh[i]);
  }
  int i = 0;
  for (auto _ : state) {
    add_variant_weights(weight[i], energy[i], costh[i], costh[i], 0.3 * energy[i], alpha[i]);
    i = (i + 1) & (k_muons - 1);
  }
  benchmark::DoNotOptimize(run_variant_sums(RunSums{}).data());
  state.SetItemsProcessed(state.iterations());
  state.counters["variants"] = n;
  site_files.surface_variants.clear();
  load_surface_variants();
}
BENCHMARK(BM_VariantWeights)->DenseRange(1, 6);

}  // namespace
