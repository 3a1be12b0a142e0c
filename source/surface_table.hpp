// Tabulated differential intensity of muons at the surface, in place of the
// formulas of cosmic_flux (SURFACE_TABLE).
//
// File (see common/grid_table.hpp for the comment and header rules):
//   # exported from a cascade-equation solver
//   energy_gev  cos_zenith  intensity_cm2_s_sr_gev
//   0.1   0.0   1.23e-03
//   ...
// The energy in GeV (positive), cos(theta) in [0, 1], and the intensity in
// 1/(cm^2 s sr GeV), positive (it is interpolated in its logarithm).  The
// grid is rectangular: every energy with every cos(theta).
//
// Between the nodes, log intensity is interpolated linearly in log energy
// and in cos(theta) (bilinearly in (ln E, cos theta)).  Outside the table the
// intensity is 0.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace lodex {

struct SurfaceTable {
  std::string file;
  std::vector<double> log_energy;     // ln E at the nodes, increasing
  std::vector<double> costh;          // nodes, increasing
  std::vector<double> log_intensity;  // ln I at (log_energy[i], costh[j]): [i * costh.size() + j]
  double largest = 0.0;               // the largest intensity and the line giving it
  int largest_line = 0;

  // Intensity at energy e (GeV) and cos(theta) c; 0 outside the table.
  double intensity(double e, double c) const;
};

// Reads and checks the table at path.  Throws InputError naming the file,
// line and value of the first fault (see read_grid_table, and: an energy not
// positive, a cos(theta) outside [0, 1], an intensity not positive, a single
// node on either axis).
SurfaceTable read_surface_table(const std::string& path);
SurfaceTable parse_surface_table(const std::string& text, const std::string& file);

// Throws InputError when integral, the table's intensity integrated over the
// drawn range in double precision, is not finite or exceeds the largest
// single-precision number, as which the flux is kept and printed; the
// message names the file and the line of the largest intensity.
void check_surface_table_integral(const SurfaceTable& t, double integral);

// The part of the drawn range (energies 10^k_lemu_low to 10^6 GeV, cos(theta)
// in (0, 1)) that the table does not cover, in words, or nothing.
std::optional<std::string> surface_table_gaps(const SurfaceTable& t);

// Makes cosmic_flux return the table's intensity (t non-null) or the
// formulas again (null).  The table must outlive its use.
void use_surface_table(const SurfaceTable* t);
const SurfaceTable* surface_table_in_use();

}  // namespace lodex
