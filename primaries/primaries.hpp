// lodex_primaries: unweighted muons on a detector's surface, with the
// exposure time they stand for, drawn from the weighted rows of runs.
//
// The runs (one or more of one site, or a merged run) are checked as
// lodex_merge checks them, except for their surface variants, which the
// muons do not use.  For the chosen shape every stored row i with
// weight w_i and final direction d_i (detector frame, z up) counts
// a_i = w_i A(d_i), A the projected area of the shape, and the rate of muons
// entering the shape is
//   R = f / N * sum_i a_i                       (muons per second)
// with f the flux per unit of weight and N the events of the runs; its
// error is the standard error of that mean over the N events.  Each output
// muon takes row i with probability a_i / sum a (a sorted draw and one
// streaming pass over the rows, so only the rows written are held), enters
// the shape at a point uniform over the area the shape shows to d_i, keeps
// the row's direction and energy, and gets a charge (pion-kaon model or a
// fixed ratio) and an arrival time of a Poisson process over the exposure
// [0, T).  The effective number of independent muons the rows hold for the
// shape is n_eff = (sum a)^2 / sum a^2.
//
// Frame: detector (x, y, z) = generator (x, y, -z); a muon moving down has
// p_z < 0.  Units: cm, GeV, s; the HepMC3 files in GeV and mm (see
// muon_writer.hpp).
#pragma once

#include <array>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "results/run_estimates.hpp"
#include "output/ntcw.hpp"
#include "primaries/shape.hpp"
#include "source/temperature_coefficient.hpp"

namespace lodex {

inline constexpr double k_muon_mass_gev = 0.1056583755;     // PDG 2022
inline constexpr double k_light_cm_per_s = 2.99792458e10;   // c

enum class PrimariesFormat { csv, hepmc3 };

// The most muons one call writes: the draw holds, per muon, its point, its
// slot and at most one row (72 bytes), so a call needs at most 720 MB.  More
// muons come from further calls with other seeds.
inline constexpr std::int64_t k_max_primaries = 10000000;

// The sizes a shape may have, in cm: from 10 nm to 10^7 km.  Within them
// every projected area, weight times area and sum of their squares over
// 2^31 rows of single-precision weights is a finite double.
inline constexpr double k_min_shape_cm = 1e-6;
inline constexpr double k_max_shape_cm = 1e12;

// "" when every size of the shape lies in [k_min_shape_cm, k_max_shape_cm],
// else one line naming the size and the bounds.
std::string shape_size_problem(const Shape& shape);

struct PrimariesRequest {
  std::vector<std::string> inputs;  // run ntuple files (each with FILE.json)
  Shape shape;
  std::int64_t events = 0;          // muons to write (when seconds is 0)
  double seconds = 0.0;             // exposure to fill with a Poisson number of muons
  // The seed of the program's own generator (--seed); without one it is
  // derived from the inputs and the request (derived_seed).
  std::optional<std::uint64_t> seed;
  double charge_ratio = 0.0;        // fixed mu+/mu- ratio; 0: the pion-kaon model
  bool allow_partial = false;
  bool absolute_time = false;       // HepMC3 vertex time c t instead of 0
  std::string output;               // FILE.csv or FILE.hepmc3; FILE.csv.json or FILE.hepmc3.json beside it
  // Seasonal modulation of the arrival times (primaries/seasonal_modulation.hpp):
  // the exposure starts at `start` (ISO 8601 UTC; empty: a constant rate, as
  // without these options) under a sinusoid of relative amplitude
  // teff_amplitude with its maximum on day teff_phase_day, or under the
  // T_eff series of teff_file.
  std::string start;
  bool teff_sinusoid = false;
  double teff_amplitude = 0.0;
  double teff_phase_day = 0.0;
  bool teff_phase_given = false;
  std::string teff_file;
};

// The output format of a file name: ".csv" or ".hepmc3" (".hepmc");
// false for any other name.
bool primaries_format(const std::string& output, PrimariesFormat& format);

// The detector-frame direction of a row: (cx, cy, -cz) as stored.
inline Vec3 detector_direction(const Parent& row) {
  return {static_cast<double>(row.nt_dir[0]), static_cast<double>(row.nt_dir[1]),
          -static_cast<double>(row.nt_dir[2])};
}

// Sums of a_i = w_i A(d_i) over the rows of ntuple files, in file order.
struct ShapeSums {
  std::int64_t rows = 0;
  double sum_a = 0.0;                // sum a_i, cm^2/(cm^2 s)
  double sum_a2 = 0.0;               // sum a_i^2
  std::array<double, 6> parts{};     // sum of w_i times each part's projected area
  // With a pion-kaon split: over the rows that enter the shape, their
  // shares of its rate a_i as weights and their temperature coefficients,
  // so that run_estimates(alpha) gives the sample's alpha_T with its error.
  RunSums alpha;
};

// Reads every row of the files once and sums a_i (and, given a split, the
// sums of alpha).  Throws NtupleError on an unreadable file or a row whose
// weight is not a finite non-negative number (naming the file, the row and
// the value).
ShapeSums shape_sums(const std::vector<std::string>& files, const Shape& shape,
                     const TemperatureSplit* split = nullptr);

// The rate f / N * sum a and its standard error, from the shared estimate
// code, in muons per second.
struct Rate {
  double value = 0.0;
  double error = 0.0;
};
Rate shape_rate(const ShapeSums& sums, double flux_per_weight, std::int64_t events);

// The seed of a request that gives none: the first 64 bits of the SHA-256
// of the inputs' ntuple checksums (in order) and of everything in the
// request that changes the muons (the shape and its sizes, the number of
// muons or the exposure, the charge ratio, --allow-partial, a seasonal
// modulation's start and form, a T_eff file by its content), so two runs, or
// two shapes, give unrelated samples while the same request repeats its
// file.  The output's format and name do not enter it.
// A T_eff file enters by the SHA-256 of its content, teff_sha256 (its name
// does not).
std::uint64_t derived_seed(const std::vector<std::string>& input_checksums, const PrimariesRequest& request,
                           std::string_view teff_sha256 = {});

// Parses the text of --seed: a decimal integer from 0 to 2^64 - 1, digits
// only; anything else (a sign, a point, an exponent, hex, blanks) is nothing.
std::optional<std::uint64_t> parse_seed(const char* text);

// With a seasonal modulation each row's muons arrive at the rate
// R_i (1 + a_i delta(t)), a_i the row's temperature coefficient: a pair of
// a row (drawn as above) and a time uniform over the exposure is kept with
// probability (1 + a_i delta(t)) / (1 + max |delta|), and both are drawn
// again when it is not.  --seconds T then gives a Poisson number of mean
// R (T + alpha_T int_0^T delta dt), --events N the exposure whose mean is N
// (alpha_T the rows' mean coefficient weighted by their shares of R).
//
// The rate never goes negative: a_i lies in [0, 1), the sinusoid's A below
// 1, and a T_eff file's delta is at least 150/350 - 1 = -4/7 (its values
// lie in 150 to 350 K), so 1 + a_i delta(t) > 3/7 there.  A warm spike may
// make delta exceed 1; the thinning's bound is then above 1 and its batches
// are held by thinning_batch.

// The candidates a thinning round draws for `need` muons still missing under
// a bound max |delta|: at most 2 need + k_thinning_slack, so the draw's memory
// follows the number of muons written whatever the amplitude.
inline constexpr std::int64_t k_thinning_slack = 4096;
std::int64_t thinning_batch(std::int64_t need, double bound);

// Runs the program: checks, draws and writes the muons and the summary
// (which records the muon file's SHA-256); the two files take their names
// together, every catchable signal held across the two renames, an earlier
// summary removed just before them (so that no kill leaves new muons beside
// it).  Diagnostics and warnings go to err, the rate and exposure to out.
// Returns 0 on success, 1 on a refusal or a failure (no output file is
// left then, and an existing one is untouched, but for a failed rename,
// which says what each name holds), 128 + the signal after a stop signal
// (stop_signals.hpp; nothing left either).
int run_primaries(const PrimariesRequest& request, std::FILE* out, std::FILE* err);

}  // namespace lodex
