// lodex_primaries on a merged sample of 2 x 10^7 synthetic rows in twenty
// ntuple files (a merged run's summary listing them): the pass over the
// rows that makes the rate, and whole runs of the program writing a
// million muons into a box as CSV and as HepMC3, with the memory they take.
//
// LODEX_BENCH_PRIMARY_ROWS sets another sample size.  The sample is written
// once, at the first benchmark, into a temporary folder removed at exit.
#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "cern/hbook/hbook.hpp"
#include "ntuple_writing.hpp"
#include "output/ntcw.hpp"
#include "output/run_merge.hpp"
#include "output/run_summary.hpp"
#include "primaries/primaries.hpp"

namespace {

constexpr std::int64_t k_rows_per_file = 1000000;  // well below the RZ quota of a file

std::uint32_t mix(std::uint64_t i, std::uint32_t k) {
  std::uint64_t x = i * 0x9E3779B97F4A7C15ull + k * 0xBF58476D1CE4E5B9ull;
  x ^= x >> 31;
  x *= 0x94D049BB133111EBull;
  x ^= x >> 29;
  return static_cast<std::uint32_t>(x >> 32);
}

double unit(std::uint64_t i, std::uint32_t k) { return (mix(i, k) + 0.5) / 4294967296.0; }

// A downward muon of row i: cz over (0, 1), weights over four decades.
void fill_row(std::uint64_t i, lodex::Parent& p) {
  const double cz = unit(i, 1), phi = 6.283185307179586 * unit(i, 2), st = std::sqrt(1.0 - cz * cz);
  p.nt_id = 1;
  p.nt_emu0 = static_cast<float>(1000.0 * (1.0 + 20.0 * unit(i, 3)));
  p.nt_emu = static_cast<float>(300.0 * unit(i, 4));
  p.nt_pos[0] = p.nt_pos[1] = 0.0f;
  p.nt_pos[2] = 300000.0f;
  p.nt_dir[0] = static_cast<float>(st * std::cos(phi));
  p.nt_dir[1] = static_cast<float>(st * std::sin(phi));
  p.nt_dir[2] = static_cast<float>(cz);
  p.nt_time = 1000.0f;
  p.nt_weight = static_cast<float>(1e-9 * std::exp(9.2 * unit(i, 5)));
  p.nt_nweight = static_cast<float>(unit(i, 6));
  p.nt_neute = static_cast<float>(unit(i, 7));
}

struct Sample {
  std::string dir;
  std::string first;  // the merged run's first file (its summary beside it)
  std::int64_t rows = 0;

  Sample() {
    const char* env = std::getenv("LODEX_BENCH_PRIMARY_ROWS");
    rows = env ? std::atoll(env) : 20000000;
    dir = (std::filesystem::temp_directory_path() / ("lodex-primaries-bench-" + std::to_string(::getpid()))).string();
    std::filesystem::create_directories(dir);
    first = dir + "/merged.hbook";
    lodex::RunSummary s;
    s.sums.flux_per_weight = 3.4873470664024353;
    s.sums.events = 2 * rows;
    static lodex::Parent record;
    std::int64_t done = 0;
    for (int part = 1; done < rows; ++part) {
      const std::string path = lodex::merged_part_name(first, part);
      lodex::bench::open_ntuple(path, record);
      for (std::int64_t k = 0; k < k_rows_per_file && done < rows; ++k, ++done) {
        fill_row(static_cast<std::uint64_t>(done), record);
        s.sums.add_stored(record.nt_weight, record.nt_dir[2], record.nt_emu);
        lodex::bench::store_row();
      }
      lodex::bench::close_ntuple();
      if (lodex::hbook_failed() || lodex::hbook_rows_refused() > 0) {
        std::fprintf(stderr, "bench_primaries: cannot write %s\n", path.c_str());
        std::abort();
      }
      s.ntuple_files.push_back(path);
    }
    if (s.ntuple_files.size() == 1) s.ntuple_files.clear();
    s.program = "lodex_merge";
    s.version = "bench";
    s.status = lodex::k_status_complete;
    s.status_detail = "synthetic";
    s.requested = s.processed = s.sums.events;
    s.rows = rows;
    s.seeds = {1};
    s.parameters = lodex::Json{{"VERTICAL", 0.0}};
    s.start = s.end = "2026-12-16T00:00:00Z";
    lodex::write_summary_file(lodex::summary_path_of(first), s);
  }
  ~Sample() { std::filesystem::remove_all(dir); }
};

const Sample& sample() {
  static Sample s;
  return s;
}

const lodex::Shape k_box{lodex::ShapeKind::box, 1000.0, 1000.0, 500.0, 0.0, 0.0};

double peak_rss_bytes() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return static_cast<double>(u.ru_maxrss) * 1024.0;
}

// One pass over every row: what the rate and the draw each cost per row.
void BM_RowPass(benchmark::State& state) {
  const Sample& s = sample();
  std::vector<std::string> files;
  for (int k = 1; std::filesystem::exists(lodex::merged_part_name(s.first, k)); ++k) {
    files.push_back(lodex::merged_part_name(s.first, k));
  }
  for (auto _ : state) benchmark::DoNotOptimize(lodex::shape_sums(files, k_box).sum_a);
  state.SetItemsProcessed(state.iterations() * s.rows);
  state.counters["rows"] = static_cast<double>(s.rows);
}

// The whole program: checks, rate pass, draw pass, a million muons written.
// items_per_second is muons per CPU second; peak_rss_mb the process's peak
// resident memory (the sample's rows cost none of it: only the rows drawn
// are held) and bytes_per_row that peak over the rows.
void BM_Primaries(benchmark::State& state) {
  const Sample& s = sample();
  const bool hepmc3 = state.range(0) == 1;
  const std::int64_t muons = state.range(1);
  const std::string out = s.dir + (hepmc3 ? "/mu.hepmc3" : "/mu.csv");
  std::FILE* null = std::fopen("/dev/null", "w");
  for (auto _ : state) {
    lodex::PrimariesRequest req;
    req.inputs = {s.first};
    req.shape = k_box;
    req.events = muons;
    req.output = out;
    if (lodex::run_primaries(req, null, null) != 0) state.SkipWithError("lodex_primaries failed");
  }
  std::fclose(null);
  state.SetItemsProcessed(state.iterations() * muons);
  state.SetLabel(hepmc3 ? "hepmc3" : "csv");
  state.counters["file_mb"] = static_cast<double>(std::filesystem::file_size(out)) / 1e6;
  state.counters["peak_rss_mb"] = peak_rss_bytes() / 1e6;
  state.counters["bytes_per_row"] = peak_rss_bytes() / static_cast<double>(s.rows);
  std::filesystem::remove(out);
  std::filesystem::remove(out + ".json");
}

}  // namespace

BENCHMARK(BM_RowPass)->Unit(benchmark::kSecond)->Iterations(1);
BENCHMARK(BM_Primaries)
    ->ArgNames({"hepmc3", "muons"})
    ->Args({0, 1000000})
    ->Args({1, 1000000})
    ->Unit(benchmark::kSecond)
    ->Iterations(1);
