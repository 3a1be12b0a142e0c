// Loading of the site description files named in the command file.
#include "run/site_description.hpp"

#include <cstdio>
#include <optional>

#include "common/parameters.hpp"
#include "source/surface_table.hpp"

namespace lodex {

namespace {
std::optional<SlantMap> slant_map;
std::optional<SurfaceTable> surface_table;
}  // namespace

void load_site_description() {
  slant_map.reset();
  use_surface_table(nullptr);
  surface_table.reset();
  if (!site_files.slant_map.empty()) slant_map = read_slant_map(site_files.slant_map);
  if (!site_files.surface_table.empty()) {
    surface_table = read_surface_table(site_files.surface_table);
    if (const auto gaps = surface_table_gaps(*surface_table)) {
      std::fprintf(stderr, "lodex_cosmic: warning: %s\n", gaps->c_str());
    }
    use_surface_table(&*surface_table);
  }
}

const SlantMap* site_slant_map() { return slant_map ? &*slant_map : nullptr; }

}  // namespace lodex
