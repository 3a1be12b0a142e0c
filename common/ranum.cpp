// seedinit: (re)initialisation of the run's one uniform stream, RANLUX at
// luxury level 2.  ranum itself is inline in ranum.hpp.
#include "common/ranum.hpp"

namespace lodex {

namespace {
constexpr int k_luxury = 2;
constexpr std::int32_t k_reseed = 314159272;  // seed of a re-initialisation
}  // namespace

void seedinit(bool first, std::int32_t& isini) {
  if (!first) isini = k_reseed;
  ranlux_generator.rluxgo(k_luxury, isini, 0, 0);
}

void detail::ranum_restart() {
  std::int32_t seed = 0;
  seedinit(false, seed);
}

}  // namespace lodex
