// What the driver records about a run besides the ntuple: the clock readings
// and the run summary file OUTPUT + ".json".
#pragma once

#include <chrono>
#include <cstdint>
#include <ctime>
#include <string_view>

#include "common/run_estimates.hpp"

namespace lodex {

// Clock readings at the start of the run.
struct RunClock {
  std::int64_t start_epoch = 0;  // system clock, s since 1970 (UTC)
  std::chrono::steady_clock::time_point start_wall;
  std::clock_t start_cpu = 0;

  static RunClock now();
  double wall_seconds() const;
  double cpu_seconds() const;
};

// Writes the run summary beside the ntuple named in outinfo, for the run the
// parameter blocks describe: status ("complete", "interrupted" or "failed")
// with its one-line detail, the number of events processed, the sums and
// the clock.  The table checksums and the rock stamp are those of the files
// as the run read them (null for one it did not read).  Returns false, after a message on standard error
// naming the file, when the file cannot be written (or OUTPUT is empty).
bool write_run_summary(std::string_view status, std::string_view status_detail, std::int64_t processed,
                       const RunSums& sums, const RunClock& clock);

}  // namespace lodex
