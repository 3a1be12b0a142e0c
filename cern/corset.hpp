// CORSET and CORGEN: correlated Gaussian vectors from a covariance matrix,
// bit for bit as the CERN program library delivers them.
//
// CORSET factors the covariance V into its lower-triangular Cholesky factor
// C (C C^T = V); CORGEN draws a vector X = C z with z standard normal from
// RNORML.  Matrices are np x np, column-major (first index fastest), single
// precision.  Pinned by tests/data/rng/corset_corgen.txt.
#pragma once

#include <span>

namespace lodex {

// Largest dimension CORGEN accepts.
inline constexpr int k_corgen_max_np = 100;

// CORSET(V, C, NP): reads the lower triangle of v, writes the lower triangle
// of c (the strict upper triangle of c keeps what it held).
void corset(std::span<const float> v, std::span<float> c, int np);

// CORGEN(C, X, NP): one RNORML call for np deviates z, then
// x(i) = sum over j <= i of c(i,j) z(j), accumulated in increasing j.
// For np above 100 it prints a message on standard error and draws nothing.
void corgen(std::span<const float> c, std::span<float> x, int np);

}  // namespace lodex
