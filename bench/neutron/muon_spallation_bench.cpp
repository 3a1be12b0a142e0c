// Cost of one spallation-neutron sample (about 1,450 uniform draws).
#include <benchmark/benchmark.h>

#include <cstdio>

#include "cern/ranlux.hpp"
#include "neutron/muon_spallation.hpp"

namespace {

void BM_muon_spallation(benchmark::State& state) {
  std::FILE* devnull = std::fopen("/dev/null", "w");
  lodex::ranlux_generator.rluxgo(2, 12345, 0, 0, devnull);
  std::fclose(devnull);
  const double emu = static_cast<double>(state.range(0));
  double e_n = 0.0, w = 0.0;
  for (auto _ : state) {
    lodex::muon_spallation(emu, e_n, w);
    benchmark::DoNotOptimize(e_n);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_muon_spallation)->Arg(0)->Arg(100)->Arg(10000);

}  // namespace
