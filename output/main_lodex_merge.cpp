// lodex_merge --output MERGED.hbook [--allow-partial] RUN1.hbook RUN2.hbook ...
//
// Merges runs of the same physics (see output/run_merge.hpp): the rows into
// MERGED.hbook, the sums into MERGED.hbook.json, and prints the estimates of
// the union.  Exit status 0 on success, 1 on a refusal or failure, 2 on a
// usage error.
#include <cstdio>
#include <cstring>
#include <string>

#include "common/version.hpp"
#include "output/run_merge.hpp"

namespace {

constexpr const char* k_usage =
    "usage: lodex_merge --output MERGED.hbook [--allow-partial] RUN1.hbook RUN2.hbook ...\n";

constexpr const char* k_help =
    "Merges lodex_cosmic runs of the same physics into one event ntuple and one\n"
    "run summary, and prints the flux and mean energy of the union.\n"
    "\n"
    "Each RUN.hbook needs its run summary RUN.hbook.json beside it.  Runs are\n"
    "refused when they differ in physics (rock, depth, spectrum, VERTICAL, table\n"
    "checksums, surface variants), share a seed, or did not complete.  Runs with\n"
    "SURFACE_VARIANTS merge only with runs of the same variants; their sums are\n"
    "added and the table of the variants is printed.\n"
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
  const int status = lodex::run_merge(req, stdout, stderr);
  if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
    std::fprintf(stderr, "lodex_merge: error writing standard output\n");
    return 1;
  }
  return status;
}
