// Writer of the three physics-table files in the fixed layout that
// initialize_lodex reads (full-width fields, E format): for table sets made
// by programs, test fixtures and benchmarks.
#pragma once

#include <filesystem>
#include <string>

#include "transport/tables.hpp"

namespace lodex {

struct TableWriteOptions {
  std::string ignored_line;            // text of every ignored line
  bool trailing_ignored_lines = true;  // write the ignored lines after the last value
};

// Writes lodex-eloss-zel.dat (emulo, E12.5), lodex-double-diff-rock.dat
// (ema, va, anga, dang, E15.7) and lodex-cross-sections-zel.dat (cs2, E14.6)
// into dir.  emc, v2, j0 and cs1 are derived by the loader and not written.
// Throws std::runtime_error when a file cannot be written.
void write_table_files(const std::filesystem::path& dir, const Sig& s, const Coenlo& c,
                       const Ang& a, const TableWriteOptions& options = {});

}  // namespace lodex
