// CORSET and CORGEN.
#include "cern/corset.hpp"

#include <array>
#include <cmath>
#include <cstddef>
#include <cstdio>

#include "cern/rnorml.hpp"

namespace lodex {

namespace {

// Factors a covariance once, then turns independent normal deviates into correlated ones by
// multiplying with that factor; both steps address elements through this mapping of 1-based (i, j)
// to a 0-based column-major offset, so (2, 1) with np = 2 is offset 1.
constexpr std::size_t at(int i, int j, int np) {
  return static_cast<std::size_t>(i - 1) + static_cast<std::size_t>(np) * static_cast<std::size_t>(j - 1);
}

}  // namespace

void corset(std::span<const float> v, std::span<float> c, int np) {
  // Columns must run left to right, because column j uses the finished columns before it. For V =
  // (4 2; 2 5): c11 = 2, c21 = 2/2 = 1, c22 = sqrt(5 - 1) = 2.
  for (int j = 1; j <= np; ++j) {
    float s = 0.0f;
    for (int k = 1; k < j; ++k) s += c[at(j, k, np)] * c[at(j, k, np)];
    // fabs keeps the root real if rounding takes the pivot below zero.
    const float cjj = std::sqrt(std::fabs(v[at(j, j, np)] - s));
    c[at(j, j, np)] = cjj;
    for (int i = j + 1; i <= np; ++i) {
      float t = 0.0f;
      for (int k = 1; k < j; ++k) t += c[at(i, k, np)] * c[at(j, k, np)];
      c[at(i, j, np)] = (v[at(i, j, np)] - t) / cjj;
    }
  }
}

void corgen(std::span<const float> c, std::span<float> x, int np) {
  // Checked before the draw because z has fixed size; on this return x is left unchanged.
  if (np > k_corgen_max_np) {
    std::fprintf(stderr, " CORGEN: NP = %d is larger than %d\n", np, k_corgen_max_np);
    return;
  }
  std::array<float, k_corgen_max_np> z;  // the first np are drawn; no need to clear the rest
  rnorml(std::span<float>(z.data(), static_cast<std::size_t>(np)));
  for (int i = 1; i <= np; ++i) {
    float s = 0.0f;
    for (int j = 1; j <= i; ++j) s += c[at(i, j, np)] * z[static_cast<std::size_t>(j - 1)];
    x[static_cast<std::size_t>(i - 1)] = s;
  }
}

}  // namespace lodex
