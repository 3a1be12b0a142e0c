// Estimates under surface-spectrum variants; see variant_estimates.hpp.
#include "common/variant_estimates.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <string>
#include <utility>

namespace lodex {

namespace {
constexpr double k_nan = std::numeric_limits<double>::quiet_NaN();

std::string row(const std::string& name, const std::string& flux, const std::string& energy,
                const std::string& ratio) {
  char buf[200];
  std::snprintf(buf, sizeof buf, "   %-16s %-24s %-20s %s\n", name.c_str(), flux.c_str(), energy.c_str(),
                ratio.c_str());
  return buf;
}
}  // namespace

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
    if (a[k].sums.flux_per_weight != b[k].sums.flux_per_weight) {
      return "surface variant " + a[k].name + ": flux per unit of weight";
    }
  }
  return {};
}

bool merge_variant_sums(std::vector<VariantSums>& total, const std::vector<VariantSums>& other, std::string* why) {
  if (std::string diff = variant_difference(total, other); !diff.empty()) {
    if (why) *why = std::move(diff);
    return false;
  }
  for (std::size_t k = 0; k < total.size(); ++k) {
    merge_run_sums(total[k].sums, other[k].sums);
    total[k].sw_wk_c2 += other[k].sw_wk_c2;
    total[k].su2 += other[k].su2;
  }
  return true;
}

Measured variant_ratio(const RunSums& nominal, const VariantSums& v) {
  if (!(nominal.swc > 0.0)) return {k_nan, k_nan};
  const double r = v.sums.swc / nominal.swc;
  if (nominal.stored < 2) return {r, k_nan};
  const double d = v.reference - r;
  const double numerator = v.su2 + 2.0 * d * (v.sw_wk_c2 - v.reference * nominal.swc2) + d * d * nominal.swc2;
  return {r, std::sqrt(std::fmax(0.0, numerator)) / nominal.swc};
}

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
                    " mean energy at depth, flux ratio to the nominal (errors: one standard\n"
                    " deviation, statistical)\n";
  out += row("variant", "flux, 1/(cm^2 s)", "<E> at depth, GeV", "ratio to nominal");
  const RunEstimates nom = run_estimates(nominal);
  out += row("nominal", measured_text(nom.flux_horizontal), measured_text(nom.mean_energy), "1");
  for (const VariantSums& v : variants) {
    const RunEstimates e = run_estimates(v.sums);
    out += row(v.name, measured_text(e.flux_horizontal), measured_text(e.mean_energy),
               measured_text(variant_ratio(nominal, v)));
  }
  if (variants.size() >= 2) {
    const double spread = variant_spread(nominal, variants);
    char buf[320];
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
    out += buf;
  }
  return out;
}

void print_variant_table(const RunSums& nominal, const std::vector<VariantSums>& variants, std::FILE* out) {
  std::fputs(variant_table(nominal, variants).c_str(), out);
  std::fflush(out);
}

}  // namespace lodex
