// Helpers of the primaries tests: synthetic runs (an ntuple of rows and its
// summary, with the sums made from the rows' double-precision values as the
// run driver makes them before the rows are stored in single precision),
// the program run in-process with its streams captured, and the CSV read
// back.
#pragma once

#include <cmath>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "../output/hbook_test_support.hpp"
#include "results/run_summary.hpp"
#include "primaries/deviates.hpp"
#include "primaries/primaries.hpp"

namespace lodex::test {

// Under AddressSanitizer a memory limit (ulimit -v) cannot be set: its
// shadow memory needs more address space than any small limit allows.
#if defined(__SANITIZE_ADDRESS__)
inline constexpr bool k_address_sanitizer = true;
#else
inline constexpr bool k_address_sanitizer = false;
#endif

// Rows of a run: directions with cz drawn uniform in (cz_min, 1) (cz the
// generator's, positive downwards) and uniform azimuth, weights over three
// decades, energies at the surface 100 GeV - 20 TeV.  When exact is given
// it receives the sums of the unrounded values.
inline std::vector<Parent> synthetic_rows(int n, double cz_min, std::uint64_t seed, RunSums* exact = nullptr) {
  PrimaryDeviates rng(seed);
  std::vector<Parent> rows;
  for (int i = 0; i < n; ++i) {
    const double cz = cz_min + (1.0 - cz_min) * rng.open_low();
    double a = 0.0, b = 0.0, r2 = 0.0;
    do {
      a = rng.symmetric();
      b = rng.symmetric();
      r2 = a * a + b * b;
    } while (r2 >= 1.0 || r2 == 0.0);
    const double st = std::sqrt(1.0 - cz * cz), r = std::sqrt(r2);
    const double w = 1e-9 * std::exp(6.9 * rng.uniform());
    const double emu0 = 100.0 * std::exp(5.3 * rng.uniform());
    const double emu = emu0 * (0.05 + 0.5 * rng.uniform());
    Parent p;
    p.nt_id = 1;
    p.nt_emu0 = static_cast<float>(emu0);
    p.nt_emu = static_cast<float>(emu);
    p.nt_pos[0] = static_cast<float>(100.0 * rng.symmetric());
    p.nt_pos[1] = static_cast<float>(100.0 * rng.symmetric());
    p.nt_pos[2] = 300000.0f;
    p.nt_dir[0] = static_cast<float>(st * a / r);
    p.nt_dir[1] = static_cast<float>(st * b / r);
    p.nt_dir[2] = static_cast<float>(cz);
    p.nt_time = static_cast<float>(1e4 * rng.uniform());
    p.nt_weight = static_cast<float>(w);
    p.nt_nweight = static_cast<float>(rng.uniform());
    p.nt_neute = static_cast<float>(rng.uniform());
    if (exact) exact->add_stored(w, cz, emu);
    rows.push_back(p);
  }
  return rows;
}

struct RunRecipe {
  int rows = 3000;
  std::int64_t events = 10000;
  double cz_min = -1.0;           // VERTICAL of the run
  std::int64_t seed = 11;         // the run's seed (and of its rows)
  std::string depth = "1132.08";
  std::string status = k_status_complete;
  std::string sampling;           // the SAMPLING value of the run; empty: no SAMPLING line
};

// Writes path and path.json; returns the summary.
inline RunSummary make_run(const std::string& path, const RunRecipe& recipe) {
  RunSummary s;
  const bool complete = recipe.status == k_status_complete;
  s.sums.flux_per_weight = 3.4873470664024353;
  s.sums.events = complete ? recipe.events : recipe.events / 2;
  const std::vector<Parent> rows =
      synthetic_rows(recipe.rows, recipe.cz_min, static_cast<std::uint64_t>(recipe.seed), &s.sums);
  if (write_rows(path, rows) < 0) return s;
  s.program = "lodex_cosmic";
  s.version = "test";
  s.status = recipe.status;
  s.status_detail = complete ? "all events processed" : "interrupted";
  s.requested = recipe.events;
  s.processed = s.sums.events;
  s.rows = recipe.rows;
  s.has_seed = true;
  s.seed = recipe.seed;
  s.seeds = {recipe.seed};
  char vertical[32];
  std::snprintf(vertical, sizeof vertical, "%.1f", recipe.cz_min);
  s.parameters = parameters_json(parse_command_text(
      "N_Z 11\nN_RHO 2.65\nDEPTH " + recipe.depth + "\nVERTICAL " + vertical + "\nEVENTS " +
          std::to_string(recipe.events) + "\nISEED " + std::to_string(recipe.seed) + "\nOUTPUT x.hbook\n" +
          (recipe.sampling.empty() ? "" : "SAMPLING " + recipe.sampling + "\n"),
      "t"));
  s.tables = Json{{"lodex-eloss-zel.dat", "sha256:aa"}, {"rock_stamp", "N_Z 11\n"}};
  s.start = "2026-12-16T03:00:00Z";
  s.end = "2026-12-16T03:10:00Z";
  s.ntuple_sha256 = ntuple_checksum(path);
  write_summary_file(summary_path_of(path), s);
  return s;
}

inline Captured primaries(const PrimariesRequest& req) {
  return capture_streams([&req](std::FILE* out, std::FILE* err) { return run_primaries(req, out, err); });
}

// One CSV line of the output.
struct CsvMuon {
  long long event = 0;
  int pdg = 0;
  Vec3 x{}, p{};
  double e = 0.0, t = 0.0;
  long long t_ns = 0;
  long long row = 0;
  double emu0 = 0.0, nwt = 0.0, ne = 0.0;
};

inline std::vector<CsvMuon> read_csv(const std::string& path, std::string* header = nullptr) {
  std::ifstream in(path);
  std::vector<CsvMuon> muons;
  std::string line;
  bool columns = false;
  while (std::getline(in, line)) {
    if (!columns) {
      if (header) *header += line + "\n";
      columns = line.rfind("event,", 0) == 0;
      continue;
    }
    CsvMuon m;
    std::sscanf(line.c_str(), "%lld,%d,%lf,%lf,%lf,%lf,%lf,%lf,%lf,%lf,%lld,%lld,%lf,%lf,%lf", &m.event, &m.pdg,
                &m.x[0], &m.x[1], &m.x[2], &m.p[0], &m.p[1], &m.p[2], &m.e, &m.t, &m.t_ns, &m.row, &m.emu0, &m.nwt,
                &m.ne);
    muons.push_back(m);
  }
  return muons;
}

inline Vec3 unit(const Vec3& v) {
  const double n = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
  return {v[0] / n, v[1] / n, v[2] / n};
}

inline std::string slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

}  // namespace lodex::test
