// Uniform random-number service of the run: ranum and seedinit on top of our
// RANLUX at luxury level 2.
#pragma once

#include <cstdint>

#include "cern/ranlux.hpp"

namespace lodex {

// Initialises RANLUX at luxury level 2 from isini.  With first == false the
// seed is replaced by the default 314159272 (and the caller's variable
// receives it).  RLUXGO's two report lines go to standard output.
void seedinit(bool first, std::int32_t& isini);

namespace detail {
inline constexpr float k_ranum_floor = 1e-19f;     // smallest value returned
inline constexpr float k_ranum_sanity_top = 1.1f;  // upper end of the sanity range
void ranum_restart();                              // seedinit(false, ...)
}  // namespace detail

// One uniform deviate in [1e-19 (single), 1), as a 32-bit real.  Inline: it
// is called a few thousand times per event.
inline float ranum() {
  float r = ranlux_generator.next();
  if (r < detail::k_ranum_floor) r = detail::k_ranum_floor;
  // RANLUX never leaves (0, 1); this guard restarts the stream if it did,
  // and the value is returned all the same.
  if (!(r >= detail::k_ranum_floor && r <= detail::k_ranum_sanity_top)) [[unlikely]] {
    detail::ranum_restart();
  }
  return r;
}

}  // namespace lodex
