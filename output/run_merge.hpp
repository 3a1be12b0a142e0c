// lodex_merge: combines runs of the same physics into one ntuple and one run
// summary.
//
// Each run is an ntuple file with its summary (FILE + ".json").  Runs are
// refused when their physics differs (any command-file value other than
// EVENTS, ISEED and OUTPUT, the table checksums, the rock stamp, the flux per
// unit of weight), when two share a seed (their events would be the same
// events counted twice), when an ntuple does not hold the rows its summary
// records, and, unless allow_partial, when a run did not complete.  The rows
// are copied in input order through our HBOOK writer; when a file reaches
// the RZ quota of 32000 records the rows go on in numbered files
// (MERGED_2.hbook, MERGED_3.hbook, ...).  The merged summary carries the sums
// added in input order, so its estimates are those of the summed sums.
#pragma once

#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "output/run_summary.hpp"

namespace lodex {

struct MergeRequest {
  std::string output;               // merged ntuple file
  std::vector<std::string> inputs;  // run ntuple files, in order
  bool allow_partial = false;       // merge interrupted or failed runs too
};

// Runs the merge.  Messages naming the files go to err, the block of
// estimates of the union to out.  Returns 0 on success, 1 on a refusal or a
// failure (nothing is left under the output names then).
int run_merge(const MergeRequest& request, std::FILE* out, std::FILE* err);

// The summaries of runs that may be combined, and whether any of them did
// not complete (allowed with allow_partial) or failed.
struct CheckedRuns {
  std::vector<RunSummary> runs;  // in input order
  bool partial = false;
  bool any_failed = false;
};

// Reads the summary of every input run (FILE + ".json") and checks that the
// runs may be combined: same physics, no seed twice, complete unless
// allow_partial.  Every reason for a refusal goes to err, naming the files,
// after "program: "; returns nothing when the runs are refused.  lodex_merge
// and every tool that combines runs go through this one check.
std::optional<CheckedRuns> check_runs(const std::vector<std::string>& inputs, bool allow_partial,
                                      const char* program, std::FILE* err);

// Name of part k (1 = the output itself) of a merged ntuple: "m.hbook",
// "m_2.hbook", "m_3.hbook", ...
std::string merged_part_name(const std::string& output, int k);

}  // namespace lodex
