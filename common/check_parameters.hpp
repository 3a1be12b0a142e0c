// Checks of the run values before a run starts.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "common/command_file.hpp"
#include "common/parameters.hpp"

namespace lodex {

// Checks the run values read from a command file when the run has events
// to generate (EVENTS other than 0; EVENTS 0 needs none of them):
//   N_Z, N_A, N_RHO, N_LAMBDA   positive and finite;
//   DEPTH                       finite, not negative;
//   CS_A                        finite, not negative;
//   CS_GAMMA                    finite;
//   EVENTS                      not negative.
// Throws InputError listing every value outside its range, one line each,
// with where it was set (file and line, or "not set"), the keyword, the
// value and what is allowed.  Returns the warnings for values that are legal
// but leave nothing to store: a MODEL other than 0 and 1 (every weight is
// 0), VERTICAL at 1 or above (no direction cosine exceeds it).
std::vector<std::string> check_parameters(const Rock2& rock, const CsParams& cs, const CosmuFlux& run,
                                          const ValueOrigin& origin);

// The same for the values of the last read_parameters; the warnings go to
// standard error, one line each ("check_parameters: warning: ...").
void check_parameters();

}  // namespace lodex
