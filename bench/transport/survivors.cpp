// transport_survivors: vertical muons of one energy through a slab of
// standard rock with the transport routines; prints the survival
// probability and the mean energy of the survivors with their statistical
// errors.  A validation harness beside the benchmarks, not a timing.
//
//   transport_survivors [--energy GEV] [--depth MWE] [--muons N] [--seed S]
//                       [--tables DIR]
//
// Without --tables the standard-rock tables are generated afresh with the
// table generator (as the benchmarks do); with it they are read from DIR,
// which lets one compare two table sets on the same muons (same seed).
// Defaults: 10 TeV, 6000 m.w.e., 200,000 muons, seed 12345.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <string>

#include "common/errors.hpp"
#include "common/ranum.hpp"
#include "standard_rock_tables.hpp"
#include "transport/muon_transport.hpp"
#include "transport/tables.hpp"

namespace {

using namespace lodex;

struct Options {
  double energy = 1.0e4;  // GeV
  double depth = 6000.0;  // m.w.e.
  long muons = 200000;
  std::int32_t seed = 12345;
  std::string tables;  // empty: fresh standard-rock tables
};

double number(const char* option, const char* text) {
  char* end = nullptr;
  const double x = std::strtod(text, &end);
  if (end == text || *end != '\0' || !std::isfinite(x))
    throw std::invalid_argument(std::string(option) + ": '" + text + "' is not a number");
  return x;
}

Options parse(int argc, char** argv) {
  Options o;
  for (int n = 1; n < argc; ++n) {
    const std::string arg = argv[n];
    if (n + 1 >= argc) throw std::invalid_argument(arg + " needs a value (see the head of survivors.cpp)");
    const char* value = argv[++n];
    if (arg == "--energy") {
      o.energy = number("--energy", value);
    } else if (arg == "--depth") {
      o.depth = number("--depth", value);
    } else if (arg == "--muons") {
      o.muons = static_cast<long>(number("--muons", value));
    } else if (arg == "--seed") {
      o.seed = static_cast<std::int32_t>(number("--seed", value));
    } else if (arg == "--tables") {
      o.tables = value;
    } else {
      throw std::invalid_argument("unknown option '" + arg + "'");
    }
  }
  if (!(o.energy > 0.2) || !(o.depth > 0.0) || o.muons < 1)
    throw std::invalid_argument("energy must exceed 0.2 GeV, depth and muons must be positive");
  return o;
}

int run(const Options& o) {
  if (o.tables.empty()) {
    bench::load_standard_rock();
  } else {
    initialize_lodex_from(o.tables);
    bench::set_standard_rock();
  }
  std::int32_t seed = o.seed;
  ranlux_generator.rluxgo(2, seed, 0, 0, nullptr);

  long survivors = 0;
  double sum = 0.0, sum2 = 0.0;
  for (long i = 0; i < o.muons; ++i) {
    double x = 0, y = 0, z = 0, cx = 0, cy = 0, cz = 1;
    double e = o.energy, depth = o.depth, t = 0;
    muon_transport(x, y, z, cx, cy, cz, e, depth, t);
    if (e > 0.0) {
      ++survivors;
      sum += e;
      sum2 += e * e;
    }
  }
  const double n = static_cast<double>(o.muons);
  const double p = static_cast<double>(survivors) / n;
  std::printf("tables        %s\n", o.tables.empty() ? "standard rock, generated" : o.tables.c_str());
  std::printf("muons         %ld of %.6g GeV, vertical, through %.6g m.w.e. of standard rock, seed %d\n",
              o.muons, o.energy, o.depth, static_cast<int>(o.seed));
  std::printf("survival      %.5f +- %.5f\n", p, std::sqrt(p * (1.0 - p) / n));
  if (survivors > 1) {
    const double k = static_cast<double>(survivors);
    const double mean = sum / k;
    const double rms = std::sqrt(std::max(0.0, sum2 / k - mean * mean));
    std::printf("mean energy   %.2f +- %.2f GeV (rms %.1f GeV, %ld survivors)\n", mean,
                rms / std::sqrt(k - 1.0), rms, survivors);
  } else {
    std::printf("mean energy   (fewer than two survivors)\n");
  }
  return EXIT_SUCCESS;
}

}  // namespace

int main(int argc, char** argv) {
  try {
    return run(parse(argc, argv));
  } catch (const std::exception& e) {
    std::fprintf(stderr, "transport_survivors: %s\n", e.what());
  }
  return EXIT_FAILURE;
}
