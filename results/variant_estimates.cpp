// Estimates under surface-spectrum variants; see variant_estimates.hpp.
#include "results/variant_estimates.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <string>
#include <utility>

namespace lodex {

namespace {
// Marks a value or error that cannot be formed. It passes through later arithmetic, and
// variant_table tests for it before printing an error.
constexpr double k_nan = std::numeric_limits<double>::quiet_NaN();

// The column widths are minimums, so a long name pushes the rest of its row to the right. Header
// and nominal rows go through here too, which keeps them aligned with the variants.
std::string row(const std::string& name, const std::string& flux, const std::string& energy,
                const std::string& ratio) {
  char buf[200];
  std::snprintf(buf, sizeof buf, "   %-16s %-24s %-20s %s", name.c_str(), flux.c_str(), energy.c_str(),
                ratio.c_str());
  std::string line = buf;
  // Drops the padding left by empty last columns. For a row of blanks only, find_last_not_of gives
  // npos, and npos + 1 wraps to 0, so the whole line is erased.
  line.erase(line.find_last_not_of(' ') + 1);
  return line + "\n";
}
}  // namespace

// Compares position by position, so the same variants in another order count as different. Only
// the first difference found is reported.
std::string variant_difference(const std::vector<VariantSums>& a, const std::vector<VariantSums>& b) {
  if (a.size() != b.size()) {
    return std::to_string(a.size()) + " surface variants vs " + std::to_string(b.size());
  }
  for (std::size_t k = 0; k < a.size(); ++k) {
    if (a[k].name != b[k].name) return "surface variant " + a[k].name + " vs " + b[k].name;
    if (a[k].checksum != b[k].checksum) return "surface variant " + a[k].name + " defined differently";
    // The same definitions over another spectrum of the run, or a build
    // that integrates otherwise: the sums about the reference do not add.
    if (a[k].reference != b[k].reference) return "surface variant " + a[k].name + ": reference ratio";
    // Compared exactly, like the reference: weights that convert to flux by different factors have
    // no common sum.
    if (a[k].sums.flux_per_weight != b[k].sums.flux_per_weight) {
      return "surface variant " + a[k].name + ": flux per unit of weight";
    }
  }
  return {};
}

// The check comes before the first addition, which is what keeps total whole on refusal. It also
// guarantees equal lengths for the shared index below. `why` may be null, and two empty lists
// merge successfully.
bool merge_variant_sums(std::vector<VariantSums>& total, const std::vector<VariantSums>& other, std::string* why) {
  if (std::string diff = variant_difference(total, other); !diff.empty()) {
    if (why) *why = std::move(diff);
    return false;
  }
  for (std::size_t k = 0; k < total.size(); ++k) {
    merge_run_sums(total[k].sums, other[k].sums);
    total[k].sw_wk_c2 += other[k].sw_wk_c2;
    total[k].su2 += other[k].su2;
    total[k].sw_wk += other[k].sw_wk;  // a missing sum (not-a-number) stays missing
    total[k].sw_wk_e += other[k].sw_wk_e;
    total[k].sw_wk_e2 += other[k].sw_wk_e2;
  }
  return true;
}

// Example: two muons with w cz = 1, 1 and w_k cz = 2, 3, reference 2. Then r = 5/2 = 2.5, d =
// -0.5, su2 = 1 and the numerator is 1 - 1 + 0.5 = 0.5, the same as 0.5^2 + 0.5^2 taken directly;
// the error is sqrt(0.5)/2 = 0.35.
Measured variant_ratio(const RunSums& nominal, const VariantSums& v) {
  // Written as a negation so that a not-a-number sum is turned away along with zero.
  if (!(nominal.swc > 0.0)) return {k_nan, k_nan};
  const double r = v.sums.swc / nominal.swc;
  // A single muon fits its own ratio exactly, so the formula would quote an error of zero.
  if (nominal.stored < 2) return {r, k_nan};
  const double d = v.reference - r;
  const double numerator = v.su2 + 2.0 * d * (v.sw_wk_c2 - v.reference * nominal.swc2) + d * d * nominal.swc2;
  return {r, std::sqrt(std::fmax(0.0, numerator)) / nominal.swc};
}

// Example: w = 1, 1, w_k = 1, 3, E = 10, 20 GeV. The means are 15 and 17.5, var = 12.5, var_k =
// 7.03 and cov = 9.375, so d2 = 0.78 and the result is 2.5 +- 0.88. Without the covariance the
// error would be 4.4.
Measured variant_energy_difference(const RunSums& nominal, const VariantSums& v) {
  const RunSums& k = v.sums;
  if (!(nominal.sw > 0.0) || !(k.sw > 0.0)) return {k_nan, k_nan};
  const double e = nominal.swe / nominal.sw, ek = k.swe / k.sw;
  if (nominal.stored < 2) return {ek - e, k_nan};
  const double var = (nominal.sw2e2 - 2.0 * e * nominal.sw2e + e * e * nominal.sw2) / (nominal.sw * nominal.sw);
  const double var_k = (k.sw2e2 - 2.0 * ek * k.sw2e + ek * ek * k.sw2) / (k.sw * k.sw);
  const double cov = (v.sw_wk_e2 - (e + ek) * v.sw_wk_e + e * ek * v.sw_wk) / (nominal.sw * k.sw);
  const double d2 = var + var_k - 2.0 * cov;
  // fmax returns its other argument when one is not-a-number, so without the isnan test missing
  // cross sums would come out as an error of 0.
  return {ek - e, std::isnan(d2) ? k_nan : std::sqrt(std::fmax(0.0, d2))};
}

// The nominal ratio of 1 takes no part: variants at 1.05 and 1.07 give 0.01.
double variant_spread(const RunSums& nominal, const std::vector<VariantSums>& variants) {
  if (variants.size() < 2) return 0.0;
  double lo = std::numeric_limits<double>::infinity(), hi = -lo;
  for (const VariantSums& v : variants) {
    const double r = variant_ratio(nominal, v).value;
    lo = std::fmin(lo, r);
    hi = std::fmax(hi, r);
  }
  return 0.5 * (hi - lo);
}

std::string variant_table(const RunSums& nominal, const std::vector<VariantSums>& variants) {
  if (variants.empty()) return {};
  std::string out = " Surface-spectrum variants: the same events reweighted; horizontal-surface flux,\n"
                    " mean energy at depth (a variant's as its difference to the nominal one), flux\n"
                    " ratio to the nominal (errors: one standard deviation, statistical)\n";
  out += row("variant", "flux, 1/(cm^2 s)", "<E> at depth, GeV", "ratio to nominal");
  const RunEstimates nom = run_estimates(nominal);
  out += row("nominal", measured_text(nom.flux_horizontal), measured_text(nom.mean_energy), "1");
  // A second heading, because from here down the energy column holds signed differences instead of
  // means.
  out += row("", "", "<E> - nominal <E>", "");
  for (const VariantSums& v : variants) {
    const RunEstimates e = run_estimates(v.sums);
    const Measured d = variant_energy_difference(nominal, v);
    char difference[64];
    if (std::isnan(d.error)) {
      std::snprintf(difference, sizeof difference, "%+.6g +- (none)", d.value);
    } else {
      std::snprintf(difference, sizeof difference, "%+.6g +- %.2g", d.value, d.error);
    }
    out += row(v.name, measured_text(e.flux_horizontal), difference, measured_text(variant_ratio(nominal, v)));
  }
  out += "   The variants reweight the same events and share their fluctuations: the\n"
         "   ratios and the differences of <E> carry only what the reweighting changes,\n"
         "   so their errors are far below those of the fluxes and of the nominal <E>.\n";
  if (variants.size() >= 2) {
    const double spread = variant_spread(nominal, variants);
    char buf[320];
    // The ratios are relative to the nominal flux, so multiplying the spread by that flux gives it
    // in flux units.
    std::snprintf(buf, sizeof buf,
                  "   spread of the variants, half of (largest - smallest) ratio   %.3g\n"
                  "   the same as a flux, 1/(cm^2 s)                               %.3g\n"
                  "   (a systematic of the surface spectrum: a spread of models, not a\n"
                  "   confidence interval)\n",
                  spread, spread * nom.flux_horizontal.value);
    out += buf;
  }
  return out;
}

std::string variant_alpha_table(const std::vector<VariantSums>& variants) {
  if (variants.empty()) return {};
  std::string out = " Effective-temperature coefficient alpha_T of each variant (its own weights and\n"
                    " pion-kaon split)\n";
  for (const VariantSums& v : variants) {
    const RunEstimates e = run_estimates(v.sums);
    char buf[160];
    std::snprintf(buf, sizeof buf, "   %-18s %s\n", v.name.c_str(),
                  e.has_alpha ? measured_text(e.alpha_t).c_str() : "not available");
    // A variant without a coefficient still gets its line, so the list matches the table above it.
    out += buf;
  }
  return out;
}

void print_variant_table(const RunSums& nominal, const std::vector<VariantSums>& variants, std::FILE* out) {
  std::fputs(variant_table(nominal, variants).c_str(), out);
  std::fflush(out);
}

}  // namespace lodex
