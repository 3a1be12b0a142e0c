// lodex_primaries on a merged sample of 2 x 10^7 synthetic rows in twenty
// ntuple files (a merged run's summary listing them): the pass over the
// rows that makes the rate, and whole runs of the program writing a
// million muons into a box as CSV and as HepMC3, with the memory they take;
// whole runs on a small sample of 3 x 10^5 rows (what the writing costs
// with the draw); and the writers alone on muons made beforehand, the
// HepMC3 one beside the library's own WriterAscii on events built
// beforehand.
//
// LODEX_BENCH_PRIMARY_ROWS sets another size of the large sample.  The
// samples are written once, at their first benchmark, into a temporary
// folder removed at exit; a sample that cannot be made, or a call that
// fails, stops its benchmark with the reason (SkipWithError).  In a smoke
// run (smoke.hpp) the samples hold 20,000 and 3,000 rows and the calls
// write 2,000 muons.
#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <HepMC3/Attribute.h>
#include <HepMC3/GenEvent.h>
#include <HepMC3/GenParticle.h>
#include <HepMC3/GenRunInfo.h>
#include <HepMC3/GenVertex.h>
#include <HepMC3/WriterAscii.h>

#include "cern/hbook/hbook.hpp"
#include "ntuple_writing.hpp"
#include "smoke.hpp"
#include "synthetic_summary.hpp"
#include "output/ntcw.hpp"
#include "merge/run_merge.hpp"
#include "results/run_summary.hpp"
#include "primaries/muon_writer.hpp"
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
  std::string error;  // why the sample could not be made; "" when it was

  explicit Sample(std::int64_t n, const char* name) : rows(n) {
    dir = (std::filesystem::temp_directory_path() /
           ("lodex-primaries-bench-" + std::string(name) + "-" + std::to_string(::getpid())))
              .string();
    std::filesystem::create_directories(dir);
    first = dir + "/merged.hbook";
    lodex::RunSummary s = lodex::bench::synthetic_summary("lodex_merge", 2 * rows, rows);
    s.sums.flux_per_weight = 3.4873470664024353;
    static lodex::Parent record;
    std::int64_t done = 0;
    for (int part = 1; done < rows; ++part) {
      const std::string path = lodex::merged_part_name(first, part);
      if (!lodex::bench::open_ntuple(path, record)) {
        error = "cannot create " + path + ": " + lodex::hbook_failure();
        return;
      }
      for (std::int64_t k = 0; k < k_rows_per_file && done < rows; ++k, ++done) {
        fill_row(static_cast<std::uint64_t>(done), record);
        s.sums.add_stored(record.nt_weight, record.nt_dir[2], record.nt_emu);
        lodex::bench::store_row();
      }
      lodex::bench::close_ntuple();
      if (lodex::hbook_failed() || lodex::hbook_rows_refused() > 0) {
        error = "cannot write " + path;
        return;
      }
      s.ntuple_files.push_back(path);
    }
    if (s.ntuple_files.size() == 1) s.ntuple_files.clear();
    error = lodex::bench::write_checked_summary(lodex::summary_path_of(first), s);
  }
  ~Sample() {
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
  }
};

const Sample& sample() {
  const char* env = std::getenv("LODEX_BENCH_PRIMARY_ROWS");
  static Sample s(env ? std::atoll(env) : lodex::bench::sized(20000000, 20000), "large");
  return s;
}

const Sample& small_sample() {
  static Sample s(lodex::bench::sized(300000, 3000), "small");
  return s;
}

// True when the sample is there; otherwise stops the benchmark with why.
bool sample_ready(benchmark::State& state, const Sample& s) {
  if (s.error.empty()) return true;
  state.SkipWithError(("bench_primaries: " + s.error).c_str());
  return false;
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
  if (!sample_ready(state, s)) return;
  std::vector<std::string> files;
  for (int k = 1; std::filesystem::exists(lodex::merged_part_name(s.first, k)); ++k) {
    files.push_back(lodex::merged_part_name(s.first, k));
  }
  for (auto _ : state) benchmark::DoNotOptimize(lodex::shape_sums(files, k_box).sum_a);
  state.SetItemsProcessed(state.iterations() * s.rows);
  state.counters["rows"] = static_cast<double>(s.rows);
}

// The whole program: checks, rate pass, draw pass, a million muons written.
// items_per_second is muons per second of wall time (the CSV is formatted
// in two threads beside the draw; the CPU column is that of the process);
// peak_rss_mb the process's peak resident memory (the sample's rows cost
// none of it: only the rows drawn are held) and bytes_per_row that peak
// over the rows.
void BM_Primaries(benchmark::State& state) {
  const Sample& s = state.range(2) == 1 ? small_sample() : sample();
  if (!sample_ready(state, s)) return;
  const bool hepmc3 = state.range(0) == 1;
  const std::int64_t muons = state.range(1);
  const std::string out = s.dir + (hepmc3 ? "/mu.hepmc3" : "/mu.csv");
  std::FILE* null = std::fopen("/dev/null", "w");
  char* said = nullptr;  // the program's diagnostics, for a failed call
  std::size_t said_size = 0;
  std::FILE* err = ::open_memstream(&said, &said_size);
  bool ok = true;
  for (auto _ : state) {
    lodex::PrimariesRequest req;
    req.inputs = {s.first};
    req.shape = k_box;
    req.events = muons;
    req.output = out;
    if (lodex::run_primaries(req, null, err) != 0) {
      ok = false;
      break;
    }
  }
  std::fclose(null);
  std::fclose(err);
  const std::string diagnostics(said, said_size);
  std::free(said);
  if (!ok) {
    state.SkipWithError(("lodex_primaries failed: " + diagnostics).c_str());
    return;
  }
  state.SetItemsProcessed(state.iterations() * muons);
  state.SetLabel(hepmc3 ? "hepmc3" : "csv");
  state.counters["file_mb"] = static_cast<double>(std::filesystem::file_size(out)) / 1e6;
  state.counters["peak_rss_mb"] = peak_rss_bytes() / 1e6;
  state.counters["bytes_per_row"] = peak_rss_bytes() / static_cast<double>(s.rows);
  state.counters["rows"] = static_cast<double>(s.rows);
  std::filesystem::remove(out);
  std::filesystem::remove(out + ".json");
}

// Muons as the program makes them, from the rows of fill_row: an entry
// point on the top of the box, arrival times over a day.
std::vector<lodex::PrimaryMuon> made_muons(std::int64_t n) {
  std::vector<lodex::PrimaryMuon> muons(static_cast<std::size_t>(n));
  lodex::Parent row;
  for (std::int64_t k = 0; k < n; ++k) {
    fill_row(static_cast<std::uint64_t>(k), row);
    lodex::PrimaryMuon& m = muons[static_cast<std::size_t>(k)];
    m.event = k;
    m.pdg = k % 3 == 0 ? 13 : -13;
    m.position = {1000.0 * (unit(k, 8) - 0.5), 1000.0 * (unit(k, 9) - 0.5), 250.0};
    m.direction = lodex::detector_direction(row);
    m.energy = static_cast<double>(row.nt_emu);
    m.momentum = std::sqrt(std::fmax(0.0, m.energy * m.energy - lodex::k_muon_mass_gev * lodex::k_muon_mass_gev));
    m.time = 86400.0 * static_cast<double>(k) / static_cast<double>(n);
    m.row = 17 * k;
    m.emu0 = static_cast<double>(row.nt_emu0);
    m.nwt = static_cast<double>(row.nt_nweight);
    m.ne = static_cast<double>(row.nt_neute);
  }
  return muons;
}

lodex::PrimariesHeader bench_header() {
  lodex::PrimariesHeader h;
  h.version = "bench";
  h.shape = k_box.description();
  h.exposure = 86400.0;
  h.rate = 10.0;
  h.charge = "fixed";
  return h;
}

// The writers alone on muons made beforehand (CSV: 0, HepMC3: 1):
// items_per_second is lines or events written per second of wall time.
void BM_Writer(benchmark::State& state) {
  const bool hepmc3 = state.range(0) == 1;
  const std::int64_t n = state.range(1);
  const std::vector<lodex::PrimaryMuon> muons = made_muons(n);
  if (!sample_ready(state, small_sample())) return;
  const std::string out = small_sample().dir + (hepmc3 ? "/w.hepmc3" : "/w.csv");
  for (auto _ : state) {
    auto w = hepmc3 ? lodex::make_hepmc3_writer(out, bench_header()) : lodex::make_csv_writer(out, bench_header());
    bool ok = w->reason().empty();
    for (const lodex::PrimaryMuon& m : muons) ok = ok && w->write(m);
    if (!(w->close() && ok)) {
      state.SkipWithError(("writing failed: " + w->reason()).c_str());
      return;
    }
  }
  state.SetItemsProcessed(state.iterations() * n);
  state.SetLabel(hepmc3 ? "hepmc3" : "csv");
  state.counters["file_mb"] = static_cast<double>(std::filesystem::file_size(out)) / 1e6;
  std::filesystem::remove(out);
}

// The HepMC3 library's own WriterAscii on the same muons' events (GeV, mm,
// weight 1, the same particles and attributes), all built beforehand: what
// the writer above is measured against.
void BM_Hepmc3Library(benchmark::State& state) {
  const std::int64_t n = state.range(0);
  const std::vector<lodex::PrimaryMuon> muons = made_muons(n);
  auto run = std::make_shared<HepMC3::GenRunInfo>();
  run->set_weight_names({"Default"});
  std::vector<HepMC3::GenEvent> events;
  events.reserve(static_cast<std::size_t>(n));
  for (const lodex::PrimaryMuon& m : muons) {
    HepMC3::GenEvent& ev = events.emplace_back(run, HepMC3::Units::GEV, HepMC3::Units::MM);
    ev.set_event_number(static_cast<int>(m.event));
    const auto& d = m.direction;
    const double p0 = std::sqrt(m.emu0 * m.emu0 - lodex::k_muon_mass_gev * lodex::k_muon_mass_gev);
    auto in = std::make_shared<HepMC3::GenParticle>(HepMC3::FourVector(p0 * d[0], p0 * d[1], p0 * d[2], m.emu0),
                                                    m.pdg, 3);
    auto outp = std::make_shared<HepMC3::GenParticle>(
        HepMC3::FourVector(m.momentum * d[0], m.momentum * d[1], m.momentum * d[2], m.energy), m.pdg, 1);
    in->set_generated_mass(lodex::k_muon_mass_gev);
    outp->set_generated_mass(lodex::k_muon_mass_gev);
    auto v = std::make_shared<HepMC3::GenVertex>(
        HepMC3::FourVector(10.0 * m.position[0], 10.0 * m.position[1], 10.0 * m.position[2], 0.0));
    v->add_particle_in(in);
    v->add_particle_out(outp);
    ev.add_vertex(v);
    ev.add_attribute("row", std::make_shared<HepMC3::LongAttribute>(static_cast<long>(m.row)));
    ev.add_attribute("t_s", std::make_shared<HepMC3::DoubleAttribute>(m.time));
    ev.add_attribute("t_ns", std::make_shared<HepMC3::LongAttribute>(static_cast<long>(1e9 * m.time)));
    ev.add_attribute("emu0", std::make_shared<HepMC3::DoubleAttribute>(m.emu0));
    ev.add_attribute("nwt", std::make_shared<HepMC3::DoubleAttribute>(m.nwt));
    ev.add_attribute("ne", std::make_shared<HepMC3::DoubleAttribute>(m.ne));
  }
  if (!sample_ready(state, small_sample())) return;
  const std::string out = small_sample().dir + "/library.hepmc3";
  for (auto _ : state) {
    HepMC3::WriterAscii w(out, run);
    for (const HepMC3::GenEvent& ev : events) w.write_event(ev);
    w.close();
    if (w.failed()) {
      state.SkipWithError("writing failed");
      return;
    }
  }
  state.SetItemsProcessed(state.iterations() * n);
  state.counters["file_mb"] = static_cast<double>(std::filesystem::file_size(out)) / 1e6;
  std::filesystem::remove(out);
}

}  // namespace

BENCHMARK(BM_RowPass)->Unit(benchmark::kSecond)->Iterations(1);
BENCHMARK(BM_Primaries)
    ->ArgNames({"hepmc3", "muons", "small"})
    ->Args({0, lodex::bench::sized(1000000, 2000), 0})
    ->Args({1, lodex::bench::sized(1000000, 2000), 0})
    ->Args({0, lodex::bench::sized(1000000, 2000), 1})
    ->Args({1, lodex::bench::sized(1000000, 2000), 1})
    ->Unit(benchmark::kSecond)
    ->Iterations(1)
    ->MeasureProcessCPUTime()
    ->UseRealTime();
BENCHMARK(BM_Writer)
    ->ArgNames({"hepmc3", "muons"})
    ->Args({0, lodex::bench::sized(1000000, 2000)})
    ->Args({1, lodex::bench::sized(200000, 2000)})
    ->Unit(benchmark::kSecond)
    ->MeasureProcessCPUTime()
    ->UseRealTime();
BENCHMARK(BM_Hepmc3Library)->ArgNames({"events"})->Arg(lodex::bench::sized(200000, 2000))->Unit(benchmark::kSecond);
