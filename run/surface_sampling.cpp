// The run's surface draw and the start-up of the importance-sampled one.
#include "run/surface_sampling.hpp"

#include <cmath>
#include <memory>
#include <vector>

#include "common/free_format.hpp"
#include "common/parameters.hpp"
#include "source/muon_cosmic_flux_surface.hpp"
#include "transport/muon_lodex.hpp"
#include "transport/muon_range.hpp"

namespace lodex {

namespace {
ImportanceSampling sampling_density;  // about 0.9 MB, built once
MapSampling sky_density;              // under a map: up to about 25 MB, built once
bool map_in_use = false;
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

void build_surface_map_sampling(MapSampling& s, const CsParams& p, const SlantMap& map) {
  build_range_table(ranges);
  std::vector<double> least = map.least_vertical_by_cell(k_map_costh_bins, k_map_azimuth_bins);
  for (double& h : least) h *= 100.0;  // g/cm^2
  build_map_sampling(
      s, p, least, [](double depth) { return lowest_arriving_lemu(ranges, depth); },
      [](double lemu) { return range_at(ranges.mean, lemu); });
}

bool surface_draw_uses_map(const SlantMap* map) {
  if (cosmu_flux.sampling != 1 || map == nullptr) return false;
  for (const double h : map->vertical) {
    if (h != map->least_vertical) return true;
  }
  return false;
}

void prepare_surface_sampling(double depth_mwe, const SlantMap* map) {
  map_in_use = false;
  if (cosmu_flux.sampling != 1) {
    set_unreachable_stop(nullptr);
    return;
  }
  if (surface_draw_uses_map(map)) {
    build_surface_map_sampling(sky_density, cs_params, *map);
    map_in_use = true;
    set_unreachable_stop(&ranges);
    print_free({ff::text("SURFACE SAMPLING 1: importance-sampled draw from the map, lower energy from"),
                ff::real(std::pow(10.0, sky_density.lemu_low)), ff::text(" to"),
                ff::real(std::pow(10.0, sky_density.lemu_cut_most)), ff::text(" GeV over"),
                ff::integer(k_map_cells), ff::text(" direction cells")});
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
  // Through the heap: the densities are too large for the stack.
  sampling_density = *std::make_unique<ImportanceSampling>();
  sky_density = *std::make_unique<MapSampling>();
  map_in_use = false;
  ranges = RangeTable{};
  set_unreachable_stop(nullptr);
}

void draw_surface_muon(double& emuon, double& theta, double& phi, double& weight) {
  if (cosmu_flux.sampling == 1 && map_in_use) {
    muon_cosmic_flux_surface_map(sky_density, emuon, theta, phi, weight);
  } else if (cosmu_flux.sampling == 1) {
    muon_cosmic_flux_surface_sampled(sampling_density, emuon, theta, phi, weight);
  } else {
    muon_cosmic_flux_surface(emuon, theta, phi, weight);
  }
}

const ImportanceSampling& surface_sampling() { return sampling_density; }

const MapSampling* surface_map_sampling() { return map_in_use ? &sky_density : nullptr; }

}  // namespace lodex
