// Estimates under surface-spectrum variants: the sums a run keeps for each
// variant, their merge, and the table quoting each variant's flux, mean
// energy and ratio to the nominal flux.
//
// An event of weight w has the weight w_k = w I_k/I under variant k (see
// source/surface_variants.hpp).  The variant's own sums (N, sum w_k,
// sum w_k^2, sum w_k cz, ...) are RunSums, so its flux and mean energy and
// their errors are those of run_estimates.  The ratio of its horizontal
// flux to the nominal one,
//   r_k = sum(w_k cz) / sum(w cz),
// is made of the same events, so the statistical fluctuations the two share
// cancel in it.  To first order
//   Var r_k = sum (w_k cz - r_k w cz)^2 / (sum w cz)^2.
// The numerator, expanded about a fixed reference ratio t (chosen before the
// first event: the ratio of the variant's integral to the nominal one), is
//   sum u^2 + 2 (t - r_k) (sum w w_k cz^2 - t sum (w cz)^2) + (t - r_k)^2 sum (w cz)^2
// with u = w_k cz - t w cz.  Expanded about 0 instead, the three terms of
// a variant that is nearly the nominal spectrum times a constant are each
// about the square of the sum and their difference is lost to rounding (an
// error of 1e-8 where the true one is 1e-16); about t the terms are small.
// The result is clamped at 0, since rounding can still make it negative.
//
// The variant's mean energy <E>_k = sum(w_k E) / sum w_k is quoted as its
// difference to the nominal <E> = sum(w E) / sum w, with the error of that
// difference over the same events: to first order
//   Var(<E>_k - <E>) = V_k + V - 2 C,
// V_k and V the variances of the two means (as run_estimates makes them)
// and C their covariance,
//   C = [sum w w_k E^2 - (<E> + <E>_k) sum w w_k E + <E> <E>_k sum w w_k] / (sum w sum w_k),
// which needs the cross sums sum w w_k, sum w w_k E and sum w w_k E^2.
// A variant's own errors are about those of the nominal estimates, since it
// reweights the same events; its ratio and energy difference carry only
// what the reweighting changes, and so have far smaller errors.
#pragma once

#include <string>
#include <vector>

#include "results/run_estimates.hpp"

namespace lodex {

struct VariantSums {
  std::string name;
  std::string checksum;    // of the variant's definition
  double reference = 0.0;  // t: fixed reference ratio of the expansion
  RunSums sums;            // the sums of w_k
  double sw_wk_c2 = 0.0;   // sum w w_k cz^2
  double su2 = 0.0;        // sum (w_k cz - t w cz)^2
  // Cross sums of the mean energy's difference; not-a-number when a run
  // summary written before they were kept lacks them.
  double sw_wk = 0.0;      // sum w w_k
  double sw_wk_e = 0.0;    // sum w w_k E
  double sw_wk_e2 = 0.0;   // sum w w_k E^2

  // One stored muon of nominal weight w and variant weight wk, final cz and
  // energy e (GeV).  Allocates nothing.
  void add_stored(double w, double wk, double cz, double e) {
    sums.add_stored(wk, cz, e);
    const double wc = w * cz;
    const double u = wk * cz - reference * wc;
    sw_wk_c2 += (w * wk) * (cz * cz);
    su2 += u * u;
    const double ww = w * wk;
    sw_wk += ww;
    sw_wk_e += ww * e;
    sw_wk_e2 += (ww * e) * e;
  }
};

// Adds other's sums to total, variant by variant.  Returns false, leaving
// total unchanged and saying why in *why, when the two lists do not hold
// the same variants (names, checksums, reference ratios) in the same order.
bool merge_variant_sums(std::vector<VariantSums>& total, const std::vector<VariantSums>& other, std::string* why);

// How two runs' variants differ, in words; empty when they agree.
std::string variant_difference(const std::vector<VariantSums>& a, const std::vector<VariantSums>& b);

// The ratio r_k of the variant's horizontal flux to the nominal one, with
// its first-order error (not-a-number with fewer than two muons stored).
Measured variant_ratio(const RunSums& nominal, const VariantSums& v);

// The variant's mean energy at depth minus the nominal one, GeV, with the
// first-order error of the difference over the same events (not-a-number
// with fewer than two muons stored, or without the cross sums).
Measured variant_energy_difference(const RunSums& nominal, const VariantSums& v);

// Half of (largest - smallest) ratio of the variants: the spread of the
// models, quoted as a systematic.  0 for fewer than two variants.
double variant_spread(const RunSums& nominal, const std::vector<VariantSums>& variants);

// The table printed after the block of estimates: per variant the
// horizontal flux with its error, the difference of its mean energy to the
// nominal one and the flux ratio, each with its error from the same events,
// then why those errors are small, and the spread line.  Empty without
// variants.
std::string variant_table(const RunSums& nominal, const std::vector<VariantSums>& variants);

// The lines quoting each variant's own effective-temperature coefficient
// alpha_T (its weights and its own pion-kaon split), printed after the
// table; empty without variants.  A variant whose sums of a were not kept
// (a summary written before they were) is quoted as not available.
std::string variant_alpha_table(const std::vector<VariantSums>& variants);

// Writes variant_table to the stream and flushes it.
void print_variant_table(const RunSums& nominal, const std::vector<VariantSums>& variants, std::FILE* out = stdout);

}  // namespace lodex
