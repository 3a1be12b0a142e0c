// Uniform random-number service of the run: ranum and seedinit on top of our
// RANLUX at luxury level 2.
#pragma once

#include <cstdint>

namespace lodex {

// One uniform deviate in [1e-19 (single), 1), as a 32-bit real.
float ranum();

// Initialises RANLUX at luxury level 2 from isini.  With first == false the
// seed is replaced by the default 314159272 (and the caller's variable
// receives it).  RLUXGO's two report lines go to standard output.
void seedinit(bool first, std::int32_t& isini);

}  // namespace lodex
