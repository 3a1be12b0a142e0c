// Random deviates of lodex_primaries: a 64-bit Mersenne twister and the
// program's own transforms to uniform, exponential, Poisson and integer
// deviates.
//
// The standard library's engines are specified bit for bit, its
// distributions are not (two library implementations give different
// numbers from the same engine), so every transform is written here: the
// same seed gives the same muons on any machine.  The generator is the
// program's own and never touches the streams of the runs it reads.
#pragma once

#include <cstdint>
#include <random>

namespace lodex {

class PrimaryDeviates {
 public:
  explicit PrimaryDeviates(std::uint64_t seed) : engine_(seed) {}

  // Uniform on [0, 1): the top 53 bits of one engine output.
  double uniform() { return static_cast<double>(engine_() >> 11) * 0x1.0p-53; }

  // Uniform on (-1, 1) and (0, 1], for symmetric offsets and logarithms.
  double symmetric() { return 2.0 * uniform() - 1.0; }
  double open_low() { return 1.0 - uniform(); }

  // Exponential of mean 1, by inversion.
  double exponential();

  // Uniform integer in [0, n), n > 0, without the bias of a plain modulus.
  std::uint64_t below(std::uint64_t n);

  // Poisson deviate of the given mean (>= 0): inversion by sequential search
  // below a mean of 10, above it the transformed rejection with squeeze
  // PTRS, W. Hoermann, Insurance: Math. Econ. 12 (1993) 39.
  std::int64_t poisson(double mean);

 private:
  std::mt19937_64 engine_;
};

}  // namespace lodex
