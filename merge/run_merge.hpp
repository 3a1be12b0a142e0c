// lodex_merge: combines runs of the same physics into one ntuple and one run
// summary.
//
// Each run is an ntuple file with its summary (FILE + ".json").  Runs are
// refused when their physics differs (a command-file value the physics of
// the runs uses, the table checksums, the rock stamp, the flux per unit of
// weight, the surface variants by name and checksum, or variants in one run
// and none in the other), when two share a seed (their events would be the
// same events counted twice), when an ntuple is not the one its summary was
// written for (its SHA-256), does not hold the rows its summary records or
// gives other weight sums than the summary (beyond the rounding of the
// stored single-precision values), and, unless allow_partial, when a run did
// not complete.  The rows
// are copied in input order through our HBOOK writer; when a file reaches
// the RZ quota of 32000 records the rows go on in numbered files
// (MERGED_2.hbook, MERGED_3.hbook, ...).  The merged summary carries the sums
// added in input order, so its estimates are those of the summed sums.
#pragma once

#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "results/run_estimates.hpp"
#include "output/ntcw.hpp"
#include "results/run_summary.hpp"

namespace lodex {

struct MergeRequest {
  std::string output;               // merged ntuple file
  std::vector<std::string> inputs;  // run ntuple files, in order
  bool allow_partial = false;       // merge interrupted or failed runs too
};

// Runs the merge.  Messages naming the files go to err, the block of
// estimates of the union to out.  Returns 0 on success, 1 on a refusal or a
// failure, 128 + the signal after a stop signal or request_stop
// (common/stop_signals.hpp): nothing is left under the output names, nor a
// temporary file, in these cases.  Once the merged files take their names
// the merge completes regardless.
int run_merge(const MergeRequest& request, std::FILE* out, std::FILE* err);

// Whether a command-file value enters the physics of a run with these
// parameters: DEPTH not with a SLANT_MAP, MODEL and the CS_ values not with
// a SURFACE_TABLE, MODEL not with a SURFACE_MODEL, CS_RC not under MODEL 1
// (without SURFACE_MODEL); the per-run values (EVENTS,
// ISEED, OUTPUT, SAMPLING and the site file paths, whose contents the table
// checksums compare) never.
bool physics_uses(const Json& parameters, const std::string& keyword);

// How b's physics differs from a's, one phrase per difference; empty when
// they agree.  Values that neither run uses are not compared.  When either
// run names a SURFACE_MODEL, a run of MODEL 0 without one compares as
// SURFACE_MODEL gaisser (the same formula).
std::vector<std::string> physics_differences(const RunSummary& a, const RunSummary& b);

// The weight sums of a run's stored rows recomputed from the rows, with the
// sums of the magnitudes of the same terms (the scale of their rounding).
struct RowSums {
  RunSums sums;
  RunSums magnitude;
  void add(const Parent& row);
};

// The sums a summary records that the rows do not give, one phrase each
// ("sum_w_cz 2 in the summary, 1 from the rows"), or none.  The rows hold
// single-precision values, the summary double sums of the doubles they were
// made from: a relative difference of 1e-6 of the magnitudes is allowed,
// many times that rounding.  The muon count must agree exactly.
std::vector<std::string> row_sums_disagreement(const RunSums& recorded, const RowSums& rows);

// The summaries of runs that may be combined, and whether any of them did
// not complete (allowed with allow_partial) or failed.
struct CheckedRuns {
  std::vector<RunSummary> runs;  // in input order
  bool partial = false;
  bool any_failed = false;
};

// Reads the summary of every input run (FILE + ".json") and checks that the
// runs may be combined: same physics, the same surface variants (unless
// compare_variants is false, for a tool that uses the nominal sums only), no
// seed twice (seeds in their canonical form), no MS_SEED twice (MS_SEED
// 54217137 counts as the default state of runs without one), no ntuple
// with rows twice (by its SHA-256), complete unless allow_partial.  Every
// reason for a refusal goes to err, naming the files, after "program: ";
// returns nothing when the runs are refused.  lodex_merge and every tool
// that combines runs go through this one check.
std::optional<CheckedRuns> check_runs(const std::vector<std::string>& inputs, bool allow_partial,
                                      const char* program, std::FILE* err, bool compare_variants = true);

// Name of part k (1 = the output itself) of a merged ntuple: "m.hbook",
// "m_2.hbook", "m_3.hbook", ...
std::string merged_part_name(const std::string& output, int k);

}  // namespace lodex
