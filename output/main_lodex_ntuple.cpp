// lodex_ntuple FILE [--csv|--summary]
//
// Prints the event ntuple of an HBOOK file without CERNLIB: --csv writes one
// line per row under a header line (every real with nine significant digits,
// enough to give back the stored single-precision value); --summary (the
// default) writes the number of rows, and, when the run summary FILE.json
// lies beside the file, the run's fluxes and mean energy with their errors
// (and the table of its surface-spectrum variants) and weighted quantiles of the energy and zenith angle at depth; then per
// column the unweighted minimum, mean and maximum.  A damaged file gives a
// message on standard error and status 1.
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <limits>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "common/run_estimates.hpp"
#include "common/version.hpp"
#include "output/ntuple_reader.hpp"
#include "output/run_summary.hpp"

namespace {

constexpr const char* k_usage = "usage: lodex_ntuple FILE [--csv|--summary]\n";

constexpr const char* k_help =
    "Prints the event ntuple of a lodex_cosmic HBOOK file without CERNLIB.\n"
    "\n"
    "options:\n"
    "  --summary   (the default) number of rows; with the run summary FILE.json\n"
    "              beside the file, the run's fluxes and mean energy with errors\n"
    "              (and the table of its surface-spectrum variants, if any)\n"
    "              and weighted quantiles of the energy and zenith angle at\n"
    "              depth; then the unweighted minimum, mean and maximum of each\n"
    "              column\n"
    "  --csv       one line per row under a header line\n"
    "  --help      this text\n"
    "  --version   program version\n"
    "\n"
    "example:\n"
    "  lodex_ntuple lab-3kmwe.hbook --summary\n";

int usage() {
  std::fputs(k_usage, stderr);
  return 2;
}

float value_of(const lodex::Parent& row, int k) {
  if (k == 0) return static_cast<float>(row.nt_id);
  float words[12];
  std::memcpy(words, &row.nt_emu0, sizeof words);
  return words[k - 1];
}

void write_csv(lodex::NtupleReader& reader) {
  const auto& names = lodex::NtupleReader::value_names();
  for (std::size_t k = 0; k < names.size(); ++k) std::printf("%s%s", k ? "," : "", names[k]);
  std::printf("\n");
  lodex::Parent row;
  while (reader.next(row)) {
    std::printf("%d", row.nt_id);
    for (int k = 1; k < 13; ++k) std::printf(",%.9g", static_cast<double>(value_of(row, k)));
    std::printf("\n");
  }
}

constexpr double k_pi = 3.14159265358979323846;

// The weighted part of --summary: the estimates of the run summary and
// weighted quantiles of E and the zenith angle at depth.  Reads every row.
void write_weighted(lodex::NtupleReader& reader, const lodex::RunSummary& run, const std::string& json) {
  std::printf("run summary %s: %s %s, %s (%s), seed%s", json.c_str(), run.program.c_str(), run.version.c_str(),
              run.status.c_str(), run.status_detail.c_str(), run.seeds.size() == 1 ? "" : "s");
  for (std::int64_t seed : run.seeds) std::printf(" %lld", static_cast<long long>(seed));
  std::printf("\n");
  lodex::print_estimate_block(lodex::run_estimates(run.sums), stdout);
  lodex::print_variant_table(run.sums, run.variants, stdout);
  std::vector<std::pair<double, double>> energy, zenith;
  energy.reserve(static_cast<std::size_t>(reader.rows()));
  zenith.reserve(static_cast<std::size_t>(reader.rows()));
  lodex::Parent row;
  while (reader.next(row)) {
    const double w = static_cast<double>(row.nt_weight);
    energy.emplace_back(static_cast<double>(row.nt_emu), w);
    zenith.emplace_back(std::acos(std::fmax(-1.0, std::fmin(1.0, static_cast<double>(row.nt_dir[2])))) * 180.0 / k_pi, w);
  }
  const std::vector<double> probs = {0.05, 0.16, 0.5, 0.84, 0.95};
  std::printf(" Weighted quantiles at depth (each muon weighted by w, as the sphere flux)\n");
  std::printf("   %-21s %10s %10s %10s %10s %10s\n", "quantile", "5%", "16%", "50%", "84%", "95%");
  for (auto [label, sample] : {std::pair{"energy, GeV", &energy}, {"zenith angle, degrees", &zenith}}) {
    const auto q = lodex::weighted_quantiles(*sample, probs);
    std::printf("   %-21s", label);
    for (double v : q) std::printf(" %10.5g", v);
    std::printf("\n");
  }
}

void write_summary(lodex::NtupleReader& reader) {
  const auto& names = lodex::NtupleReader::value_names();
  double lo[13], hi[13], sum[13];
  for (int k = 0; k < 13; ++k) {
    lo[k] = std::numeric_limits<double>::infinity();
    hi[k] = -std::numeric_limits<double>::infinity();
    sum[k] = 0.0;
  }
  lodex::Parent row;
  std::int64_t n = 0;
  while (reader.next(row)) {
    for (int k = 0; k < 13; ++k) {
      const double v = k == 0 ? static_cast<double>(row.nt_id) : static_cast<double>(value_of(row, k));
      lo[k] = std::fmin(lo[k], v);
      hi[k] = std::fmax(hi[k], v);
      sum[k] += v;
    }
    ++n;
  }
  if (n == 0) return;
  std::printf("%-8s %16s %16s %16s   (unweighted: each row counts once)\n", "column", "min", "mean", "max");
  for (int k = 0; k < 13; ++k) {
    std::printf("%-8s %16.9g %16.9g %16.9g\n", names[static_cast<std::size_t>(k)], lo[k],
                sum[k] / static_cast<double>(n), hi[k]);
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 2 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0)) {
    std::fputs(k_usage, stdout);
    std::fputs(k_help, stdout);
    return 0;
  }
  if (argc == 2 && std::strcmp(argv[1], "--version") == 0) {
    std::printf("lodex_ntuple %s\n", lodex::lodex_version());
    return 0;
  }
  if (argc < 2 || argc > 3) return usage();
  bool csv = false;
  if (argc == 3) {
    if (std::strcmp(argv[2], "--csv") == 0) {
      csv = true;
    } else if (std::strcmp(argv[2], "--summary") != 0) {
      return usage();
    }
  }
  try {
    lodex::NtupleReader reader(argv[1]);
    if (csv) {
      write_csv(reader);
    } else {
      std::printf("rows %lld\n", static_cast<long long>(reader.rows()));
      // The weights mean something only with the run's event count, which
      // the summary beside the ntuple records.
      const std::string json = lodex::summary_path_of(argv[1]);
      std::optional<lodex::RunSummary> run;
      if (!std::filesystem::exists(json)) {
        std::printf("no run summary %s: the figures below are unweighted\n", json.c_str());
      } else {
        try {
          run = lodex::read_summary_file(json);
          if (run->rows != reader.rows()) {
            std::printf("run summary %s records %lld rows, not %lld: it is not this file's; the figures below "
                        "are unweighted\n",
                        json.c_str(), static_cast<long long>(run->rows), static_cast<long long>(reader.rows()));
            run.reset();
          }
        } catch (const lodex::SummaryError& e) {
          std::printf("run summary unusable (%s): the figures below are unweighted\n", e.what());
        }
      }
      if (run) {
        write_weighted(reader, *run, json);
        lodex::NtupleReader again(argv[1]);
        write_summary(again);
      } else {
        write_summary(reader);
      }
    }
  } catch (const lodex::NtupleError& e) {
    std::fflush(stdout);
    std::fprintf(stderr, "lodex_ntuple: %s\n", e.what());
    return 1;
  }
  if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
    std::fprintf(stderr, "lodex_ntuple: error writing standard output\n");
    return 1;
  }
  return 0;
}
