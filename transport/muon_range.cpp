// Continuous and mean ranges of muons from the loaded tables, and the lowest
// energy that can cross a vertical thickness.
#include "transport/muon_range.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "transport/muon_lodex_routines.hpp"
#include "transport/tables.hpp"

namespace lodex {

namespace {

constexpr double k_ln10 = 2.302585092994046;

// Linear interpolation of emulo column col at log10 E = lemu, within the
// table's rows (log10 E = -1 .. 7).
double loss_column(int col, double lemu) {
  const double x = (std::clamp(lemu, -1.0, 7.0) + 1.0) * 10.0;  // 0 .. 80
  const int i0 = std::min(static_cast<int>(x), 79);
  const double t = x - i0;
  const double lo = coenlo.emulo(i0 + 1, col);
  const double hi = coenlo.emulo(i0 + 2, col);
  return lo + (hi - lo) * t;
}

// Mean fractional loss per g/cm^2 in discrete radiative transfers (v above
// the cut) at energy node j of sig: sum over the v intervals of the
// coefficient in the interval times its geometric-mean v.
double discrete_b(int j) {
  double b = 0.0;
  for (int k = 1; k <= 3; ++k) {
    for (int i = 1; i < sig.j0; ++i) {
      const double d = static_cast<double>(sig.cs2(i + 1, j, k)) - static_cast<double>(sig.cs2(i, j, k));
      b += d * std::pow(10.0, -0.05 * (i - 0.5));
    }
  }
  return b;
}

// Rate of the continuous loss alone, as the propagation loop takes it.
double continuous_rate(double e) {
  double b0 = 0.0, bs = 0.0;
  vdem(e, b0, bs);
  return b0 + bs * e;
}

// Fills range[k] with the integral of dE / rate(E) from the muon mass up to
// the energy of node k, by Simpson's rule in log10 E on each node interval.
template <class Rate>
void integrate_range(std::array<double, k_range_nodes>& range, Rate rate) {
  const double lemu_mass = std::log10(k_muon_mass);
  const auto integrand = [&](double l, bool& bad) {
    const double e = std::pow(10.0, l);
    const double f = rate(e);
    if (!(f > 0.0)) bad = true;
    return k_ln10 * e / f;
  };
  double sum = 0.0;
  bool infinite = false;
  for (int k = 0; k < k_range_nodes; ++k) {
    const double l2 = k_range_lemu_first + k * k_range_lemu_step;
    const double l1 = std::max(l2 - k_range_lemu_step, lemu_mass);
    if (!infinite && l2 > lemu_mass) {
      bool bad = false;
      const double h = l2 - l1;
      const double piece =
          h / 6.0 * (integrand(l1, bad) + 4.0 * integrand(0.5 * (l1 + l2), bad) + integrand(l2, bad));
      if (bad) {
        infinite = true;
      } else {
        sum += piece;
      }
    }
    range[static_cast<std::size_t>(k)] = infinite ? std::numeric_limits<double>::infinity() : sum;
  }
}

}  // namespace

double mean_loss_rate(double e) {
  const double lemu = std::log10(e);
  const double a = loss_column(6, lemu) + loss_column(4, lemu);
  const double b_cont = loss_column(5, lemu);
  // Discrete part at the sig nodes log10 E = (j - 1)/10, j = 1 .. 71; held
  // at the end nodes outside.
  const double x = std::clamp(lemu, 0.0, 7.0) * 10.0;
  const int j0 = std::min(static_cast<int>(x), 69);
  const double t = x - j0;
  const double b_lo = discrete_b(j0 + 1);
  const double b_hi = discrete_b(j0 + 2);
  const double b_disc = b_lo + (b_hi - b_lo) * t;
  return a + (b_cont + b_disc) * e;
}

void build_range_table(RangeTable& r) {
  integrate_range(r.continuous, continuous_rate);
  integrate_range(r.mean, mean_loss_rate);
}

double range_at(const std::array<double, k_range_nodes>& range, double lemu) {
  const double x = (lemu - k_range_lemu_first) / k_range_lemu_step;
  if (!(x > 0.0)) return range.front();
  if (x >= k_range_nodes - 1) return range.back();
  const int k = static_cast<int>(x);
  const double t = x - k;
  const double lo = range[static_cast<std::size_t>(k)];
  const double hi = range[static_cast<std::size_t>(k + 1)];
  return lo + (hi - lo) * t;
}

double lowest_arriving_lemu(const RangeTable& r, double depth) {
  if (!(depth > 0.0)) return k_range_lemu_first;
  const double target = k_range_cut_fraction * depth;
  // The last node whose continuous range falls short of the target: every
  // energy up to it stops before the depth (the range grows with energy).
  int k = 0;
  while (k + 1 < k_range_nodes && r.continuous[static_cast<std::size_t>(k + 1)] < target) ++k;
  return k_range_lemu_first + k * k_range_lemu_step;
}

}  // namespace lodex
