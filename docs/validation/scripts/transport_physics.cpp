// Vertical muons of fixed energy through standard rock: survival, mean final
// energy and the lateral displacement of the survivors, for comparing two
// builds of the transport (transport_compare.sh builds this file against
// each).
//
//   transport_physics EVENTS SEED
//
// For each surface energy (1, 10, 100 TeV) and depth (1, 3, 6 km.w.e.) runs
// EVENTS muons with RANLUX seeded by SEED (restarted for every case, so two
// builds see the same deviates) and prints one JSON object per line: the
// case, the number of survivors, the sums of the final energy and of its
// square, and the histogram of the lateral displacement r = sqrt(x^2 + y^2)
// in cm, in bins of 0.1 in log10 r from 10^-2 cm to 10^4 cm (first and last
// bins take what lies below and above).
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

#if __has_include("common/ranum.hpp")
#include "common/ranum.hpp"
#else
#include "run/ranum.hpp"
#endif
#include "standard_rock_tables.hpp"
#include "transport/muon_transport.hpp"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s EVENTS SEED\n", argv[0]);
    return 2;
  }
  const long events = std::strtol(argv[1], nullptr, 10);
  const auto seed = static_cast<std::int32_t>(std::strtol(argv[2], nullptr, 10));
  if (events <= 0 || seed <= 0) {
    std::fprintf(stderr, "%s: EVENTS and SEED must be positive, got '%s' and '%s'\n", argv[0],
                 argv[1], argv[2]);
    return 2;
  }
  lodex::bench::load_standard_rock();
  constexpr int k_bins = 60;
  for (const double energy : {1.0e3, 1.0e4, 1.0e5}) {
    for (const double kmwe : {1.0, 3.0, 6.0}) {
      lodex::ranlux_generator.rluxgo(2, seed, 0, 0, nullptr);
      long alive = 0;
      double sum_e = 0, sum_e2 = 0;
      std::vector<long> hist(k_bins, 0);
      for (long n = 0; n < events; ++n) {
        double x = 0, y = 0, z = 0, cx = 0, cy = 0, cz = 1, t = 0;
        double e = energy;
        double depth = kmwe * 1000.0;
        lodex::muon_transport(x, y, z, cx, cy, cz, e, depth, t);
        if (!(e > 0)) continue;
        ++alive;
        sum_e += e;
        sum_e2 += e * e;
        const double r = std::sqrt(x * x + y * y);
        int bin = r > 0 ? static_cast<int>(std::floor((std::log10(r) + 2.0) * 10.0)) : 0;
        if (bin < 0) bin = 0;
        if (bin >= k_bins) bin = k_bins - 1;
        ++hist[static_cast<std::size_t>(bin)];
      }
      std::printf("{\"energy\": %g, \"kmwe\": %g, \"events\": %ld, \"alive\": %ld, "
                  "\"sum_e\": %.17g, \"sum_e2\": %.17g, \"hist\": [",
                  energy, kmwe, events, alive, sum_e, sum_e2);
      for (int b = 0; b < k_bins; ++b) std::printf(b ? ", %ld" : "%ld", hist[static_cast<std::size_t>(b)]);
      std::printf("]}\n");
      std::fflush(stdout);
    }
  }
  return 0;
}
