// Importance-sampled draw under a slant-depth map: the factored density on
// its direction cells and energy rows, and the draw from it.
#include "source/map_sampling.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>

#include "source/importance_sampling.hpp"
#include "source/muon_cosmic_flux_surface.hpp"

namespace lodex {

namespace {

constexpr double k_pi = 3.14159265358979323846;
constexpr double k_dcosth = 1.0 / k_map_costh_bins;
constexpr double k_dturn = 1.0 / k_map_azimuth_bins;
constexpr int k_lemu_row = k_map_lemu_bins + 1;
constexpr int k_azimuth_row = k_map_azimuth_bins + 1;

// The class of a cell's least slant thickness within its cos bin: thicknesses
// within a factor k_map_row_step share one; no rock at all has its own.
long thickness_class(double slant) {
  if (!(slant > 0.0)) return std::numeric_limits<long>::min();
  return static_cast<long>(std::floor(std::log(slant) / std::log(k_map_row_step)));
}

// Normalises the running sums cdf[0 .. n] to a distribution (cdf[n] = 1).
void normalise_cdf(double* cdf, int n) {
  const double total = cdf[n];
  for (int i = 1; i < n; ++i) cdf[i] /= total;
  cdf[n] = 1.0;
}

}  // namespace

void build_map_sampling(MapSampling& s, const CsParams& p, const std::vector<double>& least_depth,
                        const std::function<double(double)>& lowest_lemu,
                        const std::function<double(double)>& mean_range) {
  // Lower energy of each cell, and the energy grid from the least of them.
  std::vector<double> cut(k_map_cells);
  double low = 6.0 - 0.01, most = k_lemu_low;
  for (int c = 0; c < k_map_cells; ++c) {
    double lc = std::max(lowest_lemu(least_depth[static_cast<std::size_t>(c)]), k_lemu_low);
    lc = std::min(lc, 6.0 - 0.01);
    cut[static_cast<std::size_t>(c)] = lc;
    low = std::min(low, lc);
    most = std::max(most, lc);
  }
  s.lemu_low = low;
  s.lemu_cut_most = most;
  s.dlemu = (6.0 - low) / k_map_lemu_bins;

  // Per cos bin: the spectrum's w0 cos at the bin centres, the ranges at
  // the energy centres.
  std::vector<double> range(k_map_lemu_bins), energy(k_map_lemu_bins);
  for (int i = 0; i < k_map_lemu_bins; ++i) {
    const double lemu = low + (i + 0.5) * s.dlemu;
    range[static_cast<std::size_t>(i)] = mean_range(lemu);
    energy[static_cast<std::size_t>(i)] = std::pow(10.0, lemu);
  }

  // Rows: the cells of one cos bin grouped by the class of their least slant
  // thickness, in order of the class.
  s.cell_row.assign(k_map_cells, 0);
  struct Row {
    int costh_bin;
    double slant;  // least slant thickness of its cells, g/cm^2
    int first;     // first energy bin above the least lower energy of its cells
  };
  std::vector<Row> rows;
  std::vector<std::pair<long, int>> order(k_map_azimuth_bins);
  for (int j = 0; j < k_map_costh_bins; ++j) {
    const double c_high = (j + 1) * k_dcosth;
    for (int b = 0; b < k_map_azimuth_bins; ++b) {
      const double slant = least_depth[static_cast<std::size_t>(j * k_map_azimuth_bins + b)] / c_high;
      order[static_cast<std::size_t>(b)] = {thickness_class(slant), b};
    }
    std::sort(order.begin(), order.end());
    long current = 0;
    for (int k = 0; k < k_map_azimuth_bins; ++k) {
      const auto [cls, b] = order[static_cast<std::size_t>(k)];
      const int cell = j * k_map_azimuth_bins + b;
      const double slant = least_depth[static_cast<std::size_t>(cell)] / c_high;
      // The first energy bin wholly above the cell's lower energy, rounded
      // down: the row's zero stays below every one of its cells'.
      const int first = std::clamp(
          static_cast<int>(std::floor((cut[static_cast<std::size_t>(cell)] - low) / s.dlemu)), 0,
          k_map_lemu_bins - 1);
      if (k == 0 || cls != current) {
        rows.push_back({j, slant, first});
        current = cls;
      } else {
        Row& r = rows.back();
        r.slant = std::min(r.slant, slant);
        r.first = std::min(r.first, first);
      }
      s.cell_row[static_cast<std::size_t>(cell)] = static_cast<std::int32_t>(rows.size() - 1);
    }
  }
  s.rows = static_cast<int>(rows.size());

  // Row values v_i = w0(E_i, cos) cos shape(R_i / X) above the row's first
  // bin.  w0 is the plain weight up to its constant factors.
  const auto n_rows = static_cast<std::size_t>(s.rows);
  s.row_density.assign(n_rows * k_map_lemu_bins, 0.0);
  s.row_cdf.assign(n_rows * k_lemu_row, 0.0);
  std::vector<double> w0c(k_map_lemu_bins);
  bool sound = true;
  double largest = 0.0;
  int costh_bin = -1;
  for (std::size_t r = 0; r < n_rows; ++r) {
    const Row& row = rows[r];
    const double c = (row.costh_bin + 0.5) * k_dcosth;
    if (row.costh_bin != costh_bin) {
      costh_bin = row.costh_bin;
      for (int i = 0; i < k_map_lemu_bins; ++i) {
        const double e = energy[static_cast<std::size_t>(i)];
        // The horizontal-surface flux weighs each muon by its cos(theta).
        w0c[static_cast<std::size_t>(i)] = e * cosmic_flux(e, c, p) * c;
      }
    }
    double* v = &s.row_density[r * k_map_lemu_bins];
    for (int i = row.first; i < k_map_lemu_bins; ++i) {
      // Without rock every muon arrives.
      const double shape = row.slant > 0.0 ? arrival_shape(range[static_cast<std::size_t>(i)], row.slant) : 1.0;
      const double x = w0c[static_cast<std::size_t>(i)] * shape;
      if (!std::isfinite(x) || x < 0.0) sound = false;
      largest = std::max(largest, x);
      v[i] = x;
    }
  }
  // A spectrum that is zero everywhere, or not a number somewhere, gets the
  // flat density above each row's lower energy (its weights are what they
  // are; q only has to be positive).  Otherwise a small pedestal keeps every
  // bin above the lower energy positive.
  const double pedestal = sound && largest > 0.0 ? 1e-9 * largest : 1.0;
  std::vector<double> row_mass(n_rows);
  for (std::size_t r = 0; r < n_rows; ++r) {
    double* v = &s.row_density[r * k_map_lemu_bins];
    double* cdf = &s.row_cdf[r * k_lemu_row];
    for (int i = rows[r].first; i < k_map_lemu_bins; ++i) {
      v[i] = sound && largest > 0.0 ? v[i] + pedestal : 1.0;
    }
    for (int i = 0; i < k_map_lemu_bins; ++i) cdf[i + 1] = cdf[i] + v[i];
    const double sum = cdf[k_map_lemu_bins];
    row_mass[r] = sum * s.dlemu;  // integral of v over log10 E
    normalise_cdf(cdf, k_map_lemu_bins);
    const double to_density = 1.0 / row_mass[r];
    for (int i = 0; i < k_map_lemu_bins; ++i) v[i] *= to_density;
  }

  // Cells: mass row_mass dcos dturn each, normalised over the sky; the
  // azimuth distribution per cos bin and the marginal of cos theta.
  double total = 0.0;
  for (const std::int32_t r : s.cell_row) total += row_mass[static_cast<std::size_t>(r)];
  total *= k_dcosth * k_dturn;
  s.cell_density.assign(k_map_cells, 0.0);
  s.azimuth_cdf.assign(static_cast<std::size_t>(k_map_costh_bins) * k_azimuth_row, 0.0);
  s.costh_cdf.assign(k_map_costh_bins + 1, 0.0);
  for (int j = 0; j < k_map_costh_bins; ++j) {
    double* cdf = &s.azimuth_cdf[static_cast<std::size_t>(j * k_azimuth_row)];
    for (int b = 0; b < k_map_azimuth_bins; ++b) {
      const int cell = j * k_map_azimuth_bins + b;
      const double m = row_mass[static_cast<std::size_t>(s.cell_row[static_cast<std::size_t>(cell)])];
      s.cell_density[static_cast<std::size_t>(cell)] = m / total;
      cdf[b + 1] = cdf[b] + m;
    }
    s.costh_cdf[static_cast<std::size_t>(j + 1)] = s.costh_cdf[static_cast<std::size_t>(j)] + cdf[k_map_azimuth_bins];
    normalise_cdf(cdf, k_map_azimuth_bins);
  }
  normalise_cdf(s.costh_cdf.data(), k_map_costh_bins);
  s.ready = true;
}

namespace {
// The azimuth bin of phi (radians, any turn).
int azimuth_bin(double phi) {
  double t = phi / (2.0 * k_pi);
  t -= std::floor(t);
  return std::min(static_cast<int>(t * k_map_azimuth_bins), k_map_azimuth_bins - 1);
}
}  // namespace

double map_density(const MapSampling& s, double lemu, double costh, double phi) {
  if (!(costh > 0.0 && costh <= 1.0) || !(lemu >= s.lemu_low && lemu <= 6.0)) return 0.0;
  const int j = std::min(static_cast<int>(costh / k_dcosth), k_map_costh_bins - 1);
  const int cell = j * k_map_azimuth_bins + azimuth_bin(phi);
  const int i = std::min(static_cast<int>((lemu - s.lemu_low) / s.dlemu), k_map_lemu_bins - 1);
  const auto r = static_cast<std::size_t>(s.cell_row[static_cast<std::size_t>(cell)]);
  return s.cell_density[static_cast<std::size_t>(cell)] *
         s.row_density[r * k_map_lemu_bins + static_cast<std::size_t>(i)];
}

double map_draw(const MapSampling& s, double u1, double u2, double u3, double& lemu, double& costh, double& phi) {
  double fc = 0.0;
  const int j = invert_cdf(s.costh_cdf.data(), k_map_costh_bins, u3, fc);
  costh = (j + fc) * k_dcosth;
  double fa = 0.0;
  const int b = invert_cdf(&s.azimuth_cdf[static_cast<std::size_t>(j * k_azimuth_row)], k_map_azimuth_bins, u1, fa);
  // Inside [0, 2 pi): the top of the last bin is the first bin's start.
  phi = std::min((b + fa) * k_dturn, std::nextafter(1.0, 0.0)) * (2.0 * k_pi);
  if (!(phi < 2.0 * k_pi)) phi = 0.0;
  const int cell = j * k_map_azimuth_bins + b;
  const auto r = static_cast<std::size_t>(s.cell_row[static_cast<std::size_t>(cell)]);
  double fe = 0.0;
  const int i = invert_cdf(&s.row_cdf[r * k_lemu_row], k_map_lemu_bins, u2, fe);
  lemu = s.lemu_low + (i + fe) * s.dlemu;
  return s.cell_density[static_cast<std::size_t>(cell)] *
         s.row_density[r * k_map_lemu_bins + static_cast<std::size_t>(i)];
}

}  // namespace lodex
