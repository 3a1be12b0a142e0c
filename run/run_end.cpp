// How a run ends: the report on standard error and the exit status (see
// run_end.hpp).
#include "run/run_end.hpp"

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "common/parameters.hpp"
#include "output/ntcw.hpp"
#include "common/stop_signals.hpp"

namespace lodex {

int stopped_before_output() {
  const int signal = stop_signal_received();
  std::fprintf(stderr, "lodex_cosmic: run interrupted by %s before the first event; no file was written\n",
               signal_name(signal).c_str());
  return 128 + signal;
}

int no_output() {
  std::fprintf(stderr, "lodex_cosmic: %s; the run stopped before the first event\n",
               ntuple_failure().c_str());
  return EXIT_FAILURE;
}

RunEnd run_end(std::int32_t processed, std::int32_t requested, std::int64_t described) {
  std::vector<std::string> lines;  // for standard error, after the files take their names
  const bool short_run = processed < requested;
  const std::string counts = std::to_string(processed) + " of " + std::to_string(requested) +
                             " events";
  std::string normalised;
  if (described < processed) {
    normalised = "; the estimates describe the first " + std::to_string(described) +
                 " events, those before the first row the file lacks";
  } else if (short_run) {
    normalised = processed > 0 ? "; the estimates are normalised to the " +
                                     std::to_string(processed) + " events processed"
                               : "; no event was processed, so the estimates are empty";
  }
  if (stop_requested()) {
    const int signal = stop_signal_received();
    std::string text = "run interrupted by " + signal_name(signal) + " after " + counts + normalised;
    if (!ntuple_failed()) {
      text += "; '" + outinfo.name() + "' holds the " + std::to_string(ntuple_rows()) +
              " rows stored";
    }
    lines.push_back(text);
    if (ntuple_failed()) {
      lines.push_back(ntuple_failure());
      text += "; " + ntuple_failure();
    }
    return {128 + signal, "interrupted", text, lines};
  }
  if (ntuple_failed()) {
    std::string text;
    if (ntuple_write_failed()) {
      text = "run stopped after " + counts + normalised;
    } else if (ntuple_full() && short_run) {
      // The event of the first row refused ended the run.
      text = "run stopped after " + counts + ", at the first row the file could not take: the other " +
             std::to_string(requested - processed) + " events were not run" + normalised;
    } else if (described < processed) {
      text = "run of " + counts + normalised;
    }
    if (!text.empty()) {
      lines.push_back(text);
      text += "; ";
    }
    lines.push_back(ntuple_failure());
    return {EXIT_FAILURE, "failed", text + ntuple_failure(), lines};
  }
  return {EXIT_SUCCESS, "complete", "all " + std::to_string(processed) + " events processed", {}};
}

void print_run_end(const RunEnd& end) {
  for (const std::string& line : end.lines) std::fprintf(stderr, "lodex_cosmic: %s\n", line.c_str());
}

}  // namespace lodex
