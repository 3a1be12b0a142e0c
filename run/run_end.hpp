// How a run ends: what it says on standard error and its exit status, for
// the three ways a run can end early or badly.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace lodex {

// A stop signal arrived before the ntuple was opened: nothing was written.
// Says so; returns 128 + the signal.
int stopped_before_output();

// The ntuple could not be claimed or created (ntuple_failed() after action
// 0): prints ntuple_failure() and that the run stopped before the first
// event; returns the failure status.
int no_output();

// How a run ended, for the exit status and the run summary.
struct RunEnd {
  int exit_status{};   // 0, the failure status, or 128 + the stop signal
  std::string status;  // "complete", "interrupted" or "failed"
  std::string detail;  // one line saying what happened
  std::vector<std::string> lines;  // the report for standard error
};

// After the event loop and ntcw action 2 (the file still waiting for its
// name, see ntcw_hold_publication): `processed` of `requested` events
// were generated, and the estimates describe the first `described` of them
// (fewer when the ntuple lost the rows of the last ones; see run_prefix.hpp).  Reports an interruption (signal, events, the rows the
// file holds; the estimates quote the processed events), a write failure
// that stopped the run, or any other ntuple failure, in the lines for
// standard error (for a file that reached its record limit, how many events
// were not run), and returns the exit status (128 + the signal after a stop
// signal, the failure status after an ntuple failure, 0 otherwise, and then
// no line) with the run's status and what happened in one line.  The lines
// say what the files hold once they have their names: print them with
// print_run_end after that.
RunEnd run_end(std::int32_t processed, std::int32_t requested, std::int64_t described);

// Writes end.lines on standard error, each after "lodex_cosmic: ".
void print_run_end(const RunEnd& end);

}  // namespace lodex
