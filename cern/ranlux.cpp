// RANLUX and RLUXGO (see ranlux.hpp for the references).
#include "cern/ranlux.hpp"

#include <cmath>

namespace lodex {

namespace {
constexpr std::int32_t k_icons = 2147483563;  // modulus of the seeding MCG
constexpr std::int32_t k_mult = 40014;        // its multiplier
constexpr std::int32_t k_schrage_q = 53668;   // k_icons / k_mult
constexpr std::int32_t k_schrage_r = 12211;   // k_icons % k_mult
constexpr float k_two_m24 = 0x1p-24f;
constexpr float k_two_m48 = 0x1p-48f;
constexpr std::int32_t k_pad_below = 4096;    // 2^-12 in units of 2^-24
}  // namespace

// 24 steps of the multiplicative congruential generator (Schrage's form)
// give the initial lagged values.  The library's ring is consumed from its
// last slot downwards, so the value made last is the oldest lag, x(n-24).
void Ranlux::seed_state(std::int32_t seed) {
  for (int n = 23; n >= 0; --n) {
    const std::int32_t k = seed / k_schrage_q;
    seed = k_mult * (seed - k * k_schrage_q) - k * k_schrage_r;
    if (seed < 0) seed += k_icons;
    s_[static_cast<std::size_t>(n)] = seed % k_two24;
  }
  carry_ = (s_[0] == 0) ? 1 : 0;
  pos_ = 24;
  skip_pending_ = false;
  initialised_ = true;
}

void Ranlux::rluxgo(int lux, std::int32_t ins, std::int32_t k1, std::int32_t k2,
                    std::FILE* out) {
  if (lux < 0 || lux > 4) lux = 3;  // the library's fallback for a bad level
  nskip_ = k_skip[static_cast<std::size_t>(lux)];
  if (out) std::fprintf(out, " RANLUX LUXURY LEVEL SET BY RLUXGO :%2d     P=%4d\n", lux, nskip_ + 24);
  if (ins < 0 && out) std::fprintf(out, " Illegal initialization by RLUXGO, negative input seed\n");
  std::int32_t seed = ins;
  if (ins > 0) {
    if (out) std::fprintf(out, " RANLUX INITIALIZED BY RLUXGO FROM SEEDS%12d%12d%12d\n", ins, k1, k2);
  } else {
    seed = k_default_seed;
    if (out) std::fprintf(out, " RANLUX INITIALIZED BY RLUXGO FROM DEFAULT SEED\n");
  }
  if (out) std::fflush(out);
  seed_state(seed);

  // Restart feature: skip k1 + 10^9 k2 numbers.
  if (k1 > 0 || k2 > 0) {
    for (std::int64_t n = 0; n < static_cast<std::int64_t>(k2) * 1000000000LL + k1; ++n) next();
  }
}

// Used when a number is asked for before any seeding: default seed at
// luxury level 3, with the library's two report lines.
void Ranlux::default_init(std::FILE* out) {
  nskip_ = k_skip[3];
  if (out) {
    std::fprintf(out, " RANLUX DEFAULT INITIALIZATION: %12d\n", k_default_seed);
    std::fprintf(out, " RANLUX DEFAULT LUXURY LEVEL =  %2d      p =%4d\n", 3, nskip_ + 24);
    std::fflush(out);
  }
  seed_state(k_default_seed);
}

// Makes the next group of 24 numbers.  After every group the library throws
// nskip_ numbers away; doing that here, before the next group, gives the
// same stream.  A number below 2^-12 gets the bits of the lag value
// x(n-9) scaled by 2^-48 added (rounded to single), and an exact zero
// becomes 2^-48.
void Ranlux::refill() {
  if (!initialised_) default_init(stdout);
  const int steps = (skip_pending_ ? nskip_ : 0) + 24;
  std::int32_t* x = work_.data();
  for (int k = 0; k < 24; ++k) x[k] = s_[static_cast<std::size_t>(k)];
  std::int32_t carry = carry_;
  for (int k = 0; k < steps; ++k) {
    std::int32_t d = x[k + 14] - x[k] - carry;
    carry = static_cast<std::int32_t>(static_cast<std::uint32_t>(d) >> 31);
    d += carry << 24;
    x[k + 24] = d;
  }
  carry_ = carry;
  for (int k = 0; k < 24; ++k) s_[static_cast<std::size_t>(k)] = x[steps + k];
  for (int m = 0; m < 24; ++m) {
    const int t = steps + m;  // index of the m-th number of the group
    const std::int32_t d = x[t];
    float r = static_cast<float>(d) * k_two_m24;
    if (d < k_pad_below) [[unlikely]] {
      const double padded = static_cast<double>(d) * 0x1p-24 + static_cast<double>(x[t - 9]) * 0x1p-48;
      r = static_cast<float>(padded);
      if (r == 0.0f) r = k_two_m48;
    }
    out_[static_cast<std::size_t>(m)] = r;
  }
  pos_ = 0;
  skip_pending_ = true;
}

}  // namespace lodex
