// Rows per second through HFNT into a real file, and the file's bytes per
// row, for the event ntuple's call sequence.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "cern/hbook/hbook.hpp"
#include "ntuple_writing.hpp"
#include "output/ntcw.hpp"

namespace {

std::string scratch_file() {
  return (std::filesystem::temp_directory_path() /
          ("lodex-hbook-bench-" + std::to_string(::getpid()) + ".hbook"))
      .string();
}

using lodex::bench::close_ntuple;
using lodex::bench::open_ntuple;

// Each iteration writes a whole file of state.range(0) rows: open, HCDIR +
// HFNT per row, HROUT, HREND.
void BM_NtupleRows(benchmark::State& state) {
  const std::string path = scratch_file();
  const std::int64_t rows = state.range(0);
  static lodex::Parent record;
  std::uintmax_t bytes = 0;
  for (auto _ : state) {
    open_ntuple(path, record);
    for (std::int64_t i = 0; i < rows; ++i) {
      record.nt_id = 1;
      record.nt_emu0 = static_cast<float>(i);
      record.nt_time = static_cast<float>(i) * 0.5f;
      lodex::hcdir("//PAWC/EVTNT", " ");
      lodex::hfnt(1);
    }
    close_ntuple();
    bytes = std::filesystem::file_size(path);
  }
  if (lodex::hbook_failed()) state.SkipWithError(lodex::hbook_failure().c_str());
  std::filesystem::remove(path);
  state.SetItemsProcessed(state.iterations() * rows);
  state.counters["rows/s"] = benchmark::Counter(static_cast<double>(state.iterations() * rows),
                                                benchmark::Counter::kIsRate);
  state.counters["bytes/row"] = static_cast<double>(bytes) / static_cast<double>(rows);
}
BENCHMARK(BM_NtupleRows)->Arg(1000)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMillisecond);

// HFNT alone: rows appended to one open file (buffers written as they fill).
void BM_Hfnt(benchmark::State& state) {
  const std::string path = scratch_file();
  static lodex::Parent record;
  open_ntuple(path, record);
  std::int64_t in_file = 0;
  for (auto _ : state) {
    if (in_file == 2000000) {  // stay below the RZ quota of the file
      state.PauseTiming();
      close_ntuple();
      open_ntuple(path, record);
      in_file = 0;
      state.ResumeTiming();
    }
    record.nt_emu0 = static_cast<float>(in_file);
    lodex::hfnt(1);
    ++in_file;
  }
  close_ntuple();
  if (lodex::hbook_failed()) state.SkipWithError(lodex::hbook_failure().c_str());
  std::filesystem::remove(path);
  state.counters["rows/s"] =
      benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_Hfnt);

}  // namespace
