// Rows per second through HFNT into a real file, and the file's bytes per
// row, for the event ntuple's call sequence; rows per second of the two
// exports that read a whole run (lodex_ntuple --histograms and --hdf5).
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "cern/hbook/hbook.hpp"
#include "ntuple_writing.hpp"
#include "smoke.hpp"
#include "synthetic_summary.hpp"
#include "output/ntcw.hpp"
#include "ntuple/run_export.hpp"
#include "ntuple/run_histograms.hpp"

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
    if (!open_ntuple(path, record)) {
      state.SkipWithError(lodex::hbook_failure().c_str());
      return;
    }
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
BENCHMARK(BM_NtupleRows)
    ->Arg(1000)
    ->Arg(lodex::bench::sized(100000, 2000))
    ->Arg(lodex::bench::sized(1000000, 3000))
    ->Unit(benchmark::kMillisecond);

// HFNT alone: rows appended to one open file (buffers written as they fill).
void BM_Hfnt(benchmark::State& state) {
  const std::string path = scratch_file();
  static lodex::Parent record;
  if (!open_ntuple(path, record)) {
    state.SkipWithError(lodex::hbook_failure().c_str());
    return;
  }
  std::int64_t in_file = 0;
  for (auto _ : state) {
    if (in_file == 2000000) {  // stay below the RZ quota of the file
      state.PauseTiming();
      close_ntuple();
      const bool opened = open_ntuple(path, record);
      state.ResumeTiming();
      if (!opened) {
        state.SkipWithError(lodex::hbook_failure().c_str());
        return;
      }
      in_file = 0;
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

// A run of 1,000,000 rows (1000 in a smoke run) spread like muons at depth
// (energies and weights over decades, directions over the upper
// hemisphere), written once, with its summary; `error` says why when it
// could not be made.
struct ExportRun {
  lodex::RunFiles files;
  std::string error;
};

const ExportRun& export_run() {
  static const ExportRun run = [] {
    const std::string path = scratch_file() + ".export";
    std::atexit([] {
      const std::string p = scratch_file() + ".export";
      for (const auto& f : {p, p + ".json", p + ".json.out", p + ".h5"}) std::filesystem::remove(f);
    });
    static lodex::Parent record;
    const std::int64_t k_rows = lodex::bench::sized(1000000, 1000);
    lodex::RunSummary s = lodex::bench::synthetic_summary("lodex_cosmic", 4 * k_rows, k_rows);
    s.sums.flux_per_weight = 3.4873470664024353;
    if (!open_ntuple(path, record)) return ExportRun{{}, "cannot create " + path + ": " + lodex::hbook_failure()};
    std::uint32_t x = 12345;
    auto uniform = [&x] {
      x = x * 1664525u + 1013904223u;
      return static_cast<double>(x >> 8) / 16777216.0;
    };
    for (std::int64_t i = 0; i < k_rows; ++i) {
      const double cz = uniform(), sz = std::sqrt(1.0 - cz * cz), phi = 6.283185307179586 * uniform();
      record = {};
      record.nt_id = 1;
      record.nt_emu = static_cast<float>(std::pow(10.0, -1.0 + 5.0 * uniform()));
      record.nt_emu0 = static_cast<float>(std::pow(10.0, 1.0 + 4.0 * uniform()));
      record.nt_dir[0] = static_cast<float>(sz * std::cos(phi));
      record.nt_dir[1] = static_cast<float>(sz * std::sin(phi));
      record.nt_dir[2] = static_cast<float>(cz);
      record.nt_pos[0] = static_cast<float>(1e5 * sz * std::cos(phi));
      record.nt_pos[2] = 113208.0f;
      record.nt_time = static_cast<float>(4000.0 + uniform());
      record.nt_weight = static_cast<float>(std::pow(10.0, -9.0 + uniform()));
      s.sums.add_stored(static_cast<double>(record.nt_weight), cz, static_cast<double>(record.nt_emu));
      lodex::hcdir("//PAWC/EVTNT", " ");
      lodex::hfnt(1);
    }
    close_ntuple();
    ExportRun r;
    r.error = lodex::bench::write_checked_summary(lodex::summary_path_of(path), s);
    if (r.error.empty()) {
      try {
        r.files = lodex::open_run_files(path);
      } catch (const std::exception& e) {
        r.error = e.what();
      }
    }
    return r;
  }();
  return run;
}

// One export of the run per iteration, write(run, path) into path; a run
// that could not be made or an export that throws stops the benchmark with
// the reason.
template <class Write>
void export_benchmark(benchmark::State& state, const std::string& suffix, Write write) {
  if (!export_run().error.empty()) {
    state.SkipWithError(export_run().error.c_str());
    return;
  }
  const lodex::RunFiles& run = export_run().files;
  for (auto _ : state) {
    try {
      write(run, run.files[0] + suffix);
    } catch (const std::exception& e) {
      state.SkipWithError(e.what());
      return;
    }
  }
  state.counters["rows/s"] = benchmark::Counter(static_cast<double>(state.iterations() * run.rows),
                                                benchmark::Counter::kIsRate);
}

// lodex_ntuple --histograms: the rows read and every histogram filled in one
// pass, then the JSON written.
void BM_HistogramsJson(benchmark::State& state) { export_benchmark(state, ".json.out", lodex::write_histograms_json); }
BENCHMARK(BM_HistogramsJson)->Unit(benchmark::kMillisecond);

// lodex_ntuple --hdf5: the rows read and written as the compound dataset.
void BM_Hdf5Export(benchmark::State& state) { export_benchmark(state, ".h5", lodex::write_hdf5); }
BENCHMARK(BM_Hdf5Export)->Unit(benchmark::kMillisecond);

}  // namespace
