// The files that describe a site beyond the flat overburden: the slant-depth
// map (SLANT_MAP) and, in the source, the tabulated surface intensity
// (SURFACE_TABLE).
#pragma once

#include <string>

#include "transport/slant_map.hpp"

namespace lodex {

// Reads the files that site_files names and puts the surface table in use (paths relative to the working
// directory), before the first event, and when the run has events checks
// that the surface intensity it draws from (table or formulas) integrates to
// a finite flux that single precision holds.  Throws InputError naming the
// file, line and value of the first fault.  Without SLANT_MAP the run keeps its
// flat overburden and site_slant_map() is null.
void load_site_description();

// Forgets the map and the surface table (the table leaves use).
void reset_site_description();

// Writes on standard error, one line each, the site as the run understood
// its command file: the vertical depth in m.w.e. (or the map with its least
// and greatest equivalent vertical depth), the rock (with tables_rock, the
// description of the rock the tables were made for), the surface spectrum,
// the draw and the seeds.  After load_site_description.
void print_site_as_understood(const std::string& tables_rock);

// The run's slant-depth map, or null for a flat overburden.
const SlantMap* site_slant_map();

// Equivalent vertical depth (m.w.e.) for a muon of direction cosine cz and
// azimuth phi: the map's when there is one, else the flat depth_mwe.
inline double overburden_depth(const SlantMap* map, double depth_mwe, double cz, double phi) {
  return map != nullptr ? map->vertical_depth(cz, phi) : depth_mwe;
}

}  // namespace lodex
