// vdem, vem, loss_step, energy_node, draw_process, vcs, coord_transform,
// angle_transform, azimuth, multiple, lateral_integral, mu_scatt, defl.
#include "transport/muon_lodex_routines.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <numbers>
#include <string>

#include "cern/corset.hpp"
#include "common/errors.hpp"
#include "common/free_format.hpp"
#include "common/parameters.hpp"
#include "common/ranum.hpp"
#include "transport/tables.hpp"

namespace lodex {

namespace {

// ---- Constants -----------------------------------------------------------
// Single-precision constants widened to double where they meet double
// arithmetic; each pinned by its exact double value.

// Continuous loss: the log10 E bounds of the low-energy rules of vdem, and
// the switch of vem from the first-order to the exponential form.
constexpr double k_log_e_m0_1 = static_cast<double>(-0.1f);
static_assert(k_log_e_m0_1 == -0.10000000149011612);
constexpr double k_log_e_m0_9 = static_cast<double>(-0.9f);
static_assert(k_log_e_m0_9 == -0.8999999761581421);
constexpr double k_first_order_bound = static_cast<double>(1e-6f);
static_assert(k_first_order_bound == 9.999999974752427e-07);

// Frame rotations: pi, pi/2, 3 pi/2 and 2 pi rounded up at the tenth
// decimal, as the azimuth recovery uses them.
constexpr double k_pi_10 = 3.141592654;
constexpr double k_half_pi_10 = 1.570796327;
constexpr double k_three_half_pi_10 = 4.712388981;
constexpr double k_two_pi_10 = 6.283185308;

// Multiple scattering (Gaussian approximation of the projected angle with
// the 15 MeV scattering constant, Rossi & Greisen, Rev. Mod. Phys. 13 (1941)
// 240): muon mass and its square, the scattering constant and its square,
// the angle-displacement correlation sqrt(3)/2 of a thin slab (sqrt(3) in
// single before halving), single-precision pi and 2 pi for the azimuth.
constexpr double k_ms_mass = static_cast<double>(0.105655f);
static_assert(k_ms_mass == 0.1056549996137619);
constexpr double k_ms_mass2 = k_ms_mass * k_ms_mass;
static_assert(k_ms_mass2 == 0.011162978943384028);
constexpr double k_es = static_cast<double>(0.015f);
static_assert(k_es == 0.014999999664723873);
constexpr double k_es2 = k_es * k_es;
static_assert(k_es2 == 0.0002249999899417163);
constexpr float k_ro = 1.7320508f / 2.0f;  // sqrt(3) rounded to single, halved
static_assert(static_cast<double>(k_ro) == 0.8660253882408142);
constexpr double k_pi_s = static_cast<double>(3.1415927f);
static_assert(k_pi_s == 3.1415927410125732);
constexpr double k_half_pi_s = k_pi_s / 2.0;
static_assert(k_half_pi_s == 1.5707963705062866);
constexpr double k_three_half_pi_s = 3.0 * k_half_pi_s;
static_assert(k_three_half_pi_s == 4.71238911151886);
constexpr double k_two_pi_s = static_cast<double>(6.2831855f);
static_assert(k_two_pi_s == 6.2831854820251465);

// Bremsstrahlung deflection: characteristic-angle parametrisation in e
// (GeV), v and the mean atomic number.
constexpr double k_br_ak1 = static_cast<double>(0.092f);
static_assert(k_br_ak1 == 0.09200000017881393);
constexpr double k_br_ak1_exp = static_cast<double>(-1.0f / 3.0f);
static_assert(k_br_ak1_exp == -0.3333333432674408);
constexpr double k_br_ak3 = static_cast<double>(0.22f);
static_assert(k_br_ak3 == 0.2199999988079071);
constexpr double k_br_ak3_exp = static_cast<double>(-0.92f);
static_assert(k_br_ak3_exp == -0.9200000166893005);
constexpr double k_br_ak4 = static_cast<double>(0.26f);
static_assert(k_br_ak4 == 0.25999999046325684);
constexpr double k_br_ak4_exp = static_cast<double>(-0.91f);
static_assert(k_br_ak4_exp == -0.9100000262260437);
constexpr double k_br_an = static_cast<double>(0.81f);
static_assert(k_br_an == 0.8100000023841858);
constexpr double k_br_an_e = static_cast<double>(1.8f);
static_assert(k_br_an_e == 1.7999999523162842);
constexpr double k_br_ak2 = static_cast<double>(0.052f);
static_assert(k_br_ak2 == 0.052000001072883606);
constexpr double k_br_the2_bound = static_cast<double>(0.2f);
static_assert(k_br_the2_bound == 0.20000000298023224);
constexpr double k_br_sqrt2 = static_cast<double>(1.4142135f);  // 0.5^-0.5 in single
static_assert(k_br_sqrt2 == 1.4142135381698608);

// Pair production deflection: a_min in single precision, then the
// characteristic angle with twice the electron mass, 0.001022 GeV.
constexpr float k_pp_a = 0.00089f;
constexpr float k_pp_b = 1.5e-5f;
constexpr float k_pp_c = 0.032f;
constexpr float k_pp_cap = 0.1f;
constexpr double k_pp_log = static_cast<double>(2.3f);
static_assert(k_pp_log == 2.299999952316284);
constexpr double k_pp_2me = static_cast<double>(0.001022f);
static_assert(k_pp_2me == 0.0010219999821856618);

// Photonuclear deflection: lowest log10 angle that gives a deflection, the
// corner value of a search that runs off the table, and 2 pi of its azimuth.
constexpr double k_pn_lowest = static_cast<double>(-4.6f);
static_assert(k_pn_lowest == -4.599999904632568);
constexpr double k_pn_off_table = -5.0;
constexpr double k_pn_two_pi = 6.283185308;

// Rotation T(theta, phi) taking the local z-axis to the direction
// (theta, phi): a turn by theta about the horizontal axis (-sin phi, cos phi, 0).
struct Rotation {
  double t11, t12, t13, t21, t22, t23, t31, t32, t33;
};

Rotation rotation(const DirectionTrig& d) {
  const double c = d.c;
  const double s = d.s;
  const double cp = d.cp;
  const double sp = d.sp;
  Rotation t;
  t.t11 = c * cp * cp + sp * sp;
  t.t12 = c * cp * sp - sp * cp;
  t.t13 = s * cp;
  t.t21 = t.t12;
  t.t22 = c * sp * sp + cp * cp;
  t.t23 = s * sp;
  t.t31 = -s * cp;
  t.t32 = -s * sp;
  t.t33 = c;
  return t;
}

// Linear interpolation of emulo column col in log10 E between rows i-1, i.
double interpolate_loss(const Coenlo& c, int i, int col, double e1) {
  const double lo = c.emulo(i - 1, col);
  const double hi = c.emulo(i, col);
  const double x0 = c.emc(i - 1);
  const double x1 = c.emc(i);
  return lo + (hi - lo) / (x1 - x0) * (e1 - x0);
}

// One deflection angle of the common sampling of processes 1 and 2: theta
// with density ~ theta exp(-theta^2 / the_mean^2), cut at single-precision pi.
void sample_deflection(double the_mean, double& theta, double& phi) {
  const double q = the_mean * the_mean;
  do {
    const float y = ranum();
    const float l = static_cast<float>(std::log(static_cast<double>(y)));
    theta = std::sqrt(-static_cast<double>(l) * q);
  } while (theta > k_pi_s);
  phi = static_cast<double>(ranum()) * k_two_pi_s;
}

// Bremsstrahlung characteristic angle.  Each branch computes only the
// terms it returns.
double bremsstrahlung_angle(double e, double v) {
  if (v <= 0.5) {
    const double ak1 = k_br_ak1 * std::pow(e, k_br_ak1_exp);
    const double ak3 = k_br_ak3 * std::pow(e, k_br_ak3_exp);
    const double z = static_cast<float>(std::pow(static_cast<double>(rock2.n_z), -0.25));
    const double ak2 = (k_br_ak2 / e) * z;
    const double a1 = ak1 * std::sqrt(v);
    const double at = a1 <= ak2 ? a1 : ak2;
    return at >= ak3 * v ? at : ak3 * v;
  }
  const double ak4 = k_br_ak4 * std::pow(e, k_br_ak4_exp);
  const double an = k_br_an * std::sqrt(e) / (std::sqrt(e) + k_br_an_e);
  const double the2 = ak4 * std::pow(v, 1.0 + an) * std::pow(1.0 - v, -an);
  if (the2 < k_br_the2_bound) return the2;
  const double ak5 = ak4 * std::pow(0.5, 1.0 + an) * std::pow(0.5, -an) / k_br_sqrt2;
  return ak5 / std::sqrt(1.0 - v);
}

// Pair-production characteristic angle.
double pair_angle(double e, double v) {
  const float ee = static_cast<float>(e);
  const float vv = static_cast<float>(v);
  float a_min = k_pp_a * std::sqrt(std::sqrt(vv)) * (1.0f + k_pp_b * ee) + k_pp_c * vv / (vv + 1.0f);
  if (a_min > k_pp_cap) a_min = k_pp_cap;
  const double d = v - k_pp_2me / e;
  return static_cast<double>(a_min) * ((std::log(e) + k_pp_log) / e) / (1.0 - v) * (d * d) / v / v;
}

// Corner value of defl: log10 angle at cumulative probability y in the
// column dang(., m, k), or -5 when y lies above dang(49, m, k).
double defl_corner(const Ang& a, float y, int m, int k) {
  for (int j = 2; j <= 49; ++j) {
    const float dj = a.dang(j, m, k);
    if (y <= dj) {
      const double d0 = a.dang(j - 1, m, k);
      const double g0 = a.anga(j - 1);
      const double g1 = a.anga(j);
      return g0 + (g1 - g0) * (static_cast<double>(y) - d0) / (static_cast<double>(dj) - d0);
    }
  }
  return k_pn_off_table;
}

}  // namespace

// ---- Continuous energy loss --------------------------------------------

void vdem(double em, double& b0, double& bs) { vdem_log10(std::log10(em), b0, bs); }

namespace {

// The row of the loss table for log10 E = e1: the first node i >= 2 with
// e1 <= emc(i), or 81 above the grid.  emc is the loader's computed grid,
// strictly increasing in steps of 0.1, so the node is guessed from e1 and
// corrected by a step or two; the result is the one a scan from node 2
// finds (NaN gives 2, like the scan).
int loss_node(const Coenlo& c, double e1) {
  if (!(e1 > static_cast<double>(c.emc(2)))) return 2;
  if (e1 > static_cast<double>(c.emc(81))) return 81;
  int i = static_cast<int>((e1 + 1.0) * 10.0) + 1;  // e1 in (-0.9, 7]: i in [2, 81]
  i = std::clamp(i, 2, 81);
  while (i > 2 && e1 <= static_cast<double>(c.emc(i - 1))) --i;
  while (e1 > static_cast<double>(c.emc(i))) ++i;  // ends by node 81
  return i;
}

}  // namespace

void vdem_log10(double e1, double& b0, double& bs) {
  const Coenlo& c = coenlo;
  const int i = loss_node(c, e1);
  bs = interpolate_loss(c, i, 5, e1);
  if (e1 <= 0.0) bs = 0.0;
  b0 = interpolate_loss(c, i, 6, e1);
  if (e1 < 0.0 && e1 > k_log_e_m0_1) b0 = c.emulo(10, 6);  // held from ~0.8 GeV up to 1 GeV
  if (e1 <= k_log_e_m0_9) b0 = c.emulo(2, 6);              // constant below ~0.13 GeV
}

void vem(double em0, double b0, double bs, double t, double& em) {
  const double bst = bs * t;
  if (bst <= k_first_order_bound) {
    em = em0 - b0 * t - bst * em0;
  } else {
    const double decay = std::exp(-bst);
    em = em0 * decay - (b0 / bs) * (1.0 - decay);
  }
}

void loss_step(double e, double s, double& e_end, double& b0, double& bs) {
  loss_step_log10(e, std::log10(e), s, e_end, b0, bs);
}

// log10 e is taken once and serves both the coefficients at e and the
// mid-point energy.
void loss_step_log10(double e, double log10_e, double s, double& e_end, double& b0, double& bs) {
  vdem_log10(log10_e, b0, bs);
  double emf = e - (e * bs + b0) * s;
  if (emf <= k_muon_mass) emf = k_muon_mass;
  // The coefficients at the geometric mean of e and emf, from its log10
  // directly (log10 of 10^y is y in real arithmetic).
  vdem_log10((std::log10(emf) + log10_e) / 2.0, b0, bs);
  vem(e, b0, bs, s, e_end);
}

// ---- Interaction sampling ------------------------------------------------

int energy_node(double e) { return energy_node_log10(std::log10(e)); }

int draw_process(int j, float u) {
  const Sig& s = sig;
  const double c1 = s.cs2(s.j0, j, 1);
  const double c2 = s.cs2(s.j0, j, 2);
  const double c3 = s.cs2(s.j0, j, 3);
  const double c4 = s.cs2(s.j0, j, 4);
  const double css = c1 + c2 + c3 + c4;
  if (!(css > 0.0)) return 4;  // nothing to draw from: a process that only moves the energy
  const double al1 = c1 / css;
  const double al2 = c2 / css;
  const double al3 = c3 / css;
  const double uu = u;
  if (uu <= al1) return 1;
  if (uu <= al1 + al2) return 2;
  if (uu <= al1 + al2 + al3) return 3;
  return 4;
}

void vcs(int j, float yfl, int ip, double& v1) {
  const Sig& s = sig;
  const int j0 = s.j0;
  // A column that was never normalised (no positive coefficient at this
  // node) carries no transfer.
  if (!(s.cs1(j0, j, ip) > 0.0f)) {
    v1 = 0.0;
    return;
  }
  // The first node i in [2, j0) with yfl <= cs1(i, j, ip), or j0 when there
  // is none (2 when j0 <= 2): by bisection where the column never falls
  // (the same node), by a scan elsewhere.
  int i = 2;
  if (s.cs1_rising(j, ip)) {
    int hi = std::max(j0, 2);
    while (i < hi) {
      const int mid = (i + hi) / 2;
      if (yfl > s.cs1(mid, j, ip)) {
        i = mid + 1;
      } else {
        hi = mid;
      }
    }
  } else {
    while (i < j0 && yfl > s.cs1(i, j, ip)) ++i;
  }
  const double lo = s.cs1(i - 1, j, ip);
  const double hi = s.cs1(i, j, ip);
  const double x0 = s.v2(i - 1);
  const double x1 = s.v2(i);
  double v3;
  if (hi - lo > 0.0) {
    v3 = x0 + (x1 - x0) / (hi - lo) * (static_cast<double>(yfl) - lo);
  } else {
    // No rise to interpolate on: at node 2 the deviate lies at or below a
    // positive first entry (the part of the coefficient at v = 1); beyond
    // it the column ended below the deviate.
    v3 = i == 2 ? x0 : x1;
  }
  if (v3 > 0.0) v3 = 0.0;  // never a transfer above the whole energy
  v1 = std::pow(10.0, v3);
}

// ---- Frame rotations -----------------------------------------------------

DirectionTrig direction_trig(double theta, double phi) {
  return {std::cos(theta), std::sin(theta), std::cos(phi), std::sin(phi)};
}

void coord_transform(double& x, double& y, double& z, double x1, double y1, double z1,
                     double theta1, double phi1) {
  coord_transform(x, y, z, x1, y1, z1, direction_trig(theta1, phi1));
}

void coord_transform(double& x, double& y, double& z, double x1, double y1, double z1,
                     const DirectionTrig& d) {
  const Rotation t = rotation(d);
  z = t.t31 * x1 + t.t32 * y1 + t.t33 * z1;
  x = t.t11 * x1 + t.t12 * y1 + t.t13 * z1;
  y = t.t21 * x1 + t.t22 * y1 + t.t23 * z1;
}

double azimuth(double x, double y) {
  double phi;
  if (x != 0.0) {
    phi = std::atan(y / x);
    if (x < 0.0) phi += k_pi_10;
  } else {
    phi = y < 0.0 ? k_three_half_pi_10 : k_half_pi_10;
  }
  if (phi > k_two_pi_10) phi -= k_two_pi_10;
  if (phi < 0.0) phi += k_two_pi_10;
  return phi;
}

void angle_transform(double& theta, double& phi, double theta1, double phi1) {
  if (theta == 0.0) {
    theta = theta1;
    phi = phi1;
    return;
  }
  angle_transform(theta, phi, direction_trig(theta, phi), theta1, phi1);
}

void angle_transform(double& theta, double& phi, const DirectionTrig& d, double theta1,
                     double phi1) {
  if (theta == 0.0) {
    theta = theta1;
    phi = phi1;
    return;
  }
  double x21 = 0.0, y21 = 0.0, z21 = 0.0;
  compose_direction(d, direction_trig(theta1, phi1), x21, y21, z21);
  if (z21 > 1.0) z21 = 1.0;
  if (z21 < -1.0) z21 = -1.0;
  theta = std::acos(z21);
  phi = azimuth(x21, y21);
}

void compose_direction(const DirectionTrig& d, const DirectionTrig& d1, double& x, double& y,
                       double& z) {
  const Rotation t = rotation(d);
  const double x2 = d1.s * d1.cp;
  const double y2 = d1.s * d1.sp;
  const double z2 = d1.c;
  z = t.t31 * x2 + t.t32 * y2 + t.t33 * z2;
  x = t.t11 * x2 + t.t12 * y2 + t.t13 * z2;
  y = t.t21 * x2 + t.t22 * y2 + t.t23 * z2;
}

namespace {

// (cos, sin) of a + delta from (cos a, sin a) = (c, s) and a fixed offset.
struct Turn {
  double cd, sd;  // cos delta, sin delta
  void apply(double c, double s, double& cp, double& sp) const {
    cp = c * cd - s * sd;
    sp = s * cd + c * sd;
  }
};

// The tail of pi beyond its double value, for offsets exact to rounding.
constexpr double k_pi_tail = 1.2246467991473532e-16;

Turn offset_turn(double rounded, double multiple_of_pi) {
  const double delta = (rounded - multiple_of_pi * std::numbers::pi) - multiple_of_pi * k_pi_tail;
  return {std::cos(delta), std::sin(delta)};
}

// Offsets of the azimuth recoveries: what atan(y/x) plus the rounded pi or
// 2 pi gives beyond the true azimuth.
const Turn k_turn_pi_10 = offset_turn(k_pi_10, 1.0);
const Turn k_turn_two_pi_10 = offset_turn(k_two_pi_10, 2.0);
const Turn k_turn_pi_s = offset_turn(k_pi_s, 1.0);
const Turn k_turn_two_pi_s = offset_turn(k_two_pi_s, 2.0);

}  // namespace

DirectionTrig vector_trig(double x, double y, double z) {
  if (z > 1.0) z = 1.0;
  if (z < -1.0) z = -1.0;
  DirectionTrig d{z, std::sqrt((1.0 - z) * (1.0 + z)), 0.0, 0.0};
  if (x == 0.0) {
    const double phi = y < 0.0 ? k_three_half_pi_10 : k_half_pi_10;
    d.cp = std::cos(phi);
    d.sp = std::sin(phi);
    return d;
  }
  const double rho = std::sqrt(x * x + y * y);
  const double c = x / rho;
  const double s = y / rho;
  if (x < 0.0) {
    k_turn_pi_10.apply(c, s, d.cp, d.sp);
  } else if (y / x < 0.0) {
    k_turn_two_pi_10.apply(c, s, d.cp, d.sp);
  } else {
    d.cp = c;
    d.sp = s;
  }
  return d;
}

// ---- Multiple scattering -------------------------------------------------

// The lateral integral I = int_0^x0 z^2 / w(z)^2 dz, where w(z) is p beta
// along the loss law dw/dz = -(alpha + beta w) from w(0) = w1:
//   w(z) = w1 - (w1 + alpha/beta) (1 - exp(-beta z))   (beta != 0),
//   w(z) = w1 - alpha z                                  (beta == 0),
// evaluated by Gauss-Legendre quadrature in z (the z^2 factor is integrated
// exactly by the rule; the error comes from 1/w^2 alone).
//
// w is monotone along the step (its derivative keeps the sign of
// -(alpha + beta w)), so the ratio of its smaller to its larger end value,
// 1 - t, says how far 1/w^2 is from constant.  The rule is chosen by t:
//   t <= 0.1: 4 nodes, relative error below 7e-10;
//   t <= 0.3: 6 nodes, relative error below 1.2e-10;
//   larger t: panels whose end values of w are in a constant ratio of at
//             least 0.7 (geometric in w), 6 nodes each, the same bound.
// (Bounds of the worst case, the linear law beta = 0 whose 1/w^2 has its
// pole nearest to the step; a convex law, beta > 0, puts the pole farther.)
// So the result is within 1e-9 relative of the exact integral over every
// step; the former 100-sub-step midpoint sum was low by 1/(4 * 100^2) =
// 2.5e-5 relative.  1 - exp(-beta z) is taken from expm1, free of
// cancellation.
//
// The result is 0 when w falls to the mass at a midpoint of the division of
// the step into 100 equal parts (the first or the last, w being monotone),
// or when x0 is not positive: the caller then uses the constant-momentum
// value.
namespace {

constexpr double k_ms_gl_t4 = 0.1;  // largest t for 4 nodes
constexpr double k_ms_gl_t6 = 0.3;  // largest t (per panel) for 6 nodes
constexpr double k_ms_check_parts = 100.0;  // parts of the step whose midpoints are checked

// Gauss-Legendre rules on [0, 1], nodes 1/2 -+ d_i with weight g_i.
constexpr std::array<double, 2> k_gl4_d{0.43056815579702628761, 0.16999052179242813240};
constexpr std::array<double, 2> k_gl4_g{0.17392742256872692869, 0.32607257743127307131};
constexpr std::array<double, 3> k_gl6_d{0.46623475710157601391, 0.33060469323313225683,
                                        0.11930959304159845432};
constexpr std::array<double, 3> k_gl6_g{0.08566224618958517252, 0.18038078652406930378,
                                        0.23395696728634552369};

// p beta at depth z along the loss law; a = w1 + alpha/beta (unused for
// beta == 0).
struct LossLaw {
  double w1, alpha, beta, a;
  double at(double z) const {
    if (beta == 0.0) return w1 - alpha * z;
    return w1 + a * std::expm1(-beta * z);
  }
  // Depth at which p beta has the value w.
  double depth_of(double w) const {
    if (beta == 0.0) return (w1 - w) / alpha;
    return std::log1p((w1 - w) / (w + alpha / beta)) / beta;
  }
};

// int_z0^z1 z^2 / w(z)^2 dz by the rule (d, g).
template <std::size_t N>
double gauss_panel(const LossLaw& law, double z0, double z1, const std::array<double, N>& d,
                   const std::array<double, N>& g) {
  const double len = z1 - z0;
  const double mid = z0 + 0.5 * len;
  double sum = 0.0;
  for (std::size_t i = 0; i < N; ++i) {
    const double za = mid - d[i] * len;
    const double zb = mid + d[i] * len;
    const double wa = law.at(za);
    const double wb = law.at(zb);
    sum += g[i] * (za * za / (wa * wa) + zb * zb / (wb * wb));
  }
  return sum * len;
}

}  // namespace

double lateral_integral(double x0, double w1, double alpha, double beta) {
  if (!(x0 > 0.0)) return 0.0;
  const LossLaw law{w1, alpha, beta, beta != 0.0 ? w1 + alpha / beta : 0.0};

  // Fast path: a falling w that loses at most the fraction 0.1 over the step
  // (|w'| <= alpha + beta w1 while w <= w1 and beta >= 0) and stays above
  // the mass.
  if (beta >= 0.0 && alpha >= 0.0) {
    const double drop = (alpha + beta * w1) * x0;
    if (drop <= k_ms_gl_t4 * w1 && w1 - drop > k_ms_mass) {
      return gauss_panel(law, 0.0, x0, k_gl4_d, k_gl4_g);
    }
  }

  const double w_end = law.at(x0);
  if (!(std::min(w1, w_end) > k_ms_mass)) {
    const double half = 0.5 * x0 / k_ms_check_parts;
    if (!(std::min(law.at(half), law.at(x0 - half)) > k_ms_mass)) return 0.0;
  }
  const double lo = std::min(w1, w_end);
  const double hi = std::max(w1, w_end);
  if (!(lo > 0.0)) return 0.0;  // w reaches 0 past the last checked midpoint
  const double ratio = lo / hi;
  if (ratio >= 1.0 - k_ms_gl_t4) return gauss_panel(law, 0.0, x0, k_gl4_d, k_gl4_g);
  if (ratio >= 1.0 - k_ms_gl_t6) return gauss_panel(law, 0.0, x0, k_gl6_d, k_gl6_g);

  // Panels with end values of w in the constant ratio r = (w_end/w1)^(1/m).
  const int m = static_cast<int>(std::ceil(std::log(ratio) / std::log(1.0 - k_ms_gl_t6)));
  const double log_r = std::log(w_end / w1) / m;
  double sum = 0.0;
  double z0 = 0.0;
  for (int k = 1; k <= m; ++k) {
    const double z1 = k == m ? x0 : law.depth_of(w1 * std::exp(log_r * k));
    sum += gauss_panel(law, z0, z1, k_gl6_d, k_gl6_g);
    z0 = z1;
  }
  return sum;
}

namespace {

// scattering_azimuth from the tangents tx = tan thetax, ty = tan thetay.
// sin thetax is 0 exactly when thetax is 0: no other double is a multiple
// of pi, and the sine of a non-zero double is never rounded to 0.
double scattering_azimuth_tan(double thetax, double tx, double ty) {
  double phi;
  if (thetax != 0.0) {
    phi = std::atan(ty / tx);
    if (tx < 0.0) phi += k_pi_s;
  } else {
    phi = ty < 0.0 ? k_three_half_pi_s : k_half_pi_s;
  }
  if (phi < 0.0) phi += k_two_pi_s;
  return phi;
}

}  // namespace

double scattering_azimuth(double thetax, double thetay) {
  return scattering_azimuth_tan(thetax, std::tan(thetax), std::tan(thetay));
}

double scattering_angle(const ScatteringTangents& t) {
  return std::atan(std::sqrt(t.tx * t.tx + t.ty * t.ty));
}

double scattering_azimuth(const ScatteringTangents& t) {
  return scattering_azimuth_tan(t.thetax, t.tx, t.ty);
}

DirectionTrig scattering_trig(const ScatteringTangents& t) {
  const double r2 = t.tx * t.tx + t.ty * t.ty;
  const double r = std::sqrt(r2);
  const double c = 1.0 / std::sqrt(1.0 + r2);
  DirectionTrig d{c, r * c, 0.0, 0.0};
  if (t.thetax == 0.0) {
    const double phi = t.ty < 0.0 ? k_three_half_pi_s : k_half_pi_s;
    d.cp = std::cos(phi);
    d.sp = std::sin(phi);
    return d;
  }
  const double cx = t.tx / r;
  const double sy = t.ty / r;
  if (t.tx < 0.0) {
    k_turn_pi_s.apply(cx, sy, d.cp, d.sp);
  } else if (t.ty / t.tx < 0.0) {
    k_turn_two_pi_s.apply(cx, sy, d.cp, d.sp);
  } else {
    d.cp = cx;
    d.sp = sy;
  }
  return d;
}

void multiple(double x0, double einmu, double eoutmu, double alpha, double beta,
              double& theta, double& phi, double& deltax, double& deltay, double& deltar,
              int& err) {
  ScatteringTangents t{};
  double dx = 0.0, dy = 0.0, dr = 0.0;
  multiple_tangents(x0, einmu, eoutmu, alpha, beta, t, dx, dy, dr, err);
  if (err != k_ms_ok) return;
  theta = scattering_angle(t);
  phi = scattering_azimuth(t);
  deltax = dx;
  deltay = dy;
  deltar = dr;
}

void multiple_tangents(double x0, double einmu, double eoutmu, double alpha, double beta,
                       ScatteringTangents& t, double& deltax, double& deltay, double& deltar,
                       int& err) {
  err = k_ms_ok;
  if (einmu <= k_ms_mass || eoutmu <= k_ms_mass) {
    err = k_ms_energy_at_mass;
    return;
  }
  const double n_lambda = rock2.n_lambda;

  // Kinematics at both ends: w = p beta.
  const double p1 = std::sqrt(einmu * einmu - k_ms_mass2);
  const double g1 = einmu / k_ms_mass;
  const double bet1 = std::sqrt(g1 * g1 - 1.0) / g1;
  const double p2 = std::sqrt(eoutmu * eoutmu - k_ms_mass2);
  const double g2 = eoutmu / k_ms_mass;
  const double bet2 = std::sqrt(g2 * g2 - 1.0) / g2;
  const double w1 = p1 * bet1;
  const double w2 = p2 * bet2;

  // Angular variance: the integral of dx / (p beta)^2 along the loss law
  // (closed form, exact for any beta != 0).
  double sigt;
  if (beta != 0.0) {
    sigt = (1.0 / alpha) * (1.0 / w2 - 1.0 / w1) +
           (beta / (alpha * alpha)) * (std::log(std::fabs(alpha / (beta * w1) + 1.0)) -
                                       std::log(std::fabs(alpha / (beta * w2) + 1.0)));
  } else {
    sigt = (1.0 / alpha) * (1.0 / w2 - 1.0 / w1);
  }
  if (sigt <= 0.0) sigt = 1.0 / (w1 * w1);
  double sigmat = std::sqrt(sigt * k_es * k_es / n_lambda);
  if (einmu == eoutmu) sigmat = std::sqrt(x0 * k_es2 / einmu / einmu / n_lambda);

  // Displacement variance.
  double sz = lateral_integral(x0, w1, alpha, beta);
  if (sz <= 0.0) sz = x0 * x0 * x0 / 3.0 / (w1 * w1);  // constant momentum
  if (sz <= 0.0) {
    err = k_ms_no_displacement;
    return;
  }
  const double sigmax = std::sqrt(sz * k_es * k_es / n_lambda);

  // Correlated (angle, displacement) pairs in the two projection planes.
  const float st = static_cast<float>(sigmat);
  const float sx = static_cast<float>(sigmax);
  const float cov = k_ro * st * sx;
  const std::array<float, 4> vv{st * st, cov, cov, sx * sx};
  std::array<float, 4> cc{};
  corset(vv, cc, 2);
  std::array<float, 2> pair{};
  corgen(cc, pair, 2);
  const double thetax = pair[0];
  const double dx = pair[1];
  corgen(cc, pair, 2);
  const double thetay = pair[0];
  const double dy = pair[1];

  // The deflected direction (tan thetax, tan thetay, 1).
  t = {thetax, std::tan(thetax), std::tan(thetay)};
  deltax = dx;
  deltay = dy;
  deltar = sigmat * sigmat * x0;
}

// ---- Interaction deflections ---------------------------------------------

void mu_scatt(int jp, double e, double v, double& theta, double& phi) {
  switch (jp) {
    case 1:
      sample_deflection(bremsstrahlung_angle(e, v), theta, phi);
      return;
    case 2:
      sample_deflection(pair_angle(e, v), theta, phi);
      return;
    case 3:
      defl(e, jp, v, theta, phi);
      return;
    default:
      // The loop passes only 1 to 3: anything else is a programming fault
      // and the run cannot go on.
      print_free({ff::text("Invalid jp argument on mu_scat"), ff::integer(jp)});
      throw RunAbandoned("Invalid jp argument on mu_scat " + std::to_string(jp));
  }
}

void defl(double em, int ip, double v, double& theta, double& phi) {
  if (ip != 3) return;
  const float y = ranum();
  if (em <= 1.0) return;
  const Ang& a = ang;

  const double eml = std::log10(em);
  int k1 = static_cast<int>(10.0 * eml + 1.0);
  if (k1 < 1) k1 = 1;
  if (k1 > 60) k1 = 60;
  const int k2 = k1 + 1;
  const double vl = std::log10(v);
  int m1 = static_cast<int>(-10.0 * vl);
  if (m1 < 1) m1 = 1;
  if (m1 > 29) m1 = 29;
  const int m2 = m1 + 1;

  const double c11 = defl_corner(a, y, m1, k1);
  const double c21 = defl_corner(a, y, m2, k1);
  const double c12 = defl_corner(a, y, m1, k2);
  const double c22 = defl_corner(a, y, m2, k2);
  const double va1 = a.va(m1);
  const double va2 = a.va(m2);
  const double ang1 = c11 + (c21 - c11) * (vl - va1) / (va2 - va1);
  const double ang2 = c12 + (c22 - c12) * (vl - va1) / (va2 - va1);
  const double ema1 = a.ema(k1);
  const double ema2 = a.ema(k2);
  const double angt = ang1 + (ang2 - ang1) * (eml - ema1) / (ema2 - ema1);

  theta = angt > k_pn_lowest ? std::pow(10.0, angt) : 0.0;
  phi = static_cast<double>(ranum()) * k_pn_two_pi;
  if (theta == 0.0) phi = 0.0;
}

}  // namespace lodex
