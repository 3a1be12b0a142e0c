// RNORML: standard normal deviates by Leva's ratio-of-uniforms method with
// quadratic bounding curves, in single precision, drawing pairs of uniforms
// from RANMAR (bit for bit as the CERN program library delivers them).
//
// J. L. Leva, "A fast normal random number generator", ACM Trans. Math.
// Softw. 18 (1992) 449 (algorithm 712).  Pinned by the reference vector
// tests/data/rng/rnorml_default.txt.
#pragma once

#include <span>

#include "cern/ranmar.hpp"

namespace lodex {

// One standard normal deviate, using the uniforms of the given generator
// (two per attempt; rejected pairs are lost, nothing is cached).
float rnorml_deviate(Ranmar& uniforms) noexcept;

// RNORML(DEVIAS, NDEV): fills devias from ranmar_stream.
void rnorml(std::span<float> devias);

}  // namespace lodex
