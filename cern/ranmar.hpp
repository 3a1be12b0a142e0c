// RANMAR: the Marsaglia-Zaman-Tsang universal uniform generator, as the
// CERN program library's RANMAR/RMARIN deliver it (bit for bit).
//
// G. Marsaglia, A. Zaman and W.-W. Tsang, "Toward a universal random number
// generator", Stat. Probab. Lett. 9 (1990) 35.  Pinned by the reference
// vector tests/data/rng/ranmar_default.txt.
//
// The process-wide stream ranmar_stream starts in the library's default state
// (IJKL = 54217137) and is never seeded by the system; it feeds RNORML.
#pragma once

#include <array>
#include <cstdint>
#include <span>

namespace lodex {

class Ranmar {
 public:
  static constexpr std::int32_t k_default_ijkl = 54217137;

  // The library's default state, as after RMARIN(54217137, 0, 0).
  constexpr Ranmar() { seed(k_default_ijkl); }
  // The state after RMARIN(ijkl, ntot, ntot2): seeded from ijkl, then
  // ntot + 10^9 * ntot2 numbers skipped.
  explicit Ranmar(std::int32_t ijkl, std::int32_t ntot = 0, std::int32_t ntot2 = 0) {
    seed(ijkl);
    for (std::int32_t n2 = 0; n2 < ntot2; ++n2) {
      for (std::int32_t n = 0; n < 1000000000; ++n) next();
    }
    for (std::int32_t n = 0; n < ntot; ++n) next();
  }

  // One uniform number in (0, 1), a multiple of 2^-24 (or 2^-48 in the
  // zero-replacement case).
  //
  // The wrap-arounds "if negative, add 1" are written as the addition of 1
  // or of 0, which the compiler turns into a mask instead of a branch that
  // the random sign would mispredict half the time.  Adding 0 changes no
  // value here: the differences are never -0 (equal operands give +0).
  constexpr float next() noexcept {
    float x = u_[i97_] - u_[j97_];
    x += x < 0.0f ? 1.0f : 0.0f;
    u_[i97_] = x;
    if (--i97_ == 0) i97_ = 97;
    if (--j97_ == 0) j97_ = 97;
    c_ -= k_cd;
    c_ += c_ < 0.0f ? k_cm : 0.0f;
    x -= c_;
    x += x < 0.0f ? 1.0f : 0.0f;
    if (x == 0.0f) {
      x = k_2m24 * u_[2];
      if (x == 0.0f) x = k_2m48;
    }
    return x;
  }

 private:
  static constexpr float k_2m24 = 1.0f / 16777216.0f;
  static constexpr float k_2m48 = k_2m24 * k_2m24;
  static constexpr float k_c0 = 362436.0f * k_2m24;
  static constexpr float k_cd = 7654321.0f * k_2m24;
  static constexpr float k_cm = 16777213.0f * k_2m24;

  // Fills u(1..97) from four small seeds drawn out of ijkl: a lagged
  // Fibonacci seed table built bit by bit from two simple generators.
  constexpr void seed(std::int32_t ijkl) {
    const std::int32_t ij = ijkl / 30082;
    const std::int32_t kl = ijkl - 30082 * ij;
    std::int32_t i = (ij / 177) % 177 + 2;
    std::int32_t j = ij % 177 + 2;
    std::int32_t k = (kl / 169) % 178 + 1;
    std::int32_t l = kl % 169;
    for (int ii = 1; ii <= 97; ++ii) {
      float s = 0.0f;
      float t = 0.5f;
      for (int jj = 1; jj <= 24; ++jj) {
        const std::int32_t m = ((i * j) % 179) * k % 179;
        i = j;
        j = k;
        k = m;
        l = (53 * l + 1) % 169;
        if ((l * m) % 64 >= 32) s += t;
        t *= 0.5f;
      }
      u_[static_cast<std::size_t>(ii)] = s;
    }
    c_ = k_c0;
    i97_ = 97;
    j97_ = 33;
  }

  std::array<float, 98> u_{};  // u_[1..97]; u_[0] unused
  float c_ = 0.0f;
  int i97_ = 97;
  int j97_ = 33;
};

// The library's one RANMAR stream.
inline Ranmar ranmar_stream;

// RANMAR(RVEC, LEN): fills rvec from ranmar_stream.
void ranmar(std::span<float> rvec);

// RMARIN(IJKL, NTOT, NTOT2): re-initialises ranmar_stream.
void rmarin(std::int32_t ijkl, std::int32_t ntot, std::int32_t ntot2);

}  // namespace lodex
