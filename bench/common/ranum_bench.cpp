// ranum throughput: the floor of the whole program's cost.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>

#include "cern/ranlux.hpp"
#include "common/ranum.hpp"

namespace {

void BM_ranum(benchmark::State& state) {
  std::int32_t seed = 12345;
  std::FILE* devnull = std::fopen("/dev/null", "w");
  lodex::ranlux_generator.rluxgo(2, seed, 0, 0, devnull);
  std::fclose(devnull);
  for (auto _ : state) {
    benchmark::DoNotOptimize(lodex::ranum());
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ranum);

}  // namespace
