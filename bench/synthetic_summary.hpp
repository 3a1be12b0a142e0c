// The run summary of rows a benchmark wrote itself: a complete run of its
// events with one seed and the parameters every reader of a summary asks
// for (EVENTS, as many as requested; VERTICAL), read back once written so
// that a summary the readers no longer take stops the benchmark with the
// reader's own words instead of failing deep inside the code measured.
#pragma once

#include <string>

#include "results/run_summary.hpp"

namespace lodex::bench {

// A complete run of `events` events and `rows` rows whose sums the caller
// fills (flux_per_weight and the stored rows).
inline RunSummary synthetic_summary(const std::string& program, std::int64_t events, std::int64_t rows) {
  RunSummary s;
  s.program = program;
  s.version = "bench";
  s.status = k_status_complete;
  s.status_detail = "synthetic";
  s.requested = s.processed = s.sums.events = events;
  s.rows = rows;
  s.has_seed = true;
  s.seed = 1;
  s.seeds = {1};
  s.parameters = Json{{"EVENTS", events}, {"VERTICAL", 0.0}};
  s.start = s.end = "2026-12-16T00:00:00Z";
  return s;
}

// Writes the summary to path and reads it back; "" when a reader takes it,
// else the reason.
inline std::string write_checked_summary(const std::string& path, const RunSummary& s) {
  try {
    write_summary_file(path, s);
    read_summary_file(path);
  } catch (const std::exception& e) {
    return e.what();
  }
  return {};
}

}  // namespace lodex::bench
