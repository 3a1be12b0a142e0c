// The surface draw of a run: the plain one (SAMPLING 0) or the
// importance-sampled one (SAMPLING 1), whose density is built here from the
// loaded tables and the run's depth and spectrum.
#pragma once

#include "source/importance_sampling.hpp"
#include "source/map_sampling.hpp"
#include "transport/slant_map.hpp"

namespace lodex {

// Called once after the tables are loaded, with the vertical overburden in
// m.w.e. and the run's slant-depth map (null for a flat overburden).  For
// SAMPLING 1 builds the density of the draw (ranges from the tables, lowest
// arriving energy, arrival shape; over direction and energy from the map
// when there is one), turns on the transport's early stop of muons that can
// no longer reach the depth (set_unreachable_stop) and prints which draw the
// run uses; for SAMPLING 0 turns that stop off and prints nothing.
void prepare_surface_sampling(double depth_mwe, const SlantMap* map = nullptr);

// Whether SAMPLING 1 draws from the density over direction and energy under
// the map: with a map whose equivalent vertical depth differs between
// directions.  A map of one vertical depth everywhere is a flat overburden,
// and the run draws exactly as with that DEPTH.
bool surface_draw_uses_map(const SlantMap* map);

// Forgets the sampling density and the range table, and turns the
// transport's early stop off.
void reset_surface_sampling();

// One surface muon from the run's draw.
void draw_surface_muon(double& emuon, double& theta, double& phi, double& weight);

// The density of the importance-sampled draw as last prepared.
const ImportanceSampling& surface_sampling();

// The density of the draw under a map as last prepared, or null when the
// last prepared draw does not use one.
const MapSampling* surface_map_sampling();

// Builds the density for the vertical thickness depth_mwe (m.w.e.) and the
// spectrum p from the loaded tables into s; returns the lowest arriving
// log10 energy used as its lower end.
double build_surface_sampling(ImportanceSampling& s, const CsParams& p, double depth_mwe);

// Builds the density of the draw under the map for the spectrum p from the
// loaded tables into s.
void build_surface_map_sampling(MapSampling& s, const CsParams& p, const SlantMap& map);

}  // namespace lodex
