// Loading of the site description files named in the command file.
#include "run/site_description.hpp"

#include <algorithm>
#include <cstdio>
#include <new>
#include <optional>
#include <string>

#include "cern/ranlux.hpp"
#include "common/check_parameters.hpp"
#include "common/command_file.hpp"
#include "common/errors.hpp"
#include "common/parameters.hpp"
#include "source/muon_cosmic_flux_surface.hpp"
#include "source/surface_table.hpp"

namespace lodex {

namespace {
std::optional<SlantMap> slant_map;
std::optional<SurfaceTable> surface_table;

// read(path), with memory running out reported as a fault of the file.
template <typename Read>
auto read_site_file(const std::string& path, const char* what, Read read) {
  try {
    return read(path);
  } catch (const std::bad_alloc&) {
    throw InputError(std::string(what) + " " + path + ": memory ran out holding it");
  }
}
}  // namespace

void reset_site_description() {
  slant_map.reset();
  use_surface_table(nullptr);
  surface_table.reset();
}

void load_site_description() {
  reset_site_description();
  if (!site_files.slant_map.empty()) {
    slant_map = read_site_file(site_files.slant_map, "slant-depth map", read_slant_map);
  }
  if (!site_files.surface_table.empty()) {
    surface_table = read_site_file(site_files.surface_table, "surface table", read_surface_table);
    if (const auto gaps = surface_table_gaps(*surface_table)) {
      std::fprintf(stderr, "lodex_cosmic: warning: %s\n", gaps->c_str());
    }
    use_surface_table(&*surface_table);
  }
  // The flux the first draw integrates and prints in single precision,
  // checked in double before the first event.
  if (cosmu_flux.nthrows == 0) return;
  const double integral = cosmic_flux_integral(cs_params);
  if (surface_table) {
    check_surface_table_integral(*surface_table, integral);
  } else {
    check_surface_integral(integral, cs_params, parameter_origin);
  }
}

namespace {
std::string g(double v) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.6g", v);
  return buf;
}
}  // namespace

void print_site_as_understood(const std::string& tables_rock) {
  const CommandFile& cf = run_command_file();
  std::string site;
  if (slant_map) {
    double most = slant_map->least_vertical;
    for (const double h : slant_map->vertical) most = std::max(most, h);
    site = "slant-depth map " + slant_map->file + ", equivalent vertical depth from " +
           g(slant_map->least_vertical) + " to " + g(most) + " m.w.e. (DEPTH not used)";
  } else if (!parameter_origin.line.contains("DEPTH")) {
    site = "flat overburden, DEPTH not set";
  } else {
    site = "flat overburden, vertical depth " +
           g(static_cast<double>(cs_params.zel_depth) * static_cast<double>(rock2.n_rho)) + " m.w.e. (DEPTH " +
           g(cs_params.zel_depth) + " m of rock of " + g(rock2.n_rho) + " g/cm3)";
  }
  const std::string rock = "N_Z " + g(rock2.n_z) + ", N_A " + g(rock2.n_a) + ", N_RHO " + g(rock2.n_rho) +
                           " g/cm3, N_LAMBDA " + g(rock2.n_lambda) + " g/cm2; tables: " + tables_rock;
  std::string spectrum;
  if (surface_table) {
    spectrum = "surface table " + site_files.surface_table + " (MODEL and CS_* not used)";
  } else if (cs_params.surface_model != SurfaceModel::none) {
    spectrum = "SURFACE_MODEL " + std::string(surface_model_name(cs_params.surface_model)) + ", CS_A " +
               g(cs_params.cs_a) + ", CS_GAMMA " + g(cs_params.cs_gamma) + ", CS_RC " + g(cs_params.cs_rc);
  } else {
    spectrum = "MODEL " + std::to_string(cs_params.model) + ", CS_A " + g(cs_params.cs_a) + ", CS_GAMMA " +
               g(cs_params.cs_gamma) + ", CS_RC " + g(cs_params.cs_rc);
  }
  if (!site_files.surface_variants.empty()) spectrum += "; variants from " + site_files.surface_variants;
  const std::string draw = std::string("SAMPLING ") + std::to_string(cosmu_flux.sampling) +
                           (cosmu_flux.sampling == 1 ? " (importance-sampled)" : " (plain)") + ", EVENTS " +
                           std::to_string(cosmu_flux.nthrows) + ", VERTICAL " + g(cosmu_flux.vertical);
  // The seed RANLUX starts from, as the summary records it.
  const std::int64_t iseed = cf.iseed.value_or(k_default_iseed);
  std::string seeds = "ISEED " + std::to_string(canonical_ranlux_seed(iseed));
  if (!parameter_origin.line.contains("ISEED")) {
    seeds += " (no ISEED line)";
  } else if (canonical_ranlux_seed(iseed) != iseed) {
    seeds += " (ISEED " + std::to_string(iseed) + " as RANLUX takes it)";
  }
  seeds += cf.ms_seed ? ", MS_SEED " + std::to_string(*cf.ms_seed)
                      : ", MS_SEED not set (the multiple-scattering stream starts in its default state, "
                        "the same in every run without MS_SEED)";
  std::fprintf(stderr, "lodex_cosmic: site: %s\nlodex_cosmic: rock: %s\nlodex_cosmic: spectrum: %s\n"
                       "lodex_cosmic: draw: %s\nlodex_cosmic: seeds: %s\n",
               site.c_str(), rock.c_str(), spectrum.c_str(), draw.c_str(), seeds.c_str());
}

const SlantMap* site_slant_map() { return slant_map ? &*slant_map : nullptr; }

}  // namespace lodex
