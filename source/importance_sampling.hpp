// Importance-sampled surface draw (SAMPLING 1).
//
// The plain draw takes log10 E uniform over [k_lemu_low, 6) and cos(theta)
// uniform over (0, 1), density p = 1/S per unit log10 E and cos(theta), with
// the weight w0 = ln 10 E 4 pi I(E, cos).  This draw takes (log10 E, cos)
// from a density q that is piecewise constant on a grid of cells and gives
// the muon the weight w = w0 p / q, so that the expectation of every sum of
// weights is the same under both draws.  q is zero only below lemu_cut, an
// energy below which the caller has shown that no muon arrives; everywhere
// above it q is positive.
//
// The cell values follow what arrives: q ~ w0(E, cos) cos (floor + sqrt(P)),
// where P(R/X) is the fraction of muons of mean range R that cross the slant
// thickness X = depth / cos.  For an estimate sum(w h A) of arrivals A with
// a weight w0 h, the density that minimises the variance is proportional to
// w0 h sqrt(P); h = cos for the flux through a horizontal surface.  Above
// the step in P, q falls like the surface spectrum times E, a power law; the
// zenith density follows the slant thickness.
//
// The three deviates keep their roles and order: u1 the azimuth, u2 the
// energy, u3 the zenith angle.  u3 picks cos(theta) from the marginal of q,
// u2 the energy from q's row at that cos.  The draw allocates nothing.
#pragma once

#include <array>
#include <cstdint>
#include <functional>

#include "common/parameters.hpp"

namespace lodex {

// Grid of q: k_is_costh_bins even bins of cos(theta) in (0, 1] and
// k_is_lemu_bins even bins of log10 E in [lemu_cut, 6].
inline constexpr int k_is_costh_bins = 200;
inline constexpr int k_is_lemu_bins = 280;

// Floor of the arrival shape: keeps q positive over the whole grid, and
// bounds the weight of a muon that arrives where P says it should not.
inline constexpr double k_arrival_floor = 2e-5;

// The fraction P of muons whose mean range is range_ratio times the slant
// thickness that cross it (a table calibrated on the transport).
double arrival_probability(double range_ratio);

// The arrival shape: floor + (1 - floor) sqrt(P(mean_range / slant)).
double arrival_shape(double mean_range, double slant);

struct ImportanceSampling {
  bool ready = false;
  double lemu_cut = 0.0;   // lower end of the drawn log10 E
  double dlemu = 0.0;      // width of a log10 E bin
  // q per unit log10 E and cos(theta) in cell (energy i, cos j), at
  // density[j * k_is_lemu_bins + i]; normalised to 1 over the grid.
  std::array<double, k_is_costh_bins * k_is_lemu_bins> density{};
  // Marginal distribution of cos(theta): costh_cdf[j] = P(bin < j).
  std::array<double, k_is_costh_bins + 1> costh_cdf{};
  // Conditional distribution of log10 E in each cos bin j:
  // lemu_cdf[j * (k_is_lemu_bins + 1) + i] = P(energy bin < i | cos bin j).
  std::array<double, k_is_costh_bins*(k_is_lemu_bins + 1)> lemu_cdf{};
};

// Builds q for the spectrum p, the vertical thickness depth and the lower
// energy bound lemu_cut (log10 GeV; raised to k_lemu_low, lowered to leave at
// least one bin below 6).  mean_range(lemu) gives the mean range, in the unit
// of depth, of a muon of log10 energy lemu.  When the spectrum is zero
// everywhere (every weight zero), q is flat over the grid.  Called once at
// start-up.
void build_importance_sampling(ImportanceSampling& s, const CsParams& p, double depth, double lemu_cut,
                               const std::function<double(double)>& mean_range);

// Density q at (log10 E, cos theta): the value of the cell holding the point,
// zero outside the grid.
double importance_density(const ImportanceSampling& s, double lemu, double costh);

// The bin b of a cumulative table cdf[0 .. n] (cdf[0] = 0, cdf[n] = 1) with
// cdf[b] <= u < cdf[b + 1], and the position frac of u inside it in [0, 1].
// Bins of zero content are never chosen.
int invert_cdf(const double* cdf, int n, double u, double& frac);

// Maps the deviates u2 (energy) and u3 (zenith) to log10 E and cos(theta)
// under q, and returns q there.
double importance_draw(const ImportanceSampling& s, double u2, double u3, double& lemu, double& costh);

}  // namespace lodex
