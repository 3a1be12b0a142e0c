// RANMAR and RMARIN on the process-wide stream ranmar_stream.
#include "cern/ranmar.hpp"

namespace lodex {

void ranmar(std::span<float> rvec) {
  for (float& r : rvec) r = ranmar_stream.next();
}

void rmarin(std::int32_t ijkl, std::int32_t ntot, std::int32_t ntot2) {
  ranmar_stream = Ranmar(ijkl, ntot, ntot2);
}

}  // namespace lodex
