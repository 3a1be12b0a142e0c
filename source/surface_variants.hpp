// Surface-spectrum variants (SURFACE_VARIANTS): other sea-level spectra
// under which the events of a run are reweighted, so that every variant's
// answer comes from the same events as the nominal one.
//
// File: lines starting with '#' and blank lines are comments; every other
// line is one variant, a name followed by keyword-value pairs:
//   # Gaisser's formula, index +0.03 at a fixed intensity at 1 TeV
//   gamma+0.03   CS_GAMMA 2.73  CS_A 1.2303
//   model1       MODEL 1  CS_A 1
//   gccly15      SURFACE_MODEL gccly15
//   cascade      SURFACE_TABLE 'other_spectrum.txt'
// A formula variant takes MODEL or SURFACE_MODEL (not both), CS_A, CS_GAMMA
// and CS_RC (as the command file reads them, single precision); the ones it
// does not give keep the run's values (MODEL sets the variant's spectrum by
// number, as without SURFACE_MODEL).  Its values are held to the ranges of
// the command file's (check_parameters) and its integral over the drawn
// range to the nominal spectrum's limit.  A file holds at most
// k_variants_limit variants in k_variants_file_limit bytes, lines of at most
// k_variants_line_limit characters.  A table variant gives SURFACE_TABLE alone, a file in the
// surface-table format, its path relative to the variants file's folder
// unless absolute.  Names are at most 16 characters of letters, digits and
// _ + - . and differ from each other.
//
// Under a variant of intensity I_k an event drawn at surface energy E and
// cos(theta) c with weight w has the weight w I_k(E, c) / I(E, c), I the
// run's own intensity; where I is 0 no event is drawn with a weight, so the
// part of I_k there is out of reach (variant_unreached_fraction).
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "common/parameters.hpp"
#include "source/surface_table.hpp"

namespace lodex {

inline constexpr std::size_t k_variant_name_length = 16;

// What a variants file may hold: a line, the file, the variants.
inline constexpr std::size_t k_variants_line_limit = 4096;
inline constexpr std::size_t k_variants_file_limit = std::size_t{1} << 20;
inline constexpr std::size_t k_variants_limit = 1000;

struct SurfaceVariant {
  std::string name;
  int line = 0;                        // line of the variants file
  std::string definition;              // canonical text: resolved values, or the table's SHA-256
  std::string checksum;                // SHA-256 of name and definition
  CsParams formula;                    // the formula, when there is no table
  std::optional<SurfaceTable> table;   // the tabulated spectrum
  double integral = 0.0;               // over the drawn range (integrate_flux_grid), 1/(cm^2 s)

  // Intensity at energy e (GeV) and cos(theta) c, 1/(cm^2 s sr GeV); 0
  // outside 0 < c <= 1.
  double intensity(double e, double c) const;
};

struct SurfaceVariants {
  std::string file;
  std::vector<SurfaceVariant> list;
};

// Reads the variants file at path; formula values not given are those of
// nominal.  Throws InputError "surface variants FILE line N: ..." naming the
// value at fault (a table variant's table faults name the table's file and
// line), or the system's reason when the file cannot be read.
SurfaceVariants read_surface_variants(const std::string& path, const CsParams& nominal);
// The same for text already in memory; tables are looked for in folder.
SurfaceVariants parse_surface_variants(const std::string& text, const std::string& file, const CsParams& nominal,
                                       const std::string& folder);

// Integrals of a variant's intensity over the drawn range (the grid of
// integrate_cosmic_flux), in total and where nominal(E, c) is 0.
struct VariantReach {
  double total = 0.0;      // 1/(cm^2 s), no azimuth factor
  double unreached = 0.0;  // the part where the nominal intensity is 0
};
VariantReach variant_reach(const SurfaceVariant& v, const std::function<double(double, double)>& nominal);

}  // namespace lodex
