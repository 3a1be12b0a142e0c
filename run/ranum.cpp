// ranum and seedinit: the run's one uniform stream, RANLUX at luxury level 2.
#include "run/ranum.hpp"

#include "cern/ranlux.hpp"

namespace lodex {

namespace {
constexpr int k_luxury = 2;
constexpr std::int32_t k_reseed = 314159272;  // seed of a re-initialisation
constexpr float k_floor = 1e-19f;             // smallest value returned
constexpr float k_sanity_top = 1.1f;          // upper end of the sanity range
}  // namespace

float ranum() {
  float r = ranlux_generator.next();
  if (r < k_floor) r = k_floor;
  // RANLUX never leaves (0, 1); this guard restarts the stream if it did.
  if (!(r >= k_floor && r <= k_sanity_top)) {
    std::int32_t seed = 0;
    seedinit(false, seed);
  }
  return r;
}

void seedinit(bool first, std::int32_t& isini) {
  if (!first) isini = k_reseed;
  ranlux_generator.rluxgo(k_luxury, isini, 0, 0);
}

}  // namespace lodex
