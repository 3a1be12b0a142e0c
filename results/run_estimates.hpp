// Run estimates: the weight sums of a run, the physical fluxes and the mean
// energy made from them with their statistical errors, and the block of
// lines that quotes them.  The run driver, lodex_merge and lodex_ntuple all
// go through these routines, so a merged run and a single run give the same
// answer for the same sums.
//
// Every event of a run is one independent draw; a stored muon contributes
// its surface weight w (1/(cm^2 s)), its final direction cosine cz and its
// energy at depth E (GeV), an event that stored nothing contributes zero.
// With N events and f the flux per unit of weight of the surface draw:
//   flux through a horizontal surface   F_h = f sum(w cz) / N
//   flux through a sphere of unit cross-section (the intensity integrated
//   over the accepted directions)       F_s = f sum(w) / N
//   flux-weighted mean energy           <E> = sum(w E) / sum(w)
//   effective-temperature coefficient   alpha_T = sum(w a) / sum(w), a the
//                                       muon's temperature coefficient
//                                       (source/temperature_coefficient.hpp)
// Errors are one standard deviation: the standard error of a mean for the
// fluxes, the first-order (delta-method) error of a ratio for <E>.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

namespace lodex {

// The sums a run keeps and a merge adds.  All in double; w the importance
// weight (f w / N summed over the events is a flux, 1/(cm^2 s)), E in GeV.

struct RunSums {
  double flux_per_weight = 0.0;  // f: physical flux per unit of weight and event
  std::int64_t events = 0;       // N: events generated
  std::int64_t stored = 0;       // muons stored
  double sw = 0.0;               // sum w
  double sw2 = 0.0;              // sum w^2
  double swc = 0.0;              // sum w cz
  double swc2 = 0.0;             // sum (w cz)^2
  double swe = 0.0;              // sum w E
  double swe2 = 0.0;             // sum w E^2
  double sw2e = 0.0;             // sum w^2 E
  double sw2e2 = 0.0;            // sum w^2 E^2
  // The temperature coefficients a of the stored muons; a run summary
  // written before they were kept has none (has_alpha false), and neither
  // has a merge that holds such a run.
  bool has_alpha = true;
  double swa = 0.0;              // sum w a
  double sw2a = 0.0;             // sum w^2 a
  double sw2a2 = 0.0;            // sum w^2 a^2
  // The energy weighted by the horizontal-surface flux (w cz); a summary
  // written before these were kept has none (has_horizontal_energy false).
  bool has_horizontal_energy = true;
  double swce = 0.0;             // sum w cz E
  double swc2e = 0.0;            // sum (w cz)^2 E
  double swc2e2 = 0.0;           // sum (w cz)^2 E^2

  // The sums of no event for runs of flux per weight f: what the sums of
  // runs are added to (merge_run_sums).
  static RunSums empty(double f) {
    RunSums s;
    s.flux_per_weight = f;
    return s;
  }

  // One stored muon.  Allocates nothing (called once per stored event).
  void add_stored(double w, double cz, double e) {
    const double w2 = w * w;
    const double wc = w * cz;
    ++stored;
    sw += w;
    sw2 += w2;
    swc += wc;
    swc2 += wc * wc;
    swe += w * e;
    swe2 += (w * e) * e;
    sw2e += w2 * e;
    sw2e2 += (w2 * e) * e;
    swce += wc * e;
    swc2e += (wc * wc) * e;
    swc2e2 += ((wc * wc) * e) * e;
  }

  // The temperature coefficient a of the muon of weight w just stored.
  // Allocates nothing.
  void add_alpha(double w, double a) {
    const double w2a = (w * w) * a;
    swa += w * a;
    sw2a += w2a;
    sw2a2 += w2a * a;
  }
};

// Adds the sums of another run to total.  Returns false, leaving total
// unchanged, when the two runs' flux_per_weight differ (their weights do not
// mean the same thing).
bool merge_run_sums(RunSums& total, const RunSums& other);

// A value with its one-standard-deviation statistical error.  The error is
// not-a-number where it cannot be estimated (fewer than two events, no muon
// stored).
struct Measured {
  double value = 0.0;
  double error = 0.0;
};

struct RunEstimates {
  double flux_per_weight = 0.0;   // f of the sums
  std::int64_t events = 0;        // N
  std::int64_t stored = 0;        // muons stored
  double effective_muons = 0.0;   // (sum w)^2 / sum w^2; 0 when nothing was stored
  Measured flux_horizontal;       // 1/(cm^2 s)
  Measured flux_sphere;           // 1/(cm^2 s)
  Measured mean_energy;           // GeV, weighted by w (the sphere flux); not-a-number when nothing was stored
  // GeV, weighted by w cz (the horizontal-surface flux); not-a-number
  // without its sums (has_horizontal_energy false) or a stored muon.
  Measured mean_energy_horizontal;
  bool has_horizontal_energy = true;
  double energy_spread = 0.0;     // flux-weighted r.m.s. of E about <E>, GeV
  // sum(w a)/sum(w) with its first-order error; not-a-number without the
  // sums of a (has_alpha false) or without a stored muon.
  Measured alpha_t;
  bool has_alpha = true;          // the sums of a were kept
};

RunEstimates run_estimates(const RunSums& sums);

// "value +- error" as the block of estimates quotes it ("+- (none)" for an
// error that cannot be estimated).
std::string measured_text(const Measured& m);

// The block of lines quoting the estimates (plain text, each line starting
// with a blank, values with their errors and units), followed by a note on
// how the Estimated FLUX line relates to the physical flux.  Without events,
// or without a stored muon, a block of its own says there is nothing to
// estimate instead.
std::string estimate_block(const RunEstimates& est);

// The line of the effective-temperature coefficient, quoted after the block
// of estimates ("effective-temperature coefficient alpha_T  0.87 +- 0.01"),
// each remark (why it is not valid, what it stands in for) on a line of its
// own after it; or, without the sums of a, a line saying it is not
// available.
std::string alpha_t_block(const RunEstimates& est, const std::vector<std::string>& remarks);

// Writes estimate_block(est) to the stream and flushes it.
void print_estimate_block(const RunEstimates& est, std::FILE* out = stdout);

// Weighted quantiles of a sample of (value, weight) pairs: for each p in
// probs (0 < p <= 1), the smallest value whose cumulative weight, in
// increasing order of value, reaches p times the total weight.  Pairs with a
// weight that is not positive are left out; not-a-number for an empty
// sample.  Reorders sample.
std::vector<double> weighted_quantiles(std::vector<std::pair<double, double>>& sample,
                                       const std::vector<double>& probs);

}  // namespace lodex
