// What the driver records about a run besides the ntuple: the clock readings
// and the run summary file OUTPUT + ".json".
#pragma once

#include <chrono>
#include <cstdint>
#include <ctime>
#include <string_view>

#include "results/run_estimates.hpp"
#include "output/reserved_file.hpp"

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

// Refuses, before anything is written, a text value of the command file (a
// file name) that the run summary cannot record because it is not valid
// UTF-8: throws InputError naming the file, line, keyword and the byte.
void check_recordable_names();

// Takes the run summary's room on the disk before the first event: writes
// the summary of a run that has not ended (status "failed", saying it ended
// before it could describe itself) whole under the hidden temporary name
// ".OUTPUT.json.<pid>.part" beside OUTPUT, padded with blanks to the largest size the
// final summary can reach (every number at its widest, the longest status,
// room for the detail line and the ntuple's checksum), flushed to the disk
// (see reserved_file.hpp).  Nothing takes the final name yet, so a reader
// never sees it beside an earlier ntuple; a run that is killed leaves it
// under the temporary name, which the next run on OUTPUT removes.  Returns
// false after a message on standard error when it cannot be written.
bool reserve_run_summary(const RunClock& clock, ReservedFile& room);

// Gives the closed ntuple (waiting under its temporary name, see
// ntcw_hold_publication) its name together with its run summary: writes the
// summary of the run the parameter blocks describe (status "complete",
// "interrupted" or "failed" with its one-line detail, the number of events
// the estimates describe, the sums, the clock, the SHA-256 of the ntuple)
// over the room reserve_run_summary took (in place, then cut to its length,
// so a full disk does not stop it; a detail too long for the room is cut),
// then renames the ntuple and the summary with every catchable signal held;
// a second stop signal from then on says that both are in place.  The table
// checksums and the rock stamp are those of the files as the run read them
// (null for one it did not read).  When no summary can be written the
// ntuple takes its name alone and an earlier summary of the name is removed.
// Returns false when either file did not take its name: after a message on
// standard error when the summary could not be written, with the reason in
// ntuple_failure() when the ntuple did not take its name.
bool publish_with_summary(std::string_view status, std::string_view status_detail, std::int64_t processed,
                          const RunSums& sums, const RunClock& clock, ReservedFile& room);

}  // namespace lodex
