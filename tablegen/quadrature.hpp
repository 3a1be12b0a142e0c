// Numerical integration for the table generator: adaptive Gauss-Kronrod
// quadrature of Boost.Math over the logarithm of the transfer, split at the
// points where an integrand is not smooth.
#pragma once

#include <cmath>
#include <vector>

#include <boost/math/quadrature/gauss_kronrod.hpp>

namespace lodex::tablegen {

// Relative accuracy asked of every integral, and the bisection depth allowed
// to reach it.  1e-6 is far inside the 1e-3 the tables need; the tables are
// written with 6 to 8 significant digits.
struct Quadrature {
  double rel_tol = 1e-6;
  unsigned max_depth = 10;
};

// Integral of f(x) over [a, b] by adaptive 15-point Gauss-Kronrod.
template <class F>
double integrate(F&& f, double a, double b, const Quadrature& q = {}) {
  if (!(b > a)) return 0.0;
  return boost::math::quadrature::gauss_kronrod<double, 15>::integrate(f, a, b, q.max_depth,
                                                                        q.rel_tol);
}

// Integral over v in [v_lo, v_hi] of g(v) dv, done in u = ln v (dv = v du),
// split at the given break points (only those inside the range count).
//
// The accuracy asked for is q.rel_tol of the whole integral: every piece
// between break points is first integrated by the 15-point Kronrod rule, and
// a piece whose error estimate exceeds its share of the tolerance is then
// integrated adaptively to that share.  Pieces that carry a negligible part
// of the integral (such as slivers next to v = 1, where u = ln v resolves
// 1 - v poorly) are thus not refined for nothing.
template <class G>
double integrate_log(G&& g, double v_lo, double v_hi, const std::vector<double>& breaks,
                     const Quadrature& q = {}) {
  if (!(v_hi > v_lo) || !(v_lo > 0.0)) return 0.0;
  auto f = [&](double u) {
    const double v = std::exp(u);
    return v * g(v);
  };
  struct Piece {
    double a, b, estimate, error;
  };
  std::vector<Piece> pieces;
  auto add = [&](double lo, double hi) {
    Piece p{std::log(lo), std::log(hi), 0.0, 0.0};
    if (!(p.b > p.a)) return;
    p.estimate = boost::math::quadrature::gauss_kronrod<double, 15>::integrate(f, p.a, p.b, 0, 0.0,
                                                                                &p.error);
    pieces.push_back(p);
  };
  double lo = v_lo;
  for (double b : breaks) {
    if (b <= lo || b >= v_hi) continue;
    add(lo, b);
    lo = b;
  }
  add(lo, v_hi);

  double total = 0.0;
  for (const auto& p : pieces) total += p.estimate;
  const double share = q.rel_tol * std::abs(total) / static_cast<double>(pieces.size());
  double sum = 0.0;
  for (const auto& p : pieces) {
    if (p.error <= share || p.estimate == 0.0) {
      sum += p.estimate;
    } else {
      sum += boost::math::quadrature::gauss_kronrod<double, 15>::integrate(
          f, p.a, p.b, q.max_depth, share / std::abs(p.estimate));
    }
  }
  return sum;
}

}  // namespace lodex::tablegen
