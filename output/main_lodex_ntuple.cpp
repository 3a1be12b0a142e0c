// lodex_ntuple FILE [--csv|--summary]
//
// Prints the event ntuple of an HBOOK file without CERNLIB: --csv writes one
// line per row under a header line (every real with nine significant digits,
// enough to give back the stored single-precision value); --summary (the
// default) writes the number of rows and per column the minimum, mean and
// maximum.  A damaged file gives a message on standard error and status 1.
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <string>

#include "output/ntuple_reader.hpp"

namespace {

int usage() {
  std::fprintf(stderr, "usage: lodex_ntuple FILE [--csv|--summary]\n");
  return 2;
}

float value_of(const lodex::Parent& row, int k) {
  if (k == 0) return static_cast<float>(row.nt_id);
  float words[12];
  std::memcpy(words, &row.nt_emu0, sizeof words);
  return words[k - 1];
}

void write_csv(lodex::NtupleReader& reader) {
  const auto& names = lodex::NtupleReader::value_names();
  for (std::size_t k = 0; k < names.size(); ++k) std::printf("%s%s", k ? "," : "", names[k]);
  std::printf("\n");
  lodex::Parent row;
  while (reader.next(row)) {
    std::printf("%d", row.nt_id);
    for (int k = 1; k < 13; ++k) std::printf(",%.9g", static_cast<double>(value_of(row, k)));
    std::printf("\n");
  }
}

void write_summary(lodex::NtupleReader& reader) {
  const auto& names = lodex::NtupleReader::value_names();
  double lo[13], hi[13], sum[13];
  for (int k = 0; k < 13; ++k) {
    lo[k] = std::numeric_limits<double>::infinity();
    hi[k] = -std::numeric_limits<double>::infinity();
    sum[k] = 0.0;
  }
  lodex::Parent row;
  std::int64_t n = 0;
  while (reader.next(row)) {
    for (int k = 0; k < 13; ++k) {
      const double v = k == 0 ? static_cast<double>(row.nt_id) : static_cast<double>(value_of(row, k));
      lo[k] = std::fmin(lo[k], v);
      hi[k] = std::fmax(hi[k], v);
      sum[k] += v;
    }
    ++n;
  }
  std::printf("rows %lld\n", static_cast<long long>(n));
  if (n == 0) return;
  std::printf("%-8s %16s %16s %16s\n", "column", "min", "mean", "max");
  for (int k = 0; k < 13; ++k) {
    std::printf("%-8s %16.9g %16.9g %16.9g\n", names[static_cast<std::size_t>(k)], lo[k],
                sum[k] / static_cast<double>(n), hi[k]);
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2 || argc > 3) return usage();
  bool csv = false;
  if (argc == 3) {
    if (std::strcmp(argv[2], "--csv") == 0) {
      csv = true;
    } else if (std::strcmp(argv[2], "--summary") != 0) {
      return usage();
    }
  }
  try {
    lodex::NtupleReader reader(argv[1]);
    if (csv) {
      write_csv(reader);
    } else {
      write_summary(reader);
    }
  } catch (const lodex::NtupleError& e) {
    std::fflush(stdout);
    std::fprintf(stderr, "lodex_ntuple: %s\n", e.what());
    return 1;
  }
  if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
    std::fprintf(stderr, "lodex_ntuple: error writing standard output\n");
    return 1;
  }
  return 0;
}
