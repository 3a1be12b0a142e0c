// Ranges of muons in the rock of the loaded tables: the range under the
// continuous loss alone (the least a muon can lose on its way), the mean range
// under the full mean loss (continuous plus the mean of the discrete
// transfers), and the lowest surface energy that can cross a given vertical
// thickness.  Built once at start-up from coenlo and sig; read afterwards.
#pragma once

#include <array>

namespace lodex {

// Ranges tabulated at log10(E/GeV) = k_range_lemu_first + k * k_range_lemu_step,
// k = 0 .. k_range_nodes - 1 (0.1 GeV to 10^7 GeV).
inline constexpr int k_range_nodes = 1601;
inline constexpr double k_range_lemu_first = -1.0;
inline constexpr double k_range_lemu_step = 0.005;

struct RangeTable {
  // Path length (g/cm^2) after which a muon of that energy has come to rest
  // under the continuous loss b0 + bs E of vdem alone.  +infinity from the
  // first energy at which that rate is not positive.
  std::array<double, k_range_nodes> continuous{};
  // The same under the mean total loss a(E) + b(E) E (mean_loss_rate).
  std::array<double, k_range_nodes> mean{};
};

// Mean total energy loss per g/cm^2 at energy e (GeV): ionisation with the
// knock-on transfers (emulo columns 6 and 4), the radiative losses below the
// cut (column 5) and the mean of the discrete radiative transfers above it,
// summed over the v nodes of cs2 for bremsstrahlung, pair production and the
// photonuclear interaction.  Linear in log10 E between table nodes.
double mean_loss_rate(double e);

// Integrates both ranges from the muon mass upwards (Simpson's rule in ln E).
void build_range_table(RangeTable& r);

// A tabulated range at log10 E = lemu, linear between nodes; clamped to the
// ends of the table.
double range_at(const std::array<double, k_range_nodes>& range, double lemu);

// Fraction of the vertical thickness that the continuous range of the lowest
// arriving energy is set to (see lowest_arriving_lemu).
inline constexpr double k_range_cut_fraction = 0.9;

// log10 of the lowest surface energy (GeV) that can reach the vertical
// thickness depth (g/cm^2): below it no muon arrives.  Every muon travels at
// least the vertical thickness, and no history loses less than the continuous
// loss alone, so a muon whose continuous range is shorter than depth stops on
// the way.  The energy is taken where the continuous range is
// k_range_cut_fraction of depth: the margin covers the mid-point loss step
// (its error is far below a per cent per step) and the lateral displacements
// of multiple scattering that add to the vertical advance (per mille at
// these energies).  Returns k_range_lemu_first when depth is not positive.
double lowest_arriving_lemu(const RangeTable& r, double depth);

// True when a muon of log10 energy lemu can no longer advance the vertical
// distance (g/cm^2) still ahead of it: its range under the continuous loss
// alone is shorter than k_range_cut_fraction of that distance.  Its path is
// at least the distance and no history loses less than the continuous loss,
// so such a muon stops on the way, whatever it draws; the margin is the one
// of lowest_arriving_lemu.
inline bool cannot_reach(const RangeTable& r, double lemu, double distance) {
  return range_at(r.continuous, lemu) < k_range_cut_fraction * distance;
}

}  // namespace lodex
