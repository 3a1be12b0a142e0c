// lodex_merge --output MERGED.hbook [--allow-partial] RUN1.hbook RUN2.hbook ...
//
// Merges runs of the same physics (see merge/run_merge.hpp): the rows into
// MERGED.hbook, the sums into MERGED.hbook.json, and prints the estimates of
// the union.  Exit status 0 on success, 1 on a refusal or failure, 2 on a
// usage error.
#include <cstdio>
#include <cstring>
#include <exception>
#include <string>

#include "common/stop_signals.hpp"
#include "common/version.hpp"
#include "merge/run_merge.hpp"

namespace {

constexpr const char* k_usage =
    "usage: lodex_merge --output MERGED.hbook [--allow-partial] RUN1.hbook RUN2.hbook ...\n";

constexpr const char* k_help =
    "Merges lodex_cosmic runs of the same physics into one event ntuple and one\n"
    "run summary, and prints the flux and mean energy of the union.\n"
    "\n"
    "Each RUN.hbook needs its run summary RUN.hbook.json beside it.  Runs are\n"
    "refused when they differ in the physics they use (rock, depth, spectrum,\n"
    "VERTICAL, table checksums, surface variants), share a seed (as RANLUX\n"
    "takes it: ISEED 0, -7 and no line are one seed) or an MS_SEED (54217137 is\n"
    "the default state of runs without one), hold one ntuple (its SHA-256), or\n"
    "did not complete, and a run whose summary is not its ntuple's (SHA-256,\n"
    "rows, weight sums recomputed from the rows); runs without an MS_SEED are\n"
    "merged with a warning.  Runs with SURFACE_VARIANTS merge only with runs of\n"
    "the same variants; their sums are added and the table of the variants is\n"
    "printed.  No existing file is replaced, and no input is written over.\n"
    "\n"
    "options:\n"
    "  --output FILE     merged ntuple (FILE.json gets the merged summary); it must\n"
    "                    not exist yet\n"
    "  --allow-partial   merge interrupted or failed runs too, and say which\n"
    "  --help            this text\n"
    "  --version         program version\n"
    "\n"
    "Rows are copied in input order.  Past the HBOOK limit of 32000 records per\n"
    "file (about 2.4 million rows) they go on in MERGED_2.hbook, MERGED_3.hbook...\n"
    "\n"
    "example:\n"
    "  lodex_merge --output all.hbook run1/lab.hbook run2/lab.hbook\n";

int usage(const char* why) {
  if (why) std::fprintf(stderr, "lodex_merge: %s\n", why);
  std::fputs(k_usage, stderr);
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  lodex::MergeRequest req;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--help" || a == "-h") {
      std::fputs(k_usage, stdout);
      std::fputs(k_help, stdout);
      return 0;
    }
    if (a == "--version") {
      std::printf("lodex_merge %s\n", lodex::lodex_version());
      return 0;
    }
    if (a == "--allow-partial") {
      req.allow_partial = true;
    } else if (a == "--output" || a == "-o") {
      if (i + 1 >= argc) return usage("--output needs a file name");
      req.output = argv[++i];
    } else if (a.rfind("--output=", 0) == 0) {
      req.output = a.substr(9);
    } else if (a.rfind("-", 0) == 0 && a != "-") {
      return usage(("unknown option " + a).c_str());
    } else {
      req.inputs.push_back(a);
    }
  }
  if (req.output.empty()) return usage("no --output file given");
  if (req.inputs.empty()) return usage("no input runs given");
  // SIGINT, SIGTERM, SIGHUP and SIGXCPU stop the merge in an orderly way: it
  // removes the files it was writing and ends with 128 + the signal.
  // SIGXFSZ is ignored: a file-size limit makes a write fail (status 1).
  lodex::install_stop_signals("lodex_merge: second signal, ending at once\n");
  int status = 1;
  try {
    status = lodex::run_merge(req, stdout, stderr);
  } catch (const std::exception& e) {
    // The merge's files are removed as its writer unwinds.
    std::fprintf(stderr, "lodex_merge: %s; nothing written\n", e.what());
    return 1;
  }
  if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
    std::fprintf(stderr, "lodex_merge: error writing standard output\n");
    return 1;
  }
  return status;
}
