// lodex_merge: combines runs of the same physics into one ntuple and one run
// summary.
//
// Each run is an ntuple file with its summary (FILE + ".json").  Runs are
// refused when their physics differs (any command-file value other than
// EVENTS, ISEED and OUTPUT, the table checksums, the rock stamp, the flux per
// unit of weight, the surface variants by name and checksum, or variants in
// one run and none in the other), when two share a seed (their events would be the same
// events counted twice), when an ntuple does not hold the rows its summary
// records, and, unless allow_partial, when a run did not complete.  The rows
// are copied in input order through our HBOOK writer; when a file reaches
// the RZ quota of 32000 records the rows go on in numbered files
// (MERGED_2.hbook, MERGED_3.hbook, ...).  The merged summary carries the sums
// added in input order, so its estimates are those of the summed sums.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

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

// Name of part k (1 = the output itself) of a merged ntuple: "m.hbook",
// "m_2.hbook", "m_3.hbook", ...
std::string merged_part_name(const std::string& output, int k);

}  // namespace lodex
