// The run's surface-spectrum variants (SURFACE_VARIANTS): loading before the
// first event, the reweighting of every stored muon, and the table at the
// end of the run.
#pragma once

#include <cstdint>
#include <vector>

#include "results/run_estimates.hpp"
#include "results/variant_estimates.hpp"

namespace lodex {

// Reads the variants file that site_files names (after the site description,
// so the run's own intensity is in place), says on standard error which part
// of each variant's integral over the drawn range lies where the run's
// intensity is 0 (no reweighting reaches it), and sets up one set of sums
// per variant.  Without SURFACE_VARIANTS there are none.  Throws InputError
// naming the file, line and value of a fault.
void load_surface_variants();

// Forgets the variants, their sums and their marks.
void reset_surface_variants();

// True when the run has variants.
bool surface_variants_on();

// One stored muon: nominal weight w, surface energy emu0 (GeV) and
// cos(theta) costh0 as drawn, final cz and energy e (GeV), and its
// temperature coefficient a under the run's spectrum.  Each variant's
// weight is w I_k(emu0, costh0) / I(emu0, costh0); 0 where I is 0; its
// coefficient that of its own pion-kaon split (a where the split is the
// run's, taken once for the variants that share another).  Allocates
// nothing.
void add_variant_weights(double w, double emu0, double costh0, double cz, double e, double a);

// Room for `slots` copies of the variants' sums, made before the first
// event: a run whose file loses its last rows describes a prefix of its
// events (run_prefix.hpp), and the variants' sums must then be those of the
// same rows.
void reserve_variant_marks(std::size_t slots);

// Copies the variants' sums as they are now into slot `slot` (before the
// row the run's prefix marked there is added), or gives them back from it.
// Allocate nothing.
void mark_variant_sums(std::size_t slot);
void restore_variant_sums(std::size_t slot);

// The variants' sums, their event count set to that of nominal.
const std::vector<VariantSums>& run_variant_sums(const RunSums& nominal);

}  // namespace lodex
