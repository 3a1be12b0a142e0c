// Run summary file: OUTPUT + ".json" beside the event ntuple.
//
// One JSON object that says what a run (or a merge of runs) was and what it
// found, so the flux can be recomputed and runs combined without the
// generator's working state:
//   "program", "version"         which tool wrote it, git describe of the build
//   "status"                     "complete" | "interrupted" | "failed"
//   "status_detail"              one line of text
//   "events"                     {"requested": N, "processed": n}
//   "rows"                       rows stored in the ntuple
//   "seed", "seeds"              the RANLUX seed of a run (null for a merge);
//                                every seed that went into the events, each
//                                as RANLUX takes it (canonical_ranlux_seed:
//                                ISEED 0, -7 and no line all record
//                                314159265, ISEED 2147483564 records 1)
//   "ms_seeds"                   (only when set) every MS_SEED of the events,
//                                the seeds of their Gaussian streams
//   "parameters"                 every command-file value under its keyword
//   "tables"                     SHA-256 of each table file, "rock_stamp"
//   "sums"                       the exact weight sums a merge adds
//   "estimates"                  the quoted fluxes and mean energy with errors
//   "start", "end"               UTC, ISO 8601
//   "cpu_seconds", "wall_seconds", "events_per_second"
//   "inputs"                     (merges) the files merged, with their status
//   "ntuple_files"               (merges over the RZ quota) the numbered files
//   "ntuple_sha256"              SHA-256 of the ntuple the summary belongs to
//                                (of the first file when there are several)
//   "ntuple_files_sha256"        with "ntuple_files": the SHA-256 of each file
//   "surface_variants"           (runs with SURFACE_VARIANTS) per variant its
//                                name, checksum, reference ratio, sums and
//                                estimates
// The file is written whole or not at all: into a temporary name in the same
// directory, flushed, then renamed over the final name.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/command_file.hpp"
#include "results/run_estimates.hpp"
#include "results/variant_estimates.hpp"

namespace lodex {

using Json = nlohmann::ordered_json;

class SummaryError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

inline constexpr const char* k_status_complete = "complete";
inline constexpr const char* k_status_interrupted = "interrupted";
inline constexpr const char* k_status_failed = "failed";

// Name of the summary file of an ntuple file.
inline std::string summary_path_of(const std::string& ntuple_path) { return ntuple_path + ".json"; }

struct MergedInput {
  std::string file;     // the ntuple
  std::string status;
  std::int64_t events = 0;
  std::int64_t rows = 0;
};

struct RunSummary {
  std::string program;
  std::string version;
  std::string status;
  std::string status_detail;
  std::int64_t requested = 0;
  std::int64_t processed = 0;
  std::int64_t rows = 0;
  bool has_seed = false;            // false for a merge
  std::int64_t seed = 0;
  std::vector<std::int64_t> seeds;  // every seed of the events
  std::vector<std::int64_t> ms_seeds;  // every MS_SEED of the events (runs without one add none)
  Json parameters = Json::object();
  Json tables = Json::object();
  RunSums sums;
  std::string start;
  std::string end;
  double cpu_seconds = 0.0;
  double wall_seconds = 0.0;
  std::vector<MergedInput> inputs;  // empty for a single run
  std::vector<std::string> ntuple_files;  // a merge split over numbered files
  // "sha256:<hex>" of the ntuple (empty: a summary written before the
  // checksum was recorded), and of each numbered file.
  std::string ntuple_sha256;
  std::vector<std::string> ntuple_files_sha256;
  std::vector<VariantSums> variants;      // surface-spectrum variants, if any
};

// The command file's values as JSON, keyed by keyword (reals by the shortest
// decimal that gives back the same single-precision value).
Json parameters_json(const CommandFile& cf);

// The whole summary object, with the estimates made from the sums.
Json summary_json(const RunSummary& s);

// The summary object read back; throws SummaryError naming `label` (the file)
// and the key that is missing or of the wrong type.
RunSummary summary_from_json(const Json& j, const std::string& label);

// Writes the summary to path whole (temporary name + rename).  Throws
// SummaryError naming the file and the system's reason.
void write_summary_file(const std::string& path, const RunSummary& s);

// The first step of write_summary_file: writes the complete summary under a
// temporary name beside path, flushed to the disk, and returns that name;
// renaming it onto path is left to the caller (so that the summary and its
// ntuple can take their names together).  Throws SummaryError as
// write_summary_file does, leaving nothing behind.
std::string write_summary_temporary(const std::string& path, const RunSummary& s);

// "sha256:<hex>" of a file as a summary records it; throws SummaryError
// naming the file when it cannot be read.
std::string ntuple_checksum(const std::string& path);

// Whether the ntuple file is the one a summary was written for: "" when its
// checksum is `recorded` (a summary's ntuple_sha256), else one line naming
// the file and saying why not (another checksum, an unreadable file).  An
// empty `recorded` (a summary written before checksums were kept) gives ""
// without reading the file.
std::string ntuple_mismatch(const std::string& recorded, const std::string& ntuple_path);

// The ntuple files of the run a summary describes, given its first file:
// the file itself, or the numbered files the summary lists (a merge past the
// RZ quota), looked for beside that first file by their names.
std::vector<std::string> ntuple_files_of(const std::string& first_file, const RunSummary& run);

// Writes text under a temporary name beside path (path + ".tmp." + pid),
// flushed to the disk, and returns that name; renaming it onto path is left
// to the caller.  Throws SummaryError naming the file (after `what`, e.g.
// "run summary ") and the system's reason, leaving nothing behind.
std::string write_text_temporary(const std::string& path, const std::string& text, const std::string& what);

// Writes text to path whole (temporary name in the same folder, then
// rename).  Throws SummaryError naming the file and the reason.
void write_file_whole(const std::string& path, const std::string& text);

// Throws SummaryError when path exists and is not a regular file (a folder,
// a device such as /dev/null): the rename of a whole-file write would
// replace it.
void check_replaceable(const std::string& path);

// The checksum ("sha256:<hex>") the summary records for file k of its run
// (ntuple_sha256 for the first, ntuple_files_sha256 for the numbered files),
// or "" when it records none.
std::string recorded_ntuple_checksum(const RunSummary& run, std::size_t k);

// Whether those files are the ones the summary was written for: "" when
// each file's SHA-256 is the one recorded for it (ntuple_sha256 for the
// first, ntuple_files_sha256 for the numbered files), else one line naming
// the file and saying why not.  A summary that records no checksum gives "".
std::string ntuple_files_mismatch(const std::vector<std::string>& files, const RunSummary& run);

// The first byte of text that is not part of valid UTF-8, or npos.  JSON
// holds text only as UTF-8: a file name with such a byte cannot be recorded.
std::size_t invalid_utf8_at(std::string_view text);

// Reads and checks a summary file; throws SummaryError naming the file.
// Besides the type of every key, the counts must agree with each other:
// sums.N is events.processed, no more than events.requested, which is the
// command file's EVENTS (a merge records the sum of its runs' there); a
// merge's inputs hold its events and rows; seeds is not empty and holds
// seed.  The seeds are read in their canonical form.
RunSummary read_summary_file(const std::string& path);

// The files a tool reads for a run: its ntuple files (ntuple_files_of) and
// the summary beside the first.
std::vector<std::string> run_input_files(const std::string& ntuple_path, const RunSummary& run);

// Which of files the output file is, or "" when it is none of them: the same
// name once symbolic links and "." or ".." are resolved, or, where both
// exist, the same file (device and inode, so a hard link counts too).  A
// tool that writes files from runs refuses such an output: it would
// replace what it reads.
std::string same_file_as(const std::string& output, const std::vector<std::string>& files);

// A time point of the system clock as UTC ISO 8601 ("2026-12-16T03:44:51Z").
std::string utc_iso8601(std::int64_t seconds_since_epoch);

}  // namespace lodex
