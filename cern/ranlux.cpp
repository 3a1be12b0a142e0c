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

void Ranlux::rluxgo(int lux, std::int32_t ins, std::int32_t k1, std::int32_t k2,
                    std::FILE* out) {
  if (lux < 0 || lux > 4) lux = 3;  // the library's fallback for a bad level
  nskip_ = k_skip[static_cast<std::size_t>(lux)];
  if (out) std::fprintf(out, " RANLUX LUXURY LEVEL SET BY RLUXGO :%2d     P=%4d\n", lux, nskip_ + 24);

  std::int32_t seed = ins;
  if (ins < 0) {
    if (out) std::fprintf(out, " Illegal initialization by RLUXGO, negative input seed\n");
  }
  if (ins > 0) {
    if (out) std::fprintf(out, " RANLUX INITIALIZED BY RLUXGO FROM SEEDS%12d%12d%12d\n", ins, k1, k2);
  } else {
    seed = k_default_seed;
    if (out) std::fprintf(out, " RANLUX INITIALIZED BY RLUXGO FROM DEFAULT SEED\n");
  }
  if (out) std::fflush(out);

  // 24 steps of the multiplicative congruential generator, Schrage's form.
  for (auto& s : s_) {
    const std::int32_t k = seed / k_schrage_q;
    seed = k_mult * (seed - k * k_schrage_q) - k * k_schrage_r;
    if (seed < 0) seed += k_icons;
    s = seed % k_two24;
  }
  i_ = 23;
  j_ = 9;
  carry_ = (s_[23] == 0) ? 1 : 0;
  pos_ = 24;
  skip_pending_ = false;
  initialised_ = true;

  // Restart feature: skip k1 + 10^9 k2 numbers.
  if (k1 > 0 || k2 > 0) {
    for (std::int64_t n = 0; n < static_cast<std::int64_t>(k2) * 1000000000LL + k1; ++n) next();
  }
}

void Ranlux::default_init(std::FILE* out) {
  nskip_ = k_skip[3];
  if (out) {
    std::fprintf(out, " RANLUX DEFAULT INITIALIZATION: %12d\n", k_default_seed);
    std::fprintf(out, " RANLUX DEFAULT LUXURY LEVEL =  %2d      p =%4d\n", 3, nskip_ + 24);
    std::fflush(out);
  }
  std::int32_t seed = k_default_seed;
  for (auto& s : s_) {
    const std::int32_t k = seed / k_schrage_q;
    seed = k_mult * (seed - k * k_schrage_q) - k * k_schrage_r;
    if (seed < 0) seed += k_icons;
    s = seed % k_two24;
  }
  i_ = 23;
  j_ = 9;
  carry_ = (s_[23] == 0) ? 1 : 0;
  pos_ = 24;
  skip_pending_ = false;
  initialised_ = true;
}

// Delivers the next group of 24 numbers, then discards the luxury padding.
// The skip is done here, before the group, which is the same stream as
// skipping right after the previous group's 24th number.
void Ranlux::refill() {
  if (!initialised_) default_init(stdout);
  if (skip_pending_) {
    for (int n = 0; n < nskip_; ++n) step();
  }
  for (int n = 0; n < 24; ++n) {
    const std::int32_t d = step();
    if (d >= k_pad_below) {
      out_[static_cast<std::size_t>(n)] = static_cast<float>(d) * k_two_m24;
    } else {
      // Small values get the lag word's bits below 2^-24; rounded to single.
      const double padded = static_cast<double>(d) * 0x1p-24 +
                            static_cast<double>(s_[static_cast<std::size_t>(j_)]) * 0x1p-48;
      float r = static_cast<float>(padded);
      if (r == 0.0f) r = k_two_m48;
      out_[static_cast<std::size_t>(n)] = r;
    }
  }
  pos_ = 0;
  skip_pending_ = true;
}

}  // namespace lodex
