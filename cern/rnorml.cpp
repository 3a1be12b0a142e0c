// RNORML on the process-wide RANMAR stream.
#include "cern/rnorml.hpp"

#include <cmath>

namespace lodex {

namespace {

// Leva's constants: centre (s, t), scale of v, and the two quadratic bounds.
constexpr float k_s = 0.449871f;
constexpr float k_t = 0.386595f;
constexpr float k_a = 0.19600f;
constexpr float k_b = 0.25472f;
constexpr float k_r1 = 0.27597f;      // inner bound: accept at once below it
constexpr float k_r2 = 0.27846f;      // outer bound: reject at once above it
constexpr float k_scale = 1.7156f;    // 2 sqrt(2/e), rounded as in the algorithm

}  // namespace

float rnorml_deviate(Ranmar& uniforms) noexcept {
  for (;;) {
    const float u1 = uniforms.next();
    const float u2 = uniforms.next();
    const float v = k_scale * (u2 - 0.5f);
    const float x = u1 - k_s;
    const float y = std::fabs(v) + k_t;
    const float q = x * x + y * (k_a * y - k_b * x);
    if (q < k_r1) return v / u1;
    if (q > k_r2) continue;
    if (v * v <= (-4.0f * std::log(u1)) * (u1 * u1)) return v / u1;
  }
}

void rnorml(std::span<float> devias) {
  for (float& d : devias) d = rnorml_deviate(ranmar_stream);
}

}  // namespace lodex
