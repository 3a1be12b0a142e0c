// The run's surface-spectrum variants.
#include "run/variant_weights.hpp"

#include <cstdio>
#include <string>

#include "common/parameters.hpp"
#include "source/muon_cosmic_flux_surface.hpp"
#include "source/surface_variants.hpp"
#include "source/temperature_coefficient.hpp"

namespace lodex {

namespace {
SurfaceVariants variants;
std::vector<VariantSums> variant_sums;
std::vector<TemperatureSplit> variant_splits;  // each variant's own pion-kaon split
// Where a variant's coefficient comes from: the nominal one (k_nominal_split)
// when its split is the run's, else the first variant (possibly itself) of
// the same split, so that one muon's coefficient is taken once per split.
constexpr std::size_t k_nominal_split = static_cast<std::size_t>(-1);
std::vector<std::size_t> split_source;
std::vector<double> variant_a;  // the stored muon's coefficient under each variant

bool same_split(const TemperatureSplit& a, const TemperatureSplit& b) {
  return a.cos_star == b.cos_star && a.rc == b.rc;
}

// The numbers of one variant's sums (its name and checksum never change).
struct VariantNumbers {
  RunSums sums;
  double sw_wk_c2 = 0.0;
  double su2 = 0.0;
  double sw_wk = 0.0, sw_wk_e = 0.0, sw_wk_e2 = 0.0;
};
std::vector<VariantNumbers> variant_marks;  // slot-major: slot * variants + k
}  // namespace

void reset_surface_variants() {
  variants = {};
  variant_sums.clear();
  variant_splits.clear();
  split_source.clear();
  variant_a.clear();
  variant_marks.clear();
}

void load_surface_variants() {
  reset_surface_variants();
  if (site_files.surface_variants.empty()) return;
  variants = read_surface_variants(site_files.surface_variants, cs_params);
  const auto nominal = [](double e, double c) { return cosmic_flux(e, c); };
  // Where the run's intensity is nowhere 0 (a formula), every variant is
  // reached whole and its integral need not be taken again.
  long zeros = 0;
  const double nominal_total = integrate_flux_grid([&zeros](double e, double c) {
    const double i = cosmic_flux(e, c);
    zeros += c > 0.0 && !(i > 0.0);
    return i;
  });
  std::string unreached;  // "name share, ..." of the variants not reached whole
  for (const SurfaceVariant& v : variants.list) {
    const VariantReach reach = zeros > 0 ? variant_reach(v, nominal) : VariantReach{v.integral, 0.0};
    if (reach.unreached > 0.0) {
      char share[32];
      std::snprintf(share, sizeof share, " %.3g", reach.unreached / reach.total);
      unreached += (unreached.empty() ? "" : ", ") + v.name + share;
    }
    VariantSums s;
    s.name = v.name;
    s.checksum = v.checksum;
    // The expected ratio if the muons at depth sampled the spectra alike.
    s.reference = nominal_total > 0.0 ? (reach.total - reach.unreached) / nominal_total : 0.0;
    s.sums.flux_per_weight = k_flux_per_weight;
    variant_sums.push_back(s);
    variant_splits.push_back(temperature_split(v.formula, v.table.has_value()));
  }
  const TemperatureSplit nominal_split = temperature_split(cs_params, !site_files.surface_table.empty());
  for (std::size_t k = 0; k < variant_splits.size(); ++k) {
    std::size_t source = same_split(variant_splits[k], nominal_split) ? k_nominal_split : k;
    for (std::size_t j = 0; source == k && j < k; ++j) {
      if (same_split(variant_splits[k], variant_splits[j])) source = j;
    }
    split_source.push_back(source);
  }
  variant_a.assign(variant_splits.size(), 0.0);
  if (!unreached.empty()) {
    std::fprintf(stderr,
                 "lodex_cosmic: surface variants not reached whole, with the share of their integral over the "
                 "drawn range that lies where the run's intensity is 0: %s\n",
                 unreached.c_str());
  }
}

bool surface_variants_on() { return !variant_sums.empty(); }

void add_variant_weights(double w, double emu0, double costh0, double cz, double e, double a) {
  const double nominal = cosmic_flux(emu0, costh0);
  const double scale = nominal > 0.0 ? w / nominal : 0.0;
  for (std::size_t k = 0; k < variant_sums.size(); ++k) {
    const double wk = scale * variants.list[k].intensity(emu0, costh0);
    variant_sums[k].add_stored(w, wk, cz, e);
    const std::size_t source = split_source[k];
    variant_a[k] = source == k_nominal_split ? a
                   : source == k             ? temperature_coefficient(variant_splits[k], emu0, costh0)
                                             : variant_a[source];
    variant_sums[k].sums.add_alpha(wk, variant_a[k]);
  }
}

void reserve_variant_marks(std::size_t slots) {
  variant_marks.assign(slots * variant_sums.size(), VariantNumbers{});
}

void mark_variant_sums(std::size_t slot) {
  const std::size_t n = variant_sums.size();
  for (std::size_t k = 0; k < n; ++k) {
    const VariantSums& v = variant_sums[k];
    variant_marks[slot * n + k] = {v.sums, v.sw_wk_c2, v.su2, v.sw_wk, v.sw_wk_e, v.sw_wk_e2};
  }
}

void restore_variant_sums(std::size_t slot) {
  const std::size_t n = variant_sums.size();
  for (std::size_t k = 0; k < n; ++k) {
    const VariantNumbers& m = variant_marks[slot * n + k];
    variant_sums[k].sums = m.sums;
    variant_sums[k].sw_wk_c2 = m.sw_wk_c2;
    variant_sums[k].su2 = m.su2;
    variant_sums[k].sw_wk = m.sw_wk;
    variant_sums[k].sw_wk_e = m.sw_wk_e;
    variant_sums[k].sw_wk_e2 = m.sw_wk_e2;
  }
}

const std::vector<VariantSums>& run_variant_sums(const RunSums& nominal) {
  for (VariantSums& s : variant_sums) s.sums.events = nominal.events;
  return variant_sums;
}

}  // namespace lodex
