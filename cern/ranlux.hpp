// RANLUX: Lüscher's subtract-with-borrow generator with luxury levels, in
// the single-precision form of James's implementation, and RLUXGO, its
// seeding routine.
//
// M. Lüscher, Comput. Phys. Commun. 79 (1994) 100;
// F. James, Comput. Phys. Commun. 79 (1994) 111.
//
// The stream reproduces the library's float stream bit for bit, including
// the padding of values below 2^-12 with low-order bits of the lag word and
// the replacement of an exact zero by 2^-48 (pinned by the reference vectors
// in tests/data/rng).  The state is held as 24-bit integers, so every
// subtraction is exact, and numbers are made 24 at a time together with the
// luxury skip, in one branch-free pass over a linear buffer.
#pragma once

#include <array>
#include <cstdint>
#include <cstdio>

namespace lodex {

class Ranlux {
 public:
  // Numbers discarded after every 24 delivered, by luxury level 0..4.
  static constexpr std::array<int, 5> k_skip = {0, 24, 73, 199, 365};
  static constexpr std::int32_t k_default_seed = 314159265;

  Ranlux() = default;

  // RLUXGO(lux, ins, k1, k2): seeds from ins at luxury level lux, then skips
  // k1 + 10^9 k2 numbers.  Writes the library's two report lines to out
  // (nothing when out is null).
  void rluxgo(int lux, std::int32_t ins, std::int32_t k1, std::int32_t k2,
              std::FILE* out = stdout);

  bool initialised() const { return initialised_; }

  // One number in (0, 1).
  float next() {
    if (pos_ == 24) refill();
    return out_[pos_++];
  }

  // Fills v[0..n) (RANLUX(RVEC, LENV)).
  void fill(float* v, int n) {
    for (int i = 0; i < n; ++i) v[i] = next();
  }

 private:
  void seed_state(std::int32_t seed);
  void default_init(std::FILE* out);
  void refill();

  static constexpr std::int32_t k_two24 = 1 << 24;
  static constexpr int k_max_steps = 365 + 24;  // skip + one group, level 4

  // The 24 lagged values x(n-24) .. x(n-1), oldest first, as integers in
  // units of 2^-24; the recurrence is x(n) = x(n-10) - x(n-24) - carry.
  std::array<std::int32_t, 24> s_{};
  std::int32_t carry_ = 0;            // 0 or 1 (units of 2^-24)
  int nskip_ = 73;
  std::array<float, 24> out_{};       // the current group of 24 numbers
  int pos_ = 24;                      // next number of out_ to deliver
  bool skip_pending_ = false;         // a group was delivered: skip before the next
  bool initialised_ = false;
  std::array<std::int32_t, 24 + k_max_steps> work_{};  // refill scratch
};

// The seeding of RLUXGO takes its seed through the congruential generator
// 40014 s mod 2147483563: a seed of 0 or less selects the default seed, and
// seeds s and s - 2147483563 give the same state.  The seed 2147483563
// itself gives the all-zero state (every lag 0): its first 24 numbers lie
// within 2^-23 of 1 and the stream is no random sequence.
inline constexpr std::int64_t k_ranlux_seed_modulus = 2147483563;
inline constexpr std::int64_t k_ranlux_degenerate_seed = k_ranlux_seed_modulus;

// The seed RLUXGO actually starts from for an input seed s: the default
// seed for s <= 0, s - 2147483563 for s > 2147483563, s otherwise (so two
// runs start from one state exactly when their canonical seeds agree).  The
// degenerate seed 2147483563 is returned as it is; callers refuse it.
constexpr std::int64_t canonical_ranlux_seed(std::int64_t s) {
  if (s <= 0) return Ranlux::k_default_seed;
  if (s > k_ranlux_seed_modulus) return s - k_ranlux_seed_modulus;
  return s;
}

// The process-wide RANLUX of the run.
inline Ranlux ranlux_generator;

}  // namespace lodex
