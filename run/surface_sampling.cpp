// The run's surface draw and the start-up of the importance-sampled one.
#include "run/surface_sampling.hpp"

#include <cmath>
#include <memory>

#include "common/free_format.hpp"
#include "common/parameters.hpp"
#include "source/muon_cosmic_flux_surface.hpp"
#include "transport/muon_lodex.hpp"
#include "transport/muon_range.hpp"

namespace lodex {

namespace {
ImportanceSampling sampling_density;  // about 0.9 MB, built once
RangeTable ranges;
}  // namespace

double build_surface_sampling(ImportanceSampling& s, const CsParams& p, double depth_mwe) {
  build_range_table(ranges);
  const double depth = depth_mwe * 100.0;  // g/cm^2
  const double lemu_cut = lowest_arriving_lemu(ranges, depth);
  build_importance_sampling(s, p, depth, lemu_cut,
                            [](double lemu) { return range_at(ranges.mean, lemu); });
  return s.lemu_cut;
}

void prepare_surface_sampling(double depth_mwe) {
  if (cosmu_flux.sampling != 1) {
    set_unreachable_stop(nullptr);
    return;
  }
  const double lemu_cut = build_surface_sampling(sampling_density, cs_params, depth_mwe);
  // Every drawn muon starts deep into the rock's reach; most stop on the
  // way, and those that can no longer arrive are stopped at once.
  set_unreachable_stop(&ranges);
  print_free({ff::text("SURFACE SAMPLING 1: importance-sampled draw from"), ff::real(std::pow(10.0, lemu_cut)),
              ff::text(" GeV")});
}

void reset_surface_sampling() {
  sampling_density = *std::make_unique<ImportanceSampling>();  // too large for the stack
  ranges = RangeTable{};
  set_unreachable_stop(nullptr);
}

void draw_surface_muon(double& emuon, double& theta, double& phi, double& weight) {
  if (cosmu_flux.sampling == 1) {
    muon_cosmic_flux_surface_sampled(sampling_density, emuon, theta, phi, weight);
  } else {
    muon_cosmic_flux_surface(emuon, theta, phi, weight);
  }
}

const ImportanceSampling& surface_sampling() { return sampling_density; }

}  // namespace lodex
