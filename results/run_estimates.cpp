// Run estimates from the weight sums; see run_estimates.hpp for the formulas.
#include "results/run_estimates.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <string>

namespace lodex {

namespace {

constexpr double k_nan = std::numeric_limits<double>::quiet_NaN();

// Mean of f x_i over n events and its standard error, from sum x and sum x^2
// (x is zero for the events that stored nothing).
Measured mean_of(double f, double sx, double sx2, std::int64_t n) {
  if (n <= 0) return {k_nan, k_nan};
  const double dn = static_cast<double>(n);
  const double mean = sx / dn;
  if (n < 2) return {f * mean, k_nan};
  // Sample variance of x about its mean, over n - 1.
  const double var = std::fmax(0.0, (sx2 - sx * mean) / (dn - 1.0));
  return {f * mean, f * std::sqrt(var / dn)};
}

// The weighted mean R = sum(v x) / sum(v) of x over the stored muons, v
// their weight (w or w cz), from sum v x, sum v^2 x, sum v^2 x^2, sum v and
// sum v^2; to first order its variance is sum (v_i x_i - R v_i)^2 / (sum v)^2.
Measured weighted_mean(double svx, double sv2x, double sv2x2, double sv, double sv2, std::int64_t stored) {
  if (!(sv > 0.0)) return {k_nan, k_nan};
  const double r = svx / sv;
  const double var = std::fmax(0.0, sv2x2 - 2.0 * r * sv2x + r * r * sv2) / (sv * sv);
  return {r, stored >= 2 ? std::sqrt(var) : k_nan};
}

std::string format(const char* fmt, double a, double b = 0.0) {
  char buf[128];
  std::snprintf(buf, sizeof buf, fmt, a, b);
  return buf;
}

void line(std::string& out, const char* label, const std::string& value) {
  char buf[160];
  std::snprintf(buf, sizeof buf, "   %-52s %s\n", label, value.c_str());
  out += buf;
}

}  // namespace

std::string measured_text(const Measured& m) {
  if (std::isnan(m.error)) return format("%.6g", m.value) + " +- (none)";
  return format("%.6g +- %.2g", m.value, m.error);
}

bool merge_run_sums(RunSums& total, const RunSums& other) {
  if (total.flux_per_weight != other.flux_per_weight) return false;
  total.events += other.events;
  total.stored += other.stored;
  total.sw += other.sw;
  total.sw2 += other.sw2;
  total.swc += other.swc;
  total.swc2 += other.swc2;
  total.swe += other.swe;
  total.swe2 += other.swe2;
  total.sw2e += other.sw2e;
  total.sw2e2 += other.sw2e2;
  total.has_horizontal_energy = total.has_horizontal_energy && other.has_horizontal_energy;
  total.swce += other.swce;
  total.swc2e += other.swc2e;
  total.swc2e2 += other.swc2e2;
  total.has_alpha = total.has_alpha && other.has_alpha;
  total.swa += other.swa;
  total.sw2a += other.sw2a;
  total.sw2a2 += other.sw2a2;
  return true;
}

RunEstimates run_estimates(const RunSums& s) {
  RunEstimates e;
  e.flux_per_weight = s.flux_per_weight;
  e.events = s.events;
  e.stored = s.stored;
  e.effective_muons = s.sw2 > 0.0 ? (s.sw * s.sw) / s.sw2 : 0.0;
  e.flux_horizontal = mean_of(s.flux_per_weight, s.swc, s.swc2, s.events);
  e.flux_sphere = mean_of(s.flux_per_weight, s.sw, s.sw2, s.events);
  e.mean_energy = weighted_mean(s.swe, s.sw2e, s.sw2e2, s.sw, s.sw2, s.stored);
  e.energy_spread = s.sw > 0.0 ? std::sqrt(std::fmax(0.0, s.swe2 / s.sw - e.mean_energy.value * e.mean_energy.value))
                               : k_nan;
  e.has_horizontal_energy = s.has_horizontal_energy;
  // The same ratio with w cz in the place of w.
  e.mean_energy_horizontal = s.has_horizontal_energy ? weighted_mean(s.swce, s.swc2e, s.swc2e2, s.swc, s.swc2, s.stored)
                                                     : Measured{k_nan, k_nan};
  e.has_alpha = s.has_alpha;
  // The same ratio as <E>, with a in the place of E.
  e.alpha_t = s.has_alpha ? weighted_mean(s.swa, s.sw2a, s.sw2a2, s.sw, s.sw2, s.stored) : Measured{k_nan, k_nan};
  return e;
}

std::string estimate_block(const RunEstimates& est) {
  if (est.events <= 0 || est.stored <= 0) {
    // No sum to divide: the fluxes would read 0 +- 0 and the energy NaN.
    std::string out = " Underground muons: nothing to estimate\n";
    line(out, "events generated", std::to_string(est.events));
    line(out, "muons stored", std::to_string(est.stored));
    out += est.events <= 0 ? "   No event was generated (EVENTS 0, or no EVENTS line).\n"
                           : "   No muon reached the laboratory inside the accepted directions, so the\n"
                             "   fluxes and the mean energy cannot be estimated from these events.\n";
    return out;
  }
  std::string out = " Underground muons (errors: one standard deviation, statistical)\n";
  line(out, "events generated", std::to_string(est.events));
  line(out, "muons stored", std::to_string(est.stored));
  line(out, "effective number of muons (sum w)^2/(sum w^2)", format("%.1f", est.effective_muons));
  line(out, "muon flux, horizontal surface, 1/(cm^2 s)", measured_text(est.flux_horizontal));
  line(out, "muon flux, sphere of unit cross-section, 1/(cm^2 s)", measured_text(est.flux_sphere));
  line(out, "flux-weighted mean energy at depth, GeV", measured_text(est.mean_energy));
  if (est.has_horizontal_energy) {
    line(out, "mean energy, horizontal-surface weighting w cz, GeV", measured_text(est.mean_energy_horizontal));
  }
  out += "   The flux-weighted mean energy is weighted by w, the sphere flux.\n";
  out += "   Note: Estimated FLUX above is sum(w)/N, which is 2/S times the sphere\n";
  out += "   flux, with S = " + format("%.6g", 2.0 * est.flux_per_weight) +
         " the width of the drawn log10(E/GeV) interval.\n";
  return out;
}

std::string alpha_t_block(const RunEstimates& est, const std::vector<std::string>& remarks) {
  std::string out;
  if (!est.has_alpha) {
    line(out, "effective-temperature coefficient alpha_T", "not available");
    out += "   (the run summary was written before the muons' coefficients were kept)\n";
    return out;
  }
  line(out, "effective-temperature coefficient alpha_T",
       est.stored > 0 ? measured_text(est.alpha_t) : std::string("(no muon stored)"));
  for (const std::string& r : remarks) out += "   (" + r + ")\n";
  return out;
}

std::vector<double> weighted_quantiles(std::vector<std::pair<double, double>>& sample,
                                       const std::vector<double>& probs) {
  std::erase_if(sample, [](const std::pair<double, double>& vw) { return !(vw.second > 0.0); });
  std::sort(sample.begin(), sample.end());
  double total = 0.0;
  for (const auto& vw : sample) total += vw.second;
  std::vector<double> q(probs.size(), k_nan);
  if (sample.empty()) return q;
  for (std::size_t k = 0; k < probs.size(); ++k) {
    const double target = probs[k] * total;
    double cumulative = 0.0;
    q[k] = sample.back().first;
    for (const auto& [value, weight] : sample) {
      cumulative += weight;
      if (cumulative >= target) {
        q[k] = value;
        break;
      }
    }
  }
  return q;
}

void print_estimate_block(const RunEstimates& est, std::FILE* out) {
  std::fputs(estimate_block(est).c_str(), out);
  std::fflush(out);
}

}  // namespace lodex
