// Direct e+e- pair production by muons, integrated over the pair asymmetry.
//
// R.P. Kokoulin, A.A. Petrukhin, Proc. 12th ICRC (Hobart) 6 (1971) 2436, in
// the form updated by S.R. Kelner, R.P. Kokoulin, A.A. Petrukhin (finite
// nuclear size, screening), with pair production on atomic electrons through
// Z^2 -> Z (Z + zeta) (Phys. At. Nucl. 61 (1998) 448).
//
// The asymmetry rho = (eps+ - eps-)/(eps+ + eps-) is integrated in
// t = ln(1 - rho), in which the integrand is smooth up to rho_max, with a
// fixed Gauss-Legendre rule of Boost.Math (the node count is checked against
// an adaptive Gauss-Kronrod integral in the tests).
#include <algorithm>
#include <cmath>

#include <boost/math/quadrature/gauss.hpp>
#include <boost/math/quadrature/gauss_kronrod.hpp>

#include "tablegen/constants.hpp"
#include "tablegen/processes.hpp"

namespace lodex::tablegen {

namespace {

constexpr double k_b_screen = 183.0;    // B, Z > 1
constexpr double k_b_hydrogen = 202.4;  // B, hydrogen
constexpr int k_rho_points = 20;        // Gauss-Legendre nodes in ln(1 - rho)

double pair_v_max(double z, double e) {
  return 1.0 - 0.75 * k_sqrt_e * (k_m_mu / e) * std::cbrt(z);
}

// Contribution of the atomic electrons, zeta (0 below about 3.7 GeV).
double pair_zeta(double z, double e) {
  const bool hydrogen = z < 1.5;
  const double g1 = hydrogen ? 4.4e-5 : 1.95e-5;
  const double g2 = hydrogen ? 4.8e-5 : 5.3e-5;
  const double gamma = e / k_m_mu;
  const double z13 = std::cbrt(z);
  const double num = 0.073 * std::log(gamma / (1.0 + g1 * z13 * z13 * gamma)) - 0.26;
  if (num <= 0.0) return 0.0;
  return num / (0.058 * std::log(gamma / (1.0 + g2 * z13 * gamma)) - 0.14);
}

// Everything of the integrand that does not depend on rho.
struct PairPoint {
  double beta;      // v^2 / (2 (1 - v))
  double xi0;       // (m v / (2 m_e))^2 / (1 - v); xi = xi0 (1 - rho^2)
  double bz;        // B Z^(-1/3)
  double screen0;   // 2 m_e sqrt(e) B Z^(-1/3) / (E v); S = screen0 / (1 - rho^2)
  double nuclear;   // (3 m_e Z^(1/3) / (2 m))^2, finite nuclear size
  double lmu_num;   // (2/3)(m/m_e) B Z^(-2/3)
};

// ln(1 + y) - y without cancellation.
double log1p_minus_x(double y) {
  if (std::abs(y) < 0.01) {
    // -y^2/2 + y^3/3 - ... - y^8/8; the first omitted term is below 1e-14 of the sum.
    double sum = 0.0;
    double power = y;
    for (int n = 2; n <= 8; ++n) {
      power *= -y;
      sum += power / n;
    }
    return sum;
  }
  return std::log1p(y) - y;
}

// Phi_e + (m_e/m)^2 Phi_mu at asymmetry rho.
double pair_phi(const PairPoint& p, double rho) {
  const double r2 = rho * rho;
  const double one_r2 = 1.0 - r2;
  const double beta = p.beta;
  const double xi = p.xi0 * one_r2;
  const double screen = p.screen0 / one_r2;

  const double ye = (5.0 - r2 + 4.0 * beta * (1.0 + r2)) /
                    (2.0 * (1.0 + 3.0 * beta) * std::log(3.0 + 1.0 / xi) - r2 - 2.0 * beta * (2.0 - r2));
  const double ymu = (4.0 + r2 + 3.0 * beta * (1.0 + r2)) /
                     ((1.0 + r2) * (1.5 + 2.0 * beta) * std::log(3.0 + xi) + 1.0 - 1.5 * r2);

  const double fe = (1.0 + xi) * (1.0 + ye);
  const double le = std::log(p.bz * std::sqrt(fe) / (1.0 + screen * fe)) -
                    0.5 * std::log(1.0 + p.nuclear * fe);
  const double fmu = (1.0 + xi) * (1.0 + ymu);
  const double lmu = std::log(p.lmu_num / (1.0 + screen * fmu));

  // The brackets of Phi_e and Phi_mu written with log1p(y) - y, so that the
  // cancellations at large xi (Phi_e) and small xi (Phi_mu) cost no digits and
  // need no switch to an asymptotic form.
  const double y = 1.0 / xi;
  const double phi_e = ((2.0 + r2) * (1.0 + beta) * std::log1p(y) + (3.0 + r2) * xi * log1p_minus_x(y) +
                        (one_r2 - beta) / (1.0 + xi)) *
                       le;
  const double phi_mu = ((1.0 + r2) * (1.0 + 1.5 * beta) * std::log1p(xi) -
                         (1.0 + 2.0 * beta) * one_r2 * log1p_minus_x(xi) / xi +
                         xi * (one_r2 - beta) / (1.0 + xi)) *
                        lmu;
  const double me_m = k_m_e / k_m_mu;
  return std::max(phi_e, 0.0) + me_m * me_m * std::max(phi_mu, 0.0);
}

}  // namespace

// Per atom, cm^2, with the rho integral done by the given rule.
template <class Rule>
double pair_atom(const Element& el, double e, double v, Rule&& rule) {
  const double z = el.z;
  const double eps = v * e;
  if (eps <= 4.0 * k_m_e || v >= pair_v_max(z, e)) return 0.0;
  // 1 - rho_max without cancellation: a/(1 + sqrt(1 - a)) + d sqrt(1 - a).
  const double a = 4.0 * k_m_e / eps;
  const double d = 6.0 * k_m_mu * k_m_mu / (e * (e - eps));
  const double sa = std::sqrt(1.0 - a);
  const double one_minus_rho_max = a / (1.0 + sa) + d * sa;
  if (one_minus_rho_max >= 1.0) return 0.0;
  const double t_min = std::log(one_minus_rho_max);

  const double z13 = std::cbrt(z);
  const double b = z < 1.5 ? k_b_hydrogen : k_b_screen;
  PairPoint p;
  p.beta = v * v / (2.0 * (1.0 - v));
  const double q = k_m_mu * v / (2.0 * k_m_e);
  p.xi0 = q * q / (1.0 - v);
  p.bz = b / z13;
  p.screen0 = 2.0 * k_m_e * k_sqrt_e * p.bz / (e * v);
  const double nuc = 1.5 * k_m_e * z13 / k_m_mu;
  p.nuclear = nuc * nuc;
  p.lmu_num = 2.0 / 3.0 * (k_m_mu / k_m_e) * b / (z13 * z13);

  // Integral_0^rho_max f drho = Integral_{t_min}^0 f(1 - e^t) e^t dt.
  auto f = [&](double t) {
    const double w = std::exp(t);
    return pair_phi(p, 1.0 - w) * w;
  };
  const double rho_integral = rule(f, t_min, 0.0);
  const double zeta = pair_zeta(z, e);
  const double ar = k_alpha * k_r_e;
  // Even in rho: twice the integral over [0, rho_max].
  return 2.0 * 2.0 / (3.0 * k_pi) * z * (z + zeta) * ar * ar * (1.0 - v) / v * rho_integral;
}

double pair_dsigma_dv(const Material& mat, double e, double v) {
  auto rule = [](auto f, double lo, double hi) {
    return boost::math::quadrature::gauss<double, k_rho_points>::integrate(f, lo, hi);
  };
  double s = 0.0;
  for (const auto& el : mat.elements) s += el.w * k_n_avogadro / el.a * pair_atom(el, e, v, rule);
  return s;
}

std::vector<double> pair_support(const Material& mat, double e) {
  const double v_min = 4.0 * k_m_e / e;
  std::vector<double> pts{v_min};
  for (const auto& el : mat.elements) {
    const double vm = pair_v_max(el.z, e);
    if (vm > v_min) pts.push_back(vm);
  }
  if (pts.size() == 1) return {};
  std::sort(pts.begin(), pts.end());
  pts.erase(std::unique(pts.begin(), pts.end()), pts.end());
  return pts;
}

}  // namespace lodex::tablegen

namespace lodex::tablegen {

double pair_dsigma_dv_reference(const Material& mat, double e, double v) {
  auto rule = [](auto f, double lo, double hi) {
    return boost::math::quadrature::gauss_kronrod<double, 31>::integrate(f, lo, hi, 20, 1e-10);
  };
  double s = 0.0;
  for (const auto& el : mat.elements) s += el.w * k_n_avogadro / el.a * pair_atom(el, e, v, rule);
  return s;
}

}  // namespace lodex::tablegen
