// The rows of a run in forms other programs read, in one pass over the
// ntuple (lodex_ntuple FILE --histograms H.json | --hdf5 OUT.h5).
//
// Both need the run summary FILE.json beside the ntuple: the weights are a
// flux only with the run's event count.  A merge split over numbered files is
// read with every file its summary lists.  The output is written whole under
// a temporary name and renamed, so a failure leaves no partial file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "results/run_summary.hpp"

namespace lodex {

// The run summary of an ntuple file with the files holding its rows; throws
// SummaryError when the summary is missing, unreadable, or records another
// number of rows than the files hold (NtupleError from a damaged file).
struct RunFiles {
  RunSummary summary;
  std::string summary_path;
  std::vector<std::string> files;
  std::int64_t rows = 0;
};
RunFiles open_run_files(const std::string& ntuple_path);

// The columns of a row as the exports name them, one scalar each (pos(3)
// and dir(3) as x, y, z and cx, cy, cz), with where each lies in Parent and
// its unit; id is the 32-bit integer, every other column a 32-bit real.
struct RowColumn {
  const char* name;
  std::size_t offset;
  const char* unit;
};
const std::vector<RowColumn>& row_columns();

// The lines that quote a run's answers after its summary line, as
// lodex_ntuple --summary prints them: the block of estimates, alpha_T with
// its remarks, and, with surface-spectrum variants, their table and their
// alpha_T.
std::string estimate_lines(const RunSummary& summary);

// Weighted histograms in physical units (run_histograms.hpp) with the run's
// estimates and the block of lines that quotes them, as JSON.
void write_histograms_json(const RunFiles& run, const std::string& out_path);

// HDF5: the rows as the compound dataset "rows" with the columns id, emu0,
// emu, x, y, z, cx, cy, cz, time, weight, nwt, ne (each column's unit an
// attribute of the dataset under the column's name), and the run's values
// (events, flux_per_weight, the estimates with their errors, status, seeds,
// the summary text) as attributes of the file.  Throws SummaryError naming
// the file on an HDF5 failure.
void write_hdf5(const RunFiles& run, const std::string& out_path);

}  // namespace lodex
