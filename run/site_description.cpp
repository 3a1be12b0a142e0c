// Loading of the site description files named in the command file.
#include "run/site_description.hpp"

#include <cstdio>
#include <new>
#include <optional>
#include <string>

#include "common/check_parameters.hpp"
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

void load_site_description() {
  slant_map.reset();
  use_surface_table(nullptr);
  surface_table.reset();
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

const SlantMap* site_slant_map() { return slant_map ? &*slant_map : nullptr; }

}  // namespace lodex
