// lodex_ntuple FILE [--csv|--summary|--histograms H.json|--hdf5 OUT.h5]
//
// Prints the event ntuple of an HBOOK file without CERNLIB: --csv writes one
// line per row under a header line (every real with nine significant digits,
// enough to give back the stored single-precision value; given the first
// file of a merge split over numbered files, the rows of all); --summary (the
// default) writes the number of rows, and, when the run summary FILE.json
// lies beside the file, the run's fluxes and mean energy with their errors
// (and the table of its surface-spectrum variants) and weighted quantiles of
// the energy and zenith angle at depth; then per column the unweighted
// minimum, mean and maximum.  A summary that lists numbered files (a merge
// past the file quota) covers them all: given the first file, the figures
// are those of every file.  A summary whose checksum or row count is not the
// file's is not used.  --histograms and --hdf5 (run_export.hpp) write the
// weighted histograms as JSON or the rows as HDF5.  A damaged file gives a
// message on standard error and status 1.
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <exception>
#include <filesystem>
#include <limits>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "results/run_estimates.hpp"
#include "common/stop_signals.hpp"
#include "common/version.hpp"
#include "results/ntuple_reader.hpp"
#include "ntuple/run_export.hpp"
#include "results/alpha_t_remarks.hpp"
#include "results/run_summary.hpp"

namespace {

constexpr const char* k_usage =
    "usage: lodex_ntuple FILE [--csv|--summary|--histograms H.json|--hdf5 OUT.h5]\n";

constexpr const char* k_help =
    "Prints the event ntuple of a lodex_cosmic HBOOK file without CERNLIB.\n"
    "\n"
    "options:\n"
    "  --summary   (the default) number of rows; with the run summary FILE.json\n"
    "              beside the file, the run's fluxes and mean energy with errors\n"
    "              (and the table of its surface-spectrum variants, if any)\n"
    "              and weighted quantiles of the energy and zenith angle at\n"
    "              depth; then the unweighted minimum, mean and maximum of each\n"
    "              column.  The summary is used only with the ntuple whose\n"
    "              SHA-256 it records; given the first file of a merge split\n"
    "              over numbered files, the figures cover them all\n"
    "  --csv       one line per row under a header line (given the first file\n"
    "              of a merge split over numbered files, the rows of all)\n"
    "  --histograms H.json\n"
    "              weighted histograms at depth in physical units, with errors\n"
    "              (needs the run summary; what lodex_report draws)\n"
    "  --hdf5 OUT.h5\n"
    "              the rows as the HDF5 compound dataset 'rows' (columns id,\n"
    "              emu0, emu, x, y, z, cx, cy, cz, time, weight, nwt, ne) with\n"
    "              the run summary's values as attributes\n"
    "  --help      this text\n"
    "  --version   program version\n"
    "\n"
    "example:\n"
    "  lodex_ntuple lab-3kmwe.hbook --summary\n";

// --histograms and --hdf5: both read the run with its summary.
// A stop signal ends the export, with its temporary file removed, with
// 128 + the signal; SIGXFSZ is ignored, so a file-size limit is a failed
// write (status 1).
int export_run(const char* file, const char* option, const char* out) {
  lodex::install_stop_signals("lodex_ntuple: second signal, ending at once\n");
  try {
    const lodex::RunFiles run = lodex::open_run_files(file);
    // The output must not replace what is read: the ntuple files or the
    // summary (by name, through a link, or as the same file).
    std::vector<std::string> inputs = run.files;
    inputs.push_back(run.summary_path);
    if (const std::string same = lodex::same_file_as(out, inputs); !same.empty()) {
      std::fprintf(stderr, "lodex_ntuple: %s %s is %s, which it reads; name another output file; nothing written\n",
                   option, out, same.c_str());
      return 1;
    }
    if (std::strcmp(option, "--histograms") == 0) {
      lodex::write_histograms_json(run, out);
    } else {
      lodex::write_hdf5(run, out);
    }
  } catch (const lodex::StopRequested& e) {
    std::fprintf(stderr, "lodex_ntuple: %s; nothing written\n", e.what());
    return 128 + e.signal();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "lodex_ntuple: %s\n", e.what());
    return 1;
  }
  return 0;
}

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

// The rows of every file under one header line, in order.
void write_csv(const std::vector<std::string>& files) {
  const auto& names = lodex::NtupleReader::value_names();
  for (std::size_t k = 0; k < names.size(); ++k) std::printf("%s%s", k ? "," : "", names[k]);
  std::printf("\n");
  lodex::Parent row;
  for (const std::string& file : files) {
    lodex::NtupleReader reader(file);
    while (reader.next(row)) {
      std::printf("%d", row.nt_id);
      for (int k = 1; k < 13; ++k) std::printf(",%.9g", static_cast<double>(value_of(row, k)));
      std::printf("\n");
    }
  }
}

// The files --csv prints for FILE: FILE alone, or, when the summary beside
// it lists numbered files (a merge past the file quota), every one of them,
// which must then be the files the summary was written for.  Throws
// std::runtime_error when they are not: printing part of the rows would
// pass for the whole.  Also refuses a standard output that is one of the
// files read (an append onto the ntuple or its summary).
std::vector<std::string> csv_files(const std::string& file, std::int64_t rows) {
  std::vector<std::string> files = {file};
  const std::string json = lodex::summary_path_of(file);
  std::optional<lodex::RunSummary> run;
  if (std::filesystem::exists(json)) {
    try {
      run = lodex::read_summary_file(json);
    } catch (const lodex::SummaryError& e) {
      std::fprintf(stderr, "lodex_ntuple: note: run summary unusable (%s): the rows are those of %s alone\n",
                   e.what(), file.c_str());
    }
  }
  if (run && run->ntuple_files.size() > 1) {
    files = lodex::ntuple_files_of(file, *run);
    if (std::filesystem::path(files.front()).filename() != std::filesystem::path(file).filename()) {
      throw std::runtime_error("run summary " + json + " lists the files " + run->ntuple_files.front() +
                               "...: it is not this file's, and its rows may go on in other files");
    }
    files.front() = file;
    if (const std::string why = lodex::ntuple_files_mismatch(files, *run); !why.empty()) {
      throw std::runtime_error("run summary " + json + ": " + why);
    }
    std::int64_t total = rows;
    for (std::size_t k = 1; k < files.size(); ++k) total += lodex::NtupleReader(files[k]).rows();
    if (total != run->rows) {
      throw std::runtime_error("run summary " + json + " records " + std::to_string(run->rows) + " rows, but " +
                               file + " and its numbered files hold " + std::to_string(total));
    }
  }
  struct stat out{};
  if (::fstat(STDOUT_FILENO, &out) == 0 && S_ISREG(out.st_mode)) {
    std::vector<std::string> read = files;
    read.push_back(json);
    for (const std::string& f : read) {
      struct stat in{};
      if (::stat(f.c_str(), &in) == 0 && in.st_dev == out.st_dev && in.st_ino == out.st_ino) {
        throw std::runtime_error("standard output is " + f + ", which --csv reads; write the rows elsewhere");
      }
    }
  }
  return files;
}

constexpr double k_pi = 3.14159265358979323846;

// Calls f(row) for every row of the files, in order.
template <class F>
void for_each_row(const std::vector<std::string>& files, F&& f) {
  lodex::Parent row;
  for (const std::string& file : files) {
    lodex::NtupleReader reader(file);
    while (reader.next(row)) f(row);
  }
}

// The weighted part of --summary: the estimates of the run summary and
// weighted quantiles of E and the zenith angle at depth.  Reads every row.
void write_weighted(const std::vector<std::string>& files, std::int64_t rows, const lodex::RunSummary& run,
                    const std::string& json) {
  std::printf("run summary %s: %s %s, %s (%s), seed%s", json.c_str(), run.program.c_str(), run.version.c_str(),
              run.status.c_str(), run.status_detail.c_str(), run.seeds.size() == 1 ? "" : "s");
  for (std::int64_t seed : run.seeds) std::printf(" %lld", static_cast<long long>(seed));
  std::printf("\n");
  std::fputs(lodex::estimate_lines(run).c_str(), stdout);
  std::vector<std::pair<double, double>> energy, zenith;
  energy.reserve(static_cast<std::size_t>(rows));
  zenith.reserve(static_cast<std::size_t>(rows));
  for_each_row(files, [&](const lodex::Parent& row) {
    const double w = static_cast<double>(row.nt_weight);
    energy.emplace_back(static_cast<double>(row.nt_emu), w);
    zenith.emplace_back(std::acos(std::fmax(-1.0, std::fmin(1.0, static_cast<double>(row.nt_dir[2])))) * 180.0 / k_pi, w);
  });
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

void write_summary(const std::vector<std::string>& files) {
  const auto& names = lodex::NtupleReader::value_names();
  double lo[13], hi[13], sum[13];
  for (int k = 0; k < 13; ++k) {
    lo[k] = std::numeric_limits<double>::infinity();
    hi[k] = -std::numeric_limits<double>::infinity();
    sum[k] = 0.0;
  }
  std::int64_t n = 0;
  for_each_row(files, [&](const lodex::Parent& row) {
    for (int k = 0; k < 13; ++k) {
      const double v = k == 0 ? static_cast<double>(row.nt_id) : static_cast<double>(value_of(row, k));
      lo[k] = std::fmin(lo[k], v);
      hi[k] = std::fmax(hi[k], v);
      sum[k] += v;
    }
    ++n;
  });
  if (n == 0) return;
  std::printf("%-8s %16s %16s %16s   (unweighted: each row counts once)\n", "column", "min", "mean", "max");
  for (int k = 0; k < 13; ++k) {
    std::printf("%-8s %16.9g %16.9g %16.9g\n", names[static_cast<std::size_t>(k)], lo[k],
                sum[k] / static_cast<double>(n), hi[k]);
  }
}

// The files of the run the summary describes, when FILE is its first: FILE
// alone, or with the numbered files of a merge past the file quota (found
// in FILE's folder).  Nothing, after a line saying why, when the summary is
// not this file's: another checksum, another row count.
std::optional<std::vector<std::string>> files_of_summary(const std::string& file, std::int64_t rows,
                                                         const lodex::RunSummary& run, const std::string& json) {
  std::vector<std::string> files = lodex::ntuple_files_of(file, run);
  if (std::filesystem::path(files.front()).filename() != std::filesystem::path(file).filename()) {
    std::printf("run summary %s lists the files %s...: it is not this file's; the figures below are "
                "unweighted\n",
                json.c_str(), run.ntuple_files.front().c_str());
    return std::nullopt;
  }
  files.front() = file;
  if (run.ntuple_sha256.empty()) {
    std::printf("run summary %s records no checksum of its ntuple (an earlier version wrote it): it is "
                "matched by its row count only\n",
                json.c_str());
  }
  if (const std::string why = lodex::ntuple_files_mismatch(files, run); !why.empty()) {
    std::printf("run summary %s: %s; the figures below are unweighted\n", json.c_str(), why.c_str());
    return std::nullopt;
  }
  std::int64_t total = rows;
  for (std::size_t k = 1; k < files.size(); ++k) total += lodex::NtupleReader(files[k]).rows();
  if (run.rows != total) {
    std::printf("run summary %s records %lld rows, not %lld: it is not this file's; the figures below "
                "are unweighted\n",
                json.c_str(), static_cast<long long>(run.rows), static_cast<long long>(total));
    return std::nullopt;
  }
  if (files.size() > 1) {
    std::printf("rows %lld in %zu files (", static_cast<long long>(total), files.size());
    for (std::size_t k = 0; k < files.size(); ++k) std::printf("%s%s", k ? ", " : "", files[k].c_str());
    std::printf(")\n");
  }
  return files;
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
  if (argc == 4 && (std::strcmp(argv[2], "--histograms") == 0 || std::strcmp(argv[2], "--hdf5") == 0)) {
    return export_run(argv[1], argv[2], argv[3]);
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
      write_csv(csv_files(argv[1], reader.rows()));
    } else {
      std::printf("rows %lld\n", static_cast<long long>(reader.rows()));
      // The weights mean something only with the run's event count, which
      // the summary beside the ntuple records.
      const std::string json = lodex::summary_path_of(argv[1]);
      std::optional<lodex::RunSummary> run;
      std::optional<std::vector<std::string>> files;
      if (!std::filesystem::exists(json)) {
        std::printf("no run summary %s: the figures below are unweighted\n", json.c_str());
      } else {
        try {
          run = lodex::read_summary_file(json);
          files = files_of_summary(argv[1], reader.rows(), *run, json);
        } catch (const lodex::SummaryError& e) {
          std::printf("run summary unusable (%s): the figures below are unweighted\n", e.what());
        }
      }
      if (run && files) {
        write_weighted(*files, run->rows, *run, json);
        write_summary(*files);
      } else {
        write_summary({argv[1]});
      }
    }
  } catch (const lodex::NtupleError& e) {
    std::fflush(stdout);
    std::fprintf(stderr, "lodex_ntuple: %s\n", e.what());
    return 1;
  } catch (const std::exception& e) {
    std::fflush(stdout);
    std::fprintf(stderr, "lodex_ntuple: %s: %s\n", argv[1], e.what());
    return 1;
  }
  if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
    std::fprintf(stderr, "lodex_ntuple: error writing standard output\n");
    return 1;
  }
  return 0;
}
