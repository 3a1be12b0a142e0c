// Generation time of the physics tables: the whole standard-rock set (the
// target is under 2 s on a 2-core machine), its parts, and the file writing.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <unistd.h>

#include "tablegen/energy_loss.hpp"
#include "tablegen/table_io.hpp"
#include "tablegen/tables.hpp"

namespace {

using namespace lodex::tablegen;

// The three tables of standard rock in memory; the argument is the number
// of threads.
void BM_GenerateTables(benchmark::State& state) {
  const Material rock = standard_rock();
  GenerateOptions opt;
  opt.threads = static_cast<unsigned>(state.range(0));
  for (auto _ : state) benchmark::DoNotOptimize(generate_tables(rock, opt));
}
BENCHMARK(BM_GenerateTables)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond)->UseRealTime();

// Generation and writing of the three files, as lodex_tables does it.
void BM_GenerateAndWriteTables(benchmark::State& state) {
  const Material rock = standard_rock();
  const auto dir = std::filesystem::temp_directory_path() /
                   ("lodex_tables_bench_" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  GenerateOptions opt;
  opt.threads = 2;
  for (auto _ : state) write_tables(generate_tables(rock, opt), dir);
  std::filesystem::remove_all(dir);
}
BENCHMARK(BM_GenerateAndWriteTables)->Unit(benchmark::kMillisecond)->UseRealTime();

// One energy node of the cross-section table (all 100 v nodes) per process, at 1 TeV.
void BM_CumulativeCrossSection(benchmark::State& state) {
  const Material rock = standard_rock();
  const auto p = static_cast<Process>(state.range(0));
  for (auto _ : state) benchmark::DoNotOptimize(cumulative_cross_section(p, rock, 1e3));
  state.SetLabel(process_name(p));
}
BENCHMARK(BM_CumulativeCrossSection)->DenseRange(1, 4)->Unit(benchmark::kMicrosecond);

// One row of the loss table at 1 TeV.
void BM_ContinuousLoss(benchmark::State& state) {
  const Material rock = standard_rock();
  for (auto _ : state) benchmark::DoNotOptimize(continuous_loss(rock, 1e3));
}
BENCHMARK(BM_ContinuousLoss)->Unit(benchmark::kMicrosecond);

}  // namespace
