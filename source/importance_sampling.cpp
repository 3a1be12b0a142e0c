// Importance-sampled surface draw: the density q on its grid, the draw from
// it and the arrival shape it is built after.
#include "source/importance_sampling.hpp"

#include <algorithm>
#include <cmath>

#include "source/muon_cosmic_flux_surface.hpp"

namespace lodex {

namespace {

constexpr double k_dcosth = 1.0 / k_is_costh_bins;
constexpr int k_row = k_is_lemu_bins + 1;  // length of one conditional table

}  // namespace

// The bin b of a cumulative table cdf[0 .. n] (cdf[0] = 0, cdf[n] = 1) with
// cdf[b] <= u < cdf[b + 1], and the position of u inside it in [0, 1).
int invert_cdf(const double* cdf, int n, double u, double& frac) {
  const double* it = std::upper_bound(cdf, cdf + n + 1, u);
  int b = static_cast<int>(it - cdf) - 1;
  b = std::clamp(b, 0, n - 1);
  const double width = cdf[b + 1] - cdf[b];
  frac = width > 0.0 ? std::clamp((u - cdf[b]) / width, 0.0, 1.0) : 0.5;
  return b;
}

double arrival_probability(double range_ratio) {
  // Fraction of muons that cross a slant thickness X, against R/X for R the
  // mean range of their surface energy: vertical muons carried through 1, 3,
  // 6 and 12 km.w.e. of standard rock by the transport of this program (300
  // muons per point; the curves of the four depths agree within about 0.1).
  // Range straggling is wide: a tenth of the muons with R = 0.8 X arrive,
  // and one in ten with R = 2 X does not.
  static constexpr double ratio[] = {0.6, 0.65, 0.7, 0.75, 0.8, 0.9, 1.0, 1.2, 1.5, 2.0, 3.0};
  static constexpr double prob[] = {0.0, 2e-4, 4e-3, 0.02, 0.07, 0.3, 0.45, 0.68, 0.83, 0.93, 0.98};
  constexpr int n = sizeof ratio / sizeof ratio[0];
  if (!(range_ratio > ratio[0])) return 0.0;
  if (range_ratio >= ratio[n - 1]) return 1.0 - (1.0 - prob[n - 1]) * ratio[n - 1] / range_ratio;
  int k = 0;
  while (range_ratio > ratio[k + 1]) ++k;
  return prob[k] + (prob[k + 1] - prob[k]) * (range_ratio - ratio[k]) / (ratio[k + 1] - ratio[k]);
}

double arrival_shape(double mean_range, double slant) {
  if (!(slant > 0.0) || !(mean_range > 0.0)) return k_arrival_floor;
  return k_arrival_floor + (1.0 - k_arrival_floor) * std::sqrt(arrival_probability(mean_range / slant));
}

void build_importance_sampling(ImportanceSampling& s, const CsParams& p, double depth, double lemu_cut,
                               const std::function<double(double)>& mean_range) {
  double lc = std::max(lemu_cut, k_lemu_low);
  lc = std::min(lc, 6.0 - 0.01);
  s.lemu_cut = lc;
  s.dlemu = (6.0 - lc) / k_is_lemu_bins;

  // Cell values w0 g at the cell centres.  w0 is the plain weight up to
  // its constant factors.
  std::array<double, k_is_lemu_bins> range{};
  for (int i = 0; i < k_is_lemu_bins; ++i) range[static_cast<std::size_t>(i)] = mean_range(lc + (i + 0.5) * s.dlemu);
  bool sound = true;
  double largest = 0.0;
  for (int j = 0; j < k_is_costh_bins; ++j) {
    const double c = (j + 0.5) * k_dcosth;
    const double slant = depth / c;
    for (int i = 0; i < k_is_lemu_bins; ++i) {
      const double e = std::pow(10.0, lc + (i + 0.5) * s.dlemu);
      // The horizontal-surface flux weighs each muon by its cos(theta).
      const double w0 = e * cosmic_flux(e, c, p);
      const double v = w0 * c * arrival_shape(range[static_cast<std::size_t>(i)], slant);
      if (!std::isfinite(v) || v < 0.0) sound = false;
      largest = std::max(largest, v);
      s.density[static_cast<std::size_t>(j * k_is_lemu_bins + i)] = v;
    }
  }
  // A spectrum that is zero everywhere, or not a number somewhere, gets the
  // flat density over the grid (its weights are what they are; q only has
  // to be positive).  Otherwise a small pedestal keeps every cell positive.
  if (!sound || !(largest > 0.0)) {
    s.density.fill(1.0);
  } else {
    for (double& v : s.density) v += 1e-9 * largest;
  }

  double total = 0.0;
  for (const double v : s.density) total += v;
  const double norm = 1.0 / (total * s.dlemu * k_dcosth);
  for (double& v : s.density) v *= norm;

  // Marginal of cos(theta) and the conditionals of log10 E.
  s.costh_cdf[0] = 0.0;
  for (int j = 0; j < k_is_costh_bins; ++j) {
    const double* row = &s.density[static_cast<std::size_t>(j * k_is_lemu_bins)];
    double* cdf = &s.lemu_cdf[static_cast<std::size_t>(j * k_row)];
    cdf[0] = 0.0;
    for (int i = 0; i < k_is_lemu_bins; ++i) cdf[i + 1] = cdf[i] + row[i];
    const double row_sum = cdf[k_is_lemu_bins];
    for (int i = 1; i <= k_is_lemu_bins; ++i) cdf[i] /= row_sum;
    cdf[k_is_lemu_bins] = 1.0;
    s.costh_cdf[static_cast<std::size_t>(j + 1)] = s.costh_cdf[static_cast<std::size_t>(j)] + row_sum;
  }
  const double all = s.costh_cdf[k_is_costh_bins];
  for (double& v : s.costh_cdf) v /= all;
  s.costh_cdf[k_is_costh_bins] = 1.0;
  s.ready = true;
}

double importance_density(const ImportanceSampling& s, double lemu, double costh) {
  if (!(costh > 0.0 && costh <= 1.0) || !(lemu >= s.lemu_cut && lemu <= 6.0)) return 0.0;
  const int j = std::min(static_cast<int>(costh / k_dcosth), k_is_costh_bins - 1);
  const int i = std::min(static_cast<int>((lemu - s.lemu_cut) / s.dlemu), k_is_lemu_bins - 1);
  return s.density[static_cast<std::size_t>(j * k_is_lemu_bins + i)];
}

double importance_draw(const ImportanceSampling& s, double u2, double u3, double& lemu, double& costh) {
  double fc = 0.0;
  const int j = invert_cdf(s.costh_cdf.data(), k_is_costh_bins, u3, fc);
  costh = (j + fc) * k_dcosth;
  double fe = 0.0;
  const int i = invert_cdf(&s.lemu_cdf[static_cast<std::size_t>(j * k_row)], k_is_lemu_bins, u2, fe);
  lemu = s.lemu_cut + (i + fe) * s.dlemu;
  return s.density[static_cast<std::size_t>(j * k_is_lemu_bins + i)];
}

}  // namespace lodex
