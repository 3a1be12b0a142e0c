// Checks of the run values before a run starts.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "common/command_file.hpp"
#include "common/parameters.hpp"

namespace lodex {

// Checks the run values read from a command file when the run has events
// to generate (EVENTS other than 0; EVENTS 0 needs none of them):
//   N_Z, N_A                    positive and finite;
//   N_RHO                       1e-6 to 1e6 g/cm^3;
//   N_LAMBDA                    1e-3 to 1e6 g/cm^2;
//   DEPTH                       set (unless site names a slant-depth
//                               map), 0 or finite from 1e-6 m on;
//   CS_A                        finite, not negative;
//   CS_RC                       finite, not negative;
//   CS_GAMMA                    -10 to 10;
//   EVENTS                      not negative.
// Throws InputError listing every value outside its range, one line each,
// with where it was set (file and line, or "not set"), the keyword, the
// value and what is allowed; and a SURFACE_TABLE beside SURFACE_MODEL (two
// spectra).  Returns the warnings for values that are legal
// but leave nothing to store: a MODEL other than 0 and 1 (every weight is
// 0, unless a surface table in `site` replaces the formulas), a MODEL line
// beside SURFACE_MODEL (not used), VERTICAL at 1
// or above (no direction cosine exceeds it).
std::vector<std::string> check_parameters(const Rock2& rock, const CsParams& cs, const CosmuFlux& run,
                                          const ValueOrigin& origin, const SiteFiles& site = {});

// The range faults of the spectrum values of cs alone (CS_A, CS_RC and
// CS_GAMMA, the ranges above), one line each as check_parameters words them
// but without its prefix ("WHERE: CS_RC -1: ..."), where(keyword) saying where
// the value was set; empty when every value is in range.
std::string spectrum_value_faults(const CsParams& cs, const std::function<std::string(std::string_view)>& where);

// Why a spectrum whose integral over the drawn range, in double precision,
// is integral cannot be run: not finite, or beyond the largest
// single-precision number.  Names the values of SURFACE_MODEL (or MODEL),
// CS_A, CS_GAMMA and CS_RC where it enters, each followed by where(keyword)
// in parentheses unless that is empty.  Empty when the integral is fine.
std::string surface_integral_fault(double integral, const CsParams& cs,
                                   const std::function<std::string(std::string_view)>& where);

// Throws InputError when integral, the surface formulas of cs integrated
// over the drawn range in double precision, is not finite or exceeds the
// largest single-precision number (the flux is kept and printed as one),
// naming the lines and values of MODEL (or SURFACE_MODEL), CS_A, CS_GAMMA
// and, for model 0 and the named models, CS_RC.
void check_surface_integral(double integral, const CsParams& cs, const ValueOrigin& origin);

// The same for the values of the last read_parameters; the warnings go to
// standard error, one line each ("check_parameters: warning: ...").
void check_parameters();

}  // namespace lodex
